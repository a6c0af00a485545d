// The agent's settings, read once at start-up from the environment.
//
//   TOLVANE_WEB_URL      base URL of the central web service (trailing "/" removed)
//   TOLVANE_WEB_ORIGIN   extra allowed browser origins, comma-separated
//   TOLVANE_WEB_ORIGINS  more of them, comma-separated
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace agent::server {

inline constexpr const char* AGENT_VERSION = "3.1.2";
inline constexpr const char* ANALYZER_VERSION = "3.1.0";
inline constexpr const char* SERVICE_NAME = "Tolvane Local Agent";
inline constexpr const char* AGENT_HOST = "127.0.0.1";
inline constexpr int AGENT_PORT = 39282;
// The deployment's central web service; TOLVANE_WEB_URL overrides it.
inline constexpr const char* DEFAULT_CENTRAL_WEB_URL = "https://web.tolvane.kr";
// Where the central web service publishes the engine update manifest, below its URL.
inline constexpr const char* UPDATE_MANIFEST_PATH = "/api/updates/latest";

struct AgentSettings {
  std::string central_web_url;
  std::string update_manifest_url;
  std::set<std::string> allowed_origins;
};

// The allowed origins: the two development origins, the central web
// service, and every non-empty piece of the two variables (split at ",",
// blanks and trailing "/" removed).
std::set<std::string> parse_allowed_origins(std::string_view central_web_url,
                                            std::optional<std::string> origin_variable,
                                            std::optional<std::string> origins_variable);

// Settings from the environment of this process.
AgentSettings settings_from_environment();

// An Origin header in the form the allow-list holds: blanks and trailing "/"
// removed.
std::string normalize_origin(std::string_view origin);

}  // namespace agent::server
