/*
 * Runs an analysis from request to stored result and reports its progress. run_analysis checks the
 * inputs against a read-only view of the state, writes workbooks and JSON files into a scratch
 * folder and hands them to the active engine. It then reopens the state to store results, basis
 * and summary, merging them into the earlier rows when only some students were requested. A
 * progress record kept in memory under the project id is updated along the way and is what the
 * second endpoint returns. The view is released before the long engine call, so later steps use
 * copies made from it or the reopened state.
 */
#include "agent/server/handlers/analysis_handlers.h"

#include <algorithm>
#include <set>
#include <cstdio>

#include "agent/platform/atomic_file.h"
#include "agent/platform/scratch_folder.h"
#include "agent/core/text_forms.h"
#include "agent/core/text_lists.h"
#include "agent/core/time_stamps.h"
#include "agent/core/utf8.h"
#include "agent/schema/project_state.h"
#include "agent/schema/result_tables.h"
#include "agent/server/agent_services.h"
#include "agent/state_rules/analysis_changes.h"
#include "agent/state_rules/result_merge.h"
#include "agent/state_rules/varnel_attention.h"
#include "agent/server/engine/engine_update.h"
#include "agent/server/handlers/varnel_analysis.h"

namespace fs = std::filesystem;

namespace agent::server {
namespace {

// The labels of the inputs that are missing or unconfirmed, in order.
std::vector<std::string> missing_inputs(AgentServices& services, const std::string& project_id, const Json& state,
                                        bool mini_mode, int64_t target_grade) {
  // Each field name serves three lookups below: the registered file, the editable records and the
  // step's confirmation. With target grade 3 outside mini mode the list grows to five entries:
  // career, applied, completed_1, recommendation and completed_2.
  std::vector<std::pair<const char*, const char*>> required = {
      {"career", "학생 정보"}, {"applied", "신청 과목"}, {"completed_1", "1학년 이수 과목"}};
  if (!mini_mode) required.push_back({"recommendation", "추천과목 DB"});
  if (target_grade == 3) required.push_back({"completed_2", "2학년 이수 과목"});

  const Json& editable = json_object_member(state, schema::state_key::EDITABLE_DATA);
  std::vector<std::string> missing;
  for (const auto& [field, label] : required) {
    bool has_data = services.store.file_path_in_state(project_id, state, field).has_value();
    if (std::string_view(field) == "completed_1" || std::string_view(field) == "completed_2") {
      // The analysis reads a grade's courses from its records only: records
      // that name no course are no data, whatever file was uploaded.
      auto records = editable.find(field);
      const bool has_records = records != editable.end() && records->is_array() && !records->empty();
      // Non-empty records overrule the file in both directions: with courses they count as data
      // even without a file, and without courses they cancel a registered one. Missing or empty
      // records leave the answer to the file.
      if (has_records) has_data = completed_records_hold_courses(*records);
    }
    // A field is reported once: the confirmation is looked at only when data exists, so an absent
    // input does not also appear as unconfirmed.
    if (!has_data) {
      missing.push_back(label);
    } else if (!schema::is_step_confirmed(state, field)) {
      missing.push_back(std::string(label) + " 확인");
    }
  }
  const Json& curriculum = json_object_member(state, schema::state_key::CURRICULUM_SNAPSHOT);
  // The curriculum has no confirmation check; a non-empty snapshot is enough.
  if (curriculum.empty()) missing.push_back("학교 교육과정");
  return missing;
}

void write_json_file(const fs::path& path, const Json& document) {
  write_file_atomically(path, dump_stored_json(document));
}

// The result tables as stored rows: every table an array of row objects.
Json stored_results(Json&& tables) {
  // Takes over the engine's tables by moving their rows. A table that is not an array becomes an
  // empty one, so later code can count and merge rows without meeting another type, and a result
  // that is not an object becomes no tables at all.
  if (!tables.is_object()) return Json::object();
  Json results = object_with_room(tables.size() + 2);  // room for the Varnel tables too
  for (auto it = tables.begin(); it != tables.end(); ++it) {
    results[it.key()] = it.value().is_array() ? std::move(it.value()) : Json::array();
  }
  return results;
}

// Records what a result was computed from. The database details and curriculum version come from
// the state and project passed in, while the grade, engine version and AI model are the values the
// run used.
Json build_basis(const Json& state, const Json& project, int64_t admission_year, int64_t target_grade,
                 const std::string& engine_version, bool ai_used, const std::string& ai_model,
                 const Json& varnel_periods) {
  const Json& database = json_object_member(state, schema::state_key::RECOMMENDATION_DATABASE);
  // A missing member and a value without a text form both give an empty string, so a basis can be
  // built without a recommendation database.
  auto text_of = [](const Json& object, const char* key) -> std::string {
    auto it = object.find(key);
    return it == object.end() ? "" : value_text_form(*it).value_or("");
  };
  int64_t varnel_course_count = 0;
  for (const Json& period : varnel_periods) {
    if (period.is_object() && period.contains("course_count")) {
      // Adds the periods up, e.g. counts of 3 and 4 give 7; a count that cannot be read as a whole
      // number adds 0.
      varnel_course_count += read_whole_number(period["course_count"]).value_or(0);
    }
  }
  return {{"school_name", schema::school_of_project(project).name},
          {"admission_year", admission_year},
          {"current_grade", target_grade - 1},
          {"target_grade", target_grade},
          {"curriculum_version", json_member(project, schema::project_key::CURRICULUM_VERSION).is_null()
                                     ? Json("")
                                     : project[schema::project_key::CURRICULUM_VERSION]},
          {"analyzer_version", engine_version},
          {"recommendation_version", text_of(database, "version")},
          {"recommendation_source", text_of(database, "source")},
          {"recommendation_name", text_of(database, "name")},
          {"analyzed_at", utc_now()},
          {"recommendation_matching", ai_used ? "AI 매칭" : "기본 매칭"},
          {"ai_model", ai_used ? ai_model : ""},
          {"varnel_periods", varnel_periods},
          {"varnel_course_count", varnel_course_count}};
}

// The members of the state that a run leaves alone: their saved text is
// kept from the last save.
const std::vector<std::string> RUN_LEAVES_ALONE = {
    schema::state_key::EDITABLE_DATA, schema::state_key::STUDENT_INSPECTION, schema::state_key::COMPLETED_INSPECTIONS, schema::state_key::APPLIED_INSPECTION,
    schema::state_key::CURRICULUM_SNAPSHOT, schema::state_key::HIERARCHY_SNAPSHOT, schema::state_key::CENTRAL_HIERARCHY_SNAPSHOT, schema::state_key::GRADUATION_CREDITS,
    schema::state_key::CENTRAL_GRADUATION_CREDITS, schema::state_key::RECOMMENDATION_DATABASE, schema::state_key::FILES, schema::state_key::EDIT_HISTORY, schema::state_key::WIZARD_CONFIRMATIONS};

// A missing or malformed table counts as 0 rows, so the summary can be built from incomplete
// results.
size_t rows_of(const Json& results, const char* sheet) {
  auto it = results.find(sheet);
  return (it != results.end() && it->is_array()) ? it->size() : 0;
}

}  // namespace

void run_analysis(AgentServices& services, const ApiRequest& request, httplib::Response& response) {
  const std::string progress_id = request.param("project_id");
  AnalysisProgress& progress = services.analysis_progress;
  // Progress is kept under the id as received, before it is checked, so that a rejected id also
  // ends with a failed record under the key the front end polls.
  progress.set(progress_id, "running", 0, 0, 2, "분석 엔진을 준비하고 있습니다.");
  try {
    const Json body = request.json_body();
    // The mere presence of student_ids makes the run partial. If it is not an array, it is read as
    // an empty list and refused below instead of silently analysing the whole project.
    const bool partial = body.contains("student_ids");
    std::set<std::string> requested;
    if (partial) {
      const Json ids = body["student_ids"].is_array() ? body["student_ids"] : Json::array();
      for (const Json& id : ids) {
        // Ids are normalised before they enter the set, so two spellings with the same normal form
        // are analysed once, and ids that normalise to nothing are dropped.
        std::string normalized = normalize_student_id_value(id);
        if (!normalized.empty()) requested.insert(normalized);
      }
      if (requested.empty()) throw Refusal(FailureKind::input, "재분석할 학생이 없습니다.");
    }

    // An update check first (at most one network request a minute after a
    // successful one; it never fails the run); then the engine and its
    // version, which stay the same for the whole run.
    const Json update_status = check_and_apply_engine_update(services);
    // Held for the whole run, so the version written to the basis, the summary and the project is
    // that of the engine that produced the tables.
    const ActiveEngine active = services.engine.active_engine();

    progress.set(progress_id, "running", 0, 0, 5, "분석 자료를 확인하고 있습니다.");
    const std::string project_id = checked_project_id(progress_id);
    // Read only: the state is shared with the store's memory, not copied.
    std::shared_ptr<const Json> viewed = services.store.view_state(project_id);
    // Refers into the shared view and must not be used after viewed is reset below; that is why
    // project, curriculum, hierarchy and credits are taken as copies.
    const Json& state = *viewed;
    const Json project = json_object_member(state, schema::state_key::PROJECT);
    const std::optional<int64_t> admission_year = schema::admission_year(state);
    if (!admission_year) throw Failure(FailureKind::input, "프로젝트의 입학년도가 없습니다.");
    const int64_t target_grade = schema::target_grade(state);
    const schema::AnalysisMode mode = schema::analysis_mode(state);
    const bool mini_mode = mode == schema::AnalysisMode::mini;

    const std::vector<std::string> missing = missing_inputs(services, project_id, state, mini_mode, target_grade);
    if (!missing.empty()) throw Refusal(FailureKind::input, "다음 자료가 필요합니다: " + join_texts(missing, ", "));

    const Json curriculum = json_object_member(state, schema::state_key::CURRICULUM_SNAPSHOT);
    const Json hierarchy = json_object_member(state, schema::state_key::HIERARCHY_SNAPSHOT);
    const Json credits = json_object_member(state, schema::state_key::GRADUATION_CREDITS);
    const bool ai_used = schema::uses_ai_recommendation(state);
    const std::string access_token = display_text(json_member(body, "ai_access_token"));
    const std::string proxy_url = display_text(json_member(body, "ai_proxy_url"));
    const std::string ai_model = display_text(json_member(body, "ai_model"));
    // Without AI matching, an empty token or address is accepted and passed on with the AI
    // settings disabled.
    if (ai_used && (access_token.empty() || proxy_url.empty())) throw Refusal(FailureKind::input, "AI 매칭 이용권을 받지 못했습니다.");

    Json tables;
    // Declared outside the scratch folder's block, because its error rows and basis records are
    // still needed after the folder is gone.
    VarnelAnalysisInputs varnel;
    {
      // The block keeps the folder alive until analyze returns, as the engine reads its input
      // files from there; only tables and varnel are carried out of it.
      ScratchFolder folder(services.store.root(), "analysis-");
      // A run of some students reads their rows only. Not with AI matching:
      // what is sent to the model is checked against every student's name.
      const AnalysisInputs inputs =
          partial && !ai_used && services.store.narrows_partial_runs()
              ? services.store.build_student_analysis_inputs(project_id, state, requested, folder.path())
              : services.store.build_analysis_inputs(project_id, state);
      viewed.reset();  // the stored results of earlier runs are not needed from here on
      varnel = build_varnel_analysis_inputs(services, project, folder.path());
      if (!varnel.workbook) {
        std::printf("[바넬 분석] 분석에 포함할 정상 바넬 과목이 없습니다.\n");
      } else {
        std::printf("%s\n", varnel.summary_line.c_str());
      }
      std::fflush(stdout);

      // The curriculum and hierarchy files are objects keyed by admission year, e.g. a project of
      // 2024 writes its curriculum under "2024".
      const std::string year_key = std::to_string(*admission_year);
      analyzer::AnalysisFiles files;
      files.roster = inputs.career;
      files.completed = inputs.completed;
      files.applied = inputs.applied;
      files.recommendation = inputs.recommendation;
      files.curricula = folder.path() / "curricula.json";
      files.hierarchy = folder.path() / "hierarchy.json";
      files.varnel = varnel.workbook;
      // The cache sits in this run's own folder, so runs do not share it.
      files.ai_cache = folder.path() / "ai_cache.json";
      write_json_file(files.curricula, Json{{year_key, curriculum}});
      write_json_file(files.hierarchy, Json{{year_key, hierarchy}});

      // Null stands for absent here: student_ids is null in a full run, and the graduation credits
      // are null when the project has none, so the engine does not receive an empty object.
      Json engine_options = {
          {"ai_settings",
           {{"enabled", ai_used},
            {"provider", "CentralProxy"},
            {"proxy_url", proxy_url},
            {"access_token", access_token},
            {"model", ai_model},
            {"confidence_threshold", 70}}},
          {"target_grade", target_grade},
          {schema::state_key::GRADUATION_CREDITS, credits.empty() ? Json() : credits},
          {schema::ENGINE_ANALYSIS_MODE_OPTION, schema::analysis_mode_name(mode)},
          {"student_ids", partial ? Json(std::vector<std::string>(requested.begin(), requested.end())) : Json()}};
      tables = active.engine->analyze(
          files, engine_options, [&](int64_t current, int64_t total, const std::string& message) {
            progress.report_engine_progress(progress_id, current, total, message);
          });
    }

    Json results = stored_results(std::move(tables));
    // A partial run passes its student set along with the error rows; a null pointer marks a full
    // run.
    state_rules::add_varnel_errors(results, varnel.error_rows, partial ? &requested : nullptr);

    // The state is reloaded under the project's lock, and only what the run
    // owns is written, so edits saved by other requests during a long run
    // are kept.
    Json summary;
    Json basis;
    Json pending;
    std::string results_text;
    const bool texts_kept = services.store.reuses_member_texts();
    std::shared_ptr<const StateTexts> saved_texts;
    services.store.change_state_with_texts(project_id, [&](Json& current, const StateTexts* before, StateTexts& made) {
      make_room(current, 9);  // for the keys the run may add
      // An overview of the results about to be replaced, so that the
      // workbook can tell whose result moved; only the last one is kept.
      Json overview = state_rules::analysis_overview(json_object_member(current, schema::state_key::ANALYSIS_RESULTS),
                                        json_member(json_object_member(current, schema::state_key::ANALYSIS_BASIS), "analyzed_at"));
      // Without an overview of earlier results, an older one is removed, so that it is not taken
      // for the run before this one.
      if (overview.is_null()) {
        current.erase(state_rules::PREVIOUS_ANALYSIS_OVERVIEW_KEY);
      } else {
        current[state_rules::PREVIOUS_ANALYSIS_OVERVIEW_KEY] = std::move(overview);
      }
      if (partial) {
        // The stored rows are moved, not copied: the key is replaced below.
        Json& stored = current[schema::state_key::ANALYSIS_RESULTS];
        // Has to come after the overview above, which reads the same rows. From here until the
        // results are assigned below, the stored member no longer holds usable data.
        Json previous = stored.is_object() ? std::move(stored) : Json::object();
        // The default iterator is only a placeholder; the test below checks before first, so it is
        // never compared or dereferenced.
        const auto old_text = before ? before->find(schema::state_key::ANALYSIS_RESULTS) : StateTexts::const_iterator();
        if (before && old_text != before->end()) {
          // Builds the merged text from the saved text while previous and the partial results are
          // both intact; the merge below moves the former and overwrites the latter. If no text
          // comes back, none is recorded in made.
          if (auto text = state_rules::merged_results_text(previous, *old_text->second, results, requested)) {
            made[schema::state_key::ANALYSIS_RESULTS] = std::move(text);
          }
        }
        results = state_rules::merge_partial_analysis_results(std::move(previous), results, requested);
      }
      // Built from the reopened state, so project details edited during the run appear as they are
      // now, while grade, admission year and engine version stay those the run started with.
      basis = build_basis(current, json_object_member(current, schema::state_key::PROJECT), *admission_year, target_grade,
                          active.version, ai_used, ai_model, varnel.basis_records);
      current[schema::state_key::ANALYSIS_BASIS] = basis;
      Json& project_object = current[schema::state_key::PROJECT];
      // A member that is not an object is replaced first, so that the time can be written into it.
      if (!project_object.is_object()) project_object = Json::object();
      project_object[schema::project_key::LAST_ANALYZED_AT] = basis["analyzed_at"];

      // Removes only the students just analysed: with A and B pending, a partial run of A leaves
      // B. A full run clears the list.
      pending = json_object_member(current, schema::state_key::ANALYSIS_PENDING_STUDENTS);
      if (partial) {
        for (const std::string& id : requested) pending.erase(id);
      } else {
        pending = Json::object();
      }
      current[schema::state_key::ANALYSIS_PENDING_STUDENTS] = pending;

      // Counted on the merged results, so after a partial run the summary describes the whole
      // stored table and not just the requested students. Each comparison adds 1 or 0, and a row
      // without a verdict adds 0.
      size_t normal = 0;
      if (results.contains(schema::OVERALL_TABLE)) {
        for (const Json& row : results[schema::OVERALL_TABLE]) {
          normal += row.is_object() && row.value(schema::column::VERDICT, Json()) == schema::verdict::NORMAL;
        }
      }
      summary = {{schema::state_key::ANALYSIS_BASIS, basis},
                 {"students", rows_of(results, schema::OVERALL_TABLE)},
                 {"attention", rows_of(results, schema::ATTENTION_TABLE)},
                 {"analyzer_version", active.version},
                 {"engine_update", update_status},
                 {"hierarchy_errors", rows_of(results, schema::HIERARCHY_TABLE)},
                 {"normal", normal}};
      // The text has to be made before the next line moves the results away; when the store keeps
      // member texts, it is fetched after the save instead.
      if (!texts_kept) results_text = dump_compact_json(results);
      current[schema::state_key::ANALYSIS_RESULTS] = std::move(results);
      current[schema::state_key::ANALYSIS_SUMMARY] = summary;
      current[schema::state_key::PROJECT][schema::project_key::ENGINE_VERSION] = active.version;
    }, nullptr, RUN_LEAVES_ALONE, &saved_texts);
    if (texts_kept) {
      // The saved text of the results, made once for the file and the answer.
      results_text = saved_texts->at(schema::state_key::ANALYSIS_RESULTS)->compact;
    }

    // This is the number of rows in the overall table, so a partial run also reports the students
    // it kept from before, e.g. rerunning 2 of 30 stored students reports 30.
    const int64_t count = summary["students"].get<int64_t>();
    progress.set(progress_id, "completed", count, count, 100, std::to_string(count) + "명 분석을 완료했습니다.");
    Json answer = object_with_room(5);
    answer["ok"] = true;
    answer["summary"] = summary;
    // Holds the place of the results; their finished text is supplied when the answer is written,
    // which spares a second serialisation of the largest part.
    answer["results"] = nullptr;
    answer[schema::state_key::ANALYSIS_BASIS] = basis;
    answer[schema::state_key::ANALYSIS_PENDING_STUDENTS] = pending;
    send_json_text(response, dump_compact_json_with_member(answer, "results", results_text));
  } catch (const std::exception& error) {
    // Clean-up: a refused or failed run leaves its progress failed, with
    // the message the answer carries; the frame answers the failure.
    progress.set(progress_id, "failed", 0, 0, 0, error.what());
    throw;
  }
}

void analysis_progress(AgentServices& services, const ApiRequest& request, httplib::Response& response) {
  // The id is not validated: the record is only ever read from memory.
  Json answer = {{"ok", true}};
  // Copies the members of the progress record into the answer next to ok, so the front end finds
  // them at the top level.
  answer.update(services.analysis_progress.get(request.param("project_id")));
  send_json(response, answer);
}

}  // namespace agent::server
