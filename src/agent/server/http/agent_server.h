// AgentServer: the HTTP frame of the agent.
//
// One catch-all handler per method hands every request to our own router
// over the API's route table (route_table.h). Around every handler the frame
// checks the Host header (only the loopback names with the agent's port, so a
// DNS-rebinding page cannot read the agent) and the Origin header (the
// allow-list of the settings), answers OPTIONS preflights, turns escaped
// failures into JSON answers by their kinds and the endpoint's rule
// (http_answers.h), and gives every answer, errors included, the
// cross-origin headers. Requests run concurrently, one pool thread each.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "agent/server/route_table.h"

namespace agent::server {

struct AgentServices;

// Request bodies above this size are answered 413.
inline constexpr size_t MAX_REQUEST_BODY_BYTES = 64ull * 1024 * 1024;

class AgentServer {
 public:
  // `services` and `router` must outlive the server. The router is the
  // API's own unless a test hands in another.
  explicit AgentServer(AgentServices& services, const ApiRouter& router = api_router());
  ~AgentServer();
  AgentServer(const AgentServer&) = delete;
  AgentServer& operator=(const AgentServer&) = delete;

  // Binds host:port (port 0 picks a free one) and returns the bound port.
  // Throws Failure(internal) when the address cannot be bound.
  int bind(const std::string& host, int port);

  // Serves on the bound address until stop(); blocks the calling thread.
  void serve();

  // Binds, then serves on a background thread; returns the port. For tests.
  int start_in_background(const std::string& host = "127.0.0.1", int port = 0);

  // Stops serving and joins the background thread, if any.
  void stop();

 private:
  struct Rep;
  std::unique_ptr<Rep> rep_;
};

// The segments of a request target's path (the query left off), split at
// "/" before each is percent-decoded, as the router matches them.
std::vector<std::string> decoded_path_segments(const std::string& target);

}  // namespace agent::server
