#include "agent/core/utf8_paths.h"

namespace fs = std::filesystem;

namespace agent {
namespace {

std::string from_u8(const std::u8string& text) { return std::string(text.begin(), text.end()); }

}  // namespace

fs::path path_from_utf8(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string utf8_of(const fs::path& path) { return from_u8(path.u8string()); }

std::string generic_utf8_of(const fs::path& path) { return from_u8(path.generic_u8string()); }

std::string utf8_file_name(const fs::path& path) { return from_u8(path.filename().u8string()); }

}  // namespace agent
