// What every endpoint uses to read a request and to answer it.
//
// Handlers read path parameters, the JSON body and multipart parts through
// ApiRequest, and answer with send_json, json_error or a file. A Failure
// thrown by a handler is answered by the frame with its kind's status.
#pragma once

#include <httplib.h>

#include <optional>
#include <string>
#include <string_view>

#include "agent/core/failure.h"
#include "agent/core/json.h"
#include "agent/project_store/project_store.h"
#include "agent/server/http/router.h"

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

// Answers a failure with its kind's default status.
void answer_failure(httplib::Response& response, const Failure& failure);

// Answers a download: the bytes, their type, and a Content-Disposition that
// carries an ASCII fallback name and the UTF-8 name (RFC 5987). The name is
// used as given (callers make it with safe_filename); control characters are
// dropped so that it cannot break the header.
void send_file(httplib::Response& response, std::string bytes, std::string_view content_type,
               std::string_view file_name);

// One English log line for a failed operation, with the failure's detail.
void log_failure(std::string_view operation, const std::exception& error);

}  // namespace agent::server
