#include "agent/platform/spreadsheet/xml_scanner.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "agent/platform/spreadsheet/cell_text.h"

namespace agent::platform::spreadsheet {
namespace {

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// Byte classes of XML names: 1 may start a name, 2 may continue one.
constexpr std::array<uint8_t, 256> kNameBytes = [] {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    const bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
    const bool inner = start || (c >= '0' && c <= '9') || c == '-' || c == '.';
    table[static_cast<size_t>(c)] = static_cast<uint8_t>((start ? 1 : 0) | (inner ? 2 : 0));
  }
  return table;
}();

bool is_name_start(unsigned char c) { return kNameBytes[c] & 1; }
bool is_name_char(unsigned char c) { return kNameBytes[c] & 2; }

// The first `c` in [from, end), or null. Most searches here end within a few
// bytes (a closing quote, the '>' of an end tag), where a plain loop beats a
// call into the library; memchr takes the long ones.
const char* find_byte(const char* from, const char* end, char c) {
  const char* short_end = end - from > 32 ? from + 32 : end;
  for (const char* p = from; p < short_end; ++p) {
    if (*p == c) return p;
  }
  if (short_end == end) return nullptr;
  return static_cast<const char*>(std::memchr(short_end, c, static_cast<size_t>(end - short_end)));
}

// Attribute names and values are mostly a few bytes long, too short to be
// worth a call into the library.
void copy_bytes(char* out, const char* from, size_t size) {
  if (size > 16) {
    std::memcpy(out, from, size);
    return;
  }
  for (size_t k = 0; k < size; ++k) out[k] = from[k];
}

std::string_view local_of(std::string_view name) {
  const size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

}  // namespace

void XmlScanner::fail(const std::string& reason, size_t at) const {
  throw XmlScanError{reason, consumed_ + at};
}

void XmlScanner::feed(std::string_view bytes, bool last) {
  if (!buffer_.empty()) {
    buffer_.append(bytes);
    if (buffer_.size() < rescan_at_ && !last) return;
    data_ = buffer_.data();
    size_ = buffer_.size();
  } else {
    data_ = bytes.data();
    size_ = bytes.size();
  }
  pos_ = 0;
  scan(last);
  // Keep what is left for the next chunk.
  const size_t left = size_ - pos_;
  if (data_ == buffer_.data()) {
    buffer_.erase(0, pos_);
  } else {
    buffer_.assign(data_ + pos_, left);
  }
  consumed_ += pos_;
  rescan_at_ = left * 2;
  if (last) {
    if (!open_starts_.empty()) fail("닫히지 않은 요소가 있습니다", 0);
    if (!root_seen_) fail("문서 요소가 없습니다", 0);
  }
}

void XmlScanner::scan(bool last) {
  while (pos_ < size_) {
    if (data_[pos_] == '<') {
      if (!scan_markup(last)) return;
      continue;
    }
    // Text up to the next '<', noting whether it needs decoding.
    size_t i = pos_;
    bool special = false;
    while (i < size_) {
      const char c = data_[i];
      if (c == '<') break;
      if (c == '&' || c == '\r') special = true;
      ++i;
    }
    if (i < size_ || last) {
      emit_text(std::string_view(data_ + pos_, i - pos_), special);
      pos_ = i;
      continue;
    }
    // Text runs past the buffered bytes: hand over what is surely complete
    // (not a cut entity, not a CR whose LF may follow) and wait for the rest.
    const std::string_view rest(data_ + pos_, size_ - pos_);
    size_t safe = rest.size();
    const size_t amp = rest.rfind('&');
    if (amp != std::string_view::npos && rest.find(';', amp) == std::string_view::npos) safe = amp;
    if (safe > 0 && rest[safe - 1] == '\r') --safe;
    emit_text(rest.substr(0, safe), special);
    pos_ += safe;
    return;
  }
}

bool XmlScanner::scan_markup(bool last) {
  const std::string_view all = view();
  const size_t p = pos_;
  auto incomplete = [&]() {
    if (last) fail("태그가 끝나지 않았습니다", p);
    return false;
  };
  if (p + 1 >= size_) return incomplete();
  const char c = data_[p + 1];
  if (c == '/') {
    const char* gt = find_byte(data_ + p + 2, data_ + size_, '>');
    if (!gt) return incomplete();
    const size_t end = static_cast<size_t>(gt - data_);
    scan_end_tag(end);
    pos_ = end + 1;
    return true;
  }
  if (c == '?') {
    const size_t end = all.find("?>", p + 2);
    if (end == std::string_view::npos) return incomplete();
    pos_ = end + 2;
    return true;
  }
  if (c != '!') return scan_start_tag(last);
  if (size_ - p < 9 && all.compare(p, 4, "<!--") != 0 && !last) return false;  // cannot tell yet
  if (all.compare(p, 4, "<!--") == 0) {
    const size_t end = all.find("-->", p + 4);
    if (end == std::string_view::npos) return incomplete();
    pos_ = end + 3;
    return true;
  }
  if (all.compare(p, 9, "<![CDATA[") == 0) {
    const size_t end = all.find("]]>", p + 9);
    if (end == std::string_view::npos) return incomplete();
    if (open_starts_.empty()) fail("문서 요소 밖에 글자가 있습니다", p);
    const std::string_view raw = all.substr(p + 9, end - p - 9);
    if (raw.find('\r') == std::string_view::npos) {
      handler_.characters(raw);
    } else {
      text_.clear();
      for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r') {
          text_ += '\n';
          if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        } else {
          text_ += raw[i];
        }
      }
      handler_.characters(text_);
    }
    pos_ = end + 3;
    return true;
  }
  if (all.compare(p, 9, "<!DOCTYPE") == 0) throw XmlScanError{"DTD", consumed_ + p, true, false};
  fail("알 수 없는 표시가 있습니다", p);
}

bool XmlScanner::scan_start_tag(bool last) {
  const char* b = data_;
  const size_t n = size_;
  const size_t start = pos_ + 1;
  auto incomplete = [&]() {
    if (last) fail("태그가 끝나지 않았습니다", pos_);
    return false;
  };
  size_t i = start;
  if (!is_name_start(static_cast<unsigned char>(b[i]))) fail("요소 이름이 올바르지 않습니다", i);
  while (i < n && is_name_char(static_cast<unsigned char>(b[i]))) ++i;
  if (i >= n) return incomplete();
  const std::string_view name(b + start, i - start);

  attribute_size_ = 0;
  attribute_offsets_.clear();
  bool self_closing = false;
  for (;;) {
    // After the name or a value: white space, '>' or "/>".
    char k = b[i];
    if (k == '>') {
      ++i;
      break;
    }
    if (k == '/') {
      if (i + 1 >= n) return incomplete();
      if (b[i + 1] != '>') fail("태그가 올바르지 않습니다", i);
      self_closing = true;
      i += 2;
      break;
    }
    if (!is_space(k)) fail("요소나 속성 이름 뒤에 공백이 없습니다", i);
    while (i < n && is_space(b[i])) ++i;
    if (i >= n) return incomplete();
    k = b[i];
    if (k == '>' || k == '/') continue;

    const size_t name_start = i;
    if (!is_name_start(static_cast<unsigned char>(k))) fail("속성 이름이 올바르지 않습니다", i);
    while (i < n && is_name_char(static_cast<unsigned char>(b[i]))) ++i;
    const size_t name_end = i;
    while (i < n && is_space(b[i])) ++i;
    if (i >= n) return incomplete();
    if (b[i] != '=') fail("속성에 '='가 없습니다", i);
    ++i;
    while (i < n && is_space(b[i])) ++i;
    if (i >= n) return incomplete();
    const char quote = b[i];
    if (quote != '"' && quote != '\'') fail("속성 값에 따옴표가 없습니다", i);
    ++i;
    const char* close = find_byte(b + i, b + n, quote);
    if (!close) return incomplete();
    const size_t value_end = static_cast<size_t>(close - b);
    const std::string_view raw(b + i, value_end - i);
    i = value_end + 1;
    if (i >= n) return incomplete();

    bool plain = true;
    for (char v : raw) {
      if (v == '&' || v == '<' || v == '\t' || v == '\n' || v == '\r') {
        plain = false;
        break;
      }
    }
    std::string_view value = raw;
    if (!plain) {
      decode_into(raw, text_, true);
      value = text_;
    }
    // Name and value, each ended by a NUL, as expat hands them over.
    const size_t name_size = name_end - name_start;
    reserve_attribute_bytes(name_size + value.size() + 2);
    char* out = attribute_bytes_.get() + attribute_size_;
    attribute_offsets_.push_back(attribute_size_);
    copy_bytes(out, b + name_start, name_size);
    out[name_size] = '\0';
    attribute_offsets_.push_back(attribute_size_ + name_size + 1);
    copy_bytes(out + name_size + 1, value.data(), value.size());
    out[name_size + 1 + value.size()] = '\0';
    attribute_size_ += name_size + value.size() + 2;
  }

  attribute_pointers_.clear();
  for (size_t offset : attribute_offsets_) attribute_pointers_.push_back(attribute_bytes_.get() + offset);
  attribute_pointers_.push_back(nullptr);
  if (open_starts_.empty()) {
    if (root_closed_) fail("문서 요소가 둘 이상입니다", pos_);
    root_seen_ = true;
  }
  if (open_starts_.size() + 1 > max_depth_) throw XmlScanError{"depth", consumed_ + pos_, false, true};
  pos_ = i;
  const std::string_view local = local_of(name);
  handler_.start_element(local, attribute_pointers_.data());
  if (self_closing) {
    if (open_starts_.empty()) root_closed_ = true;
    handler_.end_element(local);
  } else if (open_starts_.empty() || !scan_leaf_end(name, local)) {
    open_starts_.push_back(open_names_.size());
    open_names_.append(name);
  }
  return true;
}

// Most elements of a sheet are leaves: <v>12</v>, <t>text</t>. When plain
// text (nothing to decode) and the matching end tag follow at once, both are
// handed over here, sparing the element its trip through the open names.
bool XmlScanner::scan_leaf_end(std::string_view name, std::string_view local) {
  const char* text = data_ + pos_;
  const char* end = data_ + size_;
  const char* p = text;
  while (p < end && *p != '<') {
    if (*p == '&' || *p == '\r') return false;
    ++p;
  }
  const size_t n = name.size();
  if (static_cast<size_t>(end - p) < n + 3 || p[1] != '/' || p[n + 2] != '>') return false;
  for (size_t k = 0; k < n; ++k) {
    if (p[2 + k] != name[k]) return false;
  }
  if (p > text) handler_.characters(std::string_view(text, static_cast<size_t>(p - text)));
  handler_.end_element(local);
  pos_ = static_cast<size_t>(p - data_) + n + 3;
  return true;
}

void XmlScanner::reserve_attribute_bytes(size_t more) {
  if (attribute_size_ + more <= attribute_capacity_) return;
  const size_t capacity = std::max(attribute_capacity_ * 2, std::max<size_t>(attribute_size_ + more, 256));
  auto bytes = std::make_unique<char[]>(capacity);
  if (attribute_size_ != 0) std::memcpy(bytes.get(), attribute_bytes_.get(), attribute_size_);
  attribute_bytes_ = std::move(bytes);
  attribute_capacity_ = capacity;
}

void XmlScanner::scan_end_tag(size_t end) {
  std::string_view name(data_ + pos_ + 2, end - pos_ - 2);
  while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
  if (open_starts_.empty()) fail("여는 태그 없이 닫는 태그가 있습니다", pos_);
  const size_t top = open_starts_.back();
  const std::string_view open(open_names_.data() + top, open_names_.size() - top);
  // Names are short: compared in place rather than through memcmp.
  bool same = name.size() == open.size();
  for (size_t k = 0; same && k < name.size(); ++k) same = name[k] == open[k];
  if (!same) fail("태그 짝이 맞지 않습니다 (<" + std::string(open) + ">, </" + std::string(name) + ">)", pos_);
  // The handler sees the name before it leaves open_names_.
  handler_.end_element(local_of(open));
  open_names_.resize(top);
  open_starts_.pop_back();
  if (open_starts_.empty()) root_closed_ = true;
}

void XmlScanner::emit_text(std::string_view raw, bool has_special) {
  if (raw.empty()) return;
  if (open_starts_.empty()) {
    for (size_t i = 0; i < raw.size(); ++i) {
      if (!is_space(raw[i])) fail("문서 요소 밖에 글자가 있습니다", static_cast<size_t>(raw.data() - data_) + i);
    }
    return;
  }
  if (!has_special) {
    handler_.characters(raw);
    return;
  }
  decode_into(raw, text_, false);
  handler_.characters(text_);
}

void XmlScanner::decode_into(std::string_view raw, std::string& out, bool attribute) {
  out.clear();
  const size_t base = static_cast<size_t>(raw.data() - data_);
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\r') {
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      out += attribute ? ' ' : '\n';
    } else if (attribute && (c == '\t' || c == '\n')) {
      out += ' ';
    } else if (c == '<') {
      fail("속성 값 안에 '<'가 있습니다", base + i);
    } else if (c != '&') {
      out += c;
    } else {
      const size_t semicolon = raw.find(';', i + 1);
      if (semicolon == std::string_view::npos || semicolon - i > 12) fail("엔티티가 올바르지 않습니다", base + i);
      const std::string_view entity = raw.substr(i + 1, semicolon - i - 1);
      if (entity == "lt") out += '<';
      else if (entity == "gt") out += '>';
      else if (entity == "amp") out += '&';
      else if (entity == "quot") out += '"';
      else if (entity == "apos") out += '\'';
      else if (entity.size() >= 2 && entity[0] == '#') {
        const bool hex = entity[1] == 'x';
        const std::string_view digits = entity.substr(hex ? 2 : 1);
        uint32_t code = 0;
        if (digits.empty()) fail("문자 참조가 올바르지 않습니다", base + i);
        for (char d : digits) {
          int value = -1;
          if (d >= '0' && d <= '9') value = d - '0';
          else if (hex && d >= 'a' && d <= 'f') value = d - 'a' + 10;
          else if (hex && d >= 'A' && d <= 'F') value = d - 'A' + 10;
          if (value < 0) fail("문자 참조가 올바르지 않습니다", base + i);
          code = code * (hex ? 16 : 10) + static_cast<uint32_t>(value);
          if (code > 0x10FFFF) fail("문자 참조가 올바르지 않습니다", base + i);
        }
        // XML 1.0 characters only: no NUL, no C0 controls but tab and line ends, no surrogates.
        if ((code < 0x20 && code != 0x9 && code != 0xA && code != 0xD) || (code >= 0xD800 && code <= 0xDFFF) ||
            code == 0xFFFE || code == 0xFFFF) {
          fail("문자 참조가 올바르지 않습니다", base + i);
        }
        append_utf8(out, code);
      } else {
        fail("알 수 없는 엔티티가 있습니다 (&" + std::string(entity) + ";)", base + i);
      }
      i = semicolon;
    }
  }
}

}  // namespace agent::platform::spreadsheet
