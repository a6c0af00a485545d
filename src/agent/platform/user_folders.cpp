/*
 * Finds the folders the agent starts from: the user's home and the place of the running program.
 * Variables are read through environment_value(), home_folder() picks the first one that holds
 * text, and expand_home() builds on that result. Where home_folder() or executable_folder() gets
 * no answer it falls back to the current folder, so callers are not told that a guess was made.
 */
#include "agent/platform/user_folders.h"

#include <cstdlib>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

#include "agent/core/utf8_paths.h"

namespace agent::platform {

#ifdef _WIN32

// The wide environment, converted from and to UTF-8: getenv() would answer
// in the system code page, which cannot hold every folder name.
std::optional<std::string> environment_value(const char* name) {
  std::wstring wide_name;
  // Bytes are widened one by one, which is correct for ASCII names; `name` must not be null.
  for (const char* c = name; *c != '\0'; ++c) wide_name.push_back(static_cast<unsigned char>(*c));
  std::wstring value(256, L'\0');
  for (;;) {
    // Length 0 means either unset or set but empty, and the last error tells them apart. Clearing
    // it first keeps a code left by an earlier call from being taken for this one's.
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // On success the length leaves out the terminator; when the buffer is too small it includes
    // it. A value of 300 characters first answers 301, then 300 in the enlarged buffer. It loops
    // because the value may grow between two calls.
    if (length < value.size()) {
      value.resize(length);
      break;
    }
    value.resize(length);
  }
  const int size = WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(value.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(value.size()), out.data(), size, nullptr, nullptr);
  return out;
}

#else

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

#endif

std::filesystem::path home_folder() {
#ifdef _WIN32
  // A variable that is set but empty counts as unset, here and for HOME.
  if (auto profile = environment_value("USERPROFILE"); profile && !profile->empty()) return path_from_utf8(*profile);
#endif
  if (auto home = environment_value("HOME"); home && !home->empty()) return path_from_utf8(*home);
  return std::filesystem::current_path();
}

std::filesystem::path expand_home(const std::string& path) {
  if (path == "~") return home_folder();
  // "~name/x" is left as it is. The separator is dropped with the tilde, because appending a path
  // that starts with a slash would replace the home folder.
  if (path.size() >= 2 && path[0] == '~' && (path[1] == '/' || path[1] == '\\')) {
    return home_folder() / path_from_utf8(path.substr(2));
  }
  return path_from_utf8(path);
}

std::filesystem::path executable_folder() {
#ifdef _WIN32
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::filesystem::current_path();
    // A path that does not fit is truncated and the length equals the buffer size, so only a
    // smaller length proves it complete; otherwise 260 grows to 520 and so on.
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer).parent_path();
    }
    buffer.resize(buffer.size() * 2);
  }
#else
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || self.empty()) return std::filesystem::current_path(error);
  return self.parent_path();
#endif
}

}  // namespace agent::platform
