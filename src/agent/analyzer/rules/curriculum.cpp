/*
 * Turns curriculum JSON into LoadedCurriculum values and tells which courses the school designates
 * in which grade. Control runs from load_curricula, which reads and parses the file, through
 * load_curricula_document, which walks the admission years, to load_curriculum_object, which
 * builds one year. A part of the wrong shape usually ends the load with a Failure, while bad
 * numbers become 0 or are skipped. The query functions work on raw detail objects and return empty
 * results instead of throwing; the loader calls the same functions, so both views agree.
 */
#include "agent/analyzer/rules/curriculum.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "agent/platform/atomic_file.h"
#include "agent/core/failure.h"
#include "agent/core/text_forms.h"

namespace agent::analyzer {
namespace {

const char* const kStudentChoice = "학생선택";

// Never returns, so callers go on to use the value right after the check without an else branch.
// `part` may be a path such as "all_by_grade.2", which points at the list of one grade.
[[noreturn]] void fail_shape(std::string_view year, std::string_view part, std::string_view expected) {
  throw Failure("교육과정 파일의 " + std::string(year) + "학년도 " + std::string(part) + " 항목은 " +
                std::string(expected) + " 형식이어야 합니다.");
}

// An integer written as a JSON integer, an integral float or an integer text.
std::optional<int64_t> integer_value(const Json& value) {
  if (value.is_number_integer()) return read_whole_number(value);
  if (value.is_number_float()) {
    // Checked without a cast to int64_t, which is undefined for infinities,
    // NaN and floats beyond its range; those read as no integer.
    const double number = value.get<double>();
    // The finite test is needed because trunc of infinity equals infinity and would pass as
    // integral. 2.0 goes through, 2.5 truncates to 2 and is refused.
    if (!std::isfinite(number) || std::trunc(number) != number) return std::nullopt;
    return read_whole_number(value);
  }
  if (value.is_string()) return read_integer_text(value.get_ref<const std::string&>());
  return std::nullopt;
}

// A course name of a course list: texts as written, other values by their
// display form; missing values are no name.
std::optional<std::string> listed_name(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (is_missing_value(value)) return std::nullopt;
  return display_text(value);
}

// An absent or null key gives an empty map, so both grade lists are optional; any other value that
// is not an object throws.
std::map<int64_t, std::set<std::string>> load_courses_by_grade(const Json& curriculum, const char* key,
                                                               std::string_view year) {
  std::map<int64_t, std::set<std::string>> by_grade;
  auto found = curriculum.find(key);
  if (found == curriculum.end() || found->is_null()) return by_grade;
  if (!found->is_object()) fail_shape(year, key, "객체");
  for (const auto& [grade_key, names] : found->items()) {
    std::optional<int64_t> grade = read_integer_text(grade_key);
    if (!grade) {
      throw Failure("교육과정 파일의 " + std::string(year) + "학년도 " + key + " 학년 키가 정수가 아닙니다: " +
                    grade_key);
    }
    // The entry is made before the null test, so a grade whose list is null still appears with an
    // empty set. Keys that read as the same integer share one set.
    std::set<std::string>& courses = by_grade[*grade];
    if (names.is_null()) continue;
    if (!names.is_array()) fail_shape(year, std::string(key) + "." + grade_key, "과목명 목록");
    for (const Json& name : names) {
      if (auto text = listed_name(name)) courses.insert(std::move(*text));
    }
  }
  return by_grade;
}

// Starts from the limits alone and adds the courses; when `courses` is absent or no object, the
// group keeps its limits with an empty course list.
SelectionGroup load_selection_group(const Json& group) {
  SelectionGroup loaded = selection_group_limits(group);
  auto courses = group.find("courses");
  if (courses != group.end() && courses->is_object()) {
    for (const auto& [name, credit] : courses->items()) {
      std::string course = display_text(name);
      if (course.empty()) continue;
      // A credit that cannot be read counts as 0, and the course stays in the group.
      int64_t credits = read_whole_number(credit).value_or(0);
      bool replaced = false;
      for (auto& entry : loaded.courses) {
        // Different keys can have the same display form. The later credit then overwrites the
        // earlier one in place, so names stay unique and the file order holds; a map would lose
        // that order.
        if (entry.first == course) {
          entry.second = credits;
          replaced = true;
        }
      }
      if (!replaced) loaded.courses.emplace_back(std::move(course), credits);
    }
  }
  return loaded;
}

// Same rule as for courses: a repeated name replaces the group but keeps its first position.
void put_group(SelectionGroups& groups, std::string name, SelectionGroup group) {
  for (auto& entry : groups) {
    if (entry.first == name) {
      entry.second = std::move(group);
      return;
    }
  }
  groups.emplace_back(std::move(name), std::move(group));
}

// The display form of a detail's member, empty when absent.
std::string detail_text(const Json& detail, const char* key) {
  auto found = detail.find(key);
  return found == detail.end() ? std::string() : display_text(*found);
}

}  // namespace

std::vector<int64_t> taught_grades(const Json& detail) {
  std::vector<int64_t> grades;
  if (!detail.is_object()) return grades;
  auto found = detail.find("개설학년");
  if (found == detail.end()) return grades;
  // Values outside 1 to 3 are dropped silently: [1, "2", 3.0, 4] gives 1, 2, 3. Repeated grades
  // are kept, which does no harm to the callers here, as they only search the list or insert into
  // sets.
  auto take = [&](const Json& value) {
    std::optional<int64_t> grade = integer_value(value);
    if (grade && *grade >= 1 && *grade <= 3) grades.push_back(*grade);
  };
  if (found->is_array()) {
    for (const Json& value : *found) take(value);
  } else {
    take(*found);
  }
  return grades;
}

// A detail without 이수구분 yields an empty text, which differs from the student-choice text, so a
// named course with no type counts as school-designated.
bool is_school_designated(const Json& detail) {
  if (!detail.is_object() || detail_text(detail, "과목").empty()) return false;
  // Normalized once, on the first call; initialization of a local static is thread-safe.
  static const std::string student_choice = normalize_text(kStudentChoice);
  return normalize_text(detail_text(detail, "이수구분")) != student_choice;
}

std::vector<int64_t> school_designated_grades(const Json& detail) {
  return is_school_designated(detail) ? taught_grades(detail) : std::vector<int64_t>();
}

// Reads the raw object without loading it, so it skips a detail that is no object where
// load_curriculum_object would throw.
std::set<std::string> school_designated_courses(const Json& curriculum, int64_t grade) {
  std::set<std::string> courses;
  if (!curriculum.is_object()) return courses;
  auto details = curriculum.find("details");
  if (details == curriculum.end() || !details->is_array()) return courses;
  for (const Json& detail : *details) {
    const std::vector<int64_t> grades = school_designated_grades(detail);
    if (std::find(grades.begin(), grades.end(), grade) != grades.end()) courses.insert(detail_text(detail, "과목"));
  }
  return courses;
}

// Does not judge the limits: a missing maximum comes back as 0, and rejecting such a group is left
// to the caller.
SelectionGroup selection_group_limits(const Json& group) {
  auto number = [&](const char* key) -> int64_t {
    auto found = group.find(key);
    if (found == group.end()) return 0;
    return integer_value(*found).value_or(0);
  };
  SelectionGroup limits;
  limits.minimum = number("minimum");
  limits.maximum = number("maximum");
  limits.total_credits = number("total_credits");
  return limits;
}

// The pointer refers into this object's map and must not outlive it. A non-null result may still
// be an empty list, when the grade is present but has no valid group.
const SelectionGroups* LoadedCurriculum::selection_groups(int64_t grade) const {
  auto found = selection_requirements.find(grade);
  return found == selection_requirements.end() ? nullptr : &found->second;
}

LoadedCurriculum load_curriculum_object(const Json& curriculum, std::string_view year) {
  if (!curriculum.is_object()) throw Failure("교육과정 파일의 " + std::string(year) + "학년도 값이 객체가 아닙니다.");
  LoadedCurriculum loaded;
  loaded.selectable_by_grade = load_courses_by_grade(curriculum, "selectable_by_grade", year);
  loaded.all_by_grade = load_courses_by_grade(curriculum, "all_by_grade", year);
  // Indexing creates the empty sets, so readers find all three grades even when no detail mentions
  // them.
  for (int64_t grade = 1; grade <= 3; ++grade) loaded.school_fixed_by_grade[grade];

  auto details = curriculum.find("details");
  if (details != curriculum.end() && !details->is_null()) {
    if (!details->is_array()) fail_shape(year, "details", "과목 객체 목록");
    loaded.details = *details;
  }
  for (const Json& detail : loaded.details) {
    if (!detail.is_object()) fail_shape(year, "details", "과목 객체 목록");
    const std::string name = detail_text(detail, "과목");
    if (name.empty()) continue;
    // Where details share a comparison form, the last one sets the type, whereas the sets below
    // gather grades from all of them.
    loaded.course_type_map[normalize_text(name)] = detail_text(detail, "이수구분");
    // taught_grades yields only 1 to 3, so this indexing never adds another grade.
    for (int64_t grade : school_designated_grades(detail)) loaded.school_fixed_by_grade[grade].insert(name);
  }

  auto requirements = curriculum.find("selection_requirements");
  if (requirements != curriculum.end() && !requirements->is_null()) {
    if (!requirements->is_object()) fail_shape(year, "selection_requirements", "객체");
    for (const auto& [grade_key, groups] : requirements->items()) {
      std::optional<int64_t> grade = read_integer_text(grade_key);
      // A grade key that is no integer is skipped here, unlike in the two course lists, where it
      // throws.
      if (!grade) continue;
      // Created before the shape checks, so a grade whose groups are all dropped still has an
      // entry and selection_groups returns an empty list, not nullptr.
      SelectionGroups& loaded_groups = loaded.selection_requirements[*grade];
      if (!groups.is_object()) continue;
      for (const auto& [group_name, group] : groups.items()) {
        if (!group.is_object()) continue;
        SelectionGroup selection = load_selection_group(group);
        // Minimum 2 with a missing maximum reads as 2 and 0 and is dropped; minimum 1 with maximum
        // 1 stays.
        if (selection.minimum <= 0 || selection.maximum < selection.minimum) continue;
        put_group(loaded_groups, display_text(group_name), std::move(selection));
      }
    }
  }
  return loaded;
}

Curricula load_curricula_document(const Json& document) {
  Curricula curricula;
  if (document.is_null()) return curricula;
  if (!document.is_object()) throw Failure("교육과정 파일은 입학년도별 객체여야 합니다.");
  for (const auto& [year_key, curriculum] : document.items()) {
    std::optional<int64_t> year = read_integer_text(year_key);
    if (!year) throw Failure("교육과정 파일의 입학년도 키가 정수가 아닙니다: " + year_key);
    // Keys that read as the same year do not merge: the later object replaces the earlier one
    // whole. A Failure in one year abandons the entire load.
    curricula[*year] = load_curriculum_object(curriculum, year_key);
  }
  return curricula;
}

Curricula load_curricula(const std::filesystem::path& file) {
  std::error_code error;
  // The error_code overload returns false instead of throwing, so a path whose status cannot be
  // read also gives an empty map.
  if (!std::filesystem::exists(file, error)) return {};
  const std::string bytes = read_file_bytes(file);
  // Tested before parsing because blank text is not valid JSON and would fail there.
  if (is_blank_text(bytes)) return {};
  return load_curricula_document(parse_json(bytes));
}

}  // namespace agent::analyzer
