// `agent_tool parse-grade-report`, run as support staff run it.
#include <gtest/gtest.h>

#include <fstream>

#include "agent/core/json.h"
#include "support/agent_tool_run.h"
#include "support/temp_folder.h"

namespace agent {
namespace {

TEST(GradeReportCommand, ShowsTheListAndItsMatching) {
  testing::TempFolder folder;
  const auto list = std::filesystem::path(AGENT_SOURCE_DIR) / "tests" / "fixtures" / "grade_reports" / "grade1_2024_s1.xls";
  std::ofstream(folder / "students.json") << R"([{"student_id": "20102", "name": "이서연"}])";

  testing::ToolRun run = testing::run_agent_tool(
      "parse-grade-report " + testing::shell_quoted(list) + " --students " + testing::shell_quoted(folder / "students.json"),
      folder.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const Json out = parse_json(run.out);
  EXPECT_EQ(out["report"]["period_key"], "2024-1-1");
  EXPECT_EQ(out["report"]["records"].size(), 6u);
  EXPECT_EQ(out["matching"]["summary"]["auto_matched_count"], 1);
  EXPECT_EQ(run.out.find("92.5"), std::string::npos) << "no score is shown";

  run = testing::run_agent_tool("parse-grade-report " + testing::shell_quoted(folder / "students.json"), folder.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(run.err.empty());
  run = testing::run_agent_tool("parse-grade-report", folder.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("사용법: agent_tool parse-grade-report"), std::string::npos);
}

}  // namespace
}  // namespace agent
