#include "agent/analyzer/ai/completed_fallback_payload.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <unordered_set>
#include <vector>

#include "agent/analyzer/ai/anonymizers.h"
#include "agent/analyzer/ai/leak_guard.h"
#include "agent/analyzer/ai/private_columns.h"
#include "agent/analyzer/ai/student_tokens.h"
#include "agent/analyzer/courses/course_markers.h"
#include "agent/analyzer/courses/course_matrix.h"
#include "agent/core/failure.h"
#include "agent/core/text_forms.h"
#include "agent/platform/spreadsheet/workbook_reader.h"

namespace agent::analyzer {
namespace {

struct SheetRows {
  Json rows = Json::array();
  std::map<std::string, std::set<std::string>> texts;
  std::set<std::string> tokens;
  std::optional<size_t> first_student_row;
  std::vector<bool> private_columns;
  int64_t score = 0;
};

bool is_removed_marker(std::string_view value) {
  return value == EMAIL_REMOVED || value == PHONE_REMOVED || value == REGISTRATION_REMOVED;
}

std::vector<bool> private_columns_of(const platform::SheetGrid& sheet) {
  const size_t width = sheet.rows.empty() ? 0 : sheet.rows.front().size();
  std::vector<bool> marked(width, false);
  const size_t scan = std::min(sheet.rows.size(), FALLBACK_PRIVATE_HEADER_SCAN);
  for (size_t column = 0; column < width; ++column) {
    for (size_t row = 0; row < scan && !marked[column]; ++row) {
      marked[column] = is_private_completed_column(sheet.rows[row][column]);
    }
  }
  return marked;
}

// The anonymised cells of a row, private columns left out.
Json row_cells(const std::vector<std::string>& row, const std::vector<bool>& private_columns,
               const StudentTokenMaps& maps, bool filter) {
  Json cells = Json::array();
  for (size_t column = 0; column < row.size(); ++column) {
    if (private_columns[column]) continue;
    std::string value = anonymize_text_for_ai(row[column], maps);
    if (value.empty()) continue;
    if (filter && (is_student_token(value) || is_removed_marker(value))) continue;
    cells.push_back({{"excel_column", excel_column_label(column)}, {"value", std::move(value)}});
  }
  return cells;
}

SheetRows walk_sheet(const platform::SheetGrid& sheet, const StudentTokenMaps& maps,
                     const std::unordered_set<std::string>& course_forms) {
  SheetRows out;
  out.private_columns = private_columns_of(sheet);
  std::set<size_t> identifying_columns;
  std::string current;
  for (size_t r = 0; r < sheet.rows.size(); ++r) {
    const std::vector<std::string>& row = sheet.rows[r];
    bool empty = true;
    std::set<std::string> tokens;
    std::vector<size_t> resolved_in;
    for (size_t column = 0; column < row.size(); ++column) {
      const std::string text = display_text(row[column]);
      if (text.empty()) continue;
      empty = false;
      // A course of the curriculum is a course here, even when a student
      // happens to bear its name.
      const bool is_course = course_forms.count(normalize_text(text)) != 0;
      const std::string token = resolve_student_token(maps, std::string_view(text),
                                                      is_course ? std::string_view() : std::string_view(text));
      if (!token.empty()) {
        tokens.insert(token);
        resolved_in.push_back(column);
      }
    }
    if (empty) {
      current.clear();
      continue;
    }
    if (tokens.size() > 1) {
      current.clear();
      continue;
    }
    if (tokens.size() == 1) {
      current = *tokens.begin();
      out.tokens.insert(current);
      identifying_columns.insert(resolved_in.begin(), resolved_in.end());
      if (!out.first_student_row) out.first_student_row = r;
    } else {
      // A filled cell where students were named before, naming none of
      // them, is someone else's row (or a total): it ends the run.
      const bool names_someone_else = std::any_of(identifying_columns.begin(), identifying_columns.end(),
                                                  [&](size_t column) { return !is_blank_text(row[column]); });
      // So does a total or a repeated header, wherever its label stands.
      const bool is_summary = std::any_of(row.begin(), row.end(), [](const std::string& cell) {
        return !is_blank_text(cell) && is_summary_or_invalid_student_id(cell);
      });
      if (names_someone_else || is_summary) current.clear();
      if (current.empty()) continue;
    }
    Json cells = row_cells(row, out.private_columns, maps, true);
    if (cells.empty()) continue;
    std::set<std::string>& texts = out.texts[current];
    for (const Json& cell : cells) texts.insert(cell["value"].get<std::string>());
    out.rows.push_back({{"student_token", current}, {"source_excel_row", r + 1}, {"cells", std::move(cells)}});
  }
  out.score = 100 * static_cast<int64_t>(out.tokens.size()) + static_cast<int64_t>(out.rows.size());
  return out;
}

}  // namespace

Json build_anonymized_completed_fallback_payload(const std::filesystem::path& workbook, const Json& student_records,
                                                 const Json& curriculum, int64_t completed_grade,
                                                 std::string_view preferred_sheet_name) {
  const std::vector<platform::SheetGrid> sheets = platform::read_all_sheets(workbook);
  if (sheets.empty()) throw Failure(FailureKind::input, std::string(NO_SHEETS_MESSAGE));
  const StudentTokenMaps maps = StudentTokenMaps::create(student_records);

  const Json catalog = build_curriculum_course_catalog(curriculum, completed_grade);
  std::unordered_set<std::string> course_forms;
  for (const Json& item : catalog) course_forms.insert(normalize_text(item.value("name", Json())));

  std::optional<size_t> chosen;
  SheetRows best;
  for (size_t index = 0; index < sheets.size(); ++index) {
    SheetRows walked = walk_sheet(sheets[index], maps, course_forms);
    if (!preferred_sheet_name.empty() && sheets[index].name == preferred_sheet_name && !walked.rows.empty()) {
      walked.score += 1;
    }
    if (!chosen || walked.score > best.score) {
      chosen = index;
      best = std::move(walked);
    }
  }
  if (best.rows.empty()) throw Failure(FailureKind::input, std::string(NO_STUDENT_ROWS_MESSAGE));
  const platform::SheetGrid& sheet = sheets[*chosen];

  Json header_context = Json::array();
  Json header_texts = Json::array();
  if (best.first_student_row) {
    const size_t first = *best.first_student_row;
    const size_t from = first > FALLBACK_HEADER_CONTEXT_ROWS ? first - FALLBACK_HEADER_CONTEXT_ROWS : 0;
    for (size_t r = from; r < first; ++r) {
      Json cells = row_cells(sheet.rows[r], best.private_columns, maps, false);
      if (cells.empty()) continue;
      for (const Json& cell : cells) header_texts.push_back(cell["value"]);
      header_context.push_back({{"source_excel_row", r + 1}, {"cells", std::move(cells)}});
    }
  }

  Json courses = Json::array();
  for (const Json& item : catalog) {
    courses.push_back({{"name", item["name"]}, {"grade", item["grade"]}, {"group", item["group"]},
                       {"credits", item["credits"]}});
  }
  Json texts_by_token = Json::object();
  for (const auto& [token, texts] : best.texts) texts_by_token[token] = Json(std::vector<std::string>(texts.begin(), texts.end()));

  Json public_payload = Json::object();
  public_payload["schema_version"] = 2;
  public_payload["task"] = "extract_completed_courses_fallback";
  public_payload["completed_grade"] = completed_grade;
  public_payload["source"] = {{"sheet_name", sheet.name}};
  public_payload["curriculum_courses"] = std::move(courses);
  public_payload["header_context"] = std::move(header_context);
  public_payload["rows"] = std::move(best.rows);

  assert_anonymized_completed_payload(public_payload, student_records);

  Json private_context = Json::object();
  private_context["token_to_student"] = maps.token_to_student_json();
  private_context["source_texts_by_token"] = std::move(texts_by_token);
  private_context["header_source_texts"] = std::move(header_texts);
  private_context["course_catalog"] = catalog;
  private_context["sheet_name"] = sheet.name;
  return Json{{"public_payload", std::move(public_payload)}, {"private_context", std::move(private_context)}};
}

}  // namespace agent::analyzer
