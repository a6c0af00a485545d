// Selection groups: does a student's choice satisfy the curriculum's rules?
//
// A curriculum names, per grade, groups of courses from which a student must
// choose between a minimum and a maximum number of courses, and optionally
// exactly a number of credits. The applied-course inspection, the check of
// edited records and the analysis all ask this question through
// check_course_selection_counts.
//
// The groups are read from the curriculum as the project keeps it (the
// snapshot): `selection_requirements` maps a grade, as text, to an object
// from group name to {"minimum", "maximum", "total_credits", "courses":
// {course name: credits}}. Malformed values never fail: a count that is not
// an integer reads as 0, a credit that is not a number adds nothing, and a
// group without a course object is skipped.
//
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <vector>

#include "agent/core/json.h"

namespace agent::analyzer {

// The three ways a group can be violated.
inline constexpr const char* SELECTION_TOO_FEW = "선택군 오류";
inline constexpr const char* SELECTION_TOO_MANY = "선택수 초과";
inline constexpr const char* SELECTION_CREDITS_DIFFER = "이수학점 불일치";

// The shortages of one grade's groups (`groups`: group name to group, in the
// curriculum's order) for the applied course names: an array of objects
// {"group", "minimum", "maximum", "selected", "required_credits",
// "selected_credits", "status", "selected_courses"} for the violated groups,
// in group order. Courses are compared by their comparison forms;
// `selected_courses` are the chosen names as the group writes them, sorted.
// A `groups` value that is not an object gives no shortages.
Json check_selection_groups(const std::vector<std::string>& applied, const Json& groups);

// The same for the groups that `curriculum` holds for `target_grade`. A
// curriculum that is null or not an object, or has no groups for the grade,
// gives no shortages. `applied` may also be a Json array of names.
Json check_course_selection_counts(const std::vector<std::string>& applied, const Json& curriculum, int target_grade);
Json check_course_selection_counts(const Json& applied, const Json& curriculum, int target_grade);

// The value stored in `curriculum[key]` for a grade ("1", "2", "3"), or null.
const Json& curriculum_grade_entry(const Json& curriculum, std::string_view key, int grade);

}  // namespace agent::analyzer
