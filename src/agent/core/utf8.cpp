#include "agent/core/utf8.h"

#include <utf8proc.h>

#include "agent/core/text_forms.h"

namespace agent {

namespace utf8_detail {

char32_t decode_rare(const char* at, const char* end, size_t& length) {
  utf8proc_int32_t code_point = 0;
  const utf8proc_ssize_t used = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(at),
                                                 static_cast<utf8proc_ssize_t>(end - at), &code_point);
  if (used <= 0) {
    length = 1;
    return U'\uFFFD';
  }
  length = static_cast<size_t>(used);
  return static_cast<char32_t>(code_point);
}

}  // namespace utf8_detail

std::u32string utf8_decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  const char* at = text.data();
  const char* const end = at + text.size();
  size_t length = 0;
  for (; at < end; at += length) out.push_back(utf8_decode_at(at, end, length));
  return out;
}

void utf8_append(std::string& out, char32_t code_point) {
  utf8proc_uint8_t buffer[4];
  utf8proc_ssize_t length = utf8proc_encode_char(static_cast<utf8proc_int32_t>(code_point), buffer);
  if (length <= 0) {
    out += "\xEF\xBF\xBD";
    return;
  }
  out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
}

std::string utf8_encode(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t code_point : code_points) utf8_append(out, code_point);
  return out;
}

bool is_unicode_whitespace(char32_t code_point) {
  if (code_point == U' ' || (code_point >= 0x09 && code_point <= 0x0D)) return true;
  if (code_point < 0x80) return code_point >= 0x1C && code_point <= 0x1F;  // B and S separators
  const utf8proc_property_t* property = utf8proc_get_property(static_cast<utf8proc_int32_t>(code_point));
  if (property->category == UTF8PROC_CATEGORY_ZS) return true;
  return property->bidi_class == UTF8PROC_BIDI_CLASS_B || property->bidi_class == UTF8PROC_BIDI_CLASS_S ||
         property->bidi_class == UTF8PROC_BIDI_CLASS_WS;
}

std::string trim_whitespace(std::string_view text) { return std::string(display_text_view(text)); }

std::string utf8_prefix(std::string_view text, size_t count) {
  std::u32string code_points = utf8_decode(text);
  if (code_points.size() <= count) return std::string(text);
  return utf8_encode(std::u32string_view(code_points).substr(0, count));
}

}  // namespace agent
