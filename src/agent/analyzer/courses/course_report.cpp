/*
 * Builds the JSON pieces of course reports and keeps the roster and running counts behind them.
 * The issue builders share report_issue for the type and message. ProjectStudents is filled by its
 * constructor, while CourseTally is fed through count, so its average is complete only after the
 * last student.
 */
#include "agent/analyzer/courses/course_report.h"

#include <set>
#include <utility>

#include "agent/analyzer/courses/rounding.h"
#include "agent/core/text_forms.h"

namespace agent::analyzer {
namespace {

}  // namespace

Json report_issue(std::string_view type, std::string message) {
  Json out = Json::object();
  out["type"] = type;
  out["message"] = std::move(message);
  return out;
}

Json unmatched_students_issue(Json student_ids) {
  // The message takes the size before the next statement moves the ids away.
  Json error =
      report_issue("unmatched_students", "학생 정보에 없는 학번이 " + std::to_string(student_ids.size()) + "개 있습니다.");
  error["student_ids"] = std::move(student_ids);
  return error;
}

Json offered_courses_missing_warning(int64_t target_grade) {
  return report_issue("offered_courses_missing", "교육과정에서 " + std::to_string(target_grade) +
                                                     "학년 학생선택 과목을 찾지 못해 과목명 대조를 생략했습니다.");
}

Json course_record(const std::string& student_id, const std::string& name, std::vector<std::string> courses,
                   bool matched, Json source_rows) {
  Json out = Json::object();
  out["student_id"] = student_id;
  out["name"] = name;
  out["courses"] = std::move(courses);
  out["matched"] = matched;
  out["source_rows"] = std::move(source_rows);
  return out;
}

Json records_preview(const Json& records, size_t limit) {
  Json preview = Json::array();
  for (size_t i = 0; i < records.size() && i < limit; ++i) preview.push_back(records[i]);
  return preview;
}

std::vector<std::string> sorted_distinct_courses(const std::vector<std::string>& courses) {
  // The set removes repeats and sorts at once; its byte order equals code-point order for UTF-8.
  std::set<std::string> names;
  for (const std::string& course : courses) {
    std::string shown = display_text(course);
    if (!shown.empty()) names.insert(std::move(shown));
  }
  return {names.begin(), names.end()};
}

ProjectStudents::ProjectStudents(const Json& students) {
  if (!students.is_array()) return;
  for (const Json& student : students) {
    if (!student.is_object()) continue;
    std::string id = normalize_student_id_value(json_member(student, "student_id"));
    if (id.empty()) continue;
    // Numbers seen as A, B, A give the order A, B, with the name from the last A.
    auto [found, is_new] = names.try_emplace(id);
    if (is_new) order.push_back(id);
    found->second = display_text(json_member(student, "name"));
  }
}

// Each call adds the student either to with_courses or to missing, so calling twice for one
// student counts that student twice.
void CourseTally::count(const std::string& student_id, const std::string& name, size_t course_count) {
  total += course_count;
  if (course_count > 0) {
    ++with_courses;
    return;
  }
  Json student = Json::object();
  student["student_id"] = student_id;
  student["name"] = name;
  missing.push_back(std::move(student));
}

// The caller supplies the divisor, so it decides whether students without courses weigh in: 10
// courses over 3 students give 3.3.
double CourseTally::average(size_t student_count) const {
  if (student_count == 0) return 0.0;
  return round_to_decimals(static_cast<double>(total) / static_cast<double>(student_count), 1);
}

}  // namespace agent::analyzer
