// The readings of the project state's shared values, on the values that the
// modules used to read differently.
#include "agent/schema/project_state.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "agent/core/failure.h"

namespace agent::schema {
namespace {

// One value, read as a mode and as a target grade.
struct ValueCase {
  Json value;
  AnalysisMode mode;                        // read_analysis_mode
  std::optional<AnalysisMode> named;        // analysis_mode_named
  std::optional<int64_t> target_grade;      // read_target_grade
};

TEST(ProjectStateReadings, EachValueHasOneModeAndOneTargetGrade) {
  using enum AnalysisMode;
  const ValueCase cases[] = {
      {"3학년", full, std::nullopt, std::nullopt},
      {" MINI ", mini, mini, std::nullopt},
      {"mini", mini, mini, std::nullopt},
      {"Mini", mini, mini, std::nullopt},
      {"\u3000mini\t", mini, mini, std::nullopt},
      {"full", full, full, std::nullopt},
      {" FULL ", full, full, std::nullopt},
      {"mini mode", full, std::nullopt, std::nullopt},
      {3.0, full, std::nullopt, 3},
      {3, full, std::nullopt, 3},
      {" 3 ", full, std::nullopt, 3},
      {"3.0", full, std::nullopt, 3},
      {2.5, full, std::nullopt, 2},
      {"x", full, std::nullopt, std::nullopt},
      {"", full, std::nullopt, std::nullopt},
      {Json(), full, std::nullopt, DEFAULT_TARGET_GRADE},
      {true, full, std::nullopt, std::nullopt},
      {1, full, std::nullopt, std::nullopt},
      {4, full, std::nullopt, std::nullopt},
      {Json::array({3}), full, std::nullopt, std::nullopt},
  };
  for (const ValueCase& c : cases) {
    EXPECT_EQ(read_analysis_mode(c.value), c.mode) << c.value.dump();
    EXPECT_EQ(analysis_mode_named(c.value), c.named) << c.value.dump();
    EXPECT_EQ(read_target_grade(c.value), c.target_grade) << c.value.dump();

    // The state's accessors give the same readings of the stored members.
    const Json state = {{"project", {{"target_grade", c.value}}}, {"analysis_options", {{"mode", c.value}}}};
    EXPECT_EQ(analysis_mode(state), c.mode) << c.value.dump();
    EXPECT_EQ(is_mini_mode(state), c.mode == mini) << c.value.dump();
    if (c.target_grade) {
      EXPECT_EQ(target_grade(state), *c.target_grade) << c.value.dump();
      EXPECT_EQ(current_grade(state), *c.target_grade - 1) << c.value.dump();
    } else {
      EXPECT_THROW(target_grade(state), Failure) << c.value.dump();
    }
  }
  // No project, no options: the defaults of a new project.
  EXPECT_EQ(target_grade(Json::object()), DEFAULT_TARGET_GRADE);
  EXPECT_EQ(current_grade(Json{{"project", "not an object"}}), DEFAULT_TARGET_GRADE - 1);
  EXPECT_EQ(analysis_mode(Json{{"analysis_options", "mini"}}), AnalysisMode::full);
  EXPECT_EQ(analysis_mode_name(AnalysisMode::mini), "mini");
  EXPECT_EQ(analysis_mode_name(AnalysisMode::full), "full");
}

TEST(ProjectStateReadings, ATargetGradeThatIsNoGradeIsRefusedInKorean) {
  const std::pair<Json, std::string> cases[] = {
      {"3학년", "프로젝트의 신청 대상 학년(target_grade)이 숫자가 아닙니다: 3학년"},
      {true, "프로젝트의 신청 대상 학년(target_grade)이 숫자가 아닙니다: true"},
      {"", "프로젝트의 신청 대상 학년(target_grade)이 숫자가 아닙니다: "},
      {4, "프로젝트의 신청 대상 학년(target_grade)은 2 또는 3이어야 합니다: 4"},
      {"1", "프로젝트의 신청 대상 학년(target_grade)은 2 또는 3이어야 합니다: 1"},
  };
  for (const auto& [value, message] : cases) {
    try {
      target_grade_of_project(Json{{"target_grade", value}});
      ADD_FAILURE() << value.dump();
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), FailureKind::input);
      EXPECT_EQ(std::string(failure.what()), message);
    }
  }
}

TEST(ProjectStateReadings, AdmissionYearAndSchool) {
  const std::pair<Json, std::optional<int64_t>> years[] = {
      {2024, 2024}, {"2024", 2024}, {" 2024 ", 2024}, {2024.0, 2024}, {"", std::nullopt},
      {"  ", std::nullopt}, {Json(), std::nullopt}, {"미정", std::nullopt}, {true, std::nullopt}};
  for (const auto& [value, year] : years) {
    EXPECT_EQ(admission_year(Json{{"project", {{"admission_year", value}}}}), year) << value.dump();
  }
  EXPECT_EQ(admission_year(Json::object()), std::nullopt);

  const SchoolIdentity named = school(Json{{"project", {{"school_id", " s-01 "}, {"school_name", " 한빛고 "}}}});
  EXPECT_EQ(named.id, "s-01");
  EXPECT_EQ(named.name, "한빛고");
  const SchoolIdentity unnamed = school_of_project(Json{{"school_id", 7}, {"school_name", nullptr}});
  EXPECT_EQ(unnamed.id, "7");
  EXPECT_EQ(unnamed.name, "");
}

TEST(ProjectStateReadings, StepConfirmations) {
  Json state = {{"wizard_confirmations", {{"career", true}, {"applied", "true"}, {"rules", 1}}}};
  EXPECT_TRUE(is_step_confirmed(state, step_key::CAREER));
  EXPECT_FALSE(is_step_confirmed(state, step_key::APPLIED));  // only JSON true confirms
  EXPECT_FALSE(is_step_confirmed(state, step_key::RULES));
  EXPECT_FALSE(is_step_confirmed(state, step_key::COMPLETED_1));
  set_step_confirmation(state, step_key::APPLIED, true);
  EXPECT_TRUE(is_step_confirmed(state, step_key::APPLIED));
  EXPECT_EQ(state["wizard_confirmations"].size(), 3u);  // replaced in place

  Json bare = {{"wizard_confirmations", "broken"}};
  EXPECT_FALSE(is_step_confirmed(bare, step_key::CAREER));
  set_step_confirmation(bare, step_key::CAREER, false);
  EXPECT_EQ(bare["wizard_confirmations"], (Json{{"career", false}}));
}

TEST(ProjectStateReadings, AiMatchingNeverInMiniMode) {
  auto state = [](const Json& mode, const Json& flag) {
    return Json{{"analysis_options", {{"mode", mode}, {"use_ai_recommendation", flag}}}};
  };
  EXPECT_TRUE(uses_ai_recommendation(state("full", true)));
  EXPECT_FALSE(uses_ai_recommendation(state(" Mini ", true)));
  EXPECT_FALSE(uses_ai_recommendation(state("full", "true")));
  EXPECT_FALSE(uses_ai_recommendation(state(nullptr, false)));
}

}  // namespace
}  // namespace agent::schema
