// Requests that meet on one project at the same time: concurrent saves,
// edits while an analysis runs, simultaneous imports of one archive, with
// reads alongside. These tests also run alone under ThreadSanitizer
// (make test-tsan), which is why they live in a folder of their own.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "support/agent_test_server.h"
#include "support/sample_school.h"

namespace agent::testing {
namespace {

std::set<std::string> student_ids(const Json& state) {
  std::set<std::string> ids;
  for (const Json& student : state["editable_data"]["students"]) ids.insert(student["student_id"].get<std::string>());
  return ids;
}

TEST(ConcurrencyTest, ConcurrentSavesOfOneProjectKeepEveryAnsweredChange) {
  AgentTestServer server;
  const std::string id = server.create_project({{"name", "동시 저장"}, {"admission_year", 2025}});
  constexpr int THREADS = 6, EDITS = 8;
  std::vector<std::thread> threads;
  std::atomic<int> refused{0};
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      auto client = server.client();
      for (int e = 0; e < EDITS; ++e) {
        const std::string sid = std::to_string(20000 + t * 100 + e);
        const Json edit = {{"action", "student_add"}, {"data", {{"student_id", sid}, {"name", "학생" + sid}}}};
        auto answer = client->Post(("/api/projects/" + id + "/editable").c_str(), edit.dump(), "application/json");
        if (!answer || answer->status != 200) ++refused;
        // Saves of other keys of the same state in between.
        client->Put(("/api/projects/" + id).c_str(), Json{{"name", "동시 저장 " + sid}}.dump(), "application/json");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(student_ids(server.store().load_state(id)).size(), static_cast<size_t>(THREADS * EDITS));
}

TEST(ConcurrencyTest, EditsDuringAnAnalysisAreKeptAndReadsGoOn) {
  AgentTestServer server;
  const std::string id = create_sample_project(*server.client());
  const std::string base = "/api/projects/" + id;
  std::atomic<bool> done{false};
  std::thread analysis([&] {
    auto answer = server.client()->Post((base + "/analyze").c_str(), "{}", "application/json");
    EXPECT_TRUE(answer && answer->status == 200) << (answer ? answer->body.substr(0, 300) : "no answer");
    done = true;
  });
  std::set<std::string> added;
  std::thread reader([&] {
    auto client = server.client();
    while (!done) {
      auto health = client->Get("/api/health");
      EXPECT_TRUE(health && health->status == 200);
      client->Get((base + "/analysis-progress").c_str());
      client->Get("/api/projects");
    }
  });
  auto client = server.client();
  for (int e = 0; e < 10 && (e < 3 || !done); ++e) {
    const std::string sid = std::to_string(39000 + e);
    const Json edit = {{"action", "student_add"}, {"data", {{"student_id", sid}, {"name", "추가" + sid}}}};
    auto answer = client->Post((base + "/editable").c_str(), edit.dump(), "application/json");
    ASSERT_TRUE(answer && answer->status == 200) << (answer ? answer->body.substr(0, 300) : "no answer");
    added.insert(sid);
  }
  analysis.join();
  reader.join();
  const Json state = server.store().load_state(id);
  const std::set<std::string> present = student_ids(state);
  for (const std::string& sid : added) EXPECT_EQ(present.count(sid), 1u) << sid;
  EXPECT_FALSE(state["analysis_results"].empty());
}

TEST(ConcurrencyTest, SimultaneousImportsOfOneArchiveMakeSeparateProjects) {
  AgentTestServer server;
  const std::string id = server.create_project({{"name", "보낼 작업"}, {"admission_year", 2025}});
  auto exported = server.client()->Post(("/api/projects/" + id + "/export").c_str(), "{}", "application/json");
  ASSERT_TRUE(exported && exported->status == 200);
  const std::string archive = exported->body;
  constexpr int THREADS = 6;
  std::vector<std::string> ids(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      auto answer = server.client()->Post("/api/projects/import", {{"file", archive, "작업.zrkproj", ""}});
      ASSERT_TRUE(answer && answer->status == 200) << (answer ? answer->body : "no answer");
      ids[t] = parse_json(answer->body)["state"]["project"]["id"];
    });
  }
  for (auto& thread : threads) thread.join();
  const std::set<std::string> distinct(ids.begin(), ids.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(THREADS));
  EXPECT_EQ(distinct.count(id), 0u);
  for (const std::string& imported : distinct) {
    EXPECT_EQ(server.store().load_state(imported)["project"]["name"], "보낼 작업");
  }
}

}  // namespace
}  // namespace agent::testing
