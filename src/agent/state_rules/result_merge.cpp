/*
 * Joins the rows of a partial run to earlier results twice over: once as values and once as saved
 * text. Both functions build the same sheet order and select rows by the same student test, and
 * these must stay alike or the text would no longer describe the merged value. The text version
 * reuses slices of the old text for kept rows and serialises only the new ones.
 */
#include "agent/state_rules/result_merge.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

#include "agent/core/text_forms.h"
#include "agent/core/text_lists.h"
#include "agent/schema/result_tables.h"

namespace agent::state_rules {

Json merge_partial_analysis_results(Json previous, const Json& partial, const std::set<std::string>& student_ids) {
  std::vector<std::string> sheets;
  for (const Json* results : {static_cast<const Json*>(&previous), &partial}) {
    if (!results->is_object()) continue;
    for (auto it = results->begin(); it != results->end(); ++it) {
      if (std::find(sheets.begin(), sheets.end(), it.key()) == sheets.end()) sheets.push_back(it.key());
    }
  }
  Json merged = object_with_room(sheets.size());
  for (const std::string& sheet : sheets) {
    Json rows = Json::array();
    // The by-value `previous` lets kept rows be moved out. With rows A, B, C, a run for B that
    // yields B2 gives A, C, B2.
    if (previous.is_object() && previous.contains(sheet) && previous[sheet].is_array()) {
      for (Json& row : previous[sheet]) {
        if (!student_ids.count(schema::result_row_student_id(row))) rows.push_back(std::move(row));
      }
    }
    if (partial.is_object() && partial.contains(sheet) && partial[sheet].is_array()) {
      for (const Json& row : partial[sheet]) {
        if (student_ids.count(schema::result_row_student_id(row))) rows.push_back(row);
      }
    }
    merged[sheet] = std::move(rows);
  }
  return merged;
}

std::shared_ptr<MemberText> merged_results_text(const Json& previous, const MemberText& old, const Json& partial,
                                                const std::set<std::string>& student_ids) {
  // Spans are matched to rows by position alone, so the sheet count and each sheet's row count
  // must agree before a span is used.
  if (!previous.is_object() || old.rows.size() != previous.size()) return nullptr;
  size_t position = 0;
  for (const auto& [sheet, rows] : previous.items()) {
    if (!rows.is_array() || rows.size() != old.rows[position++].size()) return nullptr;
  }
  std::vector<std::string> sheets;
  for (const Json* results : {&previous, &partial}) {
    if (!results->is_object()) continue;
    for (auto it = results->begin(); it != results->end(); ++it) {
      if (std::find(sheets.begin(), sheets.end(), it.key()) == sheets.end()) sheets.push_back(it.key());
    }
  }
  const std::string_view old_text = old.stored;
  // The views in `tables` point into these strings; a deque keeps its elements in place as it
  // grows at the end, where a vector would move them and leave views dangling.
  std::deque<std::string> new_rows;
  std::vector<std::pair<std::string, std::vector<std::string_view>>> tables;
  for (const std::string& sheet : sheets) {
    std::vector<std::string_view>& views = tables.emplace_back(sheet, std::vector<std::string_view>()).second;
    const auto kept = previous.find(sheet);
    if (kept != previous.end()) {
      // The spans of a sheet sit at the sheet's position in `previous`, not at its position in
      // `sheets`.
      const std::vector<RowSpan>& spans = old.rows[static_cast<size_t>(std::distance(previous.begin(), kept))];
      for (size_t r = 0; r < kept->size(); ++r) {
        if (!student_ids.count(schema::result_row_student_id((*kept)[r]))) {
          views.push_back(old_text.substr(spans[r].offset, spans[r].size));
        }
      }
    }
    if (partial.is_object() && partial.contains(sheet) && partial[sheet].is_array()) {
      for (const Json& row : partial[sheet]) {
        if (!student_ids.count(schema::result_row_student_id(row))) continue;
        views.push_back(new_rows.emplace_back(dump_stored_table_row(row)));
      }
    }
  }
  auto text = std::make_shared<MemberText>();
  text->stored = stored_tables_member(tables, text->rows);
  text->compact = compact_from_stored_json(text->stored);
  return text;
}

}  // namespace agent::state_rules
