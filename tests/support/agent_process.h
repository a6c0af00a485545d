// The built agent (build/local_agent) as a child process, for the tests that
// start, kill and restart the real program.
#pragma once
#ifndef _WIN32

#include <sys/types.h>

#include <chrono>
#include <filesystem>

namespace agent::testing {

// A loopback port that was free a moment ago.
int free_port();

class AgentProcess {
 public:
  // The agent on `port` with its data root in `folder`/data, its engine root
  // in `folder`/local and its output in `folder`/agent.log. The central web
  // service is set to an address where nothing listens.
  AgentProcess(std::filesystem::path folder, int port) : folder_(std::move(folder)), port_(port) {}
  ~AgentProcess();
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  // Starts the program and waits until /api/health answers; false when it
  // does not within `limit`.
  bool start(std::chrono::seconds limit = std::chrono::seconds(30));
  // Kills it with SIGKILL and reaps it.
  void kill_hard();
  // Ends it with SIGTERM and reaps it.
  void stop();

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::filesystem::path data_root() const { return folder_ / "data"; }

 private:
  std::filesystem::path folder_;
  int port_;
  pid_t pid_ = -1;
};

// Waits for a child to end: its exit status, 128 + signal when a signal
// ended it, or -1 when it is still running after `limit`.
int wait_for_exit(pid_t pid, std::chrono::milliseconds limit);

// Whether GET /api/health on the port answers 200.
bool serves_health(int port);

}  // namespace agent::testing

#endif  // _WIN32
