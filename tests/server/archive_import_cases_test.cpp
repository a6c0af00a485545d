// Imports of archives written by earlier versions of the agent: an earlier
// export of a project that had itself been imported carried the folder's
// old manifest.json beside the new one, so such a file holds two entries of
// that name. Its projects must still come over; any other repeated name is
// still refused.
#include <gtest/gtest.h>

#include <filesystem>

#include "agent/platform/atomic_file.h"
#include "project_store/archive_fixture.h"
#include "support/agent_test_server.h"

namespace fs = std::filesystem;

namespace agent::testing {
namespace {

// Renames every entry called `from` to `to` (of the same length) in the
// local headers and the central directory, leaving the data as it is:
// libzip refuses to write two entries of one name itself.
void rename_entry(std::string& zip, std::string_view from, std::string_view to) {
  ASSERT_EQ(from.size(), to.size());
  auto read16 = [&](size_t at) {
    uint16_t value;
    std::memcpy(&value, zip.data() + at, 2);
    return value;
  };
  for (size_t at = 0; at + 46 <= zip.size(); ++at) {
    uint32_t signature;
    std::memcpy(&signature, zip.data() + at, 4);
    size_t name_at = 0;
    if (signature == 0x04034b50 && read16(at + 26) == from.size()) name_at = at + 30;
    if (signature == 0x02014b50 && read16(at + 28) == from.size()) name_at = at + 46;
    if (name_at != 0 && std::string_view(zip).substr(name_at, from.size()) == from) {
      zip.replace(name_at, to.size(), to);
    }
  }
}

std::vector<std::string> entry_names(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &error);
  std::vector<std::string> names;
  if (zip == nullptr) {
    zip_source_free(source);
    return names;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    names.emplace_back(zip_get_name(zip, static_cast<zip_uint64_t>(i), 0));
  }
  zip_discard(zip);
  return names;
}

class ArchiveImportCasesTest : public ::testing::Test {
 protected:
  AgentTestServer::Answer import_file(const std::string& bytes) {
    return server.post_form("/api/projects/import", {{"file", bytes, "옛 작업.zrkproj", "application/octet-stream"}});
  }

  size_t project_count() { return server.get("/api/projects").body["projects"].size(); }

  AgentTestServer server;
};

TEST_F(ArchiveImportCasesTest, ArchiveWithTheOldManifestRepeatedImportsWithItsOwnManifest) {
  const std::string own_manifest = R"({"format": "Merrowick Project", "project_id": "new"})";
  std::string zip = make_zip({{"manifest.json", own_manifest, {}},
                              {"state.json", minimal_state_text("옛 작업"), {}},
                              {"uploads/career_명단.xlsx", "roster", {}},
                              {"manifest.jsoQ", R"({"project_id": "older"})", {}}});
  rename_entry(zip, "manifest.jsoQ", "manifest.json");
  ASSERT_EQ(entry_names(zip).back(), "manifest.json");  // the fixture really repeats the name

  const auto answer = import_file(plain_archive(zip));
  ASSERT_EQ(answer.status, 200) << answer.body;
  const Json& project = answer.body["state"]["project"];
  EXPECT_EQ(project["name"], "옛 작업");
  const fs::path folder = server.store().project_dir(project["id"].get<std::string>());
  EXPECT_EQ(read_file_bytes(folder / "manifest.json"), own_manifest);
  EXPECT_EQ(read_file_bytes(folder / "uploads" / fs::path(u8"career_명단.xlsx")), "roster");
  EXPECT_EQ(project_count(), 1u);
}

TEST_F(ArchiveImportCasesTest, AnyOtherRepeatedNameIsStillRefusedAndCreatesNothing) {
  for (const char* repeated : {"state.json", "uploads/a.xlsx"}) {
    SCOPED_TRACE(repeated);
    std::string placeholder(repeated);
    placeholder.back() = 'Q';
    std::string zip = make_zip({{"manifest.json", "{}", {}},
                                {"state.json", minimal_state_text(), {}},
                                {"uploads/a.xlsx", "first", {}},
                                {placeholder, "second", {}}});
    rename_entry(zip, placeholder, repeated);
    const auto answer = import_file(plain_archive(zip));
    EXPECT_EQ(answer.status, 400) << answer.body;
    EXPECT_EQ(answer.body["error"], "프로젝트 파일이 손상되었습니다.");
  }
  EXPECT_EQ(project_count(), 0u);
}

}  // namespace
}  // namespace agent::testing
