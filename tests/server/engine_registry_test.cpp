#include "agent/server/engine/engine_registry.h"

#include <gtest/gtest.h>

#include "agent/analyzer/builtin_engine.h"

namespace agent::server {
namespace {

// An engine that answers fixed tables, standing in for one loaded at run time.
class FixedEngine final : public analyzer::AnalyzerEngine {
 public:
  Json analyze(const analyzer::AnalysisFiles&, const Json&, const analyzer::AnalysisProgress&) const override {
    return {{"전체결과", Json::array()}};
  }
};

TEST(EngineRegistryTest, BuiltInEngineUntilAnotherIsMadeActive) {
  EngineRegistry registry;
  EXPECT_EQ(registry.get_analyzer_engine(), analyzer::builtin_analyzer_engine());
  EXPECT_EQ(registry.current_analyzer_version(), "3.1.0");
  EXPECT_EQ(registry.current_engine_sha256(), "");

  // A run that took the engine keeps its instance after a switch.
  const ActiveEngine before = registry.active_engine();
  auto loaded = std::make_shared<FixedEngine>();
  registry.set_active_engine(loaded, "3.2.0", "ab12");
  const ActiveEngine after = registry.active_engine();
  EXPECT_EQ(after.engine, loaded);
  EXPECT_EQ(after.version, "3.2.0");
  EXPECT_EQ(after.sha256, "ab12");
  EXPECT_EQ(before.engine, analyzer::builtin_analyzer_engine());
  EXPECT_EQ(before.version, "3.1.0");

  // A null engine never becomes active.
  registry.set_active_engine(nullptr, "9.9.9", "");
  EXPECT_EQ(registry.get_analyzer_engine(), loaded);
  EXPECT_EQ(registry.current_analyzer_version(), "3.2.0");
}

}  // namespace
}  // namespace agent::server
