// Course reports: the pieces shared by the answers about students' courses.
//
// The inspection of an uploaded applied-course file, the inspection of a
// completed-course file and the check of edited course records all answer
// with one kind of report: a record per student, the counts of courses and
// of students without any, errors and warnings as {"type", "message", ...}
// objects, and a preview of the first records. The rules those reports share
// live here, so that the three answers cannot drift apart.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "agent/core/json.h"

namespace agent::analyzer {

// An error or warning of a report: {"type", "message"}; the caller adds the
// fields its type carries (student_ids, students, courses, groups).
Json report_issue(std::string_view type, std::string message);

// The "unmatched_students" error for the numbers a file holds that are not
// the project's students.
Json unmatched_students_issue(Json student_ids);

// The "offered_courses_missing" warning: the curriculum names no courses a
// student of `target_grade` can choose, so course names were not compared.
Json offered_courses_missing_warning(int64_t target_grade);

// A student's record: {"student_id", "name", "courses", "matched",
// "source_rows"}; `matched` tells whether the student is the project's.
Json course_record(const std::string& student_id, const std::string& name, std::vector<std::string> courses,
                   bool matched, Json source_rows);

// The first `limit` records.
Json records_preview(const Json& records, size_t limit);

// The display forms of `courses`, each once, in code-point order; empty
// names are dropped.
std::vector<std::string> sorted_distinct_courses(const std::vector<std::string>& courses);

// The project's students (an array of objects with "student_id" and "name")
// by cleaned student number, in order of first appearance; a later record
// with the same number gives the name. Records without a number are skipped.
struct ProjectStudents {
  std::vector<std::string> order;
  std::unordered_map<std::string, std::string> names;

  explicit ProjectStudents(const Json& students);
  bool contains(const std::string& id) const { return names.count(id) > 0; }
};

// The course counts of a report's students: course names in all, students
// with any, and the students with none as {"student_id", "name"} in the
// order they were counted.
struct CourseTally {
  size_t total = 0;
  size_t with_courses = 0;
  Json missing = Json::array();

  void count(const std::string& student_id, const std::string& name, size_t course_count);
  // Courses per student to one decimal; 0 when there are no students.
  double average(size_t student_count) const;
};

}  // namespace agent::analyzer
