#include "support/agent_process.h"
#ifndef _WIN32

#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace agent::testing {

int free_port() {
  int socket_fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(socket_fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(socket_fd);
  return ntohs(address.sin_port);
}

int wait_for_exit(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 128;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool serves_health(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(1, 0);
  client.set_read_timeout(5, 0);
  auto answer = client.Get("/api/health");
  return answer && answer->status == 200;
}

AgentProcess::~AgentProcess() {
  if (pid_ > 0) kill_hard();
}

bool AgentProcess::start(std::chrono::seconds limit) {
  const std::string log = (folder_ / "agent.log").string();
  const std::string local = (folder_ / "local").string();
  const std::string data = (folder_ / "data").string();
  const std::string binary = std::string(AGENT_BINARY_DIR) + "/local_agent";
  const std::string port_text = std::to_string(port_);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setenv("LOCALAPPDATA", local.c_str(), 1);
    ::setenv("TOLVANE_DATA_DIR", data.c_str(), 1);
    ::setenv("TOLVANE_WEB_URL", "http://127.0.0.1:9", 1);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    ::execl(binary.c_str(), binary.c_str(), "--port", port_text.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (serves_health(port_)) return true;
    if (wait_for_exit(pid_, std::chrono::milliseconds(0)) >= 0) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void AgentProcess::kill_hard() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  wait_for_exit(pid_, std::chrono::seconds(30));
  pid_ = -1;
}

void AgentProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  if (wait_for_exit(pid_, std::chrono::seconds(10)) < 0) kill_hard();
  pid_ = -1;
}

}  // namespace agent::testing

#endif  // _WIN32
