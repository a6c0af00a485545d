// Set-up shared by the benchmarks that time the agent over HTTP: the sizes
// named on the command line, and an agent served in this process from a
// scratch folder of its own.
#pragma once

#include <cstdlib>
#include <string_view>
#include <vector>

#include "agent/platform/scratch_folder.h"
#include "agent/server/http/agent_server.h"
#include "agent/server/agent_services.h"

namespace bench {

// The whole numbers given on the command line, or `defaults` when none are.
inline std::vector<int> sizes_from_args(int argc, char** argv, std::vector<int> defaults) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  return sizes.empty() ? defaults : sizes;
}

// An agent whose data and engine folders lie in a fresh scratch folder
// `<temp>/<prefix><random hex>`, serving on a free port of 127.0.0.1 from a
// background thread. The server stops first, then the folder goes with
// everything in it.
struct ServedAgent {
  explicit ServedAgent(std::string_view scratch_prefix)
      : scratch(scratch_prefix),
        services(offline_settings(), scratch / "data", scratch / "engine"),
        server(services),
        port(server.start_in_background()) {}

  agent::ScratchFolder scratch;
  agent::server::AgentServices services;
  agent::server::AgentServer server;
  int port;

 private:
  static agent::server::AgentSettings offline_settings() {
    agent::server::AgentSettings settings;
    settings.central_web_url = "https://central.invalid";
    return settings;
  }
};

}  // namespace bench
