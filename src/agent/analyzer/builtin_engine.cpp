/*
 * Converts the JSON options to the driver's form and passes the run on to it.
 */
#include "agent/analyzer/builtin_engine.h"

#include "agent/analyzer/analysis/analysis_driver.h"

namespace agent::analyzer {

Json BuiltinAnalyzerEngine::analyze(const AnalysisFiles& files, const Json& options,
                                    const AnalysisProgress& progress) const {
  return analyzer::analyze(files, analysis_options_from_json(options), progress);
}

std::shared_ptr<AnalyzerEngine> builtin_analyzer_engine() {
  // Constructed on the first call; concurrent first calls still yield one object.
  static const std::shared_ptr<AnalyzerEngine> engine = std::make_shared<BuiltinAnalyzerEngine>();
  return engine;
}

}  // namespace agent::analyzer
