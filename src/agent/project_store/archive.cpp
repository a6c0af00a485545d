#include "agent/project_store/archive.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "agent/platform/atomic_file.h"
#include "agent/core/failure.h"
#include "agent/core/file_names.h"
#include "agent/platform/random.h"
#include "agent/platform/scratch_folder.h"
#include "agent/core/time_stamps.h"
#include "agent/core/utf8.h"
#include "agent/core/utf8_paths.h"
#include "agent/platform/crypto.h"
#include "agent/platform/file_system.h"
#include "agent/platform/zip_archive.h"

namespace fs = std::filesystem;

namespace agent {
namespace {

constexpr size_t HEADER_BYTES = PROJECT_MAGIC_BYTES + 1;
// Salt and nonce plus at least one byte: anything shorter is not even a
// damaged ciphertext.
constexpr size_t MIN_ENCRYPTED_BODY_BYTES = ARCHIVE_SALT_BYTES + ARCHIVE_NONCE_BYTES + 1;

static_assert(ARCHIVE_KEY_BYTES == platform::AES_256_GCM_KEY_BYTES);
static_assert(ARCHIVE_TAG_BYTES == platform::AES_256_GCM_TAG_BYTES);

std::string_view magic() { return std::string_view(PROJECT_MAGIC, PROJECT_MAGIC_BYTES); }

[[noreturn]] void crypto_failure() {
  throw Failure(FailureKind::internal, "프로젝트 파일을 암호화하지 못했습니다.");
}

// The key of derive_key, wiped when it goes.
platform::SecretBytes derived_key(std::string_view password, std::string_view salt) {
  try {
    return platform::pbkdf2_hmac_sha256(password, salt, PBKDF2_ITERATIONS, ARCHIVE_KEY_BYTES);
  } catch (const platform::CryptoLibraryFailure&) {
    throw Failure(FailureKind::internal, "암호 키를 만들지 못했습니다.");
  }
}

std::string seal(std::string_view plain, std::string_view password, std::string_view salt,
                 std::string_view nonce) {
  const platform::SecretBytes key = derived_key(password, salt);
  try {
    return platform::aes256_gcm_seal(plain, key.view(), nonce, magic());
  } catch (const platform::CryptoLibraryFailure&) {
    crypto_failure();
  }
}

// The zip inside an encrypted archive. Every way this can fail (wrong key,
// altered bytes, no room for the tag) is one answer: the teacher cannot
// tell them apart and an attacker should not either.
std::string open_sealed(std::string_view body, std::string_view password) {
  const std::string_view salt = body.substr(0, ARCHIVE_SALT_BYTES);
  const std::string_view nonce = body.substr(ARCHIVE_SALT_BYTES, ARCHIVE_NONCE_BYTES);
  const std::string_view sealed = body.substr(ARCHIVE_SALT_BYTES + ARCHIVE_NONCE_BYTES);
  const Failure wrong(FailureKind::permission, ARCHIVE_WRONG_PASSWORD_MESSAGE);
  // Too short for the tag: no key can open it, so spare the derivation.
  if (sealed.size() < ARCHIVE_TAG_BYTES) throw wrong;

  const platform::SecretBytes key = derived_key(password, salt);
  std::optional<std::string> plain;
  try {
    plain = platform::aes256_gcm_open(sealed, key.view(), nonce, magic());
  } catch (const platform::CryptoLibraryFailure&) {
    crypto_failure();
  }
  if (!plain) throw wrong;
  return std::move(*plain);
}

// The teacher's words for a failure of the zip container.
Failure zip_failure(const platform::ZipError& error) {
  using Step = platform::ZipError::Step;
  const std::string tail = error.reason().empty() ? "." : ": " + error.reason();
  switch (error.step()) {
    case Step::make:
      return Failure(FailureKind::internal, "프로젝트 파일을 만들지 못했습니다" + tail);
    case Step::add:
      return Failure(FailureKind::internal, "프로젝트 파일에 " + error.entry() + "을(를) 넣지 못했습니다" + tail);
    case Step::compress:
      return Failure(FailureKind::internal, "프로젝트 파일을 압축하지 못했습니다" + tail);
    case Step::open:
      return Failure(FailureKind::input, "프로젝트 파일의 압축을 풀지 못했습니다" + tail);
    case Step::list:
      return Failure(FailureKind::input, ARCHIVE_DAMAGED_MESSAGE);
    case Step::read:
      return Failure(FailureKind::input, "프로젝트 파일의 내용을 읽지 못했습니다" + tail);
    case Step::over_budget:
      return Failure(FailureKind::input, ARCHIVE_TOO_LARGE_MESSAGE);
  }
  return Failure(FailureKind::internal, "프로젝트 파일을 처리하지 못했습니다.");
}

// Regular files below the project folder, as the folder walk yields them.
// Links are not followed: a project folder made by the agent holds none, and
// an archive must not carry files from outside the folder.
std::vector<fs::path> project_files(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  fs::recursive_directory_iterator walk(folder, fs::directory_options::none, error);
  const fs::recursive_directory_iterator end;
  for (; !error && walk != end; walk.increment(error)) {
    std::error_code entry_error;
    if (walk->is_symlink(entry_error)) {
      walk.disable_recursion_pending();
      continue;
    }
    if (!walk->is_regular_file(entry_error)) continue;
    const fs::path relative = walk->path().lexically_relative(folder);
    // An imported project keeps the manifest of its archive; the new
    // archive's own manifest takes its place.
    if (relative == fs::path(ARCHIVE_MANIFEST_NAME)) continue;
    files.push_back(relative);
  }
  if (error) throw Failure(FailureKind::internal, "프로젝트 폴더를 읽지 못했습니다: " + platform::error_text(error));
  return files;
}

bool is_windows_reserved_name(std::string_view component) {
  std::string stem(component.substr(0, component.find('.')));
  std::transform(stem.begin(), stem.end(), stem.begin(), [](unsigned char c) { return std::toupper(c); });
  static const std::set<std::string> reserved = {"CON", "PRN", "AUX", "NUL"};
  if (reserved.count(stem) != 0) return true;
  return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
         stem[3] >= '1' && stem[3] <= '9';
}

// Whether an entry name, read on Windows or Linux, names a place inside the
// folder it is extracted into and nothing else. Windows reads "\" as a
// separator, "C:" as a drive, "a:b" as a stream of a, drops trailing dots and
// blanks and maps CON, NUL and the like to devices, so all of those are
// refused with the plainly escaping "/x" and "../x". A trailing "/" marks a
// folder entry.
bool is_safe_entry_name(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return false;
    if (std::string_view("\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  std::string_view rest = name;
  if (rest.back() == '/') rest.remove_suffix(1);
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view component = rest.substr(start, end - start);
    if (component.empty() || component == "." || component == "..") return false;
    if (component.back() == '.' || component.back() == ' ') return false;
    if (is_windows_reserved_name(component)) return false;
    start = end + 1;
  }
  return true;
}

std::string folded_ascii(std::string_view text) {
  std::string folded(text);
  std::transform(folded.begin(), folded.end(), folded.begin(), [](unsigned char c) { return std::tolower(c); });
  return folded;
}

struct ArchiveEntry {
  uint64_t index = 0;
  std::string name;  // UTF-8, without the trailing "/" of a folder entry
  bool folder = false;
  bool skipped = false;  // a repeated manifest.json, not extracted
};

// The entries of the zip, checked in the order the teacher's messages
// assume: size of the listing, the essential entries, then every name.
std::vector<ArchiveEntry> checked_entries(const platform::ZipReader& zip, const ArchiveLimits& limits) {
  const uint64_t count = zip.entry_count();
  if (count > limits.max_entries) {
    throw Failure(FailureKind::input, ARCHIVE_TOO_MANY_ENTRIES_MESSAGE);
  }
  std::vector<ArchiveEntry> entries;
  bool has_state = false;
  bool has_manifest = false;
  for (uint64_t index = 0; index < count; ++index) {
    ArchiveEntry entry{index, zip.name(index), false};
    has_state = has_state || entry.name == "state.json";
    has_manifest = has_manifest || entry.name == ARCHIVE_MANIFEST_NAME;
    entries.push_back(std::move(entry));
  }
  if (!has_state || !has_manifest) throw Failure(FailureKind::input, ARCHIVE_MISSING_ESSENTIALS_MESSAGE);

  std::set<std::string> seen;
  uint64_t declared = 0;
  for (ArchiveEntry& entry : entries) {
    if (!is_safe_entry_name(entry.name)) throw Failure(FailureKind::input, ARCHIVE_UNSAFE_PATH_MESSAGE);
    const platform::ZipFileType type = zip.file_type(entry.index);
    entry.folder = entry.name.back() == '/';
    // Links and devices are never extracted: only files and folders.
    if (type == platform::ZipFileType::folder) {
      entry.folder = true;
    } else if (type == platform::ZipFileType::other) {
      throw Failure(FailureKind::input, ARCHIVE_UNSAFE_PATH_MESSAGE);
    }
    if (entry.name.back() == '/') entry.name.pop_back();
    if (entry.folder && (entry.name == "state.json" || entry.name == ARCHIVE_MANIFEST_NAME)) {
      throw Failure(FailureKind::input, ARCHIVE_MISSING_ESSENTIALS_MESSAGE);
    }
    // Windows folds case, so names differing only in case would overwrite
    // each other there. Earlier versions exported an imported project with
    // the folder's old manifest.json after the archive's own one: the first
    // is the archive's, the later ones are left out rather than refusing
    // the project.
    if (!seen.insert(folded_ascii(entry.name)).second) {
      if (entry.folder || entry.name != ARCHIVE_MANIFEST_NAME) {
        throw Failure(FailureKind::input, ARCHIVE_DAMAGED_MESSAGE);
      }
      entry.skipped = true;
      continue;
    }

    if (const std::optional<uint64_t> size = zip.declared_size(entry.index)) {
      // The declared sizes are a cheap early refusal; the real bytes are
      // counted again while extracting.
      declared += std::min<uint64_t>(*size, limits.max_extracted_bytes + 1);
      if (declared > limits.max_extracted_bytes) throw Failure(FailureKind::input, ARCHIVE_TOO_LARGE_MESSAGE);
    }
  }
  return entries;
}


void create_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) throw Failure(FailureKind::internal, "프로젝트 폴더를 만들지 못했습니다: " + platform::error_text(error));
}

void extract_file(const platform::ZipReader& zip, const ArchiveEntry& entry, const fs::path& target, uint64_t& budget) {
  create_folder(target.parent_path());
  std::error_code error;
  // The folder is new and private, so an existing file here means two
  // entries that the file system takes for one name.
  if (fs::exists(fs::symlink_status(target, error))) throw Failure(FailureKind::input, ARCHIVE_DAMAGED_MESSAGE);
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) throw Failure(FailureKind::internal, "프로젝트 파일을 풀어 놓지 못했습니다: " + entry.name);
  zip.read(entry.index, budget,
           [&](const char* data, size_t size) { out.write(data, static_cast<std::streamsize>(size)); });
  out.close();
  if (!out) throw Failure(FailureKind::internal, "프로젝트 파일을 풀어 놓지 못했습니다: " + entry.name);
}

Json read_archived_state(const platform::ZipReader& zip, const ArchiveEntry& entry, const ArchiveLimits& limits,
                         uint64_t& budget) {
  uint64_t state_budget = std::min(limits.max_state_bytes, budget);
  const uint64_t before = state_budget;
  std::string text;
  zip.read(entry.index, state_budget, [&](const char* data, size_t size) { text.append(data, size); });
  budget -= before - state_budget;
  Json state;
  try {
    state = parse_json(text);
  } catch (const Failure& failure) {
    throw Failure(FailureKind::input, std::string("프로젝트 상태 정보를 읽지 못했습니다: ") + failure.what());
  }
  // Without a project object the new project could have no id or name.
  if (!state.is_object() || !state.contains("project") || !state["project"].is_object()) {
    throw Failure(FailureKind::input, ARCHIVE_MISSING_ESSENTIALS_MESSAGE);
  }
  return state;
}

Json kept_project_name(const Json& project) {
  auto it = project.find("name");
  if (it == project.end() || it->is_null()) return IMPORTED_PROJECT_DEFAULT_NAME;
  if (it->is_string() && trim_whitespace(it->get_ref<const std::string&>()).empty()) {
    return IMPORTED_PROJECT_DEFAULT_NAME;
  }
  return *it;
}

// The zip of an archive file, opened with the password when it is sealed.
// A sealed zip is opened into `opened`; a plain one is viewed in place.
std::string_view zip_of_archive(std::string_view archive, std::string_view password, std::string& opened) {
  if (archive.size() < HEADER_BYTES || archive.substr(0, PROJECT_MAGIC_BYTES) != magic()) {
    throw Failure(FailureKind::input, NOT_AN_ARCHIVE_MESSAGE);
  }
  const auto flag = static_cast<unsigned char>(archive[PROJECT_MAGIC_BYTES]);
  const std::string_view body = archive.substr(HEADER_BYTES);
  if (flag == ARCHIVE_FLAG_PLAIN) return body;
  if (flag != ARCHIVE_FLAG_ENCRYPTED) throw Failure(FailureKind::input, ARCHIVE_UNSUPPORTED_VERSION_MESSAGE);
  if (password.empty()) throw Failure(FailureKind::permission, ARCHIVE_PASSWORD_REQUIRED_MESSAGE);
  if (body.size() < MIN_ENCRYPTED_BODY_BYTES) throw Failure(FailureKind::input, ARCHIVE_DAMAGED_MESSAGE);
  opened = open_sealed(body, password);
  return opened;
}

// Makes the new project from the entries of an archive's zip.
Json import_entries(ProjectStore& store, const platform::ZipReader& zip, const ArchiveLimits& limits) {
  const std::vector<ArchiveEntry> entries = checked_entries(zip, limits);

  uint64_t budget = limits.max_extracted_bytes;
  auto state_entry = std::find_if(entries.begin(), entries.end(), [](const ArchiveEntry& e) { return e.name == "state.json"; });
  Json state = read_archived_state(zip, *state_entry, limits, budget);

  const std::string new_id = random_uuid_hex();
  const fs::path target = store.project_dir(new_id);
  // Extracted beside the projects, moved into place only when complete.
  const ScratchFolder scratch(store.root(), "import-", ".tmp");
  const fs::path& working = scratch.path();
  for (const ArchiveEntry& entry : entries) {
    if (entry.skipped) continue;
    const fs::path path = working / path_from_utf8(entry.name);
    if (entry.folder) {
      create_folder(path);
    } else if (entry.name != "state.json") {
      extract_file(zip, entry, path, budget);
    }
  }

  // The state is written before the folder appears under projects/, so no
  // one ever lists the new folder with the old project's id in it.
  const std::string now = utc_now();
  // Top-level keys first: adding one may move the project object, so no
  // reference to it is held across.
  if (!state.contains("schema_version")) state["schema_version"] = SCHEMA_VERSION;
  Json& project = state["project"];
  Json name = kept_project_name(project);
  project["id"] = new_id;
  project["name"] = std::move(name);
  project["imported_at"] = now;
  project["updated_at"] = now;
  write_file_atomically(working / "state.json", dump_stored_json(state));

  std::error_code error;
  fs::rename(working, target, error);
  if (error) throw Failure(FailureKind::internal, "불러온 프로젝트를 저장하지 못했습니다: " + platform::error_text(error));
  return state;
}

}  // namespace

std::string derive_key(std::string_view password, std::string_view salt) {
  return std::string(derived_key(password, salt).view());
}

std::string archive_file_name(const Json& state) {
  const Json* project = state.is_object() && state.contains("project") ? &state["project"] : nullptr;
  if (project == nullptr || !project->is_object() || !project->contains("name")) {
    return std::string(ARCHIVE_DEFAULT_FILE_STEM) + ARCHIVE_EXTENSION;
  }
  return safe_filename(json_to_text((*project)["name"])) + ARCHIVE_EXTENSION;
}

std::string build_archive(ProjectStore& store, std::string_view project_id, std::string_view password) {
  const std::string id = checked_project_id(project_id);
  std::string container;
  {
    // Saves of the project wait until its files are read; the key
    // derivation and the encryption below need no lock.
    auto lock = store.lock_project(id);
    const Json state = store.load_state(id);
    const fs::path folder = store.project_dir(id);
    const Json project =
        state.contains("project") && state["project"].is_object() ? state["project"] : Json::object();

    Json manifest = Json::object();
    manifest["format"] = ARCHIVE_FORMAT_NAME;
    manifest["schema_version"] = state.contains("schema_version") ? state["schema_version"] : Json(SCHEMA_VERSION);
    manifest["project_id"] = id;
    manifest["project_name"] = project.contains("name") ? project["name"] : Json("");
    manifest["exported_at"] = utc_now();
    manifest["encrypted"] = !password.empty();

    try {
      platform::ZipWriter zip;
      zip.add(ARCHIVE_MANIFEST_NAME, dump_stored_json(manifest));
      for (const fs::path& relative : project_files(folder)) {
        zip.add(generic_utf8_of(relative), read_file_bytes(folder / relative));
      }
      container = zip.finish();
    } catch (const platform::ZipError& error) {
      throw zip_failure(error);
    }
  }

  std::string archive(magic());
  if (password.empty()) {
    archive += static_cast<char>(ARCHIVE_FLAG_PLAIN);
    archive += container;
    return archive;
  }
  const std::string salt = random_bytes(ARCHIVE_SALT_BYTES);
  const std::string nonce = random_bytes(ARCHIVE_NONCE_BYTES);
  archive += static_cast<char>(ARCHIVE_FLAG_ENCRYPTED);
  archive += salt;
  archive += nonce;
  archive += seal(container, password, salt, nonce);
  return archive;
}

Json import_archive(ProjectStore& store, std::string_view archive, std::string_view password,
                    const ArchiveLimits& limits) {
  std::string opened;
  try {
    const platform::ZipReader zip(zip_of_archive(archive, password, opened));
    return import_entries(store, zip, limits);
  } catch (const platform::ZipError& error) {
    throw zip_failure(error);
  }
}

}  // namespace agent
