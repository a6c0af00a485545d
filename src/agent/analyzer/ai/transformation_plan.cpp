#include "agent/analyzer/ai/transformation_plan.h"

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

constexpr std::string_view LAYOUTS[] = {"marker_matrix", "course_value_columns", "long_rows"};

std::optional<size_t> optional_index(const Json& value) {
  if (value.is_number_unsigned() || value.is_number_integer()) return value.get<size_t>();
  return std::nullopt;
}

Json index_json(const std::optional<size_t>& index) { return index ? Json(*index) : Json(); }

// The pieces of a cell cut at every delimiter (the earlier delimiter of the
// plan wins where two match at one place), trimmed, empty pieces dropped.
std::vector<std::string> split_cell(std::string_view cell, const std::vector<std::string>& delimiters) {
  const std::string text = display_text(cell);
  std::vector<std::string> out;
  if (text.empty()) return out;
  if (delimiters.empty()) {
    out.push_back(text);
    return out;
  }
  size_t piece = 0, at = 0;
  auto flush = [&](size_t end) {
    std::string part = display_text(std::string_view(text).substr(piece, end - piece));
    if (!part.empty()) out.push_back(std::move(part));
  };
  while (at < text.size()) {
    const std::string* hit = nullptr;
    for (const std::string& delimiter : delimiters) {
      if (text.compare(at, delimiter.size(), delimiter) == 0) {
        hit = &delimiter;
        break;
      }
    }
    if (hit != nullptr) {
      flush(at);
      at += hit->size();
      piece = at;
    } else {
      ++at;
    }
  }
  flush(text.size());
  return out;
}

}  // namespace

Json infer_completed_transformation_plan_with_ai(const Json& public_payload, const Json& ai_settings,
                                                 const StudentLeakGuard& guard) {
  const AiCredentials credentials = required_ai_credentials(ai_settings);
  return call_central_ai_proxy(credentials.proxy_url, credentials.access_token, build_completed_transformation_prompt(public_payload),
                               AI_TASK_COMPLETED_TRANSFORMATION, guard);
}

Json validate_completed_transformation_plan(const std::filesystem::path& workbook, const Json& ai_plan) {
  const std::vector<platform::SheetGrid> sheets = platform::read_all_sheets(workbook);
  const platform::SheetGrid* sheet = find_answer_sheet(sheets, json_member(ai_plan, "sheet_name"));
  if (sheet == nullptr) throw Failure(FailureKind::input, "AI 변환 규칙이 지정한 시트를 찾지 못했습니다.");
  const size_t row_count = sheet->rows.size();
  const size_t column_count = row_count == 0 ? 0 : sheet->rows.front().size();

  const std::string layout = display_text(json_member(ai_plan, "layout_type"));
  if (std::find(std::begin(LAYOUTS), std::end(LAYOUTS), layout) == std::end(LAYOUTS)) {
    throw Failure(FailureKind::input, "지원하지 않는 AI 변환 레이아웃입니다.");
  }
  const size_t header_row = *checked_answer_row(json_member(ai_plan, "header_row"), "헤더 행", row_count, false);
  const size_t data_start =
      *checked_answer_row(json_member(ai_plan, "data_start_row"), "데이터 시작 행", row_count, false);
  std::optional<size_t> data_end =
      checked_answer_row(json_member(ai_plan, "data_end_row"), "데이터 종료 행", row_count, true);
  if (data_start <= header_row) throw Failure(FailureKind::input, "데이터 시작 행은 헤더 행보다 뒤에 있어야 합니다.");
  if (!data_end) data_end = row_count - 1;
  if (*data_end < data_start) throw Failure(FailureKind::input, "데이터 종료 행이 시작 행보다 앞에 있습니다.");

  const StudentColumns columns =
      checked_student_columns(ai_plan, column_count, "학생 식별 열 정보가 올바르지 않습니다.", false);

  const Json& course_value = json_member(ai_plan, "course_columns");
  if (!course_value.is_null() && !course_value.is_array()) {
    throw Failure(FailureKind::input, "과목 열 정보가 올바르지 않습니다.");
  }
  std::vector<size_t> course_columns;
  if (course_value.is_array()) {
    for (const Json& element : course_value) {
      const size_t column = *checked_answer_column(element, "과목", column_count, false);
      if (std::find(course_columns.begin(), course_columns.end(), column) == course_columns.end()) {
        course_columns.push_back(column);
      }
    }
  }
  if (course_columns.empty()) throw Failure(FailureKind::input, "변환 규칙에 과목 열이 없습니다.");

  const std::optional<size_t> course_header_row =
      checked_answer_row(json_member(ai_plan, "course_header_row"), "과목 헤더 행", row_count, true);
  const std::set<std::string> markers = answer_marker_set(json_member(ai_plan, "selection_markers"));
  if (layout == "marker_matrix") {
    if (!course_header_row) throw Failure(FailureKind::input, "표시형 구조에 과목 헤더 행이 없습니다.");
    if (markers.empty()) throw Failure(FailureKind::input, "표시형 구조에 선택 표시값이 없습니다.");
  }
  const std::set<size_t> summary_rows = answer_summary_rows(json_member(ai_plan, "summary_rows"), row_count);
  Json delimiters = Json::array();
  const Json& delimiter_value = json_member(ai_plan, "split_delimiters");
  if (delimiter_value.is_array()) {
    for (const Json& delimiter : delimiter_value) {
      std::string text = display_text(delimiter);
      if (!text.empty()) delimiters.push_back(std::move(text));
    }
  }
  const int64_t confidence = read_answer_integer(json_member(ai_plan, "confidence")).value_or(0);
  if (confidence < PLAN_CONFIDENCE_THRESHOLD) {
    throw Failure(FailureKind::input, "Excel 변환 규칙 신뢰도가 낮습니다. (" + std::to_string(confidence) + "%)");
  }

  bool evidence = false;
  size_t looked = 0;
  for (size_t r = data_start; r <= *data_end && looked < PLAN_EVIDENCE_ROWS && !evidence; ++r, ++looked) {
    if (summary_rows.count(r) != 0) continue;
    for (size_t column : course_columns) {
      const std::string& cell = sheet->rows[r][column];
      if (is_blank_text(cell)) continue;
      if (layout != "marker_matrix" || markers.count(marker_form(cell)) != 0) {
        evidence = true;
        break;
      }
    }
  }
  if (!evidence) throw Failure(FailureKind::input, "AI 변환 규칙이 지정한 과목 범위에서 근거를 찾지 못했습니다.");

  const Json& carry = json_member(ai_plan, "carry_forward_student");
  Json summary_json = Json::array();
  for (size_t row : summary_rows) summary_json.push_back(row);
  return Json{{"sheet_name", sheet->name},
              {"layout_type", layout},
              {"header_row", header_row},
              {"data_start_row", data_start},
              {"data_end_row", *data_end},
              {"summary_rows", std::move(summary_json)},
              {"id_mode", columns.id_mode},
              {"columns", columns.to_json()},
              {"course_columns", Json(course_columns)},
              {"course_header_row", index_json(course_header_row)},
              {"selection_markers", Json(std::vector<std::string>(markers.begin(), markers.end()))},
              {"carry_forward_student", carry.is_boolean() && carry.get<bool>()},
              {"split_delimiters", std::move(delimiters)},
              {"confidence", confidence},
              {"reason", display_text(json_member(ai_plan, "reason"))}};
}

Json extract_completed_from_transformation_plan(const std::filesystem::path& workbook, const Json& plan,
                                                const Json& student_records, const Json& curriculum, int64_t grade,
                                                const Json& course_mapping) {
  const platform::SheetGrid sheet = platform::read_sheet(workbook, display_text(plan["sheet_name"]));
  const SheetStudents students(student_records);
  const CompletedCourseNames catalog(curriculum, grade, course_mapping);
  const StudentColumns columns = stored_student_columns(plan);
  const std::string layout = plan["layout_type"].get<std::string>();
  const std::vector<size_t> course_columns = plan["course_columns"].get<std::vector<size_t>>();
  const std::optional<size_t> course_header_row = optional_index(plan["course_header_row"]);
  std::set<std::string> markers;
  for (const Json& marker : plan["selection_markers"]) markers.insert(marker.get<std::string>());
  std::set<size_t> summary_rows;
  for (const Json& row : plan["summary_rows"]) summary_rows.insert(row.get<size_t>());
  const std::vector<std::string> delimiters = plan["split_delimiters"].get<std::vector<std::string>>();
  const bool carry_forward = plan["carry_forward_student"].get<bool>();

  std::vector<std::string> order;
  std::unordered_map<std::string, Json> records;
  std::vector<std::string> unknown_order;
  std::unordered_map<std::string, std::string> unknown_spelling;
  Json unmatched = Json::array();
  const SheetStudents::Student* current = nullptr;
  // The plan was checked against this sheet; an emptied file reads no row.
  const size_t end = sheet.rows.empty() ? 0 : std::min(plan["data_end_row"].get<size_t>(), sheet.rows.size() - 1);
  for (size_t r = plan["data_start_row"].get<size_t>(); r <= end && r < sheet.rows.size(); ++r) {
    if (summary_rows.count(r) != 0) {
      current = nullptr;
      continue;
    }
    const std::vector<std::string>& row = sheet.rows[r];
    const std::string number = row_student_id(row, columns);
    const std::string name = row_name(row, columns);
    const bool has_identity = !number.empty() || !name.empty();
    const SheetStudents::Student* student = students.find(number, name);
    if (student != nullptr) {
      current = student;
    } else if (!has_identity && carry_forward && current != nullptr) {
      student = current;
    } else {
      if (has_identity) {
        unmatched.push_back(
            {{"excel_row", r + 1}, {"student_id", number}, {"name", name}, {"reason", PLAN_UNMATCHED_REASON}});
      }
      current = nullptr;
      continue;
    }

    std::vector<std::string> texts;
    for (size_t column : course_columns) {
      if (layout == "marker_matrix") {
        if (markers.count(marker_form(row[column])) != 0 && course_header_row) {
          texts.push_back(display_text(sheet.rows[*course_header_row][column]));
        }
      } else {
        for (std::string& piece : split_cell(row[column], delimiters)) texts.push_back(std::move(piece));
      }
    }
    auto [entry, fresh] = records.try_emplace(student->student_id);
    if (fresh) {
      order.push_back(student->student_id);
      entry->second = {{"student_id", student->student_id}, {"name", student->name}, {"courses", Json::array()},
                       {"matched", true}, {"source_rows", Json::array()}};
    }
    Json& record = entry->second;
    record["source_rows"].push_back(r + 1);
    for (const std::string& text : texts) {
      if (text.empty()) continue;
      if (const std::string* course = catalog.find(text)) {
        bool present = false;
        for (const Json& have : record["courses"]) present = present || normalize_text(have.get<std::string>()) == normalize_text(*course);
        if (!present) record["courses"].push_back(*course);
      } else {
        const std::string form = normalize_text(text);
        if (unknown_spelling.emplace(form, text).second) {
          unknown_order.push_back(form);
        } else {
          unknown_spelling[form] = text;
        }
      }
    }
  }

  Json out_records = Json::array();
  for (const std::string& id : order) out_records.push_back(std::move(records[id]));
  Json unknown = Json::array();
  for (const std::string& form : unknown_order) {
    unknown.push_back({{"source_header", unknown_spelling[form]}, {"source_type", "cell_value"}});
  }
  return Json{{"records", std::move(out_records)},
              {"unknown_course_headers", std::move(unknown)},
              {"unmatched_rows", std::move(unmatched)},
              {"format", layout}};
}

}  // namespace agent::analyzer
