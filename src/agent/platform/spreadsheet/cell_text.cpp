#include "agent/platform/spreadsheet/cell_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace agent::platform::spreadsheet {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t days_from_civil(int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<int64_t>(day_of_era) - 719468;
}

void civil_from_days(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned day_of_era = static_cast<unsigned>(days - era * 146097);
  const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned mp = (5 * day_of_year + 2) / 153;
  day = day_of_year - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int64_t>(year_of_era) + era * 400 + (month <= 2);
}

std::string date_string(int64_t year, unsigned month, unsigned day) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02u", static_cast<long long>(year), month, day);
  return buffer;
}

std::string time_string(unsigned hours, unsigned minutes, unsigned seconds) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u", hours, minutes, seconds);
  return buffer;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-16 unit of an escape starting at text[i], or -1 when none starts there.
int escape_at(const std::string& text, size_t i) {
  if (i + 7 > text.size() || text[i] != '_' || text[i + 1] != 'x' || text[i + 6] != '_') return -1;
  int unit = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    const int digit = hex_value(text[k]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool parse_digits(std::string_view text, size_t& pos, size_t count, unsigned& value) {
  if (pos + count > text.size()) return false;
  value = 0;
  for (size_t k = 0; k < count; ++k) {
    const char c = text[pos + k];
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  pos += count;
  return true;
}

// Reads "hh:mm[:ss[.fraction]]" at pos.
bool parse_time(std::string_view text, size_t& pos, unsigned& hours, unsigned& minutes, unsigned& seconds) {
  seconds = 0;
  if (!parse_digits(text, pos, 2, hours) || pos >= text.size() || text[pos] != ':') return false;
  ++pos;
  if (!parse_digits(text, pos, 2, minutes)) return false;
  if (pos < text.size() && text[pos] == ':') {
    ++pos;
    if (!parse_digits(text, pos, 2, seconds)) return false;
    if (pos < text.size() && text[pos] == '.') {
      ++pos;
      while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    }
  }
  return hours < 24 && minutes < 60 && seconds < 61;
}

// Accepts the end of an ISO text: nothing, "Z" or a "+hh:mm"/"-hh:mm" offset.
bool at_iso_end(std::string_view text, size_t pos) {
  if (pos == text.size()) return true;
  if (text[pos] == 'Z') return pos + 1 == text.size();
  if (text[pos] != '+' && text[pos] != '-') return false;
  ++pos;
  unsigned hours = 0, minutes = 0;
  return parse_digits(text, pos, 2, hours) && pos < text.size() && text[pos] == ':' && (++pos, true) &&
         parse_digits(text, pos, 2, minutes) && pos == text.size();
}

}  // namespace

void append_utf8(std::string& out, uint32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string number_text(double value) {
  if (std::isnan(value)) return std::string();
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[400];
  std::to_chars_result result;
  if (value == std::trunc(value)) {
    if (value == 0) return "0";  // also -0.0
    // Exact digits, as a whole number reads in any other program.
    result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 0);
  } else if (std::fabs(value) < 1e-4) {
    // The shortest digits of anything below the double 1e-4 have a decimal
    // exponent of -5 or less: this is where the exponent form begins.
    result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  } else {
    result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  }
  return std::string(buffer, result.ptr);
}

bool is_number_text(std::string_view t) {
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = t.size() != 0 && t[0] == '-' ? 1 : 0;
  const size_t whole_begin = i;
  while (i < t.size() && is_digit(t[i])) ++i;
  const size_t whole_digits = i - whole_begin;
  if (whole_digits == 0 || (whole_digits > 1 && t[whole_begin] == '0')) return false;
  const bool zero_whole = t[whole_begin] == '0';
  if (i == t.size()) return whole_digits <= 15 && !(zero_whole && whole_begin == 1);  // "-0" prints "0"
  if (t[i] != '.') return false;
  const size_t fraction_begin = ++i;
  while (i < t.size() && is_digit(t[i])) ++i;
  if (i != t.size() || i == fraction_begin || t.back() == '0') return false;
  size_t significant = whole_digits + (i - fraction_begin);
  if (zero_whole) {
    size_t zeros = 0;
    while (t[fraction_begin + zeros] == '0') ++zeros;
    if (zeros > 3) return false;  // below 1e-4 number_text writes an exponent
    significant = i - fraction_begin - zeros;
  }
  return significant <= 15;
}

NumberStyle builtin_number_style(uint32_t id) {
  if ((id >= 14 && id <= 17) || id == 22) return NumberStyle::date;
  if ((id >= 18 && id <= 21) || (id >= 45 && id <= 47)) return NumberStyle::time_of_day;
  if (id == 32 || id == 33) return NumberStyle::time_of_day;  // East Asian h"시" mm"분"
  if ((id >= 27 && id <= 36) || (id >= 50 && id <= 58)) return NumberStyle::date;
  return NumberStyle::plain;
}

NumberStyle format_code_style(std::string_view code) {
  bool date_part = false, month_or_minute = false, time_part = false;
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"') {
      const size_t close = code.find('"', i + 1);
      if (close == std::string_view::npos) break;
      i = close;
    } else if (c == '[') {
      const size_t close = code.find(']', i + 1);
      if (close == std::string_view::npos) break;
      i = close;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;  // an escaped, spacing or fill character
    } else {
      switch (c) {
        case 'y': case 'Y': case 'd': case 'D': date_part = true; break;
        case 'm': case 'M': month_or_minute = true; break;
        case 'h': case 'H': case 's': case 'S': time_part = true; break;
        default: break;
      }
    }
  }
  if (date_part || (month_or_minute && !time_part)) return NumberStyle::date;
  if (time_part) return NumberStyle::time_of_day;
  return NumberStyle::plain;
}

std::string serial_date_text(double serial, NumberStyle style, bool date1904) {
  // 2958466 is 10000-01-01, past the last date either program shows.
  if (!std::isfinite(serial) || serial < 0 || serial >= 2958466 || style == NumberStyle::plain) {
    return number_text(serial);
  }
  const int64_t total_seconds = std::llround(serial * 86400.0);
  const int64_t days = total_seconds / 86400;
  const auto seconds_of_day = static_cast<unsigned>(total_seconds % 86400);
  const std::string clock = time_string(seconds_of_day / 3600, seconds_of_day / 60 % 60, seconds_of_day % 60);
  if (style == NumberStyle::time_of_day && days == 0) return clock;

  std::string date;
  if (!date1904 && days == 60) {
    date = "1900-02-29";  // the leap day Lotus 1-2-3 invented, which Excel keeps
  } else {
    int64_t epoch = date1904 ? days_from_civil(1904, 1, 1)
                             : (days < 60 ? days_from_civil(1899, 12, 31) : days_from_civil(1899, 12, 30));
    int64_t year = 0;
    unsigned month = 0, day = 0;
    civil_from_days(epoch + days, year, month, day);
    date = date_string(year, month, day);
  }
  if (seconds_of_day != 0) date += " " + clock;
  return date;
}

std::string iso_date_text(std::string_view text) {
  size_t pos = 0;
  unsigned year = 0, month = 0, day = 0, hours = 0, minutes = 0, seconds = 0;
  if (text.size() >= 5 && text[2] == ':') {
    if (parse_time(text, pos, hours, minutes, seconds) && at_iso_end(text, pos)) {
      return time_string(hours, minutes, seconds);
    }
    return std::string(text);
  }
  if (!parse_digits(text, pos, 4, year) || pos >= text.size() || text[pos++] != '-' ||
      !parse_digits(text, pos, 2, month) || pos >= text.size() || text[pos++] != '-' ||
      !parse_digits(text, pos, 2, day) || month < 1 || month > 12 || day < 1 || day > 31) {
    return std::string(text);
  }
  std::string out = date_string(year, month, day);
  if (pos < text.size() && (text[pos] == 'T' || text[pos] == ' ')) {
    ++pos;
    if (!parse_time(text, pos, hours, minutes, seconds)) return std::string(text);
  }
  if (!at_iso_end(text, pos)) return std::string(text);
  if (hours != 0 || minutes != 0 || seconds != 0) out += " " + time_string(hours, minutes, seconds);
  return out;
}

void decode_ooxml_escapes(std::string& text) {
  size_t i = text.find("_x");
  if (i == std::string::npos) return;
  std::string out(text, 0, i);
  while (i < text.size()) {
    const int unit = escape_at(text, i);
    if (unit < 0) {
      out += text[i++];
      continue;
    }
    i += 7;
    uint32_t code_point = static_cast<uint32_t>(unit);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int low = escape_at(text, i);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        code_point = 0x10000 + ((static_cast<uint32_t>(unit) - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
        i += 7;
      }
    }
    append_utf8(out, code_point);  // a lone surrogate becomes U+FFFD
  }
  text = std::move(out);
}

}  // namespace agent::platform::spreadsheet
