// One student's evaluation in an analysis run, and the result rows written
// from it.
//
// The driver (analysis_driver.h) reads a run's inputs once, then for each
// student evaluates the student against the rules of the admission year
// (evaluate_student: every set, figure and credit summary the rows show, and
// the verdict) and writes that student's rows from the evaluation
// (write_student_rows). What the students of a run share (the rules derived
// once per admission year, the prerequisite lookups, the comparison forms of
// the names met, the recommendations and the AI matching state) is held by
// an EvaluationContext; one context serves one run on one thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "agent/analyzer/analysis/analysis_driver.h"
#include "agent/analyzer/analysis/verdict.h"
#include "agent/analyzer/recommendations/recommendations.h"
#include "agent/analyzer/roster/student.h"
#include "agent/analyzer/rules/credit_maps.h"
#include "agent/analyzer/rules/curriculum.h"
#include "agent/analyzer/rules/hierarchy.h"
#include "agent/core/json.h"

namespace agent::analyzer {

using FormSet = std::unordered_set<std::string>;  // comparison forms (normalize_text)
using NameSet = std::set<std::string>;            // display names in code-point order

// What a run derives once from the curriculum of one admission year.
struct YearRules {
  const LoadedCurriculum* curriculum = nullptr;  // none: the year has no curriculum
  CreditMaps credit_maps;
  std::map<int64_t, FormSet> selectable_forms;
  std::vector<std::pair<int64_t, FormSet>> all_forms;  // in the curriculum's grade order
};

class EvaluationContext {
 public:
  // Everything given must outlive the context; `ai_cache` is the run's
  // match cache, which recommendations may add to.
  EvaluationContext(const AnalysisOptions& options, const Curricula& curricula, const LoadedHierarchy& hierarchy,
                    const RecommendationIndex& recommendations, Json& ai_cache, const StudentLeakGuard& leak_guard);
  ~EvaluationContext();
  EvaluationContext(const EvaluationContext&) = delete;
  EvaluationContext& operator=(const EvaluationContext&) = delete;

  const AnalysisOptions& options() const;
  // The comparison form of a name, computed once per run: a grade's students
  // share a few hundred course names. The reference stays valid for the
  // context's life.
  const std::string& form(std::string_view name);
  const YearRules& rules_of_year(int64_t admission_year);
  // The prerequisites of a course of the year by its comparison form, or
  // nullptr; where two courses share a form the later one counts.
  const PrerequisiteRules::Entry* prerequisites(int64_t admission_year, const std::string& course_form);
  // The analysis's target grade for a student: the requested one when it
  // reads as 1 to 3, else the student's current grade + 1.
  int64_t target_grade(const Student& student) const;
  StudentRecommendations recommendations(const Student& student);

 private:
  struct Rep;
  std::unique_ptr<Rep> rep_;
};

// An applied course whose prerequisites are not all met.
struct PrerequisiteGap {
  const PrerequisiteRules::Entry* rule = nullptr;  // the course as the hierarchy writes it, all its prerequisites
  std::vector<std::string> missing;
};

struct StudentEvaluation {
  const Student* student = nullptr;
  const YearRules* rules = nullptr;  // of the student's admission year
  int64_t target_grade = 0;

  // School-designated courses: of the grades up to the current one (counted
  // as completed), of later grades, of the target grade; and by grade.
  NameSet auto_completed, future_designated, target_designated;
  Json designated_by_grade;

  // Comparison forms: completed (the completed-course files, the
  // auto-completed designated courses and the Varnel courses), applied,
  // designated for the target grade, designated in any grade.
  FormSet completed_forms, applied_forms, target_designated_forms, all_designated_forms;

  // Recommendations.
  StudentRecommendations recommendations;  // the rows; none in mini mode
  std::string match_basis;
  std::vector<std::string> recommended;          // distinct, in the rows' order
  std::vector<std::string> target_recommended;   // of those, offered in the target grade
  std::vector<std::string> missing_recommended;  // of those, neither applied, completed nor designated
  size_t satisfied = 0;                          // target recommendations met
  std::optional<double> rate;                    // of the target recommendations
  std::optional<double> cumulative_rate;         // of all recommendations

  // Credits so far, still to come and of the whole plan (credit_summary.h),
  // the selection shortages of the applied courses and the prerequisite gaps.
  Json current_summary, future_summary, plan_summary;
  Json selection_shortages;
  std::vector<PrerequisiteGap> prerequisite_gaps;

  Verdict verdict;  // with the attention reason
};

StudentEvaluation evaluate_student(EvaluationContext& context, const Student& student);

// An overall row with what the table is sorted and filtered by.
struct OverallEntry {
  Json row;
  std::optional<double> rate;
  int64_t hierarchy_errors = 0;
  std::string student_id;
  bool needs_attention = false;
};

// The rows of a run, table by table, before the overall rows are sorted.
struct ResultRows {
  std::vector<OverallEntry> overall;
  Json hierarchy = Json::array();
  Json details = Json::array();
  Json problems = Json::array();
};

// Appends the student's overall row, hierarchy rows, recommendation detail
// rows and problem rows. The evaluation is used up.
void write_student_rows(EvaluationContext& context, StudentEvaluation&& evaluation, ResultRows& rows);

}  // namespace agent::analyzer
