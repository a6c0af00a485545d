#include "agent/analyzer/ai/course_header_mapping.h"

#include <set>
#include <string>
#include <unordered_map>

#include "agent/analyzer/ai/ai_gateway.h"
#include "agent/analyzer/ai/answer_values.h"
#include "agent/analyzer/ai/completed_direct_extraction.h"
#include "agent/analyzer/ai/leak_guard.h"
#include "agent/analyzer/courses/course_matrix.h"
#include "agent/core/text_forms.h"

namespace agent::analyzer {
namespace {

constexpr std::string_view PROMPT_HEAD =
    "\n"
    "다음 Excel 과목 헤더를 학교 교육과정의 정식 과목명과 연결하세요.\n"
    "\n"
    "규칙:\n"
    "1. canonical_name은 반드시 curriculum_courses에 있는 값을 그대로 사용하세요.\n"
    "2. 띄어쓰기, 괄호, 특수문자, 약칭 차이를 고려할 수 있습니다.\n"
    "3. 의미가 다른 과목을 억지로 연결하지 마세요.\n"
    "4. 연결할 수 없으면 matched를 false로 하고 canonical_name은 빈 문자열로 반환하세요.\n"
    "5. source_header는 입력값을 그대로 반환하세요.\n"
    "\n"
    "Excel 과목 헤더:\n";

// An array on one line with ", " between elements.
std::string one_line_array(const Json& texts) {
  std::string out = "[";
  bool first = true;
  for (const Json& text : texts) {
    if (!first) out += ", ";
    out += prompt_json(text);
    first = false;
  }
  return out + "]";
}

AiPrompt mapping_prompt(const Json& source_texts, const Json& course_names) {
  AiPrompt prompt;
  prompt.instructions(PROMPT_HEAD);
  prompt.student_data(one_line_array(source_texts));
  prompt.instructions("\n\n교육과정 과목:\n");
  prompt.reference(one_line_array(course_names));
  prompt.instructions("\n");
  return prompt;
}

}  // namespace

std::string build_course_header_mapping_prompt(const Json& source_texts, const Json& course_names) {
  return mapping_prompt(source_texts, course_names).text();
}

Json map_completed_course_headers_with_ai(const Json& source_texts, const Json& curriculum, int64_t grade,
                                          const Json& ai_settings, const StudentLeakGuard& guard,
                                          int64_t confidence_threshold) {
  Json texts = Json::array();
  std::set<std::string> seen;
  if (source_texts.is_array()) {
    for (const Json& value : source_texts) {
      std::string text = display_text(value);
      // A course cell that names a student is never sent.
      if (text.empty() || !guard.leaks_in_student_text(text).empty()) continue;
      if (seen.insert(text).second) texts.push_back(std::move(text));
    }
  }
  Json names = Json::array();
  std::set<std::string> seen_names;
  for (const Json& item : build_curriculum_course_catalog(curriculum, grade)) {
    std::string name = completed_catalog_course_name(item);
    if (!name.empty() && seen_names.insert(name).second) names.push_back(std::move(name));
  }
  Json result = {{"mapping", Json::object()}, {"sent", texts}};
  if (texts.empty() || names.empty()) return result;

  const Json answer = call_central_ai_proxy(display_text(json_member(ai_settings, "proxy_url")),
                                            display_text(json_member(ai_settings, "access_token")),
                                            mapping_prompt(texts, names), AI_TASK_COMPLETED_COURSE_NAMES, guard);

  std::unordered_map<std::string, std::string> sent;
  for (const Json& text : texts) sent[normalize_text(text)] = text.get<std::string>();
  std::unordered_map<std::string, std::string> courses;
  for (const Json& name : names) courses[normalize_text(name)] = name.get<std::string>();

  Json& mapping = result["mapping"];
  const Json& pairings = json_member(answer, "mappings");
  if (!pairings.is_array()) return result;
  for (const Json& pairing : pairings) {
    if (!pairing.is_object()) continue;
    const std::string source = normalize_text(display_text(json_member(pairing, "source_header")));
    const std::string course = normalize_text(display_text(json_member(pairing, "canonical_name")));
    const Json& matched = json_member(pairing, "matched");
    const int64_t confidence = read_answer_integer(json_member(pairing, "confidence")).value_or(0);
    if (sent.count(source) == 0) continue;
    if (!matched.is_boolean() || !matched.get<bool>()) continue;
    if (confidence < confidence_threshold) continue;
    const auto known = courses.find(course);
    if (known == courses.end()) continue;
    mapping[source] = known->second;
  }
  return result;
}

}  // namespace agent::analyzer
