// Keeping every inspection in step with the editable records.
//
// Whatever changes a project's editable records (an edit on screen, a change
// of the analysis mode, a confirmed AI extraction) is followed by
// revalidate_editable_state, so that the inspections and the step
// confirmations always describe the data as it now stands. The steps an
// inspection flagged are read back by collect_inspection_error_student_ids.
//
// The operations change a project state in place and never save it; the
// caller holds the project's lock and saves.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agent/core/json.h"
#include "agent/analyzer/validation/validation_memo.h"

namespace agent::state_rules {

// Validates all editable data of the state again: the student records, the
// completed steps that have a file or records, and the applied step. A step
// whose file could not be read (its inspection is not editable) keeps its
// records and inspection and becomes unconfirmed. Results already stored are
// kept. Throws Failure(input) when the project has no admission year.
// With a `memo`, a step whose arguments are those of its last validation for
// `project_id` takes that result instead of being validated again. With
// `left_equal`, the names of the inspections set to the very values they had
// are added to it (their saved text can be kept).
void revalidate_editable_state(Json& state, analyzer::ValidationMemo* memo = nullptr,
                               std::string_view project_id = "", std::vector<std::string>* left_equal = nullptr);

// The stored inspection of a course step ("completed_1", "completed_2",
// "applied"): `applied_inspection` for the applied step, the step's entry of
// `completed_inspections` otherwise; null when there is none.
const Json& course_step_inspection(const Json& state, std::string_view field);

// True when the inspection says its file could not be read into records
// (`editable` false): such a step cannot be edited on screen.
bool inspection_refuses_edits(const Json& inspection);

// The normalised student numbers named by the issues of an inspection (its
// `errors`, `warnings` and `selection_errors`: `student_id`, `student_ids`
// and the students under `students`). Empty for anything but an object.
std::set<std::string> collect_inspection_error_student_ids(const Json& inspection);

}  // namespace agent::state_rules
