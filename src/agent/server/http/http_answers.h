// What every endpoint uses to read a request and to answer it.
//
// Handlers read path parameters, the JSON body and multipart parts through
// ApiRequest, and answer with send_json, json_error or a file. A handler
// that cannot do its job throws: an agent::Failure of the operation it
// called, or a Refusal of its own. Only the frame turns what escapes a
// handler into an answer (answer_failure, answer_unexpected): the kind
// decides the status (input 400, not_found 404, conflict 409, permission
// 401, internal 500), the endpoint's FailureRule what its description adds,
// and internal failures are logged once, there. Handlers catch only to clean
// up or to keep a best-effort step from failing the request.
#pragma once

#include <httplib.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "agent/core/failure.h"
#include "agent/core/json.h"
#include "agent/server/http/router.h"

namespace agent {
// Defined by the project store, which keeps uploads; every handler that
// reads a file part sees the definition through the services it uses.
struct UploadedFile;
}  // namespace agent

namespace agent::server {

class ApiRequest {
 public:
  ApiRequest(const httplib::Request& http, PathParams params) : http_(http), params_(std::move(params)) {}

  const httplib::Request& http() const { return http_; }

  // A path placeholder's value ("" when the route has none of that name).
  std::string param(std::string_view name) const;

  // The JSON body; a missing, unmarked or unparsable body, or one that is
  // not an object, counts as an empty object.
  Json json_body() const;

  // A multipart file part, or nullopt when the form has none of that name
  // (or the part carries no file).
  std::optional<UploadedFile> form_file(std::string_view name) const;

  // A multipart text part (or query parameter), or nullopt.
  std::optional<std::string> form_value(std::string_view name) const;

  // A query parameter, or nullopt.
  std::optional<std::string> query(std::string_view name) const;

 private:
  const httplib::Request& http_;
  PathParams params_;
};

// A password copied out of a request, wiped when the request is done with
// it; never logged.
class RequestPassword {
 public:
  explicit RequestPassword(std::string text) : text_(std::move(text)) {}
  ~RequestPassword();
  RequestPassword(const RequestPassword&) = delete;
  RequestPassword& operator=(const RequestPassword&) = delete;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Answers `body` as JSON with `status`.
void send_json(httplib::Response& response, const Json& body, int status = 200);

// Answers JSON text made already (compact form) with `status`.
void send_json_text(httplib::Response& response, std::string text, int status = 200);

// The common error answer {"ok": false, "error": message}.
void json_error(httplib::Response& response, std::string_view message, int status = 400);

// A request its endpoint refuses (a missing choice, a record not found, a
// conflicting edit): answered with its kind's status and exactly its own
// message, whatever the endpoint's FailureRule says of the failures of the
// operations it calls, and never logged (a refusal may name a student).
class Refusal : public Failure {
 public:
  using Failure::Failure;
};

// Runs `step` and turns a Failure it throws into a Refusal of the request,
// for a step whose failures the endpoint answers as the teacher's to fix
// (an internal one as bad input), while failures elsewhere in the endpoint
// follow its rule.
template <typename Step>
decltype(auto) refused_on_failure(Step&& step) {
  try {
    return std::forward<Step>(step)();
  } catch (const Refusal&) {
    throw;
  } catch (const Failure& failure) {
    throw Refusal(failure.kind() == FailureKind::internal ? FailureKind::input : failure.kind(), failure.what());
  }
}

// How one endpoint answers the failures that escape its handler, where its
// description asks for more than the kind's status and the failure's own
// message. Refusals are never touched by it. The route table gives each
// endpoint its rule; the default one only maps kinds to statuses.
struct FailureRule {
  // The English name of the operation in the log line of an internal
  // failure ("analysis failed"); null for the request's method and path.
  const char* operation = nullptr;
  // Put before the message of a failure answered as internal (and, with
  // `prefix_input`, of one answered as input): "수정 내용을 저장하지
  // 못했습니다: " followed by the failure's own text.
  const char* prefix = "";
  bool prefix_input = false;
  // The kinds a failure of the operations below the endpoint is answered
  // as: where a missing project is bad input (not_found_as input), where a
  // failed save is answered 400 (internal_as input), or where everything
  // but the endpoint's own refusals is a failure to save (as internal).
  FailureKind not_found_as = FailureKind::not_found;
  FailureKind input_as = FailureKind::input;
  FailureKind internal_as = FailureKind::internal;
};

// Answers a failure that escaped an endpoint, by `rule`, and logs it under
// the rule's operation (or `where`) when it is internal or answered so.
void answer_failure(httplib::Response& response, const Failure& failure, const FailureRule& rule = {},
                    std::string_view where = "request");

// Answers an exception that is no Failure, an internal failure by nature:
// with the rule's operation its own text (after the rule's prefix), without
// one "처리하지 못한 오류가 발생했습니다: " and its text; always logged.
void answer_unexpected(httplib::Response& response, const std::exception& error, const FailureRule& rule = {},
                       std::string_view where = "request");

// Answers a download: the bytes, their type, and a Content-Disposition that
// carries an ASCII fallback name and the UTF-8 name (RFC 5987). The name is
// used as given (callers make it with safe_filename); control characters are
// dropped so that it cannot break the header.
void send_file(httplib::Response& response, std::string bytes, std::string_view content_type,
               std::string_view file_name);

// One English log line for a failed operation, with the failure's detail.
void log_failure(std::string_view operation, const std::exception& error);

}  // namespace agent::server
