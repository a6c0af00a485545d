#include <regex>
#include <system_error>

#include "agent/project_store/project_store.h"
#include "agent/core/utf8_paths.h"

namespace fs = std::filesystem;

namespace agent {
namespace {

bool is_scratch_folder_name(const std::string& name) {
  static const std::regex pattern("[a-z][a-z_-]*-[0-9a-f]{16}(\\.tmp)?");
  return std::regex_match(name, pattern);
}

bool is_temporary_file_name(const std::string& name) {
  static const std::regex pattern(".*\\.[0-9a-f]{16}\\.tmp(\\.[A-Za-z0-9]+)?");
  return std::regex_match(name, pattern);
}

size_t remove_temporaries_below(const fs::path& folder) {
  size_t removed = 0;
  std::error_code error;
  std::vector<fs::path> doomed;
  for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::error_code entry_error;
    if (it->is_symlink(entry_error)) continue;
    if (it->is_regular_file(entry_error) && is_temporary_file_name(utf8_file_name(it->path()))) {
      doomed.push_back(it->path());
    }
  }
  for (const fs::path& path : doomed) {
    std::error_code ignored;
    if (fs::remove(path, ignored)) ++removed;
  }
  return removed;
}

}  // namespace

size_t remove_leftover_temporaries(const fs::path& data_root) {
  size_t removed = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(data_root, error)) {
    std::error_code entry_error;
    if (entry.is_symlink(entry_error) || !entry.is_directory(entry_error)) continue;
    if (is_scratch_folder_name(utf8_file_name(entry.path()))) {
      std::error_code ignored;
      const auto count = fs::remove_all(entry.path(), ignored);
      if (count != static_cast<std::uintmax_t>(-1)) removed += static_cast<size_t>(count);
    }
  }
  removed += remove_temporaries_below(data_root / "projects");
  removed += remove_temporaries_below(data_root / "varnel");
  return removed;
}

}  // namespace agent
