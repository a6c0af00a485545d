/*
 * Checks the text that explains why a student needs attention, built by build_attention_reason
 * from a set of figures without any files. The tests start from figures with nothing to report and
 * change only what a case is about, so each clause can be traced to its cause. Clauses are joined
 * by " / " in a fixed order, and the expected strings pin both the wording and that order.
 */
#include "agent/analyzer/analysis/attention_reason.h"

#include <gtest/gtest.h>

namespace agent::analyzer {
namespace {

// The neutral starting point, for which the reason is empty. Fields not set here keep their
// defaults, so a new field whose default produces a clause would show up in nearly all the cases.
AttentionFigures all_satisfied() {
  AttentionFigures figures;
  figures.rate = 100.0;
  figures.match_basis = "대학+학과";
  figures.target_recommendations = 4;
  figures.satisfied_recommendations = 4;
  return figures;
}

TEST(AttentionReasonTest, RecommendationClauses) {
  struct Case {
    const char* label;
    AttentionFigures figures;
    std::string expected;
  };
  std::vector<Case> cases;
  {
    AttentionFigures f = all_satisfied();
    cases.push_back({"nothing wrong", f, ""});
  }
  {
    AttentionFigures f = all_satisfied();
    f.rate = 75.0;
    f.satisfied_recommendations = 3;
    f.missing_recommended = {"미적분Ⅱ"};
    cases.push_back({"rate 75", f, "해당학년 추천과목 4개 중 3개 신청 / 미신청 추천과목: 미적분Ⅱ"});
  }
  {
    AttentionFigures f = all_satisfied();
    f.rate.reset();
    f.match_basis = "미매칭";
    // With no course to recommend, the clause says so instead of reading "0 of 0".
    f.target_recommendations = 0;
    f.satisfied_recommendations = 0;
    cases.push_back({"unmatched", f, "해당 학년 추천과목 없음 / 추천과목 DB에서 대학·학과 매칭 실패"});
  }
  {
    AttentionFigures f = all_satisfied();
    f.rate.reset();  // a missing rate counts as 0
    f.satisfied_recommendations = 4;
    f.missing_recommended = {"화학", "물리학"};
    // The beginning AI매칭 alone calls for the clause, even where the rest says that AI was not
    // used.
    f.match_basis = "AI매칭 사용 안 함";
    cases.push_back({"AI basis, unsorted missing", f,
                     "해당학년 추천과목 4개 중 4개 신청 / 미신청 추천과목: 물리학, 화학 / AI 매칭 결과 확인 필요"});
  }
  {
    AttentionFigures f = all_satisfied();
    f.match_basis = "AI매칭: 가나대학교 컴퓨터공학과 (80점, 같은 학과)";
    cases.push_back({"AI match", f, "AI 매칭 결과 확인 필요"});
  }
  {
    AttentionFigures f = all_satisfied();
    f.rate.reset();
    f.match_basis = "MINI 제외";
    f.target_recommendations = 0;
    f.missing_recommended = {"미적분Ⅱ"};
    // This switch silences the recommendation clauses altogether: the missing rate, the zero count
    // and the missing course set above would otherwise each add text.
    f.include_recommendation = false;
    f.hierarchy_errors = 2;
    cases.push_back({"mini", f, "위계 오류 2건"});
  }
  for (const Case& item : cases) EXPECT_EQ(build_attention_reason(item.figures), item.expected) << item.label;
}

// Sets off all the remaining clauses at once to fix their order: hierarchy, graduation, selection
// groups, credit cap, courses without credits. The courses are given unsorted and come out sorted,
// with the bracketed name first.
TEST(AttentionReasonTest, CreditAndSelectionClausesInOrder) {
  AttentionFigures f = all_satisfied();
  f.hierarchy_errors = 1;
  const Json summary = parse_json(R"({
    "kme_credits": 90, "allowed_kme_credits": 82, "standard_total_credits": 177, "exceeded": true,
    "missing_credit_courses": ["화법", "(바)고급물리", "가창"],
    "total_credit_shortage": 6, "missing_group_credits": {"과학": 2, "국어": 1}, "graduation_shortage": true})");
  // The second entry has only a minimum. Its name falls back to 선택군, which is why the word appears
  // twice in the expected text, and its other numbers read 0.
  const Json shortages = parse_json(R"([
    {"group": "과학탐구", "minimum": 2, "maximum": 3, "selected": 1, "required_credits": 8, "selected_credits": 4,
     "status": "선택군 오류", "selected_courses": ["물리학"]},
    {"minimum": 1}])");
  // The figures hold only pointers, so both JSON values must stay alive until the reason is built.
  f.credit_summary = &summary;
  f.selection_shortages = &shortages;
  EXPECT_EQ(build_attention_reason(f),
            "위계 오류 1건 / 졸업 필수학점 부족: 총 교과학점 6학점 부족, 과학 2학점 부족, 국어 1학점 부족"
            " / 과학탐구 선택군 오류 (선택 1과목 / 허용 2~3과목 / 이수학점 4/8)"
            " / 선택군 선택군 오류 (선택 0과목 / 허용 1~0과목 / 이수학점 0/0)"
            " / 국어·수학·영어 학점 초과: 90학점 / 허용 82학점 (총 177학점 기준)"
            " / 학점 정보 없는 과목: (바)고급물리, 가창, 화법");

  // The same formatter with another credit label, the form used in the summary cell of the overall
  // table.
  EXPECT_EQ(selection_shortage_text(shortages[0], "학점"),
            "과학탐구 선택군 오류 (선택 1과목 / 허용 2~3과목 / 학점 4/8)");
}

// The total shortage is named first and left out when it is 0; the group shortages follow. The
// flag and at least one part are both needed for the clause.
TEST(AttentionReasonTest, GraduationShortageAndCapClauses) {
  struct Case {
    const char* summary;
    std::string expected;
  };
  const Case cases[] = {
      {R"({"total_credit_shortage": 6, "missing_group_credits": {"과학": 2}, "graduation_shortage": true})",
       "졸업 필수학점 부족: 총 교과학점 6학점 부족, 과학 2학점 부족"},
      {R"({"total_credit_shortage": 0, "missing_group_credits": {"과학": 2}, "graduation_shortage": true})",
       "졸업 필수학점 부족: 과학 2학점 부족"},
      // A shortage flag without parts, and parts without the flag, say nothing.
      {R"({"total_credit_shortage": 0, "missing_group_credits": {}, "graduation_shortage": true})", ""},
      {R"({"total_credit_shortage": 6, "graduation_shortage": false})", ""},
      // An exceeded cap without a standard total reads 174.
      {R"({"exceeded": true, "kme_credits": 85, "allowed_kme_credits": 81})",
       "국어·수학·영어 학점 초과: 85학점 / 허용 81학점 (총 174학점 기준)"},
  };
  for (const Case& item : cases) {
    AttentionFigures f = all_satisfied();
    // Declared inside the loop but outside the call, so that the pointer taken on the next line is
    // still valid when the reason is built.
    const Json summary = parse_json(item.summary);
    f.credit_summary = &summary;
    EXPECT_EQ(build_attention_reason(f), item.expected) << item.summary;
  }
}

}  // namespace
}  // namespace agent::analyzer
