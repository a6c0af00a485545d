// Lists of texts shown as one text: the cells, messages and report columns
// that name several courses, columns or reasons at once.
#pragma once

#include <string>
#include <string_view>

namespace agent {

// The texts of `texts` (any range of things that append to a std::string:
// std::string, std::string_view, const char*) in order, with `separator`
// between neighbours and nowhere else; an empty range gives the empty text.
template <typename Texts>
std::string join_texts(const Texts& texts, std::string_view separator) {
  std::string out;
  bool first = true;
  for (const auto& text : texts) {
    if (!first) out += separator;
    out += text;
    first = false;
  }
  return out;
}

}  // namespace agent
