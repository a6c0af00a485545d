// Reading official grade lists and linking their rows to the roster.
#include "agent/analyzer/grade_reports/official_grade_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/platform/atomic_file.h"
#include "agent/core/failure.h"
#include "agent/platform/xlsx_writer.h"
#include "support/failure_message.h"
#include "support/temp_folder.h"

namespace agent::analyzer {
namespace {

using Rows = std::vector<std::vector<Json>>;
using testing::TempFolder;

std::filesystem::path fixture(const std::string& name) {
  return std::filesystem::path(AGENT_SOURCE_DIR) / "tests" / "fixtures" / "grade_reports" / name;
}

// A list as schools export it: title rows, the header, the students.
Rows report_rows(const std::vector<std::string>& title, const std::vector<Json>& header, const Rows& students) {
  Rows rows;
  for (const std::string& line : title) rows.push_back({line});
  rows.push_back(header);
  for (const auto& row : students) rows.push_back(row);
  return rows;
}

class GradeReportFiles : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::vector<platform::XlsxSheet>& sheets) {
    const auto path = folder / ("report" + std::to_string(++count) + ".xlsx");
    platform::write_xlsx_workbook(path, sheets);
    return path;
  }
  std::filesystem::path write(const Rows& rows) { return write(std::vector<platform::XlsxSheet>{{"Sheet1", rows}}); }

  TempFolder folder;
  int count = 0;
};

Json courses_by_name(const Json& report) {
  Json out = Json::object();
  for (const Json& record : report["records"]) {
    out[record["source_name"].get<std::string>() + "/" + std::to_string(record["source_class"].get<int>())] =
        record["courses"];
  }
  return out;
}

TEST(GradeReportCells, ScoresMarksNumbersAndCourseNames) {
  struct ScoreCase {
    const char* cell;
    bool taken;
  };
  for (const ScoreCase& c : std::vector<ScoreCase>{
           {"0", true}, {"85.5", true}, {" 92 ", true}, {"-3", true}, {"1e-05", true}, {"1.5e+16", true},
           {"P", true}, {"p", true}, {"A", true}, {" b ", true}, {"E", true},  // pass and achievement marks
           {"F", false}, {"-", false}, {"", false}, {"  ", false}, {"True", false}, {"False", false},
           {"G", false}, {"AB", false}, {"85점", false}, {"8.", false}, {".5", false}, {"e5", false}}) {
    EXPECT_EQ(official_grade_report_has_score(c.cell), c.taken) << c.cell;
  }

  struct NumberCase {
    const char* cell;
    std::optional<int64_t> value;
  };
  for (const NumberCase& c : std::vector<NumberCase>{{"1", 1}, {"1.0", 1}, {" 12 ", 12}, {"3e1", 30}, {"-2", -2},
                                                      {"1반", std::nullopt}, {"1.5", std::nullopt},
                                                      {"", std::nullopt}, {"inf", std::nullopt},
                                                      {"nan", std::nullopt}, {"１", std::nullopt}}) {
    EXPECT_EQ(official_grade_report_number(c.cell), c.value) << c.cell;
  }

  for (const auto& [header, name] : std::vector<std::pair<const char*, const char*>>{
           {"공통국어1(4)", "공통국어1"}, {"일본어(3)", "일본어"}, {" 국어 (2.5) ", "국어"}, {"수학Ⅰ", "수학Ⅰ"},
           {"미술(창작)", "미술(창작)"}, {"화학(.5)", "화학(.5)"}, {"물리(4", "물리(4"}, {"(4)", ""},
           {"영어(4) 심화", "영어(4) 심화"}}) {
    EXPECT_EQ(normalize_official_grade_course_name(header), name) << header;
  }
}

// The committed lists, as xlwt and openpyxl write them: title rows, header
// cells merged over two rows, credit marks, 평균 and 석차, pass marks and
// achievement letters.
TEST(GradeReportFixtures, ExportedListsReadAlikeInBothFormats) {
  const Json xls = parse_official_grade_report_locally(fixture("grade1_2024_s1.xls"));
  const Json xlsx = parse_official_grade_report_locally(fixture("grade1_2024_s1.xlsx"));
  EXPECT_EQ(xls, xlsx);
  EXPECT_EQ(xls["period_key"], "2024-1-1");
  EXPECT_EQ(xls["header_row"], 4);
  EXPECT_EQ(xls["sheet_name"], "성적일람표");
  EXPECT_EQ(xls["course_headers"], (Json{"공통국어1", "공통수학1", "통합과학1", "체육1", "음악", "진로와 직업"}));
  ASSERT_EQ(xls["records"].size(), 6u) << "the caption row and the signature line are no students";
  EXPECT_EQ(xls["records"][0],
            (Json{{"source_excel_row", 6}, {"source_class", 1}, {"source_number", 1}, {"source_name", "김민준"},
                  {"courses", {"공통국어1", "공통수학1", "통합과학1", "체육1", "음악", "진로와 직업"}}}));
  const Json courses = courses_by_name(xls);
  EXPECT_EQ(courses["이서연/1"], (Json{"공통국어1", "공통수학1", "통합과학1", "체육1", "음악", "진로와 직업"}))
      << "a score of 0 is a score";
  EXPECT_EQ(courses["박지호/1"], (Json{"공통국어1", "공통수학1", "체육1", "진로와 직업"})) << "empty and - are not";
  EXPECT_EQ(courses["김민준/2"], (Json{"공통국어1", "공통수학1", "통합과학1", "체육1", "음악"}));
  EXPECT_EQ(xls["records"][4]["source_number"], 2) << "a number kept as text";
  EXPECT_EQ(xls["other_sheets"], Json::array());

  const Json second = parse_official_grade_report_locally(fixture("grade1_2024_s2.xlsx"));
  EXPECT_EQ(second["period_key"], "2024-2-1");
  EXPECT_EQ(second["course_headers"], (Json{"공통국어2", "공통수학2", "통합과학2", "체육2", "미술"}));
  EXPECT_EQ(courses_by_name(second)["최유나/2"], (Json{"공통국어2", "공통수학2", "통합과학2", "체육2"}))
      << "F is no pass";

  // One class per sheet: the sheet with the most students, the others named.
  const Json by_class = parse_official_grade_report_locally(fixture("grade2_2025_s1_by_class.xls"));
  EXPECT_EQ(by_class["period_key"], "2025-1-2");
  EXPECT_EQ(by_class["sheet_name"], "1반");
  EXPECT_EQ(by_class["records"].size(), 3u);
  EXPECT_EQ(by_class["other_sheets"], (Json::array({{{"sheet_name", "2반"}, {"record_count", 2}}})));
}

TEST_F(GradeReportFiles, PeriodFromTheTitleArea) {
  const std::vector<Json> header = {"반", "번호", "성명", "국어"};
  const Rows student = {{1, 1, "가", 90}};
  struct Case {
    std::vector<std::string> title;
    const char* period_or_error;
  };
  for (const Case& c : std::vector<Case>{
           {{"2025학년도 1학기 전과목 성적 일람표", "학교: 가나고", "2학년"}, "2025-1-2"},
           {{"2023학년도 2학기", "1학년"}, "2023-2-1"},  // not grade 3 from 2023학년도
           {{"2024 학년도 제 2 학기 3 학년"}, "2024-2-3"},
           {{"1학년 2학기 2022학년도"}, "2022-2-1"},
           {{"1학기 1학년"}, "성적표에서 학년도를 찾지 못했습니다."},
           {{"2025학년도 1학년"}, "성적표에서 학기를 찾지 못했습니다."},
           {{"2025학년도 3학기 1학년"}, "성적표에서 학기를 찾지 못했습니다."},
           {{"2025학년도 1학기 4학년"}, "성적표에서 이수 학년을 찾지 못했습니다."},
           {{"2025학년도 1학기"}, "성적표에서 이수 학년을 찾지 못했습니다."},
           {{}, "성적표에서 학년도를 찾지 못했습니다."}}) {
    const auto path = write(report_rows(c.title, header, student));
    try {
      EXPECT_EQ(parse_official_grade_report_locally(path)["period_key"], c.period_or_error) << c.title.size();
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), FailureKind::input);
      EXPECT_STREQ(failure.what(), c.period_or_error);
    }
  }

  // Only the first 15 rows count as title when the header is further down.
  Rows far = report_rows({"2025학년도 1학기"}, header, student);
  far.insert(far.begin() + 1, 14, std::vector<Json>{"안내"});
  far.insert(far.begin() + 15, std::vector<Json>{"2학년"});  // row 16; the header is in row 17
  EXPECT_EQ(testing::failure_message([&] { parse_official_grade_report_locally(write(far)); }),
            "성적표에서 이수 학년을 찾지 못했습니다.");
  far.erase(far.begin() + 1);  // now the 2학년 line is row 15
  EXPECT_EQ(parse_official_grade_report_locally(write(far))["period_key"], "2025-1-2");
}

TEST_F(GradeReportFiles, ColumnsAndRows) {
  const std::vector<std::string> title = {"2025학년도 1학기 2학년"};
  // 성명 first: the class and number columns right of it are not courses.
  const Json report = parse_official_grade_report_locally(write(report_rows(
      title, {"학생명", "학급", "출석번호", "국어(4)", "평균", "석차 ", "", "수학(4)", "수 학(3)", "과목수", "비 고"},
      {{"가", 1, 1, 90, 88, 1, 5, 70, 60, 3, "x"},
       {"나", "1.0", "2", "-", 10, 2, "", "P", "", 2, ""},
       {"다", "1반", 3, 80, 0, 0, "", 50, 50, 2, ""},
       {"", 1, 4, 80, 0, 0, "", 50, 50, 2, ""},
       {"라", 1, "", 80, 0, 0, "", 50, 50, 2, ""},
       {"마", 2, 1, "", "", "", "", "", "", "", ""}})));
  EXPECT_EQ(report["course_headers"], (Json{"국어", "수학", "수 학"}));
  ASSERT_EQ(report["records"].size(), 3u) << report["records"].dump();
  EXPECT_EQ(report["records"][0]["courses"], (Json{"국어", "수학", "수 학"}));
  EXPECT_EQ(report["records"][1]["source_class"], 1);
  EXPECT_EQ(report["records"][1]["courses"], (Json{"수학"}));
  EXPECT_EQ(report["records"][2]["source_name"], "마");
  EXPECT_EQ(report["records"][2]["courses"], Json::array()) << "a student without courses is still a row";

  // A course name twice keeps one.
  const Json twice = parse_official_grade_report_locally(
      write(report_rows(title, {"반", "번호", "성명", "국어(4)", "국어(2)"}, {{1, 1, "가", 90, 80}})));
  EXPECT_EQ(twice["records"][0]["courses"], (Json{"국어"}));

  // The header row must be among the first 30 rows; the header names of
  // one kind count leftmost first.
  Rows late = report_rows(title, {"반", "번호", "성명", "국어"}, {{1, 1, "가", 90}});
  late.insert(late.begin() + 1, 29, std::vector<Json>{"."});
  EXPECT_EQ(testing::failure_message([&] { parse_official_grade_report_locally(write(late)); }),
            "전과목 성적 일람표 구조를 찾지 못했습니다.");
  const Json doubled = parse_official_grade_report_locally(
      write(report_rows(title, {"반", "반", "번호", "성명", "국어"}, {{1, "x", 2, "가", 90}})));
  EXPECT_EQ(doubled["records"][0]["source_number"], 2);
  EXPECT_EQ(doubled["course_headers"], Json{"국어"});
}

TEST_F(GradeReportFiles, ChoiceOfSheetAndWhatIsNoGradeList) {
  auto sheet = [](const std::string& name, const std::string& period, int students) {
    Rows rows = report_rows({period}, {"반", "번호", "성명", "국어"}, {});
    for (int i = 1; i <= students; ++i) rows.push_back({1, i, "학생" + std::to_string(i), 80});
    return platform::XlsxSheet{name, rows};
  };
  const Json most = parse_official_grade_report_locally(
      write({{"표지", {{"2025학년도 성적"}}}, sheet("가", "2025학년도 1학기 2학년", 28),
             sheet("나", "2025학년도 1학기 2학년", 30), sheet("다", "2025학년도 1학기 2학년", 30)}));
  EXPECT_EQ(most["sheet_name"], "나") << "the most records, the earlier on a tie";
  EXPECT_EQ(most["other_sheets"], (Json::array({{{"sheet_name", "가"}, {"record_count", 28}},
                                                {{"sheet_name", "다"}, {"record_count", 30}}})));

  // A sheet with a header row whose title lacks the period stops the parse,
  // even when a later sheet would do.
  EXPECT_EQ(testing::failure_message([&] {
              parse_official_grade_report_locally(
                  write({sheet("가", "성적 일람표", 3), sheet("나", "2025학년도 1학기 2학년", 3)}));
            }),
            "성적표에서 학년도를 찾지 못했습니다.");

  for (const Rows& rows : std::vector<Rows>{
           {{"2025학년도 1학기 2학년"}, {"학번", "이름", "국어"}, {20101, "가", 90}},       // no class and number
           report_rows({"2025학년도 1학기 2학년"}, {"반", "번호", "성명", "평균", "석차"}, {{1, 1, "가", 80, 1}}),
           report_rows({"2025학년도 1학기 2학년"}, {"반", "번호", "성명", "국어"}, {{"", "", "합계", 80}})}) {
    EXPECT_EQ(testing::failure_message([&] { parse_official_grade_report_locally(write(rows)); }),
              "전과목 성적 일람표 구조를 찾지 못했습니다.");
  }
  EXPECT_EQ(testing::failure_message([&] { parse_official_grade_report_locally(write(std::vector<platform::XlsxSheet>{{"빈 시트", {}}})); }),
            "전과목 성적 일람표 구조를 찾지 못했습니다.");
  // Not a workbook at all: the reader's own message.
  write_file_atomically(folder / "not.xlsx", "반,번호,성명");
  EXPECT_FALSE(testing::failure_message([&] { parse_official_grade_report_locally(folder / "not.xlsx"); }).empty());
}

Json report_of(const Json& rows) {
  return Json{{"period_key", "2025-1-2"}, {"academic_year", 2025}, {"semester", 1}, {"completed_grade", 2},
              {"sheet_name", "1반"},      {"records", rows},        {"other_sheets", Json::array()}};
}

Json row(int excel_row, int klass, int number, const std::string& name, const std::vector<std::string>& courses) {
  return Json{{"source_excel_row", excel_row}, {"source_class", klass}, {"source_number", number},
              {"source_name", name}, {"courses", courses}};
}

TEST(GradeReportMatching, NamesLinkUniquelyOrWaitForTheTeacher) {
  const Json students = parse_json(R"([
    {"student_id": "20101", "name": "김민준", "admission_year": 2024, "current_grade": 2},
    {"student_id": "20102.0", "name": "이서연", "admission_year": 2024, "current_grade": 2},
    {"student_id": "20103", "name": "박지호"},
    {"student_id": "20104", "name": "김민준", "class": 3, "번호": 4, "현재학년": 2, "입학년도": 2024},
    {"학번": "20105", "성명": "최유나"},
    {"student_id": "", "name": "번호없음"},
    {"student_id": "20107", "name": " "}
  ])");
  const Json report = report_of(Json{row(6, 1, 1, "김민준", {"문학"}), row(7, 1, 2, "이서연", {"대수"}),
                                     row(8, 2, 1, "박지호", {"문학"}), row(9, 2, 2, "박 지호", {}),
                                     row(10, 2, 3, "김민준", {"대수"}), row(11, 2, 5, "최유나", {"영어"}),
                                     row(12, 3, 1, "한도윤", {"문학"}), row(13, 3, 2, "번호없음", {})});
  const Json result = match_official_grade_report_students(report, students);

  EXPECT_EQ(result["period_key"], "2025-1-2");
  EXPECT_EQ(result["completed_grade"], 2);
  EXPECT_EQ(result["summary"], (Json{{"source_student_count", 8}, {"auto_matched_count", 2},
                                     {"ambiguous_name_count", 2}, {"ambiguous_source_count", 4},
                                     {"unmatched_count", 2}}));
  // Code-point order of the normalised names: 김민준, 박지호, 번호없음, 이서연, 최유나, 한도윤.
  ASSERT_EQ(result["auto_matches"].size(), 2u);
  EXPECT_EQ(result["auto_matches"][0],
            (Json{{"student_id", "20102"}, {"student_name", "이서연"}, {"source_excel_row", 7}, {"source_class", 1},
                  {"source_number", 2}, {"courses", {"대수"}}, {"match_method", "unique_name"}}));
  EXPECT_EQ(result["auto_matches"][1]["student_id"], "20105") << "number and name from 학번 and 성명";

  const Json& same_name = result["ambiguous_groups"][0];
  EXPECT_EQ(same_name["ambiguity_id"], "2025-1-2:김민준");
  EXPECT_EQ(same_name["name"], "김민준");
  EXPECT_EQ(same_name["reason"], "성적표 또는 현재 프로젝트에 동명이인이 있음");
  ASSERT_EQ(same_name["source_records"].size(), 2u);
  EXPECT_EQ(same_name["source_records"][1],
            (Json{{"source_key", "2025-1-2:10"}, {"source_excel_row", 10}, {"source_class", 2},
                  {"source_number", 3}, {"courses", {"대수"}}}));
  EXPECT_EQ(same_name["current_candidates"],
            (Json::array({{{"student_id", "20101"}, {"name", "김민준"}, {"grade", 2}, {"class", ""},
                           {"number", ""}, {"admission_year", 2024}},
                          {{"student_id", "20104"}, {"name", "김민준"}, {"grade", 2}, {"class", 3},
                           {"number", 4}, {"admission_year", 2024}}})));
  // A blank inside a name is still the same name: one student, two rows.
  const Json& spaced = result["ambiguous_groups"][1];
  EXPECT_EQ(spaced["name"], "박지호");
  EXPECT_EQ(spaced["source_records"].size(), 2u);
  EXPECT_EQ(spaced["current_candidates"].size(), 1u);

  ASSERT_EQ(result["unmatched_records"].size(), 2u);
  EXPECT_EQ(result["unmatched_records"][0]["source_name"], "번호없음") << "a student without a number is no candidate";
  EXPECT_EQ(result["unmatched_records"][1],
            (Json{{"source_excel_row", 12}, {"source_name", "한도윤"}, {"source_class", 3}, {"source_number", 1},
                  {"courses", {"문학"}}, {"reason", "현재 프로젝트 학생 명단에 같은 이름이 없음"}}));
  EXPECT_EQ(result["warnings"], Json::array());

  Json other_sheets = report_of(Json::array());
  other_sheets["other_sheets"] = Json::array({{{"sheet_name", "2반"}, {"record_count", 2}},
                                              {{"sheet_name", "3반"}, {"record_count", 30}}});
  const Json warned = match_official_grade_report_students(other_sheets, students);
  ASSERT_EQ(warned["warnings"].size(), 1u);
  EXPECT_EQ(warned["warnings"][0]["type"], "other_sheets");
  EXPECT_EQ(warned["warnings"][0]["sheets"], (Json{"2반", "3반"}));
  EXPECT_EQ(warned["warnings"][0]["message"],
            "'1반' 시트의 학생만 읽었습니다. 다른 시트(2반, 3반)에도 학생 행이 있으니 그 시트는 따로 나누어 등록해 주세요.");
  EXPECT_EQ(warned["summary"]["source_student_count"], 0);
}

}  // namespace
}  // namespace agent::analyzer
