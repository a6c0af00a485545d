/*
 * Registers official grade reports as completed courses in three steps: preview, confirm, and list
 * or delete. A preview parses the upload, matches its rows to the project's students and keeps the
 * result in the state; confirming needs that stored preview and turns it into an import under its
 * period key. Confirming and deleting both change the stored imports first and then have the
 * grade's courses rebuilt from them. These changes run inside the store's update, so a refusal
 * leaves the saved state as it was.
 */
#include "agent/server/handlers/grade_report_handlers.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <tuple>
#include <vector>

#include "agent/analyzer/grade_reports/official_grade_report.h"
#include "agent/platform/atomic_file.h"
#include "agent/platform/scratch_folder.h"
#include "agent/core/text_forms.h"
#include "agent/core/time_stamps.h"
#include "agent/core/utf8.h"
#include "agent/server/agent_services.h"
#include "agent/state_rules/completed_score_base.h"
#include "agent/state_rules/edit_history.h"
#include "agent/schema/project_state.h"

namespace fs = std::filesystem;

namespace agent::server {
namespace {

constexpr const char* CONFIRM_REASON = "성적표 기이수 자료 등록";
constexpr const char* DELETE_REASON = "성적표 기이수 자료 삭제";
// The choice that leaves a report row out on purpose, as opposed to an empty choice, which means
// the teacher has not decided yet.
constexpr const char* NO_SELECTION = "__none__";

// A request the endpoint refuses, answered with its kind's status and its
// own message (never logged: it may name a student). Thrown inside the
// locked change, so that nothing is saved.
[[noreturn]] void reject(FailureKind kind, const std::string& message) { throw Refusal(kind, message); }

std::string record_id(const Json& record) { return normalize_student_id_value(json_member(record, "student_id")); }

// A number of a stored import read as an integer; absent or empty is 0.
int64_t number_or_zero(const Json& value) { return read_whole_number(value).value_or(0); }

std::string lower_ascii(std::string text) {
  // tolower is undefined for negative values, which the bytes of Korean UTF-8 text are where char
  // is signed, hence the cast.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool ends_with(std::string_view text, std::string_view end) {
  // The length is compared first; otherwise the subtraction would wrap around for a text shorter
  // than the ending.
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Answers a reference into the state, so it must not be kept across a change that adds members to
// the state.
const Json& student_records(const Json& state) { return json_member(json_member(state, schema::state_key::EDITABLE_DATA), "students"); }

bool has_students(const Json& state) {
  const Json& students = student_records(state);
  return students.is_array() && !students.empty();
}

// Adds up the list lengths of the rows, so a course taken by two students counts twice. Rows
// without a course array add nothing.
size_t course_count(const Json& rows) {
  size_t count = 0;
  if (!rows.is_array()) return count;
  for (const Json& row : rows) {
    const Json& courses = json_member(row, "courses");
    if (courses.is_array()) count += courses.size();
  }
  return count;
}

// The confirmed row of one report row and the project student it goes to.
Json confirmed_row(const std::string& id, const std::string& name, const Json& source, const char* method) {
  Json row = Json::object();
  row["student_id"] = id;
  row["name"] = name;
  row["courses"] = json_member(source, "courses").is_array() ? json_member(source, "courses") : Json::array();
  // One report row makes one confirmed row, so the list has a single entry.
  row["source_rows"] = Json::array({json_member(source, "source_excel_row")});
  row["source_class"] = json_member(source, "source_class");
  row["source_number"] = json_member(source, "source_number");
  row["match_method"] = method;
  return row;
}

}  // namespace

void list_completed_grade_reports(AgentServices& services, const ApiRequest& request, httplib::Response& response) {
  const Json state = services.store.load_state(request.param("project_id"));
  // The sort keys are kept as integers beside the record, which carries the stored values
  // unchanged.
  struct Entry {
    int64_t year, semester, grade;
    Json record;
  };
  std::vector<Entry> entries;
  const Json& imports = json_member(state, schema::state_key::COMPLETED_SCORE_IMPORTS);
  if (imports.is_object()) {
    for (const auto& [period, entry] : imports.items()) {
      Json record = Json::object();
      // The key the import is stored (and deleted) under.
      record["period_key"] = period;
      record["academic_year"] = json_member(entry, "academic_year");
      record["semester"] = json_member(entry, "semester");
      record["completed_grade"] = json_member(entry, "completed_grade");
      record["imported_at"] = json_member(entry, "imported_at");
      const Json& rows = json_member(entry, "records");
      record["student_count"] = rows.is_array() ? rows.size() : 0;
      record["course_count"] = course_count(rows);
      record["unmatched_count"] = number_or_zero(json_member(entry, "unmatched_count"));
      entries.push_back({number_or_zero(json_member(entry, "academic_year")), number_or_zero(json_member(entry, "semester")),
                         number_or_zero(json_member(entry, "completed_grade")), std::move(record)});
    }
  }
  // The greater-than comparison puts the newest first, by year, then semester, then grade: 2024/2
  // comes before 2024/1, and that before 2023/2. An import with an unreadable year counts as year
  // 0 and sinks below the dated ones. Equal keys keep their stored order.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return std::tie(a.year, a.semester, a.grade) > std::tie(b.year, b.semester, b.grade);
  });
  Json records = Json::array();
  for (Entry& entry : entries) records.push_back(std::move(entry.record));
  send_json(response, Json{{"ok", true}, {"records", std::move(records)}});
}

// Reads an uploaded report and shows how its rows match the project's students. No import is made
// and no courses change; what is saved is the matching, for confirm_completed_grade_report to use.
void preview_completed_grade_report(AgentServices& services, const ApiRequest& request, httplib::Response& response) {
  const std::optional<UploadedFile> file = request.form_file("file");
  if (!file) return json_error(response, "업로드할 성적표 파일이 없습니다.");
  const std::string file_name = lower_ascii(trim_whitespace(file->filename));
  // The ending is tested on the trimmed, lower-case name, so a name ending in .XLSX passes. Only
  // this fixed extension goes into the working file's path, never the uploaded name.
  const char* extension = ends_with(file_name, ".xlsx") ? ".xlsx" : ends_with(file_name, ".xls") ? ".xls" : nullptr;
  if (!extension) return json_error(response, "Excel 성적표 파일만 등록할 수 있습니다.");
  const std::string project_id = request.param("project_id");
  Json answer;
  services.store.update_state(project_id, [&](Json& state) {
    // Without students there is nothing to match the rows against, so this is refused before the
    // file is parsed.
    if (!has_students(state)) reject(FailureKind::input, "학생 정보를 먼저 등록해 주세요.");
    // The list holds every student's name and scores: it lives only in a
    // working folder of this request, which goes whatever happens.
    Json report;
    {
      // The inner block ends the folder's life as soon as the report has been read, before the
      // matching starts.
      ScratchFolder working(services.store.root(), "grade-report-");
      const fs::path path = working / (std::string("grade_report") + extension);
      write_file_atomically(path, file->content);
      report = analyzer::parse_official_grade_report_locally(path);
    }
    Json matching = analyzer::match_official_grade_report_students(report, student_records(state));
    const Json& imports = json_member(state, schema::state_key::COMPLETED_SCORE_IMPORTS);
    // Tells the teacher beforehand that confirming would overwrite the import stored under the
    // same period.
    const bool replaces = imports.is_object() && imports.contains(matching["period_key"].get<std::string>());

    answer = Json::object();
    answer["ok"] = true;
    answer["report"] = Json{{"period_key", matching["period_key"]},
                            {"academic_year", matching["academic_year"]},
                            {"semester", matching["semester"]},
                            {"completed_grade", matching["completed_grade"]},
                            {"sheet_name", matching["sheet_name"]}};
    for (const char* key : {"summary", "auto_matches", "ambiguous_groups", "unmatched_records", "warnings"}) {
      answer[key] = matching[key];
    }
    answer["replaces_existing_period"] = replaces;
    // Moved last, since the answer above is copied out of it. It replaces an earlier preview, so
    // only the latest upload can be confirmed.
    state["completed_grade_report_preview"] = std::move(matching);
  });
  send_json(response, answer);
}

// Turns the stored preview and the teacher's choices for students of the same name into an import,
// then rebuilds the grade's completed courses. The rows are matched against the students as they
// are now, not as they were at the preview.
void confirm_completed_grade_report(AgentServices& services, const ApiRequest& request, httplib::Response& response) {
  const Json body = request.json_body();
  Json rebuilt;
  std::string period_key;
  size_t matched_count = 0;
  Json state = services.store.update_state(request.param("project_id"), [&](Json& state) {
    // Taken out of the state (members of the state move when keys are
    // added to it below); a refusal saves nothing, and a confirmation
    // removes the preview anyway.
    if (!json_member(state, "completed_grade_report_preview").is_object()) reject(FailureKind::not_found, "확정할 성적표 분석 결과가 없습니다.");
    const Json preview = std::move(state["completed_grade_report_preview"]);
    period_key = display_text(json_member(body, "period_key"));
    // The preview may have been replaced since the page was shown. The period sent back must equal
    // the stored one, or the choices could be applied to another report.
    if (period_key.empty() || period_key != display_text(json_member(preview, "period_key"))) {
      reject(FailureKind::input, "성적표 분석 기간이 일치하지 않습니다.");
    }
    const Json& selections_value = json_member(body, "selections");
    if (!selections_value.is_null() && !selections_value.is_object()) reject(FailureKind::input, "동명이인 선택값이 올바르지 않습니다.");
    const Json selections = selections_value.is_object() ? selections_value : Json::object();

    std::map<std::string, std::string> students;  // number -> name
    const Json& student_list = student_records(state);
    if (student_list.is_array()) {
      for (const Json& student : student_list) {
        const std::string id = record_id(student);
        // try_emplace keeps the first entry, so if two records share a number the earlier one's
        // name is used.
        if (!id.empty()) students.try_emplace(id, display_text(json_member(student, "name")));
      }
    }

    Json rows = Json::array();
    const Json& auto_matches = json_member(preview, "auto_matches");
    if (auto_matches.is_array()) {
      for (const Json& match : auto_matches) {
        const auto student = students.find(record_id(match));
        // A student renamed away or deleted since the preview: dropped.
        if (student == students.end()) continue;
        // Number and name are taken from the project's current record; the courses and the source
        // position come from the report.
        rows.push_back(confirmed_row(student->first, student->second, match, "unique_name"));
      }
    }
    const Json& groups = json_member(preview, "ambiguous_groups");
    if (groups.is_array()) {
      for (const Json& group : groups) {
        // The numbers offered for this group at the preview; a choice outside them is refused
        // below.
        std::set<std::string> candidates;
        const Json& current = json_member(group, "current_candidates");
        if (current.is_array()) {
          for (const Json& candidate : current) candidates.insert(record_id(candidate));
        }
        const Json& sources = json_member(group, "source_records");
        if (!sources.is_array()) continue;
        for (const Json& source : sources) {
          const std::string key = display_text(json_member(source, "source_key"));
          const std::string chosen = display_text(json_member(selections, key));
          // Each source row needs its own decision, found by its `source_key`. One undecided row
          // refuses the whole confirmation.
          if (chosen.empty()) reject(FailureKind::input, display_text(json_member(group, "name")) + " 학생의 동명이인 연결을 완료해 주세요.");
          if (chosen == NO_SELECTION) continue;
          const std::string id = normalize_student_id_value(chosen);
          const auto student = students.find(id);
          // Being offered at the preview is not enough: the student must still exist in the
          // project.
          if (!candidates.count(id) || student == students.end()) reject(FailureKind::input, "동명이인 선택 대상이 올바르지 않습니다.");
          rows.push_back(confirmed_row(student->first, student->second, source, "manual_name"));
        }
      }
    }
    // Reached when every row was left out or its student has gone. Storing such an import would
    // replace the period's data with nothing.
    if (rows.empty()) reject(FailureKind::input, "반영할 성적표 학생이 없습니다.");

    const std::optional<int64_t> grade = read_whole_number(json_member(preview, "completed_grade"));
    if (!grade) reject(FailureKind::input, "성적표의 이수 학년 정보가 올바르지 않습니다.");
    // Grade 1 gives `completed_1`, the same key the step has in the editable data.
    const std::string field = "completed_" + std::to_string(*grade);
    Json& bases = state[schema::state_key::COMPLETED_SCORE_BASE_RECORDS];
    if (!bases.is_object()) bases = Json::object();
    // The first import for a step keeps the step's records as they stand, as the base the rebuild
    // starts from. Later imports must not take them again, because by then the records already
    // contain imported courses.
    if (!bases.contains(field)) {
      const Json& current = json_member(json_member(state, schema::state_key::EDITABLE_DATA), field);
      bases[field] = current.is_array() ? current : Json::array();
    }

    // Counted before the rows are moved into the entry below, which leaves `rows` without its
    // content.
    matched_count = rows.size();
    const size_t courses = course_count(rows);
    Json entry = Json::object();
    entry["period_key"] = period_key;
    entry["academic_year"] = json_member(preview, "academic_year");
    entry["semester"] = json_member(preview, "semester");
    entry["completed_grade"] = *grade;
    entry["sheet_name"] = json_member(preview, "sheet_name");
    entry["records"] = std::move(rows);
    entry["imported_at"] = utc_now();
    entry["unmatched_count"] = number_or_zero(json_member(json_member(preview, "summary"), "unmatched_count"));
    // Fetched only now, since adding this key may move other members of the state; `bases` is not
    // used after this.
    Json& imports = state[schema::state_key::COMPLETED_SCORE_IMPORTS];
    if (!imports.is_object()) imports = Json::object();
    // An import already stored for the period is replaced as a whole, not merged.
    imports[period_key] = std::move(entry);

    // Has to follow the storing of the import, because the rebuild works from the base records and
    // the stored imports.
    rebuilt = state_rules::rebuild_completed_score_courses(state, *grade, CONFIRM_REASON);
    // The preview was moved out earlier, which left an empty member behind; this removes the key,
    // so the same preview cannot be confirmed twice.
    state.erase("completed_grade_report_preview");
    state_rules::add_edit_history(state, "completed_grade_report_confirm",
                     Json{{"period_key", period_key},
                          {"completed_grade", *grade},
                          {"matched_student_count", matched_count},
                          {"course_count", courses}});
  });
  Json answer = Json::object();
  answer["ok"] = true;
  answer["state"] = std::move(state);
  answer["inspection"] = std::move(rebuilt["inspection"]);
  answer["period_key"] = period_key;
  answer["matched_student_count"] = matched_count;
  send_json(response, answer);
}

// Removes one period's import and rebuilds the grade's courses from the base records and the
// imports that remain.
void delete_completed_grade_report(AgentServices& services, const ApiRequest& request, httplib::Response& response) {
  const std::string period_key = request.param("period_key");
  Json rebuilt;
  Json state = services.store.update_state(request.param("project_id"), [&](Json& state) {
    const Json& imports = json_member(state, schema::state_key::COMPLETED_SCORE_IMPORTS);
    const Json& entry = json_member(imports, period_key);
    if (!entry.is_object()) reject(FailureKind::not_found, "삭제할 성적표 자료를 찾지 못했습니다.");
    // The grade is read before the erase: `entry` refers into the import that is about to go, and
    // the rebuild needs to know which grade to redo.
    const std::optional<int64_t> grade = read_whole_number(json_member(entry, "completed_grade"));
    if (!grade) reject(FailureKind::input, "성적표의 이수 학년 정보가 올바르지 않습니다.");
    // Comes before the rebuild, or the deleted period's courses would be counted in again.
    state[schema::state_key::COMPLETED_SCORE_IMPORTS].erase(period_key);
    rebuilt = state_rules::rebuild_completed_score_courses(state, *grade, DELETE_REASON);
    state_rules::add_edit_history(state, "completed_grade_report_delete",
                     Json{{"period_key", period_key},
                          {"completed_grade", *grade},
                          {"changed_student_count", rebuilt["changed_student_ids"].size()}});
  });
  Json answer = Json::object();
  answer["ok"] = true;
  answer["state"] = std::move(state);
  answer["deleted_period_key"] = period_key;
  answer["inspection"] = std::move(rebuilt["inspection"]);
  // Only the inspection was moved out of `rebuilt` above, so the list of changed students is still
  // there to take.
  answer["changed_student_ids"] = std::move(rebuilt["changed_student_ids"]);
  send_json(response, answer);
}

}  // namespace agent::server
