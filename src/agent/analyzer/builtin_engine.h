// The built-in analysis engine: the analysis that ships with the agent.
//
// It is the active engine from start-up until an engine installed later
// replaces it, and the one every test and agent_tool run uses. It holds no
// state; one instance serves every thread.
#pragma once

#include <memory>

#include "agent/analyzer/engine.h"

namespace agent::analyzer {

class BuiltinAnalyzerEngine final : public AnalyzerEngine {
 public:
  // See AnalyzerEngine::analyze; the options are read by
  // analysis_options_from_json (analysis/analysis_driver.h).
  Json analyze(const AnalysisFiles& files, const Json& options, const AnalysisProgress& progress) const override;
};

// The one shared instance of the built-in engine.
std::shared_ptr<AnalyzerEngine> builtin_analyzer_engine();

}  // namespace agent::analyzer
