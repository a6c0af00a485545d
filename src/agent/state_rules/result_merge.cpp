#include "agent/state_rules/result_merge.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

#include "agent/core/text_forms.h"
#include "agent/core/text_lists.h"

namespace agent::state_rules {

std::string analysis_result_student_id(const Json& row) {
  if (!row.is_object()) return "";
  if (row.contains("학번")) return normalize_student_id_value(row["학번"]);
  if (row.contains("학번/값")) return normalize_student_id_value(row["학번/값"]);
  return "";
}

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
    if (previous.is_object() && previous.contains(sheet) && previous[sheet].is_array()) {
      for (Json& row : previous[sheet]) {
        if (!student_ids.count(analysis_result_student_id(row))) rows.push_back(std::move(row));
      }
    }
    if (partial.is_object() && partial.contains(sheet) && partial[sheet].is_array()) {
      for (const Json& row : partial[sheet]) {
        if (student_ids.count(analysis_result_student_id(row))) rows.push_back(row);
      }
    }
    merged[sheet] = std::move(rows);
  }
  return merged;
}

void add_varnel_errors(Json& results, const Json& run_rows, const std::set<std::string>* requested) {
  Json error_rows = Json::array();
  for (const Json& row : run_rows) {
    if (!requested || requested->count(analysis_result_student_id(row))) error_rows.push_back(row);
  }
  make_room(results, 2);
  if (!results.contains("미매칭자료")) results["미매칭자료"] = Json::array();
  if (!results.contains("확인필요학생")) results["확인필요학생"] = Json::array();
  std::map<std::string, std::vector<std::string>> reasons_by_student;
  for (const Json& row : error_rows) {
    results["미매칭자료"].push_back(row);
    const std::string id = analysis_result_student_id(row);
    const std::string content = row.is_object() && row.contains("내용") ? display_text(row["내용"]) : "";
    auto& reasons = reasons_by_student[id];
    if (!content.empty()) reasons.push_back(content);
  }
  if (reasons_by_student.empty()) return;
  std::set<std::string> listed;
  for (const Json& row : results["확인필요학생"]) {
    if (row.is_object() && row.contains("학번")) listed.insert(display_text(row["학번"]));
  }
  static const Json no_rows = Json::array();
  const Json& overall = results.contains("전체결과") ? results["전체결과"] : no_rows;
  Json& attention_rows = results["확인필요학생"];
  for (const Json& row : overall) {
    if (!row.is_object() || !row.contains("학번")) continue;
    const std::string id = display_text(row["학번"]);
    auto reasons = reasons_by_student.find(normalize_student_id_value(id));
    if (reasons == reasons_by_student.end() || listed.count(id)) continue;
    Json attention = row;
    std::vector<std::string> parts;
    const std::string own = row.contains("확인 필요 사유") ? display_text(row["확인 필요 사유"]) : "";
    if (!own.empty()) parts.push_back(own);
    parts.insert(parts.end(), reasons->second.begin(), reasons->second.end());
    attention["확인 필요 사유"] = join_texts(parts, ", ");
    attention["판정"] = "확인 필요";
    attention_rows.push_back(std::move(attention));
    listed.insert(id);
  }
}

std::shared_ptr<MemberText> merged_results_text(const Json& previous, const MemberText& old, const Json& partial,
                                                const std::set<std::string>& student_ids) {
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
  std::deque<std::string> new_rows;
  std::vector<std::pair<std::string, std::vector<std::string_view>>> tables;
  for (const std::string& sheet : sheets) {
    std::vector<std::string_view>& views = tables.emplace_back(sheet, std::vector<std::string_view>()).second;
    const auto kept = previous.find(sheet);
    if (kept != previous.end()) {
      const std::vector<RowSpan>& spans = old.rows[static_cast<size_t>(std::distance(previous.begin(), kept))];
      for (size_t r = 0; r < kept->size(); ++r) {
        if (!student_ids.count(analysis_result_student_id((*kept)[r]))) {
          views.push_back(old_text.substr(spans[r].offset, spans[r].size));
        }
      }
    }
    if (partial.is_object() && partial.contains(sheet) && partial[sheet].is_array()) {
      for (const Json& row : partial[sheet]) {
        if (!student_ids.count(analysis_result_student_id(row))) continue;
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
