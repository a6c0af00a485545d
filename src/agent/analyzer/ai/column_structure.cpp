#include "agent/analyzer/ai/column_structure.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <vector>

#include "agent/analyzer/ai/ai_gateway.h"
#include "agent/analyzer/ai/answer_checks.h"
#include "agent/analyzer/ai/answer_values.h"
#include "agent/analyzer/ai/completed_direct_extraction.h"
#include "agent/analyzer/ai/completed_structure_sample.h"
#include "agent/analyzer/ai/sheet_students.h"
#include "agent/core/failure.h"
#include "agent/core/text_forms.h"

namespace agent::analyzer {
namespace {

Json to_array(const std::set<size_t>& values) {
  Json out = Json::array();
  for (size_t value : values) out.push_back(value);
  return out;
}

}  // namespace

Json infer_completed_structure_with_ai(const Json& public_payload, const Json& ai_settings,
                                       const StudentLeakGuard& guard) {
  const AiCredentials credentials = required_ai_credentials(ai_settings);
  return call_central_ai_proxy(credentials.proxy_url, credentials.access_token, build_completed_structure_prompt(public_payload),
                               AI_TASK_COMPLETED_STRUCTURE, guard);
}

Json validate_completed_ai_structure(const std::filesystem::path& workbook, const Json& ai_structure) {
  const std::vector<platform::SheetGrid> sheets = platform::read_all_sheets(workbook);
  const platform::SheetGrid* sheet = find_answer_sheet(sheets, json_member(ai_structure, "sheet_name"));
  if (sheet == nullptr) throw Failure(FailureKind::input, "AI가 지정한 Excel 시트를 찾지 못했습니다.");
  const size_t row_count = sheet->rows.size();
  const size_t column_count = row_count == 0 ? 0 : sheet->rows.front().size();

  const size_t header_row = *checked_answer_row(json_member(ai_structure, "header_row"), "헤더 행", row_count, false);
  const size_t data_start =
      *checked_answer_row(json_member(ai_structure, "data_start_row"), "데이터 시작 행", row_count, false);
  if (data_start <= header_row) {
    throw Failure(FailureKind::input, "학생 데이터 시작 행은 헤더 행보다 뒤에 있어야 합니다.");
  }
  const StudentColumns columns =
      checked_student_columns(ai_structure, column_count, "학생 열 정보가 올바르지 않습니다.", true);

  const Json& course_value = json_member(ai_structure, "course_columns");
  if (!course_value.is_null() && !course_value.is_array()) {
    throw Failure(FailureKind::input, "과목 열 정보가 올바르지 않습니다.");
  }
  Json course_columns = Json::array();
  std::set<size_t> accepted;
  if (course_value.is_array()) {
    for (const Json& element : course_value) {
      if (!element.is_object()) continue;
      const size_t column = *checked_answer_column(json_member(element, "column"), "과목", column_count, false);
      if (accepted.count(column) != 0) continue;
      const std::string header = display_text(sheet->rows[header_row][column]);
      if (header.empty()) continue;
      const std::string claimed = display_text(json_member(element, "source_header"));
      if (!claimed.empty() && normalize_text(claimed) != normalize_text(header)) continue;
      accepted.insert(column);
      course_columns.push_back({{"column", column}, {"excel_column", column + 1}, {"source_header", header}});
    }
  }
  if (course_columns.empty()) throw Failure(FailureKind::input, "원본 Excel에서 검증된 과목 열이 없습니다.");

  const std::set<std::string> markers = answer_marker_set(json_member(ai_structure, "selection_markers"));
  if (markers.empty()) throw Failure(FailureKind::input, "과목 선택 표시값을 찾지 못했습니다.");
  const std::set<size_t> summary_rows = answer_summary_rows(json_member(ai_structure, "summary_rows"), row_count);

  const Json& confidence_value = json_member(ai_structure, "confidence");
  int64_t confidence = 0;
  if (!confidence_value.is_null() && !(confidence_value.is_string() && is_blank_text(confidence_value.get<std::string>()))) {
    const std::optional<int64_t> read = read_answer_integer(confidence_value);
    if (!read) throw Failure(FailureKind::input, "Excel 구조 분석 신뢰도 값이 올바르지 않습니다.");
    confidence = *read;
  }
  if (confidence < STRUCTURE_CONFIDENCE_THRESHOLD) {
    throw Failure(FailureKind::input, "Excel 구조 분석 신뢰도가 낮습니다. (" + std::to_string(confidence) + "%)");
  }

  bool evidence = false;
  const size_t end = std::min(row_count, data_start + STRUCTURE_EVIDENCE_ROWS);
  for (size_t r = data_start; r < end && !evidence; ++r) {
    if (summary_rows.count(r) != 0) continue;
    for (const Json& course : course_columns) {
      if (markers.count(marker_form(sheet->rows[r][course["column"].get<size_t>()])) != 0) {
        evidence = true;
        break;
      }
    }
  }
  if (!evidence) throw Failure(FailureKind::input, "GPT가 지정한 과목 열에서 선택 표시를 찾지 못했습니다.");

  Json column_json = columns.to_json();
  column_json["course_count"] = columns.course_count ? Json(*columns.course_count) : Json();
  return Json{{"sheet_name", sheet->name},
              {"header_row", header_row},
              {"data_start_row", data_start},
              {"summary_rows", to_array(summary_rows)},
              {"id_mode", columns.id_mode},
              {"columns", std::move(column_json)},
              {"course_columns", std::move(course_columns)},
              {"selection_markers", Json(std::vector<std::string>(markers.begin(), markers.end()))},
              {"confidence", confidence},
              {"reason", display_text(json_member(ai_structure, "reason"))}};
}

Json extract_completed_from_structure(const std::filesystem::path& workbook, const Json& structure,
                                      const Json& student_records, const Json& curriculum, int64_t grade,
                                      const Json& course_mapping) {
  const platform::SheetGrid sheet = platform::read_sheet(workbook, display_text(structure["sheet_name"]));
  const SheetStudents students(student_records);
  const CompletedCourseNames catalog(curriculum, grade, course_mapping);
  const StudentColumns columns = stored_student_columns(structure);

  std::set<std::string> markers;
  for (const Json& marker : structure["selection_markers"]) markers.insert(marker.get<std::string>());
  std::set<size_t> summary_rows;
  for (const Json& row : structure["summary_rows"]) summary_rows.insert(row.get<size_t>());

  struct KnownColumn {
    size_t column;
    std::string course;
  };
  std::vector<KnownColumn> known;
  Json unknown = Json::array();
  for (const Json& course : structure["course_columns"]) {
    const std::string header = course["source_header"].get<std::string>();
    if (const std::string* name = catalog.find(header)) {
      known.push_back({course["column"].get<size_t>(), *name});
    } else {
      unknown.push_back({{"column", course["column"]}, {"excel_column", course["excel_column"]}, {"source_header", header}});
    }
  }

  std::vector<std::string> order;
  std::unordered_map<std::string, Json> records;
  Json unmatched = Json::array();
  const size_t start = structure["data_start_row"].get<size_t>();
  for (size_t r = start; r < sheet.rows.size(); ++r) {
    if (summary_rows.count(r) != 0) continue;
    const std::vector<std::string>& row = sheet.rows[r];
    const std::string number = row_student_id(row, columns);
    const std::string name = row_name(row, columns);
    const SheetStudents::Student* student = students.find(number, name);
    if (student == nullptr) {
      const bool has_text = std::any_of(row.begin(), row.end(), [](const std::string& cell) { return !is_blank_text(cell); });
      if (has_text) unmatched.push_back({{"excel_row", r + 1}, {"student_id", number}, {"name", name}});
      continue;
    }
    auto [entry, fresh] = records.try_emplace(student->student_id);
    if (fresh) {
      order.push_back(student->student_id);
      entry->second = {{"student_id", student->student_id}, {"name", student->name}, {"courses", Json::array()},
                       {"matched", true}, {"source_rows", Json::array()}};
    }
    Json& record = entry->second;
    record["source_rows"].push_back(r + 1);
    for (const KnownColumn& column : known) {
      if (markers.count(marker_form(row[column.column])) == 0) continue;
      bool present = false;
      for (const Json& course : record["courses"]) present = present || normalize_text(course.get<std::string>()) == normalize_text(column.course);
      if (!present) record["courses"].push_back(column.course);
    }
  }

  Json out_records = Json::array();
  int64_t with_courses = 0, course_total = 0;
  for (const std::string& id : order) {
    Json& record = records[id];
    with_courses += record["courses"].empty() ? 0 : 1;
    course_total += static_cast<int64_t>(record["courses"].size());
    out_records.push_back(std::move(record));
  }
  Json summary = {{"matched_students", out_records.size()},
                  {"students_with_courses", with_courses},
                  {"total_course_count", course_total},
                  {"unknown_header_count", unknown.size()},
                  {"unmatched_row_count", unmatched.size()}};
  return Json{{"records", std::move(out_records)},
              {"unknown_course_headers", std::move(unknown)},
              {"unmatched_rows", std::move(unmatched)},
              {"structure", structure},
              {"summary", std::move(summary)}};
}

}  // namespace agent::analyzer
