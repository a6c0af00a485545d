#include "agent/analyzer/ai/ai_gateway.h"

#include <gtest/gtest.h>

#include "agent/core/failure.h"
#include "support/central_stub_server.h"
#include "support/failure_message.h"

namespace agent::analyzer {
namespace {

using agent::testing::failure_message;
using agent::testing::CentralStubServer;
using agent::testing::StubResponse;

constexpr const char* TICKET = "ticket-secret-123";

TEST(AiGatewaySettings, EnabledNeedsTheFlagTheUrlAndTheTicket) {
  struct Case {
    const char* label;
    Json settings;
    bool enabled;
  };
  const Json full = {{"enabled", true}, {"proxy_url", "https://central.example/api/ai"}, {"access_token", "t"}};
  auto with = [&](const char* key, const Json& value) {
    Json settings = full;
    settings[key] = value;
    return settings;
  };
  auto without = [&](const char* key) {
    Json settings = full;
    settings.erase(key);
    return settings;
  };
  const Case cases[] = {
      {"complete", full, true},
      {"not an object", Json::array({full}), false},
      {"null", Json(), false},
      {"enabled false", with("enabled", false), false},
      {"enabled as text", with("enabled", "true"), false},
      {"enabled absent", without("enabled"), false},
      {"blank proxy url", with("proxy_url", "  "), false},
      {"proxy url absent", without("proxy_url"), false},
      {"blank ticket", with("access_token", "\t "), false},
      {"ticket null", with("access_token", nullptr), false},
      {"padded values", with("proxy_url", "  https://central.example/x  "), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_ai_matching_enabled(c.settings), c.enabled) << c.label;
  }
}

TEST(AiGatewaySettings, BuiltFromTheRequestBodyTrimmed) {
  const Json body = {{"ai_proxy_url", " https://central.example/api/ai/proxy "},
                     {"ai_access_token", " abc "},
                     {"ai_model", " gpt-x "},
                     {"other", 1}};
  const Json settings = make_ai_settings(body, true, 70);
  EXPECT_EQ(settings, Json::parse(R"({"enabled": true, "provider": "CentralProxy",
      "proxy_url": "https://central.example/api/ai/proxy", "access_token": "abc", "model": "gpt-x",
      "confidence_threshold": 70})"));
  EXPECT_TRUE(is_ai_matching_enabled(settings));

  const Json empty = make_ai_settings(Json::array(), false);
  EXPECT_EQ(empty, Json::parse(R"({"enabled": false, "provider": "CentralProxy", "proxy_url": "",
      "access_token": "", "model": ""})"));
}

Json ask(const std::string& url, const std::string& text, std::string_view task = AI_TASK_RECOMMENDATION_MATCH) {
  AiPrompt prompt;
  prompt.student_data(text);
  return call_central_ai_proxy(url, TICKET, prompt, task, StudentLeakGuard::nobody());
}

class AiGatewayCall : public ::testing::Test {
 protected:
  CentralStubServer central;
};

TEST_F(AiGatewayCall, SendsPromptAndTaskAsUtf8WithTheTicketAndReturnsTheResult) {
  central.queue_ai_result("completed_courses", {{"records", Json::array()}, {"unmatched", 2}});

  const Json result = ask(central.ai_proxy_url(), "대학명: 가나대학교", "completed_courses");

  EXPECT_EQ(result, Json::parse(R"({"records": [], "unmatched": 2})"));
  const auto requests = central.requests_to(CentralStubServer::AI_PROXY_PATH);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + TICKET);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  // Korean text travels as itself, members in this order, and no model name.
  EXPECT_EQ(requests[0].body, R"({"prompt":"대학명: 가나대학교","task":"completed_courses"})");
}

TEST_F(AiGatewayCall, APromptNamingAStudentIsNeverSent) {
  central.queue_ai_result("recommendation_match", {{"matched", false}});
  const StudentLeakGuard guard(Json::parse(R"([{"student_id": "20101", "name": "김솔"}])"));
  AiPrompt prompt;
  prompt.instructions("기이수 과목 20101 ").student_data("비고: 김 솔");
  try {
    call_central_ai_proxy(central.ai_proxy_url(), TICKET, prompt, "recommendation_match", guard);
    ADD_FAILURE() << "sent";
  } catch (const AiLeakFailure& leak) {
    EXPECT_EQ(std::string(leak.what()), "익명화 자료에서 개인정보가 발견되었습니다: 이름:김솔");
  }
  EXPECT_TRUE(central.requests().empty());

  // The agent's own wording is not searched; the same student data without
  // the student goes out as one text.
  AiPrompt clean;
  clean.instructions("기이수 과목 20101 ").student_data("비고: 없음");
  EXPECT_EQ(call_central_ai_proxy(central.ai_proxy_url(), TICKET, clean, "recommendation_match", guard),
            Json::parse(R"({"matched": false})"));
  EXPECT_EQ(central.requests().at(0).json_body()["prompt"], "기이수 과목 20101 비고: 없음");
}

TEST_F(AiGatewayCall, AnswersAndTheirOutcomes) {
  struct Case {
    const char* label;
    StubResponse response;
    const char* message;  // nullptr: the call returns `result`
    Json result;
  };
  auto html = [](int status) {
    StubResponse response;
    response.status = status;
    response.body = "<html><body>Internal Server Error</body></html>";
    response.content_type = "text/html";
    return response;
  };
  auto raw = [](int status, const char* body) {
    StubResponse response;
    response.status = status;
    response.body = body;
    return response;
  };
  const Case cases[] = {
      {"403 with an error text", StubResponse::json({{"ok", false}, {"error", "이용권이 만료되었습니다."}}, 403),
       "이용권이 만료되었습니다.", {}},
      {"500 with html", html(500), "중앙 AI 요청 실패 (500)", {}},
      {"502 with an empty error", StubResponse::json({{"error", ""}}, 502), "중앙 AI 요청 실패 (502)", {}},
      {"401 with a JSON array", raw(401, "[\"x\"]"), "중앙 AI 요청 실패 (401)", {}},
      {"404 without body", raw(404, ""), "중앙 AI 요청 실패 (404)", {}},
      {"redirect, not followed", StubResponse::redirect("/elsewhere", 307), "중앙 AI 요청 실패 (307)", {}},
      {"200 ok false without error", StubResponse::json({{"ok", false}}), "중앙 AI 매칭에 실패했습니다.", {}},
      {"200 ok false with error", StubResponse::json({{"ok", false}, {"error", "한도 초과"}}), "한도 초과", {}},
      {"200 without ok", StubResponse::json({{"result", {{"matched", true}}}}), nullptr,
       Json::parse(R"({"matched": true})")},
      {"200 ok true with an array result", StubResponse::json({{"ok", true}, {"result", Json::array({1})}}),
       nullptr, Json::object()},
      {"200 ok true with a text result", StubResponse::json({{"ok", true}, {"result", "yes"}}), nullptr,
       Json::object()},
      {"200 ok true without result", StubResponse::json({{"ok", true}}), nullptr, Json::object()},
      {"200 ok as text counts as success", StubResponse::json({{"ok", "false"}, {"result", {{"a", 1}}}}), nullptr,
       Json::parse(R"({"a": 1})")},
  };
  central.set_file("/elsewhere", "{\"ok\":true,\"result\":{\"moved\":true}}");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    central.queue_ai_response("recommendation_match", c.response);
    if (c.message == nullptr) {
      EXPECT_EQ(ask(central.ai_proxy_url(), "p"), c.result);
    } else {
      EXPECT_EQ(failure_message([&] { ask(central.ai_proxy_url(), "p"); }), c.message);
    }
  }
  // The redirect was not followed: the ticket never reached /elsewhere.
  EXPECT_TRUE(central.requests_to("/elsewhere").empty());
}

TEST_F(AiGatewayCall, SuccessAnswersThatAreNotObjectsFail) {
  for (const char* body : {"not json at all", "[1, 2]", "\"text\""}) {
    SCOPED_TRACE(body);
    StubResponse response;
    response.body = body;
    central.queue_ai_response("recommendation_match", response);
    const std::string message =
        failure_message([&] { ask(central.ai_proxy_url(), "p"); });
    EXPECT_NE(message, "(no failure)");
    EXPECT_FALSE(message.empty());
  }
}

TEST_F(AiGatewayCall, RefusesUrlsThatWouldCarryTheTicketAway) {
  const std::string port = std::to_string(central.port());
  const std::string refused[] = {
      "http://central.example/api/ai/proxy",
      "http://127.0.0.1.evil.example:" + port + "/api/ai/proxy",
      "http://127.0.0.1@evil.example:" + port + "/api/ai/proxy",
      "ftp://127.0.0.1:" + port + "/api/ai/proxy",
      "127.0.0.1:" + port + "/api/ai/proxy",
      "",
  };
  for (const std::string& url : refused) {
    SCOPED_TRACE(url);
    try {
      ask(url, "p");
      ADD_FAILURE() << "accepted";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.what(), std::string(AI_URL_REFUSED_MESSAGE));
      EXPECT_EQ(failure.kind(), FailureKind::input);
    }
  }
  EXPECT_TRUE(central.requests().empty());

  // Plain http to this computer is allowed under each of its names.
  for (const std::string& url : {central.ai_proxy_url(), "http://localhost:" + port + "/api/ai/proxy",
                                 "HTTP://127.0.0.1:" + port + "/api/ai/proxy"}) {
    SCOPED_TRACE(url);
    central.queue_ai_result("recommendation_match", {{"ok", 1}});
    EXPECT_EQ(ask(url, "p"), Json::parse(R"({"ok": 1})"));
  }
}

TEST(AiGatewayTransport, UnreachableProxyFailsWithTheClientsTextAndNoTicket) {
  std::string url;
  {
    CentralStubServer gone;
    url = gone.ai_proxy_url();
  }  // the port is closed now
  const std::string message = failure_message([&] { ask(url, "p"); });
  EXPECT_THROW(ask(url, "p"), AiTransportFailure);
  EXPECT_NE(message, "(no failure)");
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(message.find(TICKET), std::string::npos);
}

TEST(AiRunCircuit, KeepsTheFirstFailure) {
  AiRunCircuit circuit;
  EXPECT_FALSE(circuit.is_open());
  EXPECT_FALSE(circuit.failure().has_value());
  circuit.record_failure("첫 실패");
  circuit.record_failure("두 번째 실패");
  EXPECT_TRUE(circuit.is_open());
  EXPECT_EQ(circuit.failure(), "첫 실패");
}

}  // namespace
}  // namespace agent::analyzer
