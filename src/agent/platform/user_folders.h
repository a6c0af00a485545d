// The user's folders and environment, as the operating system names them.
//
// On Windows the agent keeps its data under LOCALAPPDATA and looks for fonts
// under WINDIR; elsewhere the home folder stands in. Everything that reads the
// environment for a folder goes through here.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace agent::platform {

// The value of an environment variable, or nullopt when it is not set.
std::optional<std::string> environment_value(const char* name);

// The user's home folder (HOME, or USERPROFILE on Windows; the current
// folder when neither is set).
std::filesystem::path home_folder();

// `path` with a leading "~" replaced by the home folder.
std::filesystem::path expand_home(const std::string& path);

// The folder that holds the running executable (the current folder when
// the system cannot tell).
std::filesystem::path executable_folder();

}  // namespace agent::platform
