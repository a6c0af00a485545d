// The verdict of a student ("판정") and whether the student needs attention:
// one rule, decided once per student by the analysis and once more by the
// analysis run for the students with Varnel errors.
//
// The verdict first says how the student stands with the recommendations
// ("정상", "확인 필요", "교육과정 미등록", "추천자료 없음", "해당 학년 추천과목
// 없음"); a credit above the 국어·수학·영어 cap, a graduation shortage, a
// selection group error or a Varnel error makes it "확인 필요" whatever it was.
// A student needs attention (goes to "확인필요학생") with a rate below 100,
// with hierarchy errors, above the cap, short of graduation credits, without
// a curriculum, with a selection group error or with a Varnel error. Hierarchy
// errors alone leave the verdict as it is.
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

// What the verdict of one student is decided from.
struct StudentStanding {
  bool mini = false;                 // a mini analysis: no recommendations
  bool has_curriculum = false;       // of the student's admission year
  bool has_recommendations = false;  // any recommended course at all
  // The rate of the target grade's recommendations, none without them (and
  // always none in mini mode or without a curriculum).
  std::optional<double> rate;
  int64_t hierarchy_errors = 0;
  int64_t kme_excess = 0;  // credits of the plan above the 국어·수학·영어 cap
  bool graduation_shortage = false;
  bool selection_error = false;
  std::string reason;  // the attention reason text (attention_reason.h)
  // The contents ("내용") of the student's Varnel error rows, one per row;
  // empty contents count as errors without a reason.
  std::vector<std::string> varnel_errors;
};

struct Verdict {
  std::string_view verdict;  // one of schema::verdict's texts
  bool needs_attention = false;
  // The reason text followed by the Varnel errors' contents, the non-empty
  // ones joined by ", ".
  std::string reason;
};

Verdict decide_verdict(const StudentStanding& standing);

// The standing of a stored overall row ("전체결과"), read from its columns:
// the mini mode from the match basis, the curriculum from the verdict, the
// figures from their columns, the reason trimmed. For every row an analysis
// writes, decide_verdict of it gives back the row's verdict, whether it is in
// "확인필요학생", and its reason; anything missing or unreadable counts as
// absent.
StudentStanding standing_of_overall_row(const Json& row);

}  // namespace agent::analyzer
