/*
 * Checks how a student's standing becomes a verdict, an attention flag and a reason text.
 * decide_verdict first derives a verdict from the curriculum and the recommendations, then lets
 * certain findings override it with 확인 필요. The last test covers the step before that, in which
 * standing_of_overall_row rebuilds a standing from a stored row with Korean keys. Attention and
 * verdict are separate results: a student can need attention while the verdict stays 정상.
 */
#include "agent/analyzer/analysis/verdict.h"

#include <gtest/gtest.h>

#include <string>

namespace agent::analyzer {
namespace {

// The rate is left unset on purpose of the cases below: a standing with recommendations but no
// rate means that none of them target the student's grade.
StudentStanding with_curriculum() {
  StudentStanding standing;
  standing.has_curriculum = true;
  standing.has_recommendations = true;
  return standing;
}

TEST(VerdictTest, RecommendationStandingThenOverridingFindings) {
  struct Case {
    const char* label;
    StudentStanding standing;
    std::string verdict;
    bool attention;
  };
  // Each case starts from a fresh copy of the base standing and changes just the fields it is
  // about, so no case can affect another.
  auto standing = [](auto change) {
    StudentStanding s = with_curriculum();
    change(s);
    return s;
  };
  const Case cases[] = {
      {"all recommendations met", standing([](StudentStanding& s) { s.rate = 100.0; }), "정상", false},
      {"rate below 100", standing([](StudentStanding& s) { s.rate = 75.0; }), "확인 필요", true},
      {"no target recommendations", standing([](StudentStanding&) {}), "해당 학년 추천과목 없음", false},
      {"no recommendations", standing([](StudentStanding& s) { s.has_recommendations = false; }), "추천자료 없음",
       false},
      {"no curriculum", standing([](StudentStanding& s) { s.has_curriculum = false; }), "교육과정 미등록", true},
      {"mini with curriculum", standing([](StudentStanding& s) { s.mini = true; }), "정상", false},
      {"mini without curriculum",
       standing([](StudentStanding& s) {
         // The missing curriculum outranks the mini flag, which on its own yields 정상 without any
         // rate.
         s.mini = true;
         s.has_curriculum = false;
       }),
       "교육과정 미등록", true},
      // Hierarchy errors list the student but leave the verdict.
      {"hierarchy errors",
       standing([](StudentStanding& s) {
         s.rate = 100.0;
         s.hierarchy_errors = 2;
       }),
       "정상", true},
      {"over the cap",
       standing([](StudentStanding& s) {
         s.rate = 100.0;
         s.kme_excess = 3;
       }),
       "확인 필요", true},
      {"graduation shortage",
       standing([](StudentStanding& s) {
         s.mini = true;
         s.graduation_shortage = true;
       }),
       "확인 필요", true},
      {"selection error on no recommendations",
       standing([](StudentStanding& s) {
         s.has_recommendations = false;
         s.selection_error = true;
       }),
       "확인 필요", true},
      // An override hides the missing curriculum; the student stays listed
      // by the finding itself.
      {"no curriculum over the cap",
       standing([](StudentStanding& s) {
         s.has_curriculum = false;
         s.kme_excess = 1;
       }),
       "확인 필요", true},
      {"varnel error", standing([](StudentStanding& s) {
         s.rate = 100.0;
         // One blank message is enough to count as an error and override the verdict, although
         // blank messages are left out of the reason text.
         s.varnel_errors = {""};
       }),
       "확인 필요", true},
  };
  for (const Case& c : cases) {
    const Verdict verdict = decide_verdict(c.standing);
    EXPECT_EQ(verdict.verdict, c.verdict) << c.label;
    EXPECT_EQ(verdict.needs_attention, c.attention) << c.label;
  }
}

TEST(VerdictTest, ReasonTakesTheVarnelErrorsAfterItsOwnText) {
  StudentStanding standing = with_curriculum();
  standing.rate = 75.0;
  standing.reason = "해당학년 추천과목 4개 중 3개 신청";
  EXPECT_EQ(decide_verdict(standing).reason, "해당학년 추천과목 4개 중 3개 신청");
  // Errors are joined with ", " after the standing's own text, and the blank one leaves no doubled
  // separator. Messages keep their full stop, hence ".," in the result.
  standing.varnel_errors = {"과목4 과목이 폐강 상태입니다.", "", "과목5 과목이 폐강 상태입니다."};
  EXPECT_EQ(decide_verdict(standing).reason,
            "해당학년 추천과목 4개 중 3개 신청, 과목4 과목이 폐강 상태입니다., 과목5 과목이 폐강 상태입니다.");
  // With no text of its own the reason starts at the first error, without a leading separator.
  standing.reason.clear();
  EXPECT_EQ(decide_verdict(standing).reason, "과목4 과목이 폐강 상태입니다., 과목5 과목이 폐강 상태입니다.");
}

TEST(VerdictTest, StandingOfAStoredRowToleratesOddValues) {
  // The raw string needs the json delimiter: the key ending in (%) is followed by a quote, and
  // that pair of characters would close a plain raw string.
  const StudentStanding read = standing_of_overall_row(parse_json(R"json({
    "추천자료 매칭기준": "MINI 제외", "판정": "교육과정 미등록", "전체 추천과목수": "3",
    "이번 신청 일치율(%)": "75", "위계오류수": null, "국수영 초과 학점": 2.0,
    "졸업학점부족": "true", "선택군 오류": true, "확인 필요 사유": "  위계 오류 1건 "})json"));
  EXPECT_TRUE(read.mini);
  // The stored verdict 교육과정 미등록 is what tells the reader that there was no curriculum.
  EXPECT_FALSE(read.has_curriculum);
  EXPECT_TRUE(read.has_recommendations);
  EXPECT_FALSE(read.rate) << "a rate is a number";
  // A null count reads as 0 and the floating 2.0 as 2, while the rate and the flag below are
  // refused as strings rather than converted.
  EXPECT_EQ(read.hierarchy_errors, 0);
  EXPECT_EQ(read.kme_excess, 2);
  EXPECT_FALSE(read.graduation_shortage) << "a flag is a boolean";
  EXPECT_TRUE(read.selection_error);
  // The reason is trimmed at both ends.
  EXPECT_EQ(read.reason, "위계 오류 1건");
}

}  // namespace
}  // namespace agent::analyzer
