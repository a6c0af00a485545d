#include "agent/analyzer/analysis/student_evaluation.h"

#include <algorithm>
#include <unordered_map>

#include "agent/analyzer/analysis/attention_reason.h"
#include "agent/analyzer/analysis/credit_summary.h"
#include "agent/analyzer/courses/rounding.h"
#include "agent/analyzer/courses/selection_counts.h"
#include "agent/core/text_forms.h"
#include "agent/schema/result_tables.h"

namespace agent::analyzer {
namespace {

namespace varnel_key = schema::varnel_record;

// The comparison forms of the names a run meets, computed once each.
class FormCache {
 public:
  const std::string& operator()(std::string_view name) {
    auto found = forms_.find(name);
    if (found != forms_.end()) return found->second;
    return forms_.emplace(std::string(name), normalize_text(name)).first->second;
  }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> forms_;
};

// The entries of one hierarchy rule set by comparison form, so that a
// hierarchy error row can name the course as the hierarchy writes it.
class HierarchyLookup {
 public:
  explicit HierarchyLookup(const PrerequisiteRules& rules) {
    for (const auto& entry : rules.entries()) by_form_[normalize_text(entry.first)] = &entry;
  }
  // Where two courses share a form the later one counts, as
  // PrerequisiteRules::find has it.
  const PrerequisiteRules::Entry* find(const std::string& form) const {
    auto found = by_form_.find(form);
    return found == by_form_.end() ? nullptr : found->second;
  }

 private:
  std::unordered_map<std::string, const PrerequisiteRules::Entry*> by_form_;
};

std::vector<std::string> sorted(std::vector<std::string> values) {
  std::sort(values.begin(), values.end());
  return values;
}

int64_t integer_member(const Json& object, const char* key) {
  return read_whole_number(json_member(object, key)).value_or(0);
}

double percent(size_t part, size_t whole) {
  return round_to_decimals(static_cast<double>(part) / static_cast<double>(whole) * 100.0, 1);
}

Json problem_row(std::string_view type, const std::string& value, const std::string& name, std::string content) {
  return schema::problem_row({std::string(type), value, name, std::move(content)});
}

// Whether a Varnel record counts as completed: by its status, else by its
// completion grade (the current grade when it has none).
bool varnel_completed(const Json& record, int64_t current_grade) {
  const std::string status = display_text(json_member(record, varnel_key::STATUS));
  if (status == "이수") return true;
  if (status == "수강중") return false;
  int64_t grade = integer_member(record, varnel_key::COMPLETION_GRADE);
  if (grade == 0) grade = current_grade;
  return grade <= current_grade;
}

}  // namespace

struct EvaluationContext::Rep {
  const AnalysisOptions& options;
  const Curricula& curricula;
  const LoadedHierarchy& hierarchy;
  const RecommendationIndex& recommendations;
  Json& ai_cache;
  const StudentLeakGuard& leak_guard;
  std::optional<int64_t> requested_grade;
  AiRunCircuit circuit;
  FormCache forms;
  std::map<int64_t, YearRules> year_rules;
  std::map<const PrerequisiteRules*, HierarchyLookup> hierarchy_lookups;
};

EvaluationContext::EvaluationContext(const AnalysisOptions& options, const Curricula& curricula,
                                     const LoadedHierarchy& hierarchy, const RecommendationIndex& recommendations,
                                     Json& ai_cache, const StudentLeakGuard& leak_guard)
    : rep_(new Rep{options, curricula, hierarchy, recommendations, ai_cache, leak_guard,
                   requested_target_grade(options.target_grade), {}, {}, {}, {}}) {}

EvaluationContext::~EvaluationContext() = default;

const AnalysisOptions& EvaluationContext::options() const { return rep_->options; }

const std::string& EvaluationContext::form(std::string_view name) { return rep_->forms(name); }

const YearRules& EvaluationContext::rules_of_year(int64_t admission_year) {
  auto found = rep_->year_rules.find(admission_year);
  if (found != rep_->year_rules.end()) return found->second;
  YearRules rules;
  auto curriculum = rep_->curricula.find(admission_year);
  if (curriculum != rep_->curricula.end()) {
    rules.curriculum = &curriculum->second;
    rules.credit_maps = build_credit_maps(rules.curriculum);
    for (const auto& [grade, names] : rules.curriculum->selectable_by_grade) {
      FormSet& forms = rules.selectable_forms[grade];
      for (const std::string& name : names) forms.insert(form(name));
    }
    for (const auto& [grade, names] : rules.curriculum->all_by_grade) {
      FormSet forms;
      for (const std::string& name : names) forms.insert(form(name));
      rules.all_forms.emplace_back(grade, std::move(forms));
    }
  }
  return rep_->year_rules.emplace(admission_year, std::move(rules)).first->second;
}

const PrerequisiteRules::Entry* EvaluationContext::prerequisites(int64_t admission_year,
                                                                 const std::string& course_form) {
  const PrerequisiteRules* rules = rep_->hierarchy.rules_for_year(admission_year);
  if (!rules) return nullptr;
  auto found = rep_->hierarchy_lookups.find(rules);
  if (found == rep_->hierarchy_lookups.end()) {
    found = rep_->hierarchy_lookups.emplace(rules, HierarchyLookup(*rules)).first;
  }
  return found->second.find(course_form);
}

int64_t EvaluationContext::target_grade(const Student& student) const {
  const int64_t grade = rep_->requested_grade.value_or(0);
  return grade < 1 || grade > 3 ? student.current_grade + 1 : grade;
}

StudentRecommendations EvaluationContext::recommendations(const Student& student) {
  return get_recommendations_for_student(rep_->recommendations, student.university, student.major,
                                         rep_->options.ai_settings, &rep_->ai_cache, &rep_->circuit,
                                         rep_->leak_guard);
}

StudentEvaluation evaluate_student(EvaluationContext& context, const Student& student) {
  const AnalysisOptions& options = context.options();
  auto forms_of = [&](const NameSet& names, FormSet& into) {
    for (const std::string& name : names) into.insert(context.form(name));
  };
  auto named_courses = [&](const NameSet& names) {
    std::vector<NamedCourse> out;
    out.reserve(names.size());
    for (const std::string& name : names) out.push_back({name, context.form(name)});
    return out;
  };

  StudentEvaluation e;
  e.student = &student;
  e.target_grade = context.target_grade(student);
  e.rules = &context.rules_of_year(student.admission_year);
  const LoadedCurriculum* curriculum = e.rules->curriculum;

  // The school-designated courses of each grade: completed up to the
  // current grade, to come after it.
  e.designated_by_grade = Json::object();
  e.designated_by_grade.get_ref<Json::object_t&>().reserve(3);
  for (int64_t grade = 1; grade <= 3; ++grade) {
    static const NameSet none;
    const NameSet* fixed = &none;
    if (curriculum) {
      auto found = curriculum->school_fixed_by_grade.find(grade);
      if (found != curriculum->school_fixed_by_grade.end()) fixed = &found->second;
    }
    (grade <= student.current_grade ? e.auto_completed : e.future_designated).insert(fixed->begin(), fixed->end());
    if (grade == e.target_grade) e.target_designated = *fixed;
    e.designated_by_grade[std::to_string(grade)] = Json(std::vector<std::string>(fixed->begin(), fixed->end()));
  }
  static const FormSet no_forms;
  const FormSet* offered = &no_forms;
  if (curriculum) {
    auto found = e.rules->selectable_forms.find(e.target_grade);
    if (found != e.rules->selectable_forms.end()) offered = &found->second;
  }

  forms_of(e.target_designated, e.target_designated_forms);
  forms_of(e.auto_completed, e.all_designated_forms);
  forms_of(e.future_designated, e.all_designated_forms);
  forms_of(student.completed, e.completed_forms);
  forms_of(e.auto_completed, e.completed_forms);
  for (const Json& record : student.varnel) {
    e.completed_forms.insert(context.form(display_text(json_member(record, varnel_key::COURSE))));
  }
  forms_of(student.applied, e.applied_forms);
  // A course, or a prerequisite, is met when it is applied for, completed or
  // designated for the target grade.
  auto met = [&](const std::string& course_form) {
    return e.applied_forms.count(course_form) || e.completed_forms.count(course_form) ||
           e.target_designated_forms.count(course_form);
  };

  // Recommendations.
  if (options.mini) {
    e.match_basis = schema::MINI_MATCH_BASIS;
  } else {
    e.recommendations = context.recommendations(student);
    e.match_basis = e.recommendations.match_basis;
    std::unordered_set<std::string> seen;
    const HeaderTable& rows = e.recommendations.rows;
    for (size_t row = 0; row < rows.row_count(); ++row) {
      std::string course = display_text(rows.cell(row, "추천과목"));
      if (course.empty() || !seen.insert(course).second) continue;
      e.recommended.push_back(std::move(course));
    }
  }
  size_t cumulative = 0;
  for (const std::string& course : e.recommended) {
    const std::string& course_form = context.form(course);
    const bool course_met = met(course_form);
    if (course_met) ++cumulative;
    if (!offered->count(course_form)) continue;
    e.target_recommended.push_back(course);
    if (course_met) {
      ++e.satisfied;
    } else {
      e.missing_recommended.push_back(course);
    }
  }
  if (!options.mini && curriculum && !e.target_recommended.empty()) {
    e.rate = percent(e.satisfied, e.target_recommended.size());
  }
  if (!e.recommended.empty()) e.cumulative_rate = percent(cumulative, e.recommended.size());

  // Credits: so far, still to come, and the whole plan.
  NameSet current_courses = student.completed;
  current_courses.insert(e.auto_completed.begin(), e.auto_completed.end());
  FormSet current_forms;
  forms_of(current_courses, current_forms);
  NameSet future_courses;
  for (const NameSet* source : {&student.applied, static_cast<const NameSet*>(&e.future_designated)}) {
    for (const std::string& name : *source) {
      if (!current_forms.count(context.form(name))) future_courses.insert(name);
    }
  }
  NameSet plan_courses = current_courses;
  plan_courses.insert(future_courses.begin(), future_courses.end());
  std::vector<Json> varnel_done;
  std::vector<Json> varnel_to_come;
  for (const Json& record : student.varnel) {
    (varnel_completed(record, student.current_grade) ? varnel_done : varnel_to_come).push_back(record);
  }
  const CreditMaps& maps = e.rules->credit_maps;
  e.current_summary =
      calculate_credit_summary(named_courses(current_courses), maps, varnel_done, options.graduation_credits, false);
  e.future_summary =
      calculate_credit_summary(named_courses(future_courses), maps, varnel_to_come, options.graduation_credits, false);
  e.plan_summary = calculate_credit_summary(named_courses(plan_courses), maps, student.varnel,
                                            options.graduation_credits, e.target_grade == 3);

  e.selection_shortages = check_course_selection_counts(student.applied, curriculum, e.target_grade);

  // Prerequisites of each applied course.
  for (const std::string& course : student.applied) {
    const std::string& course_form = context.form(course);
    const PrerequisiteRules::Entry* rule = context.prerequisites(student.admission_year, course_form);
    if (!rule) continue;
    PrerequisiteGap gap{rule, {}};
    for (const std::string& prerequisite : rule->second) {
      if (prerequisite.empty()) continue;
      const std::string& prerequisite_form = context.form(prerequisite);
      if (prerequisite_form == course_form || !met(prerequisite_form)) gap.missing.push_back(prerequisite);
    }
    if (!gap.missing.empty()) e.prerequisite_gaps.push_back(std::move(gap));
  }

  AttentionFigures figures;
  figures.rate = e.rate;
  figures.missing_recommended = e.missing_recommended;  // a few names
  figures.hierarchy_errors = static_cast<int64_t>(e.prerequisite_gaps.size());
  figures.match_basis = e.match_basis;
  figures.target_recommendations = static_cast<int64_t>(e.target_recommended.size());
  figures.satisfied_recommendations = static_cast<int64_t>(e.satisfied);
  figures.credit_summary = &e.plan_summary;
  figures.selection_shortages = &e.selection_shortages;
  figures.include_recommendation = !options.mini;

  StudentStanding standing;
  standing.mini = options.mini;
  standing.has_curriculum = curriculum != nullptr;
  standing.has_recommendations = !e.recommended.empty();
  standing.rate = e.rate;
  standing.hierarchy_errors = figures.hierarchy_errors;
  standing.kme_excess = e.plan_summary.at("kme_excess").get<int64_t>();
  standing.graduation_shortage = e.plan_summary.at("graduation_shortage").get<bool>();
  standing.selection_error = !e.selection_shortages.empty();
  standing.reason = build_attention_reason(figures);
  e.verdict = decide_verdict(standing);
  return e;
}

namespace {

schema::OverallRow overall_row_of(StudentEvaluation& e, const schema::RowStudent& row_student) {
  const Student& student = *e.student;
  Json& plan = e.plan_summary;
  auto integer = [](const Json& summary, const char* key) { return summary.at(key).get<int64_t>(); };

  schema::OverallRow row;
  row.student = row_student;
  row.target_grade = e.target_grade;
  row.career = student.career;
  row.university = student.university;
  row.major = student.major;
  row.match_basis = e.match_basis;
  row.recommended_count = static_cast<int64_t>(e.recommended.size());
  row.target_recommended_count = static_cast<int64_t>(e.target_recommended.size());
  row.satisfied_count = static_cast<int64_t>(e.satisfied);
  row.rate = e.rate;
  row.plan_credits = integer(plan, "total_credits");
  row.current_credits = integer(e.current_summary, "total_credits");
  row.future_credits = integer(e.future_summary, "total_credits");
  row.current_kme_credits = integer(e.current_summary, "kme_credits");
  row.future_kme_credits = integer(e.future_summary, "kme_credits");
  row.current_group_credits = std::move(e.current_summary.at("graduation_group_credits"));
  row.future_group_credits = std::move(e.future_summary.at("graduation_group_credits"));
  row.designated_by_grade = std::move(e.designated_by_grade);
  row.future_designated.assign(e.future_designated.begin(), e.future_designated.end());
  row.graduation_checked = e.target_grade == 3;
  row.graduation_standard = STANDARD_TOTAL_CREDITS;
  row.total_credit_shortage = integer(plan, "total_credit_shortage");
  row.graduation_shortage = plan.at("graduation_shortage").get<bool>();
  for (const auto& [group, credits] : plan.at("missing_group_credits").items()) {
    row.missing_groups.push_back(group + " " + std::to_string(read_whole_number(credits).value_or(0)) + "학점");
  }
  row.plan_graduation_group_credits = std::move(plan.at("graduation_group_credits"));
  row.plan_group_credits = std::move(plan.at("group_credits"));
  row.course_credits = std::move(plan.at("course_credit_details"));
  row.selection_error = !e.selection_shortages.empty();
  for (const Json& shortage : e.selection_shortages) {
    row.selection_summaries.push_back(selection_shortage_text(shortage, "학점"));
  }
  row.selection_shortages = std::move(e.selection_shortages);
  for (const Json& course : plan.at("missing_credit_courses")) {
    row.no_credit_courses.push_back(course.get<std::string>());
  }
  row.kme_standard_total = integer(plan, "standard_total_credits");
  row.plan_kme_credits = integer(plan, "kme_credits");
  row.allowed_kme_credits = integer(plan, "allowed_kme_credits");
  row.kme_excess = integer(plan, "kme_excess");
  row.missing_recommended = sorted(e.missing_recommended);
  row.hierarchy_errors = static_cast<int64_t>(e.prerequisite_gaps.size());
  row.reason = std::move(e.verdict.reason);
  row.verdict = e.verdict.verdict;
  row.cumulative_rate = e.cumulative_rate;
  row.completed_courses.assign(student.completed.begin(), student.completed.end());
  row.applied_courses.assign(student.applied.begin(), student.applied.end());
  row.auto_completed_designated.assign(e.auto_completed.begin(), e.auto_completed.end());
  row.target_designated.assign(e.target_designated.begin(), e.target_designated.end());
  for (const Json& record : student.varnel) {
    row.varnel_courses.push_back(display_text(json_member(record, varnel_key::DISPLAY_COURSE)));
    row.varnel_credits += integer_member(record, varnel_key::CREDITS);
  }
  row.varnel_records = Json(student.varnel);
  return row;
}

}  // namespace

void write_student_rows(EvaluationContext& context, StudentEvaluation&& e, ResultRows& rows) {
  const Student& student = *e.student;
  const schema::RowStudent row_student{student.student_id, student.name, student.admission_year,
                                       student.current_grade};

  for (const PrerequisiteGap& gap : e.prerequisite_gaps) {
    rows.hierarchy.push_back(schema::hierarchy_row({row_student, gap.rule->first, gap.rule->second, gap.missing}));
  }

  // One detail row per recommended course row. The overall row takes the
  // evaluation's documents, so these come first.
  const LoadedCurriculum* curriculum = e.rules->curriculum;
  FormSet target_forms;
  for (const std::string& course : e.target_recommended) target_forms.insert(context.form(course));
  const HeaderTable& recommendation_rows = e.recommendations.rows;
  for (size_t index = 0; index < recommendation_rows.row_count(); ++index) {
    auto cell = [&](std::string_view column) { return display_text(recommendation_rows.cell(index, column)); };
    std::string course = cell("추천과목");
    if (course.empty()) continue;
    const std::string& course_form = context.form(course);
    schema::RecommendationDetailRow detail;
    detail.student = row_student;
    detail.target_grade = e.target_grade;
    detail.university = student.university;
    detail.major = student.major;
    detail.source_university = cell("대학명");
    detail.source_kind = cell("자료구분");
    detail.match_source = cell(MATCH_SOURCE_COLUMN);
    detail.category = cell("구분");
    detail.recommended_grade = cell("권장수강학년");
    for (const auto& [grade, forms] : e.rules->all_forms) {
      if (forms.count(course_form)) detail.offered_grades.push_back(std::to_string(grade));
    }
    detail.completed = e.completed_forms.count(course_form);
    detail.designated = e.all_designated_forms.count(course_form);
    detail.applied = e.applied_forms.count(course_form);
    detail.evaluated = target_forms.count(course_form);
    if (curriculum) {
      auto type = curriculum->course_type_map.find(course_form);
      if (type != curriculum->course_type_map.end()) detail.course_type = type->second;
    }
    detail.course = std::move(course);
    rows.details.push_back(schema::recommendation_detail_row(std::move(detail)));
  }

  if (!curriculum) {
    rows.problems.push_back(
        problem_row(schema::problem::NO_CURRICULUM, student.student_id, student.name,
                    std::to_string(student.admission_year) + "학년도 입학생 교육과정이 등록되지 않음"));
  }
  if (!context.options().mini && e.match_basis == MATCH_BASIS_UNMATCHED) {
    rows.problems.push_back(problem_row(schema::problem::RECOMMENDATION_UNMATCHED, student.student_id, student.name,
                                        "진로=" + student.career + ", 대학=" + student.university +
                                            ", 학과=" + student.major));
  }

  OverallEntry entry;
  entry.rate = e.rate;
  entry.hierarchy_errors = static_cast<int64_t>(e.prerequisite_gaps.size());
  entry.student_id = student.student_id;
  entry.needs_attention = e.verdict.needs_attention;
  entry.row = schema::overall_row(overall_row_of(e, row_student));
  rows.overall.push_back(std::move(entry));
}

}  // namespace agent::analyzer
