// UTF-8 code points and Unicode white space.
//
// Texts are UTF-8 std::strings throughout the agent. These helpers walk them
// by code point; invalid bytes decode as U+FFFD so that no input can stop a
// walk.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace agent {

// The code points of `text`.
std::u32string utf8_decode(std::string_view text);

// UTF-8 of code points.
std::string utf8_encode(std::u32string_view code_points);
void utf8_append(std::string& out, char32_t code_point);

// White space: a Unicode space separator (Zs) or a character of the
// bidirectional classes B, S or WS. Covers tab, line feed, carriage return,
// U+00A0 and U+3000; not U+200B.
bool is_unicode_whitespace(char32_t code_point);

// `text` without white space at both ends.
std::string trim_whitespace(std::string_view text);

// The first `count` code points of `text`.
std::string utf8_prefix(std::string_view text, size_t count);

}  // namespace agent
