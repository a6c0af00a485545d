// Selection groups: does a student's choice satisfy the curriculum's rules?
//
// A curriculum names, per grade, groups of courses from which a student must
// choose between a minimum and a maximum number of courses, and, when the
// group sets a credit total, courses worth exactly that many credits. The
// applied-course inspection, the check of edited records and the analysis
// all ask this question through check_course_selection_counts.
//
// The groups come either from the curriculum as the project keeps it (the
// snapshot, read as it is: `selection_requirements` maps a grade, as text,
// to an object from group name to {"minimum", "maximum", "total_credits",
// "courses": {course name: credits}}) or from a loaded curriculum, which
// holds only the groups that can be met. Malformed snapshot values never
// fail: a count that is not an integer reads as 0, a credit that is not a
// number as 0, and a group without a course object is skipped.
//
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "agent/analyzer/rules/curriculum.h"
#include "agent/core/json.h"

namespace agent::analyzer {

// The three ways a group can be violated.
inline constexpr const char* SELECTION_TOO_FEW = "선택군 오류";
inline constexpr const char* SELECTION_TOO_MANY = "선택수 초과";
inline constexpr const char* SELECTION_CREDITS_DIFFER = "이수학점 불일치";

// The shortages of `groups` for the applied course names: an array of
// objects {"group", "minimum", "maximum", "selected", "required_credits",
// "selected_credits", "status", "selected_courses"} for the violated groups,
// in group order. Courses are compared by their comparison forms;
// `selected_courses` are the chosen names as the group writes them, sorted.
Json check_selection_groups(const std::vector<std::string>& applied, const SelectionGroups& groups);

// The selection groups that a curriculum snapshot holds for a grade, every
// group as it stands (none when the curriculum is not an object or names no
// groups for the grade).
SelectionGroups snapshot_selection_groups(const Json& curriculum, int64_t grade);

// The shortages of the groups that `curriculum` holds for `target_grade`:
// a snapshot (null, or anything that is not an object, has no groups) or a
// loaded curriculum (nullptr has no groups). `applied` may also be a Json
// array of names or a set of names.
Json check_course_selection_counts(const std::vector<std::string>& applied, const Json& curriculum,
                                   int64_t target_grade);
Json check_course_selection_counts(const Json& applied, const Json& curriculum, int64_t target_grade);
Json check_course_selection_counts(const std::vector<std::string>& applied, const LoadedCurriculum* curriculum,
                                   int64_t target_grade);
Json check_course_selection_counts(const std::set<std::string>& applied, const LoadedCurriculum* curriculum,
                                   int64_t target_grade);

// The value a curriculum snapshot keeps under `key` for a grade
// (curriculum[key]["3"]), or null.
const Json& curriculum_grade_entry(const Json& curriculum, std::string_view key, int64_t grade);

}  // namespace agent::analyzer
