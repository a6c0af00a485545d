// What the fuzz targets share: a scratch folder of the process, and an agent
// whose requests go through the API's router to the handlers in-process
// (no sockets), over a project that has every input and a curriculum.
//
// The fuzz targets treat two things as findings besides the sanitizers'
// reports: an exception other than agent::Failure escaping a reader or a
// handler (the teacher would see an unexpected failure instead of a Korean
// message), and an error answer whose message is empty.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "agent/core/json.h"
#include "agent/server/http/agent_server.h"
#include "agent/server/agent_services.h"

namespace agent::fuzz {

// A folder of this process under the system's temporary folder, removed at exit.
const std::filesystem::path& scratch();

// Writes `bytes` to `name` in the scratch folder and returns its path.
std::filesystem::path write_scratch_file(std::string_view name, std::string_view bytes);

// Runs `body`; an agent::Failure is the expected refusal of bad input, any
// other exception aborts the process with its text (a finding).
void expect_only_failures(const char* what, const std::function<void()>& body);

// The in-process agent of the request fuzz targets.
class FuzzAgent {
 public:
  // The agent with one project ("fuzz project") holding a curriculum, a
  // roster, completed and applied records and a recommendation database.
  static FuzzAgent& instance();

  const std::string& project_id() const { return project_id_; }
  server::AgentServices& services() { return *services_; }

  // Answers one request as the server would (Host and Origin allowed). A
  // non-Failure exception from a handler, or an error answer without a
  // message, aborts (a finding). Returns the answer.
  httplib::Response call(httplib::Request request);

  // Sends `head` (request line and headers, without Host, Content-Length
  // and the blank line) and `body` over a real loopback connection to the
  // agent's HTTP frame, started on first use. Returns the answer's status
  // (0 when none came). An answer of the frame's unexpected-failure kind, or
  // a non-JSON error answer, aborts (a finding).
  int send_raw(std::string_view head, std::string_view body);

  // Puts the data root back as instance() made it, so that every input
  // starts from the same state.
  void reset();

 private:
  FuzzAgent();
  std::filesystem::path data_root_, pristine_;
  std::unique_ptr<server::AgentServices> services_;
  std::string project_id_;
  std::unique_ptr<server::AgentServer> http_;
  int port_ = 0;
};

// A JSON request for `target` ("/api/..." with "{id}" standing for the
// project id).
httplib::Request json_request(std::string_view method, std::string_view target, std::string body);

}  // namespace agent::fuzz
