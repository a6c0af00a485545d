/*
 * Sorts a school's stored registrations into workbook rows, error rows and basis records for one
 * project. Each registration runs through a chain of checks that ends at the first one it fails:
 * readable year and grade, the project's admission year, a matched course, a course that is not
 * closed, no curriculum duplicate. What passes becomes a workbook row and raises the counts. The
 * workbook is written last, and only if at least one row was collected.
 */
#include "agent/varnel/analysis_file.h"

#include <algorithm>
#include <set>

#include "agent/core/failure.h"
#include "agent/core/text_forms.h"
#include "agent/platform/xlsx_writer.h"
#include "agent/schema/project_state.h"
#include "agent/schema/result_tables.h"
#include "agent/varnel/records.h"
#include "agent/varnel/varnel_text.h"

namespace agent::varnel {
namespace {

// A stored integer where a missing key counts as 0.
std::optional<int64_t> integer_or_zero(const Json& object, const char* key) {
  // A missing key and an unreadable value differ: the first gives 0, the second gives no value and
  // leads to an error row in the caller.
  auto it = object.find(key);
  if (it == object.end()) return 0;
  return stored_integer(*it);
}

// An error row of the problem table, in the key order results already stored hold
// for its kind.
Json error_row(const Json& registration, std::string_view kind, const std::string& content,
               schema::ProblemLayout layout) {
  return schema::problem_row({std::string(kind), display_text(json_member(registration, "student_id")),
                              display_text(json_member(registration, "name")), content},
                             layout);
}

// The order is bound to the row built in build_varnel_analysis_file, which fills its cells by
// position. A column added or moved here must be changed there too.
const std::vector<Json> WORKBOOK_COLUMNS = {"등록ID", "학기키", "학교ID", "학번", "이름", "이수학년",
                                            "실제수강학년", "이수학기", "운영학년도", "교과군", "과목명", "학점수",
                                            "이수상태", "유형", "중심학교", "예외처리"};

}  // namespace

VarnelAnalysisFile build_varnel_analysis_file(const Json& records_document, const Json& project,
                                              const std::filesystem::path& folder) {
  const std::string school_id = schema::school_of_project(project).id;
  const std::optional<int64_t> admission_year = schema::admission_year_of_project(project);
  // Without an admission year no registration could be assigned to the project, so this stops the
  // build before anything is collected.
  if (!admission_year) throw Failure(FailureKind::input, "프로젝트의 입학년도가 없습니다.");
  const int64_t current_grade = schema::current_grade_of_project(project);

  VarnelAnalysisFile result;
  std::vector<std::vector<Json>> rows;
  // The heading counts as a row, which is why a size of 1 below means that nothing was valid.
  rows.push_back(WORKBOOK_COLUMNS);
  std::set<std::string> years;
  const Json* school = find_varnel_school(records_document, school_id);
  // A school without records gets empty periods and so an empty result, not a failure.
  const Json periods = school != nullptr ? school->value("periods", Json::object()) : Json::object();
  if (periods.is_object()) {
    for (const auto& [period_key, period] : periods.items()) {
      if (!period.is_object()) continue;
      const Json registrations = period.value("registrations", Json::array());
      if (!registrations.is_array()) continue;
      int64_t valid = 0;
      for (const Json& registration : registrations) {
        if (!registration.is_object()) continue;
        const std::optional<int64_t> year = integer_or_zero(period, "academic_year");
        const std::optional<int64_t> grade = integer_or_zero(registration, "grade");
        // This check precedes the one on the admission year, which needs both numbers. An
        // unreadable registration is therefore reported for whichever project of the school is
        // being built.
        if (!year || !grade) {
          result.error_rows.push_back(error_row(registration, schema::problem::VARNEL_STUDENT_INFO,
                                                "바넬 명단의 학년도 또는 학생 학년을 확인하지 못했습니다.",
                                                schema::ProblemLayout::varnel_type_first));
          continue;
        }
        // The admission year follows from school year and grade: grade 2 in 2025 gives 2025 - 2 +
        // 1 = 2024. Registrations of other years belong to other projects and leave no error row.
        if (*year - *grade + 1 != *admission_year) continue;
        const std::string course = display_text(json_member(registration, "course_name"));
        if (json_member(registration, "matched") != true) {
          result.error_rows.push_back(error_row(registration, schema::problem::VARNEL_COURSE_UNMATCHED,
                                                course + " 과목을 해당 학기 중앙 DB에서 찾지 못했습니다.",
                                                schema::ProblemLayout::varnel_number_first));
          continue;
        }
        if (varnel_text_of(registration, "course_status") == "폐강") {
          result.error_rows.push_back(
              error_row(registration, schema::problem::VARNEL_CLOSED_COURSE, course + " 과목이 폐강 상태입니다.",
                        schema::ProblemLayout::varnel_number_first));
          continue;
        }
        // An exception lifts only the duplicate check; an unmatched or closed course has been
        // turned away before this point.
        const bool exception = json_member(registration, "curriculum_exception") == true;
        if (json_member(registration, "curriculum_duplicate") == true && !exception) {
          result.error_rows.push_back(error_row(registration, schema::problem::VARNEL_CURRICULUM_DUPLICATE,
                                                course + " 과목이 우리 학교 교육과정에 포함되어 있습니다.",
                                                schema::ProblemLayout::varnel_number_first));
          continue;
        }
        std::string status = display_text(json_member(registration, "completion_status"));
        // A status other than these two, also an empty one, counts as still attending.
        if (status != "이수" && status != "수강중") status = "수강중";
        const int64_t actual_grade = *grade;
        // A completed course is placed no later than the current grade: taken in grade 3 with
        // current grade 2, it goes to 2. An attended one goes to the next grade, at most 3:
        // current grade 1 gives 2, and 3 stays 3. The real grade is kept in its own column.
        const int64_t analysis_grade =
            status == "이수" ? std::min(actual_grade, current_grade) : std::min<int64_t>(current_grade + 1, 3);
        Json credits = json_member(registration, "credits");
        // Only a missing key becomes 0; a stored null goes into the row as it is.
        if (!registration.contains("credits")) credits = 0;
        rows.push_back({json_member(registration, "registration_id"), period_key, school_id,
                        display_text(json_member(registration, "student_id")), display_text(json_member(registration, "name")),
                        analysis_grade, actual_grade, json_member(period, "semester"), json_member(period, "academic_year"),
                        json_member(registration, "subject_group"), course, credits, status,
                        json_member(registration, "course_type"), json_member(registration, "center_school"),
                        exception ? "O" : ""});
        ++valid;
        ++(status == "이수" ? result.completed_rows : result.attending_rows);
        years.insert(display_text(json_member(period, "academic_year")));
      }
      // A semester whose registrations were all turned away leaves no basis record. `course_count`
      // counts valid registrations, so two students in the same course add 2.
      if (valid > 0) {
        result.basis_records.push_back(Json{{"period_key", period_key},
                                            {"academic_year", json_member(period, "academic_year")},
                                            {"semester", json_member(period, "semester")},
                                            {"catalog_version", varnel_text_of(period, "catalog_version")},
                                            {"course_count", valid}});
      }
    }
  }
  // The error rows are still returned here; `workbook` stays unset and no file is written.
  if (rows.size() == 1) return result;
  result.row_count = rows.size() - 1;
  result.school_years.assign(years.begin(), years.end());
  const std::filesystem::path path = folder / "varnel_analysis.xlsx";
  platform::write_xlsx_workbook(path, {{"바넬", std::move(rows)}});
  result.workbook = path;
  return result;
}

}  // namespace agent::varnel
