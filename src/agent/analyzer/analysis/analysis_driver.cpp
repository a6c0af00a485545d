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
#include "agent/schema/project_state.h"

namespace fs = std::filesystem;

namespace agent::analyzer {
namespace {

using FormSet = std::unordered_set<std::string>;
using NameSet = std::set<std::string>;  // display names in code-point order

constexpr std::string_view VERDICT_NORMAL = "정상";
constexpr std::string_view VERDICT_ATTENTION = "확인 필요";
constexpr std::string_view VERDICT_NO_CURRICULUM = "교육과정 미등록";
constexpr std::string_view VERDICT_NO_RECOMMENDATIONS = "추천자료 없음";
constexpr std::string_view VERDICT_NO_TARGET_RECOMMENDATIONS = "해당 학년 추천과목 없음";
constexpr std::string_view MINI_BASIS = "MINI 제외";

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

// Rows of one result table, each an object of its columns in order.
Json problem_row(std::string_view type, const std::string& value, const std::string& name, std::string content) {
  Json row = object_with_room(4);
  row["유형"] = type;
  row["학번/값"] = value;
  row["이름"] = name;
  row["내용"] = std::move(content);
  return row;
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

Json rate_value(const std::optional<double>& rate) { return rate ? Json(*rate) : Json(); }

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
  out.mini = schema::read_analysis_mode(json_member(options, schema::ENGINE_ANALYSIS_MODE_OPTION)) ==
             schema::AnalysisMode::mini;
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

    Json record = object_with_room(14);
    record["등록ID"] = text(registration_column);
    record["학기키"] = text(period_column);
    record["학교ID"] = text(school_column);
    record["과목"] = course;
    record["표시과목"] = "(바)" + course;
    record["교과군"] = text(group_column);
    record["학점"] = credits;
    record["이수학년"] = grade;
    record["실제수강학년"] = text(actual_grade_column);
    record["이수학기"] = text(semester_column);
    record["운영학년도"] = text(year_column);
    record["이수상태"] = std::move(status);
    record["유형"] = text(type_column);
    record["중심학교"] = text(centre_column);
    student->varnel.push_back(std::move(record));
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
    for (const Json& record : student.varnel) completed_forms.insert(form(display_text(json_member(record, "과목"))));
    FormSet applied_forms;
    forms_of(student.applied, applied_forms);

    // Recommendations.
    StudentRecommendations found_recommendations;
    std::string match_basis;
    std::vector<std::string> recommended;
    if (options.mini) {
      match_basis = MINI_BASIS;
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
      verdict = curriculum ? VERDICT_NORMAL : VERDICT_NO_CURRICULUM;
    } else if (!curriculum) {
      verdict = VERDICT_NO_CURRICULUM;
    } else if (!target_recommended.empty()) {
      rate = percent(satisfied, target_recommended.size());
      verdict = *rate == 100.0 ? VERDICT_NORMAL : VERDICT_ATTENTION;
    } else {
      verdict = recommended.empty() ? VERDICT_NO_RECOMMENDATIONS : VERDICT_NO_TARGET_RECOMMENDATIONS;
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
      const std::string status = display_text(json_member(record, "이수상태"));
      bool completed;
      if (status == "이수") {
        completed = true;
      } else if (status == "수강중") {
        completed = false;
      } else {
        int64_t grade = integer_member(record, "이수학년");
        if (grade == 0) grade = student.current_grade;
        completed = grade <= student.current_grade;
      }
      (completed ? varnel_completed : varnel_future).push_back(record);
    }

    const Json current_summary = calculate_credit_summary(named_courses(current_courses), rules.credit_maps,
                                                          varnel_completed, options.graduation_credits, false);
    const Json future_summary = calculate_credit_summary(named_courses(future_courses), rules.credit_maps,
                                                         varnel_future, options.graduation_credits, false);
    const Json plan_summary = calculate_credit_summary(named_courses(plan_courses), rules.credit_maps, student.varnel,
                                                       options.graduation_credits, target_grade == 3);

    const Json shortages = check_course_selection_counts(student.applied, curriculum, target_grade);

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
        Json row = object_with_room(8);
        row["학번"] = student.student_id;
        row["이름"] = student.name;
        row["입학년도"] = student.admission_year;
        row["현재학년"] = student.current_grade;
        row["신청과목"] = entry->first;
        row["필요 선수과목"] = join_texts(entry->second, ", ");
        row["미이수 선수과목"] = join_texts(missing, ", ");
        row["판정"] = "위계 확인 필요";
        hierarchy_rows.push_back(std::move(row));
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
    if (exceeded || graduation_shortage || selection_error) verdict = VERDICT_ATTENTION;

    std::vector<std::string> missing_groups;
    for (const auto& [group, credits] : plan_summary.at("missing_group_credits").items()) {
      missing_groups.push_back(group + " " + std::to_string(read_whole_number(credits).value_or(0)) + "학점");
    }
    std::vector<std::string> shortage_texts;
    for (const Json& shortage : shortages) shortage_texts.push_back(selection_shortage_text(shortage, "학점"));
    std::vector<std::string> no_credit;
    for (const Json& course : plan_summary.at("missing_credit_courses")) no_credit.push_back(course.get<std::string>());
    std::vector<std::string> varnel_names;
    int64_t varnel_credits = 0;
    for (const Json& record : student.varnel) {
      varnel_names.push_back(display_text(json_member(record, "표시과목")));
      varnel_credits += integer_member(record, "학점");
    }
    const int64_t kme_excess = plan_summary.at("kme_excess").get<int64_t>();

    Json row = object_with_room(51);
    row["학번"] = student.student_id;
    row["이름"] = student.name;
    row["입학년도"] = student.admission_year;
    row["현재학년"] = student.current_grade;
    row["신청대상학년"] = target_grade;
    row["진로희망"] = student.career;
    row["희망대학"] = student.university;
    row["희망학과"] = student.major;
    row["추천자료 매칭기준"] = match_basis;
    row["전체 추천과목수"] = static_cast<int64_t>(recommended.size());
    row["해당학년 추천과목수"] = static_cast<int64_t>(target_recommended.size());
    row["충족 과목수"] = static_cast<int64_t>(satisfied);
    row["신청 포함수"] = static_cast<int64_t>(satisfied);
    row["이번 신청 일치율(%)"] = rate_value(rate);
    row["총 이수 예정 학점"] = plan_summary["total_credits"];
    row["현재까지 이수 학점"] = current_summary["total_credits"];
    row["이수 예정 추가 학점"] = future_summary["total_credits"];
    row["현재까지 국수영 학점"] = current_summary["kme_credits"];
    row["이수 예정 국수영 학점"] = future_summary["kme_credits"];
    row["현재 교과군별 학점"] = dump_cell_json(current_summary["graduation_group_credits"]);
    row["이수 예정 교과군별 학점"] = dump_cell_json(future_summary["graduation_group_credits"]);
    row["학교지정과목학년별"] = dump_cell_json(designated_by_grade);
    row["향후학교지정이수과목"] = join_texts(future_designated, ", ");
    row["졸업학점 점검대상"] = target_grade == 3 ? "O" : "";
    row["졸업 교과 총학점 기준"] = STANDARD_TOTAL_CREDITS;
    row["졸업 총학점 부족"] = plan_summary["total_credit_shortage"];
    row["졸업학점부족"] = graduation_shortage;
    row["부족 교과군"] = join_texts(missing_groups, ", ");
    row["졸업기준 교과군별 학점"] = dump_cell_json(plan_summary["graduation_group_credits"]);
    row["교과군별 이수 예정 학점"] = dump_cell_json(plan_summary["group_credits"]);
    row["과목별 이수 학점"] = dump_cell_json(plan_summary["course_credit_details"]);
    row["선택군 오류"] = selection_error;
    row["선택군 오류 상세"] = dump_cell_json(shortages);
    row["선택군 오류 요약"] = join_texts(shortage_texts, " / ");
    row["학점 정보 없는 과목"] = join_texts(no_credit, ", ");
    row["국수영 산정 기준 총학점"] = plan_summary["standard_total_credits"];
    row["국수영 이수 예정 학점"] = plan_summary["kme_credits"];
    row["국수영 허용 학점"] = plan_summary["allowed_kme_credits"];
    row["국수영 초과 학점"] = kme_excess;
    row["미신청 추천과목"] = join_texts(sorted(missing_recommended), ", ");
    row["위계오류수"] = hierarchy_errors;
    row["확인 필요 사유"] = reason;
    row["판정"] = verdict;
    row["누적 추천과목 충족률(%)"] = rate_value(cumulative_rate);
    row["기존이수과목"] = join_texts(student.completed, ", ");
    row["이번신청과목"] = join_texts(student.applied, ", ");
    row["학교지정자동이수과목"] = join_texts(auto_completed, ", ");
    row["신청대상학년지정과목"] = join_texts(target_designated, ", ");
    row["바넬과목"] = join_texts(varnel_names, ", ");
    row["바넬학점"] = varnel_credits;
    row["바넬과목정보"] = dump_cell_json(Json(student.varnel));

    OverallEntry entry;
    entry.rate = rate;
    entry.hierarchy_errors = hierarchy_errors;
    entry.student_id = student.student_id;
    entry.needs_attention = rate.value_or(100.0) < 100.0 || hierarchy_errors > 0 || kme_excess > 0 ||
                            graduation_shortage || verdict == VERDICT_NO_CURRICULUM || selection_error;
    entry.row = std::move(row);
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
      auto mark = [](bool on) { return on ? "O" : ""; };
      Json detail = object_with_room(19);
      detail["학번"] = student.student_id;
      detail["이름"] = student.name;
      detail["입학년도"] = student.admission_year;
      detail["현재학년"] = student.current_grade;
      detail["신청대상학년"] = target_grade;
      detail["희망대학"] = student.university;
      detail["희망학과"] = student.major;
      detail["추천과목"] = course;
      detail["추천출처대학"] = display_text(rows.cell(index, "대학명"));
      detail["추천자료구분"] = display_text(rows.cell(index, "자료구분"));
      detail["추천매칭출처"] = display_text(rows.cell(index, MATCH_SOURCE_COLUMN));
      detail["구분"] = display_text(rows.cell(index, "구분"));
      detail["권장수강학년"] = display_text(rows.cell(index, "권장수강학년"));
      detail["해당 교육과정 개설학년"] = grades.empty() ? std::string("미개설") : join_texts(grades, ", ");
      detail["기존이수"] = mark(completed_forms.count(course_form));
      detail["학교지정자동이수"] = mark(all_designated_forms.count(course_form));
      detail["이번신청"] = mark(applied_forms.count(course_form));
      detail["이번평가대상"] = mark(target_forms.count(course_form));
      detail["교육과정 이수구분"] = course_type;
      detail_rows.push_back(std::move(detail));
    }

    if (!curriculum) {
      problem_rows.push_back(problem_row(VERDICT_NO_CURRICULUM, student.student_id, student.name,
                                         std::to_string(student.admission_year) +
                                             "학년도 입학생 교육과정이 등록되지 않음"));
    }
    if (!options.mini && match_basis == MATCH_BASIS_UNMATCHED) {
      problem_rows.push_back(problem_row("추천과목 미매칭", student.student_id, student.name,
                                         "진로=" + student.career + ", 대학=" + student.university +
                                             ", 학과=" + student.major));
    }
  }

  // The student numbers of the files that the roster lacks, file-wide also
  // when only some students are re-analysed.
  const std::pair<std::string_view, const std::set<std::string>*> unmatched_kinds[] = {
      {"기존수강 파일 학번 미매칭", &unmatched_completed},
      {"신청 파일 학번 미매칭", &unmatched_applied},
      {"바넬 파일 학번 미매칭", &unmatched_varnel},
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
  tables[std::string(SHEET_ATTENTION)] = std::move(attention_rows);
  tables[std::string(SHEET_HIERARCHY)] = std::move(hierarchy_rows);
  tables[std::string(SHEET_OVERALL)] = std::move(overall_rows);
  tables[std::string(SHEET_RECOMMENDATION_DETAIL)] = std::move(detail_rows);
  tables[std::string(SHEET_PROBLEMS)] = std::move(problem_rows);
  return tables;
}

}  // namespace agent::analyzer
