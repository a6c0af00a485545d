#include "support/central_stub_server.h"

#include <httplib.h>

#include <cctype>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace agent::testing {
namespace {

bool same_name(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// cpp-httplib puts the socket addresses among the request headers; they were
// never sent by the client, so they stay out of the record.
bool is_pseudo_header(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

StubResponse error_answer(int status, const std::string& message) {
  return StubResponse::json(Json{{"ok", false}, {"error", message}}, status);
}

std::string catalog_path(int school_year, int semester) {
  return "/api/varnel/catalogs/" + std::to_string(school_year) + "/" + std::to_string(semester);
}

}  // namespace

StubResponse StubResponse::json(const Json& document, int status) {
  StubResponse response;
  response.status = status;
  response.body = dump_compact_json(document);
  return response;
}

StubResponse StubResponse::redirect(const std::string& location, int status) {
  StubResponse response;
  response.status = status;
  response.content_type = "text/plain";
  response.headers.emplace_back("Location", location);
  return response;
}

bool RecordedRequest::has_header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return true;
  }
  return false;
}

std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return "";
}

Json RecordedRequest::json_body() const { return parse_json(body); }

struct CentralStubServer::Rep {
  httplib::Server server;
  std::thread listener;
  std::string host;
  int port = 0;

  mutable std::mutex mutex;
  std::condition_variable stopping_changed;
  bool stopping = false;
  std::map<std::pair<std::string, std::string>, StubResponse> routes;  // (method, path)
  std::map<std::string, std::deque<StubResponse>> ai_queues;
  std::map<std::string, AiHandler> ai_handlers;
  std::vector<RecordedRequest> received;

  void record(const httplib::Request& request) {
    RecordedRequest entry;
    entry.method = request.method;
    entry.path = request.path;
    entry.target = request.target;
    entry.body = request.body;
    for (const auto& [name, value] : request.headers) {
      if (!is_pseudo_header(name)) entry.headers.emplace_back(name, value);
    }
    std::lock_guard<std::mutex> lock(mutex);
    received.push_back(std::move(entry));
  }

  StubResponse answer_ai(const httplib::Request& request) {
    const Json body = parse_json_object_or_empty(request.body);
    const std::string task =
        body.contains("task") && body["task"].is_string() ? body["task"].get<std::string>() : "";
    AiHandler handler;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (auto found = ai_handlers.find(task); found != ai_handlers.end()) {
        handler = found->second;
      } else if (auto queue = ai_queues.find(task); queue != ai_queues.end() && !queue->second.empty()) {
        StubResponse next = std::move(queue->second.front());
        queue->second.pop_front();
        return next;
      }
    }
    if (!handler) return error_answer(500, "no scripted AI answer for task \"" + task + "\"");
    try {
      return handler(body);
    } catch (const std::exception& error) {
      return error_answer(500, std::string("AI handler threw: ") + error.what());
    }
  }

  StubResponse answer(const httplib::Request& request) {
    const std::string method = request.method == "HEAD" ? "GET" : request.method;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (auto found = routes.find({method, request.path}); found != routes.end()) return found->second;
    }
    if (method == "POST" && request.path == AI_PROXY_PATH) return answer_ai(request);
    return error_answer(404, "nothing scripted for " + method + " " + request.path);
  }

  // Waits out a scripted delay, or less when the server is being stopped, so
  // that a test whose client gave up does not hold the destructor.
  void wait(std::chrono::milliseconds delay) {
    if (delay.count() <= 0) return;
    std::unique_lock<std::mutex> lock(mutex);
    stopping_changed.wait_for(lock, delay, [this] { return stopping; });
  }

  void handle(const httplib::Request& request, httplib::Response& response) {
    record(request);
    const StubResponse scripted = answer(request);
    wait(scripted.delay);
    response.status = scripted.status;
    for (const auto& [name, value] : scripted.headers) response.set_header(name, value);
    response.set_content(scripted.body, scripted.content_type);
  }
};

CentralStubServer::CentralStubServer(const std::string& host) : rep_(std::make_unique<Rep>()) {
  Rep& rep = *rep_;
  auto handler = [&rep](const httplib::Request& request, httplib::Response& response) {
    rep.handle(request, response);
  };
  rep.server.Get(".*", handler);
  rep.server.Post(".*", handler);
  rep.server.Put(".*", handler);
  rep.server.Patch(".*", handler);
  rep.server.Delete(".*", handler);
  rep.server.set_keep_alive_timeout(1);

  rep.host = host;
  rep.port = rep.server.bind_to_any_port(host);
  if (rep.port <= 0) throw std::runtime_error("central stub server: cannot bind " + host);
  rep.listener = std::thread([&rep] { rep.server.listen_after_bind(); });
  // stop() does nothing until the accept loop runs, so wait for it; the
  // socket already listens, so no request can be lost meanwhile.
  for (int i = 0; i < 5000 && !rep.server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

CentralStubServer::~CentralStubServer() {
  {
    std::lock_guard<std::mutex> lock(rep_->mutex);
    rep_->stopping = true;
  }
  rep_->stopping_changed.notify_all();
  rep_->server.stop();
  if (rep_->listener.joinable()) rep_->listener.join();
}

std::string CentralStubServer::base_url() const { return "http://" + rep_->host + ":" + std::to_string(rep_->port); }

std::string CentralStubServer::ai_proxy_url() const { return base_url() + AI_PROXY_PATH; }

int CentralStubServer::port() const { return rep_->port; }

void CentralStubServer::set_response(const std::string& method, const std::string& path,
                                     StubResponse response) {
  std::lock_guard<std::mutex> lock(rep_->mutex);
  rep_->routes[{method, path}] = std::move(response);
}

void CentralStubServer::set_file(const std::string& path, std::string content, int status) {
  StubResponse response;
  response.status = status;
  response.body = std::move(content);
  response.content_type = "application/octet-stream";
  set_response("GET", path, std::move(response));
}

void CentralStubServer::set_update_manifest(const Json& manifest) {
  set_update_manifest_response(StubResponse::json(manifest));
}

void CentralStubServer::set_update_manifest_response(StubResponse response) {
  set_response("GET", "/api/updates/latest", std::move(response));
}

void CentralStubServer::set_varnel_catalog(int school_year, int semester, const Json& answer) {
  set_varnel_catalog_response(school_year, semester, StubResponse::json(answer));
}

void CentralStubServer::set_varnel_catalog_response(int school_year, int semester, StubResponse response) {
  set_response("GET", catalog_path(school_year, semester), std::move(response));
}

void CentralStubServer::queue_ai_response(const std::string& task, StubResponse response) {
  std::lock_guard<std::mutex> lock(rep_->mutex);
  rep_->ai_queues[task].push_back(std::move(response));
}

void CentralStubServer::queue_ai_result(const std::string& task, const Json& result) {
  queue_ai_response(task, StubResponse::json(Json{{"ok", true}, {"result", result}}));
}

void CentralStubServer::set_ai_handler(const std::string& task, AiHandler handler) {
  std::lock_guard<std::mutex> lock(rep_->mutex);
  rep_->ai_handlers[task] = std::move(handler);
}

std::size_t CentralStubServer::pending_ai_responses(const std::string& task) const {
  std::lock_guard<std::mutex> lock(rep_->mutex);
  auto found = rep_->ai_queues.find(task);
  return found == rep_->ai_queues.end() ? 0 : found->second.size();
}

std::vector<RecordedRequest> CentralStubServer::requests() const {
  std::lock_guard<std::mutex> lock(rep_->mutex);
  return rep_->received;
}

std::vector<RecordedRequest> CentralStubServer::requests_to(const std::string& path) const {
  std::lock_guard<std::mutex> lock(rep_->mutex);
  std::vector<RecordedRequest> matching;
  for (const auto& entry : rep_->received) {
    if (entry.path == path) matching.push_back(entry);
  }
  return matching;
}

void CentralStubServer::clear_requests() {
  std::lock_guard<std::mutex> lock(rep_->mutex);
  rep_->received.clear();
}

}  // namespace agent::testing
