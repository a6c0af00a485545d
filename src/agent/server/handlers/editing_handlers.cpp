/*
 * Applies on-screen edits of student and course records, and changes of the analysis options, to a
 * stored project. An edit request is parsed first; its action then picks one edit function, which
 * runs inside the store's locked change, alters the state in place and returns the details for the
 * history. The history entry and the revalidation follow the edit in that same change, so records
 * and inspections are saved together. A refusal is thrown out of the change, which is why an edit
 * may refuse even after it has begun altering the state.
 */
#include "agent/server/handlers/editing_handlers.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/analyzer/validation/editable_validation.h"
#include "agent/core/failure.h"
#include "agent/core/text_forms.h"
#include "agent/core/time_stamps.h"
#include "agent/schema/project_state.h"
#include "agent/server/agent_services.h"
#include "agent/state_rules/completed_score_base.h"
#include "agent/state_rules/edit_history.h"
#include "agent/state_rules/revalidation.h"

namespace agent::server {
namespace {

constexpr const char* SAVED_MESSAGE = "수정 내용을 저장했습니다.";
constexpr const char* OPTIONS_SAVED_MESSAGE = "분석 설정을 저장했습니다.";

// An edit the endpoint refuses: answered with its kind's status and its own
// message, while every other failure of an edit is a failure to save.
// Thrown inside the locked change, so that nothing is saved.
[[noreturn]] void reject(FailureKind kind, const char* message) { throw Refusal(kind, message); }

// The field name comes from the request and is used as a key of the editable data. Without this
// check a course edit could be pointed at another member, such as the student list.
bool is_course_field(std::string_view field) {
  return std::find(std::begin(schema::COURSE_FIELDS), std::end(schema::COURSE_FIELDS), field) != std::end(schema::COURSE_FIELDS);
}

std::string record_id(const Json& record) { return normalize_student_id_value(json_member(record, "student_id")); }

// Keeps the order of the remaining records. They are moved into a new array that replaces the old
// one, so references to single records are invalid afterwards. A value that is not an array is
// left as it is.
void remove_records_of(Json& records, const std::set<std::string>& ids) {
  if (!records.is_array()) return;
  Json kept = Json::array();
  for (Json& record : records) {
    if (!ids.count(record_id(record))) kept.push_back(std::move(record));
  }
  records = std::move(kept);
}

// The members of the state that no edit (nor the revalidation after it)
// changes: their saved text is kept from the last save.
const std::vector<std::string> EDIT_LEAVES_ALONE = {
    schema::state_key::ANALYSIS_RESULTS, schema::state_key::ANALYSIS_SUMMARY,  schema::state_key::ANALYSIS_BASIS,     schema::state_key::CURRICULUM_SNAPSHOT,
    schema::state_key::HIERARCHY_SNAPSHOT, schema::state_key::CENTRAL_HIERARCHY_SNAPSHOT, schema::state_key::GRADUATION_CREDITS, schema::state_key::CENTRAL_GRADUATION_CREDITS,
    schema::state_key::RECOMMENDATION_DATABASE, schema::state_key::FILES};

// ---- The six edits -----------------------------------------------------------

// What an edit works on. The state is an ordered document whose members
// move when a key is added to their parent, so the edits look their arrays
// up again each time instead of keeping references.
struct EditContext {
  // These refer to values owned by the running change: the state being edited, the whole request
  // body, and its `data` member, or an empty object when that is not an object. A context must not
  // outlive the change.
  Json& state;
  const Json& body;
  const Json& data;

  Json& editable() { return json_object_at(state, schema::state_key::EDITABLE_DATA); }
  Json& students() { return json_array_at(editable(), "students"); }
  // A course step's records, or nullptr when the step has none.
  Json* course_records(std::string_view field) {
    // This local hides the member `data`: here it means the editable data, not the request's. The
    // lookup uses find, so asking for a missing step adds no key and moves no member.
    Json& data = editable();
    const auto found = data.find(std::string(field));
    return found == data.end() || !found->is_array() ? nullptr : &*found;
  }
};

Json student_add(EditContext& edit) {
  if (state_rules::inspection_refuses_edits(json_member(edit.state, schema::state_key::STUDENT_INSPECTION))) {
    reject(FailureKind::conflict, "잘못된 학생 정보 파일은 화면에서 수정할 수 없습니다.");
  }
  // The number is normalised before it is compared, as record_id does for the stored ones, so two
  // spellings with one normal form count as the same student.
  const std::string id = normalize_student_id_value(json_member(edit.data, "student_id"));
  const std::string name = display_text(json_member(edit.data, "name"));
  if (id.empty() || name.empty()) reject(FailureKind::input, "학번과 이름을 입력해 주세요.");
  for (const Json& student : edit.students()) {
    if (record_id(student) == id) reject(FailureKind::conflict, "이미 등록된 학번입니다.");
  }
  // Admission year and current grade come from the project, not from the request. An unknown year
  // is stored as null.
  const std::optional<int64_t> year = schema::admission_year(edit.state);
  Json record = Json::object();
  record["student_id"] = id;
  record["name"] = name;
  record["admission_year"] = year ? Json(*year) : Json();
  record["current_grade"] = schema::current_grade(edit.state);
  for (const char* key : {"career", "university", "major"}) record[key] = display_text(json_member(edit.data, key));
  edit.students().push_back(std::move(record));
  return Json{{"student_id", id}, {"name", name}};
}

// Looks the student up by the number in the body, while `data` carries the new values. Only
// members named in `data` are changed, so a request with just a career leaves the name and number
// alone.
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
  // The empty number is refused as well because a record without a usable number could have
  // matched it in the search above.
  if (!found || old_id.empty()) reject(FailureKind::not_found, "수정할 학생을 찾지 못했습니다.");
  // `data` is const, and reading a missing key of a const object with [] is undefined, so contains
  // has to come first.
  const std::string new_id = edit.data.contains("student_id")
                                 ? normalize_student_id_value(edit.data["student_id"])
                                 : old_id;
  if (new_id.empty()) reject(FailureKind::input, "학번을 입력해 주세요.");
  if (new_id != old_id) {
    for (const Json& student : students) {
      // The edited record itself is skipped; another record with the new number is a conflict,
      // since numbers identify students.
      if (&student != found && record_id(student) == new_id) reject(FailureKind::conflict, "변경할 학번이 이미 존재합니다.");
    }
  }
  if (!found->is_object()) *found = Json::object();
  for (const char* key : {"name", "career", "university", "major"}) {
    if (edit.data.contains(key)) (*found)[key] = display_text(edit.data[key]);
  }
  (*found)["student_id"] = new_id;
  // The number links a student to the course records, so a change must be carried into the
  // completed-score data and each course step. `found` and `students` are not used from here on,
  // so it does no harm if members of the state move.
  if (new_id != old_id) {
    state_rules::renumber_completed_score_student(edit.state, old_id, new_id);
    for (std::string_view field : schema::COURSE_FIELDS) {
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
  // The size comparison tells whether a record went. The check may follow the removal because the
  // throw discards the whole change, including records without a number that an empty id would
  // have matched.
  if (id.empty() || students.size() == before) reject(FailureKind::not_found, "삭제할 학생을 찾지 못했습니다.");
  // The student's courses go too, or the steps would keep records of a student who is no longer
  // listed.
  for (std::string_view field : schema::COURSE_FIELDS) {
    if (Json* records = edit.course_records(field)) remove_records_of(*records, {id});
  }
  return Json{{"student_id", id}};
}

// The courses of a course_update: trimmed, empty ones dropped, and a name
// dropped when its course_list_key repeats an earlier one's.
std::vector<std::string> typed_courses(const Json& courses) {
  // A missing or null list is accepted and means no courses, so such an update empties the
  // student's list for the step.
  if (!courses.is_null() && !courses.is_array()) reject(FailureKind::input, "과목 목록이 올바르지 않습니다.");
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

// Replaces one student's courses in a step, creating the record if there is none. When the number
// changes to one that another record of the step already holds, the two records are merged, so the
// edit does not leave two records under the new number.
Json course_update(EditContext& edit, const std::string& field) {
  if (!is_course_field(field)) reject(FailureKind::input, "수정할 수 없는 자료입니다.");
  if (state_rules::inspection_refuses_edits(state_rules::course_step_inspection(edit.state, field))) {
    reject(FailureKind::conflict, "파일 구조를 인식하지 못해 화면에서 수정할 수 없습니다.");
  }
  const std::string old_id = normalize_student_id_value(json_member(edit.body, "student_id"));
  const std::string new_id = edit.data.contains("student_id")
                                 ? normalize_student_id_value(edit.data["student_id"])
                                 : old_id;
  if (new_id.empty()) reject(FailureKind::input, "학번을 입력해 주세요.");
  const std::vector<std::string> courses = typed_courses(json_member(edit.data, "courses"));

  Json& records = json_array_at(edit.editable(), field);
  // An index equal to the size stands for not found, here and for `other` below. Indexes are used
  // because push_back may move the records.
  size_t found = records.size();
  for (size_t i = 0; i < records.size(); ++i) {
    if (record_id(records[i]) == old_id) {
      found = i;
      break;
    }
  }
  // After the push `found` points at the new record without being changed: with three records and
  // no match it is 3, and the push makes index 3 the last of four. `other` must therefore take its
  // own not-found value from the size after the push.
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
    // The existing courses are copied out as text before the record is overwritten below. The set
    // drops identical texts and sorts the names, so a merged list does not keep the typed order;
    // the plain replacement does.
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
    // The removal comes last because it shifts the later indexes: with `found` 1 and `other` 3,
    // the merged record sits at 2 afterwards.
    records.erase(records.begin() + static_cast<std::ptrdiff_t>(found));
  } else {
    if (!records[found].is_object()) records[found] = Json::object();
    records[found]["student_id"] = new_id;
    records[found]["courses"] = courses;
  }
  // The details hold the courses as typed, also when they were merged into a longer list.
  return Json{{"field", field}, {"old_student_id", old_id}, {"new_student_id", new_id}, {"courses", courses}};
}

// Deleting is not refused when the step has no records or none for this student; the details are
// the same either way.
Json course_delete(EditContext& edit, const std::string& field) {
  if (!is_course_field(field)) reject(FailureKind::input, "삭제할 수 없는 자료입니다.");
  const std::string id = normalize_student_id_value(json_member(edit.body, "student_id"));
  if (Json* records = edit.course_records(field)) remove_records_of(*records, {id});
  return Json{{"field", field}, {"student_id", id}};
}

// Removes the students a step flagged from the student list and from every course step, and lists
// them as ignored. The flagged ones are those named by the step's inspection plus those whose
// record in the step is marked as unmatched.
Json ignore_invalid_students(EditContext& edit, const std::string& field, size_t& ignored_count) {
  if (!is_course_field(field)) reject(FailureKind::input, "오류 학생을 제외할 수 없는 단계입니다.");
  std::set<std::string> excluded = state_rules::collect_inspection_error_student_ids(state_rules::course_step_inspection(edit.state, field));
  const Json* step_records = edit.course_records(field);
  for (const Json& record : step_records ? *step_records : Json::array()) {
    // Only an explicit false counts. A record without `matched` yields a value other than false
    // and is passed over.
    if (json_member(record, "matched") != false) continue;
    std::string id = record_id(record);
    if (!id.empty()) excluded.insert(std::move(id));
  }
  if (excluded.empty()) reject(FailureKind::input, "제외할 오류 학생이 없습니다.");

  const std::string now = utc_now();
  Json entries = Json::array();
  // The entries are built before the removal, since the names are read from the student records
  // that are about to go. A flagged number without a student record gets no entry.
  for (const Json& student : edit.students()) {
    const std::string id = record_id(student);
    if (!excluded.count(id)) continue;
    entries.push_back(Json{{"student_id", id},
                           {"name", display_text(json_member(student, "name"))},
                           {"source_field", field},
                           {"ignored_at", now}});
  }
  remove_records_of(edit.students(), excluded);
  for (std::string_view course_field : schema::COURSE_FIELDS) {
    if (Json* records = edit.course_records(course_field)) remove_records_of(*records, excluded);
  }

  Json& ignored = json_array_at(edit.state, schema::state_key::IGNORED_ANALYSIS_STUDENTS);
  std::set<std::string> listed;
  for (const Json& entry : ignored) listed.insert(record_id(entry));
  for (Json& entry : entries) {
    // A student already on the ignored list keeps the earlier entry with its step and time; insert
    // reports false for a known number.
    if (listed.insert(entry["student_id"].get<std::string>()).second) ignored.push_back(std::move(entry));
  }
  // Counts the flagged numbers, not the new entries: with two flagged and one of them in the
  // student list, there is one entry at most but the count is 2.
  ignored_count = excluded.size();
  return Json{{"field", field}, {"student_ids", std::vector<std::string>(excluded.begin(), excluded.end())}};
}

}  // namespace

// ---- Endpoints -------------------------------------------------------------------

void edit_project_data(AgentServices& services, const ApiRequest& request, httplib::Response& response) {
  const Json body = request.json_body();
  // An invalid id is the request's fault (400); every failure after it but
  // the edit's own refusals is answered as a failure to save.
  const std::string project_id = refused_on_failure([&] { return checked_project_id(request.param("project_id")); });

  // Stays empty for the other actions, so that the answer carries `ignored_count` only after
  // ignore_invalid_students, even when the number itself would be of no interest.
  std::optional<size_t> ignored_count;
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
      // A copy, not a reference: the edit changes the records in place, and the call after it
      // needs them as they were.
      const Json before = completed ? json_member(edit.editable(), field) : Json();
      details = action == "course_update" ? course_update(edit, field) : course_delete(edit, field);
      if (completed) state_rules::keep_hand_edit_in_completed_score_base(state, field, before);
    } else if (action == "ignore_invalid_students") {
      size_t count = 0;
      details = ignore_invalid_students(edit, field, count);
      ignored_count = count;
    } else {
      reject(FailureKind::input, "지원하지 않는 편집 작업입니다.");
    }
    // Runs only when the edit did not throw. The revalidation comes after the edit so that it
    // judges the changed records, and inside the change so that its results are saved with them.
    state_rules::add_edit_history(state, action, std::move(details));
    state_rules::revalidate_editable_state(state, &services.validation_memo, project_id, &left_alone);
  }, &state_text, left_alone);
  Json answer = Json::object();
  answer["ok"] = true;
  answer["message"] = SAVED_MESSAGE;
  // Holds the place of the state, whose saved text is put in when the answer is written.
  answer["state"] = nullptr;
  if (ignored_count) answer["ignored_count"] = *ignored_count;
  send_json_text(response, dump_compact_json_with_member(answer, "state", state_text));
}

// Changes the analysis mode and the AI recommendation switch in one locked update. Either may be
// left out of the body; a missing mode keeps the current one.
void update_analysis_options(AgentServices& services, const ApiRequest& request, httplib::Response& response) {
  const Json body = request.json_body();
  Json state = services.store.update_state(request.param("project_id"), [&](Json& state) {
    using schema::option_key::MODE;
    using schema::option_key::USE_AI_RECOMMENDATION;
    // Read before the options are written, because the comparison below needs the mode as it was.
    const schema::AnalysisMode previous_mode = schema::analysis_mode(state);
    // An absent mode and an unknown name differ here: the first falls back to the previous mode,
    // the second gives no value and is refused.
    const std::optional<schema::AnalysisMode> named =
        body.contains(MODE) ? schema::analysis_mode_named(body[MODE]) : std::optional<schema::AnalysisMode>(previous_mode);
    if (!named) reject(FailureKind::input, "올바르지 않은 분석 모드입니다.");
    const schema::AnalysisMode mode = *named;
    Json& options = json_object_at(state, schema::state_key::ANALYSIS_OPTIONS);
    options[MODE] = schema::analysis_mode_name(mode);
    if (body.contains(USE_AI_RECOMMENDATION)) {
      if (!body[USE_AI_RECOMMENDATION].is_boolean()) reject(FailureKind::input, "AI 추천 설정값이 올바르지 않습니다.");
      options[USE_AI_RECOMMENDATION] = body[USE_AI_RECOMMENDATION];
    }
    // Has to follow the request's own value: a body asking for mini mode with recommendations on
    // ends with them off.
    if (mode == schema::AnalysisMode::mini) options[USE_AI_RECOMMENDATION] = false;
    // Looked up only now, because adding the options to the state above may have moved its other
    // members.
    const Json& students = json_member(json_member(state, schema::state_key::EDITABLE_DATA), "students");
    // The records are judged again only when the mode really changed and there are students to
    // judge.
    if (mode != previous_mode && students.is_array() && !students.empty()) state_rules::revalidate_editable_state(state);
  });
  Json answer = Json::object();
  answer["ok"] = true;
  answer["message"] = OPTIONS_SAVED_MESSAGE;
  // Copied before the state is moved into the answer on the next line.
  answer[schema::state_key::ANALYSIS_OPTIONS] = state[schema::state_key::ANALYSIS_OPTIONS];
  answer["state"] = std::move(state);
  send_json(response, answer);
}

}  // namespace agent::server
