#include "agent/server/http/agent_server.h"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "agent/core/failure.h"
#include "agent/platform/memory.h"
#include "agent/server/agent_services.h"
#include "agent/server/http/http_answers.h"
#include "agent/server/route_table.h"

namespace agent::server {
namespace {

// Request threads. One teacher's browser holds at most six connections to
// the agent, and an analysis keeps its thread for as long as it runs, so
// sixteen leave room for several runs with their progress polls. More cost
// memory for nothing: every thread that once served a large request keeps
// about a mebibyte of its own (bench/resident_memory_bench: with 64 threads
// resident memory went on growing to two and a half times its first level).
constexpr size_t REQUEST_THREADS = 16;

const char* const ORIGIN_REFUSED_MESSAGE = "허용되지 않은 웹사이트의 요청입니다.";
const char* const HOST_REFUSED_MESSAGE = "허용되지 않은 주소로 들어온 요청입니다.";

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}


}  // namespace

std::vector<std::string> decoded_path_segments(const std::string& target) {
  std::string_view path(target);
  path = path.substr(0, path.find('?'));
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::vector<std::string> segments;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    segments.push_back(httplib::detail::decode_url(std::string(path.substr(start, end - start)), false));
    start = end + 1;
  }
  return segments;
}

struct AgentServer::Rep {
  AgentServices& services;
  const ApiRouter& router;
  httplib::Server http;
  int port = 0;
  std::thread background;

  Rep(AgentServices& services_in, const ApiRouter& router_in) : services(services_in), router(router_in) {}

  bool host_allowed(const httplib::Request& request) const {
    if (!request.has_header("Host")) return false;
    const std::string host = request.get_header_value("Host");
    const std::string suffix = ":" + std::to_string(port);
    for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) {
      if (host == std::string(name) + suffix) return true;
    }
    return false;
  }

  // Adds the cross-origin headers to any answer, replacing those a handler set.
  void add_local_agent_headers(const httplib::Request& request, httplib::Response& response) const {
    auto replace = [&](const char* name, const std::string& value) {
      response.headers.erase(name);
      response.set_header(name, value);
    };
    const std::string origin = normalize_origin(request.get_header_value("Origin"));
    if (!origin.empty() && services.settings.allowed_origins.count(origin) > 0) {
      replace("Access-Control-Allow-Origin", origin);
      replace("Access-Control-Allow-Credentials", "true");
      replace("Vary", "Origin");
    }
    replace("Access-Control-Allow-Headers", "Content-Type, X-Requested-With");
    replace("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
    replace("Access-Control-Expose-Headers", "Content-Disposition");
    replace("Access-Control-Allow-Private-Network", "true");
    replace("Cache-Control", "no-store");
  }

  void dispatch(const httplib::Request& request, httplib::Response& response) {
    if (!host_allowed(request)) {
      json_error(response, HOST_REFUSED_MESSAGE, 403);
      return;
    }
    const std::string origin = normalize_origin(request.get_header_value("Origin"));
    if (!origin.empty() && services.settings.allowed_origins.count(origin) == 0) {
      json_error(response, ORIGIN_REFUSED_MESSAGE, 403);
      return;
    }
    if (request.method == "OPTIONS" && starts_with(request.path, "/api/")) {
      response.status = 204;
      return;
    }
    auto match = router.match(request.method, decoded_path_segments(request.target));
    switch (match.outcome) {
      case ApiRouter::Match::Outcome::not_found:
        json_error(response, "요청한 주소를 찾지 못했습니다.", 404);
        return;
      case ApiRouter::Match::Outcome::method_not_allowed:
        json_error(response, "허용되지 않은 요청 방식입니다.", 405);
        return;
      case ApiRouter::Match::Outcome::found:
        break;
    }
    ApiRequest api_request(request, std::move(match.params));
    const Endpoint& endpoint = *match.handler;
    // The one place where what escapes a handler becomes an answer.
    try {
      endpoint.handler(services, api_request, response);
    } catch (const Failure& failure) {
      answer_failure(response, failure, endpoint.failures, request.method + " " + request.path);
    } catch (const std::exception& error) {
      answer_unexpected(response, error, endpoint.failures, request.method + " " + request.path);
    }
    // What a large request (an analysis, a report, a workbook) freed goes back
    // to the system instead of waiting in the heap for the next one.
    platform::release_free_memory();
  }
};

AgentServer::AgentServer(AgentServices& services, const ApiRouter& router)
    : rep_(std::make_unique<Rep>(services, router)) {
  httplib::Server& http = rep_->http;
  http.new_task_queue = [] { return new httplib::ThreadPool(REQUEST_THREADS); };
  http.set_payload_max_length(MAX_REQUEST_BODY_BYTES);
  // Answers go out as a header write and a body write; without this the
  // second waits for the client's delayed acknowledgement (about 40 ms on
  // Linux, 200 ms on Windows) on every keep-alive request.
  http.set_tcp_nodelay(true);
  auto handler = [rep = rep_.get()](const httplib::Request& request, httplib::Response& response) {
    rep->dispatch(request, response);
  };
  const char* everything = ".*";
  http.Get(everything, handler);
  http.Post(everything, handler);
  http.Put(everything, handler);
  http.Patch(everything, handler);
  http.Delete(everything, handler);
  http.Options(everything, handler);
  // Answers that the HTTP library makes itself (a body over the limit, a
  // malformed request) get a JSON body too.
  http.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request&, httplib::Response& response) {
    if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    if (response.status == 413) {
      json_error(response, "요청 데이터가 너무 큽니다. 64MB 이하의 파일을 올려 주세요.", 413);
    } else {
      json_error(response, "요청을 처리하지 못했습니다.", response.status);
    }
    return httplib::Server::HandlerResponse::Handled;
  }));
  http.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr error) {
    std::string detail = "unknown";
    try {
      if (error) std::rethrow_exception(error);
    } catch (const std::exception& exception) {
      detail = exception.what();
    } catch (...) {
    }
    std::fprintf(stderr, "unexpected failure: %s\n", detail.c_str());
    json_error(response, "처리하지 못한 오류가 발생했습니다.", 500);
  });
  http.set_post_routing_handler([rep = rep_.get()](const httplib::Request& request, httplib::Response& response) {
    rep->add_local_agent_headers(request, response);
  });
}

AgentServer::~AgentServer() { stop(); }

int AgentServer::bind(const std::string& host, int port) {
  int bound = port == 0 ? rep_->http.bind_to_any_port(host) : (rep_->http.bind_to_port(host, port) ? port : -1);
  if (bound <= 0) {
    throw Failure(FailureKind::internal, "에이전트 주소에 연결하지 못했습니다: " + host + ":" + std::to_string(port));
  }
  rep_->port = bound;
  return bound;
}

void AgentServer::serve() { rep_->http.listen_after_bind(); }

int AgentServer::start_in_background(const std::string& host, int port) {
  const int bound = bind(host, port);
  rep_->background = std::thread([this] { serve(); });
  for (int attempt = 0; attempt < 500 && !rep_->http.is_running(); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return bound;
}

void AgentServer::stop() {
  if (!rep_) return;
  rep_->http.stop();
  if (rep_->background.joinable()) rep_->background.join();
}

}  // namespace agent::server
