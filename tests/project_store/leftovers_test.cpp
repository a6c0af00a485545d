// What a killed run leaves under the data root goes at the next start, and
// nothing else does: uploads whose own names look temporary stay.
#include <gtest/gtest.h>

#include "agent/platform/atomic_file.h"
#include "agent/project_store/project_store.h"
#include "support/temp_folder.h"

namespace agent::testing {
namespace {

namespace fs = std::filesystem;

TEST(LeftoverTemporaries, RemovesOnlyWhatInterruptedWritesLeave) {
  TempFolder folder;
  const fs::path root = folder / "data";
  const fs::path project = root / "projects" / "0123456789abcdef0123456789abcdef";
  struct Case {
    fs::path path;
    bool folder;
    bool removed;
  };
  const std::vector<Case> cases = {
      {project / "state.json", false, false},
      {project / "state.0123456789abcdef.tmp", false, true},
      {project / "normalized" / "applied_courses.89abcdef01234567.tmp.xlsx", false, true},
      {project / "uploads" / "career_명단.tmp", false, false},              // a teacher's own file name
      {project / "uploads" / "career_a.0123.tmp", false, false},            // not 16 hex digits
      {root / "varnel" / "records.fedcba9876543210.tmp", false, true},
      {root / "import-0123456789abcdef.tmp", true, true},
      {root / "upload-0123456789abcdef", true, true},
      {root / "analysis-0123456789abcdef", true, true},
      {root / "projects", true, false},
      {root / "varnel", true, false},
      {root / "backup-2024", true, false},
  };
  for (const Case& c : cases) {
    if (c.folder) {
      fs::create_directories(c.path / "inner");
      write_file_atomically(c.path / "inner" / "file.xlsx", "x");
    } else {
      fs::create_directories(c.path.parent_path());
      write_file_atomically(c.path, "x");
    }
  }
  EXPECT_GT(remove_leftover_temporaries(root), 0u);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(c.path), !c.removed) << c.path;
  EXPECT_EQ(remove_leftover_temporaries(root), 0u);
}

}  // namespace
}  // namespace agent::testing
