// A fresh folder under the system's temporary folder, removed when the
// object goes away.
#pragma once

#include <filesystem>
#include <string>

#include "agent/platform/random.h"
#include "agent/core/utf8_paths.h"

namespace agent::testing {

class TempFolder {
 public:
  TempFolder() : path_(std::filesystem::temp_directory_path() / ("agent-test-" + random_hex(8))) {
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // `name` is UTF-8 text (a Korean name stays Korean on Windows too).
  std::filesystem::path operator/(const std::string& name) const { return path_ / path_from_utf8(name); }

 private:
  std::filesystem::path path_;
};

}  // namespace agent::testing
