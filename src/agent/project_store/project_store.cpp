#include "agent/project_store/project_store.h"

#include <algorithm>
#include <system_error>

#include "agent/platform/atomic_file.h"
#include "agent/core/failure.h"
#include "agent/platform/random.h"
#include "agent/core/time_stamps.h"
#include "agent/core/utf8.h"
#include "agent/platform/file_identity.h"
#include "agent/platform/user_folders.h"
#include "agent/core/utf8_paths.h"
#include "agent/platform/file_system.h"
#include "agent/schema/project_state.h"

namespace fs = std::filesystem;

namespace agent {
namespace {

fs::path absolute_resolved(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(fs::absolute(path), error);
  return error ? fs::absolute(path) : resolved;
}

void create_folders(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    throw Failure(FailureKind::internal, "폴더를 만들지 못했습니다: " + utf8_of(folder) + " (" + platform::error_text(error) + ")");
  }
}

// Text of an optional request value, trimmed; null and absent give "".
std::string trimmed_text(const Json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return trim_whitespace(value.get_ref<const std::string&>());
  return trim_whitespace(dump_compact_json(value));
}

// The options as every reader expects them: the mode written as its name,
// and no AI matching in mini mode.
void normalise_analysis_options(Json& state) {
  using namespace schema;
  Json& options = state[state_key::ANALYSIS_OPTIONS];
  if (!options.is_object()) options = Json::object();
  const AnalysisMode mode = read_analysis_mode(json_member(options, option_key::MODE));
  options[option_key::MODE] = analysis_mode_name(mode);
  if (!options.contains(option_key::USE_AI_RECOMMENDATION)) options[option_key::USE_AI_RECOMMENDATION] = false;
  if (mode == AnalysisMode::mini) options[option_key::USE_AI_RECOMMENDATION] = false;
}

}  // namespace

fs::path default_data_dir() {
  if (auto configured = platform::environment_value("TOLVANE_DATA_DIR")) {
    std::string value = trim_whitespace(*configured);
    if (!value.empty()) return absolute_resolved(platform::expand_home(value));
  }
  if (auto local = platform::environment_value("LOCALAPPDATA")) {
    std::string value = trim_whitespace(*local);
    if (!value.empty()) return path_from_utf8(value) / "Merrowick3";
  }
  return platform::home_folder() / ".Merrowick3";
}

std::string checked_project_id(std::string_view project_id) {
  std::string id = trim_whitespace(project_id);
  const bool valid = !id.empty() && std::all_of(id.begin(), id.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_';
  });
  if (!valid) throw Failure(FailureKind::input, INVALID_PROJECT_ID_MESSAGE);
  return id;
}

ProjectStore::ProjectStore(std::optional<fs::path> root, StateCacheLimits cache_limits)
    : state_cache_(cache_limits) {
  root_ = absolute_resolved(root ? *root : default_data_dir());
  create_folders(root_ / "projects");
}

fs::path ProjectStore::project_dir(std::string_view project_id) const {
  return root_ / "projects" / checked_project_id(project_id);
}

fs::path ProjectStore::state_path(std::string_view project_id) const {
  return project_dir(project_id) / "state.json";
}

Json ProjectStore::list_projects() const {
  Json projects = Json::array();
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(root_ / "projects", error)) {
    std::error_code entry_error;
    if (!entry.is_directory(entry_error)) continue;
    const fs::path state_file = entry.path() / "state.json";
    if (!fs::is_regular_file(state_file, entry_error)) continue;
    try {
      Json state = parse_json(read_file_bytes(state_file));
      if (!state.is_object()) continue;
      projects.push_back(state.contains("project") && state["project"].is_object() ? state["project"]
                                                                                   : Json::object());
    } catch (const std::exception&) {
      // An unreadable state is left out of the list; loading it reports why.
    }
  }
  auto updated_at = [](const Json& project) -> std::string {
    auto it = project.find("updated_at");
    if (it == project.end() || it->is_null()) return "";
    return it->is_string() ? it->get<std::string>() : dump_compact_json(*it);
  };
  std::vector<Json> sorted(projects.begin(), projects.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [&](const Json& a, const Json& b) { return updated_at(a) > updated_at(b); });
  return Json(sorted);
}

Json ProjectStore::create_project(const Json& name, const Json& school_id, const Json& school_name,
                                  const Json& admission_year) {
  const std::string id = random_uuid_hex();
  const std::string now = utc_now();
  std::string project_name = trimmed_text(name);
  if (project_name.empty()) project_name = DEFAULT_PROJECT_NAME;

  using namespace schema;
  Json project = Json::object();
  project[project_key::ID] = id;
  project[project_key::NAME] = project_name;
  project[project_key::SCHOOL_ID] = trimmed_text(school_id);
  project[project_key::SCHOOL_NAME] = trimmed_text(school_name);
  project[project_key::ADMISSION_YEAR] = admission_year;
  project[project_key::TARGET_GRADE] = DEFAULT_TARGET_GRADE;
  project["created_at"] = now;
  project["updated_at"] = now;
  project["analyzer_version"] = "3.0.0";

  Json state = Json::object();
  state[state_key::SCHEMA_VERSION] = SCHEMA_VERSION;
  state[state_key::PROJECT] = project;
  state[state_key::ANALYSIS_OPTIONS] = {{option_key::MODE, analysis_mode_name(AnalysisMode::full)},
                                        {option_key::USE_AI_RECOMMENDATION, false}};
  state[state_key::RECOMMENDATION_DATABASE] = Json::object();
  state[state_key::FILES] = Json::object();
  state[state_key::CURRICULUM_SNAPSHOT] = Json::object();
  state[state_key::STUDENT_INSPECTION] = Json::object();
  state[state_key::COMPLETED_INSPECTIONS] = Json::object();
  state[state_key::CENTRAL_HIERARCHY_SNAPSHOT] = Json::object();
  state[state_key::CENTRAL_GRADUATION_CREDITS] = Json::object();
  state[state_key::HIERARCHY_SNAPSHOT] = Json::object();
  state[state_key::GRADUATION_CREDITS] = Json::object();
  state[state_key::WIZARD_CONFIRMATIONS] = Json::object();
  state[state_key::ANALYSIS_RESULTS] = Json::object();
  state[state_key::ANALYSIS_SUMMARY] = Json::object();
  state[state_key::EDITABLE_DATA] = {{editable_key::STUDENTS, Json::array()},
                                     {editable_key::COMPLETED_1, Json::array()},
                                     {editable_key::COMPLETED_2, Json::array()},
                                     {editable_key::APPLIED, Json::array()}};
  state[state_key::EDIT_HISTORY] = Json::array();
  state[state_key::APPLIED_INSPECTION] = Json::object();

  const fs::path folder = project_dir(id);
  create_folders(folder / "uploads");
  create_folders(folder / "config");
  auto lock = lock_project(id);
  save_state(id, state);
  return state;
}

std::shared_ptr<const Json> ProjectStore::view_state(std::string_view project_id) const {
  const fs::path path = state_path(project_id);
  std::error_code error;
  if (!fs::is_regular_file(path, error)) throw Failure(FailureKind::not_found, PROJECT_NOT_FOUND_MESSAGE);
  // The identity is taken before the file is read: should the file be
  // replaced in between, the entry kept below carries the older identity and
  // the next look misses.
  const std::optional<platform::FileIdentity> identity = platform::file_identity(path);
  const std::string id = checked_project_id(project_id);
  if (identity) {
    if (std::shared_ptr<const Json> kept = state_cache_.find(id, *identity)) return kept;
  }
  std::string text;
  try {
    text = read_file_bytes(path);
  } catch (const Failure&) {
    throw Failure(FailureKind::input, "프로젝트 상태 파일을 읽지 못했습니다.");
  }
  auto state = std::make_shared<Json>();
  try {
    *state = parse_json(text);
  } catch (const Failure& failure) {
    throw Failure(FailureKind::input, std::string("프로젝트 상태 파일이 손상되었습니다: ") + failure.what());
  }
  if (!state->is_object()) throw Failure(FailureKind::input, "프로젝트 상태 파일이 손상되었습니다.");
  normalise_analysis_options(*state);
  if (identity) state_cache_.keep(id, *identity, state);
  return state;
}

Json ProjectStore::load_state(std::string_view project_id) const { return *view_state(project_id); }

Json ProjectStore::state_to_change(std::string_view project_id, std::shared_ptr<const StateTexts>* texts) {
  const std::string id = checked_project_id(project_id);
  texts->reset();
  if (const std::optional<platform::FileIdentity> identity = platform::file_identity(state_path(id))) {
    if (std::shared_ptr<Json> kept = state_cache_.take(id, *identity, texts)) {
      // Nobody else holds it: it is ours to change. A reader still holding it
      // keeps reading its own, unchanged, copy.
      if (kept.use_count() == 1) return std::move(*kept);
      return *kept;
    }
  }
  return load_state(id);
}

namespace {

// An object whose members are all arrays: a member holding tables.
bool holds_tables(const Json& value) {
  if (!value.is_object()) return false;
  for (const auto& [key, table] : value.get_ref<const Json::object_t&>()) {
    if (!table.is_array()) return false;
  }
  return true;
}

// The stored document assembled member by member (see dump_stored_member):
// a member found in `reusable` is copied, every other one serialised; the
// texts of all of them go to `texts`.
std::string stored_from_members(const Json& state, const StateTexts* reusable, bool check, StateTexts& texts) {
  const Json::object_t& members = state.get_ref<const Json::object_t&>();
  if (members.empty()) return "{}";
  std::vector<const std::string*> parts;
  size_t size = 3;
  for (const auto& [key, value] : members) {
    std::shared_ptr<const MemberText> text;
    if (reusable) {
      auto found = reusable->find(key);
      if (found != reusable->end()) text = found->second;
    }
    if (text && check && dump_stored_member(value) != text->stored) {
      throw Failure(FailureKind::internal, "저장할 상태의 '" + key + "' 항목이 바뀌었는데 바뀌지 않은 것으로 표시되었습니다.");
    }
    if (!text) {
      auto made = std::make_shared<MemberText>();
      if (key == schema::state_key::ANALYSIS_RESULTS && holds_tables(value)) {
        // Row by row, so that a later run of some students can keep the
        // texts of the other students' rows.
        std::vector<std::string> row_texts;
        std::vector<std::pair<std::string, std::vector<std::string_view>>> tables;
        for (const auto& [table, rows] : value.get_ref<const Json::object_t&>()) {
          for (const Json& row : rows) row_texts.push_back(dump_stored_table_row(row));
        }
        size_t next = 0;
        for (const auto& [table, rows] : value.get_ref<const Json::object_t&>()) {
          auto& views = tables.emplace_back(table, std::vector<std::string_view>()).second;
          for (size_t r = 0; r < rows.size(); ++r) views.push_back(row_texts[next++]);
        }
        made->stored = stored_tables_member(tables, made->rows);
      } else {
        made->stored = dump_stored_member(value);
      }
      made->compact = compact_from_stored_json(made->stored);
      text = std::move(made);
    }
    size += key.size() + text->stored.size() + 8;
    texts[key] = std::move(text);
  }
  std::string out;
  out.reserve(size);
  out += '{';
  bool first = true;
  for (const auto& [key, value] : members) {
    if (!first) out += ',';
    first = false;
    out += "\n  ";
    out += dump_compact_json(Json(key));
    out += ": ";
    out += texts.find(key)->second->stored;
  }
  out += "\n}";
  return out;
}

// The compact form of the state whose member texts are `texts`.
std::string compact_from_members(const Json& state, const StateTexts& texts) {
  const Json::object_t& members = state.get_ref<const Json::object_t&>();
  size_t size = 2;
  for (const auto& [key, text] : texts) size += key.size() + text->compact.size() + 4;
  std::string out;
  out.reserve(size);
  out += '{';
  bool first = true;
  for (const auto& [key, value] : members) {
    if (!first) out += ',';
    first = false;
    out += dump_compact_json(Json(key));
    out += ':';
    out += texts.find(key)->second->compact;
  }
  out += '}';
  return out;
}

// analysis_options is normalised after each save (normalise_analysis_options),
// so the kept state's member may differ from its saved text: never kept.
void forget_normalised_members(StateTexts& texts) { texts.erase(schema::state_key::ANALYSIS_OPTIONS); }

}  // namespace

void ProjectStore::write_state_file(
    const std::string& id, Json& state, std::string* compact_text, const StateTexts* reusable,
    const std::function<void(const platform::FileIdentity*, std::shared_ptr<StateTexts>)>& written) {
  const fs::path folder = project_dir(id);
  if (!state.contains("schema_version")) state["schema_version"] = SCHEMA_VERSION;
  if (!state.contains("project") || !state["project"].is_object()) state["project"] = Json::object();
  state["project"]["updated_at"] = utc_now();
  create_folders(folder);
  auto lock = lock_project(id);
  std::shared_ptr<StateTexts> texts;
  std::string stored;
  if (reuse_member_texts_) {
    texts = std::make_shared<StateTexts>();
    stored = stored_from_members(state, reusable, check_unchanged_members_, *texts);
  } else {
    stored = dump_stored_json(state);
  }
  const fs::path path = folder / "state.json";
  // The entry for the old file is dropped before it is replaced; the new one
  // is kept only when the file in place after the rename is the one written
  // (a rename keeps the file's identity), so a copy never outlives its file.
  state_cache_.drop(id);
  std::optional<platform::FileIdentity> identity;
  write_file_atomically_before_rename(path, stored, [&](const fs::path& temporary) { identity = platform::file_identity(temporary); });
  if (compact_text) *compact_text = texts ? compact_from_members(state, *texts) : compact_from_stored_json(stored);
  const bool in_place = identity && platform::file_identity(path) == identity;
  written(in_place ? &*identity : nullptr, std::move(texts));
}

void ProjectStore::save_state(std::string_view project_id, Json& state, std::string* compact_text) {
  const std::string id = checked_project_id(project_id);
  write_state_file(id, state, compact_text, nullptr,
                   [&](const platform::FileIdentity* identity, std::shared_ptr<StateTexts> texts) {
                     if (!identity) return;
                     auto kept = std::make_shared<Json>(state);
                     normalise_analysis_options(*kept);
                     if (texts) forget_normalised_members(*texts);
                     state_cache_.keep(id, *identity, std::move(kept), std::move(texts));
                   });
}

void ProjectStore::save_and_keep_state(std::string_view project_id, Json&& state, std::string* compact_text,
                                       const StateTexts* reusable,
                                       std::shared_ptr<const StateTexts>* saved_texts) {
  const std::string id = checked_project_id(project_id);
  if (saved_texts) saved_texts->reset();
  write_state_file(id, state, compact_text, reusable,
                   [&](const platform::FileIdentity* identity, std::shared_ptr<StateTexts> texts) {
                     if (texts) forget_normalised_members(*texts);
                     if (saved_texts) *saved_texts = texts;
                     if (!identity) return;
                     normalise_analysis_options(state);
                     state_cache_.keep(id, *identity, std::make_shared<Json>(std::move(state)), std::move(texts));
                   });
}

std::unique_lock<std::recursive_mutex> ProjectStore::lock_project(std::string_view project_id) {
  const std::string id = checked_project_id(project_id);
  // Ids without a project folder share one lock, so that requests naming
  // made-up ids cannot grow the table; such requests fail at their load.
  std::error_code error;
  if (!fs::is_directory(root_ / "projects" / id, error)) {
    return std::unique_lock<std::recursive_mutex>(absent_project_lock_);
  }
  std::recursive_mutex* mutex = nullptr;
  {
    std::lock_guard<std::mutex> guard(locks_guard_);
    auto& slot = project_locks_[id];
    if (!slot) slot = std::make_unique<std::recursive_mutex>();
    mutex = slot.get();
  }
  return std::unique_lock<std::recursive_mutex>(*mutex);
}

Json ProjectStore::update_state(std::string_view project_id, const std::function<void(Json&)>& change,
                                std::string* compact_text) {
  auto lock = lock_project(project_id);
  Json state = load_state(project_id);
  change(state);
  save_state(project_id, state, compact_text);
  return state;
}

void ProjectStore::change_state(std::string_view project_id, const std::function<void(Json&)>& change,
                                std::string* compact_text, const std::vector<std::string>& unchanged,
                                std::shared_ptr<const StateTexts>* saved_texts) {
  change_state_with_texts(
      project_id, [&](Json& state, const StateTexts*, StateTexts&) { change(state); }, compact_text, unchanged,
      saved_texts);
}

void ProjectStore::change_state_with_texts(std::string_view project_id, const TextChange& change,
                                           std::string* compact_text, const std::vector<std::string>& unchanged,
                                           std::shared_ptr<const StateTexts>* saved_texts) {
  auto lock = lock_project(project_id);
  // A change that throws leaves nothing behind: the state it was changing is
  // no longer kept, and the file still holds the last save.
  std::shared_ptr<const StateTexts> texts;
  Json state = state_to_change(project_id, &texts);
  if (!reuse_member_texts_) texts.reset();
  StateTexts made;
  change(state, texts.get(), made);
  StateTexts reusable;
  if (texts) {
    for (const std::string& key : unchanged) {
      auto found = texts->find(key);
      if (found != texts->end()) reusable.emplace(key, found->second);
    }
  }
  texts.reset();
  for (auto& [key, text] : made) reusable[key] = std::move(text);
  save_and_keep_state(project_id, std::move(state), compact_text, &reusable, saved_texts);
}

}  // namespace agent
