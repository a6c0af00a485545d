#include "agent/analyzer/ai/completed_direct_extraction.h"

#include <set>
#include <unordered_map>

#include "agent/analyzer/ai/ai_gateway.h"
#include "agent/analyzer/ai/answer_values.h"
#include "agent/analyzer/ai/leak_guard.h"
#include "agent/analyzer/courses/course_markers.h"
#include "agent/analyzer/courses/course_matrix.h"
#include "agent/core/failure.h"
#include "agent/core/text_forms.h"
#include "agent/core/utf8.h"

namespace agent::analyzer {
namespace {

constexpr std::string_view PROMPT_HEAD =
    "\n"
    "아래 자료는 학생의 기이수 과목을 찾기 위해\n"
    "개인정보를 무작위 학생 토큰으로 치환한 자료입니다.\n"
    "\n"
    "[중요 규칙]\n"
    "1. 실제 학번, 이름 또는 개인정보를 추측하지 마세요.\n"
    "2. student_token은 입력값을 그대로 사용하세요.\n"
    "3. 과목명은 반드시 curriculum_courses에 있는 과목만 선택하세요.\n"
    "4. 띄어쓰기, 괄호, 특수문자 차이는 같은 과목으로 판단할 수 있습니다.\n"
    "5. 원본 자료에서 근거를 찾을 수 없는 과목은 만들지 마세요.\n"
    "6. source_text에는 실제 입력 자료에서 발견한 문자열을 적으세요.\n"
    "7. 확신할 수 없는 값은 unmatched에 넣으세요.\n"
    "8. 설명이나 마크다운 없이 JSON 객체만 반환하세요.\n"
    "\n"
    "[익명화 자료]\n";

constexpr std::string_view PROMPT_TAIL =
    "\n"
    "\n"
    "[반환 형식]\n"
    "{\n"
    "  \"records\": [\n"
    "    {\n"
    "      \"student_token\": \"STU_A81F73C2\",\n"
    "      \"courses\": [\n"
    "        {\n"
    "          \"source_text\": \"전자기와양자\",\n"
    "          \"canonical_name\": \"전자기와 양자\",\n"
    "          \"confidence\": 99\n"
    "        }\n"
    "      ]\n"
    "    }\n"
    "  ],\n"
    "  \"unmatched\": [\n"
    "    {\n"
    "      \"student_token\": \"STU_A81F73C2\",\n"
    "      \"source_text\": \"판단하지 못한 원문\",\n"
    "      \"reason\": \"판단하지 못한 이유\"\n"
    "    }\n"
    "  ]\n"
    "}\n";

size_t code_points(std::string_view text) {
  size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

Json rejected_course(const std::string& token, const std::string& source, const std::string& canonical,
                     int64_t confidence, std::string_view reason) {
  return {{"student_token", token},
          {"source_text", source},
          {"canonical_name", canonical},
          {"confidence", confidence},
          {"reason", reason}};
}

}  // namespace

AiPrompt build_completed_ai_prompt(const Json& batch_payload) {
  AiPrompt prompt;
  prompt.instructions(PROMPT_HEAD);
  prompt.json_payload(batch_payload, {"curriculum_courses"});
  prompt.instructions(PROMPT_TAIL);
  return prompt;
}

std::vector<Json> split_completed_ai_payload(const Json& public_payload, size_t max_prompt_chars,
                                             size_t max_rows_per_batch) {
  const char* row_key = nullptr;
  for (const char* key : {"rows", "data_rows", "records"}) {
    if (json_member(public_payload, key).is_array()) {
      row_key = key;
      break;
    }
  }
  if (row_key == nullptr) throw Failure(FailureKind::input, "AI 분석 대상 학생 행을 찾지 못했습니다.");
  const Json& rows = public_payload.at(row_key);
  if (rows.empty()) throw Failure(FailureKind::input, "AI 분석 대상 자료가 없습니다.");

  Json base = Json::object();
  for (const auto& [key, value] : public_payload.items()) {
    if (key != row_key) base[key] = value;
  }
  auto batch_of = [&](Json batch_rows) {
    Json payload = base;
    payload[row_key] = std::move(batch_rows);
    return payload;
  };
  // The prompt grows by the row's JSON and a comma; measuring the base
  // prompt once keeps the split linear in the rows.
  const size_t base_chars = build_completed_ai_prompt(batch_of(Json::array())).char_count();

  std::vector<Json> batches;
  Json current = Json::array();
  size_t current_chars = base_chars;
  for (const Json& row : rows) {
    const size_t row_chars = code_points(prompt_json(row)) + (current.empty() ? 0 : 1);
    if (!current.empty() && (current_chars + row_chars > max_prompt_chars || current.size() >= max_rows_per_batch)) {
      batches.push_back(batch_of(std::move(current)));
      current = Json::array();
      current_chars = base_chars;
      current.push_back(row);
      current_chars += code_points(prompt_json(row));
      continue;
    }
    current.push_back(row);
    current_chars += row_chars;
  }
  batches.push_back(batch_of(std::move(current)));
  return batches;
}

namespace {

// An evidence text in comparison form, and whether it may count where it
// stands inside the source.
struct Evidence {
  std::string form;
  bool counts_inside;
};

std::vector<Evidence> evidence_forms(const Json& texts, std::vector<Evidence> out = {}) {
  if (!texts.is_array()) return out;
  for (const Json& evidence : texts) {
    const std::string text = display_text(evidence);
    std::string form = normalize_text(text);
    if (form.empty()) continue;
    // A mark or a single letter would stand in almost any answer, so it
    // proves nothing there.
    const bool counts_inside = code_points(form) >= 2 && !is_selected_marker(text);
    out.push_back({std::move(form), counts_inside});
  }
  return out;
}

bool source_is_verified(const std::string& wanted, const std::vector<Evidence>& evidence) {
  if (wanted.empty()) return false;
  for (const Evidence& item : evidence) {
    if (item.form.find(wanted) != std::string::npos) return true;
    if (item.counts_inside && wanted.find(item.form) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

bool completed_source_is_verified(std::string_view source, const Json& evidence_texts) {
  return source_is_verified(normalize_text(source), evidence_forms(evidence_texts));
}

std::string completed_catalog_course_name(const Json& item) {
  if (!item.is_object()) return {};
  for (const char* key : {"과목", "과목명", "course_name", "name"}) {
    std::string name = display_text(json_member(item, key));
    if (!name.empty()) return name;
  }
  return {};
}

AiCredentials required_ai_credentials(const Json& ai_settings) {
  AiCredentials out{display_text(json_member(ai_settings, "proxy_url")),
                    display_text(json_member(ai_settings, "access_token"))};
  if (out.proxy_url.empty() || out.access_token.empty()) {
    throw Failure(FailureKind::input, std::string(AI_SETTINGS_MISSING_MESSAGE));
  }
  return out;
}

CompletedCourseNames::CompletedCourseNames(const Json& curriculum, int64_t grade, const Json& course_mapping)
    : mapping_(course_mapping.is_object() ? course_mapping : Json()) {
  for (const Json& item : build_curriculum_course_catalog(curriculum, grade)) {
    const std::string name = completed_catalog_course_name(item);
    if (!name.empty()) by_form_.emplace(normalize_text(name), name);
  }
}

const std::string* CompletedCourseNames::find(std::string_view text) const {
  const std::string form = normalize_text(text);
  auto found = by_form_.find(form);
  if (found == by_form_.end() && mapping_.is_object()) {
    const Json& mapped = json_member(mapping_, form.c_str());
    if (mapped.is_string()) found = by_form_.find(normalize_text(mapped.get<std::string>()));
  }
  return found == by_form_.end() ? nullptr : &found->second;
}

Json resolve_completed_ai_result(const Json& combined, const Json& private_context, int64_t confidence_threshold) {
  const Json& students = json_member(private_context, "token_to_student");
  const Json& texts_by_token = json_member(private_context, "source_texts_by_token");
  const Json& header_texts = json_member(private_context, "header_source_texts");
  std::unordered_map<std::string, std::string> catalog;
  const Json& course_catalog = json_member(private_context, "course_catalog");
  if (course_catalog.is_array()) {
    for (const Json& item : course_catalog) {
      const std::string name = completed_catalog_course_name(item);
      if (!name.empty()) catalog.emplace(normalize_text(name), name);
    }
  }

  Json records = Json::array();
  Json rejected = Json::array();
  std::set<std::pair<std::string, std::string>> seen;
  std::unordered_map<std::string, std::vector<Evidence>> evidence_by_token;
  const Json& answer_records = json_member(combined, "records");
  if (answer_records.is_array()) {
    for (const Json& element : answer_records) {
      if (!element.is_object()) continue;
      const std::string token = display_text(json_member(element, "student_token"));
      const Json& student = json_member(students, token.c_str());
      if (token.empty() || !student.is_object()) {
        rejected.push_back({{"student_token", token}, {"reason", REJECT_UNKNOWN_TOKEN}});
        continue;
      }
      const Json& courses = json_member(element, "courses");
      if (!courses.is_array()) continue;
      auto cached = evidence_by_token.find(token);
      if (cached == evidence_by_token.end()) {
        cached = evidence_by_token
                     .emplace(token, evidence_forms(header_texts,
                                                    evidence_forms(json_member(texts_by_token, token.c_str()))))
                     .first;
      }
      const std::vector<Evidence>& evidence = cached->second;
      const std::string number = display_text(json_member(student, "student_id"));
      const std::string name = display_text(json_member(student, "name"));

      for (const Json& course : courses) {
        if (!course.is_object()) continue;
        const std::string source = display_text(json_member(course, "source_text"));
        const std::string canonical = display_text(json_member(course, "canonical_name"));
        const Json& confidence_value = json_member(course, "confidence");
        const int64_t confidence = confidence_value.is_boolean() ? 0 : read_whole_number(confidence_value).value_or(0);
        const std::string form = normalize_text(canonical);
        const auto known = catalog.find(form);
        if (confidence < confidence_threshold) {
          rejected.push_back(rejected_course(token, source, canonical, confidence, REJECT_LOW_CONFIDENCE));
        } else if (form.empty() || known == catalog.end()) {
          rejected.push_back(rejected_course(token, source, canonical, confidence, REJECT_NOT_IN_CURRICULUM));
        } else if (!source_is_verified(normalize_text(source), evidence)) {
          rejected.push_back(rejected_course(token, source, canonical, confidence, REJECT_NO_EVIDENCE));
        } else if (seen.emplace(number, form).second) {
          records.push_back({{"학번", number},
                             {"이름", name},
                             {"과목", known->second},
                             {"원본표기", source},
                             {"AI신뢰도", confidence},
                             {"학생토큰", token}});
        }
      }
    }
  }
  const Json& unmatched_answer = json_member(combined, "unmatched");
  Json unmatched = unmatched_answer.is_array() ? unmatched_answer : Json::array();
  Json summary = {{"confirmed", records.size()}, {"rejected", rejected.size()}, {"unmatched", unmatched.size()}};
  return Json{{"records", std::move(records)},
              {"rejected", std::move(rejected)},
              {"unmatched", std::move(unmatched)},
              {"summary", std::move(summary)}};
}

Json extract_completed_courses_with_ai(const Json& public_payload, const Json& private_context,
                                       const Json& ai_settings, const StudentLeakGuard& guard) {
  const AiCredentials credentials = required_ai_credentials(ai_settings);
  const std::vector<Json> batches = split_completed_ai_payload(public_payload);
  Json combined = {{"records", Json::array()}, {"unmatched", Json::array()}};
  for (size_t index = 0; index < batches.size(); ++index) {
    Json answer;
    const std::string prefix = "AI 기이수 분석 " + std::to_string(index + 1) + "/" + std::to_string(batches.size()) +
                               "번째 요청에 실패했습니다: ";
    try {
      answer = call_central_ai_proxy(credentials.proxy_url, credentials.access_token, build_completed_ai_prompt(batches[index]),
                                     AI_TASK_COMPLETED_COURSES, guard);
    } catch (const AiTransportFailure& failure) {
      throw AiTransportFailure(prefix + failure.what());
    } catch (const AiLeakFailure& failure) {
      throw AiLeakFailure(prefix + failure.what());
    } catch (const std::exception& failure) {
      throw Failure(FailureKind::input, prefix + failure.what());
    }
    for (const char* key : {"records", "unmatched"}) {
      const Json& part = json_member(answer, key);
      if (part.is_array()) combined[key].insert(combined[key].end(), part.begin(), part.end());
    }
  }
  Json result = resolve_completed_ai_result(combined, private_context);
  result["batch_count"] = batches.size();
  return result;
}

}  // namespace agent::analyzer
