/*
 * Compares a parsed course file with the project's students and the grade's curriculum, and builds
 * one JSON answer of records, issues, counts and match rates. Project students are walked first,
 * which fills the tally and the per-student errors; the file's remaining students are then
 * appended as unmatched. The rates derived from both passes decide whether structure recognition
 * is requested. A parse that is not editable skips all of this and yields a fixed failure answer.
 */
#include "agent/analyzer/courses/applied_inspection.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "agent/analyzer/courses/course_report.h"
#include "agent/analyzer/courses/rounding.h"
#include "agent/analyzer/courses/selection_counts.h"
#include "agent/core/text_forms.h"

namespace agent::analyzer {
namespace {

// The counts are zero apart from the project's students and the structural errors. The structure
// check, format and selection_errors keys are absent here, so readers must look at editable before
// relying on them.
Json failure_object(const Json& students, const CourseFileParse& parse, int target_grade) {
  Json out = Json::object();
  out["valid"] = false;
  out["editable"] = false;
  out["target_grade"] = target_grade;
  out["student_count"] = students.is_array() ? students.size() : 0;
  out["students_with_courses"] = 0;
  out["missing_student_count"] = 0;
  out["unmatched_student_count"] = 0;
  out["total_course_count"] = 0;
  out["unknown_course_count"] = 0;
  out["selection_error_count"] = 0;
  out["error_count"] = parse.structural_errors.size();
  out["warning_count"] = 0;
  out["errors"] = parse.structural_errors;
  out["warnings"] = Json::array();
  out["records"] = Json::array();
  out["preview"] = Json::array();
  return out;
}

}  // namespace

Json inspect_applied_parse(const Json& students, const CourseFileParse& parse, const Json& curriculum,
                           int target_grade, int preview_limit) {
  if (!parse.editable) return failure_object(students, parse, target_grade);

  const ProjectStudents project(students);
  std::unordered_map<std::string, const CourseRecord*> parsed;
  // The map points into parse.records, and emplace keeps the first record should an id occur
  // twice.
  for (const CourseRecord& record : parse.records) parsed.emplace(record.student_id, &record);

  // Stays empty when the curriculum lists no usable course for the grade. That switches off the
  // unknown-course check below, since otherwise every course would be reported.
  std::unordered_set<std::string> offered;
  const Json& selectable = curriculum_grade_entry(curriculum, "selectable_by_grade", target_grade);
  if (selectable.is_array()) {
    for (const Json& course : selectable) {
      std::string form = normalize_text(course);
      if (!form.empty()) offered.insert(std::move(form));
    }
  }

  Json records = Json::array();
  CourseTally tally;
  Json invalid_course_errors = Json::array();
  Json selection_group_errors = Json::array();
  Json selection_errors = Json::array();
  size_t unknown_total = 0;

  for (const std::string& id : project.order) {
    const std::string& name = project.names.at(id);
    // A project student who is not in the file still gets a record, with no courses and no source
    // rows, and goes through the selection check with an empty list.
    const auto found = parsed.find(id);
    const std::vector<std::string> courses =
        found == parsed.end() ? std::vector<std::string>{} : sorted_distinct_courses(found->second->courses);
    records.push_back(course_record(id, name, courses, true,
                                    found == parsed.end() ? std::vector<int64_t>{} : found->second->source_rows));
    // Only project students are tallied, so the course totals and the course match rate leave out
    // what unmatched students chose.
    tally.count(id, name, courses.size());

    if (!offered.empty()) {
      std::vector<std::string> unknown;
      for (const std::string& course : courses) {
        // Matching uses the normalized form, while the error lists the course as the file's record
        // has it.
        if (!offered.count(normalize_text(course))) unknown.push_back(course);
      }
      if (!unknown.empty()) {
        unknown_total += unknown.size();
        Json error = report_issue("invalid_courses", id + " 학생에게 대상 학년 교육과정에 없는 과목이 있습니다.");
        error["student_ids"] = Json::array({id});
        error["courses"] = std::move(unknown);
        invalid_course_errors.push_back(std::move(error));
      }
    }

    Json shortages = check_course_selection_counts(courses, curriculum, target_grade);
    if (!shortages.empty()) {
      std::string group_names;
      for (const Json& shortage : shortages) {
        if (!group_names.empty()) group_names += ", ";
        group_names += shortage["group"].get<std::string>();
      }
      Json error = report_issue("selection_groups", id + " 학생의 선택군 조건이 맞지 않습니다: " + group_names);
      error["student_ids"] = Json::array({id});
      // Copied here because the same shortages are moved into the selection_errors entry below.
      error["groups"] = shortages;
      selection_group_errors.push_back(std::move(error));

      Json entry = Json::object();
      entry["student_id"] = id;
      entry["name"] = name;
      entry["groups"] = std::move(shortages);
      // One entry per student, so selection_error_count counts students and not groups.
      selection_errors.push_back(std::move(entry));
    }
  }

  Json unmatched_ids = Json::array();
  for (const CourseRecord& record : parse.records) {
    if (project.contains(record.student_id)) continue;
    unmatched_ids.push_back(record.student_id);
    records.push_back(course_record(record.student_id, record.name, sorted_distinct_courses(record.courses), false,
                                    record.source_rows));
  }

  Json errors = Json::array();
  if (tally.total == 0) errors.push_back(report_issue("no_courses", "신청과목이 하나도 인식되지 않았습니다."));
  if (!unmatched_ids.empty()) errors.push_back(unmatched_students_issue(unmatched_ids));
  if (!tally.missing.empty()) {
    Json error = report_issue("missing_students",
                              "신청과목이 없는 학생이 " + std::to_string(tally.missing.size()) + "명 있습니다.");
    error["students"] = tally.missing;
    errors.push_back(std::move(error));
  }
  // Per-student errors follow the file-wide ones. error_count counts issues, not students: two
  // unmatched students, three without courses and one with an unknown course make 3.
  for (Json& error : invalid_course_errors) errors.push_back(std::move(error));
  for (Json& error : selection_group_errors) errors.push_back(std::move(error));

  Json warnings = Json::array();
  if (offered.empty()) warnings.push_back(offered_courses_missing_warning(target_grade));

  // The file's students are all distinct numbers already (the reader merges
  // rows of one student).
  const size_t file_students = parse.records.size();
  // With 10 students in the file and 5 unmatched the rate is 0.5, which is below the 0.6 limit and
  // gives a reason.
  const double student_match_rate =
      file_students == 0 ? 0.0
                         : static_cast<double>(file_students - unmatched_ids.size()) / static_cast<double>(file_students);
  const double course_match_rate =
      tally.total == 0 ? 0.0 : static_cast<double>(tally.total - unknown_total) / static_cast<double>(tally.total);
  Json reasons = Json::array();
  if (student_match_rate < 0.6) reasons.push_back("추출된 학생 중 현재 프로젝트 학생과 일치하는 비율이 낮습니다.");
  if (!offered.empty() && course_match_rate < 0.5) {
    reasons.push_back("추출된 과목 중 학교 교육과정 과목과 일치하는 비율이 낮습니다.");
  }
  if (tally.total == 0) reasons.push_back("선택된 과목이 하나도 추출되지 않았습니다.");
  // Each rate contributes up to 50 points: 8 of 10 students matched and 45 of 50 courses known
  // give 40 + 45 = 85. Without an offered list the course half counts in full, because nothing
  // could be compared.
  const double confidence = student_match_rate * 50 + (offered.empty() ? 1.0 : course_match_rate) * 50;

  const size_t student_count = project.order.size();
  Json out = Json::object();
  out["valid"] = errors.empty();
  out["editable"] = true;
  out["format"] = parse.format;
  out["target_grade"] = target_grade;
  out["student_count"] = student_count;
  out["students_with_courses"] = tally.with_courses;
  out["missing_student_count"] = tally.missing.size();
  out["unmatched_student_count"] = unmatched_ids.size();
  out["total_course_count"] = tally.total;
  out["average_course_count"] = tally.average(student_count);
  out["unknown_course_count"] = unknown_total;
  out["selection_error_count"] = selection_errors.size();
  // The counts must be read before the arrays are moved into the answer on the next lines.
  out["error_count"] = errors.size();
  out["warning_count"] = warnings.size();
  out["errors"] = std::move(errors);
  out["warnings"] = std::move(warnings);
  // Taken before records is moved away; a limit of zero or less still previews one record.
  Json preview = records_preview(records, static_cast<size_t>(std::max(1, preview_limit)));
  out["records"] = std::move(records);
  out["selection_errors"] = std::move(selection_errors);
  out["preview"] = std::move(preview);
  // Independent of valid: a file can have errors, such as students without courses, and still need
  // no structure recognition.
  out["requires_ai_structure"] = !reasons.empty();
  out["structure_confidence"] = round_to_decimals(confidence, 1);
  out["structure_reasons"] = std::move(reasons);
  out["student_match_rate"] = round_to_decimals(student_match_rate * 100, 1);
  out["course_match_rate"] = round_to_decimals(course_match_rate * 100, 1);
  return out;
}

Json inspect_applied_courses(const Json& students, const std::filesystem::path& file, const Json& curriculum,
                             int target_grade, int preview_limit) {
  // Nothing is caught here, so a failure while reading the file reaches the caller and no
  // inspection object is returned.
  return inspect_applied_parse(students, parse_course_file(file), curriculum, target_grade, preview_limit);
}

}  // namespace agent::analyzer
