// Resident memory of the agent over a day's large requests: the real
// build/local_agent, with the sample school of examples/ (300 students) set
// up by examples/walkthrough.sh, then ROUNDS rounds of four clients at once,
// each asking for the analysis, the PDF report and the results workbook.
// Prints the agent's resident memory after each round against the first,
// and the result against the limits: under 400 MiB, at most 1.5 times the
// first round.
//
//   build/bench/resident_memory_bench [ROUNDS]     default 40
//
// Needs curl and python3 for the walk-through (as examples/README.md says).
// It measures glibc's heap through /proc, so it runs on Linux only.
#ifdef _WIN32
#include <cstdio>
int main() {
  std::puts("resident_memory_bench runs on Linux only");
  return 0;
}
#else
#include <httplib.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/core/json.h"
#include "agent/platform/random.h"

namespace fs = std::filesystem;

namespace {

// The verdict at the end wants the highest reading strictly below LIMIT_MIB but lets growth reach
// GROWTH_LIMIT exactly: 200 MiB after round 1 and 300 MiB at most later still passes.
constexpr double LIMIT_MIB = 400;
constexpr double GROWTH_LIMIT = 1.5;
constexpr int CLIENTS = 4;

// The repository: found from the build folder or the working folder.
fs::path repository(const char* argv0) {
  // For build/bench/resident_memory_bench the parent is build/bench, so two steps up is the
  // repository; the working folder is tried second.
  for (fs::path folder : {fs::path(argv0).parent_path() / ".." / "..", fs::current_path()}) {
    if (fs::exists(folder / "examples" / "walkthrough.sh")) return fs::canonical(folder);
  }
  std::fprintf(stderr, "examples/walkthrough.sh not found: run from the repository\n");
  // Code 2 marks a missing script or binary. Both look-ups run before the scratch folder and the
  // agent exist, so exiting here leaves nothing to clean up.
  std::exit(2);
}

fs::path agent_binary(const char* argv0, const fs::path& repo) {
  for (fs::path path : {fs::path(argv0).parent_path() / ".." / "local_agent", repo / "build" / "local_agent"}) {
    if (fs::exists(path)) return fs::canonical(path);
  }
  std::fprintf(stderr, "build/local_agent not found: run make build first\n");
  std::exit(2);
}

int free_port() {
  const int socket_fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick an unused port, which getsockname then reads back.
  address.sin_port = 0;
  socklen_t size = sizeof address;
  // The order matters: a failed socket skips bind, and a failed bind skips getsockname.
  if (socket_fd < 0 || ::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(socket_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    std::perror("socket");
    std::exit(1);
  }
  const int port = ntohs(address.sin_port);
  ::close(socket_fd);
  return port;
}

// Resident memory of a process now, in MiB ("VmRSS"), or its peak ("VmHWM").
double memory_mib(pid_t pid, const char* key) {
  // A line reads like "VmRSS:   204800 kB"; atof skips the blanks after the key and stops at the
  // unit, and 204800 / 1024 gives 200 MiB. If the process is gone or the key is missing, the
  // result is 0.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + std::string(key).size()) / 1024.0;
  }
  return 0;
}

pid_t start_agent(const fs::path& binary, const fs::path& scratch, int port) {
  // The parent gets the pid back at once, before it is known whether the child could start the
  // binary; wait_until_serving finds that out.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Both folders lie in the scratch folder that finish() removes, and setenv's last argument 1
    // replaces values inherited from the caller.
    const std::string data = (scratch / "data").string(), local = (scratch / "local").string();
    ::setenv("TOLVANE_DATA_DIR", data.c_str(), 1);
    ::setenv("LOCALAPPDATA", local.c_str(), 1);
    const std::string log = (scratch / "agent.log").string();
    // stderr opens the same log in append mode, because a second "w" would truncate it.
    if (!std::freopen(log.c_str(), "w", stdout) || !std::freopen(log.c_str(), "a", stderr)) std::_Exit(127);
    const std::string port_text = std::to_string(port);
    ::execl(binary.c_str(), binary.c_str(), "--port", port_text.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails. _Exit skips the exit handlers and stdio buffers the child
    // copied from the parent, which would otherwise run or print twice.
    std::_Exit(127);
  }
  return pid;
}

httplib::Client client(int port) {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(600, 0);
  return c;
}

bool wait_until_serving(int port) {
  // 200 attempts with 50 ms of sleep give the agent at least 10 seconds to come up.
  for (int attempt = 0; attempt < 200; ++attempt) {
    auto c = client(port);
    if (auto answer = c.Get("/api/health"); answer && answer->status == 200) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// One client's round: the analysis, then the report and the workbook.
bool one_round(int port, const std::string& project_id) {
  auto c = client(port);
  const std::string base = "/api/projects/" + project_id;
  auto analysis = c.Post(base + "/analyze", "{}", "application/json");
  // A result without a response tests false, so this check must precede reading the status; the
  // two below follow the same order.
  if (!analysis || analysis->status != 200) return false;
  auto report = c.Get(base + "/results.pdf");
  // A body under 1000 bytes counts as a failure even with status 200, so an empty or stub report
  // cannot pass as a measured round.
  if (!report || report->status != 200 || report->body.size() < 1000) return false;
  auto workbook = c.Get(base + "/results.xlsx");
  return workbook && workbook->status == 200 && workbook->body.size() > 1000;
}

}  // namespace

int main(int argc, char** argv) {
  // At least one round must run, since the figures below divide by after.front(); a text argument,
  // which atoi reads as 0, becomes 1.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  const fs::path repo = repository(argv[0]);
  const fs::path binary = agent_binary(argv[0], repo);
  const fs::path scratch = fs::temp_directory_path() / ("resident_memory_bench_" + agent::random_hex(8));
  fs::create_directories(scratch);
  const int port = free_port();
  const pid_t agent_pid = start_agent(binary, scratch, port);
  int status = 0;
  // Each return after the agent has started goes through here. The agent is stopped and reaped
  // before its folder is deleted, so it cannot write there meanwhile. Setting MEMORY_BENCH_KEEP
  // keeps the folder, logs included, after a failed run.
  auto finish = [&](int code) {
    ::kill(agent_pid, SIGTERM);
    ::waitpid(agent_pid, nullptr, 0);
    if (code == 0 || std::getenv("MEMORY_BENCH_KEEP") == nullptr) fs::remove_all(scratch);
    return code;
  };
  if (!wait_until_serving(port)) {
    std::fprintf(stderr, "the agent did not start (see %s)\n", (scratch / "agent.log").c_str());
    return finish(1);
  }
  const double start_mib = memory_mib(agent_pid, "VmRSS:");

  const std::string walkthrough = "OUT_DIR='" + (scratch / "out").string() + "' '" +
                                  (repo / "examples" / "walkthrough.sh").string() + "' http://127.0.0.1:" +
                                  std::to_string(port) + " > '" + (scratch / "walkthrough.log").string() + "' 2>&1";
  status = std::system(walkthrough.c_str());
  if (status != 0) {
    std::fprintf(stderr, "the walk-through failed (see %s)\n", (scratch / "walkthrough.log").c_str());
    return finish(1);
  }
  auto c = client(port);
  auto listed = c.Get("/api/projects");
  if (!listed || listed->status != 200) return finish(1);
  const std::string project_id = agent::parse_json(listed->body)["projects"][0]["id"].get<std::string>();
  // Printed for orientation; growth is measured against round 1, not against this value.
  const double walked_mib = memory_mib(agent_pid, "VmRSS:");

  std::printf("agent at start %.0f MiB, after the walk-through %.0f MiB\n", start_mib, walked_mib);
  std::printf("%d rounds of %d clients at once, each: analysis, PDF report, results workbook (300 students)\n",
              rounds, CLIENTS);
  std::vector<double> after;
  for (int round = 1; round <= rounds; ++round) {
    std::vector<std::thread> clients;
    // Each thread writes its own char. A vector<bool> would pack the flags into shared bytes, and
    // the simultaneous writes would race.
    std::vector<char> ok(CLIENTS, 0);
    // i is captured by value because the loop goes on changing it; the references stay valid
    // because the threads are joined within this round.
    for (int i = 0; i < CLIENTS; ++i) clients.emplace_back([&, i] { ok[i] = one_round(port, project_id); });
    for (auto& t : clients) t.join();
    if (std::count(ok.begin(), ok.end(), 0) > 0) {
      std::fprintf(stderr, "round %d: a request failed\n", round);
      return finish(1);
    }
    // Read after the joins, so no request of this round is still holding memory for its answer.
    after.push_back(memory_mib(agent_pid, "VmRSS:"));
    std::printf("round %2d: %6.0f MiB  (%.2fx round 1)\n", round, after.back(), after.back() / after.front());
    std::fflush(stdout);
  }
  // The highest reading decides, so a bump that a later round gives back still counts.
  const double highest = *std::max_element(after.begin(), after.end());
  // The kernel's own high-water mark also covers the walk-through and moments within a round; it
  // is printed but not judged.
  const double peak = memory_mib(agent_pid, "VmHWM:");
  std::printf("\nresident after the last round %.0f MiB, highest after a round %.0f MiB, peak %.0f MiB\n",
              after.back(), highest, peak);
  std::printf("limit %.0f MiB: highest after a round is %.2f of it\n", LIMIT_MIB, highest / LIMIT_MIB);
  std::printf("growth limit %.1fx round 1: last round %.2fx, highest %.2fx\n", GROWTH_LIMIT,
              after.back() / after.front(), highest / after.front());
  // Both limits must hold: 250 MiB after round 1 and 390 MiB at the highest stay under 400 but
  // grow 1.56 times, so the run is over a limit.
  const bool within = highest < LIMIT_MIB && highest / after.front() <= GROWTH_LIMIT;
  std::printf("%s\n", within ? "within both limits" : "OVER A LIMIT");
  return finish(0);
}
#endif
