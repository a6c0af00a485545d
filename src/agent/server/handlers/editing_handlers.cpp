#include "agent/server/handlers/editing_handlers.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "agent/analyzer/validation/editable_validation.h"
#include "agent/core/failure.h"
#include "agent/core/text_forms.h"
#include "agent/core/time_stamps.h"
#include "agent/core/utf8.h"
#include "agent/server/agent_services.h"
#include "agent/state_rules/completed_score_base.h"

namespace agent::server {
namespace {

constexpr const char* SAVED_MESSAGE = "수정 내용을 저장했습니다.";
constexpr const char* OPTIONS_SAVED_MESSAGE = "분석 설정을 저장했습니다.";
constexpr const char* NO_ADMISSION_YEAR_MESSAGE = "프로젝트의 입학년도가 설정되어 있지 않습니다.";

// An edit the endpoint refuses, with the status it answers. Thrown inside
// the locked change, so that nothing is saved.
class EditRejection : public std::runtime_error {
 public:
  EditRejection(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

[[noreturn]] void reject(int status, const char* message) { throw EditRejection(status, message); }

bool is_course_field(std::string_view field) {
  return std::find(std::begin(COURSE_FIELDS), std::end(COURSE_FIELDS), field) != std::end(COURSE_FIELDS);
}

// The stored inspection of a course step.
const Json& step_inspection(const Json& state, std::string_view field) {
  if (field == "applied") return json_member(state, "applied_inspection");
  return json_member(json_member(state, "completed_inspections"), field);
}

// True when the step's file could not be read into records; such a step
// cannot be edited on screen.
bool is_not_editable(const Json& inspection) { return json_member(inspection, "editable") == false; }

std::string record_id(const Json& record) { return normalize_student_id_value(json_member(record, "student_id")); }

int64_t project_target_grade(const Json& state) {
  return read_whole_number(json_member(json_member(state, "project"), "target_grade")).value_or(2);
}

std::optional<int64_t> project_admission_year(const Json& state) {
  return read_whole_number(json_member(json_member(state, "project"), "admission_year"));
}

std::string lower_ascii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string stored_mode(const Json& state) {
  const Json& mode = json_member(json_member(state, "analysis_options"), "mode");
  return mode.is_null() ? "full" : lower_ascii(display_text(mode));
}

bool has_stored_file(const Json& state, std::string_view field) {
  return json_member(json_member(state, "files"), field).is_object();
}

void remove_records_of(Json& records, const std::set<std::string>& ids) {
  if (!records.is_array()) return;
  Json kept = Json::array();
  for (Json& record : records) {
    if (!ids.count(record_id(record))) kept.push_back(std::move(record));
  }
  records = std::move(kept);
}

std::string course_key(const Json& course) { return completed_course_key(course); }

// The members of the state that no edit (nor the revalidation after it)
// changes: their saved text is kept from the last save.
const std::vector<std::string> EDIT_LEAVES_ALONE = {
    "analysis_results", "analysis_summary",  "analysis_basis",     "curriculum_snapshot",
    "hierarchy_snapshot", "central_hierarchy_snapshot", "graduation_credits", "central_graduation_credits",
    "recommendation_database", "files"};

// ---- The six edits -----------------------------------------------------------

// What an edit works on. The state is an ordered document whose members
// move when a key is added to their parent, so the edits look their arrays
// up again each time instead of keeping references.
struct EditContext {
  Json& state;
  const Json& body;
  const Json& data;

  Json& editable() { return json_object_at(state, "editable_data"); }
  Json& students() { return json_array_at(editable(), "students"); }
  // A course step's records, or nullptr when the step has none.
  Json* course_records(std::string_view field) {
    Json& data = editable();
    const auto found = data.find(std::string(field));
    return found == data.end() || !found->is_array() ? nullptr : &*found;
  }
};

Json student_add(EditContext& edit) {
  if (is_not_editable(json_member(edit.state, "student_inspection"))) {
    reject(409, "잘못된 학생 정보 파일은 화면에서 수정할 수 없습니다.");
  }
  const std::string id = normalize_student_id_value(json_member(edit.data, "student_id"));
  const std::string name = display_text(json_member(edit.data, "name"));
  if (id.empty() || name.empty()) reject(400, "학번과 이름을 입력해 주세요.");
  for (const Json& student : edit.students()) {
    if (record_id(student) == id) reject(409, "이미 등록된 학번입니다.");
  }
  const std::optional<int64_t> year = project_admission_year(edit.state);
  Json record = Json::object();
  record["student_id"] = id;
  record["name"] = name;
  record["admission_year"] = year ? Json(*year) : Json();
  record["current_grade"] = project_target_grade(edit.state) - 1;
  for (const char* key : {"career", "university", "major"}) record[key] = display_text(json_member(edit.data, key));
  edit.students().push_back(std::move(record));
  return Json{{"student_id", id}, {"name", name}};
}

Json student_update(EditContext& edit) {
  const std::string old_id = normalize_student_id_value(json_member(edit.body, "student_id"));
  Json& students = edit.students();
  Json* found = nullptr;
  for (Json& student : students) {
    if (record_id(student) == old_id) {
      found = &student;
      break;
    }
  }
  if (!found || old_id.empty()) reject(404, "수정할 학생을 찾지 못했습니다.");
  const std::string new_id = edit.data.contains("student_id")
                                 ? normalize_student_id_value(edit.data["student_id"])
                                 : old_id;
  if (new_id.empty()) reject(400, "학번을 입력해 주세요.");
  if (new_id != old_id) {
    for (const Json& student : students) {
      if (&student != found && record_id(student) == new_id) reject(409, "변경할 학번이 이미 존재합니다.");
    }
  }
  if (!found->is_object()) *found = Json::object();
  for (const char* key : {"name", "career", "university", "major"}) {
    if (edit.data.contains(key)) (*found)[key] = display_text(edit.data[key]);
  }
  (*found)["student_id"] = new_id;
  if (new_id != old_id) {
    state_rules::renumber_completed_score_student(edit.state, old_id, new_id);
    for (std::string_view field : COURSE_FIELDS) {
      Json* records = edit.course_records(field);
      if (!records) continue;
      for (Json& record : *records) {
        if (record.is_object() && record_id(record) == old_id) record["student_id"] = new_id;
      }
    }
  }
  return Json{{"old_student_id", old_id}, {"new_student_id", new_id}};
}

Json student_delete(EditContext& edit) {
  const std::string id = normalize_student_id_value(json_member(edit.body, "student_id"));
  Json& students = edit.students();
  const size_t before = students.size();
  remove_records_of(students, {id});
  if (id.empty() || students.size() == before) reject(404, "삭제할 학생을 찾지 못했습니다.");
  for (std::string_view field : COURSE_FIELDS) {
    if (Json* records = edit.course_records(field)) remove_records_of(*records, {id});
  }
  return Json{{"student_id", id}};
}

// The courses of a course_update: trimmed, empty ones dropped, and a name
// dropped when its course_list_key repeats an earlier one's.
std::vector<std::string> typed_courses(const Json& courses) {
  if (!courses.is_null() && !courses.is_array()) reject(400, "과목 목록이 올바르지 않습니다.");
  std::vector<std::string> out;
  std::set<std::string> seen;
  if (!courses.is_array()) return out;
  for (const Json& course : courses) {
    std::string name = display_text(course);
    if (name.empty() || !seen.insert(course_list_key(Json(name))).second) continue;
    out.push_back(std::move(name));
  }
  return out;
}

Json course_update(EditContext& edit, const std::string& field) {
  if (!is_course_field(field)) reject(400, "수정할 수 없는 자료입니다.");
  if (is_not_editable(step_inspection(edit.state, field))) {
    reject(409, "파일 구조를 인식하지 못해 화면에서 수정할 수 없습니다.");
  }
  const std::string old_id = normalize_student_id_value(json_member(edit.body, "student_id"));
  const std::string new_id = edit.data.contains("student_id")
                                 ? normalize_student_id_value(edit.data["student_id"])
                                 : old_id;
  if (new_id.empty()) reject(400, "학번을 입력해 주세요.");
  const std::vector<std::string> courses = typed_courses(json_member(edit.data, "courses"));

  Json& records = json_array_at(edit.editable(), field);
  size_t found = records.size();
  for (size_t i = 0; i < records.size(); ++i) {
    if (record_id(records[i]) == old_id) {
      found = i;
      break;
    }
  }
  if (found == records.size()) {
    records.push_back(Json{{"student_id", new_id},
                           {"name", ""},
                           {"courses", Json::array()},
                           {"matched", false},
                           {"source_rows", Json::array()}});
  }
  size_t other = records.size();
  for (size_t i = 0; i < records.size(); ++i) {
    if (i != found && record_id(records[i]) == new_id) {
      other = i;
      break;
    }
  }
  if (other != records.size()) {
    // The student already has a record under the new number: the courses
    // join it and the edited record goes.
    std::set<std::string> joined;
    const Json& existing = json_member(records[other], "courses");
    if (existing.is_array()) {
      for (const Json& course : existing) {
        std::string name = display_text(course);
        if (!name.empty()) joined.insert(std::move(name));
      }
    }
    joined.insert(courses.begin(), courses.end());
    if (!records[other].is_object()) records[other] = Json::object();
    records[other]["courses"] = std::vector<std::string>(joined.begin(), joined.end());
    records.erase(records.begin() + static_cast<std::ptrdiff_t>(found));
  } else {
    if (!records[found].is_object()) records[found] = Json::object();
    records[found]["student_id"] = new_id;
    records[found]["courses"] = courses;
  }
  return Json{{"field", field}, {"old_student_id", old_id}, {"new_student_id", new_id}, {"courses", courses}};
}

Json course_delete(EditContext& edit, const std::string& field) {
  if (!is_course_field(field)) reject(400, "삭제할 수 없는 자료입니다.");
  const std::string id = normalize_student_id_value(json_member(edit.body, "student_id"));
  if (Json* records = edit.course_records(field)) remove_records_of(*records, {id});
  return Json{{"field", field}, {"student_id", id}};
}

Json ignore_invalid_students(EditContext& edit, const std::string& field, size_t& ignored_count) {
  if (!is_course_field(field)) reject(400, "오류 학생을 제외할 수 없는 단계입니다.");
  std::set<std::string> excluded = collect_inspection_error_student_ids(step_inspection(edit.state, field));
  const Json* step_records = edit.course_records(field);
  for (const Json& record : step_records ? *step_records : Json::array()) {
    if (json_member(record, "matched") != false) continue;
    std::string id = record_id(record);
    if (!id.empty()) excluded.insert(std::move(id));
  }
  if (excluded.empty()) reject(400, "제외할 오류 학생이 없습니다.");

  const std::string now = utc_now();
  Json entries = Json::array();
  for (const Json& student : edit.students()) {
    const std::string id = record_id(student);
    if (!excluded.count(id)) continue;
    entries.push_back(Json{{"student_id", id},
                           {"name", display_text(json_member(student, "name"))},
                           {"source_field", field},
                           {"ignored_at", now}});
  }
  remove_records_of(edit.students(), excluded);
  for (std::string_view course_field : COURSE_FIELDS) {
    if (Json* records = edit.course_records(course_field)) remove_records_of(*records, excluded);
  }

  Json& ignored = json_array_at(edit.state, "ignored_analysis_students");
  std::set<std::string> listed;
  for (const Json& entry : ignored) listed.insert(record_id(entry));
  for (Json& entry : entries) {
    if (listed.insert(entry["student_id"].get<std::string>()).second) ignored.push_back(std::move(entry));
  }
  ignored_count = excluded.size();
  return Json{{"field", field}, {"student_ids", std::vector<std::string>(excluded.begin(), excluded.end())}};
}

}  // namespace

// ---- State operations ----------------------------------------------------------

std::string completed_course_key(const Json& course) { return course_list_key(course); }

void add_edit_history(Json& state, std::string_view action, Json details) {
  Json& history = json_array_at(state, "edit_history");
  Json entry = Json::object();
  entry["action"] = action;
  entry["details"] = std::move(details);
  entry["edited_at"] = utc_now();
  history.push_back(std::move(entry));
  if (history.size() > EDIT_HISTORY_LIMIT) {
    history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(history.size() - EDIT_HISTORY_LIMIT));
  }
}

// revalidate_editable_state, adding to `left_equal` (when given) the
// inspections it set to the very values they had.
static void revalidate_noting_equal_members(Json& state, analyzer::ValidationMemo* memo,
                                            std::string_view project_id, std::vector<std::string>* left_equal) {
  const std::optional<int64_t> admission_year = project_admission_year(state);
  if (!admission_year) throw Failure(FailureKind::input, NO_ADMISSION_YEAR_MESSAGE);
  const int64_t target_grade = project_target_grade(state);
  const bool mini_mode = stored_mode(state) == "mini";
  const Json curriculum = json_member(state, "curriculum_snapshot");
  // Each step validated once more, or taken from the memo when its
  // arguments are those of its last validation.
  auto validated = [&](std::string_view step, const std::vector<const Json*>& arguments,
                       const std::function<Json()>& validate) {
    return memo ? memo->validate(project_id, step, arguments, validate) : validate();
  };
  const Json year_and_grade = Json::array({*admission_year, target_grade, mini_mode});

  // Members of the state move when a key is added beside them, so every
  // store below looks its parent up again.
  auto editable = [&]() -> Json& { return json_object_at(state, "editable_data"); };
  auto confirm = [&](std::string_view step, const Json& valid) { json_object_at(state, "wizard_confirmations")[std::string(step)] = valid; };

  Json students = validated("students", {&json_member(editable(), "students"), &year_and_grade}, [&] {
    return analyzer::validate_editable_students(json_member(editable(), "students"), *admission_year, target_grade - 1,
                                                mini_mode);
  });
  const Json cleaned_students = students["records"];
  editable()["students"] = cleaned_students;
  confirm("career", students["valid"]);
  if (left_equal && json_member(state, "student_inspection") == students) left_equal->push_back("student_inspection");
  state["student_inspection"] = std::move(students);
  bool completed_equal = json_member(state, "completed_inspections").is_object();

  for (const auto& grade_field : {std::pair<const char*, int64_t>{"completed_1", 1}, {"completed_2", 2}}) {
    // Named copies, not structured bindings: the lambda below captures them,
    // which clang before 16 (the sanitizer and fuzzer builds) refuses.
    const char* const field = grade_field.first;
    const int64_t grade = grade_field.second;
    // An empty array (as every new project has for both grades) is no entry:
    // validating it would give every student an empty record of that grade.
    const Json& records = json_member(editable(), field);
    if (!has_stored_file(state, field) && !(records.is_array() && !records.empty())) continue;
    if (is_not_editable(step_inspection(state, field))) {
      confirm(field, false);
      continue;
    }
    const Json grade_value = grade;
    Json result = validated(field, {&cleaned_students, &json_member(editable(), field), &curriculum, &grade_value}, [&] {
      return analyzer::validate_editable_courses(cleaned_students, json_member(editable(), field), curriculum, grade);
    });
    editable()[field] = result["records"];
    confirm(field, result["valid"]);
    completed_equal = completed_equal && json_member(json_member(state, "completed_inspections"), field) == result;
    json_object_at(state, "completed_inspections")[field] = std::move(result);
  }

  if (left_equal && completed_equal) left_equal->push_back("completed_inspections");

  if (has_stored_file(state, "applied") || editable().contains("applied")) {
    if (is_not_editable(json_member(state, "applied_inspection"))) {
      confirm("applied", false);
    } else {
      const Json grade_value = target_grade;
      Json result = validated("applied", {&cleaned_students, &json_member(editable(), "applied"), &curriculum, &grade_value},
                              [&] {
                                return analyzer::validate_editable_applied_courses(
                                    cleaned_students, json_member(editable(), "applied"), curriculum, target_grade);
                              });
      editable()["applied"] = result["records"];
      confirm("applied", result["valid"]);
      state["applied_inspection"] = std::move(result);
    }
  }

  if (!state.contains("analysis_results")) state["analysis_results"] = Json::object();
  if (!state.contains("analysis_summary")) state["analysis_summary"] = Json::object();
}

void revalidate_editable_state(Json& state, analyzer::ValidationMemo* memo, std::string_view project_id) {
  revalidate_noting_equal_members(state, memo, project_id, nullptr);
}

std::set<std::string> collect_inspection_error_student_ids(const Json& inspection) {
  std::set<std::string> ids;
  if (!inspection.is_object()) return ids;
  auto add = [&](const Json& value) {
    std::string id = normalize_student_id_value(value);
    if (!id.empty()) ids.insert(std::move(id));
  };
  for (const char* key : {"errors", "warnings", "selection_errors"}) {
    const Json& issues = json_member(inspection, key);
    if (!issues.is_array()) continue;
    for (const Json& issue : issues) {
      if (!issue.is_object()) continue;
      if (issue.contains("student_id")) add(issue["student_id"]);
      const Json& listed = json_member(issue, "student_ids");
      if (listed.is_array()) {
        for (const Json& id : listed) add(id);
      }
      const Json& students = json_member(issue, "students");
      if (students.is_array()) {
        for (const Json& student : students) add(json_member(student, "student_id"));
      }
    }
  }
  return ids;
}

Json rebuild_completed_score_courses(Json& state, int64_t completed_grade, std::string_view reason) {
  const std::string field = "completed_" + std::to_string(completed_grade);
  const Json student_records = json_member(json_member(state, "editable_data"), "students");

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
        std::string key = course_key(course);
        if (!key.empty()) keys.insert(std::move(key));
      }
    }
    return sets;
  };
  const KeySets previous = key_sets(json_member(json_member(state, "editable_data"), field));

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
        std::string key = course_key(Json(name));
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
  const Json& base = json_member(json_member(state, "completed_score_base_records"), field);
  if (base.is_array()) {
    for (const Json& record : base) merge(record);
  }
  const Json& imports = json_member(state, "completed_score_imports");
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
                                                        json_member(state, "curriculum_snapshot"), completed_grade);
  json_object_at(state, "editable_data")[field] = inspection["records"];
  json_object_at(state, "completed_inspections")[field] = inspection;
  json_object_at(state, "wizard_confirmations")[field] = inspection["valid"];

  const KeySets rebuilt = key_sets(inspection["records"]);
  std::set<std::string> numbers;
  for (const auto& [id, keys] : previous) numbers.insert(id);
  for (const auto& [id, keys] : rebuilt) numbers.insert(id);
  static const std::set<std::string> no_keys;
  Json changed = Json::array();
  Json& pending = json_object_at(state, "analysis_pending_students");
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

// ---- Endpoints -------------------------------------------------------------------

void edit_project_data(AgentServices& services, const ApiRequest& request, httplib::Response& response) {
  const Json body = request.json_body();
  std::string project_id;
  try {
    project_id = checked_project_id(request.param("project_id"));
  } catch (const Failure& failure) {
    json_error(response, failure.what(), 400);
    return;
  }

  std::optional<size_t> ignored_count;
  try {
    // The answer carries the saved state, taken from the text just stored
    // rather than serialised a second time.
    std::string state_text;
    // Read by the store after the change: the revalidation adds to it.
    std::vector<std::string> left_alone = EDIT_LEAVES_ALONE;
    services.store.change_state(project_id, [&](Json& state) {
      const Json& data_value = json_member(body, "data");
      const Json data = data_value.is_object() ? data_value : Json::object();
      EditContext edit{state, body, data};
      edit.students();

      const std::string action = display_text(json_member(body, "action"));
      const std::string field = display_text(json_member(body, "field"));
      Json details;
      if (action == "student_add") {
        details = student_add(edit);
      } else if (action == "student_update") {
        details = student_update(edit);
      } else if (action == "student_delete") {
        details = student_delete(edit);
      } else if (action == "course_update" || action == "course_delete") {
        // The teacher's hand edit of a completed step also holds against
        // the grade-report imports: the next rebuild must not undo it.
        const bool completed = is_course_field(field) && field != "applied";
        const Json before = completed ? json_member(edit.editable(), field) : Json();
        details = action == "course_update" ? course_update(edit, field) : course_delete(edit, field);
        if (completed) state_rules::keep_hand_edit_in_completed_score_base(state, field, before);
      } else if (action == "ignore_invalid_students") {
        size_t count = 0;
        details = ignore_invalid_students(edit, field, count);
        ignored_count = count;
      } else {
        reject(400, "지원하지 않는 편집 작업입니다.");
      }
      add_edit_history(state, action, std::move(details));
      revalidate_noting_equal_members(state, &services.validation_memo, project_id, &left_alone);
    }, &state_text, left_alone);
    Json answer = Json::object();
    answer["ok"] = true;
    answer["message"] = SAVED_MESSAGE;
    answer["state"] = nullptr;
    if (ignored_count) answer["ignored_count"] = *ignored_count;
    send_json_text(response, dump_compact_json_with_member(answer, "state", state_text));
  } catch (const EditRejection& rejection) {
    json_error(response, rejection.what(), rejection.status());
  } catch (const std::exception& error) {
    log_failure("editable data update failed", error);
    json_error(response, std::string("수정 내용을 저장하지 못했습니다: ") + error.what(), 500);
  }
}

void update_analysis_options(AgentServices& services, const ApiRequest& request, httplib::Response& response) {
  const Json body = request.json_body();
  try {
    Json state = services.store.update_state(request.param("project_id"), [&](Json& state) {
      const std::string previous_mode = stored_mode(state);
      const std::string mode = body.contains("mode") ? lower_ascii(display_text(body["mode"])) : previous_mode;
      if (mode != "full" && mode != "mini") reject(400, "올바르지 않은 분석 모드입니다.");
      Json& options = json_object_at(state, "analysis_options");
      options["mode"] = mode;
      if (body.contains("use_ai_recommendation")) {
        if (!body["use_ai_recommendation"].is_boolean()) reject(400, "AI 추천 설정값이 올바르지 않습니다.");
        options["use_ai_recommendation"] = body["use_ai_recommendation"];
      }
      if (mode == "mini") options["use_ai_recommendation"] = false;
      const Json& students = json_member(json_member(state, "editable_data"), "students");
      if (mode != previous_mode && students.is_array() && !students.empty()) revalidate_editable_state(state);
    });
    Json answer = Json::object();
    answer["ok"] = true;
    answer["message"] = OPTIONS_SAVED_MESSAGE;
    answer["analysis_options"] = state["analysis_options"];
    answer["state"] = std::move(state);
    send_json(response, answer);
  } catch (const EditRejection& rejection) {
    json_error(response, rejection.what(), rejection.status());
  } catch (const Failure& failure) {
    if (failure.kind() == FailureKind::not_found) {
      json_error(response, failure.what(), 404);
      return;
    }
    log_failure("Analysis options update failed", failure);
    json_error(response, failure.what(), 400);
  } catch (const std::exception& error) {
    log_failure("Analysis options update failed", error);
    json_error(response, error.what(), 400);
  }
}

}  // namespace agent::server
