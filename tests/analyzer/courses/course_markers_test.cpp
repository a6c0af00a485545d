#include "agent/analyzer/courses/course_markers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "agent/analyzer/courses/rounding.h"

namespace agent::analyzer {
namespace {

struct MarkCase {
  const char* cell;
  bool selected;       // is_selected_marker
  bool matrix_mark;    // is_course_selection_marker
  bool any_mark;       // is_course_mark_cell
};

TEST(CourseMarkers, SelectionMarksOfCheckTablesAndMatrices) {
  const MarkCase cases[] = {
      {"○", true, true, true},        {" V ", true, true, true},     {"v", true, true, true},
      {"1", true, true, true},        {"1.0", true, false, true},    {"1e0", true, false, true},
      {"신청", true, true, true},     {"선택", true, true, true},    {"이수", true, true, true},
      {"수강", true, true, true},     {"수강중", true, true, true},  {"수강 중", true, false, true},
      {"yes", true, true, true},      {"True", true, true, true},    {"✔", true, false, true},
      {"∨", true, false, true},       {"✓", true, true, true},       {"●", true, true, true},
      {"0", false, false, true},      {"2", false, false, true},     {"미선택", false, false, true},
      {"없음", false, false, true},   {"미이수", false, false, true}, {"nan", false, false, true},
      {"", false, false, false},      {"  ", false, false, false},   {"문학", false, false, false},
      {"X", false, false, false},     {"ｏ", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_selected_marker(c.cell), c.selected) << c.cell;
    EXPECT_EQ(is_course_selection_marker(c.cell), c.matrix_mark) << c.cell;
    EXPECT_EQ(is_course_mark_cell(c.cell), c.any_mark) << c.cell;
  }
  // Matrix cells may arrive as document values; a boolean true reads "True".
  EXPECT_TRUE(is_course_selection_marker(Json(true)));
  EXPECT_TRUE(is_course_selection_marker(Json(1)));
  EXPECT_FALSE(is_course_selection_marker(Json(false)));
  EXPECT_FALSE(is_course_selection_marker(Json(nullptr)));
  // The long s upper-cases to S, as Unicode upper-casing has it.
  EXPECT_TRUE(is_course_selection_marker("ye\u017F"));
}

TEST(CourseMarkers, SummaryAndTitleRowsAreNoStudents) {
  for (const char* value : {"", "  ", "합계", " 학 번 ", "학생번호", "계", "번호", "순번", "전체", "총합"}) {
    EXPECT_TRUE(is_summary_or_invalid_student_id(value)) << value;
  }
  for (const char* value : {"20101", "홍길동", "합계1"}) EXPECT_FALSE(is_summary_or_invalid_student_id(value)) << value;
  EXPECT_TRUE(is_summary_or_invalid_student_id(Json(nullptr)));
  EXPECT_FALSE(is_summary_or_invalid_student_id(Json(20101)));
}

TEST(CourseMarkers, FloatLiteralsAsAFloatParserReadsThem) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  const Case cases[] = {{"1", 1.0},          {"+1", 1.0},        {"-2.5", -2.5},   {".5", 0.5},
                        {"5.", 5.0},          {"1e0", 1.0},       {"2E-1", 0.2},    {"\uFF11", 1.0},
                        {"1e400", INFINITY},  {"-inf", -INFINITY}, {"Infinity", INFINITY},
                        {".", std::nullopt},  {"1e", std::nullopt}, {"e5", std::nullopt},
                        {"0x1A", std::nullopt}, {"1.2.3", std::nullopt}, {"infin", std::nullopt},
                        {"", std::nullopt},   {"1 0", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_float_text(c.text), c.value) << c.text;
  ASSERT_TRUE(parse_float_text("NaN").has_value());
  EXPECT_TRUE(std::isnan(*parse_float_text("NaN")));
}

TEST(CourseMarkers, RoundingOfReportedFiguresGoesToEvenOnExactTies) {
  EXPECT_EQ(round_to_decimals(29.0 / 4.0, 1), 7.2);
  EXPECT_EQ(round_to_decimals(7.35, 1), 7.3);  // the double lies below the tie
  EXPECT_EQ(round_to_decimals(0.125, 2), 0.12);
  EXPECT_EQ(round_to_decimals(200.0 / 3.0, 1), 66.7);
  EXPECT_EQ(round_to_decimals(0.0, 1), 0.0);
}

}  // namespace
}  // namespace agent::analyzer
