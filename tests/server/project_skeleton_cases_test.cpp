// The state a new project starts from, as the API answers it and as it lies
// on disk: every top-level key of the skeleton, in its order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/platform/atomic_file.h"
#include "support/agent_test_server.h"

namespace agent::testing {
namespace {

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

TEST(ProjectSkeletonCasesTest, NewStateHasEveryKeyInOrderWithAnEmptyEditHistory) {
  AgentTestServer server;
  auto created = server.post_json("/api/projects", Json::object());
  ASSERT_EQ(created.status, 200) << created.body.dump();
  const Json& state = created.body["state"];
  const std::vector<std::string> expected = {
      "schema_version",       "project",          "analysis_options",           "recommendation_database",
      "files",                "curriculum_snapshot", "student_inspection",      "completed_inspections",
      "central_hierarchy_snapshot", "central_graduation_credits", "hierarchy_snapshot", "graduation_credits",
      "wizard_confirmations", "analysis_results", "analysis_summary",           "editable_data",
      "edit_history",         "applied_inspection"};
  EXPECT_EQ(keys_of(state), expected);
  EXPECT_EQ(state["edit_history"], Json::array());

  const std::string id = state["project"]["id"];
  const Json stored = parse_json(read_file_bytes(server.store().state_path(id)));
  EXPECT_EQ(keys_of(stored), expected);
  EXPECT_EQ(stored["edit_history"], Json::array());
}

}  // namespace
}  // namespace agent::testing
