/*
 * Checks how a roster workbook becomes an inspection report or a map of students. The tests write
 * small workbooks through the fixture, choose a sheet, header row and column mapping in the
 * options or leave them to detection, and compare the JSON that comes back. Inspection gathers row
 * problems as errors and warnings and fails outright on choices it cannot use, while the plain
 * loader fails on a grade it cannot read. Header rows and column positions in the options count
 * from 0, but the "row" in records and issues counts from 1.
 */
#include "agent/analyzer/roster/student_base.h"

#include <gtest/gtest.h>

#include <functional>

#include "agent/core/failure.h"
#include "agent/platform/xlsx_writer.h"
#include "support/temp_folder.h"
#include "support/failure_message.h"

namespace agent::analyzer {
namespace {

using agent::testing::input_failure_message;
using Rows = std::vector<std::vector<Json>>;

// Holds the temporary folder and the file counter that the workbooks of one test share, together
// with a survey roster and the options that fit it.
class StudentBaseTest : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::vector<platform::XlsxSheet>& sheets) {
    // The counter goes up before use, giving roster1.xlsx, roster2.xlsx and so on, so a second
    // workbook in the same test does not overwrite the first.
    const std::filesystem::path path = folder_ / ("roster" + std::to_string(++files_) + ".xlsx");
    platform::write_xlsx_workbook(path, sheets);
    return path;
  }

  // A survey roster on its second sheet: a title, a blank row and a note
  // above the header on row 4, then a blank row among the students.
  std::filesystem::path survey_roster() {
    // Reported rows count the blank row above the header but not the one among the students. 박민준
    // stands on sheet row 8 and is reported as row 7, and the two students after him are likewise
    // reported one row early, as 8 and 9.
    const Rows rows = {
        {"2학년 진로 희망 조사"},
        {},
        {"담임 확인 후 제출"},
        {"번호", "학번", "이름", "입학년도", "현재학년", "진로희망", "희망대학", "희망학과"},
        {1, "20101.0", "김철수", 2025, 2, "의사", "가나대학교", "의예과"},
        {2, 20102, " ", 2025, 2, "", "", ""},
        {},
        {3, 20101, "박민준", 2024, 3, "교사", "다라대학교", "교육학과"},
        {4, "", "최서연", 2025, 2, "", "", ""},
        {5, 20105, "정하늘", "2025년", "이", "개발자", "마바대학교", "컴퓨터공학과"},
    };
    return write({{"표지", {{"진로 희망 조사"}}}, {"2학년", rows}});
  }

  static StudentInspectionOptions survey_options() {
    StudentInspectionOptions options;
    options.expected_admission_year = 2025;
    options.expected_grade = 2;
    // A sheet choice holds either a name or a size_t position; the explicit std::string selects
    // the name.
    options.sheet = std::string("2학년");
    options.header_row = 3;
    // Only the number and name columns are mapped. Year, grade, career, university and major are
    // still recognized from their header text.
    options.column_mapping = parse_json(R"({"id_mode": "single", "student_id": 1, "name": 2})");
    return options;
  }

  testing::TempFolder folder_;
  int files_ = 0;
};

TEST_F(StudentBaseTest, ConfirmedSingleModeRosterWithEveryKindOfIssue) {
  const Json inspection = inspect_student_base(survey_roster(), survey_options());

  // Errors come in row order, and within a row as number, name, year, grade, so row 7 alone gives
  // three. A name of one space counts as empty. Row 8 has no student number: it gets that single
  // error, without a student_id key, and nothing else about it is checked.
  const Json expected_errors = parse_json(R"([
    {"row": 6, "student_id": "20102", "field": "이름", "message": "학생 이름이 비어 있습니다."},
    {"row": 7, "student_id": "20101", "field": "학번", "message": "중복 학번입니다: 20101"},
    {"row": 7, "student_id": "20101", "field": "입학년도", "message": "프로젝트 입학년도는 2025학년도이지만 학생 자료에는 2024로 등록되어 있습니다."},
    {"row": 7, "student_id": "20101", "field": "현재학년", "message": "선택한 학년은 2학년이지만 학생 자료에는 3학년으로 등록되어 있습니다."},
    {"row": 8, "field": "학번", "message": "학번이 비어 있습니다."},
    {"row": 9, "student_id": "20105", "field": "입학년도", "message": "입학년도가 숫자가 아닙니다."},
    {"row": 9, "student_id": "20105", "field": "현재학년", "message": "현재학년이 숫자가 아닙니다."}
  ])");
  // Comparing the dumped text holds the order of the issues and the order of the keys inside each
  // one.
  EXPECT_EQ(inspection["errors"].dump(), expected_errors.dump());
  // Row 8 also has no university or major, yet gives no warning, because a row without a number
  // leaves no record.
  const Json expected_warnings = parse_json(R"([
    {"row": 6, "student_id": "20102", "field": "희망대학", "message": "희망대학이 비어 있습니다."},
    {"row": 6, "student_id": "20102", "field": "희망학과", "message": "희망학과가 비어 있습니다."}
  ])");
  EXPECT_EQ(inspection["warnings"].dump(), expected_warnings.dump());

  // The key order is part of the answer.
  std::vector<std::string> keys;
  for (const auto& [key, value] : inspection.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"editable", "records", "valid", "student_count", "duplicate_count",
                                            "error_count", "warning_count", "career_count", "university_count",
                                            "major_count", "recognized_columns", "errors", "warnings", "preview"}));
  // The four students are rows 5, 6, 7 and 9. Row 6 has no career, university or major, so each of
  // those counts is 3. The roster stays editable in spite of its seven errors, since it has
  // records.
  const Json counts = parse_json(R"({"editable": true, "valid": false, "student_count": 4, "duplicate_count": 1,
      "error_count": 7, "warning_count": 2, "career_count": 3, "university_count": 3, "major_count": 3})");
  for (const auto& [key, value] : counts.items()) EXPECT_EQ(inspection[key], value) << key;
  EXPECT_EQ(inspection["recognized_columns"].dump(),
            parse_json(R"({"student_id": "학번", "name": "이름", "admission_year": "입학년도", "current_grade": "현재학년",
                           "career": "진로희망", "university": "희망대학", "major": "희망학과"})").dump());

  const Json& records = inspection["records"];
  ASSERT_EQ(records.size(), 4u);
  // "20101.0" written as text reads as 20101; the blank row takes no number.
  EXPECT_EQ(records[0].dump(),
            parse_json(R"({"row": 5, "student_id": "20101", "name": "김철수", "admission_year": 2025, "current_grade": 2,
                           "career": "의사", "university": "가나대학교", "major": "의예과"})").dump());
  // The repeated number is an error, but its row stays in the records beside the first one.
  EXPECT_EQ(records[2]["row"], 7);
  EXPECT_EQ(records[2]["student_id"], "20101");
  // "2025년" and "이" are no numbers, so the record holds null for them rather than the expected
  // year and grade.
  EXPECT_EQ(records[3].dump(),
            parse_json(R"({"row": 9, "student_id": "20105", "name": "정하늘", "admission_year": null, "current_grade": null,
                           "career": "개발자", "university": "마바대학교", "major": "컴퓨터공학과"})").dump());
  // Four records fit within the default preview limit, so the preview is the whole list.
  EXPECT_EQ(inspection["preview"], records);

  // Mini mode gives no warnings; the errors stay.
  StudentInspectionOptions mini = survey_options();
  mini.mini_mode = true;
  const Json mini_inspection = inspect_student_base(survey_roster(), mini);
  EXPECT_EQ(mini_inspection["warnings"], Json::array());
  EXPECT_EQ(mini_inspection["error_count"], 7);
}

TEST_F(StudentBaseTest, ComponentsModeComposesStudentNumbers) {
  // The last header already bears the name that the composed number column would take, and its
  // cells hold only a note, so nothing may be read from it as a student number.
  const auto path = write({{"Sheet1",
                            {{"학년", "반", "번호", "이름", "학번(학년·반·번호)"},
                             {2, 1, 5, "김철수", "메모"},
                             {"2", "10", "14.0", "이영희", ""},
                             {4, 1, 1, "박민준", ""},
                             {2, 1, 5, "김철수", ""}}}});
  StudentInspectionOptions options;
  options.expected_admission_year = 2025;
  options.expected_grade = 2;
  options.mini_mode = true;
  options.header_row = 0;
  // id_mode is read trimmed and without regard to case.
  options.column_mapping = parse_json(R"({"id_mode": " Components ", "grade": 0, "class": 1, "number": "2", "name": 3.0})");
  // Mapping positions are accepted as an integer, as the text "2" and as the whole float 3.0.
  const Json inspection = inspect_student_base(path, options);

  // Four student rows give three records: grade 4 yields no student number, so that row drops out.
  ASSERT_EQ(inspection["records"].size(), 3u);
  EXPECT_EQ(inspection["records"][0]["student_id"], "20105");
  // Grade "2", class "10" and number "14.0" join as 2, 10 and 14; a one-digit class is padded, as
  // in 2, 01, 05 for the first student.
  EXPECT_EQ(inspection["records"][1]["student_id"], "21014");
  // Without an admission-year column every record takes the project's year.
  EXPECT_EQ(inspection["records"][0]["admission_year"], 2025);
  EXPECT_EQ(inspection["records"][1]["current_grade"], 2);
  // The row without a composed number is reported just like an empty number cell. The fourth
  // student composes to 20105 again and counts as a duplicate of the first.
  const Json expected_errors = parse_json(R"([
    {"row": 4, "field": "학번", "message": "학번이 비어 있습니다."},
    {"row": 5, "student_id": "20105", "field": "학번", "message": "중복 학번입니다: 20105"}
  ])");
  EXPECT_EQ(inspection["errors"].dump(), expected_errors.dump());
  EXPECT_EQ(inspection["warnings"], Json::array());
  // The added column keeps clear of a header that already holds its name.
  EXPECT_EQ(inspection["recognized_columns"]["student_id"], "학번(학년·반·번호)_1");
  EXPECT_EQ(inspection["recognized_columns"]["current_grade"], "학년");
  // This names the source column and is null because there is none, although the records do carry
  // a year.
  EXPECT_EQ(inspection["recognized_columns"]["admission_year"], nullptr);
}

TEST_F(StudentBaseTest, AliasColumnsDetectedHeaderAndProjectValues) {
  // "학생 번호" and "성명" are other accepted headings for the number and the name, found here without a
  // mapping.
  const auto path = write({{"명단",
                            {{"학생 명단"},
                             {},
                             {"학생 번호", "성명", "학년"},
                             {20101, "김철수", 2},
                             {20102, "이영희", 2},
                             {20103, "박민준", 2}}}});
  StudentInspectionOptions options;
  options.preview_limit = 0;
  const Json inspection = inspect_student_base(path, options);
  // No admission-year column and no project year: every row gets the error.
  ASSERT_EQ(inspection["error_count"], 3);
  for (const Json& error : inspection["errors"]) EXPECT_EQ(error["message"], "입학년도가 숫자가 아닙니다.");
  // The header row was detected (row 3), and numbers follow it.
  EXPECT_EQ(inspection["records"][0]["row"], 4);
  // Missing university and major columns count as empty values: two warnings for each of three
  // students.
  EXPECT_EQ(inspection["warning_count"], 6);
  // A preview limit of 0 still shows one record.
  EXPECT_EQ(inspection["preview"].size(), 1u);
  EXPECT_EQ(inspection["recognized_columns"]["student_id"], "학생 번호");
  EXPECT_EQ(inspection["recognized_columns"]["name"], "성명");

  // The same file and options are used again; only the project's year and grade are added, and the
  // year now stands in for the missing column.
  options.expected_admission_year = 2025;
  options.expected_grade = 2;
  const Json with_year = inspect_student_base(path, options);
  EXPECT_EQ(with_year["error_count"], 0);
  // Validity follows the errors: the university and major columns are still missing, and the
  // roster is valid all the same.
  EXPECT_EQ(with_year["valid"], true);
  EXPECT_EQ(with_year["records"][2]["admission_year"], 2025);
}

TEST_F(StudentBaseTest, NoStudentsIsAFileLevelError) {
  // The only student row has a name but no number, so it leaves no record.
  const auto path = write({{"Sheet1", {{"학번", "이름"}, {"", "김철수"}}}});
  const Json inspection = inspect_student_base(path);
  // With no records there is nothing to edit.
  EXPECT_EQ(inspection["editable"], false);
  EXPECT_EQ(inspection["student_count"], 0);
  EXPECT_EQ(inspection["preview"], Json::array());
  // The row's own error for the empty number comes first and the error for the whole file last,
  // with a null row because it belongs to none.
  ASSERT_EQ(inspection["errors"].size(), 2u);
  EXPECT_EQ(inspection["errors"][1].dump(),
            parse_json(R"({"row": null, "field": "학생정보", "message": "등록된 학생 정보를 찾지 못했습니다."})").dump());
}

TEST_F(StudentBaseTest, BadChoicesFail) {
  // The usable sheet has just two columns, name at 0 and class at 1, so position 9 is out of
  // range. The second sheet has no rows at all.
  const auto path = write({{"Sheet1", {{"이름", "반"}, {"김철수", 1}}}, {"빈 시트", {}}});
  struct Case {
    const char* label;
    // A null mapping leaves the columns to be found by header text. A mapping without id_mode is
    // read as single mode, which is why the cases without one complain about student_id. In
    // components mode the class is reported first, though the number is missing as well.
    Json mapping;
    // Without a value the header row is detected; an empty sheet offers none, so it ends in the
    // same message as a row outside the sheet.
    std::optional<int64_t> header_row;
    SheetChoice sheet;
    std::string message;
  } cases[] = {
      {"no name column chosen", parse_json(R"({"id_mode": "single", "student_id": 0})"), 0, size_t{0},
       "name 열이 선택되지 않았습니다."},
      {"student number outside the sheet", parse_json(R"({"name": 0, "student_id": 9})"), 0, size_t{0},
       "student_id 열이 파일 범위를 벗어났습니다."},
      {"student number not a position", parse_json(R"({"name": 0, "student_id": "A"})"), 0, size_t{0},
       "student_id 열 번호가 올바르지 않습니다."},
      {"components without a class", parse_json(R"({"id_mode": "components", "name": 0, "grade": 1})"), 0,
       size_t{0}, "class 열이 선택되지 않았습니다."},
      {"no mapping and no student-number header", Json(), std::nullopt, size_t{0},
       "필수 열을 찾지 못했습니다: 학번, 학생번호, 학생 번호, 학생ID, 학생 ID, 학적번호, 개인번호, student_id\n\n"
       "현재 읽은 파일의 열 목록:\n이름, 반"},
      {"header row outside the sheet", Json(), 5, size_t{0}, "선택한 헤더 행이 올바르지 않습니다."},
      {"an empty sheet", Json(), std::nullopt, std::string("빈 시트"), "선택한 헤더 행이 올바르지 않습니다."},
  };
  for (const Case& c : cases) {
    StudentInspectionOptions options;
    options.column_mapping = c.mapping;
    options.header_row = c.header_row;
    options.sheet = c.sheet;
    // The inspection runs inside a lambda so that the helper can catch the failure and hand back
    // its message for comparison.
    EXPECT_EQ(input_failure_message([&] { inspect_student_base(path, options); }), c.message) << c.label;
  }
  StudentInspectionOptions missing_sheet;
  missing_sheet.sheet = std::string("없는 시트");
  // Only the failure itself is checked here, not its wording.
  EXPECT_NE(input_failure_message([&] { inspect_student_base(path, missing_sheet); }), "(no failure)");
}

TEST_F(StudentBaseTest, ThousandsOfStudents) {
  Rows rows = {{"학번", "이름", "입학년도", "현재학년", "희망대학", "희망학과"}};
  // The remainder makes the last ten students, i from 2990 to 2999, repeat the numbers 20000 to
  // 20009.
  for (int i = 0; i < 3000; ++i) rows.push_back({20000 + i % 2990, "홍길동", 2025, 2, "가나대학교", "국어교육과"});
  const Json inspection = inspect_student_base(write({{"Sheet1", rows}}));
  EXPECT_EQ(inspection["student_count"], 3000);
  EXPECT_EQ(inspection["duplicate_count"], 10);
  // The ten repeats are the only errors: names, years and grades are filled in, and without
  // expected values nothing is compared.
  EXPECT_EQ(inspection["error_count"], 10);
  // No limit was set, so this is the default of 30.
  EXPECT_EQ(inspection["preview"].size(), 30u);
  // The header is row 1, so the student at index i stands on row i + 2, and 2999 gives 3001.
  EXPECT_EQ(inspection["records"][2999]["row"], 3001);
}

// duplicate_count counts the repeated rows, each with its error, as the
// editable validation counts them (it counted the numbers repeated).
TEST_F(StudentBaseTest, EveryRepeatedRowCountsAsADuplicate) {
  // The names differ, so the repeat is judged by the student number alone.
  const Json inspection = inspect_student_base(write({{"Sheet1",
                                                       {{"학번", "이름", "입학년도", "현재학년"},
                                                        {20101, "김가나", 2025, 2},
                                                        {20101, "이다라", 2025, 2},
                                                        {20101, "박마바", 2025, 2}}}}));
  EXPECT_EQ(inspection["student_count"], 3);
  // The first row with a number is not a duplicate; the two after it are, with one error each.
  EXPECT_EQ(inspection["duplicate_count"], 2);
  EXPECT_EQ(inspection["error_count"], 2);
}

TEST_F(StudentBaseTest, LoadsTheStandardRoster) {
  // The row without a number is skipped before its year "x" and grade "y" are read, or the load
  // would fail on them. Text such as "2024" and "2.0" is accepted as a number.
  const auto path = write({{"Sheet1",
                            {{"학번", "이름", "입학년도", "현재학년", "진로희망", "희망대학", "희망학과"},
                             {"20101.0", "김철수", 2024, 2, "의사", "가나대학교", "의예과"},
                             {20102, "이영희", "2024", "2.0", "", "", ""},
                             {"", "이름만", "x", "y", "", "", ""},
                             {20101, "김철수(전입)", 2024, 2, "교사", "", ""},
                             {"20101.0", "김철수2", 2025, 3, "", "다라대학교", "교육학과"}}}});
  const StudentMap students = load_student_base(path);
  // Of five rows, one has no number and one replaces an earlier student, which leaves three.
  ASSERT_EQ(students.size(), 3u);
  std::vector<std::string> order;
  for (const Student& student : students) order.push_back(student.student_id);
  // No ".0" cleanup here: "20101.0" and 20101 are different students, and
  // the later "20101.0" replaces the first in its place.
  EXPECT_EQ(order, (std::vector<std::string>{"20101.0", "20102", "20101"}));
  const Student* first = students.find("20101.0");
  ASSERT_NE(first, nullptr);
  // The replacement covers the student's fields, not just the name: year, grade and university all
  // come from the later row.
  EXPECT_EQ(first->name, "김철수2");
  EXPECT_EQ(first->admission_year, 2025);
  EXPECT_EQ(first->current_grade, 3);
  EXPECT_EQ(first->university, "다라대학교");
  EXPECT_EQ(students.find("20102")->current_grade, 2);
  // The roster has no columns for these two, so they start out empty.
  EXPECT_TRUE(students.find("20102")->completed.empty());
  EXPECT_TRUE(students.find("20102")->varnel.empty());

  // "2학년" is no number. The inspection would note that as an error and go on with a null grade,
  // but the loader stops and names the student.
  const auto bad_grade = write({{"Sheet1", {{"학번", "이름", "입학년도", "현재학년"}, {20101, "김철수", 2024, "2학년"}}}});
  EXPECT_EQ(input_failure_message([&] { load_student_base(bad_grade); }),
            "20101 학생의 입학년도 또는 현재학년 값이 숫자가 아닙니다.");
  // The loader requires the year column; the inspection accepts a roster without one.
  const auto no_year = write({{"Sheet1", {{"학번", "이름", "현재학년"}, {20101, "김철수", 2}}}});
  EXPECT_EQ(input_failure_message([&] { load_student_base(no_year); }),
            "필수 열을 찾지 못했습니다: 입학년도, 입학연도, 입학년, admission_year\n\n현재 읽은 파일의 열 목록:\n학번, 이름, 현재학년");
}

}  // namespace
}  // namespace agent::analyzer
