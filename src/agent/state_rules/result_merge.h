// For a run of some students only, the merge of its rows into the results
// stored before (the Varnel errors of a run join in varnel_attention.h).
//
// Results are the state's `analysis_results`: result table name to an array
// of row objects. A row belongs to the student that
// schema::result_row_student_id reads from it. Pure and thread-safe.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "agent/core/json.h"
#include "agent/project_store/state_cache.h"

namespace agent::state_rules {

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
