#include "agent/project_store/archive.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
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
#include "agent/platform/file_system.h"

namespace fs = std::filesystem;

namespace agent {
namespace {

constexpr size_t HEADER_BYTES = PROJECT_MAGIC_BYTES + 1;
// Salt and nonce plus at least one byte: anything shorter is not even a
// damaged ciphertext.
constexpr size_t MIN_ENCRYPTED_BODY_BYTES = ARCHIVE_SALT_BYTES + ARCHIVE_NONCE_BYTES + 1;
constexpr size_t CHUNK_BYTES = 1 << 16;
// OpenSSL takes int lengths; large buffers go through in pieces.
constexpr size_t CIPHER_CHUNK_BYTES = 1 << 20;

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }
unsigned char* bytes_of(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

std::string_view magic() { return std::string_view(PROJECT_MAGIC, PROJECT_MAGIC_BYTES); }

// A secret (key) that is wiped when it goes out of scope.
class Secret {
 public:
  explicit Secret(std::string bytes) : bytes_(std::move(bytes)) {}
  ~Secret() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  const unsigned char* data() const { return bytes_of(bytes_); }

 private:
  std::string bytes_;
};

struct CipherContext {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  ~CipherContext() { EVP_CIPHER_CTX_free(context); }
};

[[noreturn]] void crypto_failure() {
  throw Failure(FailureKind::internal, "프로젝트 파일을 암호화하지 못했습니다.");
}

std::string seal(std::string_view plain, std::string_view password, std::string_view salt,
                 std::string_view nonce) {
  const Secret key(derive_key(password, salt));
  CipherContext cipher;
  if (cipher.context == nullptr ||
      EVP_EncryptInit_ex(cipher.context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(cipher.context, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_EncryptInit_ex(cipher.context, nullptr, nullptr, key.data(), bytes_of(nonce)) != 1) {
    crypto_failure();
  }
  int written = 0;
  if (EVP_EncryptUpdate(cipher.context, nullptr, &written, bytes_of(magic()), static_cast<int>(magic().size())) != 1) {
    crypto_failure();
  }
  std::string sealed(plain.size() + ARCHIVE_TAG_BYTES, '\0');
  size_t out = 0;
  for (size_t at = 0; at < plain.size(); at += CIPHER_CHUNK_BYTES) {
    const size_t piece = std::min(CIPHER_CHUNK_BYTES, plain.size() - at);
    if (EVP_EncryptUpdate(cipher.context, bytes_of(sealed) + out, &written, bytes_of(plain) + at,
                          static_cast<int>(piece)) != 1) {
      crypto_failure();
    }
    out += static_cast<size_t>(written);
  }
  if (EVP_EncryptFinal_ex(cipher.context, bytes_of(sealed) + out, &written) != 1) crypto_failure();
  out += static_cast<size_t>(written);
  if (EVP_CIPHER_CTX_ctrl(cipher.context, EVP_CTRL_GCM_GET_TAG, static_cast<int>(ARCHIVE_TAG_BYTES),
                          bytes_of(sealed) + out) != 1) {
    crypto_failure();
  }
  sealed.resize(out + ARCHIVE_TAG_BYTES);
  return sealed;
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
  const std::string_view ciphertext = sealed.substr(0, sealed.size() - ARCHIVE_TAG_BYTES);
  std::string tag(sealed.substr(ciphertext.size()));

  const Secret key(derive_key(password, salt));
  CipherContext cipher;
  if (cipher.context == nullptr ||
      EVP_DecryptInit_ex(cipher.context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(cipher.context, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_DecryptInit_ex(cipher.context, nullptr, nullptr, key.data(), bytes_of(nonce)) != 1) {
    crypto_failure();
  }
  int written = 0;
  if (EVP_DecryptUpdate(cipher.context, nullptr, &written, bytes_of(magic()), static_cast<int>(magic().size())) != 1) {
    throw wrong;
  }
  std::string plain(ciphertext.size(), '\0');
  size_t out = 0;
  for (size_t at = 0; at < ciphertext.size(); at += CIPHER_CHUNK_BYTES) {
    const size_t piece = std::min(CIPHER_CHUNK_BYTES, ciphertext.size() - at);
    if (EVP_DecryptUpdate(cipher.context, bytes_of(plain) + out, &written, bytes_of(ciphertext) + at,
                          static_cast<int>(piece)) != 1) {
      throw wrong;
    }
    out += static_cast<size_t>(written);
  }
  if (EVP_CIPHER_CTX_ctrl(cipher.context, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()), tag.data()) != 1 ||
      EVP_DecryptFinal_ex(cipher.context, bytes_of(plain) + out, &written) != 1) {
    // Unauthenticated plaintext must not linger.
    OPENSSL_cleanse(plain.data(), plain.size());
    throw wrong;
  }
  plain.resize(out + static_cast<size_t>(written));
  return plain;
}

// --- Writing the zip --------------------------------------------------------

// An in-memory zip being written. Contents handed to add() stay owned here
// until finish(), because libzip reads them only when the archive is closed.
class ZipWriter {
 public:
  ZipWriter() {
    zip_error_t error;
    zip_error_init(&error);
    buffer_ = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (buffer_ != nullptr) zip_ = zip_open_from_source(buffer_, ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (zip_ == nullptr) {
      const std::string reason = zip_error_strerror(&error);
      zip_error_fini(&error);
      if (buffer_ != nullptr) zip_source_free(buffer_);
      throw Failure(FailureKind::internal, "프로젝트 파일을 만들지 못했습니다: " + reason);
    }
    zip_error_fini(&error);
    // Keep the buffer alive past zip_close, which would otherwise free it.
    zip_source_keep(buffer_);
  }

  ~ZipWriter() {
    if (zip_ != nullptr) zip_discard(zip_);
    zip_source_free(buffer_);
  }

  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  void add(const std::string& name, std::string content) {
    const std::string& stored = contents_.emplace_back(std::move(content));
    zip_source_t* source = zip_source_buffer(zip_, stored.data(), stored.size(), 0);
    if (source == nullptr) fail("프로젝트 파일을 만들지 못했습니다");
    const zip_int64_t index = zip_file_add(zip_, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      fail("프로젝트 파일에 " + name + "을(를) 넣지 못했습니다");
    }
    if (zip_set_file_compression(zip_, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0) {
      fail("프로젝트 파일을 압축하지 못했습니다");
    }
  }

  std::string finish() {
    if (zip_close(zip_) != 0) fail("프로젝트 파일을 만들지 못했습니다");
    zip_ = nullptr;
    contents_.clear();
    std::string bytes;
    if (zip_source_open(buffer_) != 0) throw Failure(FailureKind::internal, "프로젝트 파일을 만들지 못했습니다.");
    zip_source_seek(buffer_, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(buffer_);
    zip_source_seek(buffer_, 0, SEEK_SET);
    if (size > 0) {
      bytes.resize(static_cast<size_t>(size));
      const zip_int64_t got = zip_source_read(buffer_, bytes.data(), bytes.size());
      if (got != size) {
        zip_source_close(buffer_);
        throw Failure(FailureKind::internal, "프로젝트 파일을 만들지 못했습니다.");
      }
    }
    zip_source_close(buffer_);
    return bytes;
  }

 private:
  [[noreturn]] void fail(const std::string& what) {
    throw Failure(FailureKind::internal, what + ": " + zip_error_strerror(zip_get_error(zip_)));
  }

  zip_source_t* buffer_ = nullptr;
  zip_t* zip_ = nullptr;
  std::deque<std::string> contents_;  // a deque never moves what it holds
};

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

// --- Reading the zip --------------------------------------------------------

class ZipReader {
 public:
  // `bytes` must outlive the reader.
  explicit ZipReader(std::string_view bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source != nullptr) {
      zip_ = zip_open_from_source(source, ZIP_RDONLY, &error);
      if (zip_ == nullptr) zip_source_free(source);
    }
    if (zip_ == nullptr) {
      const std::string reason = zip_error_strerror(&error);
      zip_error_fini(&error);
      throw Failure(FailureKind::input, "프로젝트 파일의 압축을 풀지 못했습니다: " + reason);
    }
    zip_error_fini(&error);
  }
  ~ZipReader() { zip_discard(zip_); }
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  zip_t* get() const { return zip_; }

  // Streams an entry to `sink`, counting the bytes as they come out of the
  // decompressor: `budget` shrinks by each chunk and the read stops as soon
  // as it would go below zero, whatever size the entry declares.
  void read(zip_uint64_t index, uint64_t& budget, const char* over_budget_message,
            const std::function<void(const char*, size_t)>& sink) const {
    zip_file_t* file = zip_fopen_index(zip_, index, 0);
    if (file == nullptr) {
      throw Failure(FailureKind::input,
                    std::string("프로젝트 파일의 내용을 읽지 못했습니다: ") + zip_error_strerror(zip_get_error(zip_)));
    }
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> guard(file, zip_fclose);
    std::vector<char> chunk(CHUNK_BYTES);
    for (;;) {
      const zip_int64_t got = zip_fread(file, chunk.data(), chunk.size());
      if (got < 0) {
        throw Failure(FailureKind::input,
                      std::string("프로젝트 파일의 내용을 읽지 못했습니다: ") + zip_file_strerror(file));
      }
      if (got == 0) break;
      if (static_cast<uint64_t>(got) > budget) throw Failure(FailureKind::input, over_budget_message);
      budget -= static_cast<uint64_t>(got);
      sink(chunk.data(), static_cast<size_t>(got));
    }
  }

 private:
  zip_t* zip_ = nullptr;
};

// Unix file types as zip's external attributes carry them (mode << 16).
constexpr uint32_t UNIX_TYPE_MASK = 0170000;
constexpr uint32_t UNIX_TYPE_REGULAR = 0100000;
constexpr uint32_t UNIX_TYPE_DIRECTORY = 0040000;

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
  zip_uint64_t index = 0;
  std::string name;  // UTF-8, without the trailing "/" of a folder entry
  bool folder = false;
  bool skipped = false;  // a repeated manifest.json, not extracted
};

// The entries of the zip, checked in the order the teacher's messages
// assume: size of the listing, the essential entries, then every name.
std::vector<ArchiveEntry> checked_entries(const ZipReader& zip, const ArchiveLimits& limits) {
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  if (count < 0) throw Failure(FailureKind::input, ARCHIVE_DAMAGED_MESSAGE);
  if (static_cast<uint64_t>(count) > limits.max_entries) {
    throw Failure(FailureKind::input, ARCHIVE_TOO_MANY_ENTRIES_MESSAGE);
  }
  std::vector<ArchiveEntry> entries;
  bool has_state = false;
  bool has_manifest = false;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(zip.get(), index, ZIP_FL_ENC_GUESS);
    if (raw == nullptr) throw Failure(FailureKind::input, ARCHIVE_DAMAGED_MESSAGE);
    ArchiveEntry entry{index, raw, false};
    has_state = has_state || entry.name == "state.json";
    has_manifest = has_manifest || entry.name == ARCHIVE_MANIFEST_NAME;
    entries.push_back(std::move(entry));
  }
  if (!has_state || !has_manifest) throw Failure(FailureKind::input, ARCHIVE_MISSING_ESSENTIALS_MESSAGE);

  std::set<std::string> seen;
  uint64_t declared = 0;
  for (ArchiveEntry& entry : entries) {
    if (!is_safe_entry_name(entry.name)) throw Failure(FailureKind::input, ARCHIVE_UNSAFE_PATH_MESSAGE);
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(zip.get(), entry.index, 0, &system, &attributes) != 0) {
      throw Failure(FailureKind::input, ARCHIVE_DAMAGED_MESSAGE);
    }
    const uint32_t type = (attributes >> 16) & UNIX_TYPE_MASK;
    entry.folder = entry.name.back() == '/';
    if (system == ZIP_OPSYS_UNIX && type != 0) {
      // Links and devices are never extracted: only files and folders.
      if (type == UNIX_TYPE_DIRECTORY) {
        entry.folder = true;
      } else if (type != UNIX_TYPE_REGULAR) {
        throw Failure(FailureKind::input, ARCHIVE_UNSAFE_PATH_MESSAGE);
      }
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

    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(zip.get(), entry.index, 0, &stat) != 0) throw Failure(FailureKind::input, ARCHIVE_DAMAGED_MESSAGE);
    if ((stat.valid & ZIP_STAT_SIZE) != 0) {
      // The declared sizes are a cheap early refusal; the real bytes are
      // counted again while extracting.
      declared += std::min<uint64_t>(stat.size, limits.max_extracted_bytes + 1);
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

void extract_file(const ZipReader& zip, const ArchiveEntry& entry, const fs::path& target, uint64_t& budget) {
  create_folder(target.parent_path());
  std::error_code error;
  // The folder is new and private, so an existing file here means two
  // entries that the file system takes for one name.
  if (fs::exists(fs::symlink_status(target, error))) throw Failure(FailureKind::input, ARCHIVE_DAMAGED_MESSAGE);
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) throw Failure(FailureKind::internal, "프로젝트 파일을 풀어 놓지 못했습니다: " + entry.name);
  zip.read(entry.index, budget, ARCHIVE_TOO_LARGE_MESSAGE,
           [&](const char* data, size_t size) { out.write(data, static_cast<std::streamsize>(size)); });
  out.close();
  if (!out) throw Failure(FailureKind::internal, "프로젝트 파일을 풀어 놓지 못했습니다: " + entry.name);
}

Json read_archived_state(const ZipReader& zip, const ArchiveEntry& entry, const ArchiveLimits& limits,
                         uint64_t& budget) {
  uint64_t state_budget = std::min(limits.max_state_bytes, budget);
  const uint64_t before = state_budget;
  std::string text;
  zip.read(entry.index, state_budget, ARCHIVE_TOO_LARGE_MESSAGE,
           [&](const char* data, size_t size) { text.append(data, size); });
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

}  // namespace

std::string derive_key(std::string_view password, std::string_view salt) {
  std::string key(ARCHIVE_KEY_BYTES, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), bytes_of(salt),
                        static_cast<int>(salt.size()), PBKDF2_ITERATIONS, EVP_sha256(),
                        static_cast<int>(key.size()), bytes_of(key)) != 1) {
    throw Failure(FailureKind::internal, "암호 키를 만들지 못했습니다.");
  }
  return key;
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

    ZipWriter zip;
    zip.add(ARCHIVE_MANIFEST_NAME, dump_stored_json(manifest));
    for (const fs::path& relative : project_files(folder)) {
      zip.add(generic_utf8_of(relative), read_file_bytes(folder / relative));
    }
    container = zip.finish();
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
  const ZipReader zip(zip_of_archive(archive, password, opened));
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

}  // namespace agent
