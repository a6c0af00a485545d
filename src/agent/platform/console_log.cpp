#include "agent/platform/console_log.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace agent::platform {

bool rotate_log_file(const fs::path& log_file, std::uintmax_t limit) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(log_file, error);
  if (error || size <= limit) return false;
  fs::path older = log_file;
  older += ".1";
  fs::rename(log_file, older, error);
  return !error;
}

#ifdef _WIN32

namespace {

bool has_output() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  return out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN;
}

void open_log(const fs::path& file) {
  if (_wfreopen(file.c_str(), L"a", stdout) != nullptr) setvbuf(stdout, nullptr, _IONBF, 0);
  if (_wfreopen(file.c_str(), L"a", stderr) != nullptr) setvbuf(stderr, nullptr, _IONBF, 0);
}

}  // namespace

void keep_console_lines_in_log(const fs::path& log_folder) {
  if (has_output()) return;
  // Started from a console window (cmd.exe, PowerShell): print there.
  if (AttachConsole(ATTACH_PARENT_PROCESS)) {
    _wfreopen(L"CONOUT$", L"w", stdout);
    _wfreopen(L"CONOUT$", L"w", stderr);
    return;
  }
  std::error_code error;
  fs::create_directories(log_folder, error);
  if (error) return;
  const fs::path file = log_folder / "local_agent.log";
  // Another copy of the agent may be writing the file while it is renamed: then it stays.
  std::fflush(stdout);
  rotate_log_file(file, LOG_FILE_LIMIT);
  open_log(file);
  std::thread([file] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::minutes(5));
      std::error_code size_error;
      if (fs::file_size(file, size_error) <= LOG_FILE_LIMIT || size_error) continue;
      std::fflush(stdout);
      std::fflush(stderr);
      // The streams let go of the file before it is renamed (Windows renames no open file).
      if (_wfreopen(L"NUL", L"a", stdout) == nullptr || _wfreopen(L"NUL", L"a", stderr) == nullptr) continue;
      rotate_log_file(file, LOG_FILE_LIMIT);
      open_log(file);
    }
  }).detach();
}

#else

void keep_console_lines_in_log(const fs::path&) {}

#endif

}  // namespace agent::platform
