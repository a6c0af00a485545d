// local_agent: the process entry of the agent.
//
// Start-up creates the service-wide objects in their order (settings,
// allowed origins, store and data root, Varnel folder, engine folder, active
// engine, the engine installed earlier), then makes sure this is the user's
// only agent, starts one engine update check in the background and serves on
// 127.0.0.1:39282 until the process is ended from outside. A second start
// performs the start-up steps and ends quietly with status 0.
//
//   local_agent [--port N]     N replaces the port, for tests and development
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include <vector>

#include "agent/core/utf8_paths.h"
#include "agent/platform/console_log.h"
#include "agent/platform/memory.h"
#include "agent/platform/process_text.h"
#include "agent/platform/single_instance.h"
#include "agent/server/http/agent_server.h"
#include "agent/server/agent_services.h"
#include "agent/server/engine/engine_update.h"

namespace {

int parse_port(const std::vector<std::string>& arguments) {
  int port = agent::server::AGENT_PORT;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "--port" && i + 1 < arguments.size()) {
      port = std::stoi(arguments[++i]);
    } else {
      throw std::invalid_argument("unknown argument: " + arguments[i]);
    }
  }
  if (port <= 0 || port > 65535) throw std::invalid_argument("port out of range");
  return port;
}

}  // namespace

int main(int argc, char** argv) {
  agent::platform::configure_process_heap();
  using namespace agent::server;
  agent::platform::use_utf8_console();
  int port = AGENT_PORT;
  try {
    port = parse_port(agent::platform::utf8_arguments(argc, argv));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\nusage: local_agent [--port N]\n", error.what());
    return 2;
  }
  try {
    const std::filesystem::path engine_root = default_engine_root();
    AgentServices services(settings_from_environment(), std::nullopt, engine_root);
    AgentServer server(services);
    if (!agent::platform::ensure_single_instance(engine_root)) return 0;
    agent::platform::keep_console_lines_in_log(services.store.root() / "logs");
    // Only the one agent of this user gets here: what a killed run left
    // half-done can go now without touching a live agent's work.
    if (const size_t removed = agent::remove_leftover_temporaries(services.store.root())) {
      std::printf("[Agent] removed %zu leftover temporary files of an interrupted run\n", removed);
    }
    if (const size_t removed = remove_leftover_engine_candidates(services.engine_dir)) {
      std::printf("[Agent] removed %zu leftover engine files of an interrupted update\n", removed);
    }
    server.bind(AGENT_HOST, port);
    // One update check in the background; the thread does not keep the
    // process alive. It starts once the address is bound, so that a failed
    // start never ends the process under a running check.
    start_update_check_thread(services).detach();
    std::printf("[Agent] %s %s serving on http://%s:%d (data: %s)\n", SERVICE_NAME, AGENT_VERSION, AGENT_HOST, port,
                agent::utf8_of(services.store.root()).c_str());
    std::fflush(stdout);
    server.serve();
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "[Agent] start-up failed: %s\n", error.what());
    return 1;
  }
}
