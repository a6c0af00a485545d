/*
 * Handles AI-assisted extraction of course files in two requests: the extraction parks its result
 * in the project state as pending, and a later confirm turns it into the step's records. Both
 * extractions go through start_extraction, which fills an ExtractionStart, then run the model
 * outside the state update, then call store_pending, which compares the stored file with what
 * ExtractionStart remembered before it writes. The confirms work inside one state update: they
 * validate the pending records against the students and curriculum of that moment, store records
 * and inspection, drop the pending entry and clear the analysis. A confirm without a pending entry
 * is refused.
 */
#include "agent/server/handlers/ai_extraction_handlers.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/analyzer/ai/ai_course_extraction.h"
#include "agent/analyzer/ai/ai_gateway.h"
#include "agent/analyzer/validation/editable_validation.h"
#include "agent/platform/digest.h"
#include "agent/platform/scratch_folder.h"
#include "agent/core/text_forms.h"
#include "agent/core/time_stamps.h"
#include "agent/core/utf8.h"
#include "agent/schema/project_state.h"
#include "agent/server/agent_services.h"
#include "agent/state_rules/completed_score_base.h"
#include "agent/state_rules/edit_history.h"
#include "agent/core/utf8_paths.h"

namespace fs = std::filesystem;

namespace agent::server {
namespace {

// Doubles as the key of the file's entry under "files"; start_extraction compares the field with
// it to choose between the applied and the completed branch.
constexpr const char* APPLIED_FIELD = "applied";
constexpr const char* COMPLETED_AI_CONFIRMED_REASON = "기이수 AI 분석 결과 확정";

// Falls back to an empty array when the member is missing or of another type, so callers can test
// for emptiness or pass it on without a type check of their own.
Json students_of(const Json& state) {
  const Json& students = json_member(json_member(state, schema::state_key::EDITABLE_DATA), "students");
  return students.is_array() ? students : Json::array();
}

Json curriculum_of(const Json& state) {
  const Json& curriculum = json_member(state, schema::state_key::CURRICULUM_SNAPSHOT);
  return curriculum.is_object() ? curriculum : Json::object();
}

// Everything other than completed_1 gives 2, so the field has to pass is_completed_field first;
// both completed handlers check it before this is reached.
int64_t completed_grade_of(const std::string& field) { return field == "completed_1" ? 1 : 2; }

bool is_completed_field(const std::string& field) { return field == "completed_1" || field == "completed_2"; }

// Both confirms call this after replacing records, because the stored results were computed from
// the earlier ones. The three members stay present as empty objects instead of being erased.
void empty_analysis(Json& state) {
  state[schema::state_key::ANALYSIS_RESULTS] = Json::object();
  state[schema::state_key::ANALYSIS_SUMMARY] = Json::object();
  state[schema::state_key::ANALYSIS_BASIS] = Json::object();
}

// What an extraction request found before any stage ran, or the refusal to
// answer at once.
struct ExtractionStart {
  std::string project_id;
  // Compared as a whole by store_pending, so a change to the field's entry counts as a new upload
  // even if the bytes are the same.
  Json file_entry;
  // Catches the opposite case: the bytes on disk changed while the entry stayed equal.
  std::string file_digest;
  // Every stage reads one copy of the file as it was when the request
  // began, even if the teacher uploads another meanwhile.
  std::unique_ptr<ScratchFolder> working;
  // Its file path points into the working folder, so the folder has to live for as long as this
  // request is in use.
  analyzer::CourseExtractionRequest request;
};

// The common start of both extractions; answers false after refusing at
// once (a stored file that is missing is thrown as a not-found refusal).
bool start_extraction(AgentServices& services, const ApiRequest& request, httplib::Response& response,
                      const std::string& field, ExtractionStart& start) {
  start.project_id = checked_project_id(request.param("project_id"));
  const Json state = services.store.load_state(start.project_id);
  const bool applied = field == APPLIED_FIELD;
  const std::optional<fs::path> file = services.store.file_path_in_state(start.project_id, state, field);
  std::error_code missing;
  // The error_code overload of exists answers false on a failed lookup instead of throwing, so
  // that case ends in the same not-found refusal.
  if (!file || !fs::exists(*file, missing)) {
    throw Refusal(FailureKind::not_found, applied ? "신청과목 파일이 등록되지 않았습니다." : "기이수 과목 파일이 등록되지 않았습니다.");
  }
  const Json students = students_of(state);
  if (students.empty()) {
    json_error(response, "학생 정보를 먼저 등록하고 확인해 주세요.", 400);
    // False means that the response is already written; both handlers then return without touching
    // it.
    return false;
  }
  const Json body = request.json_body();
  const Json settings = analyzer::make_ai_settings(body, true);
  // Checked before the hashing and copying below, so a request without a token or proxy address
  // costs no file work.
  if (display_text(settings["access_token"]).empty() || display_text(settings["proxy_url"]).empty()) {
    json_error(response, "AI 이용권 정보가 없습니다.", 400);
    return false;
  }
  start.file_entry = json_member(json_member(state, "files"), field.c_str());
  // The digest is taken before the copy. If the stored file is replaced between the two steps, the
  // digest belongs to the earlier bytes and the comparison in store_pending fails, so a result
  // read from the newer copy is not saved under the wrong start.
  start.file_digest = sha256_file_hex(*file);
  start.working = std::make_unique<ScratchFolder>(services.store.root(), "ai-extract-");
  analyzer::CourseExtractionRequest& out = start.request;
  // The copy gets a fixed base name but keeps the stored extension, e.g. a stored .xlsx file
  // becomes upload.xlsx.
  out.file = start.working->path() / path_from_utf8("upload" + utf8_of(file->extension()));
  fs::copy_file(*file, out.file);
  out.student_records = students;
  out.curriculum = curriculum_of(state);
  out.applied = applied;
  out.ai_settings = settings;
  // Applied courses are read for the grade the project targets, while the grade of a completed
  // file follows from its field name, e.g. completed_2 gives 2.
  if (applied) {
    out.grade = schema::target_grade(state);
    out.matrix_detection = json_member(state, schema::state_key::APPLIED_INSPECTION);
  } else {
    out.grade = completed_grade_of(field);
    const Json& entry = json_member(json_member(state, schema::state_key::COMPLETED_INSPECTIONS), field.c_str());
    const Json& detection = json_member(entry, "matrix_detection");
    // An inspection entry may carry its detection in a matrix_detection member; when that is not
    // an object, the entry itself is passed as the detection.
    out.matrix_detection = detection.is_object() ? detection : entry;
  }
  if (!out.matrix_detection.is_object()) out.matrix_detection = Json::object();
  return true;
}

// Writes the pending result under the project's lock into the state as it
// now is; refuses when the field's file changed while the model worked.
Json store_pending(AgentServices& services, const ExtractionStart& start, const std::string& field,
                   const std::function<void(Json&)>& write) {
  // The callback works on the current state, not on the one start_extraction read, and it throws
  // before calling write, so a conflict leaves no pending result behind.
  return services.store.update_state(start.project_id, [&](Json& state) {
    const std::optional<fs::path> now = services.store.file_path_in_state(start.project_id, state, field);
    std::error_code missing;
    // The conditions run from cheap to costly and depend on their order: the missing path is ruled
    // out before it is dereferenced, and the file is hashed only when the entry is unchanged and
    // the file exists.
    if (json_member(json_member(state, "files"), field.c_str()) != start.file_entry || !now ||
        !fs::exists(*now, missing) || sha256_file_hex(*now) != start.file_digest) {
      throw Failure(FailureKind::conflict,
                    "AI 분석 중에 파일이 다시 등록되어 결과를 저장하지 않았습니다. 다시 시도해 주세요.");
    }
    write(state);
  });
}

}  // namespace

void extract_applied_file_with_ai(AgentServices& services, const ApiRequest& request, httplib::Response& response) {
  ExtractionStart start;
  if (!start_extraction(services, request, response, APPLIED_FIELD, start)) return;
  const Json result = analyzer::run_ai_course_extraction(start.request);
  const Json& inspection = result["inspection"];
  // The records are repeated at the top level because the confirm reads them from there; the
  // inspection beside them is kept but not used by the confirm, which computes a new one.
  Json pending = {{"records", inspection["records"]},
                  {"inspection", inspection},
                  {"structure", result["structure"]},
                  {"extraction_stage", result["extraction_stage"]},
                  {"extraction_method", result["extraction_method"]},
                  {"stage_attempts", result["stage_attempts"]},
                  {"created_at", utc_now()}};
  // There is one slot for applied courses, so a second extraction before a confirm replaces the
  // first result.
  const Json state = store_pending(services, start, APPLIED_FIELD,
                                   [&](Json& state) { state["pending_applied_ai"] = pending; });
  send_json(response, Json{{"ok", true},
                           {"field", APPLIED_FIELD},
                           {"target_grade", start.request.grade},
                           {"inspection", inspection},
                           {"extraction_stage", result["extraction_stage"]},
                           {"extraction_method", result["extraction_method"]},
                           {"structure", result["structure"]},
                           {"stage_attempts", result["stage_attempts"]},
                           {"state", state}});
}

void extract_completed_file_with_ai(AgentServices& services, const ApiRequest& request, httplib::Response& response) {
  const std::string field = trim_whitespace(request.param("field"));
  if (!is_completed_field(field)) return json_error(response, "AI 기이수 추출을 지원하지 않는 파일입니다.", 400);
  ExtractionStart start;
  if (!start_extraction(services, request, response, field, start)) return;
  const Json result = analyzer::run_ai_course_extraction(start.request);
  const Json& inspection = result["inspection"];
  const Json& candidate = result["candidate"];
  // A candidate without these lists counts as having none, so the summary shows 0 and the lists
  // are stored as empty arrays.
  const Json rejected = candidate.value("unknown_course_headers", Json::array());
  const Json unmatched = candidate.value("unmatched_rows", Json::array());
  // Holds counts next to the full lists, e.g. two unknown headers and no unmatched rows give
  // rejected 2 and unmatched 0.
  const Json summary = {{"confirmed", inspection.value("total_course_count", Json(0))},
                        {"rejected", rejected.size()},
                        {"unmatched", unmatched.size()},
                        {"matched_students", inspection.value("students_with_courses", Json(0))},
                        {"extraction_stage", result["extraction_stage"]},
                        {"extraction_method", result["extraction_method"]}};
  Json pending = {{"records", inspection["records"]},
                  {"inspection", inspection},
                  {"ai_summary", summary},
                  {"rejected", rejected},
                  {"unmatched", unmatched},
                  {"structure", result["structure"]},
                  {"extraction_stage", result["extraction_stage"]},
                  {"extraction_method", result["extraction_method"]},
                  {"stage_attempts", result["stage_attempts"]},
                  {"created_at", utc_now()}};
  // Pending results are kept per field, so one for completed_1 and one for completed_2 can wait
  // side by side.
  const Json state = store_pending(services, start, field,
                                   [&](Json& state) { json_object_at(state, "pending_completed_ai")[field] = pending; });
  send_json(response, Json{{"ok", true},
                           {"field", field},
                           {"completed_grade", start.request.grade},
                           {"inspection", inspection},
                           {"ai_summary", summary},
                           {"rejected", rejected},
                           {"unmatched", unmatched},
                           {"extraction_stage", result["extraction_stage"]},
                           {"extraction_method", result["extraction_method"]},
                           {"stage_attempts", result["stage_attempts"]},
                           {"state", state}});
}

void confirm_applied_ai_result(AgentServices& services, const ApiRequest& request, httplib::Response& response) {
  // Declared outside the callback so that the answer can carry the inspection computed inside it.
  Json inspection;
  const Json state = services.store.update_state(request.param("project_id"), [&](Json& state) {
    // This may refer into the state being edited, so it is read before the first write below and
    // not used afterwards.
    const Json& pending = json_member(state, "pending_applied_ai");
    if (!pending.is_object()) throw Failure(FailureKind::not_found, "확정할 신청과목 AI 분석 결과가 없습니다.");
    // Taken from the state at confirm time; if the target grade changed since the extraction, the
    // records are validated against the new one.
    const int64_t grade = schema::target_grade(state);
    inspection = analyzer::validate_editable_applied_courses(students_of(state), json_member(pending, "records"),
                                                             curriculum_of(state), grade);
    json_object_at(state, schema::state_key::EDITABLE_DATA)["applied"] = inspection["records"];
    state[schema::state_key::APPLIED_INSPECTION] = inspection;
    // The step counts as confirmed only as far as validation says so: records that fail it are
    // still stored, but the step is set to the failing value.
    schema::set_step_confirmation(state, schema::step_key::APPLIED, inspection["valid"]);
    // Replaces the earlier structure detection, so that the applied file is no longer marked as
    // needing AI.
    state["applied_structure_detection"] = {
        {"requires_ai", false}, {"confidence", 100}, {"reasons", Json::array()}, {"status", "ai_confirmed"}};
    state.erase("pending_applied_ai");
    empty_analysis(state);
    state_rules::add_edit_history(state, "applied_ai_confirm",
                     {{"target_grade", grade},
                      {"student_count", inspection.value("students_with_courses", Json(0))},
                      {"course_count", inspection.value("total_course_count", Json(0))}});
  });
  send_json(response, Json{{"ok", true}, {"state", state}, {"inspection", inspection}});
}

void confirm_completed_ai_result(AgentServices& services, const ApiRequest& request, httplib::Response& response) {
  const std::string field = trim_whitespace(request.param("field"));
  if (!is_completed_field(field)) return json_error(response, "지원하지 않는 기이수 자료입니다.", 400);
  Json inspection;
  const Json state = services.store.update_state(request.param("project_id"), [&](Json& state) {
    const Json& pending = json_member(json_member(state, "pending_completed_ai"), field.c_str());
    if (!pending.is_object()) throw Failure(FailureKind::not_found, "확정할 AI 분석 결과가 없습니다.");
    // The grade comes from the field name, which was checked before the update began.
    const int64_t grade = completed_grade_of(field);
    inspection = analyzer::validate_editable_courses(students_of(state), json_member(pending, "records"),
                                                     curriculum_of(state), grade);
    json_object_at(state, schema::state_key::EDITABLE_DATA)[field] = inspection["records"];
    json_object_at(state, schema::state_key::COMPLETED_INSPECTIONS)[field] = inspection;
    schema::set_step_confirmation(state, field, inspection["valid"]);
    // Only this field's entry goes; a pending result of the other completed grade stays.
    state["pending_completed_ai"].erase(field);
    // The confirmed records replace the step's records: grade-report
    // imports of the grade are added to them as their new base.
    if (std::optional<Json> rebuilt = state_rules::adopt_completed_records_as_base(state, field, COMPLETED_AI_CONFIRMED_REASON)) {
      // From here on the rebuilt inspection is the one that counts: the course count in the edit
      // history and the answer both come from it, not from the validation above.
      inspection = (*rebuilt)["inspection"];
    }
    empty_analysis(state);
    state_rules::add_edit_history(state, "completed_ai_confirm",
                     {{"field", field},
                      {"completed_grade", grade},
                      {"course_count", inspection.value("total_course_count", Json(0))}});
  });
  send_json(response, Json{{"ok", true}, {"state", state}, {"inspection", inspection}});
}

}  // namespace agent::server
