#include "agent/platform/scratch_folder.h"

#include <system_error>

#include "agent/core/failure.h"
#include "agent/platform/random.h"
#include "agent/core/utf8_paths.h"

namespace fs = std::filesystem;

namespace agent {

ScratchFolder::ScratchFolder(const fs::path& parent, std::string_view prefix, std::string_view suffix)
    : path_(parent / path_from_utf8(std::string(prefix) + random_hex(8) + std::string(suffix))) {
  std::error_code error;
  if (!fs::create_directories(path_, error) || error) {
    throw Failure(FailureKind::internal, "작업 폴더를 만들지 못했습니다: " + utf8_file_name(path_));
  }
}

namespace {

fs::path system_temporary_folder() {
  std::error_code error;
  fs::path folder = fs::temp_directory_path(error);
  if (error) throw Failure(FailureKind::internal, "임시 폴더를 찾지 못했습니다.");
  return folder;
}

}  // namespace

ScratchFolder::ScratchFolder(std::string_view prefix) : ScratchFolder(system_temporary_folder(), prefix) {}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace agent
