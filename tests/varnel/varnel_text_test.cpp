// The comparison forms, numbers, keys and ids of the Varnel programme.
#include <gtest/gtest.h>

#include "agent/core/failure.h"
#include "agent/varnel/varnel_text.h"
#include "agent/varnel/roster.h"

namespace agent::varnel {
namespace {

TEST(VarnelText, ComparisonForms) {
  EXPECT_EQ(normalize_varnel_value(Json("  인천 ○○ 고등학교 ")), "인천○○고등학교");
  EXPECT_EQ(normalize_varnel_value(Json("심화 수학Ⅰ")), normalize_varnel_value(Json("심화수학ⅰ")));
  EXPECT_EQ(normalize_varnel_value(Json("A-B·C")), "a-b·c") << "marks stay";
  EXPECT_EQ(normalize_varnel_value(Json()), "");
  EXPECT_EQ(normalize_varnel_value(Json(3)), "3");
  EXPECT_EQ(normalize_varnel_roster_header(" [학생] 소속_학교 (이름)·ㆍ{} "), "학생소속학교이름");
  EXPECT_EQ(make_varnel_match_key("인천○○고", "공동교육과정", "심화 수학Ⅰ"), "인천○○고|공동교육과정|심화수학ⅰ");
}

TEST(VarnelText, RosterIntegersAreFinitePositiveWholeNumbers) {
  struct Case {
    const char* text;
    std::optional<int64_t> expected;
  } cases[] = {{"2", 2},      {" 2.0 ", 2},      {"3.9", 3},          {"1e1", 10},  {"0", std::nullopt},
               {"-1", std::nullopt}, {"3반", std::nullopt}, {"", std::nullopt}, {"inf", std::nullopt},
               {"nan", std::nullopt}, {"1e400", std::nullopt}, {"1e300", std::nullopt}, {"0.5", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(read_varnel_integer(c.text), c.expected) << c.text;
  try {
    varnel_integer(" 3반 ", "반");
    FAIL();
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), FailureKind::input);
    EXPECT_STREQ(failure.what(), "반 값이 올바르지 않습니다: 3반");
  }
  EXPECT_EQ(varnel_integer("99", "반", 99), 99);
  try {
    varnel_integer(" 100 ", "반", 99);
    FAIL();
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), FailureKind::input);
    EXPECT_STREQ(failure.what(), "반 값이 올바르지 않습니다: 100");
  }
}

TEST(VarnelText, ActualGradeIdsAndPeriodKeys) {
  EXPECT_EQ(calculate_varnel_actual_grade(Json(2025), Json(2024)), 2);
  EXPECT_EQ(calculate_varnel_actual_grade(Json("2025"), Json("2025")), 1);
  EXPECT_EQ(calculate_varnel_actual_grade(Json(2025), Json(2021)), 0);
  EXPECT_EQ(calculate_varnel_actual_grade(Json(2025), Json("")), 0);
  EXPECT_EQ(calculate_varnel_actual_grade(Json(2025), Json()), 0);
  const std::string id = make_varnel_registration_id("2025-1", "20307", "a|b|c");
  EXPECT_EQ(id.size(), 24u);
  EXPECT_EQ(id, make_varnel_registration_id("2025-1", "20307", "a|b|c"));
  EXPECT_NE(id, make_varnel_registration_id("2025-2", "20307", "a|b|c"));
  for (const char* good : {"2025-1", "2031-2"}) EXPECT_TRUE(is_varnel_period_key(good)) << good;
  for (const char* bad : {"2025-3", "1999-1", "2025-01", " 2025-1", "20a5-1", ""}) {
    EXPECT_FALSE(is_varnel_period_key(bad)) << bad;
  }
}

TEST(VarnelText, RosterHeaderFields) {
  struct Case {
    const char* header;
    std::optional<RosterField> field;
  } cases[] = {
      {"운영유형", RosterField::course_type},   {"과목유형", RosterField::course_type},
      {"운영교", RosterField::center_school},   {"학교", RosterField::center_school},
      {"중심 학교", RosterField::center_school}, {"강좌명", RosterField::course_name},
      {"[과목명]", RosterField::course_name},   {"재적교", RosterField::student_school},
      {"학생 소속학교", RosterField::student_school}, {"학년", RosterField::grade},
      {"재학학년", RosterField::grade},         {"학급", RosterField::class_number},
      {"반번호", RosterField::class_number},    {"반", RosterField::class_number},
      {"출석번호", RosterField::student_number}, {"학생번호", RosterField::student_number},
      {"성명", RosterField::name},              {"학생명", RosterField::name},
      {"비고", std::nullopt},                   {"  ", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(varnel_roster_header_field(c.header), c.field) << c.header;
}

}  // namespace
}  // namespace agent::varnel
