#include "agent/platform/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "agent/core/failure.h"

namespace agent::platform {
namespace {

// curl_global_init is not thread-safe and must run before the first handle;
// request threads reach us concurrently, so it runs exactly once here.
void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

std::string lower_ascii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return text;
}

bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// Collects a body and stops the transfer as soon as it would pass the limit,
// so an oversized answer is never held in memory whole.
struct BodySink {
  std::string body;
  std::size_t max_bytes = 0;
  bool overflowed = false;
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t bytes = size * count;
  if (bytes > sink->max_bytes - sink->body.size()) {
    sink->overflowed = true;
    return 0;  // curl ends the transfer with CURLE_WRITE_ERROR
  }
  sink->body.append(data, bytes);
  return bytes;
}

HeaderList add_header(HeaderList list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return list;
  list.release();
  return HeaderList(grown);
}

HttpResult failure(HttpErrorKind kind, std::string message, int status = 0) {
  HttpResult result;
  result.kind = kind;
  result.status = status;
  result.error = std::move(message);
  return result;
}

// The Korean message for a failed transfer, with curl's own detail in
// parentheses for diagnosis. curl's texts name hosts at most, never the
// request's headers or its full URL.
HttpResult transfer_failure(CURLcode code, const char* detail_buffer) {
  std::string detail = detail_buffer[0] != '\0' ? detail_buffer : curl_easy_strerror(code);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return failure(HttpErrorKind::timed_out, "서버가 제한 시간 안에 응답하지 않았습니다.");
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return failure(HttpErrorKind::transport, "서버에 연결하지 못했습니다. (" + detail + ")");
    default:
      return failure(HttpErrorKind::transport, "서버와 통신하지 못했습니다. (" + detail + ")");
  }
}

long remaining_ms(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                    std::chrono::steady_clock::now());
  return static_cast<long>(left.count());
}

// Settings shared by every request: no signals (we run on many threads),
// only http and https, no automatic redirects.
void set_common_options(CURL* handle, BodySink& sink, char* error_buffer) {
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, std::string(AGENT_USER_AGENT).c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &write_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
#ifdef _WIN32
  // OpenSSL on Windows has no certificate folder of its own: trust the certificates of the
  // Windows certificate store, as the browser does.
  curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
}

void set_time_limit(CURL* handle, long milliseconds) {
  milliseconds = std::max(milliseconds, 1L);  // 0 would mean "no limit"
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, milliseconds);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, milliseconds);
}

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

bool is_https_or_loopback_url(std::string_view url) {
  if (url.empty() || has_control_character(url)) return false;
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) return false;
  const std::string text(url);
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;

  char* raw = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &raw, 0) != CURLUE_OK) return false;
  const std::string scheme = lower_ascii(CurlText(raw).get());
  if (scheme == "https") return true;
  if (scheme != "http") return false;

  raw = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK) return false;
  const std::string host = lower_ascii(CurlText(raw).get());
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

HttpResult http_get(const std::string& url, const HttpGetOptions& options) {
  ensure_curl_initialised();
  EasyHandle handle(curl_easy_init());
  if (!handle) return failure(HttpErrorKind::transport, "HTTP 요청을 준비하지 못했습니다.");

  BodySink sink;
  sink.max_bytes = options.max_bytes;
  char error_buffer[CURL_ERROR_SIZE] = {0};
  set_common_options(handle.get(), sink, error_buffer);
  curl_easy_setopt(handle.get(), CURLOPT_HTTPGET, 1L);
  HeaderList headers = add_header(nullptr, "Cache-Control: no-cache");
  curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, headers.get());

  if (options.https_or_loopback_only && !is_https_or_loopback_url(url)) {
    return failure(HttpErrorKind::transport, options.insecure_url_message);
  }
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  std::string current = url;
  for (int redirects = 0;; ++redirects) {
    const long left = remaining_ms(deadline);
    if (left <= 0) return failure(HttpErrorKind::timed_out, "서버가 제한 시간 안에 응답하지 않았습니다.");
    set_time_limit(handle.get(), left);
    curl_easy_setopt(handle.get(), CURLOPT_URL, current.c_str());
    sink.body.clear();
    error_buffer[0] = '\0';

    const CURLcode code = curl_easy_perform(handle.get());
    long status = 0;
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK) {
      if (sink.overflowed) {
        return failure(HttpErrorKind::too_large, options.too_large_message, static_cast<int>(status));
      }
      return transfer_failure(code, error_buffer);
    }

    char* location = nullptr;
    curl_easy_getinfo(handle.get(), CURLINFO_REDIRECT_URL, &location);
    if (is_redirect_status(status) && location != nullptr) {
      if (redirects >= options.max_redirects) {
        return failure(HttpErrorKind::transport, "서버의 리디렉션이 너무 많습니다.",
                       static_cast<int>(status));
      }
      std::string next = location;  // owned by the handle until the next transfer
      if (options.https_or_loopback_only && !is_https_or_loopback_url(next)) {
        return failure(HttpErrorKind::transport, options.insecure_url_message, static_cast<int>(status));
      }
      if (is_https_or_loopback_url(current) && !is_https_or_loopback_url(next)) {
        return failure(HttpErrorKind::transport,
                       "보안 연결이 아닌 주소로의 리디렉션은 따르지 않습니다.",
                       static_cast<int>(status));
      }
      current = std::move(next);
      continue;
    }

    HttpResult result;
    result.status = static_cast<int>(status);
    result.body = std::move(sink.body);
    if (status < 200 || status > 299) {
      result.kind = HttpErrorKind::error_status;
      result.error = "서버가 오류로 응답했습니다. (HTTP " + std::to_string(status) + ")";
    }
    return result;
  }
}

std::string http_get_body(const std::string& url, const HttpGetOptions& options) {
  HttpResult result = http_get(url, options);
  if (!result.ok()) throw Failure(FailureKind::internal, result.error);
  return std::move(result.body);
}

HttpResult http_post_json(const std::string& url, const std::string& bearer_token,
                          const std::string& json_body, const HttpPostOptions& options) {
  // A line break in the ticket would start a header of the sender's choosing.
  if (has_control_character(bearer_token)) {
    return failure(HttpErrorKind::transport, "인증 값에 허용되지 않는 문자가 있습니다.");
  }
  ensure_curl_initialised();
  EasyHandle handle(curl_easy_init());
  if (!handle) return failure(HttpErrorKind::transport, "HTTP 요청을 준비하지 못했습니다.");

  BodySink sink;
  sink.max_bytes = options.max_bytes;
  char error_buffer[CURL_ERROR_SIZE] = {0};
  set_common_options(handle.get(), sink, error_buffer);
  set_time_limit(handle.get(), static_cast<long>(options.timeout.count()));
  curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle.get(), CURLOPT_POST, 1L);
  curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDS, json_body.data());
  curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_body.size()));

  HeaderList headers = add_header(nullptr, "Authorization: Bearer " + bearer_token);
  headers = add_header(std::move(headers), "Content-Type: application/json");
  // Without this curl waits for "100 Continue" before sending larger bodies.
  headers = add_header(std::move(headers), "Expect:");
  curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, headers.get());

  const CURLcode code = curl_easy_perform(handle.get());
  long status = 0;
  curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
  if (code != CURLE_OK) {
    if (sink.overflowed) {
      return failure(HttpErrorKind::too_large, "서버 응답의 크기가 너무 큽니다.", static_cast<int>(status));
    }
    return transfer_failure(code, error_buffer);
  }
  HttpResult result;
  result.status = static_cast<int>(status);
  result.body = std::move(sink.body);
  return result;
}

}  // namespace agent::platform
