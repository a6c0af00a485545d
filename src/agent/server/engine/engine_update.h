// The engine update: the installed engine restored at start-up, and the
// check against the central web service that installs newer engines.
//
// The central web service publishes a manifest (version, download URL,
// SHA-256) at AgentSettings::update_manifest_url (the central web service's
// URL followed by UPDATE_MANIFEST_PATH). A check reads it and, when it names an
// engine other than the active one, downloads the engine file, verifies its
// size, digest and form, installs it in the engine folder, records it in
// engine_state.json and makes it active. Checks run at start-up (a thread of
// their own), before every analysis run (at most once a minute after a
// successful one) and on request. The whole check holds the engine lock, so
// two checks never overlap and readers of the active engine wait for it.
//
// Engine folder (<engine root>/engines):
//   engine_state.json                      {"version", "sha256", "filename"}
//   analyzer_<version, "." as "_">_<first 12 hex digits of the digest>.so
//                                          installed engines (.dll on
//                                          Windows), never deleted
//   candidate_<nanoseconds since 1970>.so  during an installation only
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <thread>

#include "agent/core/json.h"

namespace agent::server {

struct AgentServices;

inline constexpr std::size_t UPDATE_MANIFEST_MAX_BYTES = 1048576;
inline constexpr std::size_t ENGINE_FILE_MAX_BYTES = 10485760;
// Seconds after a successful check during which a check without force
// answers the last status without asking the network.
inline constexpr double UPDATE_CHECK_INTERVAL_SECONDS = 60;

// What engine_state.json records. An absent or unreadable file reads as
// version "3.0.0" with an empty digest and file name.
struct EngineState {
  std::string version = "3.0.0";
  std::string sha256;
  std::string filename;
};

EngineState read_engine_state(const std::filesystem::path& state_path);
// Writes the state through "engine_state.json.tmp" beside it, renamed over
// it in one step. Throws Failure(internal) when it cannot be written.
void save_engine_state(const std::filesystem::path& state_path, const EngineState& state);

// The file name an engine is installed under, with the platform's extension.
std::string installed_engine_filename(const std::string& version, const std::string& sha256);

// Accepts https, and http only to localhost, 127.0.0.1 or ::1; throws
// Failure(input) "분석 엔진은 HTTPS 서버에서만 받을 수 있습니다." otherwise.
void validate_download_url(const std::string& url);

// GET `url` for the update (15 s, "Cache-Control: no-cache"), following
// redirects only to addresses that validate_download_url accepts. Throws
// Failure with "분석 엔진 파일의 크기가 너무 큽니다." when the body is larger
// than `max_bytes`, the HTTPS message for a refused redirect, and the
// client's message for every other failure, an error status included.
std::string download_bytes(const std::string& url, std::size_t max_bytes = ENGINE_FILE_MAX_BYTES);

// Start-up: makes the engine recorded in the state file active when its
// file is in the engine folder, still has the recorded digest and loads.
// Prints "[Agent] 저장된 분석 엔진을 불러오지 못했습니다: {error}" and keeps the
// built-in engine otherwise. Never throws.
void load_saved_analyzer(AgentServices& services);

// One update check (with `force`, the published engine is installed even
// when it is the active one). Answers a copy of the update status it leaves;
// never throws: a failure becomes the failed status and leaves the active
// engine and the state file as they were.
Json check_and_apply_engine_update(AgentServices& services, bool force = false);

// Removes the candidate files and the temporary state file that an
// installation ended by a crash or a kill left in the engine folder, and
// answers how many. Only the user's one agent may call it (a second one
// would remove a running installation's candidate).
std::size_t remove_leftover_engine_candidates(const std::filesystem::path& engine_dir);

// The start-up check without force on a thread of its own. The agent
// detaches it; `services` must outlive it.
std::thread start_update_check_thread(AgentServices& services);

}  // namespace agent::server
