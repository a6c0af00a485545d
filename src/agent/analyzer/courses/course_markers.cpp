#include "agent/analyzer/courses/course_markers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "agent/core/text_forms.h"
#include "agent/core/utf8.h"

namespace agent::analyzer {
namespace {

bool one_of(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), text) != words.end();
}

// Upper-cases a text as far as the marker set can tell: only the ASCII
// letters and two other letters (dotless ı and long ſ) have upper-case forms
// in ASCII, and every non-ASCII character of a marker ("○", "선택", ...) has
// no case at all, so no other character can upper-case into a marker.
std::string upper_case_for_markers(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : utf8_decode(text)) {
    if (cp >= 'a' && cp <= 'z') {
      out.push_back(static_cast<char>(cp - 'a' + 'A'));
    } else if (cp == U'\u0131') {
      out.push_back('I');
    } else if (cp == U'\u017F') {
      out.push_back('S');
    } else {
      utf8_append(out, cp);
    }
  }
  return out;
}

bool equals_ignoring_ascii_case(std::u32string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 'A' && cp <= 'Z') cp = cp - 'A' + 'a';
    if (cp != static_cast<unsigned char>(word[i])) return false;
  }
  return true;
}

bool is_non_student_form(std::string_view c) {
  return c.empty() || one_of(c, {"계", "번호", "순번", "전체", "총합", "학번", "합계", "학생번호"});
}

}  // namespace

std::optional<double> parse_float_text(std::string_view text) {
  const std::u32string code_points = utf8_decode(text);
  std::u32string_view rest(code_points);
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  if (equals_ignoring_ascii_case(rest, "nan")) return std::numeric_limits<double>::quiet_NaN();
  if (equals_ignoring_ascii_case(rest, "inf") || equals_ignoring_ascii_case(rest, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }

  // Rewrite into ASCII for from_chars, checking the grammar on the way:
  // digits [. digits] [e [sign] digits], with a digit somewhere before the
  // exponent.
  std::string canonical;
  bool mantissa_digit = false, seen_point = false, seen_exponent = false, exponent_digit = false;
  for (size_t i = 0; i < rest.size(); ++i) {
    const char32_t cp = rest[i];
    const int digit = unicode_digit_value(cp);
    if (digit >= 0) {
      canonical.push_back(static_cast<char>('0' + digit));
      (seen_exponent ? exponent_digit : mantissa_digit) = true;
    } else if (cp == '.' && !seen_point && !seen_exponent) {
      seen_point = true;
      canonical.push_back('.');
    } else if ((cp == 'e' || cp == 'E') && !seen_exponent && mantissa_digit) {
      seen_exponent = true;
      canonical.push_back('e');
      if (i + 1 < rest.size() && (rest[i + 1] == '+' || rest[i + 1] == '-')) {
        canonical.push_back(static_cast<char>(rest[i + 1]));
        ++i;
      }
    } else {
      return std::nullopt;
    }
  }
  if (!mantissa_digit || (seen_exponent && !exponent_digit)) return std::nullopt;

  double value = 0;
  const auto result = std::from_chars(canonical.data(), canonical.data() + canonical.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone on overflow and underflow; a decimal
    // literal still names a number then (an infinity or a zero). Tell them
    // apart by the magnitude strtod would give.
    value = std::strtod(canonical.c_str(), nullptr);
  } else if (result.ec != std::errc() || result.ptr != canonical.data() + canonical.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

bool is_selected_marker(std::string_view cell) {
  const std::string shown = display_text(cell);
  const std::string c = normalize_text(shown);
  if (c.empty()) return false;
  if (one_of(c, {"0", "nan", "none", "false", "없음", "미선택", "미이수"})) return false;
  if (one_of(c, {"1", "o", "v", "y", "yes", "true", "∨", "○", "●", "✓", "✔", "선택", "신청", "이수", "수강",
                 "수강중"})) {
    return true;
  }
  const auto number = parse_float_text(shown);
  return number && *number == 1.0;
}

bool is_course_selection_marker(std::string_view cell) {
  const std::string upper = upper_case_for_markers(display_text(cell));
  return std::find(COURSE_SELECTION_MARKERS.begin(), COURSE_SELECTION_MARKERS.end(), upper) !=
         COURSE_SELECTION_MARKERS.end();
}

bool is_course_selection_marker(const Json& value) { return is_course_selection_marker(display_text(value)); }

bool is_course_mark_cell(std::string_view cell) {
  const std::string shown = display_text(cell);
  if (shown.empty()) return false;
  if (is_selected_marker(shown) || is_course_selection_marker(shown)) return true;
  if (one_of(normalize_text(shown), {"none", "false", "없음", "미선택", "미이수"})) return true;
  return parse_float_text(shown).has_value();
}

bool is_summary_or_invalid_student_id(std::string_view value) {
  return is_non_student_form(normalize_text(value));
}

bool is_summary_or_invalid_student_id(const Json& value) { return is_non_student_form(normalize_text(value)); }

}  // namespace agent::analyzer
