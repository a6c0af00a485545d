/*
 * Checks calculate_credit_summary on a small curriculum built in memory. The tests pass it course
 * names, a pointer to the curriculum and, where needed, varnel records, group minimums and a flag
 * for the graduation check, then read the returned Json by key. The expected numbers hang
 * together: varnel credits raise the standard total from 174, and the standard total sets the cap
 * on 국어, 수학 and 영어 credits. The last test calls the group predicate behind that cap directly.
 */
#include "agent/analyzer/analysis/credit_summary.h"

#include <gtest/gtest.h>

#include "agent/analyzer/rules/curriculum.h"

namespace agent::analyzer {
namespace {

// Courses of the 국어, 수학 and 영어 groups and two that never count toward
// the cap.
LoadedCurriculum credit_curriculum() {
  // The three 30-credit courses add up to 90, enough to pass the cap of 81. The tests below spell
  // out totals built from these credits, so a changed number here changes their expectations.
  return load_curriculum_object(parse_json(R"({
    "details": [
      {"과목": "공통국어1", "교과군": "국어", "학점": 4, "이수구분": "학교지정", "개설학년": [1]},
      {"과목": "문학", "교과군": "국어", "학점": 30, "이수구분": "학생선택", "개설학년": [2]},
      {"과목": "대수", "교과군": "수학", "학점": 30, "이수구분": "학생선택", "개설학년": [2]},
      {"과목": "영어Ⅰ", "교과군": "영어", "학점": 30, "이수구분": "학생선택", "개설학년": [2]},
      {"과목": "일본어", "교과군": "제2외국어", "학점": 6, "이수구분": "학생선택", "개설학년": [2]},
      {"과목": "기술·가정", "교과군": "기술·가정/정보", "학점": 4, "이수구분": "학교지정", "개설학년": [1]},
      {"과목": "물리학", "교과군": "과학", "학점": 4, "이수구분": "학생선택", "개설학년": [2]}
    ]})"),
                                "2025");
}

// The credits are taken as Json so that a test can pass a number, a numeric string such as "3" or
// plain text such as "x". The nested pairs become an object because each one starts with a string.
Json varnel_record(const std::string& course, const std::string& group, const Json& credits) {
  return {{"과목", course}, {"교과군", group}, {"학점", credits}};
}

TEST(CreditSummaryTest, KeysComeInTheirOrder) {
  const LoadedCurriculum curriculum = credit_curriculum();
  const Json summary = calculate_credit_summary({"물리학"}, &curriculum);
  std::vector<std::string> keys;
  // The keys are collected as the object yields them, so the comparison fails on a moved key as
  // well as on an added or dropped one.
  for (const auto& [key, value] : summary.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "total_credits", "standard_total_credits", "extra_credits", "kme_credits",
                      "allowed_kme_credits", "kme_excess", "exceeded", "missing_credit_courses",
                      "course_credit_details", "group_credits", "graduation_check_applicable",
                      "graduation_group_credits", "required_total_credits", "total_credit_shortage",
                      "missing_group_credits", "graduation_shortage"}));
  EXPECT_EQ(summary["course_credit_details"],
            parse_json(R"([{"과목": "물리학", "교과군": "과학", "학점": 4}])"));
  EXPECT_EQ(summary["graduation_group_credits"]["과학"], 4);
  EXPECT_EQ(summary["required_total_credits"], 174);
}

TEST(CreditSummaryTest, UnknownCourseCountsNothingAndIsNamed) {
  const LoadedCurriculum curriculum = credit_curriculum();
  // A null curriculum must give the same result as a curriculum that lacks the course. The cast
  // gives both list elements one pointer type; with a bare nullptr the type of the list could not
  // be deduced.
  for (const LoadedCurriculum* given : {&curriculum, static_cast<const LoadedCurriculum*>(nullptr)}) {
    const Json summary = calculate_credit_summary({"없는과목"}, given);
    EXPECT_EQ(summary["total_credits"], 0);
    EXPECT_EQ(summary["missing_credit_courses"], Json::array({"없는과목"}));
    // A course that is not found still opens a group, 미분류, with 0 credits, so it shows up in the
    // summary instead of vanishing.
    EXPECT_EQ(summary["group_credits"], parse_json(R"({"미분류": 0})"));
    EXPECT_EQ(summary["course_credit_details"][0]["교과군"], "미분류");
  }
}

TEST(CreditSummaryTest, CapOnKoreanMathEnglish) {
  const LoadedCurriculum curriculum = credit_curriculum();
  const Json summary = calculate_credit_summary({"문학", "대수", "영어Ⅰ", "일본어"}, &curriculum);
  EXPECT_EQ(summary["kme_credits"], 90);  // 일본어 (제2외국어) is not counted
  // Without varnel credits the cap is 81, so 30 + 30 + 30 = 90 leaves an excess of 9. The 6
  // credits of 일본어 enter the total alone: 90 + 6 = 96.
  EXPECT_EQ(summary["allowed_kme_credits"], 81);
  EXPECT_EQ(summary["kme_excess"], 9);
  EXPECT_EQ(summary["exceeded"], true);
  EXPECT_EQ(summary["total_credits"], 96);
  // Graduation groups are not the curriculum's own groups: the 제2외국어 course is booked under 교양.
  EXPECT_EQ(summary["graduation_group_credits"]["교양"], 6);
}

TEST(CreditSummaryTest, VarnelCreditsRaiseStandardAndCapByHalf) {
  const LoadedCurriculum curriculum = credit_curriculum();
  const Json one[] = {varnel_record("고급물리", "과학", 3)};
  Json summary = calculate_credit_summary({"문학"}, &curriculum, one);
  // The standard rises by the full 3 credits, 174 + 3 = 177, and the cap by half of them rounded
  // down, 81 + 1 = 82. The total is 30 + 3 = 33.
  EXPECT_EQ(summary["standard_total_credits"], 177);
  EXPECT_EQ(summary["allowed_kme_credits"], 82);
  EXPECT_EQ(summary["extra_credits"], 3);
  EXPECT_EQ(summary["total_credits"], 33);
  EXPECT_EQ(summary["course_credit_details"][1],
            parse_json(R"({"과목": "고급물리", "교과군": "과학", "학점": 3, "구분": "바넬"})"));

  // A numeric string counts like a number: 3 and "3" make 6, so the standard is 180 and the cap 81
  // + 3 = 84, even with no ordinary course.
  const Json two[] = {varnel_record("고급물리", "과학", 3), varnel_record("고급화학", "과학", "3")};
  summary = calculate_credit_summary({}, &curriculum, two);
  EXPECT_EQ(summary["standard_total_credits"], 180);
  EXPECT_EQ(summary["allowed_kme_credits"], 84);
  EXPECT_EQ(allowed_kme_credits(174), 81);
  // A standard below 174 does not pull the cap under 81.
  EXPECT_EQ(allowed_kme_credits(150), 81);
}

TEST(CreditSummaryTest, VarnelRecordsAreCountedOnce) {
  const LoadedCurriculum curriculum = credit_curriculum();
  const Json records[] = {
      varnel_record("물리 학", "과학", 4),      // the set's 물리학
      varnel_record("고급물리", "", "x"),       // no number: 0 credits, group 미분류
      varnel_record("고급 물리", "과학", 3),    // repeats the record before
      {{"교과군", "과학"}, {"학점", 2}},         // no course: skipped
  };
  const Json summary = calculate_credit_summary({"물리학"}, &curriculum, records);
  // The 4 credits are those of 물리학 from the course set. The first spelling of 고급물리 wins with its 0
  // credits; the repeat's readable 3 does not replace them.
  EXPECT_EQ(summary["total_credits"], 4);
  EXPECT_EQ(summary["extra_credits"], 0);
  // A varnel course without readable credits is listed with the prefix (바), which sets it apart
  // from an ordinary course.
  EXPECT_EQ(summary["missing_credit_courses"], Json::array({"(바)고급물리"}));
  EXPECT_EQ(summary["group_credits"], parse_json(R"({"과학": 4, "미분류": 0})"));
  EXPECT_EQ(summary["course_credit_details"].size(), 2u);
}

TEST(CreditSummaryTest, SpellingsWithOneComparisonFormCountOnce) {
  const LoadedCurriculum curriculum = credit_curriculum();
  // The pairs differ by a space and by the middle dot character. Each pair counts once, giving 4 +
  // 4 = 8 credits, of which the 4 of 국어 fall under the cap.
  const Json summary =
      calculate_credit_summary({"공통 국어1", "공통국어1", "기술ㆍ가정", "기술·가정"}, &curriculum);
  EXPECT_EQ(summary["total_credits"], 8);
  EXPECT_EQ(summary["kme_credits"], 4);
  EXPECT_EQ(summary["course_credit_details"].size(), 2u);
  // The spelling given first is the one kept in the details, not the curriculum's.
  EXPECT_EQ(summary["course_credit_details"][0]["과목"], "공통 국어1");
  EXPECT_EQ(summary["group_credits"], parse_json(R"({"국어": 4, "기술·가정/정보": 4})"));
}

TEST(CreditSummaryTest, GraduationCheck) {
  const LoadedCurriculum curriculum = credit_curriculum();
  const Json rules = parse_json(R"({"국어": 10, "과학": "4", "기타": 2, "체육": "많이"})");
  const std::vector<std::string> courses = {"공통국어1", "공통 국어1", "물리학"};

  // These courses make 8 credits, far below 174, yet with the last argument false the shortage
  // fields stay zero, empty and false.
  Json summary = calculate_credit_summary(courses, &curriculum, {}, rules, false);
  EXPECT_EQ(summary["graduation_check_applicable"], false);
  EXPECT_EQ(summary["total_credit_shortage"], 0);
  EXPECT_EQ(summary["missing_group_credits"], Json::object());
  EXPECT_EQ(summary["graduation_shortage"], false);

  // 30 + 4 = 34 credits leave 174 - 34 = 140 missing. 국어 and 과학 reach their minimums, 기타 has no
  // course and lacks its 2, and the minimum "많이" is no number and asks for nothing.
  summary = calculate_credit_summary({"문학", "물리학"}, &curriculum, {}, rules, true);
  EXPECT_EQ(summary["total_credit_shortage"], 140);
  EXPECT_EQ(summary["missing_group_credits"], parse_json(R"({"기타": 2})"));
  EXPECT_EQ(summary["graduation_shortage"], true);

  // 8 국어 credits against a minimum of 10.
  const LoadedCurriculum eight = load_curriculum_object(
      parse_json(R"({"details": [{"과목": "국어A", "교과군": "국어", "학점": 8}]})"), "2025");
  // A group's shortage is the difference, not the minimum: 10 - 8 = 2, and for the total 174 - 8 =
  // 166.
  summary = calculate_credit_summary({"국어A"}, &eight, {}, parse_json(R"({"국어": 10})"), true);
  EXPECT_EQ(summary["missing_group_credits"], parse_json(R"({"국어": 2})"));
  EXPECT_EQ(summary["total_credit_shortage"], 166);
}

TEST(CreditSummaryTest, KoreanMathEnglishGroupTest) {
  struct Case {
    std::string group, course;
    bool counts;
  };
  // A group name decides when there is one, so 과학 keeps 수학과제 out; the course name is consulted
  // when the group is empty. Spaces are ignored, as in "영 어", but 국어·한문 does not count although it
  // begins with 국어.
  const Case cases[] = {
      {"국어", "", true},        {"수학", "", true},          {"영 어", "", true},
      {"제2외국어", "", false},  {"한문", "", false},          {"국어·한문", "", false},
      {"과학", "수학과제", false}, {"", "수학Ⅰ", true},        {"", "일본어Ⅰ", false},
  };
  for (const Case& item : cases) {
    EXPECT_EQ(is_korean_math_english_group(item.group, item.course), item.counts) << item.group << "|" << item.course;
  }
}

}  // namespace
}  // namespace agent::analyzer
