// UTF-8 code points and Unicode white space.
//
// Texts are UTF-8 std::strings throughout the agent. These helpers walk them
// by code point; invalid bytes decode as U+FFFD so that no input can stop a
// walk.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace agent {

namespace utf8_detail {
// utf8_decode_at for the sequences it does not decode inline.
char32_t decode_rare(const char* at, const char* end, size_t& length);
}  // namespace utf8_detail

// The code point that starts at `at` (before `end`), with its length in
// bytes in `length`. A byte that starts no valid sequence decodes as U+FFFD
// of length 1. ASCII and the two- and three-byte sequences (Hangul among
// them) decode inline, since every comparison of texts walks them.
inline char32_t utf8_decode_at(const char* at, const char* end, size_t& length) {
  const auto lead = static_cast<unsigned char>(*at);
  if (lead < 0x80) {
    length = 1;
    return lead;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(at);
  const std::ptrdiff_t available = end - at;
  if (lead >= 0xC2 && lead <= 0xDF && available >= 2 && (bytes[1] & 0xC0) == 0x80) {
    length = 2;
    return (static_cast<char32_t>(lead & 0x1F) << 6) | (bytes[1] & 0x3F);
  }
  if (lead >= 0xE0 && lead <= 0xEF && available >= 3 && (bytes[1] & 0xC0) == 0x80 && (bytes[2] & 0xC0) == 0x80) {
    const char32_t cp = (static_cast<char32_t>(lead & 0x0F) << 12) |
                        (static_cast<char32_t>(bytes[1] & 0x3F) << 6) | (bytes[2] & 0x3F);
    if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
      length = 3;
      return cp;
    }
  }
  return utf8_detail::decode_rare(at, end, length);
}

// The code points of `text`.
std::u32string utf8_decode(std::string_view text);

// UTF-8 of code points.
std::string utf8_encode(std::u32string_view code_points);
void utf8_append(std::string& out, char32_t code_point);

// White space: a Unicode space separator (Zs) or a character of the
// bidirectional classes B, S or WS. Covers tab, line feed, carriage return,
// U+00A0 and U+3000; not U+200B.
bool is_unicode_whitespace(char32_t code_point);

// `text` without white space at both ends: the display form of a text
// (display_text of the text forms, which this calls).
std::string trim_whitespace(std::string_view text);

// The first `count` code points of `text`.
std::string utf8_prefix(std::string_view text, size_t count);

}  // namespace agent
