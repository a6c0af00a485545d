#include "agent/state_rules/completed_score_base.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "agent/analyzer/validation/editable_validation.h"
#include "agent/core/text_forms.h"
#include "agent/core/time_stamps.h"
#include "agent/schema/project_state.h"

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
  const Json& imports = json_member(state, schema::state_key::COMPLETED_SCORE_IMPORTS);
  if (!imports.is_object()) return false;
  for (const auto& [period, entry] : imports.items()) {
    if (read_whole_number(json_member(entry, "completed_grade")) == grade) return true;
  }
  return false;
}

bool has_base(const Json& state, std::string_view field) {
  return json_member(state, schema::state_key::COMPLETED_SCORE_BASE_RECORDS).is_object() &&
         state[schema::state_key::COMPLETED_SCORE_BASE_RECORDS].contains(std::string(field));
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

Json rebuild_completed_score_courses(Json& state, int64_t completed_grade, std::string_view reason) {
  const std::string field = "completed_" + std::to_string(completed_grade);
  const Json student_records = json_member(json_member(state, schema::state_key::EDITABLE_DATA), "students");

  std::map<std::string, std::string> student_names;
  if (student_records.is_array()) {
    for (const Json& student : student_records) {
      std::string id = record_id(student);
      if (!id.empty()) student_names[id] = display_text(json_member(student, "name"));
    }
  }

  using KeySets = std::map<std::string, std::set<std::string>>;
  auto key_sets = [](const Json& records) {
    KeySets sets;
    if (!records.is_array()) return sets;
    for (const Json& record : records) {
      const std::string id = record_id(record);
      if (id.empty()) continue;
      std::set<std::string>& keys = sets[id];
      const Json& courses = json_member(record, "courses");
      if (!courses.is_array()) continue;
      for (const Json& course : courses) {
        std::string key = course_list_key(course);
        if (!key.empty()) keys.insert(std::move(key));
      }
    }
    return sets;
  };
  const KeySets previous = key_sets(json_member(json_member(state, schema::state_key::EDITABLE_DATA), field));

  // Base records first, then every import of the grade in stored order.
  struct Merged {
    Json record;
    std::set<std::string> keys;
    std::set<Json> rows;  // the source rows kept, to drop repeats without a scan
  };
  std::vector<Merged> merged;
  std::map<std::string, size_t> merged_index;
  auto merge = [&](const Json& record) {
    const std::string id = record_id(record);
    const auto student = student_names.find(id);
    if (id.empty() || student == student_names.end()) return;
    auto [slot, is_new] = merged_index.try_emplace(id, merged.size());
    if (is_new) {
      merged.push_back({Json{{"student_id", id},
                             {"name", student->second},
                             {"courses", Json::array()},
                             {"source_rows", Json::array()}},
                        {},
                        {}});
    }
    Merged& target = merged[slot->second];
    const Json& courses = json_member(record, "courses");
    if (courses.is_array()) {
      for (const Json& course : courses) {
        std::string name = display_text(course);
        std::string key = course_list_key(Json(name));
        if (key.empty() || !target.keys.insert(std::move(key)).second) continue;
        target.record["courses"].push_back(std::move(name));
      }
    }
    const Json& rows = json_member(record, "source_rows");
    if (rows.is_array()) {
      Json& kept = target.record["source_rows"];
      for (const Json& row : rows) {
        if (row.is_null() || !target.rows.insert(row).second) continue;
        kept.push_back(row);
      }
    }
  };
  const Json& base = json_member(json_member(state, schema::state_key::COMPLETED_SCORE_BASE_RECORDS), field);
  if (base.is_array()) {
    for (const Json& record : base) merge(record);
  }
  const Json& imports = json_member(state, schema::state_key::COMPLETED_SCORE_IMPORTS);
  if (imports.is_object()) {
    for (const auto& [period, entry] : imports.items()) {
      const std::optional<int64_t> grade = read_whole_number(json_member(entry, "completed_grade"));
      if (!grade || *grade != completed_grade) continue;
      const Json& records = json_member(entry, "records");
      if (!records.is_array()) continue;
      for (const Json& record : records) merge(record);
    }
  }
  Json merged_records = Json::array();
  for (Merged& record : merged) merged_records.push_back(std::move(record.record));

  Json inspection = analyzer::validate_editable_courses(student_records, merged_records,
                                                        json_member(state, schema::state_key::CURRICULUM_SNAPSHOT), completed_grade);
  json_object_at(state, schema::state_key::EDITABLE_DATA)[field] = inspection["records"];
  json_object_at(state, schema::state_key::COMPLETED_INSPECTIONS)[field] = inspection;
  schema::set_step_confirmation(state, field, inspection["valid"]);

  const KeySets rebuilt = key_sets(inspection["records"]);
  std::set<std::string> numbers;
  for (const auto& [id, keys] : previous) numbers.insert(id);
  for (const auto& [id, keys] : rebuilt) numbers.insert(id);
  static const std::set<std::string> no_keys;
  Json changed = Json::array();
  Json& pending = json_object_at(state, schema::state_key::ANALYSIS_PENDING_STUDENTS);
  const std::string now = utc_now();
  for (const std::string& id : numbers) {
    const auto before = previous.find(id);
    const auto after = rebuilt.find(id);
    const std::set<std::string>& old_keys = before == previous.end() ? no_keys : before->second;
    const std::set<std::string>& new_keys = after == rebuilt.end() ? no_keys : after->second;
    if (old_keys == new_keys) continue;
    changed.push_back(id);

    std::vector<std::string> differing;
    std::set_symmetric_difference(old_keys.begin(), old_keys.end(), new_keys.begin(), new_keys.end(),
                                  std::back_inserter(differing));
    const Json& earlier = json_member(json_member(pending, id), "reasons");
    Json reasons = Json::array();
    if (earlier.is_array()) {
      reasons = earlier;
    } else if (!earlier.is_null() && !(earlier.is_string() && earlier.get_ref<const std::string&>().empty())) {
      reasons.push_back(earlier);
    }
    if (std::find(reasons.begin(), reasons.end(), Json(reason)) == reasons.end()) reasons.push_back(reason);
    const auto student = student_names.find(id);
    pending[id] = Json{{"student_id", id},
                       {"name", student == student_names.end() ? std::string() : student->second},
                       {"reasons", std::move(reasons)},
                       {"course_names", std::move(differing)},
                       {"updated_at", now}};
  }

  Json out = Json::object();
  out["inspection"] = std::move(inspection);
  out["changed_student_ids"] = std::move(changed);
  return out;
}

std::optional<Json> adopt_completed_records_as_base(Json& state, std::string_view field, std::string_view reason) {
  const std::optional<int64_t> grade = grade_of_field(field);
  if (!grade) return std::nullopt;
  const bool imported = has_imports_of_grade(state, *grade);
  if (!imported && !has_base(state, field)) return std::nullopt;

  const Json& records = json_member(json_member(state, schema::state_key::EDITABLE_DATA), field);
  Json base = records.is_array() ? records : Json::array();
  Json& bases = state[schema::state_key::COMPLETED_SCORE_BASE_RECORDS];
  if (!bases.is_object()) bases = Json::object();
  bases[std::string(field)] = std::move(base);

  // A file that could not be read leaves the step waiting for another file
  // or the AI extraction; rebuilding would hide that behind the imports.
  const Json& inspection = json_member(json_member(state, schema::state_key::COMPLETED_INSPECTIONS), field);
  if (!imported || json_member(inspection, "editable") != true) return std::nullopt;
  return rebuild_completed_score_courses(state, *grade, reason);
}

void keep_hand_edit_in_completed_score_base(Json& state, std::string_view field, const Json& records_before) {
  const std::optional<int64_t> grade = grade_of_field(field);
  if (!grade) return;
  const bool imported = has_imports_of_grade(state, *grade);
  if (!imported && !has_base(state, field)) return;

  const CourseKeys before = course_keys(records_before);
  const CourseKeys after = course_keys(json_member(json_member(state, schema::state_key::EDITABLE_DATA), field));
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

  Json& bases = state[schema::state_key::COMPLETED_SCORE_BASE_RECORDS];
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

  if (removed.empty() || !json_member(state, schema::state_key::COMPLETED_SCORE_IMPORTS).is_object()) return;
  for (auto& [period, entry] : state[schema::state_key::COMPLETED_SCORE_IMPORTS].items()) {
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
  if (state.contains(schema::state_key::COMPLETED_SCORE_BASE_RECORDS) && state[schema::state_key::COMPLETED_SCORE_BASE_RECORDS].is_object()) {
    for (auto& [field, records] : state[schema::state_key::COMPLETED_SCORE_BASE_RECORDS].items()) renumber_rows(records, old_id, new_id);
  }
  if (state.contains(schema::state_key::COMPLETED_SCORE_IMPORTS) && state[schema::state_key::COMPLETED_SCORE_IMPORTS].is_object()) {
    for (auto& [period, entry] : state[schema::state_key::COMPLETED_SCORE_IMPORTS].items()) {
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
