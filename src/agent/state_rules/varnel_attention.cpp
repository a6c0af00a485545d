/*
 * Adds the error rows of a run to its stored result tables, then lists the affected students for
 * attention. The errors are filtered by the requested students, appended to the problem table and
 * grouped by student. The groups then drive one pass over the overall rows, where each student not
 * yet listed is judged anew with the error texts included. Both tables must exist before that
 * pass, because it holds references into `results` while it appends.
 */
#include "agent/state_rules/varnel_attention.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include "agent/analyzer/analysis/verdict.h"
#include "agent/core/text_forms.h"
#include "agent/schema/result_tables.h"

namespace agent::state_rules {

void add_varnel_errors(Json& results, const Json& run_errors, const std::set<std::string>* requested) {
  namespace column = schema::column;
  Json error_rows = Json::array();
  for (const Json& row : run_errors) {
    if (!requested || requested->count(schema::result_row_student_id(row))) error_rows.push_back(row);
  }
  make_room(results, 2);  // for the tables the errors may add
  if (!results.contains(schema::PROBLEM_TABLE)) results[schema::PROBLEM_TABLE] = Json::array();
  if (!results.contains(schema::ATTENTION_TABLE)) results[schema::ATTENTION_TABLE] = Json::array();
  // The errors' contents by student, as the rows name them.
  std::map<std::string, std::vector<std::string>> errors_by_student;
  for (const Json& row : error_rows) {
    results[schema::PROBLEM_TABLE].push_back(row);
    errors_by_student[schema::result_row_student_id(row)].push_back(
        display_text(json_member(row, column::PROBLEM_CONTENT)));
  }
  // Both tables stay in `results` even when no error joined, possibly as empty arrays.
  if (errors_by_student.empty()) return;
  std::set<std::string> listed;
  for (const Json& row : results[schema::ATTENTION_TABLE]) {
    if (row.is_object() && row.contains(column::STUDENT_ID)) listed.insert(display_text(row[column::STUDENT_ID]));
  }
  static const Json no_rows = Json::array();
  const Json& overall = results.contains(schema::OVERALL_TABLE) ? results[schema::OVERALL_TABLE] : no_rows;
  Json& attention_rows = results[schema::ATTENTION_TABLE];
  for (const Json& row : overall) {
    if (!row.is_object() || !row.contains(column::STUDENT_ID)) continue;
    const std::string id = display_text(row[column::STUDENT_ID]);
    // The errors are grouped by the number result_row_student_id gives, so the id is normalized
    // for this lookup, while `listed` compares plain display texts on both sides.
    auto errors = errors_by_student.find(normalize_student_id_value(id));
    if (errors == errors_by_student.end() || listed.count(id)) continue;
    analyzer::StudentStanding standing = analyzer::standing_of_overall_row(row);
    standing.varnel_errors = errors->second;
    const analyzer::Verdict verdict = analyzer::decide_verdict(standing);
    if (!verdict.needs_attention) continue;
    Json attention = row;
    attention[column::REASON] = verdict.reason;
    attention[column::VERDICT] = verdict.verdict;
    attention_rows.push_back(std::move(attention));
    // A second overall row with the same id is then passed over, so this pass lists an id once.
    listed.insert(id);
  }
}

}  // namespace agent::state_rules
