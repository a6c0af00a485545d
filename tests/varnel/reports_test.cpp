// Completion reports and grade reports: their periods, course names,
// scores, title lines and header rows.
#include <gtest/gtest.h>

#include "agent/core/failure.h"
#include "agent/varnel/completion_report.h"
#include "agent/varnel/grade_report.h"

namespace agent::varnel {
namespace {

TEST(VarnelReports, CompletionPeriods) {
  struct Case {
    const char* date;
    int64_t year, semester;
  } cases[] = {{"2026-02-10", 2025, 2}, {"2025-09-01", 2025, 2}, {"2025-03-02", 2025, 1}, {"2025.3.4", 2025, 1},
               {"2025년 8월", 2025, 1},   {"2025-12-01 08:30:00", 2025, 2}, {"2025-01-31", 2024, 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(varnel_completion_period(c.date), std::make_pair(c.year, c.semester)) << c.date;
  }
  for (const char* bad : {"", "20250304", "3월 4일"}) {
    try {
      varnel_completion_period(bad);
      ADD_FAILURE() << bad;
    } catch (const Failure& failure) {
      EXPECT_EQ(std::string(failure.what()), std::string("교육 시작일을 확인할 수 없습니다: ") + bad);
    }
  }
  const auto columns = varnel_completion_header_map({"기관명(타학교)", "반", "번호", "성명", "교육 시작일", "상태", "학급"});
  ASSERT_TRUE(columns);
  EXPECT_EQ((*columns)[static_cast<size_t>(CompletionField::class_number)], 6u) << "a later cell replaces";
  EXPECT_FALSE(varnel_completion_header_map({"기관명", "반", "번호", "성명", "종료일자", "상태"}));
}

TEST(VarnelReports, GradeCoursesAndScores) {
  EXPECT_EQ(normalize_varnel_grade_course(" * *심화 수학Ⅰ (3) "), "심화 수학Ⅰ");
  EXPECT_EQ(normalize_varnel_grade_course("과학탐구실험( 2.5 )"), "과학탐구실험");
  EXPECT_EQ(normalize_varnel_grade_course("물리학(실험)"), "물리학(실험)");
  for (const char* score : {"85", "-1.5", "1,024", "92(3)", "88.5(+2)", " 7 "}) {
    EXPECT_TRUE(has_varnel_grade_score(score)) << score;
  }
  for (const char* none : {"", "-", ".", "·", "결시", "미이수", "()", "( )", "--", "A", "85점", "1.", "(3)"}) {
    EXPECT_FALSE(has_varnel_grade_score(none)) << none;
  }
}

TEST(VarnelReports, GradeReportTitlesAndHeaders) {
  using Rows = std::vector<std::vector<std::string>>;
  const Rows body = {{"번호", "성명", "교과목", "*심화 수학Ⅰ(3)", "과학탐구실험"},
                     {"7", "김하늘", "합계", "92", "결시"},
                     {"", "", "석차", "", ""},
                     {"", "", "성 취 도", "A", "p"},
                     {"8", "이바다", "합계", "", "결시"},
                     {"", "", "성취도", "", ""},
                     {"x", "번호없음", "합계", "90", ""},
                     {"9", "", "합계", "90", ""}};
  Rows titled = {{"2025학년도 1학기", "2학년 3반 성적표", "", "", ""}};
  titled.insert(titled.end(), body.begin(), body.end());
  const Json parsed = parse_varnel_grade_report_sheets({{"3반", titled, {}}}, "성적.xlsx");
  EXPECT_EQ(parsed["report"], Json({{"academic_year", 2025}, {"semester", 1}, {"grade", 2}, {"class_number", 3}}));
  ASSERT_EQ(parsed["records"].size(), 2u) << parsed.dump();
  EXPECT_EQ(parsed["records"][0]["student_id"], "20307");
  EXPECT_EQ(parsed["records"][0]["course_name"], "심화 수학Ⅰ");
  EXPECT_EQ(parsed["records"][0]["excel_row"], 3);
  EXPECT_EQ(parsed["records"][1]["score"], "P");
  EXPECT_EQ(parsed["student_count"], 1);

  // A title split over two rows is no title line: the sheet is passed over.
  Rows split = {{"2025학년도 1학기", "", "", "", ""}, {"2학년 3반", "", "", "", ""}};
  split.insert(split.end(), body.begin(), body.end());
  try {
    parse_varnel_grade_report_sheets({{"3반", split, {}}}, "성적.xlsx");
    ADD_FAILURE();
  } catch (const Failure& failure) {
    EXPECT_STREQ(failure.what(), "성적.xlsx: 성적이 있는 바넬 과목을 찾지 못했습니다.");
  }
  // The same student and course in two sheets give one record, the last read.
  Rows again = titled;
  again[2][3] = "77";
  const Json merged = parse_varnel_grade_report_sheets({{"a", titled, {}}, {"b", again, {}}}, "성적.xlsx");
  ASSERT_EQ(merged["records"].size(), 2u);
  EXPECT_EQ(merged["records"][0]["score"], "77");
  EXPECT_EQ(merged["records"][0]["sheet_name"], "b");

  // An attendance number that no student number holds composes none: the
  // course result stays (matching goes by name), without a made-up number.
  Rows hundred = {{"2025학년도 1학기", "2학년 3반 성적표", "", "", ""},
                  {"번호", "성명", "교과목", "과학탐구실험", ""},
                  {"123", "김하늘", "합계", "92", ""}};
  const Json beyond = parse_varnel_grade_report_sheets({{"3반", hundred, {}}}, "성적.xlsx");
  ASSERT_EQ(beyond["records"].size(), 1u) << beyond.dump();
  EXPECT_EQ(beyond["records"][0]["student_number"], 123);
  EXPECT_EQ(beyond["records"][0]["student_id"], "");
}

}  // namespace
}  // namespace agent::varnel
