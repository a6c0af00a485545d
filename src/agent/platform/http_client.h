// HttpClient: the agent's outgoing HTTP requests (libcurl behind a small
// interface of ours).
//
// The agent talks to one remote party, the central web service: GET for the
// engine update manifest, engine files and Varnel catalogs, POST for the AI
// proxy. Both calls are plain functions; every call uses its own connection,
// keeps no state and holds no lock, so request threads may call them at the
// same time. Nothing here writes a log line, and no error text ever carries a
// header value (the AI ticket above all) or the requested URL (a download URL
// may carry a signed query).
//
// Redirects: a GET follows up to `max_redirects` redirects, each hop checked
// by hand before it is connected to, and never from a URL that passes
// is_https_or_loopback_url to one that does not (an https download cannot be
// bounced to plain http). A caller that fetches code or data it will trust
// sets https_or_loopback_only, and then the first URL and every hop must
// pass, whatever the URL before it was. A POST
// follows no redirect at all: a 3xx answer comes back as it is, so the
// Authorization header and the prompt never reach a second address.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace agent::platform {

// Sent as "User-Agent" with every request.
inline constexpr std::string_view AGENT_USER_AGENT = "TolvaneAgent/3.0";

// True when `url` may carry a download or a ticket: its scheme is https, or
// it is plain http to the local computer, i.e. its host is exactly
// "localhost", "127.0.0.1" or "[::1]" (case-insensitive). The URL is parsed
// the way the transfer parses it, so "http://127.0.0.1.evil.com/" or
// "http://127.0.0.1@evil.com/" are not loopback. An unparsable URL or one
// without scheme is not allowed.
bool is_https_or_loopback_url(std::string_view url);

enum class HttpErrorKind {
  none,          // an answer arrived and, for a GET, its status is 2xx
  error_status,  // GET only: an answer arrived with a status outside 2xx
  too_large,     // the body grew beyond the caller's limit; reading stopped
  timed_out,     // no full answer within the time-out
  transport,     // no usable answer: connection, TLS, protocol, refused redirect
};

// The outcome of one call. `status` is the HTTP status of the last answer
// (0 when none arrived); `body` is that answer's body, whatever its status
// (empty after too_large and transport failures). `error` is a Korean
// message, empty exactly when `kind` is none.
struct HttpResult {
  HttpErrorKind kind = HttpErrorKind::none;
  int status = 0;
  std::string body;
  std::string error;

  bool ok() const { return kind == HttpErrorKind::none; }
};

struct HttpGetOptions {
  // Largest body accepted, in bytes; one byte more fails with too_large.
  std::size_t max_bytes = 10485760;
  // For the whole call, redirects included.
  std::chrono::milliseconds timeout{15000};
  int max_redirects = 5;
  // The message of a too_large failure; callers may name what was too large.
  std::string too_large_message = "서버 응답의 크기가 너무 큽니다.";
  // When true, the URL and every redirect target must pass
  // is_https_or_loopback_url; the first that does not fails the call as a
  // transport failure with `insecure_url_message`, and no connection to it
  // is made.
  bool https_or_loopback_only = false;
  std::string insecure_url_message = "보안 연결(HTTPS)이 아닌 주소에는 요청하지 않습니다.";
};

struct HttpPostOptions {
  std::chrono::milliseconds timeout{120000};
  // An answer of the AI proxy is a small JSON object; this bound only keeps
  // a wrong URL from filling memory.
  std::size_t max_bytes = 16777216;
};

// GET `url` with "User-Agent: TolvaneAgent/3.0" and "Cache-Control:
// no-cache" and no credentials. Any status outside 2xx is an error_status
// failure whose status and body stay readable. Never throws for network or
// status failures; they are reported in the result. `url` itself is not
// checked: callers to whom the https rule applies check it first with
// is_https_or_loopback_url.
HttpResult http_get(const std::string& url, const HttpGetOptions& options = {});

// As http_get, but returns the body of a successful answer and throws
// Failure(internal) with the result's message otherwise.
std::string http_get_body(const std::string& url, const HttpGetOptions& options = {});

// POST `json_body` (sent byte for byte) to `url` with "Authorization: Bearer
// <bearer_token>" and "Content-Type: application/json". Any status, 3xx
// included, comes back with kind none, its status and its body: the caller
// reads error answers itself. Only transport, time-out and size failures are
// failures. Never throws for them.
HttpResult http_post_json(const std::string& url, const std::string& bearer_token,
                          const std::string& json_body, const HttpPostOptions& options = {});

}  // namespace agent::platform
