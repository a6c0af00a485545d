/*
 * Merges a roster, a course file and a curriculum into one JSON answer. The matrix reader and the
 * general reader both deliver their students into the same keyed record list, so everything after
 * the choice of reader is shared. One pass over the roster then looks up each student's record and
 * tallies the courses, and a second pass over the file picks up the students the roster lacks.
 * Errors and warnings are derived from those two passes, and the answer is assembled last because
 * it moves the collected data out.
 */
#include "agent/analyzer/courses/completed_inspection.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "agent/analyzer/courses/course_file.h"
#include "agent/analyzer/courses/course_report.h"
#include "agent/analyzer/courses/selection_counts.h"
#include "agent/analyzer/roster/student_base.h"
#include "agent/core/failure.h"
#include "agent/core/text_forms.h"
#include "agent/platform/spreadsheet/workbook_reader.h"

namespace agent::analyzer {
namespace {

// One student of the file, whichever reader found it.
struct FileRecord {
  std::string student_id;  // cleaned
  std::string name;
  std::vector<std::string> courses;
  std::vector<int64_t> source_rows;
};

// The file's records by student number, in order of first appearance; a
// later record with the same number replaces the earlier one.
class FileRecords {
 public:
  // The size taken before the append is the index the new record will get. With numbers A, B, A
  // the list ends with two records: A keeps position 0 but holds the contents of its second
  // record, since nothing is merged.
  void put(FileRecord record) {
    auto [slot, is_new] = index_.try_emplace(record.student_id, records_.size());
    if (is_new) {
      records_.push_back(std::move(record));
    } else {
      records_[slot->second] = std::move(record);
    }
  }
  // The pointer aims into the vector, so a later put may invalidate it. Lookups therefore belong
  // after the list is filled. Answers null for an unknown number.
  const FileRecord* find(const std::string& id) const {
    const auto found = index_.find(id);
    return found == index_.end() ? nullptr : &records_[found->second];
  }
  const std::vector<FileRecord>& all() const { return records_; }

 private:
  std::vector<FileRecord> records_;
  // Holds positions rather than pointers, so growing or moving the list leaves it valid.
  std::unordered_map<std::string, size_t> index_;
};

// Anything but an array gives an empty list, and items that are not strings are turned into their
// display text instead of being dropped.
std::vector<std::string> strings_of(const Json& array) {
  std::vector<std::string> out;
  if (!array.is_array()) return out;
  for (const Json& item : array) out.push_back(item.is_string() ? item.get<std::string>() : display_text(item));
  return out;
}

FileRecords matrix_records(const Json& matrix) {
  FileRecords records;
  for (const Json& record : matrix["records"]) {
    FileRecord entry;
    entry.student_id = record["student_id"].get<std::string>();
    entry.name = record["name"].get<std::string>();
    entry.courses = strings_of(record["courses"]);
    entry.source_rows = record["source_rows"].get<std::vector<int64_t>>();
    records.put(std::move(entry));
  }
  return records;
}

// Moves the contents out of the parse's records, so course totals or editability must be read from
// the parse before this call.
FileRecords parse_records(CourseFileParse& parse) {
  FileRecords records;
  for (CourseRecord& record : parse.records) {
    records.put({std::move(record.student_id), std::move(record.name), std::move(record.courses),
                 std::move(record.source_rows)});
  }
  return records;
}

// Has no records to offer, so the whole roster counts as missing. The errors are the parse's own:
// a sheet without students also has no courses and reports 2, while one with students but no
// selected course reports 1.
Json failure_object(const CourseFileParse& parse, int completed_grade, size_t student_count) {
  Json out = Json::object();
  out["valid"] = false;
  out["editable"] = false;
  out["format"] = parse.format;
  out["completed_grade"] = completed_grade;
  out["student_count"] = student_count;
  out["students_with_courses"] = 0;
  out["missing_student_count"] = student_count;
  out["unmatched_student_count"] = 0;
  out["total_course_count"] = 0;
  out["average_course_count"] = 0;
  out["unknown_course_count"] = 0;
  out["error_count"] = parse.structural_errors.size();
  out["warning_count"] = 0;
  out["errors"] = parse.structural_errors;
  out["warnings"] = Json::array();
  out["records"] = Json::array();
  out["preview"] = Json::array();
  out["requires_ai_structure"] = true;
  out["structure_confidence"] = 0;
  out["structure_reasons"] = Json::array({"학생 또는 신청과목 열을 안정적으로 인식하지 못했습니다."});
  return out;
}

}  // namespace

Json inspect_completed_courses(const std::filesystem::path& student_path, const std::filesystem::path& completed_path,
                               const Json& curriculum, int completed_grade, int preview_limit) {
  const StudentMap roster = load_student_base(student_path);
  if (roster.empty()) throw Failure("학생 정보 파일에서 학생을 찾지 못했습니다.");

  // Roster students are compared by their cleaned numbers, as every reader
  // cleans the file's.
  Json students = Json::array();
  // Cleaned roster numbers, used later to tell which file records belong to nobody on the roster.
  std::unordered_set<std::string> roster_keys;
  for (const Student& student : roster) {
    Json entry = Json::object();
    entry["student_id"] = student.student_id;
    entry["name"] = student.name;
    students.push_back(std::move(entry));
    roster_keys.insert(normalize_student_id_value(student.student_id));
  }

  // Both readers see the one reading of the workbook.
  const std::vector<platform::SheetGrid> sheets = platform::read_all_sheets(completed_path);
  const Json matrix = parse_course_matrix_sheets(sheets, students, curriculum, completed_grade);
  std::string format;
  FileRecords file;
  // Any status other than "certain" discards the matrix reading entirely; the two readings are
  // never mixed.
  if (matrix["confidence"]["status"] == "certain") {
    format = "wide_marker_matrix";
    file = matrix_records(matrix);
  } else {
    // The general reader gets only the first sheet, whereas the matrix reader saw them all. With
    // no sheets there is no front element to take, so the path is read again instead.
    CourseFileParse parse = sheets.empty() ? parse_course_file(completed_path) : parse_course_sheet(sheets.front());
    if (!parse.editable) return failure_object(parse, completed_grade, roster.size());
    format = parse.format;
    file = parse_records(parse);
  }

  const CourseMap known_courses =
      normalize_course_map(curriculum_grade_entry(curriculum, "all_by_grade", completed_grade));

  Json records = Json::array();
  CourseTally tally;
  std::set<std::string> unknown;
  for (const Student& student : roster) {
    const FileRecord* found = file.find(normalize_student_id_value(student.student_id));
    // A roster student without a file record still gets an entry, with no courses and no source
    // rows, so the answer covers the full roster.
    std::vector<std::string> courses =
        found ? sorted_distinct_courses(found->courses) : std::vector<std::string>{};
    // Must come before the course list is moved into the record below. The size counts distinct
    // courses, not the entries read from the file.
    tally.count(student.student_id, student.name, courses.size());
    // An empty curriculum list would make every course look unknown, so the check is skipped and a
    // warning is added further down. Names are compared in normalized form but reported as the
    // file spells them.
    if (!known_courses.empty()) {
      for (const std::string& course : courses) {
        if (!known_courses.contains(normalize_text(course))) unknown.insert(course);
      }
    }
    records.push_back(course_record(student.student_id, student.name, std::move(courses), true,
                                    found ? found->source_rows : std::vector<int64_t>{}));
  }

  std::set<std::string> unmatched;
  for (const FileRecord& record : file.all()) {
    if (roster_keys.count(record.student_id)) continue;
    // A record with an empty number is still listed among the records, but is not counted or named
    // as an unmatched student.
    if (!record.student_id.empty()) unmatched.insert(record.student_id);
    records.push_back(course_record(record.student_id, record.name, record.courses, false, record.source_rows));
  }

  Json errors = Json::array();
  // The tally saw roster students only, so a file whose courses all belong to unmatched students
  // gets this error as well as the unmatched one.
  if (tally.total == 0) {
    errors.push_back(report_issue("empty_courses", "기이수 과목 파일에서 선택된 과목을 찾지 못했습니다."));
  }
  if (!unmatched.empty()) errors.push_back(unmatched_students_issue(unmatched));
  if (!tally.missing.empty()) {
    Json error = report_issue("missing_students", "기이수 과목이 확인되지 않은 학생이 " +
                                                      std::to_string(tally.missing.size()) + "명 있습니다.");
    // Copied, not moved, because the count and the list of missing students are needed again for
    // the answer.
    error["students"] = tally.missing;
    errors.push_back(std::move(error));
  }

  const std::string grade_text = std::to_string(completed_grade);
  Json warnings = Json::array();
  if (!unknown.empty()) {
    Json warning = report_issue("unknown_courses", grade_text + "학년 교육과정에서 찾지 못한 과목이 있습니다.");
    warning["courses"] = unknown;
    warnings.push_back(std::move(warning));
  }
  if (known_courses.empty()) {
    warnings.push_back(report_issue("curriculum_courses_missing",
                             "교육과정에서 " + grade_text + "학년 과목 목록을 찾지 못해 과목명 대조를 생략했습니다."));
  }

  // Taken while the records are still in place, as they are moved into the answer below. The lower
  // bound of 1 also keeps a negative limit such as -5 from becoming a huge unsigned number in the
  // cast.
  Json preview = records_preview(records, static_cast<size_t>(std::max(1, preview_limit)));

  const size_t student_count = roster.size();
  Json out = Json::object();
  // Growing an object past its records would copy them (its keys are
  // const): make room for every key first.
  out.get_ref<Json::object_t&>().reserve(20);
  out["editable"] = true;
  out["format"] = std::move(format);
  out["records"] = std::move(records);
  // Only errors decide validity; warnings leave it true. This line and the counts below must run
  // before the lists they measure are moved.
  out["valid"] = errors.empty();
  out["completed_grade"] = completed_grade;
  out["student_count"] = student_count;
  out["students_with_courses"] = tally.with_courses;
  out["missing_student_count"] = tally.missing.size();
  out["unmatched_student_count"] = unmatched.size();
  out["total_course_count"] = tally.total;
  // Averages over the whole roster, including students without courses. The divisor is not zero,
  // as an empty roster was rejected at the start.
  out["average_course_count"] = tally.average(student_count);
  out["unknown_course_count"] = unknown.size();
  out["error_count"] = errors.size();
  out["warning_count"] = warnings.size();
  out["errors"] = std::move(errors);
  out["warnings"] = std::move(warnings);
  out["unmatched_student_ids"] = unmatched;
  out["missing_students"] = std::move(tally.missing);
  out["unknown_courses"] = unknown;
  out["preview"] = std::move(preview);
  return out;
}

}  // namespace agent::analyzer
