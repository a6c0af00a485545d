// Every path below a folder, so that a test can tell whether an operation
// left anything behind.
#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace agent::testing {

// Every path below `root`, relative and with forward slashes, as UTF-8.
inline std::set<std::string> tree(const std::filesystem::path& root) {
  std::set<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::u8string text = entry.path().lexically_relative(root).generic_u8string();
    paths.emplace(text.begin(), text.end());
  }
  return paths;
}

}  // namespace agent::testing
