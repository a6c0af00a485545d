#include "agent/analyzer/ai/ai_gateway.h"

#include <string>

#include "agent/core/failure.h"
#include "agent/core/text_forms.h"
#include "agent/platform/http_client.h"

namespace agent::analyzer {
namespace {

// The `error` text of an answer object, or the empty text.
std::string error_text(const Json& answer) {
  if (!answer.is_object()) return {};
  const auto found = answer.find("error");
  if (found == answer.end() || found->is_null()) return {};
  return json_to_text(*found);
}

}  // namespace

bool is_ai_matching_enabled(const Json& ai_settings) {
  if (!ai_settings.is_object()) return false;
  const auto enabled = ai_settings.find("enabled");
  if (enabled == ai_settings.end() || !enabled->is_boolean() || !enabled->get<bool>()) return false;
  return !display_text(json_member(ai_settings, "proxy_url")).empty() && !display_text(json_member(ai_settings, "access_token")).empty();
}

Json make_ai_settings(const Json& request_body, bool enabled, std::optional<int> confidence_threshold) {
  const Json body = request_body.is_object() ? request_body : Json::object();
  Json settings = Json::object();
  settings["enabled"] = enabled;
  settings["provider"] = std::string(AI_PROVIDER_CENTRAL_PROXY);
  settings["proxy_url"] = display_text(json_member(body, "ai_proxy_url"));
  settings["access_token"] = display_text(json_member(body, "ai_access_token"));
  settings["model"] = display_text(json_member(body, "ai_model"));
  if (confidence_threshold) settings["confidence_threshold"] = *confidence_threshold;
  return settings;
}

Json call_central_ai_proxy(const std::string& proxy_url, const std::string& access_token,
                           const AiPrompt& prompt, std::string_view task, const StudentLeakGuard& guard) {
  // The one place every question passes: nothing is sent that names a
  // student, whoever built the prompt.
  guard.check(prompt);
  const std::string url = display_text(proxy_url);
  // The ticket is a bearer token: it never goes over plain http to another
  // computer, whatever URL the request body named.
  if (!platform::is_https_or_loopback_url(url)) {
    throw Failure(FailureKind::input, std::string(AI_URL_REFUSED_MESSAGE));
  }

  Json body = Json::object();
  body["prompt"] = prompt.text();
  body["task"] = std::string(task);
  const std::string text = body.dump(-1, ' ', false, Json::error_handler_t::replace);

  const platform::HttpResult answer = platform::http_post_json(url, access_token, text);
  if (answer.kind == platform::HttpErrorKind::timed_out || answer.kind == platform::HttpErrorKind::transport) {
    throw AiTransportFailure(answer.error);
  }
  if (!answer.ok()) throw Failure(FailureKind::internal, answer.error);

  if (answer.status < 200 || answer.status >= 300) {
    // A redirect lands here too: the request is not repeated elsewhere.
    std::string message;
    try {
      message = error_text(parse_json(answer.body));
    } catch (const std::exception&) {
      message.clear();
    }
    if (message.empty()) message = "중앙 AI 요청 실패 (" + std::to_string(answer.status) + ")";
    throw Failure(FailureKind::internal, message);
  }

  const Json document = parse_json(answer.body);
  if (!document.is_object()) throw Failure(FailureKind::internal, "AI 프록시의 응답이 JSON 객체가 아닙니다.");

  const auto ok = document.find("ok");
  if (ok != document.end() && ok->is_boolean() && !ok->get<bool>()) {
    std::string message = error_text(document);
    if (message.empty()) message = std::string(AI_MATCH_FAILED_MESSAGE);
    throw Failure(FailureKind::internal, message);
  }

  const auto result = document.find("result");
  if (result == document.end() || !result->is_object()) return Json::object();
  return *result;
}

std::optional<std::string> AiRunCircuit::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

void AiRunCircuit::record_failure(const std::string& message) {
  std::lock_guard lock(mutex_);
  if (!failure_) failure_ = message;
}

}  // namespace agent::analyzer
