// A real agent serving on an ephemeral loopback port, for API tests.
//
// Each instance has its own data root and engine root in a temporary
// folder. `client()` talks real HTTP to it; requests carry the Host header
// the agent expects.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>

#include "agent/core/json.h"
#include "agent/server/http/agent_server.h"
#include "agent/server/agent_services.h"
#include "support/temp_folder.h"

namespace agent::testing {

class AgentTestServer {
 public:
  explicit AgentTestServer(server::AgentSettings settings = default_settings());
  // With an engine root of the caller's (which outlives the server), so that
  // a second server over it starts as a restarted agent would.
  AgentTestServer(server::AgentSettings settings, const std::filesystem::path& engine_root);

  // Settings as a clean environment gives them.
  static server::AgentSettings default_settings();

  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  server::AgentServices& services() { return *services_; }
  ProjectStore& store() { return services_->store; }
  const std::filesystem::path& data_root() const { return data_root_; }

  // A new client for this server (each thread should use its own).
  std::unique_ptr<httplib::Client> client() const;

  // Convenience: JSON requests answering {status, body as Json}.
  struct Answer {
    int status = 0;
    Json body;
    httplib::Headers headers;
  };
  Answer get(const std::string& path, const httplib::Headers& headers = {}) const;
  Answer post_json(const std::string& path, const Json& body, const httplib::Headers& headers = {}) const;
  Answer put_json(const std::string& path, const Json& body) const;
  Answer del(const std::string& path) const;
  Answer post_form(const std::string& path, const httplib::MultipartFormDataItems& items) const;

  // Creates a project through the API and returns its id.
  std::string create_project(const Json& body = Json::object()) const;

 private:
  void start(server::AgentSettings settings, const std::filesystem::path& engine_root);

  TempFolder folder_;
  std::filesystem::path data_root_;
  std::unique_ptr<server::AgentServices> services_;
  std::unique_ptr<server::AgentServer> server_;
  int port_ = 0;
};

Json parse_answer_body(const std::string& body);

}  // namespace agent::testing
