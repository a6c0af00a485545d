/*
 * Checks how a course sheet becomes one record per student, in both accepted layouts: a vertical
 * list with courses in one column, and a wide check table with one column per course. Most tests
 * build a sheet in memory with sheet_of, parse it and compare the outcome through expect_records;
 * the vertical list and the attach test go through a real workbook in a temporary folder. The
 * header tests work on the bare grid and see column and row indexes from 0, while parse results
 * give sheet rows from 1. The last test carries parsed courses on into a StudentMap.
 */
#include "agent/analyzer/courses/course_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "agent/core/failure.h"
#include "agent/platform/xlsx_writer.h"
#include "support/temp_folder.h"
#include "support/failure_message.h"

namespace agent::analyzer {
namespace {

using agent::testing::input_failure_message;
using Names = std::vector<std::string>;
using Rows = std::vector<int64_t>;
using platform::MergedRange;
using platform::SheetGrid;

// A sheet as the reader gives it: rectangular, merged ranges beside it.
SheetGrid sheet_of(std::vector<Names> rows, std::vector<MergedRange> merged = {}) {
  // Short rows are padded with empty cells to the longest row, so a test may write {} for a blank
  // row. Nothing is cut off, because the width is the maximum.
  size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.size());
  for (auto& row : rows) row.resize(width);
  return SheetGrid{"Sheet1", std::move(rows), std::move(merged)};
}

struct Expected {
  std::string student_id;
  std::string name;
  // Compared in order: courses stand in the order they were first met, without repeats.
  Names courses;
  // Sheet rows counted from 1, including rows that added no new course.
  Rows source_rows;
};

void expect_records(const CourseFileParse& parse, const std::vector<Expected>& expected) {
  // A fatal check, because the loop indexes parse.records by the expected size. It leaves only
  // this helper; the calling test goes on.
  ASSERT_EQ(parse.records.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].student_id);
    EXPECT_EQ(parse.records[i].student_id, expected[i].student_id);
    EXPECT_EQ(parse.records[i].name, expected[i].name);
    EXPECT_EQ(parse.records[i].courses, expected[i].courses);
    EXPECT_EQ(parse.records[i].source_rows, expected[i].source_rows);
  }
}

TEST(CourseFileHeader, FirstRowWithAStudentNumberHeaderAndItsColumns) {
  const CellGrid grid = {{"2025 신청 현황", "", "", "", ""},
                         {"", "", "", "", ""},
                         {"번호", "학생 번호", "성명", "과목명", "이름"},
                         {"1", "20101", "홍길동", "문학", "홍길동"}};
  const RawHeaderInfo header = find_raw_header_info(grid);
  // Counted from 0, so 2 is the third row; the title and the blank row above it are passed over.
  // "학생 번호" is accepted with its space, while "번호" in column 0 is not taken for the student
  // number.
  EXPECT_EQ(header.header_row, 2u);
  EXPECT_EQ(header.id_col, 1u);
  EXPECT_EQ(header.name_col, 4u);  // "이름" comes before "성명" among the aliases
  EXPECT_EQ(header.course_col, 3u);
  EXPECT_EQ(agent::dump_compact_json(header.to_json()),
            R"({"header_row":2,"id_col":1,"name_col":4,"course_col":3})");
}

TEST(CourseFileHeader, MissingStudentNumberHeaderShowsTheFirstTenRows) {
  CellGrid grid;
  // Eleven rows of thirteen cells exceed the preview's limits of ten rows and twelve cells by one
  // each. The leading space in " c0" shows that cells are trimmed before they are printed.
  for (int row = 0; row < 11; ++row) {
    Names cells;
    for (int column = 0; column < 13; ++column) cells.push_back(row == 0 ? " c" + std::to_string(column) : "");
    grid.push_back(cells);
  }
  // Name and course headers alone do not make a header row; without a student number the search
  // still fails.
  grid[1][0] = "이름";
  grid[1][1] = "과목명";
  const std::string message = input_failure_message([&] { find_raw_header_info(grid); });
  // Each line is the first 12 cells; the blank cells still take their place.
  const std::string eleven_separators = " /  /  /  /  /  /  /  /  /  /  / ";
  // Twelve cells need eleven separators of three characters each. The second line has already
  // written one between its two names, so substr(3) leaves the other ten.
  std::string expected = "수강 과목 파일에서 '학번' 열을 찾지 못했습니다.\n\n첫 10행 미리보기:\n"
                         "c0 / c1 / c2 / c3 / c4 / c5 / c6 / c7 / c8 / c9 / c10 / c11\n"
                         "이름 / 과목명" + eleven_separators.substr(3);
  // Eight blank rows, indexes 2 to 9, complete the ten; the row at index 10 must not appear.
  for (int row = 2; row < 10; ++row) expected += "\n" + eleven_separators;
  EXPECT_EQ(message, expected);

  // An empty grid fails the same way, with nothing after the preview heading.
  EXPECT_EQ(input_failure_message([] { find_raw_header_info({}); }),
            "수강 과목 파일에서 '학번' 열을 찾지 못했습니다.\n\n첫 10행 미리보기:\n");
}

TEST(CourseFileParse, VerticalListThroughAWorkbook) {
  testing::TempFolder folder;
  const auto file = folder / "신청.xlsx";
  platform::write_xlsx_workbook(
      file, {{"신청",
              {{Json("학번"), Json("이름"), Json("과목명")},
               {Json(20101), Json("홍길동"), Json("문학")},
               {Json("20101.0"), Json("홍길동"), Json("대수")},
               {Json("20102"), Json("김영희"), Json("문학, 영어Ⅰ")},
               {Json("합계"), nullptr, Json("3")},
               {Json(20101), Json("홍길동"), Json(" 문 학 ")}}}});
  const CourseFileParse parse = parse_course_file(file);
  EXPECT_TRUE(parse.editable);
  EXPECT_EQ(parse.format, "vertical");
  EXPECT_EQ(parse.header_row, 1);
  // 20101 fills three rows, but in a vertical list that is one row per course and not a duplicate.
  EXPECT_TRUE(parse.duplicate_student_ids.empty());
  EXPECT_TRUE(parse.subject_courses.empty());
  EXPECT_TRUE(parse.structural_errors.empty());
  // The text "20101.0" and the number 20101 are the same student, "문학, 영어Ⅰ" splits at the comma,
  // and the 합계 row is dropped. " 문 학 " is 문학 once its spaces are gone, so row 6 joins source_rows
  // without adding a course.
  expect_records(parse, {{"20101", "홍길동", {"문학", "대수"}, {2, 3, 6}}, {"20102", "김영희", {"문학", "영어Ⅰ"}, {4}}});
  EXPECT_EQ(agent::dump_compact_json(parse.to_json()),
            R"({"editable":true,"format":"vertical","header_row":1,"student_count":2,"total_course_count":4,)"
            R"("duplicate_student_ids":[],"subject_courses":[],"structural_errors":[],"records":[)"
            R"({"student_id":"20101","name":"홍길동","courses":["문학","대수"],"source_rows":[2,3,6]},)"
            R"({"student_id":"20102","name":"김영희","courses":["문학","영어Ⅰ"],"source_rows":[4]}]})");
}

TEST(CourseFileParse, OneCourseCellBelowTheHeaderIsNoVerticalList) {
  const CourseFileParse parse = parse_course_sheet(sheet_of({{"학번", "이름", "과목명"}, {"20101", "홍길동", "문학"}}));
  EXPECT_EQ(parse.format, "wide");
  // With a single cell under 과목명, 문학 is read as a column's course name and its row yields no
  // student. That leads to both structural errors below and makes the parse uneditable.
  EXPECT_EQ(parse.subject_courses, Names{"문학"});
  EXPECT_TRUE(parse.records.empty());
  EXPECT_FALSE(parse.editable);
  EXPECT_EQ(agent::dump_compact_json(parse.structural_errors),
            R"([{"type":"no_students","message":"파일에서 학생 자료를 찾지 못했습니다."},)"
            R"({"type":"no_courses","message":"파일에서 선택된 과목을 하나도 인식하지 못했습니다."}])");
  // The same messages reach the user as one failure, one per line and in the order of
  // structural_errors.
  EXPECT_EQ(input_failure_message([&] { require_editable_course_parse(parse); }),
            "파일에서 학생 자료를 찾지 못했습니다.\n파일에서 선택된 과목을 하나도 인식하지 못했습니다.");
}

TEST(CourseFileParse, WideTableWithGroupLabelsAboveTheCourseNames) {
  std::string note;
  for (int i = 0; i < 61; ++i) note += "가";  // 61 characters: never a course name
  const CourseFileParse parse = parse_course_sheet(sheet_of({
      {"학번", "이름", "과목수", "1학기[택4]", "1학기[택4]", "2학기[택2]", note},
      {"", "", "", "문학", "대수", "영어Ⅰ", ""},
      {"20101", "홍길동", "2", "1", "", "○", ""},
      {"20102", "김영희", "1", "1.0", "0", "미선택", ""},
      {"합계", "", "3", "2", "0", "1", ""},
      {"20101", "", "1", "", "V", "", ""},
      {"20103", "박민수", "0", "2", "없음", "", ""},
  }));
  EXPECT_EQ(parse.format, "wide");
  EXPECT_EQ(parse.header_row, 1);
  EXPECT_EQ(parse.subject_courses, (Names{"문학", "대수", "영어Ⅰ"}));
  // Unlike in a vertical list, a number repeated in a check table is reported. The parse stays
  // editable, because a duplicate is no structural error.
  EXPECT_EQ(parse.duplicate_student_ids, Names{"20101"});
  EXPECT_TRUE(parse.editable);
  // Rows 3 and 6 merge into one record, so 대수 from the later row comes after 영어Ⅰ despite its
  // column. "1", "1.0", "○" and "V" count as marks; "0", "2", "미선택" and "없음" do not. 20103 keeps a
  // record without courses, and the 합계 row gives none.
  expect_records(parse, {{"20101", "홍길동", {"문학", "영어Ⅰ", "대수"}, {3, 6}},
                         {"20102", "김영희", {"문학"}, {4}},
                         {"20103", "박민수", {}, {7}}});
}

// A check table marked with ○ under its course headers: the marks in the
// student rows of the scan window are marks, not course names.
TEST(CourseFileParse, CircleMarksInTheScanWindowAreNoCourseNames) {
  const CourseFileParse parse = parse_course_sheet(sheet_of({
      {"학번", "이름", "문학", "대수", "영어Ⅰ"},
      {"20101", "홍길동", "○", "", "○"},
      {"20102", "김영희", "", "O", "✓"},
      {"20103", "박민수", "수강", "이수", ""},
  }));
  EXPECT_EQ(parse.subject_courses, (Names{"문학", "대수", "영어Ⅰ"}));
  // The letter O, ✓, 수강 and 이수 select a course just as ○ does; a blank cell does not.
  expect_records(parse, {{"20101", "홍길동", {"문학", "영어Ⅰ"}, {2}},
                         {"20102", "김영희", {"대수", "영어Ⅰ"}, {3}},
                         {"20103", "박민수", {"문학", "대수"}, {4}}});
}

// "신청과목" merged over the course columns, with marks under it: a check
// table, not a vertical list.
TEST(CourseFileParse, CourseLabelOverMarkedColumnsIsACheckTable) {
  // The ranges give first row, first column, last row and last column, counted from 0 and
  // inclusive: {0, 2, 0, 4} spreads 신청과목 over columns 2 to 4 of the top row.
  const CourseFileParse parse = parse_course_sheet(sheet_of(
      {
          {"학번", "이름", "신청과목", "", ""},
          {"", "", "문학", "대수", "영어Ⅰ"},
          {"20101", "홍길동", "○", "1", ""},
          {"20102", "김영희", "1", "", "○"},
          {"20103", "박민수", "○", "○", "○"},
      },
      {MergedRange{0, 2, 0, 4}, MergedRange{0, 0, 1, 0}, MergedRange{0, 1, 1, 1}}));
  EXPECT_EQ(parse.format, "wide");
  EXPECT_EQ(parse.subject_courses, (Names{"문학", "대수", "영어Ⅰ"}));
  expect_records(parse, {{"20101", "홍길동", {"문학", "대수"}, {3}},
                         {"20102", "김영희", {"문학", "영어Ⅰ"}, {4}},
                         {"20103", "박민수", {"문학", "대수", "영어Ⅰ"}, {5}}});
}

TEST(CourseFileParse, CountColumnMovesTheCourseStartOnlyWhenNoCourseStandsBeforeIt) {
  // At the right end, the count column leaves the course columns before it.
  const CourseFileParse at_end = parse_course_sheet(sheet_of({
      {"학번", "이름", "문학", "대수", "과목수"},
      {"20101", "홍길동", "1", "1", "2"},
      {"20102", "김영희", "", "1", "1"},
  }));
  EXPECT_EQ(at_end.subject_courses, (Names{"문학", "대수"}));
  // The count of 20102 is "1", which would read as a mark if 과목수 were treated as a course column.
  expect_records(at_end, {{"20101", "홍길동", {"문학", "대수"}, {2}}, {"20102", "김영희", {"대수"}, {3}}});

  // Left of the student columns it opens the columns there, but the name
  // column never becomes a course column.
  const CourseFileParse left = parse_course_sheet(sheet_of({
      {"과목수", "문학", "학번", "이름", "대수"},
      {"2", "1", "20101", "홍길동", "1"},
      {"1", "", "20102", "김영희", "1"},
  }));
  // The courses lie on both sides of the student columns: 문학 in column 1 and 대수 in column 4, with
  // 학번 and 이름 between them.
  EXPECT_EQ(left.subject_courses, (Names{"문학", "대수"}));
  expect_records(left, {{"20101", "홍길동", {"문학", "대수"}, {2}}, {"20102", "김영희", {"대수"}, {3}}});
}

TEST(CourseFileParse, RowsInsideAMergedStudentCellBelongToThatStudent) {
  const CourseFileParse vertical = parse_course_sheet(sheet_of(
      {
          {"학번", "이름", "과목명"},
          {"20101", "홍길동", "문학"},
          {"", "", "대수"},
          {"", "", "영어Ⅰ"},
          {"20102", "김영희", "문학"},
          {"", "", "물리학"},
          {"", "", "화학"},
      },
      {MergedRange{1, 0, 3, 0}, MergedRange{1, 1, 3, 1}, MergedRange{4, 0, 5, 0}, MergedRange{4, 1, 5, 1}}));
  // The range {1, 0, 3, 0} covers sheet rows 2 to 4, so the blank number cells beside 대수 and 영어Ⅰ
  // take 20101 from the top cell.
  EXPECT_EQ(vertical.format, "vertical");
  // Row 7 lies outside the merged range and names no student.
  expect_records(vertical, {{"20101", "홍길동", {"문학", "대수", "영어Ⅰ"}, {2, 3, 4}},
                            {"20102", "김영희", {"문학", "물리학"}, {5, 6}}});

  // A check table spanning a student over two rows: one student, no duplicate.
  const CourseFileParse wide = parse_course_sheet(sheet_of(
      {
          {"학번", "이름", "문학", "대수"},
          {"20101", "홍길동", "1", ""},
          {"", "", "", "1"},
          {"20101", "홍길동", "", ""},
      },
      {MergedRange{1, 0, 2, 0}}));
  EXPECT_EQ(wide.duplicate_student_ids, Names{"20101"});  // only row 4 repeats the number
  // Row 3 has no number of its own and gets 20101 through the merged cell. Row 4 has no marks, yet
  // it still counts as a source row.
  expect_records(wide, {{"20101", "홍길동", {"문학", "대수"}, {2, 3, 4}}});
}

TEST(CourseFileParse, CheckTableWithoutCourseNamesShowsTheRowsAroundTheHeader) {
  const std::string message = input_failure_message([] {
    // 비고 is not accepted as a course name, which leaves no course column. The preview starts two
    // rows above the header in row 4, so the title in row 1 is not shown.
    parse_course_sheet(sheet_of({{"신청 현황"}, {}, {}, {"학번", "이름", "비고"}, {"20101", "홍길동", "1"}}));
  });
  EXPECT_EQ(message,
            "가로형 수강 과목 파일에서 과목명 행을 찾지 못했습니다.\n\n학번 행 주변 미리보기:\n"
            "2행:  /  / \n3행:  /  / \n4행: 학번 / 이름 / 비고\n5행: 20101 / 홍길동 / 1");
}

TEST(CourseFileAttach, CoursesJoinTheirStudentsAndUnknownNumbersComeBackSorted) {
  testing::TempFolder folder;
  const auto file = folder / "이수.xlsx";
  platform::write_xlsx_workbook(file, {{"Sheet1",
                                        {{Json("학번"), Json("과목명")},
                                         {Json(20102), Json("문학")},
                                         {Json(20199), Json("대수")},
                                         {Json(20101), Json("영어Ⅰ; 대수")},
                                         {Json(20150), Json("문학")},
                                         {Json(20199), Json("문학")}}}});
  StudentMap students;
  students.put(Student{"20101", "홍길동"});
  students.put(Student{"20102", "김영희"});
  students.find("20102")->completed.insert("국어");
  // 20199 comes before 20150 in the sheet and appears twice, but the result is sorted and names it
  // once. Unknown students are reported, not treated as a failure.
  EXPECT_EQ(attach_courses(students, file, CourseSet::completed), (Names{"20150", "20199"}));
  EXPECT_EQ(students.find("20101")->completed, (std::set<std::string>{"대수", "영어Ⅰ"}));
  // New courses are added to those already there, so 국어 survives.
  EXPECT_EQ(students.find("20102")->completed, (std::set<std::string>{"국어", "문학"}));
  EXPECT_TRUE(students.find("20101")->applied.empty());

  // The CourseSet argument picks the set that is filled: applied receives 문학 only, and 국어 stays in
  // completed alone.
  attach_courses(students, file, CourseSet::applied);
  EXPECT_EQ(students.find("20102")->applied, (std::set<std::string>{"문학"}));

  const auto empty = folder / "빈.xlsx";
  // A total row is no student, so this file parses to nothing and attach_courses refuses it with
  // the messages of require_editable_course_parse.
  platform::write_xlsx_workbook(empty, {{"Sheet1", {{Json("학번"), Json("과목명")}, {Json("합계"), Json("")}}}});
  EXPECT_EQ(input_failure_message([&] { attach_courses(students, empty, CourseSet::applied); }),
            "파일에서 학생 자료를 찾지 못했습니다.\n파일에서 선택된 과목을 하나도 인식하지 못했습니다.");
}

}  // namespace
}  // namespace agent::analyzer
