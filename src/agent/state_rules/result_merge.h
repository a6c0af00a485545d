// What a run adds to the stored result tables beyond the engine's tables:
// the Varnel error rows of the run, and, for a run of some students only,
// the merge of its rows into the results stored before.
//
// Results are the state's `analysis_results`: result sheet name to an array
// of row objects. A row belongs to the student of its "학번", or of its
// "학번/값" when it has no "학번". Pure and thread-safe.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "agent/core/json.h"
#include "agent/project_store/state_cache.h"

namespace agent::state_rules {

// The student number of a result row: its "학번", else its "학번/값",
// normalised; empty for a row without either (or not an object).
std::string analysis_result_student_id(const Json& row);

// Adds a run's Varnel error rows to `results`: the rows (only those of the
// students in `requested`, when given) are appended to "미매칭자료", and
// every "전체결과" row of a student with such an error that "확인필요학생"
// does not list yet is listed there once, as a copy whose "판정" is "확인
// 필요" and whose "확인 필요 사유" adds the errors' "내용" to its own. Both
// sheets are created when missing.
void add_varnel_errors(Json& results, const Json& error_rows, const std::set<std::string>* requested = nullptr);

// The stored results with the rows of `student_ids` replaced by those of a
// partial run: per sheet (those of `previous`, then those only `partial`
// has), the previous rows of other students followed by the partial rows of
// the requested students. A requested student's previous rows go even when
// the partial run gave him none in that sheet.
Json merge_partial_analysis_results(Json previous, const Json& partial, const std::set<std::string>& student_ids);

// The saved text of merge_partial_analysis_results(previous, partial,
// student_ids), made from the texts of the kept rows in `old` (the saved
// text of `previous`) and of the new rows; null when `old` does not hold
// the rows of `previous` row by row.
std::shared_ptr<MemberText> merged_results_text(const Json& previous, const MemberText& old, const Json& partial,
                                                const std::set<std::string>& student_ids);

}  // namespace agent::state_rules
