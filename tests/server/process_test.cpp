// The agent process: a second start by the same user ends quietly while the
// first keeps serving.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/agent_process.h"
#include "support/temp_folder.h"

namespace agent::testing {
namespace {

pid_t start_agent(const TempFolder& folder, int port) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("LOCALAPPDATA", (folder / "local").c_str(), 1);
    ::setenv("TOLVANE_DATA_DIR", (folder / "data").c_str(), 1);
    // The start-up update check meets a closed loopback port, not the network.
    ::setenv("TOLVANE_WEB_URL", "http://127.0.0.1:1", 1);
    const std::string binary = std::string(AGENT_BINARY_DIR) + "/local_agent";
    const std::string port_text = std::to_string(port);
    ::execl(binary.c_str(), binary.c_str(), "--port", port_text.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

TEST(ProcessTest, SecondStartEndsQuietlyWhileTheFirstServes) {
  TempFolder folder;
  const int port = free_port();
  const pid_t first = start_agent(folder, port);
  bool up = false;
  for (int attempt = 0; attempt < 200 && !up; ++attempt) {
    up = serves_health(port);
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_TRUE(up) << "the first agent did not start";

  const pid_t second = start_agent(folder, free_port());
  EXPECT_EQ(wait_for_exit(second, std::chrono::seconds(10)), 0);
  // The second start still ran the start-up steps: its folders exist.
  EXPECT_TRUE(std::filesystem::is_directory(folder / "data" / "projects"));
  EXPECT_TRUE(std::filesystem::is_directory(folder / "data" / "varnel"));
  EXPECT_TRUE(std::filesystem::is_directory(folder / "local" / "TolvaneWeb3" / "engines"));
  EXPECT_TRUE(serves_health(port));

  ::kill(first, SIGTERM);
  wait_for_exit(first, std::chrono::seconds(10));
}

}  // namespace
}  // namespace agent::testing

#endif  // _WIN32
