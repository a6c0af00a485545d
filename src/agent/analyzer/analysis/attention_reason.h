// Attention reasons: the short Korean text that tells the teacher why a
// student's result may need a second look (the column "확인 필요 사유").
//
// The text is made for every student, also for those whose verdict is
// "정상", and is empty when nothing applies. Clauses stand in a fixed order,
// joined by " / ": the recommendation figures (left out in mini mode), the
// hierarchy errors, the graduation shortage, the selection groups, the
// 국어·수학·영어 cap and the courses without credit information.
//
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/core/json.h"

namespace agent::analyzer {

struct AttentionFigures {
  std::optional<double> rate;                     // recommendation rate; nullopt counts as 0
  std::vector<std::string> missing_recommended;   // unsatisfied target recommendations (any order)
  int64_t hierarchy_errors = 0;
  std::string match_basis;
  int64_t target_recommendations = 0;
  int64_t satisfied_recommendations = 0;
  // The plan's credit summary and the selection shortages, or nullptr; the
  // documents must outlive the call.
  const Json* credit_summary = nullptr;
  const Json* selection_shortages = nullptr;
  bool include_recommendation = true;
};

// The reason text for the figures.
std::string build_attention_reason(const AttentionFigures& figures);

// One selection shortage as text: "{group} {status} (선택 {selected}과목 /
// 허용 {minimum}~{maximum}과목 / {credits_word} {selected_credits}/
// {required_credits})". A missing group reads "선택군", a missing status
// "선택군 오류", a missing number 0. The reason writes "이수학점" as the credits
// word, the summary column of the overall results "학점".
std::string selection_shortage_text(const Json& shortage, std::string_view credits_word);

}  // namespace agent::analyzer
