// JSON request bodies through the API's router to the handlers, over a
// project that has every input. The first byte picks the route, the rest is
// the body. Every input starts from the same project state.
#include <array>

#include "fuzz_support.h"

namespace {

struct Route {
  const char* method;
  const char* target;  // "{id}" stands for the project id
};

// Every route that reads a JSON body or a query; export with a password is
// left out (its key derivation takes a few tenths of a second).
constexpr std::array<Route, 20> ROUTES = {{
    {"POST", "/api/projects"},
    {"PUT", "/api/projects/{id}"},
    {"PUT", "/api/projects/{id}/analysis-options"},
    {"POST", "/api/projects/{id}/analysis-options"},
    {"POST", "/api/projects/{id}/bundle"},
    {"PUT", "/api/projects/{id}/rules"},
    {"POST", "/api/projects/{id}/files/career/confirm"},
    {"POST", "/api/projects/{id}/editable"},
    {"POST", "/api/projects/{id}/analyze"},
    {"GET", "/api/projects/{id}/results.pdf?scope=student&student_id=20101"},
    {"GET", "/api/projects/{id}/results.xlsx"},
    {"POST", "/api/projects/{id}/files/applied/ai-confirm"},
    {"POST", "/api/projects/{id}/files/completed_1/ai-confirm"},
    {"POST", "/api/projects/{id}/completed-grade-report/confirm"},
    {"POST", "/api/varnel/registrations"},
    {"PATCH", "/api/varnel/registrations/r1"},
    {"POST", "/api/varnel/grade-completions/confirm"},
    {"POST", "/api/projects/{id}/editable"},
    {"POST", "/api/projects/{id}/editable"},
    {"GET", "/api/projects/{id}"},
}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  agent::fuzz::FuzzAgent& agent = agent::fuzz::FuzzAgent::instance();
  agent.reset();
  const Route& route = ROUTES[data[0] % ROUTES.size()];
  std::string target = route.target;
  if (const size_t at = target.find("{id}"); at != std::string::npos) target.replace(at, 4, agent.project_id());
  std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  // After an analysis the result downloads have something to show.
  agent.call(agent::fuzz::json_request(route.method, target, std::move(body)));
  return 0;
}
