#include "agent/analyzer/ai/university_matching.h"

#include <algorithm>
#include <exception>
#include <numeric>
#include <unordered_set>

#include "agent/analyzer/roster/similarity.h"
#include "agent/core/text_forms.h"

namespace agent::analyzer {
namespace {

constexpr std::string_view PROMPT_HEAD =
    "\n다음 학생의 희망 대학명과 학과명을 보고, 추천과목 DB 후보 중 의미상 가장 같은 항목을 하나 고르세요.\n"
    "\n"
    "[학생 희망]\n"
    "대학명: ";

constexpr std::string_view PROMPT_TAIL =
    "판단 예시:\n"
    "- 인공지능학과와 AI학과는 같은 계열로 볼 수 있음\n"
    "- 카이스트, KAIST, 한국과학기술원은 같은 대학으로 볼 수 있음\n"
    "- 컴퓨터공학과와 소프트웨어학과는 완전히 같지는 않지만 매우 유사할 수 있음\n"
    "- 학과 의미가 다르면 억지로 연결하지 말 것\n"
    "\n"
    "반드시 아래 JSON 형식으로만 답하세요.\n"
    "{\n"
    "  \"matched\": true 또는 false,\n"
    "  \"university\": \"후보의 대학명\",\n"
    "  \"department\": \"후보의 학과명\",\n"
    "  \"confidence\": 0부터 100 사이 숫자,\n"
    "  \"reason\": \"짧은 판단 이유\"\n"
    "}\n";

bool is_common_university_key(std::string_view key) {
  for (std::string_view value : COMMON_UNIVERSITY_VALUES) {
    // The listed values are their own comparison forms.
    if (key == value) return true;
  }
  return false;
}

}  // namespace

bool is_common_university(std::string_view university) {
  return is_common_university_key(normalize_text(university));
}

double simple_similarity(std::string_view first, std::string_view second) {
  return similarity_ratio(normalize_text(first), normalize_text(second));
}

std::vector<CandidateEntry> distinct_candidate_entries(const HeaderTable& table) {
  std::vector<CandidateEntry> entries;
  const auto university_column = table.column_index("대학명");
  const auto department_column = table.column_index("학과명");
  if (!department_column) return entries;
  std::unordered_set<std::string> seen;
  for (size_t row = 0; row < table.row_count(); ++row) {
    std::string department = display_text(table.cell(row, *department_column));
    if (department.empty()) continue;
    std::string university = university_column ? display_text(table.cell(row, *university_column)) : std::string();
    std::string university_key = normalize_text(university);
    std::string department_key = normalize_text(department);
    // Prefixed by the length of the first form, so that no two different
    // pairs share a key whatever characters the names hold.
    std::string key = std::to_string(university_key.size()) + ':' + university_key + department_key;
    if (!seen.insert(std::move(key)).second) continue;
    entries.push_back({std::move(university), std::move(department), std::move(university_key),
                       std::move(department_key)});
  }
  return entries;
}

Json build_ai_candidate_pairs(const std::vector<CandidateEntry>& entries, std::string_view university,
                              std::string_view department, std::size_t limit) {
  const std::string wished_university = normalize_text(university);
  const std::string wished_department = normalize_text(department);
  std::vector<double> scores(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const CandidateEntry& entry = entries[i];
    double score = similarity_ratio(wished_department, entry.department_key) * 0.75;
    if (!wished_university.empty()) score += similarity_ratio(wished_university, entry.university_key) * 0.25;
    if (is_common_university_key(entry.university_key)) score += 0.15;
    scores[i] = score;
  }
  std::vector<size_t> order(entries.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return scores[a] > scores[b]; });

  Json pairs = Json::array();
  for (size_t i = 0; i < order.size() && i < limit; ++i) {
    const CandidateEntry& entry = entries[order[i]];
    pairs.push_back({{"university", entry.university}, {"department", entry.department}});
  }
  return pairs;
}

Json build_ai_candidate_pairs(const HeaderTable& table, std::string_view university, std::string_view department,
                              std::size_t limit) {
  return build_ai_candidate_pairs(distinct_candidate_entries(table), university, department, limit);
}

AiPrompt build_recommendation_match_ai_prompt(std::string_view university, std::string_view department,
                                              const Json& candidates) {
  // The wish is the student's own text, so it is searched for students;
  // the database's entries are handed over as they are.
  AiPrompt prompt;
  prompt.instructions(PROMPT_HEAD);
  prompt.student_data(university);
  prompt.instructions("\n학과명: ");
  prompt.student_data(department);
  prompt.instructions("\n\n[추천과목 DB 후보]\n");
  prompt.reference(candidates.dump(2, ' ', false, Json::error_handler_t::replace));
  prompt.instructions("\n\n");
  prompt.instructions(PROMPT_TAIL);
  return prompt;
}

std::string build_recommendation_match_prompt(std::string_view university, std::string_view department,
                                              const Json& candidates) {
  return build_recommendation_match_ai_prompt(university, department, candidates).text();
}

Json ai_match_university_department(const Json& ai_settings, std::string_view university,
                                    std::string_view department, const Json& candidates, AiRunCircuit* circuit,
                                    const StudentLeakGuard& guard) {
  if (!is_ai_matching_enabled(ai_settings)) return Json::object();
  if (!candidates.is_array() || candidates.empty()) return Json::object();
  if (circuit != nullptr) {
    if (auto failure = circuit->failure()) return Json{{"matched", false}, {"error", *failure}};
  }
  try {
    const std::string proxy_url = display_text(ai_settings.at("proxy_url"));
    const std::string access_token = display_text(ai_settings.at("access_token"));
    return call_central_ai_proxy(proxy_url, access_token,
                                 build_recommendation_match_ai_prompt(university, department, candidates),
                                 AI_TASK_RECOMMENDATION_MATCH, guard);
  } catch (const AiLeakFailure& leak) {
    // A wish that names a student is not sent; the proxy itself is fine,
    // so the circuit stays closed for the other wishes.
    return Json{{"matched", false}, {"error", std::string(leak.what())}};
  } catch (const std::exception& error) {
    const std::string message = error.what();
    if (circuit != nullptr) circuit->record_failure(message);
    return Json{{"matched", false}, {"error", message}};
  } catch (...) {
    const std::string message = "중앙 AI 요청 중 알 수 없는 오류가 발생했습니다.";
    if (circuit != nullptr) circuit->record_failure(message);
    return Json{{"matched", false}, {"error", message}};
  }
}

}  // namespace agent::analyzer
