#include "agent/varnel/varnel_text.h"

#include <cmath>

#include "agent/platform/digest.h"
#include "agent/core/failure.h"
#include "agent/core/text_forms.h"
#include "agent/core/utf8.h"

namespace agent::varnel {

std::string normalize_varnel_value(std::string_view text) { return fold_case_without_whitespace(text); }

std::string normalize_varnel_value(const Json& value) {
  if (value.is_string()) return normalize_varnel_value(std::string_view(value.get_ref<const std::string&>()));
  std::optional<std::string> form = value_text_form(value);
  if (!form) return {};
  return normalize_varnel_value(std::string_view(*form));
}

std::string normalize_varnel_roster_header(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const char* at = text.data();
  const char* end = at + text.size();
  while (at < end) {
    size_t length = 0;
    const char32_t cp = utf8_decode_at(at, end, length);
    const bool dropped = is_unicode_whitespace(cp) || cp == 0x00B7 || cp == 0x318D || cp == U'_' || cp == U'(' ||
                         cp == U')' || cp == U'[' || cp == U']' || cp == U'{' || cp == U'}';
    if (!dropped) out.append(at, length);
    at += length;
  }
  return out;
}

std::optional<int64_t> read_varnel_integer(std::string_view text) {
  // read_whole_number takes only finite decimal numbers inside the 64-bit
  // range, so "inf", "nan" and "1e400" never reach the comparison below.
  const std::optional<int64_t> number = read_whole_number(text);
  if (!number || *number <= 0) return std::nullopt;
  return number;
}

int64_t varnel_integer(std::string_view text, std::string_view field_name, int64_t maximum) {
  const std::optional<int64_t> number = read_varnel_integer(text);
  if (!number || *number > maximum) {
    throw Failure(FailureKind::input,
                  std::string(field_name) + " 값이 올바르지 않습니다: " + std::string(display_text_view(text)));
  }
  return *number;
}

std::string make_varnel_match_key(std::string_view center_school, std::string_view course_type,
                                  std::string_view course_name) {
  return normalize_varnel_value(center_school) + "|" + normalize_varnel_value(course_type) + "|" +
         normalize_varnel_value(course_name);
}

std::string make_varnel_registration_id(std::string_view period_key, std::string_view student_id,
                                        std::string_view match_key) {
  std::string text;
  text.reserve(period_key.size() + student_id.size() + match_key.size() + 2);
  text.append(period_key).append("|").append(student_id).append("|").append(match_key);
  return sha256_hex(text).substr(0, 24);
}

std::optional<int64_t> stored_integer(const Json& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return value.get<int64_t>();
  }
  if (value.is_number_float()) {
    const double number = std::trunc(value.get<double>());
    if (!std::isfinite(number) || number >= 9.2e18 || number <= -9.2e18) return std::nullopt;
    return static_cast<int64_t>(number);
  }
  if (value.is_string()) return read_integer_text(value.get_ref<const std::string&>());
  return std::nullopt;
}

int calculate_varnel_actual_grade(const Json& school_year, const Json& admission_year) {
  const std::optional<int64_t> year = stored_integer(school_year);
  const std::optional<int64_t> admitted = stored_integer(admission_year);
  if (!year || !admitted) return 0;
  if (*year < -1000000 || *year > 1000000 || *admitted < -1000000 || *admitted > 1000000) return 0;
  const int64_t grade = *year - *admitted + 1;
  return grade >= 1 && grade <= 3 ? static_cast<int>(grade) : 0;
}

bool is_varnel_period_key(std::string_view text) {
  if (text.size() != 6) return false;
  if (text[0] != '2' || text[1] != '0') return false;
  for (size_t i = 2; i < 4; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return text[4] == '-' && (text[5] == '1' || text[5] == '2');
}

std::string varnel_period_key(int64_t school_year, int64_t semester) {
  return std::to_string(school_year) + "-" + std::to_string(semester);
}

}  // namespace agent::varnel
