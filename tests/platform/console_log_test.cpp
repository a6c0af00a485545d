// The agent's log file, when it runs without a console: rotated by size.
#include <gtest/gtest.h>

#include "agent/platform/atomic_file.h"
#include "agent/platform/console_log.h"
#include "support/temp_folder.h"

namespace agent::testing {
namespace {

TEST(ConsoleLogTest, LogFileBecomesTheOlderOneOnlyPastTheLimit) {
  TempFolder temp;
  const auto log = temp / "local_agent.log";
  const auto older = temp / "local_agent.log.1";

  EXPECT_FALSE(platform::rotate_log_file(log, 10));  // no file yet

  write_file_atomically(log, "0123456789");  // at the limit: stays
  EXPECT_FALSE(platform::rotate_log_file(log, 10));
  EXPECT_EQ(read_file_bytes(log), "0123456789");

  write_file_atomically(older, "oldest");
  write_file_atomically(log, "0123456789A");  // past it: replaces the older file
  EXPECT_TRUE(platform::rotate_log_file(log, 10));
  EXPECT_FALSE(std::filesystem::exists(log));
  EXPECT_EQ(read_file_bytes(older), "0123456789A");
}

}  // namespace
}  // namespace agent::testing
