#include "agent/state_rules/completed_score_base.h"

#include <map>
#include <set>
#include <utility>

#include "agent/core/text_forms.h"
#include "agent/server/handlers/editing_handlers.h"

namespace agent::state_rules {
namespace {

std::string record_id(const Json& record) { return normalize_student_id_value(json_member(record, "student_id")); }

// The grade of a completed step's name ("completed_2" -> 2).
std::optional<int64_t> grade_of_field(std::string_view field) {
  constexpr std::string_view prefix = "completed_";
  if (field.substr(0, prefix.size()) != prefix) return std::nullopt;
  return read_integer_text(field.substr(prefix.size()));
}

bool has_imports_of_grade(const Json& state, int64_t grade) {
  const Json& imports = json_member(state, "completed_score_imports");
  if (!imports.is_object()) return false;
  for (const auto& [period, entry] : imports.items()) {
    if (read_whole_number(json_member(entry, "completed_grade")) == grade) return true;
  }
  return false;
}

bool has_base(const Json& state, std::string_view field) {
  return json_member(state, "completed_score_base_records").is_object() &&
         state["completed_score_base_records"].contains(std::string(field));
}

// Per student number, the rebuild keys of the courses and one display name
// per key.
using CourseKeys = std::map<std::string, std::map<std::string, std::string>>;

CourseKeys course_keys(const Json& records) {
  CourseKeys keys;
  if (!records.is_array()) return keys;
  for (const Json& record : records) {
    const std::string id = record_id(record);
    if (id.empty()) continue;
    auto& student = keys[id];
    const Json& courses = json_member(record, "courses");
    if (!courses.is_array()) continue;
    for (const Json& course : courses) {
      std::string key = course_list_key(course);
      if (!key.empty()) student.try_emplace(std::move(key), display_text(course));
    }
  }
  return keys;
}

// Removes from `record`'s courses every course whose key is in `removed`.
void drop_courses(Json& record, const std::set<std::string>& removed) {
  if (!record.is_object() || !record.contains("courses") || !record["courses"].is_array()) return;
  Json kept = Json::array();
  for (Json& course : record["courses"]) {
    if (!removed.count(course_list_key(course))) kept.push_back(std::move(course));
  }
  record["courses"] = std::move(kept);
}

void renumber_rows(Json& records, const std::string& old_id, const std::string& new_id) {
  if (!records.is_array()) return;
  for (Json& record : records) {
    if (record.is_object() && record_id(record) == old_id) record["student_id"] = new_id;
  }
}

}  // namespace

std::optional<Json> adopt_completed_records_as_base(Json& state, std::string_view field, std::string_view reason) {
  const std::optional<int64_t> grade = grade_of_field(field);
  if (!grade) return std::nullopt;
  const bool imported = has_imports_of_grade(state, *grade);
  if (!imported && !has_base(state, field)) return std::nullopt;

  const Json& records = json_member(json_member(state, "editable_data"), field);
  Json base = records.is_array() ? records : Json::array();
  Json& bases = state["completed_score_base_records"];
  if (!bases.is_object()) bases = Json::object();
  bases[std::string(field)] = std::move(base);

  // A file that could not be read leaves the step waiting for another file
  // or the AI extraction; rebuilding would hide that behind the imports.
  const Json& inspection = json_member(json_member(state, "completed_inspections"), field);
  if (!imported || json_member(inspection, "editable") != true) return std::nullopt;
  return server::rebuild_completed_score_courses(state, *grade, reason);
}

void keep_hand_edit_in_completed_score_base(Json& state, std::string_view field, const Json& records_before) {
  const std::optional<int64_t> grade = grade_of_field(field);
  if (!grade) return;
  const bool imported = has_imports_of_grade(state, *grade);
  if (!imported && !has_base(state, field)) return;

  const CourseKeys before = course_keys(records_before);
  const CourseKeys after = course_keys(json_member(json_member(state, "editable_data"), field));
  std::map<std::string, std::map<std::string, std::string>> added;  // id -> key -> display name
  std::map<std::string, std::set<std::string>> removed;             // id -> keys
  static const std::map<std::string, std::string> none;
  std::set<std::string> ids;
  for (const auto& [id, keys] : before) ids.insert(id);
  for (const auto& [id, keys] : after) ids.insert(id);
  for (const std::string& id : ids) {
    const auto old_found = before.find(id);
    const auto new_found = after.find(id);
    const auto& old_keys = old_found == before.end() ? none : old_found->second;
    const auto& new_keys = new_found == after.end() ? none : new_found->second;
    for (const auto& [key, name] : new_keys) {
      if (!old_keys.count(key)) added[id].emplace(key, name);
    }
    for (const auto& [key, name] : old_keys) {
      if (!new_keys.count(key)) removed[id].insert(key);
    }
  }
  if (added.empty() && removed.empty()) return;

  Json& bases = state["completed_score_base_records"];
  if (!bases.is_object()) bases = Json::object();
  Json& base = bases[std::string(field)];
  if (!base.is_array()) base = Json::array();

  for (Json& record : base) {
    const auto found = removed.find(record_id(record));
    if (found != removed.end()) drop_courses(record, found->second);
  }
  for (const auto& [id, courses] : added) {
    Json* target = nullptr;
    for (Json& record : base) {
      if (record.is_object() && record_id(record) == id) {
        target = &record;
        break;
      }
    }
    if (!target) {
      base.push_back(Json{{"student_id", id},
                          {"name", ""},
                          {"courses", Json::array()},
                          {"matched", true},
                          {"source_rows", Json::array()}});
      target = &base.back();
    }
    Json& list = (*target)["courses"];
    if (!list.is_array()) list = Json::array();
    std::set<std::string> present;
    for (const Json& course : list) present.insert(course_list_key(course));
    for (const auto& [key, name] : courses) {
      if (present.insert(key).second) list.push_back(name);
    }
  }

  if (removed.empty() || !json_member(state, "completed_score_imports").is_object()) return;
  for (auto& [period, entry] : state["completed_score_imports"].items()) {
    if (read_whole_number(json_member(entry, "completed_grade")) != *grade) continue;
    if (!entry.is_object() || !entry.contains("records") || !entry["records"].is_array()) continue;
    for (Json& record : entry["records"]) {
      const auto found = removed.find(record_id(record));
      if (found != removed.end()) drop_courses(record, found->second);
    }
  }
}

void renumber_completed_score_student(Json& state, const std::string& old_id, const std::string& new_id) {
  if (old_id == new_id) return;
  if (state.contains("completed_score_base_records") && state["completed_score_base_records"].is_object()) {
    for (auto& [field, records] : state["completed_score_base_records"].items()) renumber_rows(records, old_id, new_id);
  }
  if (state.contains("completed_score_imports") && state["completed_score_imports"].is_object()) {
    for (auto& [period, entry] : state["completed_score_imports"].items()) {
      if (entry.is_object() && entry.contains("records")) renumber_rows(entry["records"], old_id, new_id);
    }
  }
  // A preview waiting for its confirmation names students by number too.
  if (state.contains("completed_grade_report_preview") && state["completed_grade_report_preview"].is_object()) {
    Json& preview = state["completed_grade_report_preview"];
    if (preview.contains("auto_matches")) renumber_rows(preview["auto_matches"], old_id, new_id);
    if (preview.contains("ambiguous_groups") && preview["ambiguous_groups"].is_array()) {
      for (Json& group : preview["ambiguous_groups"]) {
        if (group.is_object() && group.contains("current_candidates")) {
          renumber_rows(group["current_candidates"], old_id, new_id);
        }
      }
    }
  }
}

}  // namespace agent::state_rules
