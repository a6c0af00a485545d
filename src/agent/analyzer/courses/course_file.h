// Course files: one course list per student from a school's spreadsheet.
//
// Completed-course and applied-course files come in two layouts:
//   - vertical: a student-number column, an optional name column and a
//     course-name column; a row names one course or several (as
//     split_courses cuts them) and a student may have many rows;
//   - wide (a check table): one row per student, one column per course, a
//     selection mark in the cells of the chosen courses. The course names
//     stand in the header row or in rows below it (for instance under a
//     "1학기[택4]" group label row).
// parse_course_file tells the layouts apart and reads either into course
// records. The inspections of completed and applied courses and the
// analysis (through attach_courses) all read course files this way.
//
// A vertical list may merge each student's 학번 and 이름 cells down over the
// student's course rows; a row inside such a merged range belongs to the
// student the range names. The same holds for a check table that spans one
// student over several rows: those rows are one student, not duplicates.
//
// Everything here is a pure function of its arguments except the readers of
// files. Failures are agent::Failure(input) with the Korean messages below,
// meant to be shown to the teacher as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/analyzer/reading/header_table.h"
#include "agent/analyzer/roster/student.h"
#include "agent/core/json.h"
#include "agent/platform/spreadsheet/workbook_reader.h"

namespace agent::analyzer {

// Where the header of a course file stands: 0-based grid positions.
struct RawHeaderInfo {
  size_t header_row = 0;
  size_t id_col = 0;
  std::optional<size_t> name_col;
  std::optional<size_t> course_col;

  // {"header_row", "id_col", "name_col", "course_col"}, absent columns null.
  Json to_json() const;
};

// The first of the grid's first 30 rows that holds a student-number header
// (ID_CANDIDATES), with the columns of the first student-number, name and
// course-name aliases of that row. Throws Failure "수강 과목 파일에서 '학번'
// 열을 찾지 못했습니다." with a preview of the first 10 rows when no such row
// exists.
RawHeaderInfo find_raw_header_info(const CellGrid& grid);

// The course columns of a check table.
struct WideSubjectColumns {
  size_t last_course_row = 0;                            // 0-based grid row
  std::vector<std::pair<size_t, std::string>> columns;  // (column, course name), by column
};

// Finds the course names of a check table in the header row and the 14 rows
// below it, right of the student-number and name columns (or right of a
// "과목수" column that stands before every course header). A later row's
// name replaces an earlier one for its column; labels, meta headers,
// numbers, selection marks and texts longer than 60 characters are never
// names. Throws Failure "가로형 수강 과목 파일에서 과목명 행을 찾지 못했습니다."
// with a preview of the rows around the header when no name is found.
WideSubjectColumns get_wide_subject_columns(const CellGrid& grid, size_t header_row, size_t id_col,
                                            std::optional<size_t> name_col);

// One student's courses as read from a course file.
struct CourseRecord {
  std::string student_id;                // cleaned with normalize_student_id_value
  std::string name;                      // possibly empty
  std::vector<std::string> courses;      // in order of first sight, one per comparison form
  std::vector<int64_t> source_rows;      // spreadsheet row numbers (grid row + 1)

  // {"student_id", "name", "courses", "source_rows"}.
  Json to_json() const;
};

// The reading of one course file.
struct CourseFileParse {
  bool editable = false;                           // records, courses and no structural error
  std::string format;                              // "vertical" or "wide"
  int64_t header_row = 0;                          // spreadsheet row number of the 학번 header
  std::vector<std::string> duplicate_student_ids;  // wide files: numbers on several rows, sorted
  std::vector<std::string> subject_courses;        // wide files: course column names by column
  Json structural_errors = Json::array();          // {"type", "message"} objects
  std::vector<CourseRecord> records;               // in order of first appearance

  size_t total_course_count() const;

  // The parse as a document: editable, format, header_row, student_count,
  // total_course_count, duplicate_student_ids, subject_courses,
  // structural_errors, records.
  Json to_json() const;
};

// Reads a sheet (its cells and merged ranges) as a course file. Throws the
// failures of find_raw_header_info and get_wide_subject_columns; a sheet
// without students or courses is no failure but a parse with editable false
// and the structural errors "no_students" and "no_courses".
CourseFileParse parse_course_sheet(const platform::SheetGrid& sheet);

// parse_course_sheet of the first sheet of a workbook. Also throws the
// spreadsheet reader's Failure for a file that is no readable workbook.
CourseFileParse parse_course_file(const std::filesystem::path& file);

// Throws Failure with the messages of the parse's structural errors, one a
// line ("수강 과목 파일을 읽지 못했습니다." when it has none), unless the
// parse is editable.
void require_editable_course_parse(const CourseFileParse& parse);

// Which course set of a student a file fills.
enum class CourseSet { completed, applied };

// Adds the courses of a parse's records to the `completed` or `applied` set
// of the students they name and answers the record student numbers that are
// not in `students`, distinct and sorted. Throws Failure as
// require_editable_course_parse does when the parse is not editable; no
// student is changed then.
std::vector<std::string> attach_course_records(StudentMap& students, const CourseFileParse& parse, CourseSet which);

// attach_course_records for the parse of the course file at `file`; throws
// the reader's failures too.
std::vector<std::string> attach_courses(StudentMap& students, const std::filesystem::path& file, CourseSet which);

}  // namespace agent::analyzer
