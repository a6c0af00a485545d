// Progress records of analyses: the idle default, the engine hook's
// arithmetic, and the progress endpoint over real HTTP.
#include "agent/server/analysis_progress.h"

#include <gtest/gtest.h>

#include "support/agent_test_server.h"

namespace agent::server {
namespace {

// Drives one AnalysisProgress object through report_engine_progress, set and get, then reads such
// records back over the server's route. The case table keeps one object and one key, so each
// report must overwrite what the row before it stored. The endpoint test writes with set on the
// server's own services instead, without running an analysis.
TEST(AnalysisProgressTest, EngineHookMapsStudentsOntoTenToNinetyFive) {
  AnalysisProgress progress;
  struct Case {
    int64_t current, total;
    const char* message;
    int64_t stored_current, stored_total, percent;
    const char* stored_message;
  };
  // 1 of 3 gives 10 + 85 / 3, stored as 38, and 200 of 200 gives 10 + 85 = 95. A total of 0 is
  // stored as 1, a negative current as 0.
  const Case cases[] = {
      {0, 0, "", 0, 1, 10, "학생 자료를 분석하고 있습니다."},
      {-3, 4, "x", 0, 4, 10, "x"},
      {1, 3, "1/3", 1, 3, 38, "1/3"},
      {200, 200, "", 200, 200, 95, "학생 자료를 분석하고 있습니다."},
  };
  for (const Case& c : cases) {
    progress.report_engine_progress("p", c.current, c.total, c.message);
    Json record = progress.get("p");
    EXPECT_EQ(record["status"], "running");
    EXPECT_EQ(record["current"], c.stored_current);
    EXPECT_EQ(record["total"], c.stored_total);
    EXPECT_EQ(record["percent"], c.percent);
    EXPECT_EQ(record["message"], c.stored_message);
    EXPECT_TRUE(record["updated_at"].is_number_float());
  }
  // set caps at 100, not at the hook's 95.
  progress.set("p", "failed", 0, 0, 250, "x");
  EXPECT_EQ(progress.get("p")["percent"], 100);
}

TEST(AnalysisProgressTest, EndpointAnswersIdleForAProjectThatNeverRan) {
  testing::AgentTestServer server;
  auto answer = server.get("/api/projects/never-ran/analysis-progress");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, (Json{{"ok", true}, {"status", "idle"}, {"current", 0}, {"total", 0}, {"percent", 0},
                               {"message", "분석 대기 중"}}));
  server.services().analysis_progress.set("p1", "completed", 3, 3, 100, "3명 분석을 완료했습니다.");
  auto completed = server.get("/api/projects/p1/analysis-progress");
  EXPECT_EQ(completed.body["status"], "completed");
  EXPECT_EQ(completed.body["message"], "3명 분석을 완료했습니다.");
}

}  // namespace
}  // namespace agent::server
