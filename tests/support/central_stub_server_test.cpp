#include "support/central_stub_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "agent/platform/http_client.h"

namespace agent::testing {
namespace {

using platform::http_get;
using platform::http_post_json;
using namespace std::chrono_literals;

std::string ai_body(const std::string& task, const std::string& prompt = "p") {
  return dump_compact_json(Json{{"prompt", prompt}, {"task", task}});
}

TEST(CentralStubServerTest, ServesManifestAndCatalogsAndAnswers404ForWhatIsNotScripted) {
  CentralStubServer central;
  central.set_update_manifest(Json{{"ok", true}, {"analyzer_version", "3.2.0"}});
  central.set_varnel_catalog(2025, 1, Json{{"ok", true}, {"catalog", {{"version", "v1"}}}});

  auto manifest = http_get(central.base_url() + "/api/updates/latest");
  ASSERT_TRUE(manifest.ok()) << manifest.error;
  EXPECT_EQ(parse_json(manifest.body)["analyzer_version"], "3.2.0");

  auto catalog = http_get(central.base_url() + "/api/varnel/catalogs/2025/1");
  ASSERT_TRUE(catalog.ok()) << catalog.error;
  EXPECT_EQ(parse_json(catalog.body)["catalog"]["version"], "v1");

  auto missing = http_get(central.base_url() + "/api/varnel/catalogs/2025/2");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(parse_json(missing.body)["ok"], false);

  central.set_update_manifest_response(StubResponse{503, "busy", "text/plain"});
  EXPECT_EQ(http_get(central.base_url() + "/api/updates/latest").status, 503);
  EXPECT_EQ(central.requests_to("/api/updates/latest").size(), 2u);
}

TEST(CentralStubServerTest, AiAnswersAreQueuedPerTaskAndAHandlerWins) {
  CentralStubServer central;
  central.queue_ai_result("completed_courses", Json{{"n", 1}});
  central.queue_ai_result("completed_courses", Json{{"n", 2}});
  central.queue_ai_result("recommendation_match", Json{{"matched", true}});

  auto result_of = [&](const std::string& task) {
    auto answer = http_post_json(central.ai_proxy_url(), "t", ai_body(task));
    EXPECT_TRUE(answer.ok()) << answer.error;
    return std::make_pair(answer.status, parse_json(answer.body));
  };
  EXPECT_EQ(result_of("recommendation_match").second["result"]["matched"], true);
  EXPECT_EQ(result_of("completed_courses").second["result"]["n"], 1);
  EXPECT_EQ(central.pending_ai_responses("completed_courses"), 1u);
  EXPECT_EQ(result_of("completed_courses").second["result"]["n"], 2);

  auto [status, exhausted] = result_of("completed_courses");
  EXPECT_EQ(status, 500);
  EXPECT_NE(exhausted["error"].get<std::string>().find("completed_courses"), std::string::npos);

  central.queue_ai_result("completed_structure", Json{{"from", "queue"}});
  central.set_ai_handler("completed_structure", [](const Json& body) {
    return StubResponse::json(Json{{"ok", true}, {"result", {{"echo", body["prompt"]}}}});
  });
  auto echoed = http_post_json(central.ai_proxy_url(), "t", ai_body("completed_structure", "학번"));
  EXPECT_EQ(parse_json(echoed.body)["result"]["echo"], "학번");
  EXPECT_EQ(central.pending_ai_responses("completed_structure"), 1u);

  auto recorded = central.requests_to(CentralStubServer::AI_PROXY_PATH);
  ASSERT_EQ(recorded.size(), 5u);
  EXPECT_EQ(recorded.back().json_body()["task"], "completed_structure");
}

TEST(CentralStubServerTest, ServesConcurrentRequestsAndRecordsEachOnce) {
  CentralStubServer central;
  std::atomic<int> served{0};
  central.set_ai_handler("recommendation_match", [&served](const Json& body) {
    ++served;
    StubResponse answer = StubResponse::json(Json{{"ok", true}, {"result", {{"prompt", body["prompt"]}}}});
    answer.delay = 20ms;  // keeps several requests in flight at once
    return answer;
  });

  constexpr int kThreads = 6, kEach = 4;
  std::atomic<int> correct{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string prompt = std::to_string(t) + "-" + std::to_string(i);
        auto answer = http_post_json(central.ai_proxy_url(), "t", ai_body("recommendation_match", prompt));
        if (answer.ok() && parse_json(answer.body)["result"]["prompt"] == prompt) ++correct;
      }
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(correct.load(), kThreads * kEach);
  EXPECT_EQ(served.load(), kThreads * kEach);
  EXPECT_EQ(central.requests().size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(CentralStubServerTest, DestructionCutsScriptedDelaysShort) {
  const auto start = std::chrono::steady_clock::now();
  {
    CentralStubServer central;
    StubResponse slow{200, "late", "text/plain"};
    slow.delay = 30s;
    central.set_response("GET", "/slow", slow);
    platform::HttpGetOptions options;
    options.timeout = 100ms;
    EXPECT_EQ(http_get(central.base_url() + "/slow", options).kind, platform::HttpErrorKind::timed_out);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace
}  // namespace agent::testing
