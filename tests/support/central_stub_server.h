// CentralStubServer: a real HTTP server that stands in for the central web
// service in tests.
//
// It listens on 127.0.0.1 on a port of its own choosing, answers from a
// script that the test sets up, and records every request it receives. What
// it serves:
//
//   GET  /api/updates/latest                    the update manifest
//   GET  /api/varnel/catalogs/<year>/<semester>  a Varnel catalog answer
//                                               (404 when none is scripted)
//   POST /api/ai/proxy                          AI proxy answers, scripted per
//                                               `task` of the JSON body
//   any method and path set with set_response   files, redirects, odd answers
//
// Everything else answers 404 with {"ok": false, "error": "..."}. An AI
// request for a task with nothing scripted answers 500 with an `error`
// naming the task, so a missing script shows in the test's failure.
//
//   CentralStubServer central;
//   central.set_update_manifest({{"ok", true}, {"analyzer_version", "3.2.0"}});
//   central.queue_ai_result("recommendation_match", {{"matched", true}});
//   ... code under test uses central.base_url() / central.ai_proxy_url() ...
//   EXPECT_EQ(central.requests_to("/api/updates/latest").size(), 1u);
//
// The server starts in the constructor and stops in the destructor, which
// also cuts short every scripted delay still running. All methods may be
// called from any thread while requests are being served; a script change
// applies to requests that arrive after it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent/core/json.h"

namespace agent::testing {

struct StubResponse {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  // Extra answer headers, e.g. {"Location", "/elsewhere"}.
  std::vector<std::pair<std::string, std::string>> headers;
  // Wait this long before answering (the request is recorded at once).
  std::chrono::milliseconds delay{0};

  // 200 (or `status`) with the compact JSON of `document`.
  static StubResponse json(const Json& document, int status = 200);
  // A redirect to `location` (absolute, or a path on this server).
  static StubResponse redirect(const std::string& location, int status = 302);
};

struct RecordedRequest {
  std::string method;
  std::string path;    // decoded path, without the query
  std::string target;  // path and query as sent
  // Request headers as received, sorted by name (names as the client spelled
  // them).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  bool has_header(const std::string& name) const;  // case-insensitive
  // The first value of the header, or the empty text.
  std::string header(const std::string& name) const;
  // The body parsed as JSON (throws Failure when it is not JSON).
  Json json_body() const;
};

class CentralStubServer {
 public:
  // Path of the AI proxy endpoint; ai_proxy_url() is base_url() + this.
  static constexpr const char* AI_PROXY_PATH = "/api/ai/proxy";

  // Starts listening on `host` (an IPv4 loopback address; another one than
  // 127.0.0.1 stands for a host the agent must not reach); throws
  // std::runtime_error when no port can be bound.
  explicit CentralStubServer(const std::string& host = "127.0.0.1");
  ~CentralStubServer();
  CentralStubServer(const CentralStubServer&) = delete;
  CentralStubServer& operator=(const CentralStubServer&) = delete;

  // "http://<host>:<port>", without a trailing slash.
  std::string base_url() const;
  std::string ai_proxy_url() const;
  int port() const;

  // Any method and path (path without query), e.g. an engine file or a
  // redirect. Replaces what was set for the same method and path, the
  // manifest and catalogs included.
  void set_response(const std::string& method, const std::string& path, StubResponse response);
  // GET `path` answers `content` with `status` as application/octet-stream.
  void set_file(const std::string& path, std::string content, int status = 200);

  void set_update_manifest(const Json& manifest);
  void set_update_manifest_response(StubResponse response);

  // The whole answer of the catalog route, e.g. {"ok": true, "catalog": {...}}.
  void set_varnel_catalog(int school_year, int semester, const Json& answer);
  void set_varnel_catalog_response(int school_year, int semester, StubResponse response);

  // AI proxy answers for one task, served first in, first out.
  void queue_ai_response(const std::string& task, StubResponse response);
  // Queues {"ok": true, "result": result}.
  void queue_ai_result(const std::string& task, const Json& result);
  // Answers every request of `task` from a function of the parsed body (an
  // empty object when the body is not a JSON object). Takes precedence over
  // that task's queue. Called on a server thread.
  using AiHandler = std::function<StubResponse(const Json& body)>;
  void set_ai_handler(const std::string& task, AiHandler handler);
  // AI answers queued for `task` and not yet served.
  std::size_t pending_ai_responses(const std::string& task) const;

  // Every request received so far, in arrival order.
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(const std::string& path) const;
  void clear_requests();

 private:
  struct Rep;
  std::unique_ptr<Rep> rep_;
};

}  // namespace agent::testing
