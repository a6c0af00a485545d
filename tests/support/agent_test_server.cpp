#include "support/agent_test_server.h"

#include <stdexcept>

namespace agent::testing {

server::AgentSettings AgentTestServer::default_settings() {
  const std::string central = "https://central.example";
  server::AgentSettings settings;
  settings.central_web_url = central;
  // No central web service answers in tests unless one is set up: the
  // update check before every analysis meets a closed loopback port at once
  // instead of waiting for a name lookup.
  settings.update_manifest_url = "http://127.0.0.1:1/api/updates/latest";
  settings.allowed_origins = server::parse_allowed_origins(central, std::nullopt, std::nullopt);
  return settings;
}

AgentTestServer::AgentTestServer(server::AgentSettings settings) : data_root_(folder_ / "data") {
  start(std::move(settings), folder_ / "engine-root");
}

AgentTestServer::AgentTestServer(server::AgentSettings settings, const std::filesystem::path& engine_root)
    : data_root_(folder_ / "data") {
  start(std::move(settings), engine_root);
}

void AgentTestServer::start(server::AgentSettings settings, const std::filesystem::path& engine_root) {
  services_ = std::make_unique<server::AgentServices>(std::move(settings), data_root_, engine_root);
  server_ = std::make_unique<server::AgentServer>(*services_);
  port_ = server_->start_in_background("127.0.0.1", 0);
}

std::unique_ptr<httplib::Client> AgentTestServer::client() const {
  auto client = std::make_unique<httplib::Client>("127.0.0.1", port_);
  client->set_read_timeout(120, 0);
  client->set_connection_timeout(5, 0);
  return client;
}

Json parse_answer_body(const std::string& body) {
  if (body.empty()) return Json();
  try {
    return parse_json(body);
  } catch (const std::exception&) {
    return Json(body);
  }
}

namespace {

AgentTestServer::Answer to_answer(const httplib::Result& result) {
  if (!result) throw std::runtime_error("request failed: " + httplib::to_string(result.error()));
  return {result->status, parse_answer_body(result->body), result->headers};
}

}  // namespace

AgentTestServer::Answer AgentTestServer::get(const std::string& path, const httplib::Headers& headers) const {
  return to_answer(client()->Get(path.c_str(), headers));
}

AgentTestServer::Answer AgentTestServer::post_json(const std::string& path, const Json& body,
                                                   const httplib::Headers& headers) const {
  return to_answer(client()->Post(path.c_str(), headers, dump_compact_json(body), "application/json"));
}

AgentTestServer::Answer AgentTestServer::put_json(const std::string& path, const Json& body) const {
  return to_answer(client()->Put(path.c_str(), dump_compact_json(body), "application/json"));
}

AgentTestServer::Answer AgentTestServer::del(const std::string& path) const {
  return to_answer(client()->Delete(path.c_str()));
}

AgentTestServer::Answer AgentTestServer::post_form(const std::string& path,
                                                   const httplib::MultipartFormDataItems& items) const {
  return to_answer(client()->Post(path.c_str(), items));
}

std::string AgentTestServer::create_project(const Json& body) const {
  Answer answer = post_json("/api/projects", body);
  if (answer.status != 200) throw std::runtime_error("project creation failed: " + dump_compact_json(answer.body));
  return answer.body["state"]["project"]["id"].get<std::string>();
}

}  // namespace agent::testing
