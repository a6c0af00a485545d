#include "agent/pdf_exporter/text.h"

#include <utf8proc.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "agent/core/utf8.h"
#include "agent/pdf_exporter/layout/flow.h"

namespace agent::pdf {
namespace {

// The shortest text that reads back as `value`, in the form Python's repr
// writes floats (exponent below 1e-4 and from 1e16 on).
std::string shortest_float_text(double value) {
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (error != std::errc()) return "0";
  std::string scientific(buffer, end);
  const size_t e = scientific.find('e');
  std::string mantissa = scientific.substr(0, e);
  const int exponent = std::atoi(scientific.c_str() + e + 1);
  bool negative = false;
  if (!mantissa.empty() && mantissa[0] == '-') {
    negative = true;
    mantissa.erase(0, 1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  std::string out;
  if (exponent < -4 || exponent >= 16) {
    out = digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char exponent_text[16];
    std::snprintf(exponent_text, sizeof exponent_text, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    out += exponent_text;
  } else if (exponent < 0) {
    out = "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  } else {
    const size_t integral = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= integral) {
      out = digits + std::string(integral - digits.size(), '0');
    } else {
      out = digits.substr(0, integral) + "." + digits.substr(integral);
    }
  }
  return negative ? "-" + out : out;
}

std::string whole_number_text(double value) {
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.0f", value);
  std::string text = buffer;
  if (text == "-0") text = "0";
  return text;
}

bool is_course_separator(char32_t c) { return c == ',' || c == ';' || c == '/' || c == '|' || c == '\n'; }

}  // namespace

std::string pdf_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: return "";
    case Json::value_t::string: return trim_whitespace(value.get_ref<const std::string&>());
    case Json::value_t::boolean: return value.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer: return std::to_string(value.get<int64_t>());
    case Json::value_t::number_unsigned: return std::to_string(value.get<uint64_t>());
    case Json::value_t::number_float: {
      const double number = value.get<double>();
      if (std::isnan(number)) return "";
      if (std::isfinite(number) && number == std::floor(number)) return whole_number_text(number);
      return shortest_float_text(number);
    }
    default: return trim_whitespace(dump_cell_json(value));
  }
}

double number_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return 0;
    case Json::value_t::boolean: return value.get<bool>() ? 1 : 0;
    case Json::value_t::number_integer: return static_cast<double>(value.get<int64_t>());
    case Json::value_t::number_unsigned: return static_cast<double>(value.get<uint64_t>());
    case Json::value_t::number_float: {
      const double number = value.get<double>();
      return std::isnan(number) ? 0 : number;
    }
    default: break;
  }
  std::string text = value.is_string() ? value.get<std::string>() : dump_cell_json(value);
  std::string digits;
  digits.reserve(text.size());
  for (char c : text) {
    if (c != ',') digits += c;
  }
  auto is_digit = [&](size_t i) { return i < digits.size() && digits[i] >= '0' && digits[i] <= '9'; };
  for (size_t i = 0; i < digits.size(); ++i) {
    size_t start = i;
    size_t j = i;
    if (digits[j] == '-') ++j;
    if (!is_digit(j)) continue;
    while (is_digit(j)) ++j;
    if (j < digits.size() && digits[j] == '.' && is_digit(j + 1)) {
      ++j;
      while (is_digit(j)) ++j;
    }
    return std::strtod(digits.substr(start, j - start).c_str(), nullptr);
  }
  return 0;
}

std::string display_number(double number) {
  if (!std::isfinite(number)) return shortest_float_text(number);
  if (number == std::floor(number)) return whole_number_text(number);
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.1f", number);
  std::string text = buffer;
  if (text == "-0.0") text = "0.0";
  return text;
}

std::string display_number(const Json& value) { return display_number(number_value(value)); }

namespace {

Json parse_as(const Json& value, bool want_object) {
  if (want_object ? value.is_object() : value.is_array()) return value;
  if (value.is_string()) {
    Json parsed = Json::parse(value.get_ref<const std::string&>(), nullptr, false);
    if (!parsed.is_discarded() && (want_object ? parsed.is_object() : parsed.is_array())) return parsed;
  }
  return want_object ? Json::object() : Json::array();
}

}  // namespace

Json parse_dictionary(const Json& value) { return parse_as(value, true); }
Json parse_list(const Json& value) { return parse_as(value, false); }

std::vector<std::string> split_courses(const Json& value) {
  std::vector<std::string> courses;
  std::string piece;
  auto flush = [&]() {
    std::string trimmed = trim_whitespace(piece);
    if (!trimmed.empty()) courses.push_back(std::move(trimmed));
    piece.clear();
  };
  for (char32_t c : utf8_decode(pdf_text(value))) {
    if (is_course_separator(c)) {
      flush();
    } else {
      utf8_append(piece, c);
    }
  }
  flush();
  return courses;
}

std::string normalize_course(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : utf8_decode(trim_whitespace(text))) {
    if (c == ' ' || c == U'\u00B7' || c == U'\u318D' || c == '-') continue;
    utf8_append(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
  }
  return out;
}

std::string normalize_course(const Json& value) { return normalize_course(pdf_text(value)); }

std::string paragraph_markup(const Json& value) {
  const std::string text = pdf_text(value);
  if (text.empty()) return "-";
  return layout::escape_markup(text);
}

std::string coloured(std::string_view markup, std::string_view hex_colour) {
  std::string out = "<span foreground=\"";
  out += hex_colour;
  out += "\">";
  out += markup;
  out += "</span>";
  return out;
}

std::string sized(std::string_view markup, double points) {
  std::string out = "<span size=\"";
  out += std::to_string(static_cast<long>(std::lround(points * 1024)));
  out += "\">";
  out += markup;
  out += "</span>";
  return out;
}

}  // namespace agent::pdf
