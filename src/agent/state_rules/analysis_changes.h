// What changed between two analysis runs: the overview a run keeps of the
// results it replaces, and the results workbook's sheet "변경 내역" that
// compares it with the stored results.
//
// The overview (state key `previous_analysis_overview`) is
// {"analyzed_at": the replaced run's time, "students": one object per row of
// its overall table with a 학번, holding the compared columns below}. Only the
// last replaced run is kept. An overview of another shape, or rows without
// a 학번, are left out of the comparison and never fail anything. Pure and
// thread-safe.
#pragma once

#include <string>
#include <vector>

#include "agent/core/json.h"
#include "agent/schema/result_tables.h"

namespace agent::state_rules {

inline constexpr const char* PREVIOUS_ANALYSIS_OVERVIEW_KEY = "previous_analysis_overview";
inline constexpr const char* ANALYSIS_CHANGES_SHEET = "변경 내역";
inline constexpr const char* NO_PREVIOUS_ANALYSIS_MESSAGE = "이전 분석 결과가 없습니다.";

// The columns of the overall table that the comparison looks at, in order.
inline constexpr const char* COMPARED_RESULT_COLUMNS[] = {schema::column::VERDICT, schema::column::REASON,
                                                         schema::column::RATE, schema::column::PLAN_CREDITS,
                                                         schema::column::HIERARCHY_ERRORS};

// The overview of stored results (`analysis_results` of a state) made at
// `analyzed_at`, or null when they hold no overall rows to compare with.
Json analysis_overview(const Json& results, const Json& analyzed_at);

// The sheet "변경 내역" of a state: a first line naming the two analysis
// times (or, without a usable previous overview, NO_PREVIOUS_ANALYSIS_MESSAGE
// alone), then the columns "학번", "이름", "구분" ("변경", "추가", "제외")
// and "이전 X", "현재 X" for each compared column X, one row per student
// whose compared values differ, who is new, or who is no longer in the
// results: in the order of the current overall table, then removed students by
// number.
struct AnalysisChanges {
  std::string title;
  std::vector<std::string> columns;
  std::vector<std::vector<Json>> rows;
};
AnalysisChanges build_analysis_changes(const Json& state);

}  // namespace agent::state_rules
