#include "agent/state_rules/analysis_changes.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "agent/core/text_forms.h"
#include "agent/schema/project_state.h"

namespace agent::state_rules {
namespace {

namespace column = schema::column;

std::string student_number(const Json& row) {
  return normalize_student_id_value(json_member(row, column::STUDENT_ID));
}

// Two cell values are the same when JSON says so (12 and 12.0 included).
bool same(const Json& a, const Json& b) { return a == b; }

std::string time_text(const Json& value) {
  const std::string text = value.is_string() ? display_text(value) : std::string();
  return text.empty() ? "알 수 없음" : text;
}

}  // namespace

Json analysis_overview(const Json& results, const Json& analyzed_at) {
  const Json& overall = json_member(results, schema::OVERALL_TABLE);
  if (!overall.is_array()) return Json();
  Json students = Json::array();
  for (const Json& row : overall) {
    if (!row.is_object() || student_number(row).empty()) continue;
    Json student = Json::object();
    student[column::STUDENT_ID] = row[column::STUDENT_ID];
    student[column::NAME] = json_member(row, column::NAME);
    for (const char* column : COMPARED_RESULT_COLUMNS) student[column] = json_member(row, column);
    students.push_back(std::move(student));
  }
  if (students.empty()) return Json();
  return Json{{"analyzed_at", analyzed_at.is_string() ? analyzed_at : Json("")}, {"students", std::move(students)}};
}

AnalysisChanges build_analysis_changes(const Json& state) {
  AnalysisChanges changes;
  const Json& overview = json_member(state, PREVIOUS_ANALYSIS_OVERVIEW_KEY);
  const Json& previous_rows = json_member(overview, "students");
  std::map<std::string, const Json*> previous;
  if (previous_rows.is_array()) {
    for (const Json& row : previous_rows) {
      if (!row.is_object()) continue;
      const std::string id = student_number(row);
      if (!id.empty()) previous.emplace(id, &row);
    }
  }
  if (previous.empty()) {
    changes.title = NO_PREVIOUS_ANALYSIS_MESSAGE;
    return changes;
  }
  changes.title = "이전 분석: " + time_text(json_member(overview, "analyzed_at")) +
                  " / 현재 분석: " + time_text(json_member(json_member(state, schema::state_key::ANALYSIS_BASIS), "analyzed_at"));
  changes.columns = {column::STUDENT_ID, column::NAME, "구분"};
  for (const char* column : COMPARED_RESULT_COLUMNS) {
    changes.columns.push_back(std::string("이전 ") + column);
    changes.columns.push_back(std::string("현재 ") + column);
  }

  static const Json none;
  auto row_of = [&](const Json& shown_id, const Json& name, const char* kind, const Json& before, const Json& now) {
    std::vector<Json> cells = {shown_id, name, kind};
    for (const char* column : COMPARED_RESULT_COLUMNS) {
      cells.push_back(json_member(before, column));
      cells.push_back(json_member(now, column));
    }
    changes.rows.push_back(std::move(cells));
  };

  std::set<std::string> current_ids;
  const Json& overall = json_member(json_member(state, schema::state_key::ANALYSIS_RESULTS), schema::OVERALL_TABLE);
  if (overall.is_array()) {
    for (const Json& row : overall) {
      if (!row.is_object()) continue;
      const std::string id = student_number(row);
      if (id.empty() || !current_ids.insert(id).second) continue;
      auto found = previous.find(id);
      if (found == previous.end()) {
        row_of(row[column::STUDENT_ID], json_member(row, column::NAME), "추가", none, row);
        continue;
      }
      const Json& before = *found->second;
      const bool changed = std::any_of(std::begin(COMPARED_RESULT_COLUMNS), std::end(COMPARED_RESULT_COLUMNS),
                                       [&](const char* column) { return !same(json_member(before, column), json_member(row, column)); });
      if (changed) row_of(row[column::STUDENT_ID], json_member(row, column::NAME), "변경", before, row);
    }
  }
  for (const auto& [id, before] : previous) {  // by number
    if (!current_ids.count(id)) {
      row_of(json_member(*before, column::STUDENT_ID), json_member(*before, column::NAME), "제외", *before, none);
    }
  }
  return changes;
}

}  // namespace agent::state_rules
