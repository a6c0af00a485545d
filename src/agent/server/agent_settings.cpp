#include "agent/server/agent_settings.h"

#include "agent/core/utf8.h"
#include "agent/platform/user_folders.h"

namespace agent::server {
namespace {

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::string normalize_origin(std::string_view origin) {
  return without_trailing_slashes(trim_whitespace(origin));
}

std::set<std::string> parse_allowed_origins(std::string_view central_web_url,
                                            std::optional<std::string> origin_variable,
                                            std::optional<std::string> origins_variable) {
  std::set<std::string> origins = {"http://127.0.0.1:8080", "http://localhost:8080", std::string(central_web_url)};
  for (const auto& variable : {origin_variable, origins_variable}) {
    const std::string value = variable.value_or("");
    size_t start = 0;
    while (start <= value.size()) {
      size_t end = value.find(',', start);
      if (end == std::string::npos) end = value.size();
      std::string piece = normalize_origin(std::string_view(value).substr(start, end - start));
      if (!piece.empty()) origins.insert(piece);
      start = end + 1;
    }
  }
  return origins;
}

AgentSettings settings_from_environment() {
  AgentSettings settings;
  settings.central_web_url =
      without_trailing_slashes(platform::environment_value("TOLVANE_WEB_URL").value_or(DEFAULT_CENTRAL_WEB_URL));
  settings.allowed_origins =
      parse_allowed_origins(settings.central_web_url, platform::environment_value("TOLVANE_WEB_ORIGIN"),
                            platform::environment_value("TOLVANE_WEB_ORIGINS"));
  settings.update_manifest_url = settings.central_web_url + UPDATE_MANIFEST_PATH;
  return settings;
}

}  // namespace agent::server
