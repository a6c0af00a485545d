#include "agent/core/file_names.h"

#include "agent/core/utf8.h"

namespace agent {

std::string safe_filename(std::string_view name) {
  std::u32string kept;
  for (char32_t code_point : utf8_decode(name)) {
    switch (code_point) {
      case U'<': case U'>': case U':': case U'/': case U'\\': case U'|': case U'?': case U'*': case U'"':
        continue;
      default:
        break;
    }
    if (code_point < 0x20 || code_point == 0x7F) continue;
    kept.push_back(code_point);
  }
  std::string cleaned = utf8_prefix(trim_whitespace(utf8_encode(kept)), 120);
  return cleaned.empty() ? "file" : cleaned;
}

}  // namespace agent
