#include "agent/exports/course_demand.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "agent/analyzer/courses/rounding.h"
#include "agent/analyzer/rules/curriculum.h"
#include "agent/core/text_forms.h"
#include "agent/schema/project_state.h"

namespace agent::exports {
namespace {

// The course lists of a curriculum's "{key}" for one grade.
const Json& grade_list(const Json& curriculum, const char* key, long long grade) {
  return json_array_member(json_member(curriculum, key), std::to_string(grade));
}

bool taught_in(const Json& detail, long long grade) {
  const std::vector<int64_t> grades = analyzer::taught_grades(detail);
  return std::find(grades.begin(), grades.end(), grade) != grades.end();
}

struct CourseRow {
  std::string name;
  Json group = "";
  std::string selection_group;
  Json credits = "";
  bool everyone = false;  // not a student's choice: taken by every counted student
  bool outside = false;
};

// The courses of a record: `courses`, or a single text counting as one.
std::vector<std::string> record_courses(const Json& record) {
  std::vector<std::string> out;
  const Json& courses = json_member(record, "courses");
  auto add = [&](const Json& value) {
    std::string name = display_text(value);
    if (!name.empty()) out.push_back(std::move(name));
  };
  if (courses.is_array()) {
    for (const Json& course : courses) add(course);
  } else if (!courses.is_null()) {
    add(courses);
  }
  return out;
}

std::string class_key(long long class_number) {
  return class_number > 0 ? std::to_string(class_number) + "반" : UNKNOWN_CLASS;
}

}  // namespace

long long student_class(const Json& student_record) {
  for (const char* key : {"class", "class_number", "반"}) {
    const std::optional<int64_t> given = read_whole_number(json_member(student_record, key));
    if (given && *given > 0) return *given;
  }
  const std::optional<StudentNumberParts> parts = decompose_student_number(json_member(student_record, "student_id"));
  return parts ? parts->class_number : 0;
}

Json build_course_demand_rows(const Json& state, long long target_grade) {
  const Json& curriculum = json_member(state, schema::state_key::CURRICULUM_SNAPSHOT);
  const Json& editable = json_member(state, schema::state_key::EDITABLE_DATA);

  // The courses of the target grade, in the curriculum's order.
  std::vector<CourseRow> courses;
  std::unordered_map<std::string, size_t> by_form;
  auto add_course = [&](const std::string& name) -> CourseRow* {
    if (name.empty()) return nullptr;
    const std::string form = normalize_text(name);
    if (form.empty() || by_form.count(form)) return nullptr;
    by_form.emplace(form, courses.size());
    courses.push_back(CourseRow{name});
    return &courses.back();
  };
  if (curriculum.is_object()) {
    for (const Json& name : grade_list(curriculum, "all_by_grade", target_grade)) add_course(display_text(name));
    for (const Json& detail : json_array_member(curriculum, "details")) {
      if (taught_in(detail, target_grade)) add_course(display_text(json_member(detail, "과목")));
    }
    for (const Json& name : grade_list(curriculum, "selectable_by_grade", target_grade)) add_course(display_text(name));
    // Group and credits from the details (the first detail of a course's
    // form), as the analysis reads them.
    std::unordered_set<std::string> described;
    for (const Json& detail : json_array_member(curriculum, "details")) {
      const std::string form = normalize_text(display_text(json_member(detail, "과목")));
      auto found = by_form.find(form);
      if (found == by_form.end() || !described.insert(form).second) continue;
      CourseRow& row = courses[found->second];
      row.group = json_member(detail, "교과군").is_null() ? Json("") : Json(display_text(json_member(detail, "교과군")));
      const Json& credits = json_member(detail, "학점");
      row.credits = credits.is_number() ? credits : Json(display_text(credits));
    }
    // Taken by everyone: the school-designated courses of the grade, as the
    // curriculum module (and so the analysis) designates them.
    std::unordered_set<std::string> designated;
    for (const std::string& name : analyzer::school_designated_courses(curriculum, target_grade)) {
      designated.insert(normalize_text(name));
    }
    for (CourseRow& row : courses) row.everyone = designated.count(normalize_text(row.name)) > 0;
    const Json& groups = json_member(json_member(curriculum, "selection_requirements"), std::to_string(target_grade));
    if (groups.is_object()) {
      for (auto group = groups.begin(); group != groups.end(); ++group) {
        const Json& listed = json_member(group.value(), "courses");
        auto name_course = [&](const std::string& course) {
          auto found = by_form.find(normalize_text(course));
          if (found != by_form.end() && courses[found->second].selection_group.empty()) {
            courses[found->second].selection_group = display_text(group.key());
          }
        };
        if (listed.is_object()) {
          for (auto course = listed.begin(); course != listed.end(); ++course) name_course(course.key());
        } else if (listed.is_array()) {
          for (const Json& course : listed) name_course(display_text(course));
        }
      }
    }
  }
  const size_t curriculum_courses = courses.size();

  // The students counted and their classes.
  std::set<std::string> ignored;
  for (const Json& entry : json_array_member(state, schema::state_key::IGNORED_ANALYSIS_STUDENTS)) {
    ignored.insert(normalize_student_id_value(json_member(entry, "student_id")));
  }
  std::map<std::string, long long> class_of;  // counted student number to class
  for (const Json& student : json_array_member(editable, "students")) {
    const std::string id = normalize_student_id_value(json_member(student, "student_id"));
    if (id.empty() || ignored.count(id)) continue;
    class_of.emplace(id, student_class(student));
  }
  // Classes in order, the students of no known class ("기타") last.
  std::set<long long> known_classes;
  bool unknown_class = false;
  for (const auto& [id, class_number] : class_of) {
    if (class_number > 0) {
      known_classes.insert(class_number);
    } else {
      unknown_class = true;
    }
  }
  std::vector<long long> classes(known_classes.begin(), known_classes.end());
  if (unknown_class) classes.push_back(0);

  // Each counted student's applied courses, by row, once each.
  std::map<std::string, std::set<size_t>> applied;
  std::map<std::string, std::string> outside_names;  // form to the first spelling met
  for (const Json& record : json_array_member(editable, "applied")) {
    const std::string id = normalize_student_id_value(json_member(record, "student_id"));
    if (!class_of.count(id)) continue;
    for (const std::string& course : record_courses(record)) {
      const std::string form = normalize_text(course);
      if (form.empty()) continue;
      auto found = by_form.find(form);
      if (found == by_form.end()) {
        outside_names.emplace(form, course);
        continue;
      }
      applied[id].insert(found->second);
    }
  }
  std::vector<std::pair<std::string, std::string>> outside(outside_names.begin(), outside_names.end());
  std::sort(outside.begin(), outside.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  for (const auto& [form, name] : outside) {
    by_form.emplace(form, courses.size());
    CourseRow row{name};
    row.group = OUTSIDE_CURRICULUM;
    row.outside = true;
    courses.push_back(std::move(row));
  }
  // Applications of courses outside the curriculum, now that they have rows.
  for (const Json& record : json_array_member(editable, "applied")) {
    const std::string id = normalize_student_id_value(json_member(record, "student_id"));
    if (!class_of.count(id)) continue;
    for (const std::string& course : record_courses(record)) {
      auto found = by_form.find(normalize_text(course));
      if (found != by_form.end() && found->second >= curriculum_courses) applied[id].insert(found->second);
    }
  }

  // Counts per course and class.
  std::vector<std::map<long long, long long>> counts(courses.size());
  for (const auto& [id, class_number] : class_of) {
    const std::set<size_t>& chosen = applied[id];
    for (size_t row = 0; row < courses.size(); ++row) {
      if (courses[row].everyone || chosen.count(row)) ++counts[row][class_number];
    }
  }

  const double counted = static_cast<double>(class_of.size());
  Json rows = Json::array();
  std::map<long long, long long> class_totals;
  for (size_t index = 0; index < courses.size(); ++index) {
    const CourseRow& course = courses[index];
    long long total = 0;
    for (const auto& [class_number, count] : counts[index]) {
      total += count;
      class_totals[class_number] += count;
    }
    Json row = Json::object();
    row["교과군"] = course.group;
    row["과목"] = course.name;
    row["선택군"] = course.selection_group;
    row["학점"] = course.credits;
    row["신청 인원"] = total;
    for (long long class_number : classes) row[class_key(class_number)] = counts[index][class_number];
    row["신청 비율(%)"] =
        class_of.empty() ? Json() : Json(analyzer::round_to_decimals(static_cast<double>(total) / counted * 100.0, 1));
    rows.push_back(std::move(row));
  }
  Json total_row = Json::object();
  total_row["교과군"] = "";
  total_row["과목"] = "합계";
  total_row["선택군"] = "";
  total_row["학점"] = "";
  total_row["신청 인원"] = static_cast<long long>(class_of.size());
  for (long long class_number : classes) total_row[class_key(class_number)] = class_totals[class_number];
  total_row["신청 비율(%)"] = Json();
  rows.push_back(std::move(total_row));
  return rows;
}

}  // namespace agent::exports
