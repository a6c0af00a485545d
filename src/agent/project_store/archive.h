// Project archives: one file that carries a whole project folder to another
// computer, optionally sealed with a password.
//
// File layout:
//   bytes 0-7   PROJECT_MAGIC ("ZRKPROJ3")
//   byte  8     flag: 0x00 plain, 0x01 encrypted
//   plain:      the zip container
//   encrypted:  16-byte salt, 12-byte nonce, then the zip container sealed
//               with AES-256-GCM (the magic as associated data), followed by
//               the 16-byte tag; the key is derive_key(password, salt).
// The zip (DEFLATE) holds "manifest.json" first, then every regular file
// below the project folder under its relative path with "/" separators.
//
// An import always makes a new project with a new id, so it never overwrites
// one. A file from another computer is not trusted: entry names must stay
// inside the new folder (no absolute names, "..", backslashes, drive letters
// or colons), links are refused, and the number of entries and the bytes
// written are bounded. A rejected import leaves nothing behind: entries are
// extracted into a temporary folder directly under the data root, which
// becomes the project folder in one rename only when it is complete.
//
// Passwords and keys live only in the caller's memory for the call; nothing
// here logs them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/core/json.h"
#include "agent/project_store/project_store.h"

namespace agent {

inline constexpr char PROJECT_MAGIC[] = "ZRKPROJ3";  // the 8 bytes without the terminating NUL
inline constexpr size_t PROJECT_MAGIC_BYTES = 8;
inline constexpr unsigned char ARCHIVE_FLAG_PLAIN = 0x00;
inline constexpr unsigned char ARCHIVE_FLAG_ENCRYPTED = 0x01;
inline constexpr size_t ARCHIVE_SALT_BYTES = 16;
inline constexpr size_t ARCHIVE_NONCE_BYTES = 12;
inline constexpr size_t ARCHIVE_TAG_BYTES = 16;
inline constexpr size_t ARCHIVE_KEY_BYTES = 32;
inline constexpr int PBKDF2_ITERATIONS = 600000;

inline constexpr const char* ARCHIVE_FORMAT_NAME = "Merrowick Project";
inline constexpr const char* ARCHIVE_MANIFEST_NAME = "manifest.json";
inline constexpr const char* ARCHIVE_EXTENSION = ".zrkproj";
inline constexpr const char* ARCHIVE_DEFAULT_FILE_STEM = "솔다린작업";
inline constexpr const char* IMPORTED_PROJECT_DEFAULT_NAME = "불러온 작업";

// Refusals of an import, as the teacher reads them.
inline constexpr const char* NOT_AN_ARCHIVE_MESSAGE = "솔다린 프로젝트 파일이 아닙니다.";
inline constexpr const char* ARCHIVE_PASSWORD_REQUIRED_MESSAGE = "이 프로젝트는 암호가 필요합니다.";
inline constexpr const char* ARCHIVE_DAMAGED_MESSAGE = "프로젝트 파일이 손상되었습니다.";
inline constexpr const char* ARCHIVE_WRONG_PASSWORD_MESSAGE = "암호가 틀리거나 프로젝트 파일이 손상되었습니다.";
inline constexpr const char* ARCHIVE_UNSUPPORTED_VERSION_MESSAGE = "지원하지 않는 프로젝트 파일 버전입니다.";
inline constexpr const char* ARCHIVE_MISSING_ESSENTIALS_MESSAGE = "프로젝트 필수 정보가 없습니다.";
inline constexpr const char* ARCHIVE_UNSAFE_PATH_MESSAGE = "프로젝트 안에 안전하지 않은 경로가 있습니다.";
inline constexpr const char* ARCHIVE_TOO_LARGE_MESSAGE = "프로젝트 파일의 내용이 너무 큽니다.";
inline constexpr const char* ARCHIVE_TOO_MANY_ENTRIES_MESSAGE = "프로젝트 파일에 들어 있는 파일이 너무 많습니다.";

// Bounds on what one import may write, so that a small archive cannot fill
// the disk or the memory. Bytes are counted as they are decompressed; the
// sizes a zip declares are checked first but never trusted.
struct ArchiveLimits {
  uint64_t max_entries = 10000;
  uint64_t max_extracted_bytes = 1ull << 30;  // all entries together
  uint64_t max_state_bytes = 64ull << 20;     // state.json, which is parsed in memory
};

// PBKDF2-HMAC-SHA256 over the UTF-8 password and the salt with
// PBKDF2_ITERATIONS rounds: the 32-byte key. Costs a few tenths of a second.
// Throws Failure(internal) when the crypto library fails.
std::string derive_key(std::string_view password, std::string_view salt);

// The archive of a project: plain when `password` is empty, else encrypted
// with a fresh salt and nonce. Holds the project's lock while it reads the
// folder, so no save of the project interleaves. A top-level manifest.json
// left in the folder by an earlier import is not taken over. Throws
// Failure(input) for an invalid id, Failure(not_found) for a missing project
// and Failure(internal) when a file cannot be read or the zip cannot be made.
std::string build_archive(ProjectStore& store, std::string_view project_id, std::string_view password = "");

// Makes a new project from archive bytes and returns its state (new `id`,
// the archived name or IMPORTED_PROJECT_DEFAULT_NAME, `imported_at` and
// `updated_at` now; every other key as archived). Throws Failure(permission)
// when an encrypted archive has no password or cannot be opened with it,
// Failure(input) for every other refusal, and Failure(internal) for file
// system errors. On any failure no project folder and no temporary folder
// remain. Entries of one name (case folded) are refused, except a repeated
// manifest.json, which earlier exports of imported projects carried: the
// first one is kept.
Json import_archive(ProjectStore& store, std::string_view archive, std::string_view password = "",
                    const ArchiveLimits& limits = ArchiveLimits());

// The download name of a project's archive: safe_filename of its name (or
// ARCHIVE_DEFAULT_FILE_STEM when the project object has no name) followed by
// ARCHIVE_EXTENSION.
std::string archive_file_name(const Json& state);

}  // namespace agent
