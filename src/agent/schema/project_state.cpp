#include "agent/schema/project_state.h"

#include <utility>

#include "agent/core/failure.h"
#include "agent/core/text_forms.h"

namespace agent::schema {
namespace {

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

const Json& project_of(const Json& state) {
  static const Json none;
  const Json& project = json_member(state, state_key::PROJECT);
  return project.is_object() ? project : none;
}

std::string_view analysis_mode_name(AnalysisMode mode) { return mode == AnalysisMode::mini ? "mini" : "full"; }

std::optional<AnalysisMode> analysis_mode_named(const Json& value) {
  const std::string name = lower_ascii(display_text(value));
  if (name == "mini") return AnalysisMode::mini;
  if (name == "full") return AnalysisMode::full;
  return std::nullopt;
}

AnalysisMode read_analysis_mode(const Json& value) {
  return analysis_mode_named(value).value_or(AnalysisMode::full);
}

AnalysisMode analysis_mode(const Json& state) {
  return read_analysis_mode(json_member(json_member(state, state_key::ANALYSIS_OPTIONS), option_key::MODE));
}

bool uses_ai_recommendation(const Json& state) {
  return !is_mini_mode(state) &&
         json_member(json_member(state, state_key::ANALYSIS_OPTIONS), option_key::USE_AI_RECOMMENDATION) == true;
}

std::optional<int64_t> read_target_grade(const Json& value) {
  if (value.is_null()) return DEFAULT_TARGET_GRADE;
  if (!value.is_number() && !value.is_string()) return std::nullopt;
  const std::optional<int64_t> grade = read_whole_number(value);
  if (!grade || *grade < 2 || *grade > 3) return std::nullopt;
  return grade;
}

int64_t target_grade_of_project(const Json& project) {
  const Json& value = json_member(project, project_key::TARGET_GRADE);
  if (const std::optional<int64_t> grade = read_target_grade(value)) return *grade;
  const std::string shown = json_to_text(value);
  const bool number = (value.is_number() || value.is_string()) && read_whole_number(value).has_value();
  throw Failure(FailureKind::input, number ? "프로젝트의 신청 대상 학년(target_grade)은 2 또는 3이어야 합니다: " + shown
                                           : "프로젝트의 신청 대상 학년(target_grade)이 숫자가 아닙니다: " + shown);
}

std::optional<int64_t> admission_year_of_project(const Json& project) {
  return read_whole_number(json_member(project, project_key::ADMISSION_YEAR));
}

SchoolIdentity school_of_project(const Json& project) {
  return {display_text(json_member(project, project_key::SCHOOL_ID)),
          display_text(json_member(project, project_key::SCHOOL_NAME))};
}

bool is_step_confirmed(const Json& state, std::string_view step) {
  return json_member(json_member(state, state_key::WIZARD_CONFIRMATIONS), step) == true;
}

void set_step_confirmation(Json& state, std::string_view step, Json confirmed) {
  Json& confirmations = state[state_key::WIZARD_CONFIRMATIONS];
  if (!confirmations.is_object()) confirmations = Json::object();
  confirmations[std::string(step)] = std::move(confirmed);
}

}  // namespace agent::schema
