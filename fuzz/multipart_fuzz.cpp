// Multipart uploads through the real HTTP frame (a loopback connection to
// the agent in this process): the first byte picks the upload route, the
// rest is the multipart body, with the boundary "fuzzboundary".
#include <array>

#include "fuzz_support.h"

namespace {

constexpr std::array<const char*, 12> TARGETS = {{
    "/api/projects/{id}/files/career",
    "/api/projects/{id}/files/completed_1",
    "/api/projects/{id}/files/completed_2",
    "/api/projects/{id}/files/applied",
    "/api/projects/{id}/files/varnel",
    "/api/projects/{id}/recommendation",
    "/api/projects/import",
    "/api/projects/{id}/completed-grade-report/preview",
    "/api/varnel/import",
    "/api/varnel/completions/import",
    "/api/varnel/grade-completions/preview",
    "/api/projects/{id}/files/career",
}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  agent::fuzz::FuzzAgent& agent = agent::fuzz::FuzzAgent::instance();
  agent.reset();
  std::string target = TARGETS[data[0] % TARGETS.size()];
  if (const size_t at = target.find("{id}"); at != std::string::npos) target.replace(at, 4, agent.project_id());
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  agent.send_raw("POST " + target + " HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=fuzzboundary", body);
  return 0;
}
