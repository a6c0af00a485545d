#include "agent/analyzer/ai/ai_course_extraction.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "agent/analyzer/ai/ai_gateway.h"
#include "agent/analyzer/ai/answer_values.h"
#include "agent/analyzer/ai/column_structure.h"
#include "agent/analyzer/ai/completed_direct_extraction.h"
#include "agent/analyzer/ai/completed_fallback_payload.h"
#include "agent/analyzer/ai/completed_structure_sample.h"
#include "agent/analyzer/ai/course_header_mapping.h"
#include "agent/analyzer/ai/leak_guard.h"
#include "agent/analyzer/ai/transformation_plan.h"
#include "agent/analyzer/validation/editable_validation.h"
#include "agent/core/failure.h"
#include "agent/core/text_forms.h"
#include "agent/core/text_lists.h"

namespace agent::analyzer {
namespace {

struct Stage {
  int number;
  const char* method;
};
constexpr Stage STAGE_STRUCTURE{2, "ai_column_structure"};
constexpr Stage STAGE_PLAN{3, "ai_transformation_plan"};
constexpr Stage STAGE_DIRECT{4, "ai_direct_extraction"};

// What a stage gives when it succeeds.
struct StageResult {
  Json candidate;
  Json structure;
};

// Why a stage's records were not accepted.
std::string completed_inspection_failure_message(const Json& inspection) {
  std::vector<std::string> messages;
  const Json& errors = json_member(inspection, "errors");
  if (errors.is_array()) {
    for (const Json& error : errors) {
      std::string message = display_text(json_member(error, "message"));
      if (!message.empty()) messages.push_back(std::move(message));
    }
  }
  if (messages.empty()) return "추출 결과가 로컬 검증을 통과하지 못했습니다.";
  return join_texts(messages, "; ");
}

// The source headers of a candidate's unknown courses, each once.
Json unknown_source_headers(const Json& candidate) {
  Json out = Json::array();
  const Json& unknown = json_member(candidate, "unknown_course_headers");
  if (!unknown.is_array()) return out;
  for (const Json& item : unknown) {
    std::string header = display_text(json_member(item, "source_header"));
    if (!header.empty()) out.push_back(std::move(header));
  }
  return out;
}

// The curriculum of stage 4 for the applied file: only the courses the
// target grade may choose.
Json selectable_curriculum(const Json& curriculum, int64_t grade) {
  if (!curriculum.is_object()) return Json::object();
  Json copy = curriculum;
  std::set<std::string> selectable;
  const Json& by_grade = json_member(curriculum, "selectable_by_grade");
  const Json& list = json_member(by_grade, std::to_string(grade).c_str());
  if (list.is_array()) {
    for (const Json& course : list) selectable.insert(normalize_text(course));
  }
  Json details = Json::array();
  const Json& all = json_member(curriculum, "details");
  if (all.is_array()) {
    for (const Json& item : all) {
      if (!item.is_object()) continue;
      Json name = json_member(item, "과목");
      if (display_text(name).empty()) name = json_member(item, "과목명");
      if (selectable.count(normalize_text(name)) != 0) details.push_back(item);
    }
  }
  copy["details"] = std::move(details);
  return copy;
}

// Rejected and unmatched items of direct extraction name their student
// locally, so that the teacher can tell whose they are (the token map
// itself is thrown away with the request). Nothing here is ever sent.
Json with_students(const Json& items, const Json& token_to_student) {
  Json out = Json::array();
  if (!items.is_array()) return out;
  for (const Json& item : items) {
    if (!item.is_object()) continue;
    Json copy = item;
    const std::string token = display_text(json_member(item, "student_token"));
    const Json& student = json_member(token_to_student, token.c_str());
    copy["student_id"] = student.is_object() ? student["student_id"] : Json("");
    copy["name"] = student.is_object() ? student["name"] : Json("");
    out.push_back(std::move(copy));
  }
  return out;
}

}  // namespace

Json group_direct_completed_records(const Json& verified_records) {
  Json records = Json::array();
  std::unordered_map<std::string, size_t> index;
  if (!verified_records.is_array()) return records;
  for (const Json& record : verified_records) {
    if (!record.is_object()) continue;
    Json number_value = json_member(record, "학번");
    if (number_value.is_null()) number_value = json_member(record, "student_id");
    Json course_value = json_member(record, "과목");
    if (course_value.is_null()) course_value = json_member(record, "course");
    const std::string number = normalize_student_id_value(number_value);
    const std::string course = display_text(course_value);
    if (number.empty() || course.empty()) continue;
    auto [entry, fresh] = index.try_emplace(number, records.size());
    if (fresh) {
      Json name = json_member(record, "이름");
      if (name.is_null()) name = json_member(record, "name");
      records.push_back({{"student_id", number},
                         {"name", display_text(name)},
                         {"courses", Json::array()},
                         {"matched", true},
                         {"source_rows", Json::array()}});
    }
    Json& courses = records[entry->second]["courses"];
    bool present = false;
    for (const Json& have : courses) present = present || have.get<std::string>() == course;
    if (!present) courses.push_back(course);
  }
  return records;
}

Json run_ai_course_extraction(const CourseExtractionRequest& request) {
  const Json sample = build_completed_structure_payload(request.file, request.student_records, request.curriculum,
                                                        request.grade, request.matrix_detection);
  const Json& sample_payload = sample["public_payload"];
  assert_anonymized_completed_payload(sample_payload, request.student_records);

  const StudentLeakGuard guard(request.student_records);
  AiRunCircuit circuit;
  Json attempts = Json::array();

  // Accepting a stage's records: validated as the teacher's own edit would be.
  auto accept = [&](const Stage& stage, const Json& candidate) {
    const Json& records = candidate["records"];
    if (request.applied) {
      Json inspection =
          validate_editable_applied_courses(request.student_records, records, request.curriculum, request.grade);
      if (read_whole_number(json_member(inspection, "total_course_count")).value_or(0) <= 0) {
        static const char* const messages[] = {"판정된 구조에서 신청과목을 하나도 추출하지 못했습니다.",
                                               "변환 규칙을 적용했지만 신청과목을 추출하지 못했습니다.",
                                               "익명화 자료에서 신청과목을 하나도 추출하지 못했습니다."};
        throw Failure(FailureKind::input, messages[stage.number - 2]);
      }
      return inspection;
    }
    Json inspection = validate_editable_courses(request.student_records, records, request.curriculum, request.grade);
    const Json& valid = json_member(inspection, "valid");
    if (!valid.is_boolean() || !valid.get<bool>()) {
      throw Failure(FailureKind::input, completed_inspection_failure_message(inspection));
    }
    return inspection;
  };

  // Completed files: unknown course headers are paired with the curriculum
  // and the extraction runs again with the pairing.
  auto with_mapping = [&](const Json& first, const std::function<Json(const Json&)>& extract) {
    if (request.applied) return first;
    const Json headers = unknown_source_headers(first);
    if (headers.empty()) return first;
    const Json mapped = map_completed_course_headers_with_ai(headers, request.curriculum, request.grade,
                                                             request.ai_settings, guard);
    return extract(mapped["mapping"]);
  };

  auto run = [&](const Stage& stage, const std::function<StageResult()>& body) -> std::optional<Json> {
    auto record_attempt = [&](const std::string& error) {
      attempts.push_back({{"stage", stage.number}, {"method", stage.method}, {"error", error}});
    };
    if (const std::optional<std::string> failed = circuit.failure()) {
      record_attempt(*failed);
      return std::nullopt;
    }
    try {
      StageResult result = body();
      Json inspection = accept(stage, result.candidate);
      return Json{{"extraction_stage", stage.number},
                  {"extraction_method", stage.method},
                  {"candidate", std::move(result.candidate)},
                  {"inspection", std::move(inspection)},
                  {"structure", std::move(result.structure)},
                  {"stage_attempts", attempts}};
    } catch (const AiTransportFailure& failure) {
      circuit.record_failure(failure.what());
      record_attempt(failure.what());
    } catch (const std::exception& failure) {
      record_attempt(failure.what());
    }
    return std::nullopt;
  };

  if (auto done = run(STAGE_STRUCTURE, [&] {
        const Json answer = infer_completed_structure_with_ai(sample_payload, request.ai_settings, guard);
        const Json structure = validate_completed_ai_structure(request.file, answer);
        auto extract = [&](const Json& mapping) {
          return extract_completed_from_structure(request.file, structure, request.student_records,
                                                  request.curriculum, request.grade, mapping);
        };
        Json candidate = with_mapping(extract(Json()), extract);
        Json summary = {{"sheet_name", structure["sheet_name"]},
                        {"header_row", structure["header_row"].get<int64_t>() + 1},
                        {"data_start_row", structure["data_start_row"].get<int64_t>() + 1},
                        {"confidence", structure["confidence"]},
                        {"reason", structure["reason"]}};
        return StageResult{std::move(candidate), std::move(summary)};
      })) {
    return *done;
  }

  if (auto done = run(STAGE_PLAN, [&] {
        const Json answer = infer_completed_transformation_plan_with_ai(sample_payload, request.ai_settings, guard);
        const Json plan = validate_completed_transformation_plan(request.file, answer);
        auto extract = [&](const Json& mapping) {
          return extract_completed_from_transformation_plan(request.file, plan, request.student_records,
                                                            request.curriculum, request.grade, mapping);
        };
        Json candidate = with_mapping(extract(Json()), extract);
        Json summary = {{"sheet_name", plan["sheet_name"]},
                        {"layout_type", plan["layout_type"]},
                        {"header_row", plan["header_row"].get<int64_t>() + 1},
                        {"data_start_row", plan["data_start_row"].get<int64_t>() + 1},
                        {"data_end_row", plan["data_end_row"].get<int64_t>() + 1},
                        {"confidence", plan["confidence"]},
                        {"reason", plan["reason"]}};
        return StageResult{std::move(candidate), std::move(summary)};
      })) {
    return *done;
  }

  if (auto done = run(STAGE_DIRECT, [&] {
        const Json curriculum =
            request.applied ? selectable_curriculum(request.curriculum, request.grade) : request.curriculum;
        const Json payload = build_anonymized_completed_fallback_payload(
            request.file, request.student_records, curriculum, request.grade,
            display_text(json_member(sample_payload, "sheet_name")));
        const Json& public_payload = payload["public_payload"];
        const Json& private_context = payload["private_context"];
        if (request.applied) assert_anonymized_completed_payload(public_payload, request.student_records);
        const Json result =
            extract_completed_courses_with_ai(public_payload, private_context, request.ai_settings, guard);
        const Json& students = private_context["token_to_student"];
        Json candidate = {{"records", group_direct_completed_records(result["records"])},
                          {"unknown_course_headers", with_students(result["rejected"], students)},
                          {"unmatched_rows", with_students(result["unmatched"], students)},
                          {"format", "ai_direct_extraction"}};
        Json summary = {{"sheet_name", private_context["sheet_name"]},
                        {"batch_count", result["batch_count"]},
                        {"confidence", 70},
                        {"reason", request.applied ? "익명화된 학생 자료 직접 추출" : "익명화 자료 직접 추출"}};
        return StageResult{std::move(candidate), std::move(summary)};
      })) {
    return *done;
  }

  std::vector<std::string> failures;
  for (const Json& attempt : attempts) {
    failures.push_back(std::to_string(attempt["stage"].get<int>()) + "단계: " + attempt["error"].get<std::string>());
  }
  const std::string_view head = request.applied ? APPLIED_STAGES_FAILED : COMPLETED_STAGES_FAILED;
  throw Failure(FailureKind::input, std::string(head) + join_texts(failures, " / "));
}

}  // namespace agent::analyzer
