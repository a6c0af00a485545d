/*
 * Gives handlers typed access to path parameters, bodies and form parts, and builds the JSON,
 * error and download answers they send back. Failures funnel through one path: answer_unexpected
 * either answers by itself or wraps the exception and hands it to answer_failure, which maps the
 * kind by the endpoint's rule, logs through log_failure and ends in json_error. The functions
 * share no mutable state; each works on the request or response it is given.
 */
#include "agent/server/http/http_answers.h"

#include <cstdio>

#include "agent/analyzer/ai/leak_guard.h"
#include "agent/platform/crypto.h"
#include "agent/project_store/project_store.h"

namespace agent::server {
namespace {

// Works byte by byte, so one Korean letter becomes three escapes: "가" is EA B0 80 in UTF-8 and
// comes out as "%EA%B0%80". The loop variable must stay unsigned, since a negative char would make
// the shift index outside the digits.
std::string percent_encode_utf8(std::string_view text) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 0x0F];
    }
  }
  return out;
}

}  // namespace

std::string ApiRequest::param(std::string_view name) const {
  auto it = params_.find(name);
  return it == params_.end() ? std::string() : it->second;
}

Json ApiRequest::json_body() const {
  const std::string type = http_.get_header_value("Content-Type");
  // Matches a part of the header, so "application/json; charset=utf-8" passes too; the comparison
  // is case-sensitive.
  if (type.find("json") == std::string::npos) return Json::object();
  return parse_json_object_or_empty(http_.body);
}

std::optional<UploadedFile> ApiRequest::form_file(std::string_view name) const {
  auto it = http_.files.find(std::string(name));
  if (it == http_.files.end()) return std::nullopt;
  const httplib::MultipartFormData& part = it->second;
  // Both must be empty to count as no file: a named file of zero bytes is still returned, and so
  // is content without a name.
  if (part.filename.empty() && part.content.empty()) return std::nullopt;
  return UploadedFile{part.filename, part.content};
}

// The form part wins over a query parameter of the same name, even when its content is empty.
std::optional<std::string> ApiRequest::form_value(std::string_view name) const {
  auto it = http_.files.find(std::string(name));
  if (it != http_.files.end()) return it->second.content;
  return query(name);
}

std::optional<std::string> ApiRequest::query(std::string_view name) const {
  const std::string key(name);
  if (!http_.has_param(key)) return std::nullopt;
  return http_.get_param_value(key);
}

RequestPassword::~RequestPassword() { platform::wipe_secret(text_); }

void send_json(httplib::Response& response, const Json& body, int status) {
  response.status = status;
  response.set_content(dump_compact_json(body), "application/json; charset=utf-8");
}

void send_json_text(httplib::Response& response, std::string text, int status) {
  response.status = status;
  response.set_content(std::move(text), "application/json; charset=utf-8");
}

void json_error(httplib::Response& response, std::string_view message, int status) {
  send_json(response, Json{{"ok", false}, {"error", std::string(message)}}, status);
}

void answer_failure(httplib::Response& response, const Failure& failure, const FailureRule& rule,
                    std::string_view where) {
  // Must come before the mapping below, or the rule could change a refusal's status, add a prefix
  // or log its message.
  if (dynamic_cast<const Refusal*>(&failure) != nullptr) {
    json_error(response, failure.what(), http_status_for(failure.kind()));
    return;
  }
  FailureKind answered = failure.kind();
  // Only three kinds can be remapped; conflict and permission keep their own status under every
  // rule.
  switch (answered) {
    case FailureKind::not_found: answered = rule.not_found_as; break;
    case FailureKind::input: answered = rule.input_as; break;
    case FailureKind::internal: answered = rule.internal_as; break;
    case FailureKind::conflict:
    case FailureKind::permission: break;
  }
  // Every failure of what an endpoint called is logged under its operation,
  // as one line; without a named operation only internal ones are. The
  // endpoint's own refusals (above) are answers, not failures.
  if (rule.operation != nullptr || failure.kind() == FailureKind::internal || answered == FailureKind::internal) {
    log_failure(rule.operation != nullptr ? std::string_view(rule.operation) : where, failure);
  }
  // Looks at the mapped kind, not the thrown one: an internal failure with internal_as input is
  // answered 400 and gets the prefix only if prefix_input is set.
  const bool prefixed = answered == FailureKind::internal || (answered == FailureKind::input && rule.prefix_input);
  json_error(response, prefixed ? std::string(rule.prefix) + failure.what() : std::string(failure.what()),
             http_status_for(answered));
}

void answer_unexpected(httplib::Response& response, const std::exception& error, const FailureRule& rule,
                       std::string_view where) {
  if (rule.operation == nullptr) {
    log_failure("unexpected failure in " + std::string(where), error);
    json_error(response, std::string("처리하지 못한 오류가 발생했습니다: ") + error.what(), 500);
    return;
  }
  // As an internal Failure the exception follows internal_as and the prefix like any other, and
  // the named operation ensures that answer_failure logs it.
  answer_failure(response, Failure(FailureKind::internal, error.what()), rule, where);
}

void send_file(httplib::Response& response, std::string bytes, std::string_view content_type,
               std::string_view file_name) {
  // The caller chose the name; only what could break the header goes.
  std::string safe;
  for (unsigned char c : file_name) {
    // Bytes from 0x80 up pass, which keeps UTF-8 names whole.
    if (c >= 0x20 && c != 0x7F) safe += static_cast<char>(c);
  }
  if (safe.empty()) safe = "file";
  std::string ascii;
  // A quote or backslash would disturb the quoted header value. Each non-ASCII byte turns into one
  // underscore, so "가.pdf" falls back to "___.pdf".
  for (unsigned char c : safe) ascii += (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') ? static_cast<char>(c) : '_';
  response.status = 200;
  response.set_header("Content-Disposition",
                      "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + percent_encode_utf8(safe));
  response.set_content(std::move(bytes), std::string(content_type).c_str());
}

void log_failure(std::string_view operation, const std::exception& error) {
  // The leak check's message names the students it found in an outgoing
  // question: it is shown to the teacher, never written to the log.
  const std::string_view message = error.what();
  // One match replaces the whole message, since names may stand anywhere in it.
  const std::string_view logged = message.find(analyzer::LEAK_FOUND_MESSAGE) != std::string_view::npos
                                      ? std::string_view("the payload named a student; nothing was sent")
                                      : message;
  // Views need not end in a null byte, so the lengths are passed as precisions, which printf takes
  // as int.
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(operation.size()), operation.data(),
               static_cast<int>(logged.size()), logged.data());
}

}  // namespace agent::server
