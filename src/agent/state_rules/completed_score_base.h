// The base records of grade-report imports, kept in step with every other
// change of a completed step's records.
//
// A grade's completed-course records are rebuilt from its base (the records
// that came from anywhere but a grade report) plus every grade-report import
// of that grade (rebuild_completed_score_courses, below). The
// base is first copied just before the grade's first import; after that,
// whatever else changes the step's records must change the base too, or the
// next import or deletion would bring the old records back:
//
//   - a fresh file upload or a confirmed AI extraction replaces the step's
//     records wholesale: adopt_completed_records_as_base;
//   - the teacher's hand edit of a student's courses wins over both base and
//     imports: keep_hand_edit_in_completed_score_base;
//   - a renumbered student keeps his courses: renumber_completed_score_student.
//
// All of them change a project state in place; the caller holds the
// project's lock and saves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/core/json.h"

namespace agent::state_rules {

// Rebuilds the completed courses of `completed_grade` from the step's base
// records and every grade-report import of that grade, validates them into
// the step's records, inspection and confirmation, and marks each student
// whose courses changed as pending for re-analysis with `reason`. Answers
// {inspection, changed_student_ids (sorted)}.
Json rebuild_completed_score_courses(Json& state, int64_t completed_grade, std::string_view reason);

// Call right after the records of a completed step ("completed_1",
// "completed_2", ...) were replaced wholesale by a new upload or by a
// confirmed AI extraction. When the step has grade-report imports (or a
// base), the new records become its base, and, when the step's inspection
// says its records could be edited (`editable` true; a file that could not be
// read says false or nothing), the records are rebuilt
// at once from that base plus the imports, marking the students whose courses
// changed as pending with `reason`. Answers the rebuild's result
// {inspection, changed_student_ids} when it rebuilt (the caller shows that
// inspection), nullopt otherwise (nothing else was changed: the step has no
// imports, or its file is unreadable).
std::optional<Json> adopt_completed_records_as_base(Json& state, std::string_view field, std::string_view reason);

// Call after a hand edit changed the records of completed step `field`;
// `records_before` are the step's records as they were before the edit.
// Per student, a course the edit added joins the student's base record, and
// a course it removed leaves the base record and that student's rows of
// every stored import of the grade, so that no rebuild brings it back.
// Courses are compared by the rebuild's key (white space removed, lower
// case). Does nothing for a step without base and imports.
void keep_hand_edit_in_completed_score_base(Json& state, std::string_view field, const Json& records_before);

// Moves student `old_id`'s rows of every base and every stored import, and
// his rows in a grade-report preview awaiting confirmation, to `new_id`.
void renumber_completed_score_student(Json& state, const std::string& old_id, const std::string& new_id);

}  // namespace agent::state_rules
