// The records file: fresh documents, atomic saves, a damaged file kept aside,
// and the period counters.
#include <gtest/gtest.h>

#include <filesystem>

#include "agent/platform/atomic_file.h"
#include "agent/varnel/records.h"
#include "support/temp_folder.h"

namespace agent::varnel {
namespace {

namespace fs = std::filesystem;

TEST(VarnelRecords, MissingOrDamagedFilesReadAsFreshAndTheDamagedOneIsKept) {
  testing::TempFolder folder;
  VarnelRecordsFile file(folder / "records.json");
  EXPECT_EQ(file.load(), new_varnel_document());

  write_file_atomically(file.path(), R"({"schools": {"s1": {"school_id": "s1"}}})");
  Json loaded = file.load();
  EXPECT_EQ(loaded["schema_version"], "1.0") << "added when missing";
  EXPECT_EQ(loaded["schools"]["s1"]["school_id"], "s1");

  for (const char* damaged : {"{not json", "[1, 2]"}) {
    write_file_atomically(file.path(), damaged);
    EXPECT_EQ(file.load(), new_varnel_document()) << damaged;
    Json document = new_varnel_document();
    document["schools"]["s2"] = {{"school_id", "s2"}};
    file.save(document);
    EXPECT_EQ(file.load(), document);
    size_t kept = 0;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("records.damaged-", 0) == 0) {
        ++kept;
        if (read_file_bytes(entry.path()) == damaged) fs::remove(entry.path());
      }
    }
    EXPECT_EQ(kept, 1u) << "the damaged file is moved aside once, before the save";
  }
  // A damaged file replaced by a good one before the save is not moved aside.
  write_file_atomically(file.path(), "{broken");
  EXPECT_EQ(file.load(), new_varnel_document());
  write_file_atomically(file.path(), dump_stored_json(new_varnel_document()));
  file.save(new_varnel_document());
  // A later save over a good file keeps no copy.
  file.save(new_varnel_document());
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder.path())) ++files;
  EXPECT_EQ(files, 1u) << "no temporary or copy left behind";
  EXPECT_NE(read_file_bytes(file.path()).find("\n  \"schema_version\": \"1.0\""), std::string::npos);
}

TEST(VarnelRecords, PeriodCounters) {
  Json period = {{"registrations",
                  {{{"student_id", "20101"}, {"matched", true}, {"course_status", "개설"}, {"completion_status", "이수"}},
                   {{"student_id", "20101"}, {"matched", true}, {"course_status", "폐강"}, {"curriculum_duplicate", true}},
                   {{"student_id", "20102"}, {"matched", false}, {"curriculum_duplicate", true},
                    {"curriculum_exception", true}},
                   {{"student_id", ""}, {"matched", false}}}}};
  refresh_varnel_period_summary(period);
  EXPECT_EQ(period["student_count"], 2);
  EXPECT_EQ(period["registration_count"], 4);
  EXPECT_EQ(period["matched_count"], 2);
  EXPECT_EQ(period["unmatched_count"], 2);
  EXPECT_EQ(period["closed_count"], 1);
  EXPECT_EQ(period["curriculum_error_count"], 1);
  EXPECT_EQ(period["exception_count"], 1);
  EXPECT_EQ(period["completed_count"], 1);

  Json document = new_varnel_document();
  document["schools"]["s"] = {{"periods", {{"2025-1", period}}}};
  document["schools"]["s"]["periods"]["2025-1"]["registrations"][1]["registration_id"] = "r2";
  FoundRegistration found = find_varnel_registration(document, "s", "2025-1", "r2");
  ASSERT_NE(found.registration, nullptr);
  EXPECT_EQ((*found.registration)["course_status"], "폐강");
  EXPECT_EQ(find_varnel_registration(document, "s", "2025-2", "r2").registration, nullptr);
  EXPECT_EQ(find_varnel_registration(document, "t", "2025-1", "r2").registration, nullptr);
}

}  // namespace
}  // namespace agent::varnel
