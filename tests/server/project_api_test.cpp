// Project endpoints over real HTTP: create, list, read, update.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "support/agent_test_server.h"

namespace agent::testing {
namespace {

TEST(ProjectApiTest, LifeCycle) {
  AgentTestServer server;
  EXPECT_EQ(server.get("/api/projects").body, (Json{{"ok", true}, {"projects", Json::array()}}));

  auto created = server.post_json("/api/projects", Json::object());
  ASSERT_EQ(created.status, 200);
  const Json& project = created.body["state"]["project"];
  EXPECT_EQ(project["name"], "새 작업");
  EXPECT_EQ(project["school_id"], "");
  EXPECT_EQ(project["school_name"], "");
  EXPECT_TRUE(project["admission_year"].is_null());
  EXPECT_EQ(project["target_grade"], 2);
  const std::string id = project["id"];

  const std::string second = server.create_project({{"name", " 2학년 선택과목 "}, {"admission_year", 2024}});
  auto listed = server.get("/api/projects").body["projects"];
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(server.get("/api/projects/" + second).body["state"]["project"]["name"], "2학년 선택과목");

  // Stored results survive an update of the project's settings.
  server.store().update_state(id, [](Json& state) { state["analysis_results"] = {{"전체결과", {{{"학번", "1"}}}}}; });
  auto updated = server.put_json("/api/projects/" + id,
                                 {{"target_grade", 3}, {"id", "other"}, {"school_name", nullptr}, {"name", " x "}});
  ASSERT_EQ(updated.status, 200);
  const Json& changed = updated.body["state"]["project"];
  EXPECT_EQ(changed["target_grade"], 3);
  EXPECT_EQ(changed["id"], id);
  EXPECT_TRUE(changed["school_name"].is_null());
  EXPECT_EQ(changed["name"], " x ");  // taken unchanged
  EXPECT_EQ(updated.body["state"]["analysis_results"]["전체결과"].size(), 1u);
  EXPECT_EQ(server.get("/api/projects/" + id).body["state"], updated.body["state"]);
}

TEST(ProjectApiTest, RefusalsAndStatuses) {
  AgentTestServer server;
  struct Case {
    std::string method;
    std::string path;
    int status;
    std::string error;
  };
  const std::string missing = "0123456789abcdef0123456789abcdef";
  const Case cases[] = {
      {"GET", "/api/projects/" + missing, 404, "프로젝트를 찾지 못했습니다."},
      {"GET", "/api/projects/a..b", 400, "올바르지 않은 프로젝트 ID입니다."},
      {"GET", "/api/projects/a%2Fb", 400, "올바르지 않은 프로젝트 ID입니다."},
      {"GET", "/api/projects/a%20b", 400, "올바르지 않은 프로젝트 ID입니다."},
      {"PUT", "/api/projects/" + missing, 400, "프로젝트를 찾지 못했습니다."},
  };
  for (const Case& c : cases) {
    auto answer = c.method == "GET" ? server.get(c.path) : server.put_json(c.path, {{"name", "x"}});
    EXPECT_EQ(answer.status, c.status) << c.path;
    EXPECT_EQ(answer.body, (Json{{"ok", false}, {"error", c.error}})) << c.path;
  }
  // A body that is not JSON counts as an empty object.
  auto client = server.client();
  auto answer = client->Post("/api/projects", "{broken", "application/json");
  ASSERT_TRUE(answer);
  EXPECT_EQ(parse_answer_body(answer->body)["state"]["project"]["name"], "새 작업");
  auto unmarked = client->Post("/api/projects", R"({"name":"무시"})", "text/plain");
  ASSERT_TRUE(unmarked);
  EXPECT_EQ(parse_answer_body(unmarked->body)["state"]["project"]["name"], "새 작업");
}

TEST(ProjectApiTest, AnUnreadableStateIsLeftOutAndFailsToLoad) {
  AgentTestServer server;
  const std::string id = server.create_project();
  std::ofstream(server.store().state_path(id), std::ios::trunc) << "{\"project\": ";
  EXPECT_EQ(server.get("/api/projects").body["projects"], Json::array());
  auto answer = server.get("/api/projects/" + id);
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.body["ok"], false);
}

TEST(ProjectApiTest, ALongRequestDoesNotHoldUpOthers) {
  AgentTestServer server;
  // A slow client that sends its headers and then stalls holds one
  // connection; other requests are served meanwhile.
  httplib::Client slow("127.0.0.1", server.port());
  std::thread stalled([&] {
    httplib::Headers headers = {{"Content-Length", "100"}};
    auto stream = httplib::Client("127.0.0.1", server.port());
    stream.set_read_timeout(1, 0);
    stream.Post("/api/projects", headers, std::string(10, '{'), "application/json");
  });
  for (int i = 0; i < 5; ++i) EXPECT_EQ(server.get("/api/health").status, 200);
  stalled.join();
}

}  // namespace
}  // namespace agent::testing
