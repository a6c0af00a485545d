// Stored input files, the recommendation database, bundles and school rules.
#include <algorithm>
#include <array>
#include <system_error>

#include "agent/platform/atomic_file.h"
#include "agent/platform/digest.h"
#include "agent/core/failure.h"
#include "agent/core/file_names.h"
#include "agent/core/time_stamps.h"
#include "agent/core/utf8.h"
#include "agent/project_store/project_store.h"
#include "agent/schema/project_state.h"
#include "agent/core/utf8_paths.h"

namespace fs = std::filesystem;

namespace agent {
namespace {

constexpr std::array<std::string_view, 6> INPUT_FIELDS = {"career",  "completed_1", "completed_2",
                                                          "applied", "varnel",      "recommendation"};

std::string ascii_lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool ends_with_xlsx(const std::string& name) {
  return name.size() >= 5 && ascii_lower(name.substr(name.size() - 5)) == ".xlsx";
}

// Whether `path` lies inside `folder` (both absolute, links resolved).
bool is_inside(const fs::path& path, const fs::path& folder) {
  auto folder_it = folder.begin();
  auto path_it = path.begin();
  for (; folder_it != folder.end(); ++folder_it, ++path_it) {
    if (folder_it->empty()) continue;  // trailing separator
    if (path_it == path.end() || *path_it != *folder_it) return false;
  }
  return true;
}

}  // namespace

Json ProjectStore::save_upload(std::string_view project_id, std::string_view field_name, const UploadedFile& file) {
  auto lock = lock_project(project_id);
  Json state = load_state(project_id);
  const std::string field = trim_whitespace(field_name);
  if (std::find(INPUT_FIELDS.begin(), INPUT_FIELDS.end(), field) == INPUT_FIELDS.end()) {
    throw Failure(FailureKind::input, "지원하지 않는 파일 항목입니다.");
  }
  const fs::path folder = project_dir(project_id) / (field == "recommendation" ? "config" : "uploads");
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) throw Failure(FailureKind::internal, "업로드 폴더를 만들지 못했습니다.");

  const std::string name = safe_filename(file.filename.empty() ? field + ".xlsx" : file.filename);
  const std::string stored_name = field + "_" + name;
  const fs::path target = folder / path_from_utf8(stored_name);

  // The new file is complete before the old one goes, so a failed write
  // never leaves the field without a file.
  write_file_atomically(target, file.content);
  const std::string prefix = field + "_";
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    std::error_code entry_error;
    const std::string entry_name = utf8_file_name(entry.path());
    if (entry_name == stored_name || !entry.is_regular_file(entry_error)) continue;
    if (entry_name.rfind(prefix, 0) == 0) fs::remove(entry.path(), entry_error);
  }

  Json entry = Json::object();
  entry["name"] = name;
  entry["path"] = (field == "recommendation" ? "config/" : "uploads/") + stored_name;
  entry["size"] = static_cast<uint64_t>(file.content.size());
  json_object_at(state, "files")[field] = entry;
  save_state(project_id, state);
  return entry;
}

Json ProjectStore::save_recommendation_database(std::string_view project_id, const UploadedFile& file,
                                                std::string_view source_text, std::string_view version,
                                                std::string_view notes, std::string_view expected_sha256) {
  const std::string source = ascii_lower(trim_whitespace(source_text));
  if (source != "local" && source != "central") {
    throw Failure(FailureKind::input, "추천과목 DB 출처가 올바르지 않습니다.");
  }
  const std::string name = safe_filename(file.filename.empty() ? "추천과목_DB.xlsx" : file.filename);
  if (!ends_with_xlsx(name)) throw Failure(FailureKind::input, "추천과목 DB는 XLSX 파일만 사용할 수 있습니다.");
  if (file.content.empty()) throw Failure(FailureKind::input, "추천과목 DB 파일이 비어 있습니다.");
  const std::string digest = sha256_hex(file.content);
  const std::string expected = ascii_lower(trim_whitespace(expected_sha256));
  if (!expected.empty() && expected != digest) {
    throw Failure(FailureKind::input, "추천과목 DB의 SHA-256 값이 일치하지 않습니다.");
  }

  auto lock = lock_project(project_id);
  UploadedFile named{name, file.content};
  Json entry = save_upload(project_id, "recommendation", named);
  Json state = load_state(project_id);
  Json description = entry;
  description["source"] = source;
  description["version"] = trim_whitespace(version);
  description["notes"] = trim_whitespace(notes);
  description["sha256"] = digest;
  description["applied_at"] = utc_now();
  state[schema::state_key::RECOMMENDATION_DATABASE] = description;
  schema::set_step_confirmation(state, schema::step_key::RECOMMENDATION, true);
  state[schema::state_key::ANALYSIS_RESULTS] = Json::object();
  state[schema::state_key::ANALYSIS_SUMMARY] = Json::object();
  save_state(project_id, state);
  return state;
}

Json ProjectStore::apply_bundle(std::string_view project_id, const Json& bundle_value) {
  const Json bundle = bundle_value.is_object() ? bundle_value : Json::object();
  return update_state(project_id, [&](Json& state) {
    using namespace schema::project_key;
    Json& project = json_object_at(state, schema::state_key::PROJECT);
    for (const char* key : {SCHOOL_ID, SCHOOL_NAME, ADMISSION_YEAR}) {
      if (bundle.contains(key)) project[key] = bundle[key];
    }
    project[CURRICULUM_VERSION] = bundle.contains(CURRICULUM_VERSION) ? bundle[CURRICULUM_VERSION] : Json("");
    state[schema::state_key::CURRICULUM_SNAPSHOT] = bundle.contains("curriculum") ? bundle["curriculum"] : Json::object();
    const Json hierarchy = bundle.contains("hierarchy") && bundle["hierarchy"].is_object() ? bundle["hierarchy"]
                                                                                           : Json::object();
    const Json credits = bundle.contains("graduation_credits") && bundle["graduation_credits"].is_object()
                             ? bundle["graduation_credits"]
                             : Json::object();
    state[schema::state_key::CENTRAL_HIERARCHY_SNAPSHOT] = hierarchy;
    state[schema::state_key::CENTRAL_GRADUATION_CREDITS] = credits;
    if (!schema::is_step_confirmed(state, schema::step_key::RULES)) {
      state[schema::state_key::HIERARCHY_SNAPSHOT] = hierarchy;
      state[schema::state_key::GRADUATION_CREDITS] = credits;
    }
  });
}

Json ProjectStore::save_local_rules(std::string_view project_id, const Json& graduation_credits,
                                    const Json& hierarchy) {
  return update_state(project_id, [&](Json& state) {
    state[schema::state_key::GRADUATION_CREDITS] = graduation_credits;
    state[schema::state_key::HIERARCHY_SNAPSHOT] = hierarchy;
    schema::set_step_confirmation(state, schema::step_key::RULES, true);
  });
}

std::optional<fs::path> ProjectStore::file_path(std::string_view project_id, std::string_view field) const {
  return file_path_in_state(project_id, load_state(project_id), field);
}

std::optional<fs::path> ProjectStore::file_path_in_state(std::string_view project_id, const Json& state,
                                                         std::string_view field) const {
  auto files = state.find("files");
  if (files == state.end() || !files->is_object()) return std::nullopt;
  auto entry = files->find(std::string(field));
  if (entry == files->end() || !entry->is_object() || entry->empty()) return std::nullopt;
  auto path_value = entry->find("path");
  if (path_value == entry->end() || !path_value->is_string()) {
    throw Failure(FailureKind::input, "프로젝트 파일 경로가 올바르지 않습니다.");
  }
  std::error_code error;
  const fs::path folder = fs::weakly_canonical(project_dir(project_id), error);
  const fs::path resolved = fs::weakly_canonical(folder / path_from_utf8(path_value->get_ref<const std::string&>()), error);
  if (error || resolved == folder || !is_inside(resolved, folder)) {
    throw Failure(FailureKind::input, "프로젝트 파일 경로가 올바르지 않습니다.");
  }
  return resolved;
}

}  // namespace agent
