// Direct extraction (stage 4): the model reads the anonymised student rows
// of a course sheet (completed_fallback_payload.h) and names, per student
// token, the curriculum courses the rows show.
//
// The rows go out in batches that each carry the whole context (curriculum
// courses, header context), because the AI proxy limits a request's size.
// Nothing the model answers is believed as it stands: each course must name
// a token of this payload, a curriculum course, a confidence of at least
// 70, and a source text that really stands in that student's rows or in
// the header context. Only then is it turned back into the student's number
// and name, here, on the local side.
//
// Pure apart from the proxy calls; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "agent/analyzer/ai/ai_prompt.h"
#include "agent/core/json.h"

namespace agent::analyzer {

class StudentLeakGuard;

inline constexpr std::string_view AI_TASK_COMPLETED_COURSES = "completed_courses";
inline constexpr size_t COMPLETED_AI_MAX_PROMPT_CHARS = 7000;
inline constexpr size_t COMPLETED_AI_MAX_ROWS_PER_BATCH = 6;
inline constexpr int64_t COMPLETED_AI_CONFIDENCE_THRESHOLD = 70;

inline constexpr std::string_view AI_SETTINGS_MISSING_MESSAGE = "AI 연결 정보가 없습니다.";
inline constexpr std::string_view REJECT_UNKNOWN_TOKEN = "존재하지 않는 학생 토큰";
inline constexpr std::string_view REJECT_LOW_CONFIDENCE = "AI 신뢰도가 기준보다 낮음";
inline constexpr std::string_view REJECT_NOT_IN_CURRICULUM = "교육과정에 없는 과목명";
inline constexpr std::string_view REJECT_NO_EVIDENCE = "원본 엑셀에서 과목 근거를 찾지 못함";

// The prompt of one batch payload; the curriculum courses in it are a
// reference part, the rows student data.
AiPrompt build_completed_ai_prompt(const Json& batch_payload);

// The batch payloads of a payload: the first of `rows`, `data_rows` and
// `records` that is an array is cut into batches of 1 to `max_rows_per_batch`
// rows whose prompts stay within `max_prompt_chars` code points (a single
// row longer than that forms a batch of its own); every other member is
// repeated in each. Fails with "AI 분석 대상 학생 행을 찾지 못했습니다." without
// such a member and "AI 분석 대상 자료가 없습니다." when it is empty.
std::vector<Json> split_completed_ai_payload(const Json& public_payload,
                                             size_t max_prompt_chars = COMPLETED_AI_MAX_PROMPT_CHARS,
                                             size_t max_rows_per_batch = COMPLETED_AI_MAX_ROWS_PER_BATCH);

// True when the comparison form of `source` is not empty and some evidence
// text (with a non-empty comparison form) equals it or contains it, or is
// contained in it; in that last direction evidence shorter than two
// characters or a selection mark ("○", "1", "신청") does not count, since
// it would stand in almost any text.
bool completed_source_is_verified(std::string_view source, const Json& evidence_texts);

// The name of a catalog item: the first non-empty display text of its
// `과목`, `과목명`, `course_name` and `name`; empty for a non-object.
std::string completed_catalog_course_name(const Json& item);

// The proxy URL and ticket of an ai_settings object, as display texts.
struct AiCredentials {
  std::string proxy_url;
  std::string access_token;
};
// Failure(input) AI_SETTINGS_MISSING_MESSAGE when either is empty.
AiCredentials required_ai_credentials(const Json& ai_settings);

// The curriculum's course names of a grade, looked up by the comparison form
// of a sheet's text: directly, or else through `course_mapping` {comparison
// form of a text: course name} when it is an object (the mapping that
// map_completed_course_headers_with_ai answers).
class CompletedCourseNames {
 public:
  CompletedCourseNames(const Json& curriculum, int64_t grade, const Json& course_mapping);
  // The curriculum's spelling of the course `text` stands for, or nullptr.
  const std::string* find(std::string_view text) const;

 private:
  std::unordered_map<std::string, std::string> by_form_;
  Json mapping_;
};

// Checks a combined answer {records, unmatched} against the private context
// and answers {records (verified: 학번, 이름, 과목, 원본표기, AI신뢰도,
// 학생토큰), rejected, unmatched, summary {confirmed, rejected, unmatched}}.
// Wrong answers become rejected items; this never fails.
Json resolve_completed_ai_result(const Json& combined, const Json& private_context,
                                 int64_t confidence_threshold = COMPLETED_AI_CONFIDENCE_THRESHOLD);

// Sends every batch with the task "completed_courses" and checks the
// combined answers; adds `batch_count`. Refuses with
// AI_SETTINGS_MISSING_MESSAGE without a proxy URL or ticket. A failed batch
// ends it with "AI 기이수 분석 <n>/<count>번째 요청에 실패했습니다: <message>"
// (an AiTransportFailure stays one); nothing partial is kept.
Json extract_completed_courses_with_ai(const Json& public_payload, const Json& private_context,
                                       const Json& ai_settings, const StudentLeakGuard& guard);

}  // namespace agent::analyzer
