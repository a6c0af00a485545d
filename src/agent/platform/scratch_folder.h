// ScratchFolder: a working folder of one operation (an analysis run, an
// upload's inspection, an archive import, a workbook being written), made
// fresh under a parent folder and removed with everything in it when the
// object goes, whatever happened in between.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace agent {

class ScratchFolder {
 public:
  // Creates `<parent>/<prefix><random hex><suffix>`. Throws
  // Failure(internal) when it cannot be made.
  ScratchFolder(const std::filesystem::path& parent, std::string_view prefix, std::string_view suffix = "");
  // The same under the system's temporary folder.
  explicit ScratchFolder(std::string_view prefix);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / std::string(name); }

 private:
  std::filesystem::path path_;
};

}  // namespace agent
