#include "agent/pdf_exporter/text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "agent/core/text_forms.h"
#include "agent/pdf_exporter/layout/flow.h"

namespace agent::pdf {

std::string pdf_text(const Json& value) {
  if (value.is_number_float()) return number_cell_text(value.get<double>());
  return display_text(value);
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
  if (!std::isfinite(number)) return float_text(number);
  if (number == std::floor(number)) return number_cell_text(number);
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
