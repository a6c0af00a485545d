#include "agent/server/engine/engine_update.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <mutex>
#include <system_error>

#include "agent/platform/atomic_file.h"
#include "agent/platform/digest.h"
#include "agent/core/failure.h"
#include "agent/core/text_forms.h"
#include "agent/core/utf8_paths.h"
#include "agent/platform/dynamic_library.h"
#include "agent/platform/http_client.h"
#include "agent/server/agent_services.h"
#include "agent/server/engine/engine_module.h"

namespace fs = std::filesystem;

namespace agent::server {
namespace {

const char* const HTTPS_ONLY_MESSAGE = "분석 엔진은 HTTPS 서버에서만 받을 수 있습니다.";
const char* const TOO_LARGE_MESSAGE = "분석 엔진 파일의 크기가 너무 큽니다.";
const char* const DIGEST_MISMATCH_MESSAGE = "분석 엔진 파일의 SHA-256 값이 일치하지 않습니다.";
const char* const NO_MANIFEST_MESSAGE = "업데이트 정보를 확인할 수 없습니다.";
const char* const NO_VERSION_MESSAGE = "최신 분석 엔진 버전이 지정되지 않았습니다.";
const char* const BAD_VERSION_MESSAGE = "최신 분석 엔진 버전에 쓸 수 없는 문자가 있습니다.";

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return text;
}

// A version becomes part of a file name, so it may hold only letters,
// digits, ".", "_" and "-": no separator, drive colon or stream name.
bool is_file_name_safe_version(const std::string& version) {
  for (unsigned char c : version) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                         c == '.' || c == '_' || c == '-';
    if (!allowed) return false;
  }
  return !version.empty();
}

// A file name recorded in the state names a file in the engine folder
// itself, never one elsewhere.
bool is_plain_file_name(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("/\\:") == std::string::npos;
}

void print_line(const std::string& line) {
  std::printf("[Agent] %s\n", line.c_str());
  std::fflush(stdout);
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

void write_new_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) {
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
  }
  if (!out) throw Failure(FailureKind::internal, "분석 엔진 파일을 저장하지 못했습니다: " + utf8_file_name(path));
}

std::string candidate_filename() {
  const auto nanoseconds =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  return "candidate_" + std::to_string(nanoseconds.count()) + platform::shared_library_extension();
}

struct Installed {
  std::string filename;
  std::shared_ptr<analyzer::AnalyzerEngine> engine;
};

// Puts the verified engine bytes in the engine folder under the installed
// name and loads that file once; its instance becomes the new engine.
//
// A file of the installed name with the same full digest is kept and loaded
// as it is: on Windows a loaded library can be neither replaced nor removed,
// so reinstalling the active engine must not touch its file. Otherwise the
// bytes go to a fresh candidate file, which is renamed to the installed name
// before it is loaded (a loaded candidate could not be removed on Windows
// either); when that load fails, the installed file is removed again. No
// candidate file outlives the call.
Installed install_engine_file(const fs::path& engine_dir, const std::string& bytes, const std::string& version,
                              const std::string& sha256) {
  Installed installed{installed_engine_filename(version, sha256), nullptr};
  const fs::path target = engine_dir / installed.filename;
  std::error_code error;
  if (fs::is_regular_file(target, error) && sha256_file_hex(target) == sha256) {
    installed.engine = load_engine_module(target);
    return installed;
  }
  const fs::path candidate = engine_dir / candidate_filename();
  try {
    write_new_file(candidate, bytes);
    fs::rename(candidate, target, error);
    if (error) {
      throw Failure(FailureKind::internal,
                    "분석 엔진 파일을 설치하지 못했습니다: " + installed.filename + " (" + error.message() + ")");
    }
    try {
      installed.engine = load_engine_module(target);
    } catch (...) {
      remove_quietly(target);
      throw;
    }
  } catch (...) {
    remove_quietly(candidate);
    throw;
  }
  remove_quietly(candidate);
  return installed;
}

Json failed_status(const std::string& active_version, const std::string& error) {
  return {{"updated", false},
          {"current", active_version},
          {"message", "업데이트 서버에 연결하지 못해 현재 엔진을 사용합니다."},
          {"warning", error}};
}

}  // namespace

EngineState read_engine_state(const fs::path& state_path) {
  EngineState state;
  Json document;
  try {
    document = parse_json(read_file_bytes(state_path));
  } catch (const std::exception&) {
    return state;  // absent or unreadable
  }
  if (!document.is_object()) return state;
  if (document.contains("version")) state.version = json_to_text(document["version"]);
  if (document.contains("sha256")) state.sha256 = json_to_text(document["sha256"]);
  if (document.contains("filename")) state.filename = json_to_text(document["filename"]);
  return state;
}

void save_engine_state(const fs::path& state_path, const EngineState& state) {
  const Json document = {{"version", state.version}, {"sha256", state.sha256}, {"filename", state.filename}};
  fs::path temporary = state_path;
  temporary.replace_extension(".json.tmp");
  write_file_atomically(state_path, dump_stored_json(document), temporary);
}

std::string installed_engine_filename(const std::string& version, const std::string& sha256) {
  std::string name = "analyzer_";
  for (char c : version) name += c == '.' ? '_' : c;
  return name + "_" + sha256.substr(0, 12) + platform::shared_library_extension();
}

void validate_download_url(const std::string& url) {
  if (!platform::is_https_or_loopback_url(url)) throw Failure(HTTPS_ONLY_MESSAGE);
}

std::string download_bytes(const std::string& url, std::size_t max_bytes) {
  platform::HttpGetOptions options;
  options.max_bytes = max_bytes;
  options.timeout = std::chrono::seconds(15);
  options.too_large_message = TOO_LARGE_MESSAGE;
  // Every redirect hop must be as trustworthy as the first URL: what comes
  // back may be code that the agent runs.
  options.https_or_loopback_only = true;
  options.insecure_url_message = HTTPS_ONLY_MESSAGE;
  return platform::http_get_body(url, options);
}

void load_saved_analyzer(AgentServices& services) {
  const EngineState state = read_engine_state(services.engine_state_path);
  if (!is_plain_file_name(state.filename)) return;
  const fs::path file = services.engine_dir / path_from_utf8(state.filename);
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return;
  try {
    const std::string digest = sha256_file_hex(file);
    if (digest != lower_ascii(state.sha256)) throw Failure(DIGEST_MISMATCH_MESSAGE);
    auto engine = load_engine_module(file);
    services.engine.set_active_engine(std::move(engine), state.version, digest);
  } catch (const std::exception& failure) {
    print_line(std::string("저장된 분석 엔진을 불러오지 못했습니다: ") + failure.what());
  }
}

Json check_and_apply_engine_update(AgentServices& services, bool force) {
  EngineRegistry& registry = services.engine;
  std::lock_guard<std::recursive_mutex> guard(registry.lock());
  const double now = registry.now();
  const double last_check = registry.last_update_check();
  if (!force && last_check != 0 && now - last_check < UPDATE_CHECK_INTERVAL_SECONDS) {
    return registry.update_status();
  }
  const std::string active_version = registry.current_analyzer_version();
  const std::string active_sha256 = registry.current_engine_sha256();
  try {
    const std::string& manifest_url = services.settings.update_manifest_url;
    validate_download_url(manifest_url);
    const Json manifest = parse_json(download_bytes(manifest_url, UPDATE_MANIFEST_MAX_BYTES));
    const Json* ok = manifest.is_object() && manifest.contains("ok") ? &manifest["ok"] : nullptr;
    if (ok == nullptr || !ok->is_boolean() || !ok->get<bool>()) {
      const std::string message = manifest.is_object() ? display_text(manifest.value("message", Json())) : "";
      throw Failure(message.empty() ? NO_MANIFEST_MESSAGE : message);
    }
    const std::string latest = display_text(manifest.value("analyzer_version", Json()));
    const std::string download_url = display_text(manifest.value("download_url", Json()));
    const std::string sha256 = lower_ascii(display_text(manifest.value("sha256", Json())));
    const std::string notes = display_text(manifest.value("notes", Json()));
    if (latest.empty()) throw Failure(NO_VERSION_MESSAGE);

    if (download_url.empty() || sha256.empty()) {
      Json status = {{"updated", false},
                     {"current", active_version},
                     {"latest", latest},
                     {"message", "현재 배포된 분석 엔진이 최신 버전입니다."},
                     {"notes", notes}};
      registry.set_update_status(status);
      registry.set_last_update_check(now);
      return status;
    }
    if (!force && latest == active_version && sha256 == active_sha256) {
      Json status = {{"updated", false},
                     {"current", active_version},
                     {"latest", latest},
                     {"message", "현재 분석 엔진이 최신 버전입니다."},
                     {"notes", notes}};
      registry.set_update_status(status);
      registry.set_last_update_check(now);
      return status;
    }

    if (!is_file_name_safe_version(latest)) throw Failure(BAD_VERSION_MESSAGE);
    validate_download_url(download_url);
    const std::string bytes = download_bytes(download_url, ENGINE_FILE_MAX_BYTES);
    if (sha256_hex(bytes) != sha256) throw Failure(DIGEST_MISMATCH_MESSAGE);
    check_engine_file_form(bytes);
    Installed installed = install_engine_file(services.engine_dir, bytes, latest, sha256);
    save_engine_state(services.engine_state_path, {latest, sha256, installed.filename});
    registry.set_active_engine(std::move(installed.engine), latest, sha256);

    Json status = {{"updated", true},
                   {"current", latest},
                   {"latest", latest},
                   {"message", "분석 엔진이 " + latest + " 버전으로 업데이트되었습니다."},
                   {"notes", notes}};
    registry.set_update_status(status);
    registry.set_last_update_check(now);
    print_line(status["message"].get<std::string>());
    return status;
  } catch (const std::exception& failure) {
    Json status = failed_status(active_version, failure.what());
    registry.set_update_status(status);
    print_line(std::string("분석 엔진 업데이트 확인 실패: ") + failure.what());
    return status;
  }
}

std::size_t remove_leftover_engine_candidates(const fs::path& engine_dir) {
  std::size_t removed = 0;
  std::error_code error;
  for (fs::directory_iterator it(engine_dir, error), end; !error && it != end; it.increment(error)) {
    const std::string name = utf8_file_name(it->path());
    const bool candidate = name.rfind("candidate_", 0) == 0;
    if (!candidate && name != "engine_state.json.tmp") continue;
    std::error_code ignored;
    if (fs::remove(it->path(), ignored)) ++removed;
  }
  return removed;
}

std::thread start_update_check_thread(AgentServices& services) {
  return std::thread([&services] {
    try {
      check_and_apply_engine_update(services, false);
    } catch (...) {
      // The check turns its failures into the status; nothing is left here.
    }
  });
}

}  // namespace agent::server
