/*
 * Checks the inspection of completed courses, in which two readers share the work.
 * parse_course_matrix_locally looks for a table with one column per course and rates its own
 * reading; inspect_completed_courses uses that reading when it is certain and otherwise falls back
 * to a general reader for vertical lists and labelled tables. The records are then compared with
 * the roster and the grade's course list, giving errors, warnings and counts. The fixture writes
 * real workbooks under fixed names, so a later call can replace the file of an earlier one. The
 * last test covers the course catalog built from a curriculum.
 */
#include "agent/analyzer/courses/completed_inspection.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "agent/core/failure.h"
#include "agent/platform/xlsx_writer.h"
#include "support/temp_folder.h"

namespace agent::analyzer {
namespace {

using Names = std::vector<std::string>;
using Rows = std::vector<std::vector<Json>>;

// Grade 1 has eight courses; 문학 is a grade-2 course.
Json curriculum() {
  // File courses are compared with all_by_grade, so 문학 counts as unknown for grade 1 although
  // details describes it.
  return parse_json(R"({
    "all_by_grade": {"1": ["공통국어1", "공통수학1", "공통영어1", "통합사회1", "통합과학1", "한국사1", "체육1", "음악"],
                     "2": ["문학"]},
    "details": [
      {"과목": "공통국어1", "교과군": "국어", "학점": 4, "개설학년": [1]},
      {"과목": "공통수학1", "교과군": "수학", "학점": 4, "개설학년": [1]},
      {"과목": "공통영어1", "교과군": "영어", "학점": 4, "개설학년": [1]},
      {"과목": "통합사회1", "교과군": "사회", "학점": 4, "개설학년": [1]},
      {"과목": "통합과학1", "교과군": "과학", "학점": 4, "개설학년": [1]},
      {"과목": "한국사1", "교과군": "한국사", "학점": 3, "개설학년": [1]},
      {"과목": "체육1", "교과군": "체육", "학점": 2, "개설학년": [1]},
      {"과목": "음악", "교과군": "예술", "학점": 2, "개설학년": [1, 2]},
      {"과목": "문학", "교과군": "국어", "학점": 4, "개설학년": [2]}
    ]
  })");
}

// Returns the keys in the order the object holds them, so the tests using it pin the order as well
// as the names.
Names keys_of(const Json& object) {
  Names keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Each type must be a string: the conversion to std::string throws on anything else.
Names types(const Json& issues) {
  Names out;
  for (const Json& issue : issues) out.push_back(issue["type"]);
  return out;
}

Names ids_of(const Json& records) {
  Names out;
  for (const Json& record : records) out.push_back(record["student_id"]);
  return out;
}

// Supplies rosters and course workbooks in a temporary folder that lives as long as the test.
class CompletedInspection : public ::testing::Test {
 protected:
  // The standard roster the project writes from its editable records.
  std::filesystem::path roster(const std::vector<std::pair<std::string, std::string>>& students) {
    // The admission year belongs to the standard header; a roster without it is refused, as the
    // failure test shows. Every roster goes to the same path, so a second call replaces the first
    // one's file.
    Rows rows = {{"학번", "이름", "입학년도", "현재학년", "진로희망", "희망대학", "희망학과"}};
    for (const auto& [id, name] : students) rows.push_back({id, name, 2025, 2, "", "", ""});
    const auto file = folder_ / "학생정보.xlsx";
    platform::write_xlsx_workbook(file, {{"학생정보", rows}});
    return file;
  }
  std::filesystem::path three_students() {
    return roster({{"20101", "홍길동"}, {"20102", "김영희"}, {"20103", "이철수"}});
  }
  // For a test that needs several sheets, or a second course file beside the default one.
  std::filesystem::path course_file(const std::string& name, std::vector<platform::XlsxSheet> sheets) {
    const auto file = folder_ / name;
    platform::write_xlsx_workbook(file, sheets);
    return file;
  }
  // Writes to one fixed name. A path from an earlier call then points at the new content, so a
  // file must be inspected before the next one is written.
  std::filesystem::path course_file(Rows rows) { return course_file("기이수.xlsx", {{"1학년", std::move(rows)}}); }

  testing::TempFolder folder_;
};

TEST_F(CompletedInspection, CertainMatrixKeepsTheCurriculumSpellingAndListsMissingStudents) {
  // Header spacing and case differ from the curriculum; the count column
  // disagrees with the marks on one row, which lowers the score only.
  const auto file = course_file({{"번호", "학번", "성명", "공통 국어1", "공통수학1", "공통영어1", "통합사회1", "과목수"},
                                 {1, 20101, "홍길동", "O", "o", nullptr, "O", 3},
                                 {2, 20102, "김영희", "○", "V", "✓", "Y", 2},
                                 {3, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}});
  // The first row's count 3 fits its marks, the second row's 2 does not fit its four. The last row
  // has a running number but no student id and yields no record.
  const Json result = inspect_completed_courses(three_students(), file, curriculum(), 1, 2);

  EXPECT_EQ(keys_of(result),
            (Names{"editable", "format", "records", "valid", "completed_grade", "student_count",
                   "students_with_courses", "missing_student_count", "unmatched_student_count", "total_course_count",
                   "average_course_count", "unknown_course_count", "error_count", "warning_count", "errors",
                   "warnings", "unmatched_student_ids", "missing_students", "unknown_courses", "preview"}));
  EXPECT_EQ(result["format"], "wide_marker_matrix");
  // The result is invalid because of the missing student, not because of the count column, which
  // leaves no trace in errors or warnings.
  EXPECT_FALSE(result["valid"]);
  EXPECT_EQ(result["completed_grade"], 1);
  EXPECT_EQ(result["student_count"], 3);
  EXPECT_EQ(result["students_with_courses"], 2);
  EXPECT_EQ(result["total_course_count"], 7);
  // 3 + 4 = 7 courses over the 3 roster students, 2.33 rounded to one decimal; the student without
  // courses counts in the divisor.
  EXPECT_EQ(result["average_course_count"], 2.3);
  // The file's "공통 국어1" comes out as 공통국어1, the spelling of the curriculum.
  EXPECT_EQ(dump_compact_json(result["records"][0]),
            R"({"student_id":"20101","name":"홍길동","courses":["공통국어1","공통수학1","통합사회1"],)"
            R"("matched":true,"source_rows":[2]})");
  EXPECT_EQ(result["records"][1]["courses"], Json::array({"공통국어1", "공통수학1", "공통영어1", "통합사회1"}));
  EXPECT_EQ(dump_compact_json(result["records"][2]),
            R"({"student_id":"20103","name":"이철수","courses":[],"matched":true,"source_rows":[]})");
  EXPECT_EQ(dump_compact_json(result["errors"]),
            R"([{"type":"missing_students","message":"기이수 과목이 확인되지 않은 학생이 1명 있습니다.",)"
            R"("students":[{"student_id":"20103","name":"이철수"}]}])");
  EXPECT_EQ(dump_compact_json(result["missing_students"]), R"([{"student_id":"20103","name":"이철수"}])");
  EXPECT_EQ(result["warnings"], Json::array());
  EXPECT_EQ(result["unknown_courses"], Json::array());
  // The preview stops at the limit of 2 passed above, while the records hold all three students.
  EXPECT_EQ(result["preview"].size(), 2u);
}

TEST_F(CompletedInspection, MatrixScoresItsOwnReading) {
  // Mixes the forms a student record can take: Korean or English keys, and an id as a string or as
  // 20102.0.
  const Json students = parse_json(R"([{"학번": "20101", "이름": "홍길동"}, {"student_id": 20102.0, "name": "김영희"},
                                       {"student_id": "20103", "name": "이철수"}])");
  struct Case {
    const char* what;
    Rows rows;
    std::string confidence;  // the confidence object, compact
  };
  // The scores fit these weights: 35 for the student rate, 50 for headers and marks together, 15
  // for the course counts. One wrong count of two gives 100 - 7.5 = 92.5, and a student rate of
  // 0.8 gives 100 - 7 = 93.0. The status does not follow from the score alone: 92.5 is certain
  // while 93.0 is only review.
  const Case cases[] = {
      {"certain; one count of two agrees",
       {{"학번", "이름", "공통국어1", "공통수학1", "과목수"},
        {20101, "홍길동", "O", "O", 2},
        {20102, "김영희", "O", nullptr, 2}},
       R"({"status":"certain","score":92.5,"student_match_rate":1.0,"course_header_match_rate":1.0,)"
       R"("marker_consistency_rate":1.0,"course_count_match_rate":0.5})"},
      {"review: one student of five unknown",
       {{"학번", "이름", "공통국어1", "공통수학1"},
        {20101, "", "O", "O"},
        {20102, "", "O", "O"},
        {20103, "", "O", "O"},
        {"20101.0", "", "O", "O"},
        {30101, "", "O", "O"}},
       R"({"status":"review","score":93.0,"student_match_rate":0.8,"course_header_match_rate":1.0,)"
       R"("marker_consistency_rate":1.0,"course_count_match_rate":1.0})"},
      {"one known course column is never certain, however clean",
       {{"학번", "이름", "공통국어1"}, {20101, "", "O"}},
       R"({"status":"review","score":100.0,"student_match_rate":1.0,"course_header_match_rate":1.0,)"
       R"("marker_consistency_rate":1.0,"course_count_match_rate":1.0})"},
      {"uncertain: most students unknown",
       {{"학번", "공통국어1", "공통수학1"}, {20101, "O", "O"}, {30101, "O", "O"}, {30102, "O", "O"}},
       R"({"status":"uncertain","score":76.7,"student_match_rate":0.3333,"course_header_match_rate":1.0,)"
       R"("marker_consistency_rate":1.0,"course_count_match_rate":1.0})"},
      {"uncertain: half the course columns unknown, half the cells no marks",
       {{"학번", "이름", "공통국어1", "공통수학1", "진로탐구", "자율활동"}, {20101, "", "O", "O", "A", "B"}},
       R"({"status":"uncertain","score":75.0,"student_match_rate":1.0,"course_header_match_rate":0.5,)"
       R"("marker_consistency_rate":0.5,"course_count_match_rate":1.0})"},
  };
  for (const Case& c : cases) {
    // The file is written again for each case under the same name and read before the next case
    // replaces it.
    const Json matrix = parse_course_matrix_locally(course_file(c.rows), students, curriculum(), 1);
    EXPECT_EQ(dump_compact_json(matrix["confidence"]), c.confidence) << c.what;
    // Structure recognition is asked for exactly when the status is uncertain; a reading under
    // review does not ask for it.
    EXPECT_EQ(matrix["requires_ai_structure"], matrix["confidence"]["status"] == "uncertain") << c.what;
  }

  // The layout and the records of the first case.
  const Json matrix = parse_course_matrix_locally(course_file(cases[0].rows), students, curriculum(), 1);
  EXPECT_EQ(keys_of(matrix), (Names{"editable", "format", "requires_ai_structure", "sheet_name", "header_row",
                                    "excel_header_row", "confidence", "layout", "records"}));
  // Column numbers count from 0, whereas source_rows are sheet rows counted from 1. The markers
  // are listed in upper case, yet a cell with a small o or v selects as well.
  EXPECT_EQ(dump_compact_json(matrix["layout"]),
            R"({"id_column":0,"name_column":1,"count_column":4,"course_columns":[)"
            R"({"column":2,"source_header":"공통국어1","canonical_name":"공통국어1"},)"
            R"({"column":3,"source_header":"공통수학1","canonical_name":"공통수학1"}],)"
            R"("selection_markers":["1","O","TRUE","V","Y","YES","○","●","✓","선택","수강","수강중","신청","이수"]})");
  EXPECT_EQ(dump_compact_json(matrix["records"]),
            R"([{"student_id":"20101","name":"홍길동","courses":["공통국어1","공통수학1"],"matched":true,"source_rows":[2]},)"
            R"({"student_id":"20102","name":"김영희","courses":["공통국어1"],"matched":true,"source_rows":[3]}])");

  // The review case: the second row of 20101 joins its record, and the
  // student who is not among the records is kept, unmatched.
  const Json review = parse_course_matrix_locally(course_file(cases[1].rows), students, curriculum(), 1);
  // The id 20101.0 in sheet row 5 is the student of row 2. Both rows are recorded, and the courses
  // they share appear once.
  EXPECT_EQ(review["records"][0]["source_rows"], Json::array({2, 5}));
  EXPECT_EQ(review["records"][0]["courses"], Json::array({"공통국어1", "공통수학1"}));
  EXPECT_EQ(dump_compact_json(review["records"][3]),
            R"({"student_id":"30101","name":"","courses":["공통국어1","공통수학1"],"matched":false,"source_rows":[6]})");
}

// A student record whose English key is there but null names the student
// under its Korean key, as every reader of student records takes it (the
// matrix used to take the null).
TEST_F(CompletedInspection, MatrixKnowsStudentsNamedUnderEitherKey) {
  const Json students = parse_json(R"([{"student_id": null, "학번": "20101", "name": null, "이름": "홍길동"}])");
  const Json matrix = parse_course_matrix_locally(
      course_file(Rows{{"학번", "이름", "공통국어1", "공통수학1"}, {20101, "", "O", "O"}}), students, curriculum(), 1);
  ASSERT_EQ(matrix["records"].size(), 1u) << matrix.dump();
  EXPECT_EQ(matrix["records"][0]["matched"], true);
  EXPECT_EQ(matrix["confidence"]["student_match_rate"], 1.0);
}

TEST_F(CompletedInspection, MatrixHeaderIsSoughtOnEverySheet) {
  // The first sheet holds a 학번 header but no course columns, so the search must go on to the next
  // sheet. There a title and an empty row stand above the header.
  const auto file = course_file("여러 시트.xlsx",
                                {{"안내", {{"기이수 과목 현황"}, {"학번", "비고"}}},
                                 {"1학년 이수",
                                  {{"2025학년도 1학년 이수 현황"},
                                   {nullptr},
                                   {"학번", "이름", "공통국어1", "공통수학1", "공통영어1"},
                                   {20101, "홍길동", "이수", "이수", "이수"},
                                   {20102, "김영희", "이수", nullptr, "이수"},
                                   {20103, "이철수", "TRUE", true, "수강중"}}}});
  const Json students = parse_json(R"([{"student_id": "20101", "name": "홍길동"}, {"student_id": "20102", "name": "김영희"},
                                       {"student_id": "20103", "name": "이철수"}])");
  const Json matrix = parse_course_matrix_locally(file, students, curriculum(), 1);
  EXPECT_EQ(matrix["sheet_name"], "1학년 이수");
  // The same row twice: header_row counts from 0, excel_header_row from 1 as a spreadsheet shows
  // it.
  EXPECT_EQ(matrix["header_row"], 2);
  EXPECT_EQ(matrix["excel_header_row"], 3);
  EXPECT_EQ(matrix["confidence"]["status"], "certain");

  // The general reader sees only the first sheet; the certain matrix is
  // what lets the inspection read this file at all.
  const Json result = inspect_completed_courses(three_students(), file, curriculum(), 1);
  EXPECT_TRUE(result["valid"]) << result["errors"];
  EXPECT_EQ(result["format"], "wide_marker_matrix");
  // 3 + 2 + 3 marks. The boolean cell true counts like the text TRUE.
  EXPECT_EQ(result["total_course_count"], 8);
  EXPECT_EQ(result["records"][2]["source_rows"], Json::array({6}));

  // The matrix reader reports a table without a 학번 column as unknown and does not throw.
  // inspect_completed_courses throws for such a file, as the failure test shows.
  const Json none = parse_course_matrix_locally(course_file({{"이름", "공통국어1"}, {"홍길동", "O"}}), students,
                                                curriculum(), 1);
  EXPECT_EQ(dump_compact_json(none),
            R"({"editable":false,"format":"unknown","requires_ai_structure":true,)"
            R"("confidence":{"status":"uncertain","score":0},"records":[]})");
}

TEST_F(CompletedInspection, EveryMarkSelectsInTheMatrixAndInTheGeneralReader) {
  // The small v is there beside V because marks are compared without regard to case.
  const Names marks = {"○", "V", "✓", "O", "Y", "1", "이수", "v", "신청"};
  std::vector<std::pair<std::string, std::string>> students;
  Rows matrix = {{"학번", "이름", "공통국어1", "공통수학1"}};
  // The same marks under a "1학기[택2]" label row, so the matrix reading is
  // not certain and the general reader decides.
  Rows wide = {{"학번", "이름", "1학기[택2]", "1학기[택2]"}, {nullptr, nullptr, "공통국어1", "공통수학1"}};
  for (size_t i = 0; i < marks.size(); ++i) {
    // Ids run on from 20101, one student per mark. Records come in roster order, which lets the
    // loop below use the mark's index as the record's index.
    const std::string id = std::to_string(20101 + i);
    students.emplace_back(id, "학생" + std::to_string(i));
    matrix.push_back({id, "", marks[i], "O"});
    wide.push_back({id, "", marks[i], "○"});
  }
  const auto roster_file = roster(students);
  // The two course files need different names here only in that each call reads its own; the
  // roster file is shared by both.
  const Json certain = inspect_completed_courses(roster_file, course_file(matrix), curriculum(), 1);
  const Json general = inspect_completed_courses(roster_file, course_file("가로.xlsx", {{"1학년", wide}}), curriculum(), 1);
  EXPECT_EQ(certain["format"], "wide_marker_matrix");
  EXPECT_EQ(general["format"], "wide");
  // Each student must end up with both courses. A mark that a reader missed would leave that
  // record with 공통수학1 alone.
  for (const Json* result : {&certain, &general}) {
    EXPECT_TRUE((*result)["valid"]) << (*result)["errors"];
    for (size_t i = 0; i < marks.size(); ++i) {
      EXPECT_EQ((*result)["records"][i]["courses"], Json::array({"공통국어1", "공통수학1"}))
          << (*result)["format"] << " " << marks[i];
    }
  }

  // Cells that are no marks select nothing.
  const Json not_marks = inspect_completed_courses(
      roster({{"20101", "가"}, {"20102", "나"}, {"20103", "다"}, {"20104", "라"}}),
      course_file({{"학번", "이름", "공통국어1", "공통수학1", "공통영어1"},
                   {20101, "", "O", "O", "0"},
                   {20102, "", "O", "O", "미이수"},
                   {20103, "", "O", "O", "미선택"},
                   {20104, "", "O", "O", "2"}}),
      curriculum(), 1);
  // The third column must stay unselected in each row. 미이수 and 미선택 contain the words 이수 and 선택, so
  // a mark has to match the whole cell, not a part of it.
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(not_marks["records"][i]["courses"], Json::array({"공통국어1", "공통수학1"})) << i;
  }
}

TEST_F(CompletedInspection, UnmatchedStudentsOfACertainMatrixAreListed) {
  // 40 of 42 numbered rows are the roster's: certain, and the other two
  // students must not vanish. A 합계 row is no student.
  std::vector<std::pair<std::string, std::string>> students;
  Rows rows = {{"학번", "이름", "공통국어1", "공통수학1"}};
  for (int i = 0; i < 40; ++i) {
    const std::string id = std::to_string(20101 + i);
    students.emplace_back(id, "학생" + std::to_string(i));
    rows.push_back({id, "", "O", "O"});
  }
  // Index 3 is sheet row 4, between known students. The unmatched record below must name that row
  // even though it is listed last.
  rows.insert(rows.begin() + 3, {30101, "전학생", "O", nullptr});
  // The totals under the course columns are no marks, and 합계 in the id column must not be reported
  // as an unknown student.
  rows.push_back({"합계", nullptr, 41, 40});
  const auto file = course_file(rows);
  const Json result = inspect_completed_courses(roster(students), file, curriculum(), 1);

  EXPECT_EQ(result["format"], "wide_marker_matrix");
  // A certain reading can still be invalid: certainty concerns the layout, validity the match with
  // the roster.
  EXPECT_FALSE(result["valid"]);
  EXPECT_EQ(result["unmatched_student_count"], 1);
  EXPECT_EQ(result["unmatched_student_ids"], Json::array({"30101"}));
  EXPECT_EQ(dump_compact_json(result["errors"]),
            R"([{"type":"unmatched_students","message":"학생 정보에 없는 학번이 1개 있습니다.","student_ids":["30101"]}])");
  // The 40 roster students come first in roster order, and the outside student follows at index
  // 40.
  ASSERT_EQ(result["records"].size(), 41u);
  EXPECT_EQ(result["records"][0]["student_id"], "20101");
  EXPECT_EQ(dump_compact_json(result["records"][40]),
            R"({"student_id":"30101","name":"전학생","courses":["공통국어1"],"matched":false,"source_rows":[4]})");
  // 40 students with 2 courses each give 80, and 80 / 40 = 2.0.
  EXPECT_EQ(result["total_course_count"], 80);  // the unmatched student's course is not the roster's
  EXPECT_EQ(result["average_course_count"], 2.0);
}

TEST_F(CompletedInspection, GeneralReaderLayouts) {
  const auto students = three_students();
  // One layout per case, each with the records and unknown courses expected of the general reader.
  struct Case {
    const char* what;
    Rows rows;
    const char* format;
    Names ids;              // records, in order
    std::string first;      // the first record, compact
    Names unknown_courses;  // sorted
  };
  // In the vertical list the two rows of 20101 merge into one record with sorted courses. In the
  // labelled table the count column is not taken for a course, and "통합 과학1" keeps the file's
  // spelling yet is not unknown. The last table has one known course column, too few for a certain
  // matrix, so it comes out as wide.
  const Case cases[] = {
      {"vertical list, several courses in one cell, an outside student",
       {{"학번", "이름", "과목명"},
        {20102, "김영희", "공통국어1"},
        {20101, "홍길동", "공통수학1, 공통국어1"},
        {"20101.0", "홍길동", "진로탐구"},
        {30101, "외부생", "음악"},
        {20103, "이철수", "문학"}},
       "vertical",
       {"20101", "20102", "20103", "30101"},
       R"({"student_id":"20101","name":"홍길동","courses":["공통국어1","공통수학1","진로탐구"],)"
       R"("matched":true,"source_rows":[3,4]})",
       {"문학", "진로탐구"}},
      {"check table with course names under a label row and a count column before them",
       {{"학번", "이름", "과목수", "1학기[택4]", "1학기[택4]", "1학기[택4]"},
        {nullptr, nullptr, nullptr, "공통국어1", "통합 과학1", "진로탐구"},
        {20101, "홍길동", 2, "○", "○", nullptr},
        {20102, "김영희", 1, nullptr, nullptr, "○"},
        {20103, "이철수", 3, "○", "○", "○"}},
       "wide",
       {"20101", "20102", "20103"},
       R"({"student_id":"20101","name":"홍길동","courses":["공통국어1","통합 과학1"],"matched":true,"source_rows":[3]})",
       {"진로탐구"}},
      {"a matrix with only one curriculum course column",
       {{"학번", "이름", "공통국어1", "진로탐구"},
        {20101, "홍길동", "V", nullptr},
        {20102, "김영희", "V", "V"},
        {20103, "이철수", nullptr, "V"}},
       "wide",
       {"20101", "20102", "20103"},
       R"({"student_id":"20101","name":"홍길동","courses":["공통국어1"],"matched":true,"source_rows":[2]})",
       {"진로탐구"}},
  };
  for (const Case& c : cases) {
    // Each layout is read for grade 1, where 문학 is unknown although the curriculum has it for
    // grade 2.
    const Json result = inspect_completed_courses(students, course_file(c.rows), curriculum(), 1);
    EXPECT_EQ(result["format"], c.format) << c.what;
    EXPECT_EQ(ids_of(result["records"]), c.ids) << c.what;
    EXPECT_EQ(dump_compact_json(result["records"][0]), c.first) << c.what;
    EXPECT_EQ(result["unknown_courses"], Json(c.unknown_courses)) << c.what;
    EXPECT_EQ(result["unknown_course_count"], c.unknown_courses.size()) << c.what;
    // An unknown course is a warning in this inspection and does not appear among the errors.
    EXPECT_EQ(types(result["warnings"]), Names{"unknown_courses"}) << c.what;
    EXPECT_EQ(result["warnings"][0]["message"], "1학년 교육과정에서 찾지 못한 과목이 있습니다.") << c.what;
  }

  // Writes the vertical file again, since the loop ended with the last case's file under that
  // name.
  const Json vertical = inspect_completed_courses(students, course_file(cases[0].rows), curriculum(), 1);
  EXPECT_EQ(dump_compact_json(vertical["records"][3]),
            R"({"student_id":"30101","name":"외부생","courses":["음악"],"matched":false,"source_rows":[5]})");
  EXPECT_EQ(types(vertical["errors"]), Names{"unmatched_students"});
  // The outside student has a course too, but this count covers the roster's three.
  EXPECT_EQ(vertical["students_with_courses"], 3);
}

TEST_F(CompletedInspection, AverageRoundsTiesToEvenAndAMissingCourseListSkipsTheComparison) {
  // 7 + 7 + 7 + 8 = 29 courses over 4 students: 7.25, shown as 7.2.
  const Names all = curriculum()["all_by_grade"]["1"];
  Rows rows = {{"학번", "이름"}};
  for (const std::string& course : all) rows[0].push_back(course);
  std::vector<std::pair<std::string, std::string>> students;
  for (int i = 0; i < 4; ++i) {
    students.emplace_back(std::to_string(20101 + i), "학생" + std::to_string(i));
    std::vector<Json> row = {students.back().first, ""};
    // The first three students lack the eighth course and the fourth has all eight. This gives 29
    // courses and a mean of exactly 7.25, a tie that rounding half up would show as 7.3.
    for (size_t k = 0; k < all.size(); ++k) row.push_back(i < 3 && k == 7 ? Json() : Json("O"));
    rows.push_back(row);
  }
  const auto roster_file = roster(students);
  const Json result = inspect_completed_courses(roster_file, course_file(rows), curriculum(), 1);
  EXPECT_EQ(result["format"], "wide_marker_matrix");
  EXPECT_TRUE(result["valid"]) << result["errors"];
  EXPECT_EQ(result["total_course_count"], 29);
  EXPECT_EQ(result["average_course_count"], 7.2);

  // Without a course list for the grade no course is unknown, and a
  // warning says that the names were not compared.
  Json no_list = curriculum();
  // Removes the list for grade 1 alone; details still describes its courses, and that is not used
  // as a substitute.
  no_list["all_by_grade"].erase("1");
  const Json vertical = inspect_completed_courses(
      roster_file, course_file({{"학번", "과목명"}, {20101, "아무과목"}, {20102, "공통국어1"}}), no_list, 1);
  EXPECT_EQ(vertical["format"], "vertical");
  EXPECT_EQ(vertical["unknown_course_count"], 0);
  EXPECT_EQ(dump_compact_json(vertical["warnings"]),
            R"([{"type":"curriculum_courses_missing","message":"교육과정에서 1학년 과목 목록을 찾지 못해 과목명 대조를 생략했습니다."}])");
  // Four students are on the roster and two in the file. The course 아무과목 counts as completed,
  // since there is no list to refuse it.
  EXPECT_EQ(vertical["missing_student_count"], 2);
}

TEST_F(CompletedInspection, FileWithoutUsableRecordsAsksForStructureRecognition) {
  const auto students = three_students();
  // A header and nothing else: no students, no courses. Marks for students
  // none of whom exist: no courses either.
  const Rows files[] = {
      {{"학번", "이름", "과목명"}},
      {{"학번", "이름", "1학기[택4]"}, {nullptr, nullptr, "공통국어1"}, {20101, "홍길동", nullptr}},
  };
  // The first file has no student rows, so both errors appear. The second has a student whose cell
  // is empty, so the students were found and just the courses are missing.
  const Json expected_errors[] = {
      parse_json(R"([{"type":"no_students","message":"파일에서 학생 자료를 찾지 못했습니다."},
                     {"type":"no_courses","message":"파일에서 선택된 과목을 하나도 인식하지 못했습니다."}])"),
      parse_json(R"([{"type":"no_courses","message":"파일에서 선택된 과목을 하나도 인식하지 못했습니다."}])"),
  };
  for (size_t i = 0; i < 2; ++i) {
    const Json result = inspect_completed_courses(students, course_file(files[i]), curriculum(), 2);
    // This object has its own key order and adds three structure keys; the lists of unmatched and
    // missing students and of unknown courses are absent.
    EXPECT_EQ(keys_of(result),
              (Names{"valid", "editable", "format", "completed_grade", "student_count", "students_with_courses",
                     "missing_student_count", "unmatched_student_count", "total_course_count",
                     "average_course_count", "unknown_course_count", "error_count", "warning_count", "errors",
                     "warnings", "records", "preview", "requires_ai_structure", "structure_confidence",
                     "structure_reasons"}));
    EXPECT_EQ(result["valid"], false);
    EXPECT_EQ(result["editable"], false);
    // The format reads wide even for the first file, whose header is that of a vertical list.
    EXPECT_EQ(result["format"], "wide");
    EXPECT_EQ(result["completed_grade"], 2);
    EXPECT_EQ(result["student_count"], 3);
    // Here the whole roster counts as missing, unlike in the failure object for applied courses,
    // where the count is 0.
    EXPECT_EQ(result["missing_student_count"], 3);
    EXPECT_EQ(result["errors"], expected_errors[i]) << i;
    EXPECT_EQ(result["error_count"], expected_errors[i].size());
    EXPECT_EQ(result["records"], Json::array());
    EXPECT_EQ(result["requires_ai_structure"], true);
    EXPECT_EQ(result["structure_confidence"], 0);
    EXPECT_EQ(result["structure_reasons"],
              Json::array({"학생 또는 신청과목 열을 안정적으로 인식하지 못했습니다."}));
  }

  // Courses only for students outside the roster are an inspection, with
  // every roster student missing and the file's student unmatched.
  const Json outside = inspect_completed_courses(
      students, course_file({{"학번", "과목명"}, {30101, "공통국어1"}, {30102, "음악"}}), curriculum(), 1);
  EXPECT_EQ(types(outside["errors"]), (Names{"empty_courses", "unmatched_students", "missing_students"}));
  EXPECT_EQ(outside["errors"][0]["message"], "기이수 과목 파일에서 선택된 과목을 찾지 못했습니다.");
  EXPECT_EQ(outside["errors"][1]["message"], "학생 정보에 없는 학번이 2개 있습니다.");
  EXPECT_EQ(outside["errors"][2]["message"], "기이수 과목이 확인되지 않은 학생이 3명 있습니다.");
  // No roster student has a course, and the two outside courses do not enter the average.
  EXPECT_EQ(outside["average_course_count"], 0.0);
}

TEST_F(CompletedInspection, BadInputFailsWithItsMessage) {
  const auto students = three_students();
  // Takes the call as a lambda and checks both the kind of the Failure and the start of its
  // message. A call that returns is reported as a test failure, and an exception of another type
  // leaves the lambda and fails the test.
  const auto expect_failure = [](const auto& call, const std::string& message_start) {
    try {
      call();
      ADD_FAILURE() << "no failure for " << message_start;
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), FailureKind::input);
      EXPECT_EQ(std::string(failure.what()).substr(0, message_start.size()), message_start);
    }
  };
  const auto no_id = course_file({{"이름", "과목명"}, {"홍길동", "공통국어1"}});
  // Must run before the next course file is written, because both use the same path. The message
  // ends with a preview of the rows, which shows the user which header was found.
  expect_failure([&] { inspect_completed_courses(students, no_id, curriculum(), 1); },
                 "수강 과목 파일에서 '학번' 열을 찾지 못했습니다.\n\n첫 10행 미리보기:\n이름 / 과목명\n");
  const auto no_courses = course_file({{"학번", "이름"}, {20101, "홍길동"}});
  // There is neither a 과목명 column nor a column of marks, so the general reader takes the wide
  // layout and finds no row of course names.
  expect_failure([&] { inspect_completed_courses(students, no_courses, curriculum(), 1); },
                 "가로형 수강 과목 파일에서 과목명 행을 찾지 못했습니다.");

  const auto not_workbook = folder_ / "가짜.xlsx";
  // Plain text under an .xlsx name: the content decides, not the extension.
  std::ofstream(not_workbook) << "학번,이름\n";
  EXPECT_THROW(inspect_completed_courses(students, not_workbook, curriculum(), 1), Failure);
  // A readable course file, so that the failures below come from the roster.
  const auto good = course_file({{"학번", "과목명"}, {20101, "공통국어1"}});
  EXPECT_THROW(inspect_completed_courses(not_workbook, good, curriculum(), 1), Failure);

  // roster({}) writes an empty roster over the file that students points to, so any check that
  // needs the three students has to stand before this line.
  expect_failure([&] { inspect_completed_courses(roster({}), good, curriculum(), 1); },
                 "학생 정보 파일에서 학생을 찾지 못했습니다.");

  // A roster as uploaded, without the admission year, is not the standard
  // one the project writes.
  const auto raw_roster = folder_ / "명렬표.xlsx";
  platform::write_xlsx_workbook(raw_roster, {{"Sheet1", {{"학번", "이름", "학년"}, {20101, "홍길동", 2}}}});
  EXPECT_THROW(inspect_completed_courses(raw_roster, good, curriculum(), 1), Failure);
}

// The catalog turns curriculum details into uniform entries, sorted by name. Each field is tried
// under several keys, and an empty, zero or false value passes on to the next key.
TEST(CurriculumCourseCatalog, NamesGradesGroupsAndCredits) {
  const Json curriculum = parse_json(R"({"details": [
    {"과목": "화학", "교과군": "과학", "학점": 4, "개설학년": [2, 3]},
    {"과목": "", "과목명": "  문학 ", "교과": "국어", "이수학점": "3.9", "학년": "2학년"},
    {"과목": 0, "교과목": "공통국어1", "과목군": "국어", "단위": "네", "이수학년": 1},
    {"과목": "화 학", "교과군": "중복", "학점": 2, "개설학년": [3]},
    {"과목": "정보", "교과군": false, "교과": "기술·가정", "학점": 0, "이수학점": 2, "개설학년": []},
    {"과목": "   "},
    {"교과군": "이름 없음"},
    "문자열",
    {"과목": "음악", "개설학년": ["3학년", 1], "학점": true}
  ]})");
  // From the details above: "3.9" credits become 3, "2학년" becomes grade 2, and credits of "네" or
  // true become 0. 정보 skips its zero 학점 for the 2 of 이수학점, and its empty grade list gives null. "화
  // 학" has the comparison form of 화학 and is dropped as a repeat. Entries without a name, and the
  // one that is no object, are left out.
  EXPECT_EQ(dump_compact_json(build_curriculum_course_catalog(curriculum)),
            R"([{"name":"공통국어1","normalized_name":"공통국어1","grade":1,"group":"국어","credits":0},)"
            R"({"name":"문학","normalized_name":"문학","grade":2,"group":"국어","credits":3},)"
            R"({"name":"음악","normalized_name":"음악","grade":3,"group":"","credits":0},)"
            R"({"name":"정보","normalized_name":"정보","grade":null,"group":"기술·가정","credits":2},)"
            R"({"name":"화학","normalized_name":"화학","grade":2,"group":"과학","credits":4}])");

  // Reduces a catalog to its names in order; std::nullopt asks for the courses of every grade.
  const auto names = [&](const Json& document, std::optional<int64_t> grade) {
    Names out;
    for (const Json& entry : build_curriculum_course_catalog(document, grade)) out.push_back(entry["name"]);
    return out;
  };
  // A grade keeps the courses of that grade and those without one; another
  // grade's detail of the same name never hides it.
  EXPECT_EQ(names(curriculum, 2), (Names{"문학", "정보", "화학"}));
  // The first grade of a list is the one that counts, so 화학 with [2, 3] belongs to grade 2 and 음악
  // with ["3학년", 1] to grade 3. For grade 3 the filter therefore runs before repeats are dropped,
  // and the second entry "화 학" remains.
  EXPECT_EQ(names(curriculum, 3), (Names{"음악", "정보", "화 학"}));
  EXPECT_EQ(names(curriculum, 1), (Names{"공통국어1", "정보"}));
  // A document that is no object, or whose details are no array, gives an empty catalog and no
  // failure.
  EXPECT_EQ(names(Json::array(), std::nullopt), Names{});
  EXPECT_EQ(names(parse_json(R"({"details": {"과목": "화학"}})"), std::nullopt), Names{});
}

}  // namespace
}  // namespace agent::analyzer
