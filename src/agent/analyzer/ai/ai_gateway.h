// The AI gateway: every question the agent puts to a language model leaves
// the computer here, as one POST to the AI proxy of the central web service.
//
// The proxy holds the model and its credentials; the agent sends a prompt
// and a task name, never a model name, and reads the proxy's `result`
// object. The proxy's URL and the AI usage ticket ("이용권") arrive with each
// request from the front end, travel in an `ai_settings` object and are
// never stored.
//
// The ticket is a bearer token, so it only goes where it is safe: an https
// URL, or plain http to this computer (127.0.0.1, localhost, ::1). Any other
// URL fails the call before anything is sent, and no redirect is followed,
// so the Authorization header never reaches a second address.
//
// Nothing leaves without the leak check: every call takes the prompt in its
// parts (ai_prompt.h) and the project's students (leak_guard.h), and a
// prompt that names a student fails with AiLeakFailure before any
// connection is made.
//
// call_central_ai_proxy keeps no state and holds no lock; request threads may
// call it at the same time. AiRunCircuit is the one piece of state an
// analysis run keeps about the proxy. Nothing here writes a log line, and no
// message carries the ticket or the prompt.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "agent/analyzer/ai/ai_prompt.h"
#include "agent/analyzer/ai/leak_guard.h"
#include "agent/core/failure.h"
#include "agent/core/json.h"

namespace agent::analyzer {

// The task of university/department matching, and the default task.
inline constexpr std::string_view AI_TASK_RECOMMENDATION_MATCH = "recommendation_match";
// `provider` of every ai_settings object.
inline constexpr std::string_view AI_PROVIDER_CENTRAL_PROXY = "CentralProxy";

// Failure texts of a proxy call.
inline constexpr std::string_view AI_MATCH_FAILED_MESSAGE = "중앙 AI 매칭에 실패했습니다.";
inline constexpr std::string_view AI_URL_REFUSED_MESSAGE =
    "AI 프록시 주소를 사용할 수 없습니다. https 주소나 이 컴퓨터의 주소(127.0.0.1, localhost, ::1)만 "
    "사용할 수 있습니다.";

// True only when `ai_settings` is a JSON object whose `enabled` is the
// boolean true and whose `proxy_url` and `access_token` are not empty once
// trimmed (display_text). Absent or null values count as empty.
bool is_ai_matching_enabled(const Json& ai_settings);

// The ai_settings object an endpoint builds from its request body:
// {"enabled", "provider": "CentralProxy", "proxy_url", "access_token",
// "model"} with the body's `ai_proxy_url`, `ai_access_token` and `ai_model`
// trimmed (display texts; absent members give empty texts), plus
// "confidence_threshold" when one is given. The caller has already refused
// the request if AI is wanted and the URL or the ticket is empty.
Json make_ai_settings(const Json& request_body, bool enabled,
                      std::optional<int> confidence_threshold = std::nullopt);

// The failure of a call that reached no answer at all: the proxy could not
// be reached, or did not answer within the time-out. Callers that would ask
// again at once (the stages of one extraction, the wishes of one run) stop
// asking after it.
class AiTransportFailure : public Failure {
 public:
  explicit AiTransportFailure(const std::string& message) : Failure(FailureKind::internal, message) {}
};

// Checks `prompt` with `guard` (AiLeakFailure, nothing sent), then sends
// {"prompt": prompt text, "task": task} (UTF-8, non-ASCII as itself) to
// `proxy_url` with "Authorization: Bearer <access_token>" and waits up to
// 120 seconds, without retry, and returns the answer's `result` when it is a
// JSON object, else an empty object. Never returns null.
//
// Throws Failure on every failure, with these messages:
// - URL that is neither https nor http to this computer: Failure(input)
//   AI_URL_REFUSED_MESSAGE; nothing is sent.
// - answer with a status outside 2xx (a redirect included): the `error` text
//   of a JSON object body when it is not empty, else "중앙 AI 요청 실패 (<status>)".
// - 2xx answer that is not a JSON object: the parser's text.
// - 2xx answer whose `ok` is exactly false: its `error` text, or
//   AI_MATCH_FAILED_MESSAGE when that is absent or empty.
// - connection failure or time-out: AiTransportFailure with the HTTP
//   client's text.
// - prompt naming a student: AiLeakFailure (leak_guard.h); nothing is sent.
Json call_central_ai_proxy(const std::string& proxy_url, const std::string& access_token,
                           const AiPrompt& prompt, std::string_view task, const StudentLeakGuard& guard);

// AiRunCircuit remembers, for one analysis run, that the AI proxy has
// already failed. An unreachable or silent proxy costs up to 120 seconds per
// request, and a run asks once per distinct wish, so without it a run of a
// few hundred students could wait for hours. The driver makes one circuit
// per run and passes it down to every AI match of the run: after the first
// failed request the circuit is open, and every later match of the run
// fails at once with the same message (such answers are never cached). A
// circuit is never closed again; the next run makes a new one.
//
// Threads may share a circuit.
class AiRunCircuit {
 public:
  AiRunCircuit() = default;
  AiRunCircuit(const AiRunCircuit&) = delete;
  AiRunCircuit& operator=(const AiRunCircuit&) = delete;

  // The message of the first failure, or nullopt while no request failed.
  std::optional<std::string> failure() const;
  bool is_open() const { return failure().has_value(); }

  // Records a failed request; the first message recorded is kept.
  void record_failure(const std::string& message);

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> failure_;
};

}  // namespace agent::analyzer
