// A ProjectStore keeps every project in a folder of its own under one data
// root, with the whole project state in `state.json`. Request threads may
// share it. Every change is load-change-save of the whole document; saves of
// one project are serialised by the project's lock, and a save replaces the
// document in one rename, so a reader sees the old or the new state, never a
// partial one.
//
// Layout under the root:
//   projects/<id>/state.json          the project state
//   projects/<id>/uploads/<field>_<name>   latest upload of each input field
//   projects/<id>/config/recommendation_<name>   the recommendation database
//   projects/<id>/normalized/         analysis input workbooks
//   varnel/records.json               joint-curriculum registrations
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agent/core/json.h"
#include "agent/project_store/state_cache.h"

namespace agent {

inline constexpr const char* SCHEMA_VERSION = "1.0";
inline constexpr const char* DEFAULT_PROJECT_NAME = "새 작업";

// Messages of the store that callers compare against.
inline constexpr const char* INVALID_PROJECT_ID_MESSAGE = "올바르지 않은 프로젝트 ID입니다.";
inline constexpr const char* PROJECT_NOT_FOUND_MESSAGE = "프로젝트를 찾지 못했습니다.";

// The data root when none is given: TOLVANE_DATA_DIR (with "~" expanded),
// else <LOCALAPPDATA>/Merrowick3, else ~/.Merrowick3.
std::filesystem::path default_data_dir();

// An uploaded file as the HTTP layer hands it over.
struct UploadedFile {
  std::string filename;  // as the browser sent it; may be empty
  std::string content;
};

// The files an analysis reads, written by build_analysis_inputs.
struct AnalysisInputs {
  std::filesystem::path career;                       // always written
  std::vector<std::filesystem::path> completed;       // grade 1 before grade 2
  std::optional<std::filesystem::path> applied;       // only with a stored applied file
  std::optional<std::filesystem::path> recommendation;  // the stored upload itself
  std::optional<std::filesystem::path> varnel;        // kept with the project; not analysed
};

class ProjectStore {
 public:
  // Uses `root` (or default_data_dir()) made absolute, and creates its
  // `projects` folder. Throws Failure(internal) when the folder cannot be made.
  // Parsed states are kept in memory within `cache_limits` (see StateCache).
  explicit ProjectStore(std::optional<std::filesystem::path> root = std::nullopt,
                        StateCacheLimits cache_limits = {});

  const std::filesystem::path& root() const { return root_; }

  // Folder and state file of a project. Throws Failure(input) with
  // INVALID_PROJECT_ID_MESSAGE unless the trimmed id is made only of
  // A-Z a-z 0-9 - _ ; does not check that the project exists.
  std::filesystem::path project_dir(std::string_view project_id) const;
  std::filesystem::path state_path(std::string_view project_id) const;

  // Project objects of every readable state, newest `updated_at` first.
  // Unreadable or unparsable states are left out.
  Json list_projects() const;

  // Creates and saves a new project from the skeleton; returns its state.
  Json create_project(const Json& name, const Json& school_id = Json(""), const Json& school_name = Json(""),
                      const Json& admission_year = Json());

  // The state, normalised (analysis options). Fails with not_found when the
  // project has no state, input when its id is invalid or its state cannot
  // be parsed. A state this store read or wrote is taken from memory as long
  // as state.json is still that very file.
  Json load_state(std::string_view project_id) const;

  // The same state shared and read-only, without a copy of it: for requests
  // that only read (the document may be kept in memory for later requests).
  std::shared_ptr<const Json> view_state(std::string_view project_id) const;

  // Stamps `updated_at` (in `state` itself) and replaces state.json whole.
  // With `compact_text`, also gives the saved state's compact JSON (the form
  // of answers), made from the stored text instead of a second serialisation.
  void save_state(std::string_view project_id, Json& state, std::string* compact_text = nullptr);

  // The project's lock, re-entrant. Hold it around a load-change-save that
  // must not interleave with another request's save of the same project.
  std::unique_lock<std::recursive_mutex> lock_project(std::string_view project_id);

  // Loads, lets `change` edit the state, saves and returns the saved state,
  // all under the project's lock. Nothing is saved if `change` throws.
  Json update_state(std::string_view project_id, const std::function<void(Json&)>& change,
                    std::string* compact_text = nullptr);

  // Like update_state, without handing a copy of the saved state back: the
  // state kept in memory is changed in place where it can be, so a change of
  // one record costs the change and the save, not copies of the document.
  //
  // `unchanged` names top-level members that `change` leaves exactly as they
  // were (it may not touch them at all): their saved text is taken from the
  // last save of the kept state instead of being serialised again, when it
  // is known. `unchanged` is read after `change` has run, so the change may
  // add to it. Naming a member that the change does alter stores a stale
  // member; set_check_unchanged_members catches that in tests.
  // `saved_texts`, when given, receives the saved texts of the saved state's
  // members (nullptr when member texts are switched off).
  void change_state(std::string_view project_id, const std::function<void(Json&)>& change,
                    std::string* compact_text = nullptr, const std::vector<std::string>& unchanged = {},
                    std::shared_ptr<const StateTexts>* saved_texts = nullptr);

  // Like change_state; the change also sees the saved texts of the state it
  // changes (`before`, null when not known) and may put into `made` the text
  // of a member it sets, made from parts of `before` (its stored text must
  // be exactly dump_stored_member of the member's value; checked like the
  // unchanged members). Texts are unknown, and `made` unused, when member
  // texts are switched off.
  using TextChange = std::function<void(Json& state, const StateTexts* before, StateTexts& made)>;
  void change_state_with_texts(std::string_view project_id, const TextChange& change, std::string* compact_text,
                               const std::vector<std::string>& unchanged,
                               std::shared_ptr<const StateTexts>* saved_texts);

  // The parsed states kept in memory (limits can be changed, e.g. to compare
  // with the uncached path).
  StateCache& state_cache() const { return state_cache_; }
  void set_reuse_unchanged_workbooks(bool reuse) { reuse_unchanged_workbooks_ = reuse; }
  // Member texts: saves serialise the state member by member and keep the
  // texts with the kept state (on by default; off, a save serialises the
  // whole document as one and keeps no texts).
  void set_reuse_member_texts(bool reuse) { reuse_member_texts_ = reuse; }
  bool reuses_member_texts() const { return reuse_member_texts_; }
  // Whether a run of some students reads workbooks cut down to their rows
  // (build_student_analysis_inputs); on by default.
  void set_narrow_partial_runs(bool narrow) { narrow_partial_runs_ = narrow; }
  bool narrows_partial_runs() const { return narrow_partial_runs_; }
  // Every reused member text compared with a fresh serialisation of the
  // member; a difference fails the save (Failure internal). For tests.
  void set_check_unchanged_members(bool check) { check_unchanged_members_ = check; }

  // --- Stored inputs -------------------------------------------------------

  // Stores the file of an input field ("career", "completed_1", "completed_2",
  // "applied", "varnel", "recommendation") and records it in `files`.
  // Returns the file entry {name, path, size}. The new file is complete on
  // disk before the previous one of the field is removed.
  Json save_upload(std::string_view project_id, std::string_view field, const UploadedFile& file);

  // Stores the recommendation database with its description and digest,
  // confirms the step and empties the analysis results. Returns the state.
  Json save_recommendation_database(std::string_view project_id, const UploadedFile& file,
                                    std::string_view source, std::string_view version = "",
                                    std::string_view notes = "", std::string_view expected_sha256 = "");

  // Applies a curriculum bundle from the central web service; the school's
  // own rules, once saved, survive later bundles. Returns the state.
  Json apply_bundle(std::string_view project_id, const Json& bundle);

  // Stores the school's own (already cleaned) rules and confirms them.
  Json save_local_rules(std::string_view project_id, const Json& graduation_credits, const Json& hierarchy);

  // Absolute path of the field's stored file, or nullopt without an entry.
  // Fails when the stored path leads outside the project folder.
  std::optional<std::filesystem::path> file_path(std::string_view project_id, std::string_view field) const;
  std::optional<std::filesystem::path> file_path_in_state(std::string_view project_id, const Json& state,
                                                          std::string_view field) const;

  // Writes the normalised analysis workbooks from the editable records. A
  // workbook that this store wrote from the same rows, and that is still that
  // very file, is left in place (unless that reuse is switched off): a
  // re-analysis after an edit of one student's applications rewrites the
  // applications workbook only.
  AnalysisInputs build_analysis_inputs(std::string_view project_id);
  // The same from a state the caller has just loaded, so that a run does not
  // parse the whole document (stored results included) a second time.
  AnalysisInputs build_analysis_inputs(std::string_view project_id, const Json& state);
  // For a run of `student_ids` only: each workbook cut down to the rows of
  // those students (by student number), written into `folder` under its own
  // file name, so that an analysis of one student reads that student's rows
  // and not the school's. A workbook in which none of them has a row is
  // written (or left) in the project's folder as above and read from there,
  // so the run reads exactly what a whole run would for those students. The
  // project's workbooks that such a run does not read are left as they are:
  // nothing but an analysis reads them, and the next whole run brings them
  // up to date from the records. Throws Failure as above.
  AnalysisInputs build_student_analysis_inputs(std::string_view project_id, const Json& state,
                                               const std::set<std::string>& student_ids,
                                               const std::filesystem::path& folder);

 private:
  std::filesystem::path root_;
  mutable StateCache state_cache_;
  bool reuse_unchanged_workbooks_ = true;
  bool reuse_member_texts_ = true;
  bool check_unchanged_members_ = false;
  bool narrow_partial_runs_ = true;
  // Normalised workbooks as this store last wrote them, by path: the digest
  // of their rows and the file's identity then.
  struct WrittenWorkbook {
    std::string digest;
    platform::FileIdentity identity;
  };
  std::mutex written_workbooks_guard_;
  std::map<std::string, WrittenWorkbook, std::less<>> written_workbooks_;

  // The state to change in place: the kept one when nobody else reads it,
  // else a copy of it, else the parsed file. `texts` receives the member
  // texts kept with it.
  Json state_to_change(std::string_view project_id, std::shared_ptr<const StateTexts>* texts);
  // Saves like save_state and keeps the state itself (moved) in memory.
  // Members named in `unchanged` take their text from `texts`.
  void save_and_keep_state(std::string_view project_id, Json&& state, std::string* compact_text,
                           const StateTexts* reusable, std::shared_ptr<const StateTexts>* saved_texts);
  // Writes state.json; then calls `written` with the new file's identity
  // (null unless the file in place is the one written, which is then not to
  // be kept) and the saved member texts (null when member texts are off).
  void write_state_file(const std::string& id, Json& state, std::string* compact_text, const StateTexts* reusable,
                        const std::function<void(const platform::FileIdentity*, std::shared_ptr<StateTexts>)>& written);

  void write_normalised_workbook(const std::filesystem::path& target, const std::string& sheet_name,
                                 std::vector<std::vector<Json>> rows);
  // Decides which workbooks a run reads; `place` writes one (target in the
  // normalized folder, sheet name, rows) and answers the path to read.
  using WorkbookPlacer = std::function<std::filesystem::path(const std::filesystem::path&, const std::string&,
                                                             std::vector<std::vector<Json>>)>;
  AnalysisInputs build_inputs(std::string_view project_id, const Json& state, const WorkbookPlacer& place);
  std::mutex locks_guard_;
  std::map<std::string, std::unique_ptr<std::recursive_mutex>, std::less<>> project_locks_;
  std::recursive_mutex absent_project_lock_;
};

// What interrupted work leaves under a data root when the process is killed
// mid-way: scratch folders of uploads, analyses and imports directly under
// the root ("<prefix>-<16 hex digits>", with or without ".tmp"), and the
// temporary files that atomic writes put beside their targets
// ("<stem>.<16 hex digits>.tmp", optionally with a further extension) in
// project folders and the Varnel folder. Readers already ignore them; this
// removes them. Run it only where no other agent works on the root (after
// the single-instance check): a live agent's scratch looks the same.
// Returns the number of files and folders removed; errors are skipped.
size_t remove_leftover_temporaries(const std::filesystem::path& data_root);

// Writes the standard roster workbook ("학생정보": 학번, 이름, 입학년도,
// 현재학년, 진로희망, 희망대학, 희망학과) from a state's editable student
// records to `target`, atomically.
void write_student_workbook(const Json& state, const std::filesystem::path& target);

// Whether any of a completed field's records names at least one non-blank
// course (`courses`, or `이수과목`; a single text counts as one course).
// Records without a course give no normalised workbook: to the analysis
// such a field holds no data.
bool completed_records_hold_courses(const Json& records);

// Validates and trims a project id (Failure(input) when invalid).
std::string checked_project_id(std::string_view project_id);

}  // namespace agent
