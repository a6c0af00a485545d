// Project archive import on damaged archives. An input that begins with the
// archive magic is a whole archive; any other input is taken as the zip
// container of a plain archive. Besides the refusals being Korean failures,
// a refused import must leave nothing behind under the data root.
#include <set>

#include "agent/project_store/archive.h"
#include "fuzz_support.h"

namespace fs = std::filesystem;

namespace {

std::set<fs::path> entries_below(const fs::path& root) {
  std::set<fs::path> found;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    found.insert(it->path());
  }
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  agent::fuzz::FuzzAgent& agent = agent::fuzz::FuzzAgent::instance();
  agent.reset();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string archive;
  if (input.rfind(std::string_view(agent::PROJECT_MAGIC, agent::PROJECT_MAGIC_BYTES), 0) == 0) {
    archive = input;
  } else {
    archive.assign(agent::PROJECT_MAGIC, agent::PROJECT_MAGIC_BYTES);
    archive += static_cast<char>(agent::ARCHIVE_FLAG_PLAIN);
    archive += input;
  }
  agent::ArchiveLimits limits;
  limits.max_extracted_bytes = 64u << 20;
  limits.max_state_bytes = 16u << 20;
  const fs::path root = agent.services().store.root();
  const auto before = entries_below(root);
  bool imported = false;
  // No password: an encrypted archive is refused before the key derivation,
  // which would make every run take a few tenths of a second.
  agent::fuzz::expect_only_failures("archive import", [&] {
    agent::import_archive(agent.services().store, archive, "", limits);
    imported = true;
  });
  if (!imported && entries_below(root) != before) {
    std::fprintf(stderr, "FUZZ FINDING: a refused import left files under the data root\n");
    std::abort();
  }
  return 0;
}
