/*
 * Stores an uploaded file of a project, inspects it at once and writes the outcome into the
 * project state. upload_file takes the project's lock, picks the inspection by field and saves the
 * state once at the end; the inspection functions fill both that state and the answer with the
 * result, and set the confirmation of the steps concerned. A roster takes two requests: its upload
 * only detects the layout and empties the student list, and confirm_student_file_columns later
 * reads the stored file with the columns the teacher chose. Completed and applied courses are
 * inspected against the student records in the state.
 */
#include "agent/server/handlers/upload_handlers.h"

#include <algorithm>

#include "agent/analyzer/courses/applied_inspection.h"
#include "agent/analyzer/courses/completed_inspection.h"
#include "agent/analyzer/roster/layout_detection.h"
#include "agent/analyzer/roster/student_base.h"
#include "agent/platform/scratch_folder.h"
#include "agent/core/text_forms.h"
#include "agent/core/utf8.h"
#include "agent/schema/project_state.h"
#include "agent/server/agent_services.h"
#include "agent/state_rules/completed_score_base.h"

namespace fs = std::filesystem;

namespace agent::server {
namespace {

// Makes sure the four record lists exist as arrays and returns their parent. The reference points
// into state, whose ordered object keeps its members in a vector, so adding a member to state can
// invalidate it. Use it at once rather than keeping it.
Json& editable_data(Json& state) {
  Json& editable = json_object_at(state, schema::state_key::EDITABLE_DATA);
  for (const char* key : {"students", "completed_1", "completed_2", "applied"}) {
    if (!editable.contains(key) || !editable[key].is_array()) editable[key] = Json::array();
  }
  return editable;
}

// Gives an empty list when the inspection has no records, as with completed_failure, so storing
// the result of a failed inspection clears the old records.
Json records_of(const Json& inspection) {
  auto it = inspection.find("records");
  return (it != inspection.end() && it->is_array()) ? *it : Json::array();
}

int64_t whole_number_or(const Json& value, int64_t fallback) {
  return read_whole_number(value).value_or(fallback);
}

// --- Roster -----------------------------------------------------------------

void inspect_uploaded_roster(const fs::path& roster, Json& state, Json& answer) {
  Json inspection;
  Json detection = Json::object();
  bool detected = false;
  try {
    detection = analyzer::detect_student_upload_layout(roster);
    detected = true;
    // The preview lets the teacher choose the header and columns. No student is read yet, so the
    // inspection is not valid and only waits for confirmation; a candidate without a preview
    // leaves the list empty.
    Json preview = Json::array();
    if (detection.contains("best_candidate") && detection["best_candidate"].is_object() &&
        detection["best_candidate"].contains("preview") && detection["best_candidate"]["preview"].is_array()) {
      preview = detection["best_candidate"]["preview"];
    }
    inspection = {{"valid", false},     {"awaiting_header_confirmation", true},
                  {"student_count", 0}, {"error_count", 0},
                  {"warning_count", 0}, {"errors", Json::array()},
                  {"warnings", Json::array()}, {"records", Json::array()},
                  {"preview", preview}};
  } catch (const std::exception& error) {
    // A roster whose layout cannot be read does not fail the upload: the
    // failure becomes the stored inspection, and the file stays.
    detection = Json::object();
    // The exception may come after the detection succeeded, while the inspection was being built,
    // so both values are reset.
    detected = false;
    inspection = {{"valid", false},
                  {"awaiting_header_confirmation", false},
                  {"student_count", 0},
                  {"error_count", 1},
                  {"warning_count", 0},
                  {"errors", Json::array({{{"row", nullptr}, {"field", "학생정보"}, {"message", error.what()}}})},
                  {"warnings", Json::array()},
                  {"records", Json::array()},
                  {"preview", Json::array()}};
  }
  state[schema::state_key::STUDENT_INSPECTION] = inspection;
  state["student_header_detection"] = detection;
  // The students of the previous roster go at once, whether or not the layout was detected; the
  // list is filled again when the columns are confirmed.
  editable_data(state)["students"] = Json::array();
  using namespace schema::step_key;
  // The completed and applied steps were checked against the previous students, so they lose their
  // confirmation and their inspections. Their editable records are left in place.
  for (const char* step : {CAREER, COMPLETED_1, COMPLETED_2, APPLIED}) schema::set_step_confirmation(state, step, false);
  state[schema::state_key::COMPLETED_INSPECTIONS] = Json::object();
  state[schema::state_key::APPLIED_INSPECTION] = Json::object();
  answer["inspection"] = inspection;
  answer["requires_header_confirmation"] = detected;
  if (detected) answer["header_detection"] = detection;
}

// --- Completed courses ------------------------------------------------------

constexpr const char* COMPLETED_FILE_REPLACED_REASON = "기이수 과목 파일 재등록";

Json completed_failure(int grade, const char* type, const std::string& message) {
  return {{"valid", false},
          {"completed_grade", grade},
          {"student_count", 0},
          {"students_with_courses", 0},
          {"missing_student_count", 0},
          {"unmatched_student_count", 0},
          {"total_course_count", 0},
          {"average_course_count", 0},
          {"unknown_course_count", 0},
          {"error_count", 1},
          {"warning_count", 0},
          {"errors", Json::array({{{"type", type}, {"message", message}}})},
          {"warnings", Json::array()},
          {"preview", Json::array()}};
}

// The completed inspection reads the roster as the teacher confirmed and
// edited it: the editable student records written with the standard
// headers, not the raw upload (whose layout may be one the standard lookup
// cannot read, such as separate 학년/반/번호 columns).
void inspect_uploaded_completed(AgentServices& services, const std::string& project_id, const std::string& field,
                                const fs::path& course_file, Json& state, Json& answer) {
  // The caller passes only completed_1 or completed_2, so any other value than the first means
  // grade 2.
  const int grade = field == "completed_1" ? 1 : 2;
  Json inspection;
  // This only asks whether a roster is registered; the students themselves are taken from the
  // state below.
  if (!services.store.file_path_in_state(project_id, state, "career")) {
    inspection = completed_failure(grade, "student_file_missing", "학생 정보 파일을 먼저 등록해 주세요.");
  } else {
    try {
      // The scratch folder has to live until the inspection returns, because the roster workbook
      // is read from it.
      ScratchFolder working(services.store.root(), "upload-");
      const fs::path roster = working.path() / "student_information.xlsx";
      write_student_workbook(state, roster);
      const Json curriculum = state.contains(schema::state_key::CURRICULUM_SNAPSHOT) && state[schema::state_key::CURRICULUM_SNAPSHOT].is_object()
                                  ? state[schema::state_key::CURRICULUM_SNAPSHOT]
                                  : Json::object();
      inspection = analyzer::inspect_completed_courses(roster, course_file, curriculum, grade, 30);
    } catch (const std::exception& error) {
      // An inspection that fails does not fail the upload: its failure is
      // the stored inspection.
      inspection = completed_failure(grade, "inspection_failed", error.what());
    }
  }
  // The inspection, the records and the confirmation go into the state before the adoption below,
  // which works on the state and takes the field's new records as the base for the imports.
  json_object_at(state, schema::state_key::COMPLETED_INSPECTIONS)[field] = inspection;
  editable_data(state)[field] = records_of(inspection);
  schema::set_step_confirmation(state, field, json_member(inspection, "valid") == true);
  answer["inspection"] = inspection;
  // The new file replaces what the grade-report imports were added to; the
  // imports stay and are added to the new records at once.
  if (std::optional<Json> rebuilt = state_rules::adopt_completed_records_as_base(state, field, COMPLETED_FILE_REPLACED_REASON)) {
    // With a rebuild, the client must see the inspection of the combined records; without one, the
    // answer keeps that of the file alone.
    answer["inspection"] = (*rebuilt)["inspection"];
  }
}

// --- Applied courses --------------------------------------------------------

Json applied_failure(int64_t grade, int64_t student_count, const char* type, const std::string& message) {
  // The caller supplies student_count: 0 when there is no student data, the size of the student
  // list when the inspection itself failed.
  return {{"valid", false},
          {"editable", false},
          {"target_grade", grade},
          {"student_count", student_count},
          {"students_with_courses", 0},
          {"missing_student_count", 0},
          {"unmatched_student_count", 0},
          {"total_course_count", 0},
          {"unknown_course_count", 0},
          {"selection_error_count", 0},
          {"error_count", 1},
          {"warning_count", 0},
          {"errors", Json::array({{{"type", type}, {"message", message}}})},
          {"warnings", Json::array()},
          {"records", Json::array()},
          {"preview", Json::array()}};
}

// Reduces an inspection to what is known about the structure of the file. It also accepts the
// result of applied_failure, which has none of these keys: requires_ai is then false, the rates
// are 0 and the status is rule_confirmed, while the failure itself stays in the inspection.
Json applied_structure_detection(const Json& inspection) {
  auto value_or = [&](const char* key, Json fallback) {
    auto it = inspection.find(key);
    // A key stored as null is treated like a missing one, so the fallback covers both.
    return (it == inspection.end() || it->is_null()) ? fallback : *it;
  };
  const bool requires_ai = json_member(inspection, "requires_ai_structure") == true;
  return {{"requires_ai", requires_ai},
          {"confidence", value_or("structure_confidence", 0)},
          {"reasons", value_or("structure_reasons", Json::array())},
          {"student_match_rate", value_or("student_match_rate", 0)},
          {"course_match_rate", value_or("course_match_rate", 0)},
          {"status", requires_ai ? "ai_required" : "rule_confirmed"}};
}

void inspect_uploaded_applied(const fs::path& applied_file, Json& state, Json& answer) {
  const int64_t grade = schema::target_grade(state);
  // This is the list the teacher confirmed and may have edited, not the roster file. A roster
  // upload empties it, so an applied file sent before the columns are confirmed gets the
  // student_data_missing result.
  const Json students = editable_data(state)["students"];
  Json inspection;
  if (students.empty()) {
    inspection = applied_failure(grade, 0, "student_data_missing", "학생 정보를 먼저 등록하고 확인해 주세요.");
  } else {
    try {
      const Json curriculum = state.contains(schema::state_key::CURRICULUM_SNAPSHOT) && state[schema::state_key::CURRICULUM_SNAPSHOT].is_object()
                                  ? state[schema::state_key::CURRICULUM_SNAPSHOT]
                                  : Json::object();
      inspection = analyzer::inspect_applied_courses(students, applied_file, curriculum, static_cast<int>(grade), 30);
    } catch (const std::exception& error) {
      // As for completed courses: the failure is the stored inspection.
      inspection = applied_failure(grade, static_cast<int64_t>(students.size()), "inspection_failed", error.what());
    }
  }
  const Json detection = applied_structure_detection(inspection);
  state[schema::state_key::APPLIED_INSPECTION] = inspection;
  state["applied_structure_detection"] = detection;
  editable_data(state)["applied"] = records_of(inspection);
  // A valid inspection alone is not enough: with "valid" true and requires_ai true, the step stays
  // unconfirmed because the structure is still to be read by the AI.
  schema::set_step_confirmation(state, schema::step_key::APPLIED,
                                json_member(inspection, "valid") == true && !detection["requires_ai"].get<bool>());
  answer["inspection"] = inspection;
  answer["requires_ai_structure"] = detection["requires_ai"];
  answer["applied_structure_detection"] = detection;
}

}  // namespace

void upload_file(AgentServices& services, const ApiRequest& request, httplib::Response& response) {
  const std::optional<UploadedFile> file = request.form_file("file");
  if (!file || file->filename.empty()) return json_error(response, "업로드할 파일이 없습니다.");
  const std::string field = trim_whitespace(request.param("field"));
  const std::string project_id = checked_project_id(request.param("project_id"));
  // Held until the handler returns, so saving the file, loading the state, inspecting and saving
  // the state form one unit for this project.
  auto lock = services.store.lock_project(project_id);
  if (field == "recommendation") {
    // A recommendation database goes through its own checks, and its
    // description follows the file.
    Json state = services.store.save_recommendation_database(project_id, *file, "local");
    return send_json(response, Json{{"ok", true}, {"file", state["files"]["recommendation"]}, {"state", state}});
  }
  // The applied courses are inspected for the project's target grade: a
  // project without a readable one keeps its previous file.
  if (field == schema::editable_key::APPLIED) schema::target_grade(*services.store.view_state(project_id));
  const Json entry = services.store.save_upload(project_id, field, *file);
  // Loaded only after save_upload, because the path of the new file is looked up through this
  // state.
  Json state = services.store.load_state(project_id);
  // Files of this field are only stored: no inspection runs, and the analysis results stay.
  if (field == "varnel") return send_json(response, Json{{"ok", true}, {"file", entry}, {"state", state}});

  const fs::path stored = *services.store.file_path_in_state(project_id, state, field);
  // The state is filled in once the inspection has changed it; its place
  // in the answer is fixed here, before the inspection's keys.
  Json answer = {{"ok", true}, {"file", entry}, {"state", nullptr}};
  if (field == "career") {
    inspect_uploaded_roster(stored, state, answer);
  } else if (field == "completed_1" || field == "completed_2") {
    inspect_uploaded_completed(services, project_id, field, stored, state, answer);
  } else {
    inspect_uploaded_applied(stored, state, answer);
  }
  // An AI result read from the field's previous file no longer applies:
  // confirming it would overwrite the new file's records.
  if (field == "applied") {
    state.erase("pending_applied_ai");
  } else if (state.contains("pending_completed_ai") && state["pending_completed_ai"].is_object()) {
    // Pending completed results are kept per field, so a new completed_1 file leaves the one for
    // completed_2 waiting.
    state["pending_completed_ai"].erase(field);
  }
  // The results were computed from the records just replaced. They are emptied after a failed
  // inspection too, since that also changes the stored records.
  state[schema::state_key::ANALYSIS_RESULTS] = Json::object();
  state[schema::state_key::ANALYSIS_SUMMARY] = Json::object();
  state[schema::state_key::ANALYSIS_BASIS] = Json::object();
  services.store.save_state(project_id, state);
  answer["state"] = state;
  send_json(response, answer);
}

// Completes a roster upload by reading the stored file again with the sheet, header row and
// columns the teacher chose. The choices are checked before the file is opened, and a refusal or a
// thrown failure leaves before save_state, so the stored state stays as it was.
void confirm_student_file_columns(AgentServices& services, const ApiRequest& request, httplib::Response& response) {
  const Json body = request.json_body();
  const std::string project_id = checked_project_id(request.param("project_id"));
  auto lock = services.store.lock_project(project_id);
  Json state = services.store.load_state(project_id);
  const std::optional<fs::path> roster = services.store.file_path_in_state(project_id, state, "career");
  if (!roster) return json_error(response, "학생정보 파일을 먼저 업로드해 주세요.");

  const Json sheet_name = body.contains("sheet_name") ? body["sheet_name"] : Json(0);
  // The row may come as a number or as text, such as 3 or "3". Other types, null included, leave
  // it empty and are refused below.
  std::optional<int64_t> header_row;
  if (body.contains("header_row")) {
    const Json& value = body["header_row"];
    if (value.is_number()) {
      header_row = read_whole_number(value);
    } else if (value.is_string()) {
      header_row = read_integer_text(value.get_ref<const std::string&>());
    }
  }
  if (!header_row) return json_error(response, "헤더 행이 올바르지 않습니다.");
  const Json mapping = body.contains("column_mapping") ? body["column_mapping"] : Json::object();
  if (!mapping.is_object()) return json_error(response, "학생정보 열 선택값이 올바르지 않습니다.");
  // An absent or null mode means single. A value without a text form becomes empty text, which the
  // check below refuses.
  std::string id_mode = mapping.contains("id_mode") && !mapping["id_mode"].is_null()
                            ? trim_whitespace(value_text_form(mapping["id_mode"]).value_or(""))
                            : "single";
  std::transform(id_mode.begin(), id_mode.end(), id_mode.begin(), [](unsigned char c) { return std::tolower(c); });
  if (id_mode != "single" && id_mode != "components") return json_error(response, "학번 구성 방식이 올바르지 않습니다.");
  // A column counts as chosen when it is present and not null, so a column given as 0 is accepted.
  // The contains test comes first because mapping is const.
  auto chosen = [&](const char* key) { return mapping.contains(key) && !mapping[key].is_null(); };
  if (!chosen("name")) return json_error(response, "이름 열을 선택해 주세요.");
  if (id_mode == "single" && !chosen("student_id")) return json_error(response, "학번 열을 선택해 주세요.");
  if (id_mode == "components" && !(chosen("grade") && chosen("class") && chosen("number"))) {
    return json_error(response, "학년·반·번호 열을 모두 선택해 주세요.");
  }

  analyzer::StudentInspectionOptions options;
  options.expected_admission_year = schema::admission_year(state);
  options.expected_grade = schema::current_grade(state);
  options.preview_limit = 30;
  options.mini_mode = schema::is_mini_mode(state);
  // A whole number from 0 up selects the sheet by index, and anything else by name: 0 is the
  // default when none was sent, while the text "0" means a sheet with that name.
  if (sheet_name.is_number_integer() && sheet_name.get<int64_t>() >= 0) {
    options.sheet = static_cast<size_t>(sheet_name.get<int64_t>());
  } else {
    options.sheet = display_text(sheet_name);
  }
  options.header_row = header_row;
  // The inspection gets a copy with the mode trimmed, lower-cased and filled in; the mapping
  // stored in upload_mappings remains as it was sent.
  Json normalized_mapping = mapping;
  normalized_mapping["id_mode"] = id_mode;
  options.column_mapping = normalized_mapping;

  // The state may still name a roster that is no longer on disk (removed
  // or moved outside the agent): not found, not a bad request.
  std::error_code missing;
  // exists also returns false when the check itself fails. Only a clear "not there" is answered
  // here; with an error code set, the inspection goes on to open the file and reports its own
  // failure.
  if (!fs::exists(*roster, missing) && !missing) {
    throw Refusal(FailureKind::not_found, "저장된 학생정보 파일을 찾지 못했습니다. 학생정보 파일을 다시 업로드해 주세요.");
  }
  // The inspection's own failures are the teacher's to fix (400 with their
  // message); only failures elsewhere are answered as a failed confirmation.
  const Json inspection = refused_on_failure([&] { return analyzer::inspect_student_base(*roster, options); });
  state[schema::state_key::STUDENT_INSPECTION] = inspection;
  // An inspection that returns with "valid" false is still saved with its records and errors, but
  // leaves the step unconfirmed.
  editable_data(state)["students"] = records_of(inspection);
  schema::set_step_confirmation(state, schema::step_key::CAREER, json_member(inspection, "valid") == true);
  json_object_at(state, "upload_mappings")["career"] = {
      {"sheet_name", sheet_name}, {"header_row", *header_row}, {"column_mapping", mapping}};
  // The detection was a proposal for this choice, so it is emptied once the columns have been
  // applied.
  state["student_header_detection"] = Json::object();
  services.store.save_state(project_id, state);
  // Needed only for the message; a count that cannot be read as a whole number is shown as 0.
  const int64_t count = whole_number_or(inspection.value("student_count", Json(0)), 0);
  send_json(response, Json{{"ok", true},
                           {"message", std::to_string(count) + "명의 학생정보를 확인했습니다."},
                           {"inspection", inspection},
                           {"state", state}});
}

}  // namespace agent::server
