// Undoing %XX escapes, for tests that read back the file name a download
// announces in its Content-Disposition header.
#pragma once

#include <string>

namespace agent::testing {

inline std::string percent_decode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace agent::testing
