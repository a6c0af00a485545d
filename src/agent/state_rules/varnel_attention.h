// The Varnel errors of an analysis run in its result tables: the
// registrations of the project's students that the run could not use
// (varnel/analysis_file.h) are added to the problem table, and every student
// with such an error is listed for attention.
//
// The engine analyses without them (it reads only the valid registrations),
// so the run decides these students' verdicts once more, by the analysis's
// own rule (analyzer/analysis/verdict.h) over their stored overall rows.
// Pure; thread-safe.
#pragma once

#include <set>
#include <string>

#include "agent/core/json.h"

namespace agent::state_rules {

// Appends `error_rows` (an array of problem rows, each naming its student)
// to the problem table of `results` and, for every overall row of a student
// with an error who is not yet in the attention table, appends a copy of the
// row there with the verdict and reason that decide_verdict gives it with the
// errors' contents. The overall rows themselves are left as they are. The
// problem and attention tables are created when missing. With `requested`
// (a run of some students), only the errors of those students join.
void add_varnel_errors(Json& results, const Json& error_rows, const std::set<std::string>* requested = nullptr);

}  // namespace agent::state_rules
