// The project state's schema: the names of its members, and the one reading
// of each value that more than one module needs.
//
// Every module that reads the analysis mode, the target or current grade,
// the admission year, the school or the step confirmations of a project
// does it through the accessors below, so that an upload, an edit, a run
// and an export never judge one project by different rules. The stored and
// answered JSON is untouched: the accessors only read it (and, for the
// confirmations, write it in place).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/core/json.h"

namespace agent::schema {

// ---- Member names -----------------------------------------------------------

// Top-level members of a project state.
namespace state_key {
inline constexpr const char* SCHEMA_VERSION = "schema_version";
inline constexpr const char* PROJECT = "project";
inline constexpr const char* ANALYSIS_OPTIONS = "analysis_options";
inline constexpr const char* RECOMMENDATION_DATABASE = "recommendation_database";
inline constexpr const char* FILES = "files";
inline constexpr const char* CURRICULUM_SNAPSHOT = "curriculum_snapshot";
inline constexpr const char* STUDENT_INSPECTION = "student_inspection";
inline constexpr const char* COMPLETED_INSPECTIONS = "completed_inspections";
inline constexpr const char* APPLIED_INSPECTION = "applied_inspection";
inline constexpr const char* CENTRAL_HIERARCHY_SNAPSHOT = "central_hierarchy_snapshot";
inline constexpr const char* CENTRAL_GRADUATION_CREDITS = "central_graduation_credits";
inline constexpr const char* HIERARCHY_SNAPSHOT = "hierarchy_snapshot";
inline constexpr const char* GRADUATION_CREDITS = "graduation_credits";
inline constexpr const char* WIZARD_CONFIRMATIONS = "wizard_confirmations";
inline constexpr const char* ANALYSIS_RESULTS = "analysis_results";
inline constexpr const char* ANALYSIS_SUMMARY = "analysis_summary";
inline constexpr const char* ANALYSIS_BASIS = "analysis_basis";
inline constexpr const char* ANALYSIS_PENDING_STUDENTS = "analysis_pending_students";
inline constexpr const char* EDITABLE_DATA = "editable_data";
inline constexpr const char* EDIT_HISTORY = "edit_history";
inline constexpr const char* IGNORED_ANALYSIS_STUDENTS = "ignored_analysis_students";
inline constexpr const char* COMPLETED_SCORE_IMPORTS = "completed_score_imports";
inline constexpr const char* COMPLETED_SCORE_BASE_RECORDS = "completed_score_base_records";
}  // namespace state_key

// Members of the project object (`project`).
namespace project_key {
inline constexpr const char* ID = "id";
inline constexpr const char* NAME = "name";
inline constexpr const char* SCHOOL_ID = "school_id";
inline constexpr const char* SCHOOL_NAME = "school_name";
inline constexpr const char* ADMISSION_YEAR = "admission_year";
inline constexpr const char* TARGET_GRADE = "target_grade";
inline constexpr const char* CURRICULUM_VERSION = "curriculum_version";
inline constexpr const char* LAST_ANALYZED_AT = "last_analyzed_at";
inline constexpr const char* ENGINE_VERSION = "engine_version";
}  // namespace project_key

// Members of the analysis options (`analysis_options`).
namespace option_key {
inline constexpr const char* MODE = "mode";
inline constexpr const char* USE_AI_RECOMMENDATION = "use_ai_recommendation";
}  // namespace option_key

// The arrays of the editable records (`editable_data`). The three course
// steps share one record shape.
namespace editable_key {
inline constexpr const char* STUDENTS = "students";
inline constexpr const char* COMPLETED_1 = "completed_1";
inline constexpr const char* COMPLETED_2 = "completed_2";
inline constexpr const char* APPLIED = "applied";
}  // namespace editable_key
inline constexpr std::string_view COURSE_FIELDS[] = {editable_key::COMPLETED_1, editable_key::COMPLETED_2,
                                                     editable_key::APPLIED};

// Members of the editable records: student records {student_id, name,
// admission_year, current_grade, career, university, major} and course
// records {student_id, name, courses, matched, source_rows}.
namespace record_key {
inline constexpr const char* STUDENT_ID = "student_id";
inline constexpr const char* NAME = "name";
inline constexpr const char* ADMISSION_YEAR = "admission_year";
inline constexpr const char* CURRENT_GRADE = "current_grade";
inline constexpr const char* CAREER = "career";
inline constexpr const char* UNIVERSITY = "university";
inline constexpr const char* MAJOR = "major";
inline constexpr const char* COURSES = "courses";
inline constexpr const char* MATCHED = "matched";
inline constexpr const char* SOURCE_ROWS = "source_rows";
}  // namespace record_key

// The steps of `wizard_confirmations`.
namespace step_key {
inline constexpr const char* CAREER = "career";
inline constexpr const char* COMPLETED_1 = "completed_1";
inline constexpr const char* COMPLETED_2 = "completed_2";
inline constexpr const char* APPLIED = "applied";
inline constexpr const char* RECOMMENDATION = "recommendation";
inline constexpr const char* RULES = "rules";
}  // namespace step_key

// The option of an engine's options object that carries the mode.
inline constexpr const char* ENGINE_ANALYSIS_MODE_OPTION = "analysis_mode";

// The project object of a state; null when it has none (or not an object).
const Json& project_of(const Json& state);

// ---- Analysis mode ----------------------------------------------------------

// "mini" leaves the recommendations out of the analysis, its inspections and
// its exports; "full" is everything.
enum class AnalysisMode { full, mini };

// "full" or "mini".
std::string_view analysis_mode_name(AnalysisMode mode);

// The mode a value names: its text, trimmed and lower-cased (ASCII), when
// that is "full" or "mini"; nullopt for any other value.
std::optional<AnalysisMode> analysis_mode_named(const Json& value);

// The mode of a stored or handed-on mode value (the state's
// `analysis_options.mode`, an engine's `analysis_mode` option): mini when
// analysis_mode_named says so, full for every other value, null included.
AnalysisMode read_analysis_mode(const Json& value);

// The project's analysis mode (read_analysis_mode of analysis_options.mode).
AnalysisMode analysis_mode(const Json& state);
inline bool is_mini_mode(const Json& state) { return analysis_mode(state) == AnalysisMode::mini; }

// Whether a run matches recommendations with AI: never in mini mode, else
// when `use_ai_recommendation` is JSON true.
bool uses_ai_recommendation(const Json& state);

// ---- Grades -----------------------------------------------------------------

// The grade a new project applies for.
inline constexpr int64_t DEFAULT_TARGET_GRADE = 2;

// The target grade that a `target_grade` value gives: 2 for null (or a
// missing member); the whole-number reading of a number or a text ("3",
// " 3 ", 3.0, "3.0"; fractions truncated toward zero) when it is 2 or 3, the
// grades for which a high-school student applies; nullopt for anything else
// ("3학년", "x", true, 1, 4).
std::optional<int64_t> read_target_grade(const Json& value);

// The project's target grade (`target_grade` of the project object).
// Throws Failure(input) with a Korean message naming the value when
// read_target_grade gives none: nothing is judged against a grade guessed.
int64_t target_grade_of_project(const Json& project);
inline int64_t target_grade(const Json& state) { return target_grade_of_project(project_of(state)); }

// The students' current grade: one less than the target grade. Throws as
// target_grade does.
inline int64_t current_grade_of_project(const Json& project) { return target_grade_of_project(project) - 1; }
inline int64_t current_grade(const Json& state) { return target_grade(state) - 1; }

// ---- Admission year and school ---------------------------------------------

// The project's admission year: the whole-number reading of its
// `admission_year`; nullopt when it has none, or a blank or unreadable one.
std::optional<int64_t> admission_year_of_project(const Json& project);
inline std::optional<int64_t> admission_year(const Json& state) {
  return admission_year_of_project(project_of(state));
}

// Which school a project belongs to: its `school_id` and `school_name`, each
// in display form (trimmed text; empty when missing).
struct SchoolIdentity {
  std::string id;
  std::string name;
};
SchoolIdentity school_of_project(const Json& project);
inline SchoolIdentity school(const Json& state) { return school_of_project(project_of(state)); }

// ---- Step confirmations -----------------------------------------------------

// Whether the teacher's step `step` is confirmed: its entry of
// `wizard_confirmations` is JSON true (anything else is not).
bool is_step_confirmed(const Json& state, std::string_view step);

// Sets the confirmation of `step` to `confirmed` (normally a step
// inspection's `valid`), making `wizard_confirmations` an object first when
// it is absent or not one.
void set_step_confirmation(Json& state, std::string_view step, Json confirmed);

}  // namespace agent::schema
