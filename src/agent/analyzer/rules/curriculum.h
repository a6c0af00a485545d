// Curricula: the school's course offer per admission year, as the analysis
// uses it.
//
// The curriculum file maps admission years ("2025") to curriculum objects:
// the student-choice and all courses of each grade, one detail object per
// course (name, subject group, credits, course type, grades taught) and the
// selection groups of each grade with their minimum and maximum number of
// courses. Loading reads the year and grade keys as integers, gathers the
// school-designated courses of grades 1 to 3 from the details and keeps only
// the selection groups that can be met (minimum above 0, maximum not below
// it).
//
// Everything here is a plain value; loading shares no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/core/json.h"

namespace agent::analyzer {

// A selection group of one grade: the student takes between `minimum` and
// `maximum` of its courses, and, when `total_credits` is above 0, courses
// worth at least that many credits.
struct SelectionGroup {
  int64_t minimum = 0;
  int64_t maximum = 0;
  int64_t total_credits = 0;  // 0: no credit rule
  // Course name (display form) to credits, in file order.
  std::vector<std::pair<std::string, int64_t>> courses;
};

// The selection groups of one grade by name (display form), in file order.
using SelectionGroups = std::vector<std::pair<std::string, SelectionGroup>>;

// The limits of a selection-group object (`minimum`, `maximum`,
// `total_credits`), each read as an integer (a JSON integer, an integral
// float or an integer text) and 0 when missing or anything else; no
// courses. The loaded curriculum and the check of a snapshot's groups both
// read groups' limits this way.
SelectionGroup selection_group_limits(const Json& group);

// The curriculum of one admission year.
struct LoadedCurriculum {
  std::map<int64_t, std::set<std::string>> selectable_by_grade;
  std::map<int64_t, std::set<std::string>> all_by_grade;
  // Always holds grades 1, 2 and 3 (an empty set when the school designates
  // nothing in that grade).
  std::map<int64_t, std::set<std::string>> school_fixed_by_grade;
  // Comparison form of a course name to its course type ("학생선택", ...).
  std::map<std::string, std::string> course_type_map;
  // The file's `details` array, unchanged (an empty array when absent).
  Json details = Json::array();
  // Grade to its valid selection groups; every integer grade key of the
  // file has an entry, possibly empty.
  std::map<int64_t, SelectionGroups> selection_requirements;

  // The selection groups of a grade, or nullptr when the file names none.
  const SelectionGroups* selection_groups(int64_t grade) const;
};

using Curricula = std::map<int64_t, LoadedCurriculum>;

// The curricula of a curriculum file by admission year. A missing file (or
// one holding only white space or null) gives an empty map. Throws
// Failure(input) when the file is not JSON, when a year key or a grade key
// of `selectable_by_grade` or `all_by_grade` is not an integer, or when a
// part that must be an object (or a list of course names or detail objects)
// is something else. Malformed numbers inside the details and the selection
// groups never fail: they read as 0 or are skipped.
Curricula load_curricula(const std::filesystem::path& file);

// The same for a document already in memory (null gives an empty map).
Curricula load_curricula_document(const Json& document);

// One curriculum object (the raw snapshot form) loaded; `year` only names
// the year in error messages.
LoadedCurriculum load_curriculum_object(const Json& curriculum, std::string_view year);

// ---- Queries over the raw snapshot form ----------------------------------
//
// The rule of which course is school-designated in which grade lives here
// and nowhere else: the loaded curriculum, the results workbook, the course
// demand and the report all ask these functions, so that a course the
// analysis counts as a student's choice is one everywhere.

// The grades one course object of `details` is taught in: the elements of
// its 개설학년 that are integers from 1 to 3 (JSON integers, integral floats
// or integer texts; "3학년" is none), in their order. A single value stands
// for a list of one; anything that is not an object has no grades.
std::vector<int64_t> taught_grades(const Json& detail);

// Whether one course object of `details` is school-designated: it has a
// name (과목, display form) and its 이수구분 is not "학생선택" in comparison
// form (normalize_text), so that "학생 선택" is a student's choice as well.
bool is_school_designated(const Json& detail);

// The grades in which one course object is school-designated: its taught
// grades when it is school-designated, else none.
std::vector<int64_t> school_designated_grades(const Json& detail);

// The school-designated courses of `grade` in a curriculum object, by name
// (display form): what the loaded curriculum's school_fixed_by_grade holds
// for that grade. A curriculum or details of another shape, and details that
// are no objects, designate nothing.
std::set<std::string> school_designated_courses(const Json& curriculum, int64_t grade);

}  // namespace agent::analyzer
