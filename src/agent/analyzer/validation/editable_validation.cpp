/*
 * Checks edited student and course records and returns one JSON result with a validity flag,
 * counts, errors, warnings, cleaned records and a preview. Student records go one by one through a
 * StudentRowJudge, and those it accepts are kept. Course records are merged per student, completed
 * from the roster and compared with the curriculum. The applied-course check runs that course
 * check first, then replaces parts of its result with findings on offered courses and selection
 * groups.
 */
#include "agent/analyzer/validation/editable_validation.h"

#include <algorithm>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "agent/analyzer/courses/course_report.h"
#include "agent/analyzer/courses/selection_counts.h"
#include "agent/analyzer/roster/student_rows.h"
#include "agent/core/text_forms.h"

namespace agent::analyzer {
namespace {

// The record's year or grade: its whole-number reading, or the expected
// value when it is empty, 0 or no number at all. A value that is no number
// cannot be written into the roster the analysis reads, so it never stays.
int64_t expected_or_value(const Json& value, int64_t expected) {
  // With an expected value of 2, an empty field, 0 and "abc" all become 2, while 3 stays 3 and
  // reaches the judge as written.
  if (display_text(value).empty()) return expected;
  const std::optional<int64_t> number = read_whole_number(value);
  return number && *number != 0 ? *number : expected;
}

// The display names of a record's `courses`: the elements of an array, one
// name for any other present value, none for null.
std::vector<std::string> course_texts(const Json& courses) {
  // Empty texts may be in the result; CourseList::add drops them.
  std::vector<std::string> out;
  if (courses.is_array()) {
    out.reserve(courses.size());
    for (const Json& course : courses) out.push_back(display_text(course));
  } else if (!courses.is_null()) {
    out.push_back(display_text(courses));
  }
  return out;
}

// Course names of one student, one per comparison form in order of first
// appearance. `keep_last_spelling` decides which spelling a repeated form
// shows.
class CourseList {
 public:
  // Adding "공통 수학" and then "공통수학" leaves one entry in the first position; it shows the second
  // spelling only when `keep_last_spelling` is true.
  void add(std::string name, bool keep_last_spelling) {
    if (name.empty()) return;
    std::string form = normalize_text(name);
    // The size before the push is the index the new name will get. For a known form try_emplace
    // changes nothing and returns the existing index.
    const auto [found, is_new] = index_.try_emplace(std::move(form), names_.size());
    if (is_new) {
      names_.push_back(std::move(name));
    } else if (keep_last_spelling) {
      names_[found->second] = std::move(name);
    }
  }
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::vector<std::string> names_;
  std::unordered_map<std::string, size_t> index_;
};

// One student's courses while records are being merged. `matched` tells whether the student is on
// the roster; only matched records enter the tally.
struct BuiltRecord {
  std::string student_id;
  std::string name;
  CourseList courses;
  bool matched = false;
  Json source_rows = Json::array();
};

// An empty set stands for having no course list to compare with, so callers must test for it
// before calling a course unknown or not offered.
std::unordered_set<std::string> course_forms(const Json& names) {
  std::unordered_set<std::string> forms;
  if (!names.is_array()) return forms;
  for (const Json& name : names) {
    std::string form = normalize_text(name);
    if (!form.empty()) forms.insert(std::move(form));
  }
  return forms;
}

}  // namespace

Json validate_editable_students(const Json& records, int64_t expected_admission_year, int64_t expected_current_grade,
                                bool mini_mode) {
  StudentRowJudge judge(StudentRowStep::editable_validation, expected_admission_year, expected_current_grade,
                        mini_mode);
  Json kept = Json::array();
  if (records.is_array()) {
    size_t index = 0;
    for (const Json& record : records) {
      // Counts rejected records too, so the number handed to the judge is the record's position in
      // the input, starting at 1.
      ++index;
      StudentRow student;
      student.student_id = normalize_student_id_value(json_member(record, "student_id"));
      student.name = display_text(json_member(record, "name"));
      student.admission_year = expected_or_value(json_member(record, "admission_year"), expected_admission_year);
      student.current_grade = expected_or_value(json_member(record, "current_grade"), expected_current_grade);
      student.career = display_text(json_member(record, "career"));
      student.university = display_text(json_member(record, "university"));
      student.major = display_text(json_member(record, "major"));
      // A rejected record is left out of `kept`, so `student_count` covers accepted records only.
      // The fields are moved out below, which is why the judge has to see them first.
      if (!judge.judge(Json(index), student)) continue;

      Json clean = Json::object();
      clean["student_id"] = std::move(student.student_id);
      clean["name"] = std::move(student.name);
      clean["admission_year"] = *student.admission_year;
      clean["current_grade"] = *student.current_grade;
      clean["career"] = std::move(student.career);
      clean["university"] = std::move(student.university);
      clean["major"] = std::move(student.major);
      kept.push_back(std::move(clean));
    }
  }
  // Closes the judging after the last record; the errors, warnings and counts below are read only
  // after this call.
  judge.finish();

  Json out = Json::object();
  // Validity and the sizes are taken before the two lists are moved into the result.
  out["valid"] = judge.errors().empty();
  out["editable"] = true;
  out["student_count"] = kept.size();
  out["career_count"] = judge.career_count();
  out["university_count"] = judge.university_count();
  out["major_count"] = judge.major_count();
  out["duplicate_count"] = judge.duplicate_count();
  out["error_count"] = judge.errors().size();
  out["warning_count"] = judge.warnings().size();
  out["errors"] = std::move(judge.errors());
  out["warnings"] = std::move(judge.warnings());
  // Built while `kept` still holds the records, as the next line moves them away.
  Json preview = records_preview(kept, VALIDATION_PREVIEW_LIMIT);
  out["records"] = std::move(kept);
  out["preview"] = std::move(preview);
  return out;
}

// Works in three steps: merge the course records by student ID, bring in the roster, then tally
// and compare with the curriculum. Only errors make the result invalid; unknown courses are a
// warning.
Json validate_editable_courses(const Json& student_records, const Json& course_records, const Json& curriculum,
                               int64_t completed_grade) {
  const ProjectStudents students(student_records);

  std::vector<BuiltRecord> built;
  // Holds indexes rather than pointers, because `built` reallocates as it grows.
  std::unordered_map<std::string, size_t> by_id;
  if (course_records.is_array()) {
    for (const Json& record : course_records) {
      std::string id = normalize_student_id_value(json_member(record, "student_id"));
      // A record without a usable ID belongs to nobody and is left out without an error.
      if (id.empty()) continue;
      CourseList courses;
      // Within one record the first spelling of a repeated course stays.
      for (std::string& name : course_texts(json_member(record, "courses"))) courses.add(std::move(name), false);

      const auto found = by_id.find(id);
      if (found != by_id.end()) {
        // A second record of one student adds its courses to the first;
        // a course repeated shows the later spelling.
        BuiltRecord& first = built[found->second];
        // Only the courses are taken from a further record; its name and source rows are ignored.
        for (const std::string& name : courses.names()) first.courses.add(name, true);
        continue;
      }
      BuiltRecord clean;
      clean.matched = students.contains(id);
      clean.name = display_text(json_member(record, "name"));
      clean.courses = std::move(courses);
      const Json& rows = json_member(record, "source_rows");
      if (rows.is_array()) clean.source_rows = rows;
      clean.student_id = std::move(id);
      // The ID has already been moved into the record, so the key is copied from there, and the
      // size is read before the push to give the record's index.
      by_id.emplace(clean.student_id, built.size());
      built.push_back(std::move(clean));
    }
  }

  // Gives every roster student a record. Those without one are appended in roster order with no
  // courses, so that the tally below sees them as well.
  for (const std::string& id : students.order) {
    const std::string& name = students.names.at(id);
    const auto found = by_id.find(id);
    if (found != by_id.end()) {
      // The roster's name wins over the one in the course record.
      built[found->second].name = name;
      continue;
    }
    BuiltRecord empty;
    empty.student_id = id;
    empty.name = name;
    empty.matched = true;
    by_id.emplace(id, built.size());
    built.push_back(std::move(empty));
  }

  const std::unordered_set<std::string> known =
      course_forms(curriculum_grade_entry(curriculum, "all_by_grade", completed_grade));
  std::set<std::string> unknown;
  Json unmatched_ids = Json::array();
  CourseTally tally;
  for (const BuiltRecord& record : built) {
    // Without a course list for the grade the comparison is skipped, or every course would be
    // reported as unknown.
    if (!known.empty()) {
      for (const std::string& name : record.courses.names()) {
        // Names are compared by form but collected as spelled, so two spellings of one unknown
        // course count as two. Courses of unmatched students are included, since this runs before
        // the `matched` test.
        if (!known.count(normalize_text(name))) unknown.insert(name);
      }
    }
    if (!record.matched) {
      unmatched_ids.push_back(record.student_id);
      // Unmatched students are reported by ID and stay in `records`, but add nothing to the course
      // totals.
      continue;
    }
    tally.count(record.student_id, record.name, record.courses.names().size());
  }

  Json errors = Json::array();
  // The total covers matched students only, so courses held solely by unmatched ones still give
  // this error.
  if (tally.total == 0) errors.push_back(report_issue("no_courses", "선택된 과목이 하나도 없습니다."));
  if (!unmatched_ids.empty()) errors.push_back(unmatched_students_issue(unmatched_ids));
  if (!tally.missing.empty()) {
    Json error = report_issue("missing_students",
                              "이수과목이 없는 학생이 " + std::to_string(tally.missing.size()) + "명 있습니다.");
    error["students"] = tally.missing;
    errors.push_back(std::move(error));
  }
  Json warnings = Json::array();
  if (!unknown.empty()) {
    Json warning = report_issue("unknown_courses", "교육과정에서 찾지 못한 과목이 있습니다.");
    warning["courses"] = Json(std::vector<std::string>(unknown.begin(), unknown.end()));
    warnings.push_back(std::move(warning));
  }

  Json records = Json::array();
  for (const BuiltRecord& record : built) {
    records.push_back(
        course_record(record.student_id, record.name, record.courses.names(), record.matched, record.source_rows));
  }

  const size_t student_count = students.order.size();
  Json out = Json::object();
  out["valid"] = errors.empty();
  out["editable"] = true;
  out["completed_grade"] = completed_grade;
  out["student_count"] = student_count;
  out["students_with_courses"] = tally.with_courses;
  out["missing_student_count"] = tally.missing.size();
  out["unmatched_student_count"] = unmatched_ids.size();
  out["total_course_count"] = tally.total;
  out["average_course_count"] = tally.average(student_count);
  out["unknown_course_count"] = unknown.size();
  out["error_count"] = errors.size();
  out["warning_count"] = warnings.size();
  out["errors"] = std::move(errors);
  out["warnings"] = std::move(warnings);
  Json preview = records_preview(records, VALIDATION_PREVIEW_LIMIT);
  out["records"] = std::move(records);
  out["preview"] = std::move(preview);
  return out;
}

// Reuses the result of validate_editable_courses and overwrites the fields whose meaning differs
// here. Courses are measured against what students can select in the target grade, and a course
// outside that list is an error, not a warning.
Json validate_editable_applied_courses(const Json& student_records, const Json& course_records,
                                       const Json& curriculum, int64_t target_grade) {
  Json out = validate_editable_courses(student_records, course_records, curriculum, target_grade);

  // Leaves the member in `out` null until the extended list is put back at the end.
  Json errors = std::move(out["errors"]);
  Json warnings = Json::array();
  for (Json& warning : out["warnings"]) {
    const Json& type = warning["type"];
    // Dropped because that comparison used all courses of the grade; the check against the
    // selectable courses below takes its place.
    if (type == "unknown_courses" || type == "curriculum_courses_missing") continue;
    warnings.push_back(std::move(warning));
  }

  const std::unordered_set<std::string> offered =
      course_forms(curriculum_grade_entry(curriculum, "selectable_by_grade", target_grade));
  Json invalid_course_errors = Json::array();
  Json selection_group_errors = Json::array();
  Json selection_errors = Json::array();
  size_t not_offered_total = 0;
  for (const Json& record : out["records"]) {
    // Unmatched students already have an error from the first check, so their courses are not
    // examined further.
    if (record["matched"] != true) continue;
    // A reference into `out["records"]`, so the records must not be changed while the loop runs.
    const std::string& id = record["student_id"].get_ref<const std::string&>();
    const std::vector<std::string> courses = record["courses"].get<std::vector<std::string>>();

    if (!offered.empty()) {
      std::vector<std::string> not_offered;
      for (const std::string& course : courses) {
        if (!offered.count(normalize_text(course))) not_offered.push_back(course);
      }
      if (!not_offered.empty()) {
        // Counts per student: a course not offered but chosen by two students adds 2. This total
        // replaces `unknown_course_count`, which the first check filled with the number of
        // distinct names.
        not_offered_total += not_offered.size();
        Json error = report_issue("invalid_courses", id + " 학생에게 신청 대상 학년에 개설되지 않은 과목이 있습니다.");
        error["student_ids"] = Json::array({id});
        error["courses"] = std::move(not_offered);
        invalid_course_errors.push_back(std::move(error));
      }
    }

    // An empty result means this student has no selection group to report.
    Json groups = check_course_selection_counts(courses, curriculum, target_grade);
    if (groups.empty()) continue;
    std::string group_names;
    for (const Json& group : groups) {
      if (!group_names.empty()) group_names += ", ";
      // The contains test is required because operator[] on a const object must not be given a
      // missing key.
      const std::string name = display_text(group.contains("group") ? group["group"] : Json());
      group_names += name.empty() ? "선택군" : name;
    }
    Json error = report_issue("selection_groups", id + " 학생의 선택군 조건이 맞지 않습니다: " + group_names);
    error["student_ids"] = Json::array({id});
    // Copied here because the same groups are moved into the `selection_errors` entry below;
    // swapping the two would leave this error empty.
    error["groups"] = groups;
    selection_group_errors.push_back(std::move(error));

    Json entry = Json::object();
    entry["student_id"] = id;
    entry["name"] = record["name"];
    entry["groups"] = std::move(groups);
    selection_errors.push_back(std::move(entry));
  }
  // Appended after the loop so that errors are ordered by kind, first those of the course check,
  // then courses not offered, then selection groups, and not by student.
  for (Json& error : invalid_course_errors) errors.push_back(std::move(error));
  for (Json& error : selection_group_errors) errors.push_back(std::move(error));
  // With no selectable courses listed the offer check was skipped for everyone; this warning makes
  // that visible without making the result invalid.
  if (offered.empty()) warnings.push_back(offered_courses_missing_warning(target_grade));

  // Recomputed because the first check set these fields before the errors above were added and the
  // warnings filtered.
  out["valid"] = errors.empty();
  out["editable"] = true;
  out["target_grade"] = target_grade;
  out["unknown_course_count"] = not_offered_total;
  out["selection_error_count"] = selection_errors.size();
  out["error_count"] = errors.size();
  out["warning_count"] = warnings.size();
  out["errors"] = std::move(errors);
  out["warnings"] = std::move(warnings);
  out["selection_errors"] = std::move(selection_errors);
  return out;
}

}  // namespace agent::analyzer
