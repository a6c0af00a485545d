// School rules over real HTTP: repeated names after trimming, and rule sets
// far wider than any school's (the work must stay proportional to the body).
#include <gtest/gtest.h>

#include <string>

#include "support/agent_test_server.h"

namespace agent::testing {
namespace {

TEST(RulesEndpointCasesTest, RepeatedNamesKeepTheirFirstPlace) {
  AgentTestServer server;
  const std::string path = "/api/projects/" + server.create_project() + "/rules";
  // Keys that differ only by blanks are the same name once trimmed.
  const Json body = {{"graduation_credits", {{"국어", 8}, {"수학", 10}, {" 국어 ", "9"}}},
                     {"hierarchy",
                      {{"미적분", {"수학Ⅰ"}},
                       {"기하", {"수학Ⅰ"}},
                       {" 미적분 ", {"수학Ⅱ", "수학Ⅰ"}},
                       {"기하 ", Json::array()}}}};
  auto answer = server.put_json(path, body);
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  const Json& state = answer.body["state"];
  EXPECT_EQ(state["graduation_credits"].dump(), R"({"국어":9,"수학":10})");
  // A repeat with prerequisites replaces the earlier entry in its place; a
  // repeat with none left keeps the earlier one.
  EXPECT_EQ(state["hierarchy_snapshot"].dump(), R"({"미적분":["수학Ⅱ","수학Ⅰ"],"기하":["수학Ⅰ"]})");
}

TEST(RulesEndpointCasesTest, WideRuleSetsAreCleanedWhole) {
  AgentTestServer server;
  const std::string path = "/api/projects/" + server.create_project() + "/rules";
  constexpr int WIDTH = 60000;
  // Built as text: filling a Json object this wide key by key is itself slow.
  std::string credits, hierarchy, prerequisites;
  for (int i = 0; i < WIDTH; ++i) {
    const std::string n = std::to_string(i);
    const char* comma = i > 0 ? "," : "";
    credits += comma + ("\"그룹" + n + "\":" + std::to_string(i % 101));
    hierarchy += "\"과목" + n + "\":[\"기초" + n + "\"],";
    // Each name is followed by a repeat of an earlier one, blanks around it.
    prerequisites += comma + ("\"선수" + n + "\",\" 선수" + std::to_string(i / 2) + " \"");
  }
  const std::string body = "{\"graduation_credits\":{" + credits + "},\"hierarchy\":{" + hierarchy +
                           "\"종합\":[" + prerequisites + "]}}";
  auto client = server.client();
  auto result = client->Put(path.c_str(), body, "application/json");
  ASSERT_TRUE(result);
  AgentTestServer::Answer answer{result->status, parse_answer_body(result->body), result->headers};
  ASSERT_EQ(answer.status, 200) << answer.body.dump().substr(0, 300);
  const Json& state = answer.body["state"];
  ASSERT_EQ(state["graduation_credits"].size(), static_cast<size_t>(WIDTH));
  EXPECT_EQ(state["graduation_credits"].begin().key(), "그룹0");
  EXPECT_EQ(state["graduation_credits"]["그룹" + std::to_string(WIDTH - 1)], (WIDTH - 1) % 101);
  ASSERT_EQ(state["hierarchy_snapshot"].size(), static_cast<size_t>(WIDTH + 1));
  const Json& merged = state["hierarchy_snapshot"]["종합"];
  ASSERT_EQ(merged.size(), static_cast<size_t>(WIDTH));
  for (int i = 0; i < WIDTH; i += 997) EXPECT_EQ(merged[i], "선수" + std::to_string(i));
}

}  // namespace
}  // namespace agent::testing
