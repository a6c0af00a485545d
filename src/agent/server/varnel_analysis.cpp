#include "agent/server/varnel_analysis.h"

namespace agent::server {

VarnelAnalysisInputs build_varnel_analysis_inputs(AgentServices&, const Json&, const std::filesystem::path&) {
  return VarnelAnalysisInputs{};
}

}  // namespace agent::server
