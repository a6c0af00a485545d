/*
 * Turns a download query into a finished PDF with its file name. build_results_pdf first calls
 * select_students_for_pdf, which filters the overall result rows by scope and sorts them, then
 * hands those rows and the project's stored data to a PdfExporter, and last builds the file name
 * from the same scope. Student, grade and class are compared in a common decimal form, so a number
 * and its text spelling match. Nothing is kept between calls, and a bad query or an empty
 * selection leaves as a Failure before any rendering starts.
 */
#include "agent/pdf_exporter/pdf_download.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "agent/core/failure.h"
#include "agent/core/file_names.h"
#include "agent/core/text_forms.h"
#include "agent/core/utf8.h"
#include "agent/pdf_exporter/pdf_exporter.h"
#include "agent/pdf_exporter/text.h"
#include "agent/schema/project_state.h"
#include "agent/schema/result_tables.h"

namespace agent::pdf {
namespace {

namespace column = schema::column;

// A value read as a floating number, as a table column converts it: numbers
// as they are, texts when the whole (trimmed) text is a number.
std::optional<double> float_value(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) {
    const double number = value.get<double>();
    // NaN counts as no value, here and for texts below. The sort in select_students_for_pdf
    // depends on it: NaN compares false with everything, which would break the ordering that
    // std::stable_sort requires.
    return std::isnan(number) ? std::nullopt : std::optional<double>(number);
  }
  if (!value.is_string()) return std::nullopt;
  const std::string text = trim_whitespace(value.get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double number = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it cannot use, so the end pointer must be at the end of
  // the text: "20101" passes and "20101a" is no number. It also accepts "inf", which number_form
  // filters out with isfinite.
  if (end != text.c_str() + text.size() || std::isnan(number)) return std::nullopt;
  // strtod also reads hexadecimal; a student number never is one.
  if (text.find_first_of("xX") != std::string::npos) return std::nullopt;
  return number;
}

// True as soon as one row has the column. Rows may differ in their keys, so this tells a column
// missing from the whole table, which is an input error, from a selection that finds nobody.
bool has_column(const Json& rows, const char* column) {
  for (const Json& row : rows) {
    if (row.is_object() && row.contains(column)) return true;
  }
  return false;
}

std::string scope_of(const PdfDownloadQuery& query) {
  const std::string scope = trim_whitespace(query.scope);
  return scope.empty() ? "all" : scope;
}

double sort_key(const Json& row, const char* column, double missing) {
  const std::optional<double> value = float_value(json_member(row, column));
  return value ? *value : missing;
}

}  // namespace

std::string number_form(const Json& value) {
  if (const std::optional<double> number = float_value(value); number && std::isfinite(*number)) {
    return display_number(std::trunc(*number));
  }
  return pdf_text(value);
}

// The class is printed from its number, as number_form does for the class asked for, so "03" in
// the query finds class 3.
std::string student_class(const Json& student_id) {
  const std::optional<StudentNumberParts> parts = decompose_student_number(student_id);
  return parts ? std::to_string(parts->class_number) : std::string();
}

Json select_students_for_pdf(const Json& project_state, const PdfDownloadQuery& query) {
  const Json& results = json_member(project_state, schema::state_key::ANALYSIS_RESULTS);
  if (!results.is_object() || results.empty()) throw Failure(FailureKind::not_found, "저장할 분석 결과가 없습니다.");
  const Json& overall = json_member(results, schema::OVERALL_TABLE);
  if (!overall.is_array() || overall.empty()) throw Failure(FailureKind::not_found, "PDF로 저장할 학생이 없습니다.");

  const std::string scope = scope_of(query);
  Json selected = Json::array();
  auto keep_if = [&](auto&& predicate) {
    for (const Json& row : overall) {
      if (predicate(row)) selected.push_back(row);
    }
  };
  if (scope == "student") {
    const std::string student_id = trim_whitespace(query.student_id);
    if (student_id.empty()) throw Failure("PDF로 저장할 학생을 선택해 주세요.");
    if (!has_column(overall, column::STUDENT_ID)) throw Failure("분석 결과에 학번 정보가 없습니다.");
    // The query text becomes Json so that it goes through the same conversion as the cell: "20101"
    // here matches a stored 20101 or 20101.0.
    const std::string wanted = number_form(Json(student_id));
    keep_if([&](const Json& row) {
      // The contains test must come first: operator[] on a const Json needs the key to exist, and
      // one row may lack a column that has_column found in another.
      return row.contains(column::STUDENT_ID) && number_form(row[column::STUDENT_ID]) == wanted;
    });
  } else if (scope == "grade") {
    const std::string grade = trim_whitespace(query.grade);
    if (grade.empty()) throw Failure("PDF로 저장할 학년을 선택해 주세요.");
    if (!has_column(overall, column::CURRENT_GRADE)) throw Failure("분석 결과에 현재학년 정보가 없습니다.");
    const std::string wanted = number_form(Json(grade));
    keep_if([&](const Json& row) {
      return row.contains(column::CURRENT_GRADE) && number_form(row[column::CURRENT_GRADE]) == wanted;
    });
  } else if (scope == "class") {
    const std::string class_number = trim_whitespace(query.class_number);
    if (class_number.empty()) throw Failure("PDF로 저장할 반을 선택해 주세요.");
    if (!has_column(overall, column::STUDENT_ID)) throw Failure("분석 결과에 학번 정보가 없습니다.");
    const std::string wanted = number_form(Json(class_number));
    keep_if([&](const Json& row) {
      if (!row.is_object() || !row.contains(column::STUDENT_ID)) return false;
      const std::string found = student_class(row[column::STUDENT_ID]);
      return !found.empty() && found == wanted;
    });
  } else if (scope == "search") {
    const std::string needle = fold_case(trim_whitespace(query.query));
    keep_if([&](const Json& row) {
      if (needle.empty()) return true;
      for (const char* searched : {column::STUDENT_ID, column::NAME}) {
        const std::string text = pdf_text(json_member(row, searched));
        if (!text.empty() && fold_case(text).find(needle) != std::string::npos) return true;
      }
      return false;
    });
  } else if (scope == "all") {
    selected = overall;
  } else {
    throw Failure("지원하지 않는 PDF 저장 범위입니다.");
  }
  if (selected.empty()) throw Failure(FailureKind::not_found, "선택한 조건에 해당하는 학생이 없습니다.");

  // Both tests look at the whole table, not just the selection. A column absent everywhere gives
  // every row the key 0, so it has no say in the order.
  const bool by_grade = has_column(overall, column::CURRENT_GRADE);
  const bool by_id = has_column(overall, column::STUDENT_ID);
  std::vector<size_t> order(selected.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::vector<std::pair<double, double>> keys;
  keys.reserve(selected.size());
  for (const Json& row : selected) {
    // Rows without a readable grade or number get 9999 or 999999 and so land after ordinary
    // values. Pairs compare the grade first: (2, 20315) comes before (3, 10101), and a row without
    // a grade, (9999, 20101), after both.
    keys.emplace_back(by_grade ? sort_key(row, column::CURRENT_GRADE, 9999) : 0,
                      by_id ? sort_key(row, column::STUDENT_ID, 999999) : 0);
  }
  // Sorting indices leaves rows and keys in place, so keys[i] still belongs to selected[i]. Rows
  // with equal keys keep their table order.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  Json sorted = Json::array();
  for (size_t index : order) sorted.push_back(std::move(selected[index]));
  return sorted;
}

PdfDownload build_results_pdf(const Json& project_state, const PdfDownloadQuery& query,
                              std::shared_ptr<const layout::FontSet> fonts) {
  // Throws when nobody is selected, so students[0] in the file name below exists.
  const Json students = select_students_for_pdf(project_state, query);
  const Json& project = json_member(project_state, schema::state_key::PROJECT);
  // The curricula handed to the engine are filed under the year's number.
  const std::optional<int64_t> admission_year = schema::admission_year(project_state);
  const std::string year = admission_year ? std::to_string(*admission_year) : std::string();
  auto object_of = [&](const char* key) {
    const Json& value = json_member(project_state, key);
    return value.is_object() ? value : Json::object();
  };
  // PdfExporter takes maps from admission year to data, while the project state holds one set, so
  // each is wrapped as the only entry under the project's year.
  Json credits_by_year = Json::object();
  credits_by_year[year] = object_of(schema::state_key::GRADUATION_CREDITS);
  Json curricula_by_year = Json::object();
  curricula_by_year[year] = object_of(schema::state_key::CURRICULUM_SNAPSHOT);
  const std::string_view mode_text = schema::analysis_mode_name(schema::analysis_mode(project_state));

  const PdfExporter exporter(json_member(project_state, schema::state_key::ANALYSIS_RESULTS), std::move(credits_by_year),
                             std::move(curricula_by_year), object_of(schema::state_key::ANALYSIS_BASIS), mode_text, std::move(fonts));
  layout::RenderedPdf pdf = exporter.render_students_pdf(students);

  const std::string scope = scope_of(query);
  const bool named = project.is_object() && project.contains("name");
  // named guards project["name"], which needs the key to exist. Without a project name, grade "2"
  // gives "분석결과_2학년".
  auto project_name = [&](const char* fallback) { return named ? pdf_text(project["name"]) : std::string(fallback); };
  std::string name;
  if (scope == "student") {
    name = trim_whitespace(query.student_id) + "_" + pdf_text(json_member(students[0], column::NAME)) + "_수강신청_분석결과";
  } else if (scope == "grade") {
    name = project_name("분석결과") + "_" + trim_whitespace(query.grade) + "학년";
  } else if (scope == "class") {
    name = project_name("분석결과") + "_" + trim_whitespace(query.class_number) + "반";
  } else if (scope == "search") {
    name = project_name("분석결과") + "_현재검색결과";
  } else {
    name = project_name("선택과목_분석결과") + "_전체학생";
  }

  PdfDownload download;
  // The cleaned name keeps room for its extension within the 120 characters
  // that a download's file name may have, so that ".pdf" is never cut off.
  download.file_name = trim_whitespace(utf8_prefix(safe_filename(name), 116)) + ".pdf";
  download.bytes = std::move(pdf.bytes);
  download.page_count = pdf.page_count;
  download.student_count = static_cast<int>(students.size());
  return download;
}

}  // namespace agent::pdf
