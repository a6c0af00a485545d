#include "agent/analyzer/analysis/analysis_driver.h"

#include <algorithm>
#include <array>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "agent/analyzer/analysis/student_evaluation.h"
#include "agent/analyzer/courses/course_markers.h"
#include "agent/analyzer/reading/excel_reading.h"
#include "agent/analyzer/recommendations/recommendations.h"
#include "agent/analyzer/roster/student_base.h"
#include "agent/analyzer/rules/curriculum.h"
#include "agent/analyzer/rules/hierarchy.h"
#include "agent/core/failure.h"
#include "agent/core/text_forms.h"
#include "agent/core/text_lists.h"
#include "agent/schema/project_state.h"
#include "agent/schema/result_tables.h"

namespace fs = std::filesystem;

namespace agent::analyzer {
namespace {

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

namespace {

// What a run reads before the first student, so that a bad file fails the
// run before any student is looked at.
struct RunInputs {
  StudentMap students;
  // The student numbers of each kind of file that the roster lacks.
  std::set<std::string> unmatched_completed, unmatched_applied, unmatched_varnel;
  HeaderTable recommendation_table;  // empty in mini mode
  Curricula curricula;
  LoadedHierarchy hierarchy;
  Json ai_cache;

  RunInputs(const AnalysisFiles& files, const AnalysisOptions& options) : students(load_student_base(files.roster)) {
    for (const fs::path& file : files.completed) {
      for (std::string& id : attach_course_list(students, file, CourseSet::completed)) {
        unmatched_completed.insert(std::move(id));
      }
    }
    if (files.applied) {
      for (std::string& id : attach_course_list(students, *files.applied, CourseSet::applied)) {
        unmatched_applied.insert(std::move(id));
      }
    }
    for (std::string& id : attach_varnel_courses(students, files.varnel)) unmatched_varnel.insert(std::move(id));
    if (!options.mini) {
      if (!files.recommendation) throw Failure("추천과목 DB가 없습니다.");
      recommendation_table = load_recommendation_df(*files.recommendation);
    }
    curricula = load_curricula(files.curricula);
    hierarchy = load_hierarchy(files.hierarchy);
    ai_cache = load_ai_match_cache(files.ai_cache);
  }
};

// The students to analyse, in roster order: all, or those requested.
std::vector<const Student*> chosen_students(const StudentMap& students, const AnalysisOptions& options) {
  std::vector<const Student*> chosen;
  if (!options.student_ids) {
    for (const Student& student : students) chosen.push_back(&student);
    return chosen;
  }
  std::unordered_set<std::string> requested;
  for (const std::string& id : *options.student_ids) {
    std::string cleaned = normalize_student_id_value(id);
    if (!cleaned.empty()) requested.insert(std::move(cleaned));
  }
  for (const Student& student : students) {
    if (requested.count(normalize_student_id_value(student.student_id))) chosen.push_back(&student);
  }
  if (chosen.empty()) throw Failure("재분석할 학생을 찾지 못했습니다.");
  return chosen;
}

// The tables in answer order: the overall rows sorted by rate (none last),
// then by hierarchy errors (most first), then by student number; those that
// need attention copied in that order.
Json result_tables(ResultRows&& rows) {
  std::stable_sort(rows.overall.begin(), rows.overall.end(), [](const OverallEntry& a, const OverallEntry& b) {
    if (a.rate.has_value() != b.rate.has_value()) return a.rate.has_value();
    if (a.rate && *a.rate != *b.rate) return *a.rate < *b.rate;
    if (a.hierarchy_errors != b.hierarchy_errors) return a.hierarchy_errors > b.hierarchy_errors;
    return a.student_id < b.student_id;
  });
  Json overall_rows = Json::array();
  Json attention_rows = Json::array();
  for (OverallEntry& entry : rows.overall) {
    if (entry.needs_attention) attention_rows.push_back(entry.row);
    overall_rows.push_back(std::move(entry.row));
  }
  Json tables = object_with_room(schema::RESULT_TABLES.size());
  tables[schema::ATTENTION_TABLE] = std::move(attention_rows);
  tables[schema::HIERARCHY_TABLE] = std::move(rows.hierarchy);
  tables[schema::OVERALL_TABLE] = std::move(overall_rows);
  tables[schema::RECOMMENDATION_DETAIL_TABLE] = std::move(rows.details);
  tables[schema::PROBLEM_TABLE] = std::move(rows.problems);
  return tables;
}

}  // namespace

Json analyze(const AnalysisFiles& files, const AnalysisOptions& options, const AnalysisProgress& progress) {
  RunInputs inputs(files, options);
  const RecommendationIndex recommendations(inputs.recommendation_table);
  const Json cache_at_start = inputs.ai_cache;
  // No wish sent to the model may name a student of the run.
  Json run_students = Json::array();
  if (is_ai_matching_enabled(options.ai_settings)) {
    for (const Student& student : inputs.students) {
      run_students.push_back(Json{{"student_id", student.student_id}, {"name", student.name}});
    }
  }
  const StudentLeakGuard leak_guard(run_students);
  const std::vector<const Student*> chosen = chosen_students(inputs.students, options);

  EvaluationContext context(options, inputs.curricula, inputs.hierarchy, recommendations, inputs.ai_cache,
                            leak_guard);
  ResultRows rows;
  const int64_t total = static_cast<int64_t>(chosen.size());
  for (size_t done = 0; done < chosen.size(); ++done) {
    const Student& student = *chosen[done];
    if (progress) progress(static_cast<int64_t>(done), total, student.name + " 학생 분석 중...");
    write_student_rows(context, evaluate_student(context, student), rows);
  }

  // The student numbers of the files that the roster lacks, file-wide also
  // when only some students are re-analysed.
  const std::pair<std::string_view, const std::set<std::string>*> unmatched_kinds[] = {
      {schema::problem::COMPLETED_FILE_UNMATCHED, &inputs.unmatched_completed},
      {schema::problem::APPLIED_FILE_UNMATCHED, &inputs.unmatched_applied},
      {schema::problem::VARNEL_FILE_UNMATCHED, &inputs.unmatched_varnel},
  };
  for (const auto& [type, ids] : unmatched_kinds) {
    for (const std::string& id : *ids) {
      rows.problems.push_back(schema::problem_row({std::string(type), id, "", "진로·진학 명단에 없는 학번"}));
    }
  }

  if (progress) progress(total, total, "분석 결과 정리 중...");
  if (inputs.ai_cache != cache_at_start) save_ai_match_cache(inputs.ai_cache, files.ai_cache);
  return result_tables(std::move(rows));
}

}  // namespace agent::analyzer
