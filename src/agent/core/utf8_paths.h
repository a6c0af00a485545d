// Paths as UTF-8 texts.
//
// Inside the agent every text is UTF-8; a path's native form is UTF-8 on Linux and UTF-16 on
// Windows. Paths cross between the two only through these functions, never through the
// std::string constructors and string() members of std::filesystem::path, which on Windows
// convert through the system code page (and garble or reject a Korean name wherever that code
// page cannot hold it).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace agent {

// The path that a UTF-8 text names.
std::filesystem::path path_from_utf8(std::string_view text);

// The path as UTF-8 text, with the system's separators ("\" on Windows).
std::string utf8_of(const std::filesystem::path& path);

// The path as UTF-8 text with "/" separators (names inside archives, engine requests).
std::string generic_utf8_of(const std::filesystem::path& path);

// The last component as UTF-8 text (for messages that name a file).
std::string utf8_file_name(const std::filesystem::path& path);

}  // namespace agent
