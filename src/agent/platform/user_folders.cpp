#include "agent/platform/user_folders.h"

#include <cstdlib>

namespace agent::platform {

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::filesystem::path home_folder() {
#ifdef _WIN32
  if (auto profile = environment_value("USERPROFILE"); profile && !profile->empty()) return *profile;
#endif
  if (auto home = environment_value("HOME"); home && !home->empty()) return *home;
  return std::filesystem::current_path();
}

std::filesystem::path expand_home(const std::string& path) {
  if (path == "~") return home_folder();
  if (path.size() >= 2 && path[0] == '~' && (path[1] == '/' || path[1] == '\\')) {
    return home_folder() / path.substr(2);
  }
  return path;
}

}  // namespace agent::platform
