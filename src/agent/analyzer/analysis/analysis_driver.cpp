#include "agent/analyzer/analysis/analysis_driver.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "agent/analyzer/analysis/attention_reason.h"
#include "agent/analyzer/analysis/credit_summary.h"
#include "agent/analyzer/courses/course_markers.h"
#include "agent/analyzer/courses/rounding.h"
#include "agent/analyzer/courses/selection_counts.h"
#include "agent/analyzer/reading/excel_reading.h"
#include "agent/analyzer/recommendations/recommendations.h"
#include "agent/analyzer/roster/student_base.h"
#include "agent/analyzer/rules/credit_maps.h"
#include "agent/analyzer/rules/curriculum.h"
#include "agent/analyzer/rules/hierarchy.h"
#include "agent/core/failure.h"
#include "agent/core/text_forms.h"
#include "agent/core/text_lists.h"
#include "agent/schema/result_tables.h"

namespace fs = std::filesystem;

namespace agent::analyzer {
namespace {

using FormSet = std::unordered_set<std::string>;
using NameSet = std::set<std::string>;  // display names in code-point order

namespace column = schema::column;
namespace verdicts = schema::verdict;

// Aliases of the columns of the 바넬 analysis workbook, in priority order.
constexpr std::array<std::string_view, 5> VARNEL_COURSE = {"과목명", "과목", "수강과목", "이수과목", "course"};
constexpr std::array<std::string_view, 3> VARNEL_GRADE = {"이수학년", "학년", "수강학년"};
constexpr std::array<std::string_view, 3> VARNEL_SEMESTER = {"이수학기", "학기", "수강학기"};
constexpr std::array<std::string_view, 4> VARNEL_GROUP = {"교과군", "교과(군)", "교과", "과목군"};
constexpr std::array<std::string_view, 3> VARNEL_CREDITS = {"학점수", "학점", "이수학점"};
constexpr std::array<std::string_view, 4> VARNEL_STATUS = {"이수상태", "이수여부", "수강상태", "상태"};
constexpr std::array<std::string_view, 2> VARNEL_YEAR = {"운영학년도", "학년도"};
constexpr std::array<std::string_view, 1> VARNEL_ACTUAL_GRADE = {"실제수강학년"};
constexpr std::array<std::string_view, 2> VARNEL_TYPE = {"유형", "운영유형"};
constexpr std::array<std::string_view, 2> VARNEL_CENTRE = {"중심학교", "운영학교"};
constexpr std::array<std::string_view, 2> VARNEL_REGISTRATION = {"등록ID", "registration_id"};
constexpr std::array<std::string_view, 2> VARNEL_PERIOD = {"학기키", "period_key"};
constexpr std::array<std::string_view, 2> VARNEL_SCHOOL = {"학교ID", "school_id"};

std::vector<std::string> sorted(std::vector<std::string> values) {
  std::sort(values.begin(), values.end());
  return values;
}

// The comparison forms of the names a run meets, computed once each: a
// grade's students share a few hundred course names.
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

// What the run derives once from the curriculum of one admission year.
struct YearRules {
  const LoadedCurriculum* curriculum = nullptr;
  CreditMaps credit_maps;
  std::map<int64_t, FormSet> selectable_forms;
  std::vector<std::pair<int64_t, FormSet>> all_forms;  // in the curriculum's grade order
};

// The lookups of one hierarchy rule set by comparison form, so that a
// hierarchy error row can name the course as the hierarchy writes it.
class HierarchyLookup {
 public:
  explicit HierarchyLookup(const PrerequisiteRules& rules) {
    for (const auto& entry : rules.entries()) by_form_[normalize_text(entry.first)] = &entry;
  }
  // The entry of a course, or nullptr; where two courses share a form the
  // later one counts, as PrerequisiteRules::find has it.
  const PrerequisiteRules::Entry* find(const std::string& form) const {
    auto found = by_form_.find(form);
    return found == by_form_.end() ? nullptr : found->second;
  }

 private:
  std::unordered_map<std::string, const PrerequisiteRules::Entry*> by_form_;
};

std::string grade_text(int64_t grade) { return std::to_string(grade); }

// An empty object with room for `keys` members. An object's members live in
// a vector whose keys are const, so growing it copies every member (nested
// documents included) instead of moving them: rows are made at their final
// size.
Json object_with_room(size_t keys) {
  Json out = Json::object();
  out.get_ref<Json::object_t&>().reserve(keys);
  return out;
}

// A vertical course list as the records of its students: the student-number
// header found as in any course file, every row below it one student's
// course (or courses, as split_courses cuts a cell).
CourseFileParse read_course_list(const fs::path& file) {
  const CellGrid grid = read_excel_raw(file);
  const RawHeaderInfo header = find_raw_header_info(grid);
  if (!header.course_col) throw Failure("수강 과목 파일에서 '과목명' 열을 찾지 못했습니다.");

  CourseFileParse parse;
  parse.format = "vertical";
  parse.header_row = static_cast<int64_t>(header.header_row) + 1;
  // A list with its header and nothing below is a grade without courses
  // (the normalised workbook of a grade whose records name none), not a
  // file that failed to read.
  const bool nothing_below = std::all_of(grid.begin() + static_cast<std::ptrdiff_t>(header.header_row) + 1,
                                         grid.end(), [](const std::vector<std::string>& row) {
                                           return std::all_of(row.begin(), row.end(), [](const std::string& cell) {
                                             return display_text(cell).empty();
                                           });
                                         });
  if (nothing_below) {
    parse.editable = true;
    return parse;
  }
  std::unordered_map<std::string, size_t> index;
  std::vector<std::unordered_set<std::string>> seen;
  auto cell = [&](size_t row, std::optional<size_t> column) -> std::string_view {
    if (!column || *column >= grid[row].size()) return {};
    return grid[row][*column];
  };
  for (size_t row = header.header_row + 1; row < grid.size(); ++row) {
    const std::string student_id = normalize_student_id_value(cell(row, header.id_col));
    if (is_summary_or_invalid_student_id(student_id)) continue;
    auto [slot, inserted] = index.emplace(student_id, parse.records.size());
    if (inserted) {
      parse.records.push_back(CourseRecord{student_id, display_text(cell(row, header.name_col)), {}, {}});
      seen.emplace_back();
    }
    CourseRecord& record = parse.records[slot->second];
    if (record.name.empty()) record.name = display_text(cell(row, header.name_col));
    record.source_rows.push_back(static_cast<int64_t>(row) + 1);
    for (std::string& course : split_courses(cell(row, header.course_col))) {
      if (course.empty()) continue;
      if (seen[slot->second].insert(normalize_text(course)).second) record.courses.push_back(std::move(course));
    }
  }
  if (parse.records.empty()) {
    parse.structural_errors.push_back({{"type", "no_students"}, {"message", "파일에서 학생 자료를 찾지 못했습니다."}});
  }
  if (parse.total_course_count() == 0) {
    parse.structural_errors.push_back(
        {{"type", "no_courses"}, {"message", "파일에서 선택된 과목을 하나도 인식하지 못했습니다."}});
  }
  parse.editable = parse.structural_errors.empty();
  return parse;
}

Json problem_row(std::string_view type, const std::string& value, const std::string& name, std::string content) {
  return schema::problem_row({std::string(type), value, name, std::move(content)});
}

struct OverallEntry {
  Json row;
  std::optional<double> rate;
  int64_t hierarchy_errors = 0;
  std::string student_id;
  bool needs_attention = false;
};

int64_t integer_member(const Json& object, const char* key) {
  return read_whole_number(json_member(object, key)).value_or(0);
}

double percent(size_t part, size_t whole) {
  return round_to_decimals(static_cast<double>(part) / static_cast<double>(whole) * 100.0, 1);
}

}  // namespace

std::optional<int64_t> requested_target_grade(const Json& given) {
  const Json* value = &given;
  if (value->is_array()) {
    if (value->empty()) return std::nullopt;
    value = &(*value)[0];
  }
  if (value->is_object()) {
    const Json& target = json_member(*value, "target_grade");
    value = target.is_null() ? &json_member(*value, "grade") : &target;
  }
  if (value->is_string()) {
    std::string text = display_text(*value);
    constexpr std::string_view suffix = "학년";
    if (text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
      text.resize(text.size() - suffix.size());
    }
    return read_whole_number(text);
  }
  if (value->is_boolean()) return std::nullopt;
  return read_whole_number(*value);
}

AnalysisOptions analysis_options_from_json(const Json& options) {
  AnalysisOptions out;
  out.ai_settings = json_member(options, "ai_settings");
  out.target_grade = json_member(options, "target_grade");
  out.graduation_credits = json_member(options, "graduation_credits");
  std::string mode = display_text(json_member(options, "analysis_mode"));
  std::transform(mode.begin(), mode.end(), mode.begin(), [](unsigned char c) { return std::tolower(c); });
  out.mini = mode == "mini";
  const Json& ids = json_member(options, "student_ids");
  if (!ids.is_null()) {
    std::vector<std::string> requested;
    if (ids.is_array()) {
      for (const Json& id : ids) requested.push_back(display_text(id));
    } else {
      requested.push_back(display_text(ids));
    }
    out.student_ids = std::move(requested);
  }
  return out;
}

std::vector<std::string> attach_course_list(StudentMap& students, const fs::path& file, CourseSet which) {
  return attach_course_records(students, read_course_list(file), which);
}

std::vector<std::string> attach_varnel_courses(StudentMap& students, const std::optional<fs::path>& file) {
  std::error_code error;
  if (!file || !fs::exists(*file, error)) return {};
  const HeaderTable table = read_excel(*file);
  const std::string id_column = *find_column(table, ID_CANDIDATES, true);
  const std::string course_column = *find_column(table, VARNEL_COURSE, true);
  auto optional_column = [&](AliasList aliases) { return find_column(table, aliases, false); };
  const auto grade_column = optional_column(VARNEL_GRADE);
  const auto semester_column = optional_column(VARNEL_SEMESTER);
  const auto group_column = optional_column(VARNEL_GROUP);
  const auto credits_column = optional_column(VARNEL_CREDITS);
  const auto status_column = optional_column(VARNEL_STATUS);
  const auto year_column = optional_column(VARNEL_YEAR);
  const auto actual_grade_column = optional_column(VARNEL_ACTUAL_GRADE);
  const auto type_column = optional_column(VARNEL_TYPE);
  const auto centre_column = optional_column(VARNEL_CENTRE);
  const auto registration_column = optional_column(VARNEL_REGISTRATION);
  const auto period_column = optional_column(VARNEL_PERIOD);
  const auto school_column = optional_column(VARNEL_SCHOOL);

  std::vector<std::string> unmatched;
  for (size_t row = 0; row < table.row_count(); ++row) {
    auto text = [&](const std::optional<std::string>& column) {
      return column ? display_text(table.cell(row, *column)) : std::string();
    };
    const std::string student_id = display_text(table.cell(row, id_column));
    if (is_summary_or_invalid_student_id(student_id)) continue;
    Student* student = students.find(student_id);
    if (!student) {
      unmatched.push_back(student_id);
      continue;
    }
    const std::string course = display_text(table.cell(row, course_column));
    if (course.empty()) continue;
    const int64_t credits = read_whole_number(text(credits_column)).value_or(0);
    const int64_t grade = read_whole_number(text(grade_column)).value_or(0);
    std::string status = text(status_column);
    if (status.empty()) status = grade <= student->current_grade ? "이수" : "수강중";

    schema::VarnelRecord record;
    record.registration_id = text(registration_column);
    record.period_key = text(period_column);
    record.school_id = text(school_column);
    record.course = course;
    record.subject_group = text(group_column);
    record.credits = credits;
    record.completion_grade = grade;
    record.actual_grade = text(actual_grade_column);
    record.semester = text(semester_column);
    record.operating_year = text(year_column);
    record.status = std::move(status);
    record.course_type = text(type_column);
    record.centre_school = text(centre_column);
    student->varnel.push_back(schema::varnel_record_json(std::move(record), schema::VarnelRecordOrder::analysis));
  }
  return unmatched;
}

Json analyze(const AnalysisFiles& files, const AnalysisOptions& options, const AnalysisProgress& progress) {
  // Before the students: every input read, so that a bad file fails the run
  // before any student is looked at.
  StudentMap students = load_student_base(files.roster);
  std::set<std::string> unmatched_completed;
  for (const fs::path& file : files.completed) {
    for (std::string& id : attach_course_list(students, file, CourseSet::completed)) {
      unmatched_completed.insert(std::move(id));
    }
  }
  std::set<std::string> unmatched_applied;
  if (files.applied) {
    for (std::string& id : attach_course_list(students, *files.applied, CourseSet::applied)) {
      unmatched_applied.insert(std::move(id));
    }
  }
  std::set<std::string> unmatched_varnel;
  for (std::string& id : attach_varnel_courses(students, files.varnel)) unmatched_varnel.insert(std::move(id));

  HeaderTable recommendation_table;
  if (!options.mini) {
    if (!files.recommendation) throw Failure("추천과목 DB가 없습니다.");
    recommendation_table = load_recommendation_df(*files.recommendation);
  }
  const RecommendationIndex recommendations(recommendation_table);

  const Curricula curricula = load_curricula(files.curricula);
  const LoadedHierarchy hierarchy = load_hierarchy(files.hierarchy);
  Json cache = load_ai_match_cache(files.ai_cache);
  const Json cache_at_start = cache;
  AiRunCircuit circuit;
  // No wish sent to the model may name a student of the run.
  Json run_students = Json::array();
  if (is_ai_matching_enabled(options.ai_settings)) {
    for (const Student& student : students) {
      run_students.push_back(Json{{"student_id", student.student_id}, {"name", student.name}});
    }
  }
  const StudentLeakGuard leak_guard(run_students);

  std::vector<Student*> chosen;
  if (!options.student_ids) {
    for (Student& student : students) chosen.push_back(&student);
  } else {
    std::unordered_set<std::string> requested;
    for (const std::string& id : *options.student_ids) {
      std::string cleaned = normalize_student_id_value(id);
      if (!cleaned.empty()) requested.insert(std::move(cleaned));
    }
    for (Student& student : students) {
      if (requested.count(normalize_student_id_value(student.student_id))) chosen.push_back(&student);
    }
    if (chosen.empty()) throw Failure("재분석할 학생을 찾지 못했습니다.");
  }

  const std::optional<int64_t> requested_grade = requested_target_grade(options.target_grade);
  FormCache form;
  std::map<int64_t, YearRules> year_rules;
  auto rules_of_year = [&](int64_t year) -> const YearRules& {
    auto found = year_rules.find(year);
    if (found != year_rules.end()) return found->second;
    YearRules rules;
    auto curriculum = curricula.find(year);
    if (curriculum != curricula.end()) {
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
    return year_rules.emplace(year, std::move(rules)).first->second;
  };
  std::map<const PrerequisiteRules*, HierarchyLookup> hierarchy_lookups;
  auto hierarchy_of_year = [&](int64_t year) -> const HierarchyLookup* {
    const PrerequisiteRules* rules = hierarchy.rules_for_year(year);
    if (!rules) return nullptr;
    auto found = hierarchy_lookups.find(rules);
    if (found == hierarchy_lookups.end()) found = hierarchy_lookups.emplace(rules, HierarchyLookup(*rules)).first;
    return &found->second;
  };
  auto forms_of = [&](const NameSet& names, FormSet& into) {
    for (const std::string& name : names) into.insert(form(name));
  };
  auto named_courses = [&](const NameSet& names) {
    std::vector<NamedCourse> out;
    out.reserve(names.size());
    for (const std::string& name : names) out.push_back({name, form(name)});
    return out;
  };

  std::vector<OverallEntry> overall;
  Json hierarchy_rows = Json::array();
  Json detail_rows = Json::array();
  Json problem_rows = Json::array();
  const int64_t total = static_cast<int64_t>(chosen.size());

  for (size_t done = 0; done < chosen.size(); ++done) {
    const Student& student = *chosen[done];
    if (progress) progress(static_cast<int64_t>(done), total, student.name + " 학생 분석 중...");

    const HierarchyLookup* prerequisites = hierarchy_of_year(student.admission_year);
    int64_t target_grade = requested_grade.value_or(0);
    if (target_grade < 1 || target_grade > 3) target_grade = student.current_grade + 1;

    const schema::RowStudent row_student{student.student_id, student.name, student.admission_year,
                                         student.current_grade};
    const YearRules& rules = rules_of_year(student.admission_year);
    const LoadedCurriculum* curriculum = rules.curriculum;
    static const FormSet no_forms;
    const FormSet* offered = &no_forms;
    NameSet auto_completed;
    NameSet future_designated;
    NameSet target_designated;
    Json designated_by_grade = object_with_room(3);
    for (int64_t grade = 1; grade <= 3; ++grade) {
      static const NameSet none;
      const NameSet* fixed = &none;
      if (curriculum) {
        auto found = curriculum->school_fixed_by_grade.find(grade);
        if (found != curriculum->school_fixed_by_grade.end()) fixed = &found->second;
      }
      (grade <= student.current_grade ? auto_completed : future_designated).insert(fixed->begin(), fixed->end());
      if (grade == target_grade) target_designated = *fixed;
      designated_by_grade[grade_text(grade)] = Json(std::vector<std::string>(fixed->begin(), fixed->end()));
    }
    if (curriculum) {
      auto found = rules.selectable_forms.find(target_grade);
      if (found != rules.selectable_forms.end()) offered = &found->second;
    }

    FormSet target_designated_forms;
    forms_of(target_designated, target_designated_forms);
    FormSet all_designated_forms;
    forms_of(auto_completed, all_designated_forms);
    forms_of(future_designated, all_designated_forms);
    FormSet completed_forms;
    forms_of(student.completed, completed_forms);
    forms_of(auto_completed, completed_forms);
    for (const Json& record : student.varnel) completed_forms.insert(form(display_text(json_member(record, schema::varnel_record::COURSE))));
    FormSet applied_forms;
    forms_of(student.applied, applied_forms);

    // Recommendations.
    StudentRecommendations found_recommendations;
    std::string match_basis;
    std::vector<std::string> recommended;
    if (options.mini) {
      match_basis = schema::MINI_MATCH_BASIS;
    } else {
      found_recommendations = get_recommendations_for_student(recommendations, student.university, student.major,
                                                              options.ai_settings, &cache, &circuit, leak_guard);
      match_basis = found_recommendations.match_basis;
      std::unordered_set<std::string> seen;
      const HeaderTable& rows = found_recommendations.rows;
      for (size_t row = 0; row < rows.row_count(); ++row) {
        std::string course = display_text(rows.cell(row, "추천과목"));
        if (course.empty() || !seen.insert(course).second) continue;
        recommended.push_back(std::move(course));
      }
    }
    auto satisfied_form = [&](const std::string& course_form) {
      return applied_forms.count(course_form) || completed_forms.count(course_form) ||
             target_designated_forms.count(course_form);
    };
    std::vector<std::string> target_recommended;
    std::vector<std::string> missing_recommended;
    size_t satisfied = 0;
    size_t cumulative = 0;
    for (const std::string& course : recommended) {
      const std::string& course_form = form(course);
      const bool met = satisfied_form(course_form);
      if (met) ++cumulative;
      if (!offered->count(course_form)) continue;
      target_recommended.push_back(course);
      if (met) {
        ++satisfied;
      } else {
        missing_recommended.push_back(course);
      }
    }

    std::optional<double> rate;
    std::string verdict;
    if (options.mini) {
      verdict = curriculum ? verdicts::NORMAL : verdicts::NO_CURRICULUM;
    } else if (!curriculum) {
      verdict = verdicts::NO_CURRICULUM;
    } else if (!target_recommended.empty()) {
      rate = percent(satisfied, target_recommended.size());
      verdict = *rate == 100.0 ? verdicts::NORMAL : verdicts::ATTENTION;
    } else {
      verdict = recommended.empty() ? verdicts::NO_RECOMMENDATIONS : verdicts::NO_TARGET_RECOMMENDATIONS;
    }
    std::optional<double> cumulative_rate;
    if (!recommended.empty()) cumulative_rate = percent(cumulative, recommended.size());

    // Credits: so far, still to come, and the whole plan.
    NameSet current_courses = student.completed;
    current_courses.insert(auto_completed.begin(), auto_completed.end());
    FormSet current_forms;
    forms_of(current_courses, current_forms);
    NameSet future_courses;
    for (const NameSet* source : {&student.applied, static_cast<const NameSet*>(&future_designated)}) {
      for (const std::string& name : *source) {
        if (!current_forms.count(form(name))) future_courses.insert(name);
      }
    }
    NameSet plan_courses = current_courses;
    plan_courses.insert(future_courses.begin(), future_courses.end());

    std::vector<Json> varnel_completed;
    std::vector<Json> varnel_future;
    for (const Json& record : student.varnel) {
      const std::string status = display_text(json_member(record, schema::varnel_record::STATUS));
      bool completed;
      if (status == "이수") {
        completed = true;
      } else if (status == "수강중") {
        completed = false;
      } else {
        int64_t grade = integer_member(record, schema::varnel_record::COMPLETION_GRADE);
        if (grade == 0) grade = student.current_grade;
        completed = grade <= student.current_grade;
      }
      (completed ? varnel_completed : varnel_future).push_back(record);
    }

    Json current_summary = calculate_credit_summary(named_courses(current_courses), rules.credit_maps,
                                                          varnel_completed, options.graduation_credits, false);
    Json future_summary = calculate_credit_summary(named_courses(future_courses), rules.credit_maps,
                                                         varnel_future, options.graduation_credits, false);
    Json plan_summary = calculate_credit_summary(named_courses(plan_courses), rules.credit_maps, student.varnel,
                                                       options.graduation_credits, target_grade == 3);

    Json shortages = check_course_selection_counts(student.applied, curriculum, target_grade);

    // Prerequisites of each applied course.
    int64_t hierarchy_errors = 0;
    if (prerequisites) {
      for (const std::string& course : student.applied) {
        const std::string& course_form = form(course);
        const PrerequisiteRules::Entry* entry = prerequisites->find(course_form);
        if (!entry) continue;
        std::vector<std::string> missing;
        for (const std::string& prerequisite : entry->second) {
          if (prerequisite.empty()) continue;
          const std::string& prerequisite_form = form(prerequisite);
          if (prerequisite_form == course_form || !satisfied_form(prerequisite_form)) missing.push_back(prerequisite);
        }
        if (missing.empty()) continue;
        ++hierarchy_errors;
        schema::HierarchyRow row;
        row.student = row_student;
        row.applied_course = entry->first;
        row.prerequisites = entry->second;
        row.missing_prerequisites = std::move(missing);
        hierarchy_rows.push_back(schema::hierarchy_row(row));
      }
    }

    AttentionFigures figures;
    figures.rate = rate;
    figures.missing_recommended = missing_recommended;  // a few names
    figures.hierarchy_errors = hierarchy_errors;
    figures.match_basis = match_basis;
    figures.target_recommendations = static_cast<int64_t>(target_recommended.size());
    figures.satisfied_recommendations = static_cast<int64_t>(satisfied);
    figures.credit_summary = &plan_summary;
    figures.selection_shortages = &shortages;
    figures.include_recommendation = !options.mini;
    const std::string reason = build_attention_reason(figures);

    const bool exceeded = plan_summary.at("exceeded").get<bool>();
    const bool graduation_shortage = plan_summary.at("graduation_shortage").get<bool>();
    const bool selection_error = !shortages.empty();
    if (exceeded || graduation_shortage || selection_error) verdict = verdicts::ATTENTION;

    schema::OverallRow row;
    row.student = row_student;
    row.target_grade = target_grade;
    row.career = student.career;
    row.university = student.university;
    row.major = student.major;
    row.match_basis = match_basis;
    row.recommended_count = static_cast<int64_t>(recommended.size());
    row.target_recommended_count = static_cast<int64_t>(target_recommended.size());
    row.satisfied_count = static_cast<int64_t>(satisfied);
    row.rate = rate;
    row.plan_credits = plan_summary.at("total_credits").get<int64_t>();
    row.current_credits = current_summary.at("total_credits").get<int64_t>();
    row.future_credits = future_summary.at("total_credits").get<int64_t>();
    row.current_kme_credits = current_summary.at("kme_credits").get<int64_t>();
    row.future_kme_credits = future_summary.at("kme_credits").get<int64_t>();
    row.current_group_credits = std::move(current_summary.at("graduation_group_credits"));
    row.future_group_credits = std::move(future_summary.at("graduation_group_credits"));
    row.designated_by_grade = std::move(designated_by_grade);
    row.future_designated.assign(future_designated.begin(), future_designated.end());
    row.graduation_checked = target_grade == 3;
    row.graduation_standard = STANDARD_TOTAL_CREDITS;
    row.total_credit_shortage = plan_summary.at("total_credit_shortage").get<int64_t>();
    row.graduation_shortage = graduation_shortage;
    for (const auto& [group, credits] : plan_summary.at("missing_group_credits").items()) {
      row.missing_groups.push_back(group + " " + std::to_string(read_whole_number(credits).value_or(0)) + "학점");
    }
    row.plan_graduation_group_credits = std::move(plan_summary.at("graduation_group_credits"));
    row.plan_group_credits = std::move(plan_summary.at("group_credits"));
    row.course_credits = std::move(plan_summary.at("course_credit_details"));
    row.selection_error = selection_error;
    for (const Json& shortage : shortages) row.selection_summaries.push_back(selection_shortage_text(shortage, "학점"));
    row.selection_shortages = std::move(shortages);
    for (const Json& course : plan_summary.at("missing_credit_courses")) {
      row.no_credit_courses.push_back(course.get<std::string>());
    }
    row.kme_standard_total = plan_summary.at("standard_total_credits").get<int64_t>();
    row.plan_kme_credits = plan_summary.at("kme_credits").get<int64_t>();
    row.allowed_kme_credits = plan_summary.at("allowed_kme_credits").get<int64_t>();
    const int64_t kme_excess = plan_summary.at("kme_excess").get<int64_t>();
    row.kme_excess = kme_excess;
    row.missing_recommended = sorted(missing_recommended);
    row.hierarchy_errors = hierarchy_errors;
    row.reason = reason;
    row.verdict = verdict;
    row.cumulative_rate = cumulative_rate;
    row.completed_courses.assign(student.completed.begin(), student.completed.end());
    row.applied_courses.assign(student.applied.begin(), student.applied.end());
    row.auto_completed_designated.assign(auto_completed.begin(), auto_completed.end());
    row.target_designated.assign(target_designated.begin(), target_designated.end());
    for (const Json& record : student.varnel) {
      row.varnel_courses.push_back(display_text(json_member(record, schema::varnel_record::DISPLAY_COURSE)));
      row.varnel_credits += integer_member(record, schema::varnel_record::CREDITS);
    }
    row.varnel_records = Json(student.varnel);

    OverallEntry entry;
    entry.rate = rate;
    entry.hierarchy_errors = hierarchy_errors;
    entry.student_id = student.student_id;
    entry.needs_attention = rate.value_or(100.0) < 100.0 || hierarchy_errors > 0 || kme_excess > 0 ||
                            graduation_shortage || verdict == verdicts::NO_CURRICULUM || selection_error;
    entry.row = schema::overall_row(std::move(row));
    overall.push_back(std::move(entry));

    // One detail row per recommended course row.
    const HeaderTable& rows = found_recommendations.rows;
    const FormSet target_forms = [&] {
      FormSet out;
      for (const std::string& course : target_recommended) out.insert(form(course));
      return out;
    }();
    for (size_t index = 0; index < rows.row_count(); ++index) {
      const std::string course = display_text(rows.cell(index, "추천과목"));
      if (course.empty()) continue;
      const std::string& course_form = form(course);
      std::vector<std::string> grades;
      for (const auto& [grade, forms] : rules.all_forms) {
        if (forms.count(course_form)) grades.push_back(grade_text(grade));
      }
      std::string course_type;
      if (curriculum) {
        auto type = curriculum->course_type_map.find(course_form);
        if (type != curriculum->course_type_map.end()) course_type = type->second;
      }
      schema::RecommendationDetailRow detail;
      detail.student = row_student;
      detail.target_grade = target_grade;
      detail.university = student.university;
      detail.major = student.major;
      detail.course = course;
      detail.source_university = display_text(rows.cell(index, "대학명"));
      detail.source_kind = display_text(rows.cell(index, "자료구분"));
      detail.match_source = display_text(rows.cell(index, MATCH_SOURCE_COLUMN));
      detail.category = display_text(rows.cell(index, "구분"));
      detail.recommended_grade = display_text(rows.cell(index, "권장수강학년"));
      detail.offered_grades = std::move(grades);
      detail.completed = completed_forms.count(course_form);
      detail.designated = all_designated_forms.count(course_form);
      detail.applied = applied_forms.count(course_form);
      detail.evaluated = target_forms.count(course_form);
      detail.course_type = std::move(course_type);
      detail_rows.push_back(schema::recommendation_detail_row(detail));
    }

    if (!curriculum) {
      problem_rows.push_back(problem_row(schema::problem::NO_CURRICULUM, student.student_id, student.name,
                                         std::to_string(student.admission_year) +
                                             "학년도 입학생 교육과정이 등록되지 않음"));
    }
    if (!options.mini && match_basis == MATCH_BASIS_UNMATCHED) {
      problem_rows.push_back(problem_row(schema::problem::RECOMMENDATION_UNMATCHED, student.student_id, student.name,
                                         "진로=" + student.career + ", 대학=" + student.university +
                                             ", 학과=" + student.major));
    }
  }

  // The student numbers of the files that the roster lacks, file-wide also
  // when only some students are re-analysed.
  const std::pair<std::string_view, const std::set<std::string>*> unmatched_kinds[] = {
      {schema::problem::COMPLETED_FILE_UNMATCHED, &unmatched_completed},
      {schema::problem::APPLIED_FILE_UNMATCHED, &unmatched_applied},
      {schema::problem::VARNEL_FILE_UNMATCHED, &unmatched_varnel},
  };
  for (const auto& [type, ids] : unmatched_kinds) {
    for (const std::string& id : *ids) problem_rows.push_back(problem_row(type, id, "", "진로·진학 명단에 없는 학번"));
  }

  if (progress) progress(total, total, "분석 결과 정리 중...");

  std::stable_sort(overall.begin(), overall.end(), [](const OverallEntry& a, const OverallEntry& b) {
    if (a.rate.has_value() != b.rate.has_value()) return a.rate.has_value();
    if (a.rate && *a.rate != *b.rate) return *a.rate < *b.rate;
    if (a.hierarchy_errors != b.hierarchy_errors) return a.hierarchy_errors > b.hierarchy_errors;
    return a.student_id < b.student_id;
  });
  Json overall_rows = Json::array();
  Json attention_rows = Json::array();
  for (OverallEntry& entry : overall) {
    if (entry.needs_attention) attention_rows.push_back(entry.row);
    overall_rows.push_back(std::move(entry.row));
  }

  if (cache != cache_at_start) save_ai_match_cache(cache, files.ai_cache);

  Json tables = object_with_room(5);
  tables[schema::ATTENTION_TABLE] = std::move(attention_rows);
  tables[schema::HIERARCHY_TABLE] = std::move(hierarchy_rows);
  tables[schema::OVERALL_TABLE] = std::move(overall_rows);
  tables[schema::RECOMMENDATION_DETAIL_TABLE] = std::move(detail_rows);
  tables[schema::PROBLEM_TABLE] = std::move(problem_rows);
  return tables;
}

}  // namespace agent::analyzer
