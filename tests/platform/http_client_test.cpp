#include "agent/platform/http_client.h"

#include <gtest/gtest.h>

#include "agent/core/failure.h"
#include "support/central_stub_server.h"

namespace agent::platform {
namespace {

using agent::testing::CentralStubServer;
using agent::testing::StubResponse;
using namespace std::chrono_literals;

std::vector<std::string> paths_of(const std::vector<agent::testing::RecordedRequest>& requests) {
  std::vector<std::string> paths;
  for (const auto& request : requests) paths.push_back(request.path);
  return paths;
}

class HttpClientTest : public ::testing::Test {
 protected:
  CentralStubServer central;
};

TEST_F(HttpClientTest, GetSendsAgentHeadersAndNoCredentials) {
  central.set_file("/api/updates/latest", "{\"ok\":true}");

  HttpResult result = http_get(central.base_url() + "/api/updates/latest?x=1");

  ASSERT_TRUE(result.ok()) << result.error;
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.body, "{\"ok\":true}");
  EXPECT_TRUE(result.error.empty());
  auto received = central.requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "GET");
  EXPECT_EQ(received[0].target, "/api/updates/latest?x=1");
  EXPECT_EQ(received[0].header("User-Agent"), "TolvaneAgent/3.0");
  EXPECT_EQ(received[0].header("Cache-Control"), "no-cache");
  EXPECT_FALSE(received[0].has_header("Authorization"));
  EXPECT_FALSE(received[0].has_header("Cookie"));
}

TEST_F(HttpClientTest, GetStopsAtTheSizeLimit) {
  struct Case {
    std::size_t body_size;
    std::size_t limit;
    bool accepted;
  };
  const Case cases[] = {
      {0, 0, true},
      {1000, 1000, true},
      {1001, 1000, false},
      {1, 0, false},
      {3 * 1048576, 1048576, false},  // arrives in many pieces; stops after the limit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("body " + std::to_string(c.body_size) + ", limit " + std::to_string(c.limit));
    const std::string content(c.body_size, 'x');
    central.set_file("/engine.bin", content);
    HttpGetOptions options;
    options.max_bytes = c.limit;

    HttpResult result = http_get(central.base_url() + "/engine.bin", options);

    if (c.accepted) {
      ASSERT_TRUE(result.ok()) << result.error;
      EXPECT_EQ(result.body, content);
    } else {
      EXPECT_EQ(result.kind, HttpErrorKind::too_large);
      EXPECT_EQ(result.error, "서버 응답의 크기가 너무 큽니다.");
      EXPECT_TRUE(result.body.empty());
    }
  }
}

TEST_F(HttpClientTest, TooLargeMessageIsTheCallersAndTheThrowingFormCarriesIt) {
  central.set_file("/engine.bin", std::string(11, 'x'));
  HttpGetOptions options;
  options.max_bytes = 10;
  options.too_large_message = "분석 엔진 파일의 크기가 너무 큽니다.";

  try {
    http_get_body(central.base_url() + "/engine.bin", options);
    FAIL() << "expected a failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(std::string(failure.what()), "분석 엔진 파일의 크기가 너무 큽니다.");
    EXPECT_EQ(failure.kind(), FailureKind::internal);
  }
  central.set_file("/engine.bin", std::string(10, 'x'));
  EXPECT_EQ(http_get_body(central.base_url() + "/engine.bin", options), std::string(10, 'x'));
}

TEST_F(HttpClientTest, GetErrorStatusFailsButKeepsStatusAndBody) {
  for (int status : {404, 500, 204}) {
    SCOPED_TRACE(status);
    const std::string body = status == 204 ? "" : "{\"ok\":false,\"error\":\"없음\"}";
    central.set_response("GET", "/api/varnel/catalogs/2025/1", StubResponse{status, body});

    HttpResult result = http_get(central.base_url() + "/api/varnel/catalogs/2025/1");

    if (status == 204) {  // every 2xx is a success
      EXPECT_TRUE(result.ok()) << result.error;
      continue;
    }
    EXPECT_EQ(result.kind, HttpErrorKind::error_status);
    EXPECT_EQ(result.status, status);
    EXPECT_EQ(result.body, body);
    EXPECT_NE(result.error.find(std::to_string(status)), std::string::npos) << result.error;
    EXPECT_THROW(http_get_body(central.base_url() + "/api/varnel/catalogs/2025/1"), Failure);
  }
}

TEST_F(HttpClientTest, GetFollowsRelativeAndAbsoluteRedirectsWithItsHeaders) {
  central.set_response("GET", "/a", StubResponse::redirect("/b", 301));
  central.set_response("GET", "/b", StubResponse::redirect(central.base_url() + "/c", 307));
  central.set_file("/c", "done");

  HttpResult result = http_get(central.base_url() + "/a");

  ASSERT_TRUE(result.ok()) << result.error;
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.body, "done");
  auto received = central.requests();
  EXPECT_EQ(paths_of(received), (std::vector<std::string>{"/a", "/b", "/c"}));
  for (const auto& request : received) {
    EXPECT_EQ(request.header("User-Agent"), "TolvaneAgent/3.0");
    EXPECT_EQ(request.header("Cache-Control"), "no-cache");
  }
}

TEST_F(HttpClientTest, GetRedirectsAreBounded) {
  for (int hop = 1; hop <= 3; ++hop) {
    central.set_response("GET", "/hop" + std::to_string(hop),
                         StubResponse::redirect("/hop" + std::to_string(hop + 1)));
  }
  central.set_file("/hop4", "end");
  HttpGetOptions options;

  options.max_redirects = 3;
  EXPECT_TRUE(http_get(central.base_url() + "/hop1", options).ok());

  options.max_redirects = 2;
  central.clear_requests();
  HttpResult result = http_get(central.base_url() + "/hop1", options);
  EXPECT_EQ(result.kind, HttpErrorKind::transport);
  EXPECT_FALSE(result.error.empty());
  EXPECT_EQ(paths_of(central.requests()), (std::vector<std::string>{"/hop1", "/hop2", "/hop3"}));

  central.set_response("GET", "/loop", StubResponse::redirect("/loop"));
  central.clear_requests();
  EXPECT_EQ(http_get(central.base_url() + "/loop").kind, HttpErrorKind::transport);
  EXPECT_EQ(central.requests().size(), 6u);  // the first request and the default 5 redirects
}

TEST_F(HttpClientTest, GetNeverRedirectsFromAnAllowedUrlToPlainHttpElsewhere) {
  for (const std::string target : {"http://example.com/engine.bin", "ftp://127.0.0.1/engine.bin"}) {
    SCOPED_TRACE(target);
    central.set_response("GET", "/download", StubResponse::redirect(target));

    HttpResult result = http_get(central.base_url() + "/download");

    EXPECT_EQ(result.kind, HttpErrorKind::transport);
    EXPECT_EQ(result.error, "보안 연결이 아닌 주소로의 리디렉션은 따르지 않습니다.");
    EXPECT_TRUE(result.body.empty());
  }
}

TEST_F(HttpClientTest, TrustedDownloadsCheckTheUrlAndEveryHopBeforeConnecting) {
  CentralStubServer elsewhere("127.0.0.2");  // plain http, not one of the loopback names
  elsewhere.set_file("/engine.bin", "code");
  HttpGetOptions options;
  options.https_or_loopback_only = true;
  options.insecure_url_message = "안전하지 않은 주소";

  // The first URL itself.
  HttpResult direct = http_get(elsewhere.base_url() + "/engine.bin", options);
  EXPECT_EQ(direct.kind, HttpErrorKind::transport);
  EXPECT_EQ(direct.error, "안전하지 않은 주소");
  // A later hop, after two on this computer: refused with the caller's
  // message, before any connection to it.
  central.set_response("GET", "/first", StubResponse::redirect("/second"));
  central.set_response("GET", "/second", StubResponse::redirect(elsewhere.base_url() + "/engine.bin"));
  HttpResult hop = http_get(central.base_url() + "/first", options);
  EXPECT_EQ(hop.kind, HttpErrorKind::transport);
  EXPECT_EQ(hop.error, "안전하지 않은 주소");
  EXPECT_EQ(paths_of(central.requests()), (std::vector<std::string>{"/first", "/second"}));
  EXPECT_TRUE(elsewhere.requests().empty());

  // Without the option a plain-http URL elsewhere is fetched (callers to
  // whom the rule applies check the first URL themselves).
  HttpResult plain = http_get(elsewhere.base_url() + "/engine.bin");
  EXPECT_TRUE(plain.ok()) << plain.error;
  EXPECT_EQ(plain.body, "code");
}

TEST_F(HttpClientTest, GetTimesOutAndReportsUnreachableServers) {
  StubResponse slow{200, "late"};
  slow.delay = 5s;
  central.set_response("GET", "/slow", slow);
  HttpGetOptions options;
  options.timeout = 200ms;

  HttpResult result = http_get(central.base_url() + "/slow", options);
  EXPECT_EQ(result.kind, HttpErrorKind::timed_out);
  EXPECT_EQ(result.error, "서버가 제한 시간 안에 응답하지 않았습니다.");

  std::string closed_url;
  {
    CentralStubServer gone;
    closed_url = gone.base_url() + "/api/updates/latest";
  }
  result = http_get(closed_url);
  EXPECT_EQ(result.kind, HttpErrorKind::transport);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.error.rfind("서버에 연결하지 못했습니다.", 0), 0u) << result.error;

  EXPECT_EQ(http_get("file:///etc/hostname").kind, HttpErrorKind::transport);
}

TEST_F(HttpClientTest, PostSendsTicketAndJsonBodyAndReturnsAnyStatus) {
  const std::string body = R"({"prompt":"심화 수학Ⅰ 과목을 찾아 주세요","task":"completed_courses"})";
  central.queue_ai_result("completed_courses", Json{{"records", Json::array()}});
  central.queue_ai_response("completed_courses",
                            StubResponse::json(Json{{"error", "이용권이 만료되었습니다."}}, 403));
  central.queue_ai_response("completed_courses", StubResponse{500, "<html>oops</html>", "text/html"});

  HttpResult first = http_post_json(central.ai_proxy_url(), "ticket-123", body);
  HttpResult second = http_post_json(central.ai_proxy_url(), "ticket-123", body);
  HttpResult third = http_post_json(central.ai_proxy_url(), "ticket-123", body);

  ASSERT_TRUE(first.ok()) << first.error;
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(parse_json(first.body)["result"], Json({{"records", Json::array()}}));
  EXPECT_TRUE(second.ok());
  EXPECT_EQ(second.status, 403);
  EXPECT_EQ(parse_json(second.body)["error"], "이용권이 만료되었습니다.");
  EXPECT_TRUE(third.ok());
  EXPECT_EQ(third.status, 500);
  EXPECT_EQ(third.body, "<html>oops</html>");

  auto received = central.requests_to(CentralStubServer::AI_PROXY_PATH);
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_EQ(received[0].header("Authorization"), "Bearer ticket-123");
  EXPECT_EQ(received[0].header("Content-Type"), "application/json");
  EXPECT_EQ(received[0].body, body);  // UTF-8 bytes as given, nothing re-encoded
  EXPECT_FALSE(received[0].has_header("Expect"));
}

TEST_F(HttpClientTest, PostDoesNotFollowRedirectsSoTheTicketStaysWithTheFirstAddress) {
  for (int status : {301, 302, 307, 308}) {
    SCOPED_TRACE(status);
    central.clear_requests();
    central.set_response("POST", "/api/ai/old", StubResponse::redirect(central.ai_proxy_url(), status));
    central.queue_ai_result("recommendation_match", Json::object());

    HttpResult result = http_post_json(central.base_url() + "/api/ai/old", "secret-ticket",
                                       R"({"prompt":"p","task":"recommendation_match"})");

    EXPECT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.status, status);
    EXPECT_EQ(paths_of(central.requests()), (std::vector<std::string>{"/api/ai/old"}));
  }
}

TEST_F(HttpClientTest, PostTimeOutIsConfigurable) {
  central.set_ai_handler("completed_structure", [](const Json&) {
    StubResponse slow = StubResponse::json(Json{{"ok", true}, {"result", Json::object()}});
    slow.delay = 5s;
    return slow;
  });
  HttpPostOptions options;
  options.timeout = 200ms;

  HttpResult result = http_post_json(central.ai_proxy_url(), "t",
                                     R"({"prompt":"p","task":"completed_structure"})", options);

  EXPECT_EQ(result.kind, HttpErrorKind::timed_out);
  EXPECT_EQ(result.error, "서버가 제한 시간 안에 응답하지 않았습니다.");
  EXPECT_EQ(central.requests_to(CentralStubServer::AI_PROXY_PATH).size(), 1u);
}

TEST_F(HttpClientTest, PostRefusesATicketThatWouldAddHeaders) {
  HttpResult result = http_post_json(central.ai_proxy_url(), "abc\r\nX-Injected: 1", "{}");

  EXPECT_EQ(result.kind, HttpErrorKind::transport);
  EXPECT_EQ(result.error, "인증 값에 허용되지 않는 문자가 있습니다.");
  EXPECT_EQ(result.error.find("abc"), std::string::npos);
  EXPECT_TRUE(central.requests().empty());
}

TEST(HttpUrlCheckTest, AllowsHttpsAndPlainHttpOnlyToTheLocalComputer) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://tolvane.example/api/updates/latest", true},
      {"HTTPS://TOLVANE.EXAMPLE/engine.so", true},
      {"https://user@host.example:8443/x?y=1#z", true},
      {"http://127.0.0.1:39282/api", true},
      {"http://localhost/engine.so", true},
      {"http://LocalHost:8080/", true},
      {"http://[::1]:8080/engine.so", true},
      {"http://127.0.0.1", true},
      {"http://tolvane.example/engine.so", false},
      {"http://127.0.0.1.evil.example/engine.so", false},
      {"http://localhost.evil.example/", false},
      {"http://127.0.0.1@evil.example/", false},
      {"http://evil.example/?host=127.0.0.1", false},
      {"http://evil.example#@127.0.0.1/", false},
      {"http://127.0.0.2/", false},
      {"http://[::2]/", false},
      {"http://[::ffff:127.0.0.1]/", false},
      {"ftp://127.0.0.1/engine.so", false},
      {"file:///tmp/engine.so", false},
      {"javascript:alert(1)", false},
      {"127.0.0.1/engine.so", false},
      {"//127.0.0.1/engine.so", false},
      {"https://", false},
      {"http://127.0.0.1/\r\nX: y", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_https_or_loopback_url(c.url), c.allowed) << c.url;
  }
}

}  // namespace
}  // namespace agent::platform
