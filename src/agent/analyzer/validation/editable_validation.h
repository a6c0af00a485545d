// Editable record validation: cleaning and judging the records the teacher
// confirms, whenever they change without a fresh inspection of a file.
//
// What the analysis finally reads about the students is the editable data of
// the project state: student records and, per course step, course records.
// Inspections of uploaded files produce them, and so do AI extraction,
// grade-report imports and the teacher's edits. After every such change the
// records are cleaned and judged again by these validations, which answer
// the same kind of object as an inspection (valid, editable, counts, errors,
// warnings, records, preview), so that the front end shows issues the same
// way and a step's confirmation follows `valid`.
//
// Every validation keeps only the keys of the record shapes:
//   student  {student_id, name, admission_year, current_grade, career,
//             university, major}
//   course   {student_id, name, courses, matched, source_rows}
// Bad values never fail a validation; they become issues or are dropped.
// Pure functions; thread-safe.
#pragma once

#include <cstdint>

#include "agent/core/json.h"

namespace agent::analyzer {

// How many records a validation result shows under `preview`.
inline constexpr size_t VALIDATION_PREVIEW_LIMIT = 30;

// Cleans and judges the student records (an array; anything else counts as
// empty) for a project whose students were admitted in
// `expected_admission_year` and are now in `expected_current_grade`.
//
// The rows are judged by the rules of student_rows.h: records without a
// number are dropped with an error; a repeated number, an empty name, or a
// year or grade other than the expected one is an error on a kept record (an
// empty or 0 year or grade, or one that is no number, takes the expected
// value, since the teacher cannot edit either on screen). Outside mini mode
// an empty university or department is a warning. Answers {valid, editable,
// student_count, career_count, university_count, major_count,
// duplicate_count, error_count, warning_count, errors, warnings, records,
// preview}.
Json validate_editable_students(const Json& records, int64_t expected_admission_year, int64_t expected_current_grade,
                                bool mini_mode = false);

// Cleans and judges the course records of completed grade `completed_grade`
// against the student records and the curriculum snapshot (its
// `all_by_grade`; a curriculum that is not an object counts as empty).
//
// Records of one student are merged (first position, the last spelling of
// each course); every student without a record gets an empty one at the end.
// Answers {valid, editable, completed_grade, student_count,
// students_with_courses, missing_student_count, unmatched_student_count,
// total_course_count, average_course_count, unknown_course_count,
// error_count, warning_count, errors, warnings, records, preview}, with the
// errors "no_courses", "unmatched_students", "missing_students" and the
// warning "unknown_courses".
Json validate_editable_courses(const Json& student_records, const Json& course_records, const Json& curriculum,
                               int64_t completed_grade);

// Cleans and judges the applied-course records of `target_grade`: the
// course validation, with the courses not offered in the grade
// (`selectable_by_grade`) and the selection-group shortages of each matched
// student as errors instead of the unknown-course warning. Answers the
// course result with `target_grade`, `selection_error_count` and
// `selection_errors` added, `unknown_course_count` counting the courses not
// offered.
Json validate_editable_applied_courses(const Json& student_records, const Json& course_records,
                                       const Json& curriculum, int64_t target_grade);

}  // namespace agent::analyzer
