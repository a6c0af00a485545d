// Editing the project's data on screen, the analysis options, and keeping
// every inspection in step with the records as edited.
//
// One endpoint carries every edit the teacher makes to the editable records
// (add, rename or delete a student, replace or delete a student's courses of
// a step, remove the students a step flagged). Each edit is recorded in the
// edit history and followed by revalidate_editable_state, so that the
// inspections and the step confirmations always describe the data as it now
// stands. The analysis options live here too: a change of mode changes how
// student records are judged. Every load-change-save runs under the
// project's lock, so two edits of one project never lose each other.
//
// The state operations below change a project state in place and never
// save it; the caller holds the project's lock and saves.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "agent/core/json.h"
#include "agent/analyzer/validation/validation_memo.h"
#include "agent/server/route_table.h"

namespace agent::server {

// The edit history keeps the newest entries only.
inline constexpr size_t EDIT_HISTORY_LIMIT = 500;

// The three editable course steps.
inline constexpr std::string_view COURSE_FIELDS[] = {"completed_1", "completed_2", "applied"};

// Appends {action, details, edited_at: now} to the state's `edit_history`
// and drops the oldest entries beyond EDIT_HISTORY_LIMIT.
void add_edit_history(Json& state, std::string_view action, Json details);

// Validates all editable data of the state again: the student records, the
// completed steps that have a file or records, and the applied step. A step
// whose file could not be read (its inspection is not editable) keeps its
// records and inspection and becomes unconfirmed. Results already stored are
// kept. Throws Failure(input) when the project has no admission year.
// With a `memo`, a step whose arguments are those of its last validation for
// `project_id` takes that result instead of being validated again.
void revalidate_editable_state(Json& state, analyzer::ValidationMemo* memo = nullptr,
                               std::string_view project_id = "");

// The course comparison key of pending students and the completed rebuild:
// course_list_key of the text forms.
std::string completed_course_key(const Json& course);

// Rebuilds the completed courses of `completed_grade` from the step's base
// records and every grade-report import of that grade, validates them into
// the step's records, inspection and confirmation, and marks each student
// whose courses changed as pending for re-analysis with `reason`. Answers
// {inspection, changed_student_ids (sorted)}.
Json rebuild_completed_score_courses(Json& state, int64_t completed_grade, std::string_view reason);

// The normalised student numbers named by the issues of an inspection (its
// `errors`, `warnings` and `selection_errors`: `student_id`, `student_ids`
// and the students under `students`). Empty for anything but an object.
std::set<std::string> collect_inspection_error_student_ids(const Json& inspection);

// POST /api/projects/<project_id>/editable
void edit_project_data(AgentServices& services, const ApiRequest& request, httplib::Response& response);

// PUT or POST /api/projects/<project_id>/analysis-options
void update_analysis_options(AgentServices& services, const ApiRequest& request, httplib::Response& response);

}  // namespace agent::server
