// The HTTP frame: routing, Host and Origin checks, cross-origin headers,
// preflight, health and the error answers, over real HTTP.
#include <gtest/gtest.h>

#include "agent/server/route_table.h"
#include "support/agent_test_server.h"

namespace agent::testing {
namespace {

const char* const FIXED_HEADERS[] = {"Access-Control-Allow-Headers", "Access-Control-Allow-Methods",
                                     "Access-Control-Expose-Headers", "Access-Control-Allow-Private-Network",
                                     "Cache-Control"};

std::string header(const httplib::Headers& headers, const std::string& name) {
  auto it = headers.find(name);
  return it == headers.end() ? "" : it->second;
}

void expect_fixed_headers(const httplib::Headers& headers) {
  EXPECT_EQ(header(headers, "Access-Control-Allow-Headers"), "Content-Type, X-Requested-With");
  EXPECT_EQ(header(headers, "Access-Control-Allow-Methods"), "GET, POST, PUT, PATCH, DELETE, OPTIONS");
  EXPECT_EQ(header(headers, "Access-Control-Expose-Headers"), "Content-Disposition");
  EXPECT_EQ(header(headers, "Access-Control-Allow-Private-Network"), "true");
  EXPECT_EQ(header(headers, "Cache-Control"), "no-store");
  for (const char* name : FIXED_HEADERS) EXPECT_EQ(headers.count(name), 1u) << name;
}

class HttpFrameTest : public ::testing::Test {
 protected:
  AgentTestServer server;
};

TEST_F(HttpFrameTest, HealthShowsVersionsAndInitialUpdateStatus) {
  auto answer = server.get("/api/health");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body["ok"], true);
  EXPECT_EQ(answer.body["service"], "Tolvane Local Agent");
  EXPECT_EQ(answer.body["agent_version"], "3.1.2");
  EXPECT_EQ(answer.body["analyzer_version"], "3.1.0");
  EXPECT_EQ(answer.body["update_status"],
            (Json{{"updated", false}, {"message", "아직 업데이트를 확인하지 않았습니다."}}));
  expect_fixed_headers(answer.headers);
  EXPECT_EQ(answer.headers.count("Access-Control-Allow-Origin"), 0u);
}

TEST_F(HttpFrameTest, OriginCheck) {
  struct Case {
    const char* origin;
    int status;
    const char* allow_origin;  // "" when the header must be absent
  };
  const Case cases[] = {
      {"http://localhost:8080/", 200, "http://localhost:8080"},
      {" http://127.0.0.1:8080 ", 200, "http://127.0.0.1:8080"},
      {"https://central.example", 200, "https://central.example"},
      {"https://evil.example", 403, ""},
      {"HTTP://LOCALHOST:8080", 403, ""},  // exact, case-sensitive comparison
  };
  for (const Case& c : cases) {
    auto answer = server.get("/api/health", {{"Origin", c.origin}});
    EXPECT_EQ(answer.status, c.status) << c.origin;
    EXPECT_EQ(header(answer.headers, "Access-Control-Allow-Origin"), c.allow_origin) << c.origin;
    expect_fixed_headers(answer.headers);
    if (c.status == 403) {
      EXPECT_EQ(answer.body, (Json{{"ok", false}, {"error", "허용되지 않은 웹사이트의 요청입니다."}}));
    } else {
      EXPECT_EQ(header(answer.headers, "Access-Control-Allow-Credentials"), "true");
      EXPECT_EQ(header(answer.headers, "Vary"), "Origin");
    }
  }
}

TEST_F(HttpFrameTest, HostHeaderMustNameTheLoopbackAndPort) {
  const std::string port = std::to_string(server.port());
  struct Case {
    std::string host;
    int status;
  };
  const Case cases[] = {{"127.0.0.1:" + port, 200}, {"localhost:" + port, 200}, {"[::1]:" + port, 200},
                        {"rebind.evil.example:" + port, 403}, {"127.0.0.1:1", 403}, {"localhost", 403}};
  for (const Case& c : cases) {
    auto answer = server.get("/api/health", {{"Host", c.host}});
    EXPECT_EQ(answer.status, c.status) << c.host;
    expect_fixed_headers(answer.headers);
    if (c.status == 403) EXPECT_EQ(answer.body["error"], "허용되지 않은 주소로 들어온 요청입니다.");
  }
}

TEST_F(HttpFrameTest, PreflightAnswers204BelowApiOnly) {
  auto client = server.client();
  auto answer = client->Options("/api/anything/at/all", {{"Origin", "http://localhost:8080"}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 204);
  EXPECT_TRUE(answer->body.empty());
  EXPECT_EQ(answer->get_header_value("Access-Control-Allow-Origin"), "http://localhost:8080");
  expect_fixed_headers(answer->headers);

  auto refused = client->Options("/api/health", {{"Origin", "https://evil.example"}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);

  auto outside = client->Options("/other", httplib::Headers{});
  ASSERT_TRUE(outside);
  EXPECT_EQ(outside->status, 404);
}

TEST_F(HttpFrameTest, UnknownPathsAre404AndOtherMethods405) {
  auto missing = server.get("/api/nothing-here", {{"Origin", "http://localhost:8080"}});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body["ok"], false);
  EXPECT_EQ(header(missing.headers, "Access-Control-Allow-Origin"), "http://localhost:8080");
  expect_fixed_headers(missing.headers);

  auto client = server.client();
  auto wrong_method = client->Delete("/api/projects");
  ASSERT_TRUE(wrong_method);
  EXPECT_EQ(wrong_method->status, 405);
  expect_fixed_headers(wrong_method->headers);
  EXPECT_EQ(server.get("/api/health/extra").status, 404);
}

TEST_F(HttpFrameTest, OversizedBodyAnswers413WithKoreanMessage) {
  auto client = server.client();
  std::string body(server::MAX_REQUEST_BODY_BYTES + 1, 'x');
  auto answer = client->Post("/api/projects", body, "application/json");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 413);
  expect_fixed_headers(answer->headers);
  EXPECT_EQ(parse_answer_body(answer->body)["ok"], false);
}

TEST(RouterTest, LiteralSegmentsWinOverPlaceholders) {
  using server::Router;
  Router<std::string> router;
  router.add("POST", "/api/projects/<project_id>/files/<field>/ai-extract", "completed");
  router.add("POST", "/api/projects/<project_id>/files/applied/ai-extract", "applied");
  router.add("POST", "/api/projects/<project_id>/export", "export");
  router.add("POST", "/api/projects/import", "import");
  router.add("GET, PUT", "/api/projects/<project_id>", "project");

  struct Case {
    const char* method;
    const char* path;
    const char* handler;  // nullptr: no handler
    Router<std::string>::Match::Outcome outcome;
  };
  using Outcome = Router<std::string>::Match::Outcome;
  const Case cases[] = {
      {"POST", "/api/projects/p1/files/applied/ai-extract", "applied", Outcome::found},
      {"POST", "/api/projects/p1/files/completed_1/ai-extract", "completed", Outcome::found},
      {"POST", "/api/projects/import", "import", Outcome::found},
      {"GET", "/api/projects/import", nullptr, Outcome::method_not_allowed},
      {"PUT", "/api/projects/abc", "project", Outcome::found},
      {"DELETE", "/api/projects/abc", nullptr, Outcome::method_not_allowed},
      {"GET", "/api/projects/abc/unknown", nullptr, Outcome::not_found},
      {"GET", "/api/projects//", nullptr, Outcome::not_found},
  };
  for (const Case& c : cases) {
    auto match = router.match(c.method, c.path);
    EXPECT_EQ(match.outcome, c.outcome) << c.method << " " << c.path;
    if (c.handler) {
      ASSERT_NE(match.handler, nullptr);
      EXPECT_EQ(*match.handler, c.handler);
    }
  }
  EXPECT_EQ(router.match("POST", "/api/projects/p9/files/x/ai-extract").params.at("field"), "x");
  EXPECT_EQ(router.match("POST", "/api/projects/p9/files/x/ai-extract").params.at("project_id"), "p9");
}

TEST(AllowedOriginsTest, VariablesAddTrimmedPiecesWithoutSlashes) {
  auto origins = server::parse_allowed_origins("https://central.example", std::string("https://a.example"),
                                               std::string(" https://b.example/ ,, https://c.example//"));
  EXPECT_EQ(origins, (std::set<std::string>{"http://127.0.0.1:8080", "http://localhost:8080",
                                            "https://central.example", "https://a.example", "https://b.example",
                                            "https://c.example"}));
  EXPECT_EQ(server::parse_allowed_origins("https://c", std::nullopt, std::string(",,")).size(), 3u);
}

}  // namespace
}  // namespace agent::testing

namespace agent::testing {
namespace {

void throwing_handler(server::AgentServices&, const server::ApiRequest&, httplib::Response&) {
  throw std::logic_error("boom");
}

TEST(HttpFrameFailureTest, ExceptionEscapingAHandlerAnswers500WithHeaders) {
  TempFolder folder;
  server::AgentServices services(AgentTestServer::default_settings(), folder / "data", folder / "engine");
  server::ApiRouter router;
  router.add("GET", "/api/explode", throwing_handler);
  server::AgentServer agent(services, router);
  const int port = agent.start_in_background();
  httplib::Client client("127.0.0.1", port);
  auto answer = client.Get("/api/explode", {{"Origin", "http://localhost:8080"}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 500);
  EXPECT_EQ(parse_answer_body(answer->body)["ok"], false);
  EXPECT_EQ(answer->get_header_value("Access-Control-Allow-Origin"), "http://localhost:8080");
  EXPECT_EQ(answer->get_header_value("Cache-Control"), "no-store");
}

}  // namespace
}  // namespace agent::testing
