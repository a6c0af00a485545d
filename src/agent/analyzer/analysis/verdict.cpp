/*
 * Turns a student's standing into a verdict, an attention flag and a reason text, and rebuilds a
 * standing from a stored row so that the same rule can run on it again. The verdict is picked from
 * the recommendations first, then overridden by harder findings, and the flag is computed last
 * because it reads the final verdict.
 */
#include "agent/analyzer/analysis/verdict.h"

#include "agent/core/text_forms.h"
#include "agent/schema/result_tables.h"

namespace agent::analyzer {
namespace {

namespace column = schema::column;
namespace verdicts = schema::verdict;

// How the student stands with the recommendations.
std::string_view recommendation_verdict(const StudentStanding& standing) {
  if (standing.mini) return standing.has_curriculum ? verdicts::NORMAL : verdicts::NO_CURRICULUM;
  if (!standing.has_curriculum) return verdicts::NO_CURRICULUM;
  // The comparison is exact: a rate of 99.9 already gives ATTENTION.
  if (standing.rate) return *standing.rate == 100.0 ? verdicts::NORMAL : verdicts::ATTENTION;
  return standing.has_recommendations ? verdicts::NO_TARGET_RECOMMENDATIONS : verdicts::NO_RECOMMENDATIONS;
}

int64_t whole_number(const Json& row, const char* key) { return read_whole_number(json_member(row, key)).value_or(0); }

}  // namespace

Verdict decide_verdict(const StudentStanding& standing) {
  const bool varnel_error = !standing.varnel_errors.empty();
  const bool over_cap = standing.kme_excess > 0;
  Verdict out;
  out.verdict = recommendation_verdict(standing);
  if (over_cap || standing.graduation_shortage || standing.selection_error || varnel_error) {
    out.verdict = verdicts::ATTENTION;
  }
  // An absent rate counts as 100 and flags nobody by itself. Each condition that overrides the
  // verdict is repeated here, so a student without a curriculum stays flagged even after ATTENTION
  // has replaced NO_CURRICULUM.
  out.needs_attention = standing.rate.value_or(100.0) < 100.0 || standing.hierarchy_errors > 0 || over_cap ||
                        standing.graduation_shortage || out.verdict == verdicts::NO_CURRICULUM ||
                        standing.selection_error || varnel_error;
  out.reason = standing.reason;
  for (const std::string& content : standing.varnel_errors) {
    if (content.empty()) continue;
    if (!out.reason.empty()) out.reason += ", ";
    out.reason += content;
  }
  return out;
}

// Leaves varnel_errors empty; a caller that has such errors must add them before deciding.
StudentStanding standing_of_overall_row(const Json& row) {
  StudentStanding standing;
  standing.mini = display_text(json_member(row, column::MATCH_BASIS)) == schema::MINI_MATCH_BASIS;
  standing.has_curriculum = display_text(json_member(row, column::VERDICT)) != verdicts::NO_CURRICULUM;
  standing.has_recommendations = whole_number(row, column::RECOMMENDED_COUNT) > 0;
  // A value that is not a number leaves the rate absent; reading it as 0 would flag the student.
  if (const Json& rate = json_member(row, column::RATE); rate.is_number()) standing.rate = rate.get<double>();
  standing.hierarchy_errors = whole_number(row, column::HIERARCHY_ERRORS);
  standing.kme_excess = whole_number(row, column::KME_EXCESS);
  standing.graduation_shortage = json_member(row, column::GRADUATION_SHORTAGE) == Json(true);
  standing.selection_error = json_member(row, column::SELECTION_ERROR) == Json(true);
  standing.reason = display_text(json_member(row, column::REASON));
  return standing;
}

}  // namespace agent::analyzer
