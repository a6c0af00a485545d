/*
 * Turns JSON values and UTF-8 texts into texts for display, into keys for comparison, and back
 * into whole numbers. The Json overloads for display, comparison, student numbers and course lists
 * first reduce a value to text and then follow the path of a plain text. Trimming is done by
 * display_text_view, dropping and folding in one pass by append_folded_text, and digit recognition
 * by unicode_digit_value, so a change to one of these reaches the student-number, course and
 * number functions built on it. The one piece of state shared between calls is the table of digit
 * ranges, built on first use and read-only afterwards.
 */
#include "agent/core/text_forms.h"

#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "agent/core/utf8.h"

namespace agent {
namespace {

// ---- Walking UTF-8 ----------------------------------------------------------

// Bytes below 0x80 that are white space: tab to carriage return, the
// information separators U+001C..U+001F (bidi classes B and S) and space.
// Must agree with is_unicode_whitespace on ASCII.
constexpr bool ascii_whitespace(unsigned char byte) {
  return byte == 0x20 || (byte >= 0x09 && byte <= 0x0D) || (byte >= 0x1C && byte <= 0x1F);
}

// ---- Unicode decimal digits -------------------------------------------------

// Unicode encodes decimal digits (category Nd) only in contiguous runs of
// whole sets 0..9 in ascending order, so a digit's value is its distance from
// the start of its run, modulo 10. The runs are taken from utf8proc's own
// tables once, so they always match the Unicode version it carries.
struct DigitRuns {
  // Ascending and disjoint, because the constructor scans code points in order; the binary search
  // in unicode_digit_value relies on this.
  std::vector<std::pair<char32_t, char32_t>> runs;  // [first, last], non-ASCII only

  DigitRuns() {
    char32_t run_start = 0;
    bool in_run = false;
    // Sets that touch merge into one run: the mathematical digits U+1D7CE..U+1D7FF form a single
    // run of 50, which is why digit values are taken modulo 10.
    for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
      bool digit = utf8proc_category(static_cast<utf8proc_int32_t>(cp)) == UTF8PROC_CATEGORY_ND;
      if (digit && !in_run) {
        run_start = cp;
        in_run = true;
      } else if (!digit && in_run) {
        runs.emplace_back(run_start, cp - 1);
        in_run = false;
      }
    }
    // A run still open at the last code point has no following non-digit to close it.
    if (in_run) runs.emplace_back(run_start, 0x10FFFF);
  }
};

const DigitRuns& digit_runs() {
  // A function-local static is initialised once, on first use and under the language's own
  // locking, so concurrent first callers are fine and the scan over more than a million code
  // points is paid for once.
  static const DigitRuns runs;
  return runs;
}

// ---- Number texts -----------------------------------------------------------

// Splits the shortest scientific form of a finite, non-negative double into
// its significant digits and the exponent of the first digit.
void shortest_digits(double magnitude, std::string& digits, int& exponent) {
  // The shortest scientific form of a double has at most 17 digits plus point and exponent, well
  // under 64 characters, so the conversion cannot run out of room and its error code is not
  // consulted.
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  std::string_view form(buffer, static_cast<size_t>(result.ptr - buffer));
  // 20101.5 is written "2.01015e+04", which gives the digits "201015" and exponent 4; zero is
  // written "0e+00" and gives "0" and 0.
  size_t e = form.find('e');
  digits.clear();
  for (char c : form.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  exponent = 0;
  std::string_view exponent_text = form.substr(e + 1);
  bool negative = !exponent_text.empty() && exponent_text.front() == '-';
  // from_chars does not accept a leading '+', so the sign is stripped here and applied after
  // parsing.
  if (!exponent_text.empty() && (exponent_text.front() == '-' || exponent_text.front() == '+')) {
    exponent_text.remove_prefix(1);
  }
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  if (negative) exponent = -exponent;
}

std::optional<int64_t> truncate_to_int64(double value) {
  // NaN would pass both range comparisons below, since each is false for it, and the cast would
  // then be undefined; this test has to come first.
  if (!std::isfinite(value)) return std::nullopt;
  double whole = std::trunc(value);
  // 2^63 is exactly representable; every double below it in magnitude fits.
  if (whole >= 9223372036854775808.0 || whole < -9223372036854775808.0) return std::nullopt;
  // The range check is what makes this cast defined: converting a double outside the int64_t range
  // is undefined behaviour.
  return static_cast<int64_t>(whole);
}

// Parses the optional sign and digits of an integer text (no white space).
std::optional<int64_t> parse_integer_digits(std::string_view text) {
  const char* at = text.data();
  const char* end = at + text.size();
  bool negative = false;
  if (at < end && (*at == '+' || *at == '-')) {
    negative = *at == '-';
    ++at;
  }
  // An empty text or a lone sign has no digits and is not a number.
  if (at == end) return std::nullopt;
  // Accumulate as a negative number so that INT64_MIN fits.
  int64_t value = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  while (at < end) {
    size_t length = 0;
    char32_t cp = utf8_decode_at(at, end, length);
    int digit = unicode_digit_value(cp);
    if (digit < 0) return std::nullopt;
    // Checks before multiplying, as signed overflow is undefined. Division rounds toward zero, so
    // the bound is exact: with value -922337203685477580 a digit 8 passes and gives INT64_MIN,
    // while a digit 9 makes the bound -922337203685477579 and is refused.
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
    at += length;
  }
  if (!negative) {
    // INT64_MIN has no positive counterpart, so "9223372036854775808" is refused although the same
    // digits with a minus sign are accepted.
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  return value;
}

}  // namespace

// ---- The text form of a value ----------------------------------------------

bool is_missing_value(const Json& value) {
  // A discarded value is the JSON library's marker for input that failed to parse; it is treated
  // like null.
  if (value.is_null() || value.is_discarded()) return true;
  // The type test guards the conversion: get<double> on a text or an array would throw.
  return value.is_number_float() && std::isnan(value.get<double>());
}

std::string float_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string out;
  // signbit also sees the sign of negative zero, which a comparison with 0 would miss, so -0.0
  // gives "-0.0".
  if (std::signbit(value)) out.push_back('-');
  std::string digits;
  int exponent = 0;
  shortest_digits(std::fabs(value), digits, exponent);
  // The decimal point sits `point` digits after the first significant digit's
  // left edge: value = 0.d1d2... x 10^point.
  int point = exponent + 1;
  int count = static_cast<int>(digits.size());
  // point is exponent + 1, so these bounds mean an exponent below -4 or from 16 on. 0.0001 has
  // point -3 and stays positional; 0.00001 has point -4 and becomes "1e-05"; 1e16 has point 17 and
  // becomes "1e+16".
  if (point <= -4 || point > 16) {
    out.push_back(digits[0]);
    if (count > 1) {
      out.push_back('.');
      out.append(digits, 1, std::string::npos);
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    int magnitude = exponent < 0 ? -exponent : exponent;
    // Pads the exponent to at least two digits; three-digit exponents such as e+300 are written as
    // they are.
    if (magnitude < 10) out.push_back('0');
    out += std::to_string(magnitude);
  } else if (point <= 0) {
    // 0.00025 has digits "25" and point -3, so three zeros go between "0." and the digits.
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    // 1200 has digits "12" and point 4, so two zeros fill up the integer part before ".0" marks it
    // as a float. Zero itself also lands here, as "0.0".
    out += digits;
    out.append(static_cast<size_t>(point - count), '0');
    out += ".0";
  } else {
    // 20101.5 has digits "201015" and point 5, so the text is cut into "20101" and "5".
    out.append(digits, 0, static_cast<size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<size_t>(point), std::string::npos);
  }
  return out;
}

std::string number_cell_text(double value) {
  if (std::isnan(value)) return {};
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // From here on the value is known to be integral; fractional values have left through
  // float_text.
  if (value != std::trunc(value)) return float_text(value);
  // 9e18 lies just under 2^63, so the cast is in range. It also turns negative zero into plain
  // "0".
  if (std::fabs(value) < 9e18) return std::to_string(static_cast<int64_t>(value));
  // The largest double has 309 integer digits, so 400 characters hold any value together with its
  // sign.
  char buffer[400];
  // Fixed notation with precision 0 writes the exact value of the double rather than its shortest
  // digits, so 1e23 comes out as "99999999999999991611392".
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 0);
  return std::string(buffer, result.ptr);
}

std::optional<std::string> value_text_form(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return value.get_ref<const std::string&>();
    case Json::value_t::number_integer:
      return std::to_string(value.get<int64_t>());
    // Kept apart from signed integers because values above INT64_MAX would turn negative if read
    // as int64_t.
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<uint64_t>());
    case Json::value_t::number_float: {
      double number = value.get<double>();
      if (std::isnan(number)) return std::nullopt;
      return float_text(number);
    }
    case Json::value_t::boolean:
      return value.get<bool>() ? "True" : "False";
    case Json::value_t::null:
    case Json::value_t::discarded:
      return std::nullopt;
    default:
      // Reached by arrays, objects and binary values.
      return dump_cell_json(value);
  }
}

// ---- Display and comparison forms ------------------------------------------

std::string_view display_text_view(std::string_view text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  // Trims the front. ASCII bytes are judged without decoding; anything from 0x80 up is decoded so
  // that white space such as U+3000 is recognised too.
  while (begin < end) {
    auto byte = static_cast<unsigned char>(*begin);
    if (byte < 0x80) {
      if (!ascii_whitespace(byte)) break;
      ++begin;
      continue;
    }
    size_t length = 0;
    char32_t cp = utf8_decode_at(begin, end, length);
    if (!is_unicode_whitespace(cp)) break;
    begin += length;
  }
  // The bound is the already trimmed begin, so a text of nothing but white space ends as an empty
  // view instead of running past its start.
  while (end > begin) {
    auto byte = static_cast<unsigned char>(end[-1]);
    if (byte < 0x80) {
      if (!ascii_whitespace(byte)) break;
      --end;
      continue;
    }
    // Step back to the lead byte of the last sequence; it must decode to
    // exactly the bytes up to `end` to count.
    const char* lead = end - 1;
    while (lead > begin && end - lead < 4 && (static_cast<unsigned char>(*lead) & 0xC0) == 0x80) --lead;
    size_t length = 0;
    char32_t cp = utf8_decode_at(lead, end, length);
    // A trailing U+3000 is E3 80 80: the walk reaches E3, the decoded length 3 ends exactly at
    // end, and the character is trimmed. With a further stray 0x80 behind it the lengths no longer
    // agree, so trimming stops and the bytes stay.
    if (lead + length != end || !is_unicode_whitespace(cp)) break;
    end = lead;
  }
  return std::string_view(begin, static_cast<size_t>(end - begin));
}

bool is_blank_text(std::string_view text) { return display_text_view(text).empty(); }

std::string display_text(std::string_view text) { return std::string(display_text_view(text)); }

std::string display_text(const Json& value) {
  if (value.is_string()) return display_text(std::string_view(value.get_ref<const std::string&>()));
  std::optional<std::string> form = value_text_form(value);
  if (!form) return {};
  // Texts written for numbers and booleans have no white space at their ends, so they are moved
  // out without trimming.
  if (value.is_number() || value.is_boolean()) return std::move(*form);
  return display_text(std::string_view(*form));
}

namespace {

// The folded forms in one pass: case folded, with `drop_whitespace` white
// space dropped, and with `drop_marks` also "·", "ㆍ" and "-" dropped.
template <bool drop_whitespace, bool drop_marks>
void append_folded_text(std::string_view text, std::string& out) {
  // Trimming, removing inner white space and removing the three characters
  // are all "drop this code point", and case folding never yields any of the
  // dropped characters, so one pass in order does all five steps. Most bytes
  // stay as they are; they are copied in runs, and only a dropped or changed
  // code point ends a run.
  const char* at = text.data();
  const char* end = at + text.size();
  // Bytes from run up to at are unchanged and not yet copied to out. Whatever drops or replaces a
  // code point must first call end_run and then set run behind that code point, or bytes would be
  // lost or written twice. With white space dropped, "Ab 1" pushes "a", copies "b" at the space
  // and "1" at the end, giving "ab1".
  const char* run = at;
  auto end_run = [&](const char* upto) {
    if (upto > run) out.append(run, static_cast<size_t>(upto - run));
  };
  while (at < end) {
    auto byte = static_cast<unsigned char>(*at);
    if (byte < 0x80) {
      if ((drop_whitespace && ascii_whitespace(byte)) || (drop_marks && byte == '-')) {
        end_run(at);
        run = ++at;
      } else if (byte >= 'A' && byte <= 'Z') {
        end_run(at);
        out.push_back(static_cast<char>(byte + 32));
        run = ++at;
      } else {
        ++at;
      }
      continue;
    }
    size_t length = 0;
    char32_t cp = utf8_decode_at(at, end, length);
    // Hangul syllables, the bulk of our texts, neither fold nor are white space.
    if (cp >= 0xAC00 && cp <= 0xD7A3) {
      at += length;
      continue;
    }
    if ((drop_marks && (cp == 0x00B7 || cp == 0x318D)) || (drop_whitespace && is_unicode_whitespace(cp))) {
      end_run(at);
      run = at += length;
      continue;
    }
    // A genuine U+FFFD takes three bytes, so a length of 1 identifies an undecodable byte. Writing
    // the replacement character's encoding in its place keeps the malformed byte out of the
    // output.
    if (cp == U'\uFFFD' && length == 1) {  // a stray byte
      end_run(at);
      out += "\xEF\xBF\xBD";
      run = at += length;
      continue;
    }
    const utf8proc_property_t* property = utf8proc_get_property(static_cast<utf8proc_int32_t>(cp));
    // UINT16_MAX is utf8proc's mark for a code point without a case folding, so it stays in the
    // current run.
    if (property->casefold_seqindex == UINT16_MAX) {
      at += length;
      continue;
    }
    // Exactly what utf8proc_map(UTF8PROC_CASEFOLD) does per code point.
    utf8proc_int32_t folded[8];
    utf8proc_int32_t boundclass = 0;
    // Full folding can turn one code point into several: U+00DF gives two, "ss".
    utf8proc_ssize_t count = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(cp), folded, 8,
                                                     UTF8PROC_CASEFOLD, &boundclass);
    // A negative result is an error, and a count above 8 would mean the array was not filled
    // completely; either way the code point stays in the run unchanged.
    if (count <= 0 || count > 8) {
      at += length;
      continue;
    }
    end_run(at);
    for (utf8proc_ssize_t i = 0; i < count; ++i) utf8_append(out, static_cast<char32_t>(folded[i]));
    run = at += length;
  }
  // Copies the unchanged tail; a text without any dropped or folded character is copied entirely
  // here.
  end_run(end);
}

}  // namespace

// Appends without clearing, so a caller that reuses its buffer has to empty it between texts.
void append_normalized_text(std::string_view text, std::string& out) { append_folded_text<true, true>(text, out); }

std::string fold_case_without_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_folded_text<true, false>(text, out);
  return out;
}

std::string fold_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_folded_text<false, false>(text, out);
  return out;
}

std::string fold_case_composed(std::string_view text) {
  utf8proc_uint8_t* folded = nullptr;
  const utf8proc_ssize_t length =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()), static_cast<utf8proc_ssize_t>(text.size()),
                   &folded, static_cast<utf8proc_option_t>(UTF8PROC_CASEFOLD | UTF8PROC_COMPOSE));
  // On an error utf8proc leaves the output pointer null, so there is nothing to free on this path.
  if (length < 0) return std::string(text);  // not UTF-8: compared as given
  std::string out(reinterpret_cast<const char*>(folded), static_cast<size_t>(length));
  // utf8proc_map allocates the result with malloc and hands it to the caller, so it is released
  // with free once copied.
  std::free(folded);
  return out;
}

std::string lower_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const char* at = text.data();
  const char* const end = at + text.size();
  size_t length = 0;
  for (; at < end; at += length) {
    const char32_t cp = utf8_decode_at(at, end, length);
    // Each code point is encoded anew, so a stray byte, decoded as U+FFFD, comes out as the three
    // bytes of that character.
    utf8_append(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
  }
  return out;
}

std::string without_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const char* at = text.data();
  const char* end = at + text.size();
  while (at < end) {
    size_t length = 0;
    const char32_t cp = utf8_decode_at(at, end, length);
    // Copies the source bytes instead of encoding the code point again, so malformed bytes pass
    // through unchanged, unlike in lower_case.
    if (!is_unicode_whitespace(cp)) out.append(at, length);
    at += length;
  }
  return out;
}

std::string normalize_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_normalized_text(text, out);
  return out;
}

std::string normalize_text(const Json& value) {
  if (value.is_string()) return normalize_text(std::string_view(value.get_ref<const std::string&>()));
  std::optional<std::string> form = value_text_form(value);
  // A missing value has the empty comparison form, the same as an empty text.
  if (!form) return {};
  return normalize_text(std::string_view(*form));
}

std::string_view normalize_student_id_view(std::string_view text) {
  std::string_view shown = display_text_view(text);
  // Requiring more than two bytes keeps a bare ".0" from being cut down to nothing.
  if (shown.size() > 2 && shown.substr(shown.size() - 2) == ".0") {
    std::string_view number = shown.substr(0, shown.size() - 2);
    const char* at = number.data();
    const char* end = at + number.size();
    bool all_digits = true;
    while (at < end && all_digits) {
      size_t length = 0;
      // One non-digit ends the loop and the suffix stays: "1.0.0" is left alone because of its
      // inner point, "-5.0" because of its sign.
      all_digits = unicode_digit_value(utf8_decode_at(at, end, length)) >= 0;
      at += length;
    }
    if (all_digits) return number;
  }
  return shown;
}

std::string normalize_student_id_value(std::string_view text) { return std::string(normalize_student_id_view(text)); }

std::string normalize_student_id_value(const Json& value) {
  if (value.is_string()) return normalize_student_id_value(std::string_view(value.get_ref<const std::string&>()));
  // A float cell 20101.0 has the display form "20101.0" and so ends as "20101", the same as the
  // integer or text cell. The result is an owned string, as a view into the temporary display text
  // would dangle.
  return normalize_student_id_value(std::string_view(display_text(value)));
}

// ---- Student numbers ---------------------------------------------------------

std::string compose_student_number(int64_t grade, int64_t class_number, int64_t number) {
  // Runs before any padding: it guarantees that class and number have one or two digits, so a
  // single '0' is enough to fill their places.
  if (grade < 1 || grade > STUDENT_GRADE_MAX || class_number < 1 || class_number > STUDENT_CLASS_MAX || number < 1 ||
      number > STUDENT_NUMBER_MAX) {
    return {};
  }
  std::string out = std::to_string(grade);
  if (class_number < 10) out.push_back('0');
  out += std::to_string(class_number);
  if (number < 10) out.push_back('0');
  out += std::to_string(number);
  return out;
}

std::string compose_student_number(std::string_view grade, std::string_view class_number, std::string_view number) {
  // The reading truncates toward zero, so a class given as "3.0" counts as 3; the ranges are
  // checked afterwards on the whole numbers.
  const std::optional<int64_t> g = read_whole_number(display_text_view(grade));
  const std::optional<int64_t> c = read_whole_number(display_text_view(class_number));
  const std::optional<int64_t> n = read_whole_number(display_text_view(number));
  if (!g || !c || !n) return {};
  return compose_student_number(*g, *c, *n);
}

std::string compose_student_number(const Json& grade, const Json& class_number, const Json& number) {
  // The temporary texts live until the call returns, long enough for the views. A null part
  // becomes the empty text, which is no number, so the result is empty.
  return compose_student_number(std::string_view(display_text(grade)), std::string_view(display_text(class_number)),
                                std::string_view(display_text(number)));
}

std::optional<StudentNumberParts> decompose_student_number(std::string_view student_id) {
  // Cleaning first matters because the loop skips the point but would count the zero after it:
  // "20105.0" would otherwise give attendance number 50 instead of 5.
  const std::string_view cleaned = normalize_student_id_view(student_id);
  StudentNumberParts parts;
  size_t digits = 0;
  const char* at = cleaned.data();
  const char* end = at + cleaned.size();
  while (at < end) {
    size_t length = 0;
    const int digit = unicode_digit_value(utf8_decode_at(at, end, length));
    at += length;
    if (digit < 0) continue;
    ++digits;
    if (digits == 1) {
      parts.grade = digit;
    } else if (digits <= 3) {
      parts.class_number = parts.class_number * 10 + digit;
    } else if (parts.number <= (std::numeric_limits<int64_t>::max() - digit) / 10) {
      parts.number = parts.number * 10 + digit;
    } else {
      parts.number = std::numeric_limits<int64_t>::max();  // more digits than any number holds
    }
  }
  // One digit for the grade, two for the class and at least one for the attendance number.
  if (digits < 4) return std::nullopt;
  return parts;
}

std::optional<StudentNumberParts> decompose_student_number(const Json& student_id) {
  return decompose_student_number(std::string_view(normalize_student_id_value(student_id)));
}

// ---- Numbers in texts -------------------------------------------------------

int unicode_digit_value(char32_t code_point) {
  if (code_point < 0x80) return code_point >= '0' && code_point <= '9' ? static_cast<int>(code_point - '0') : -1;
  const auto& runs = digit_runs().runs;
  // Finds the first run that starts after the code point, so the run before it is the one that can
  // contain it; if there is none before it, the code point lies below all runs.
  auto it = std::upper_bound(runs.begin(), runs.end(), code_point,
                             [](char32_t cp, const std::pair<char32_t, char32_t>& run) { return cp < run.first; });
  if (it == runs.begin()) return -1;
  --it;
  if (code_point > it->second) return -1;
  // U+0663 is 3 behind its run start U+0660 and gives 3; U+1D7D9 is 11 behind U+1D7CE and gives 1.
  return static_cast<int>((code_point - it->first) % 10);
}

std::optional<int64_t> read_integer_text(std::string_view text) {
  // The digits are accumulated directly as an integer, never through a double, so the result is
  // exact over the whole 64-bit range. A fraction or exponent is refused: "3.0" is no integer
  // text, though read_whole_number takes it.
  return parse_integer_digits(display_text_view(text));
}

std::optional<int64_t> read_whole_number(std::string_view text) {
  std::string_view number = display_text_view(text);
  // Rewrite into a canonical ASCII form for from_chars: digits mapped to
  // ASCII, a missing integer part written as 0, a bare trailing point
  // dropped. Everything outside the grammar is rejected here.
  std::string integer_part, fraction_part, exponent_part;
  bool negative = false;
  bool exponent_negative = false;
  const char* at = number.data();
  const char* end = at + number.size();
  if (at < end && (*at == '+' || *at == '-')) {
    negative = *at == '-';
    ++at;
  }
  // Stages only move forward, which is what refuses a second point, a second 'e' or a point inside
  // the exponent. "-1.5e3" sets negative, collects "1", "5" and "3", and is later parsed as
  // "1.5e3".
  enum class Stage { integer, fraction, exponent_sign, exponent } stage = Stage::integer;
  while (at < end) {
    size_t length = 0;
    char32_t cp = utf8_decode_at(at, end, length);
    at += length;
    int digit = unicode_digit_value(cp);
    if (digit >= 0) {
      char ascii = static_cast<char>('0' + digit);
      if (stage == Stage::integer) {
        integer_part.push_back(ascii);
      } else if (stage == Stage::fraction) {
        fraction_part.push_back(ascii);
      } else {
        exponent_part.push_back(ascii);
        // Leaving exponent_sign at the first exponent digit means that a sign can no longer
        // follow, so "1e2-" is refused.
        stage = Stage::exponent;
      }
    } else if (cp == '.' && stage == Stage::integer) {
      stage = Stage::fraction;
    } else if ((cp == 'e' || cp == 'E') && (stage == Stage::integer || stage == Stage::fraction)) {
      // An exponent needs digits before it: "e5" and ".e5" are no numbers.
      if (integer_part.empty() && fraction_part.empty()) return std::nullopt;
      stage = Stage::exponent_sign;
    } else if ((cp == '+' || cp == '-') && stage == Stage::exponent_sign && exponent_part.empty()) {
      exponent_negative = cp == '-';
      stage = Stage::exponent;
    } else {
      return std::nullopt;
    }
  }
  if (integer_part.empty() && fraction_part.empty()) return std::nullopt;
  // An exponent that was begun but has no digits, as in "2e" or "2e+", is refused.
  if ((stage == Stage::exponent_sign || stage == Stage::exponent) && exponent_part.empty()) return std::nullopt;

  // ".5" becomes "0.5" and "5." becomes "5".
  std::string canonical = integer_part.empty() ? "0" : integer_part;
  if (!fraction_part.empty()) canonical += "." + fraction_part;
  if (!exponent_part.empty()) canonical += (exponent_negative ? "e-" : "e") + exponent_part;
  double value = 0;
  auto result = std::from_chars(canonical.data(), canonical.data() + canonical.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    // Either beyond the double range (an infinity: not a number) or below
    // its smallest magnitude (zero once truncated). Tell them apart by the
    // decimal exponent of the first significant digit.
    std::string digits = integer_part + fraction_part;
    size_t first = digits.find_first_not_of('0');
    // With nothing but zeros before the exponent the value is zero, whatever the exponent says.
    if (first == std::string::npos) return 0;
    long long exponent = 0;
    // The cap keeps an arbitrarily long exponent from overflowing while leaving it far outside the
    // double range.
    for (char c : exponent_part) exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000LL);
    if (exponent_negative) exponent = -exponent;
    // The power of ten of the first non-zero digit. "1e400" gives 1 - 0 - 1 + 400 = 400, too
    // large, so no number; "0.001e-400" has digits "0001" and gives 1 - 3 - 1 - 400 = -403, which
    // truncates to 0.
    long long order = static_cast<long long>(integer_part.size()) - static_cast<long long>(first) - 1 + exponent;
    if (order < 0) return 0;
    return std::nullopt;
  }
  if (result.ec != std::errc() || result.ptr != canonical.data() + canonical.size()) return std::nullopt;
  // The sign was kept out of the canonical text and is applied here, before the range check, so
  // that -2^63 is accepted while +2^63 is not.
  return truncate_to_int64(negative ? -value : value);
}

std::optional<int64_t> read_whole_number(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer:
      return value.get<int64_t>();
    case Json::value_t::number_unsigned: {
      uint64_t number = value.get<uint64_t>();
      // The comparison is made in unsigned arithmetic, before the cast could turn a large value
      // negative.
      if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
      return static_cast<int64_t>(number);
    }
    case Json::value_t::number_float:
      // NaN and infinities come back as nullopt from the helper.
      return truncate_to_int64(value.get<double>());
    case Json::value_t::string:
      return read_whole_number(std::string_view(value.get_ref<const std::string&>()));
    default:
      return std::nullopt;
  }
}

// ---- Course lists -----------------------------------------------------------

std::vector<std::string> split_courses(std::string_view text) {
  std::vector<std::string> courses;
  std::string_view rest = display_text_view(text);
  // The separators are ASCII, so cutting bytes never splits a code point.
  while (!rest.empty()) {
    // Without a further separator cut is npos: substr then takes all that is left, and the loop
    // ends after that piece. "Math, , Art/" gives "Math" and "Art"; the blank piece is dropped,
    // and nothing remains after the slash.
    size_t cut = rest.find_first_of(",;/\n|");
    std::string_view piece = display_text_view(rest.substr(0, cut));
    if (!piece.empty()) courses.emplace_back(piece);
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return courses;
}

std::vector<std::string> split_courses(const Json& value) {
  if (value.is_string()) return split_courses(std::string_view(value.get_ref<const std::string&>()));
  return split_courses(std::string_view(display_text(value)));
}

void CourseMap::add(std::string_view name) {
  std::string_view shown = display_text_view(name);
  if (shown.empty()) return;
  std::string key = normalize_text(shown);
  auto found = index_.find(key);
  if (found != index_.end()) {
    // Only the display form is replaced; the entry keeps the position of its first appearance.
    entries_[found->second].second = std::string(shown);
    return;
  }
  // The index stores a position, not a pointer, because entries_ may reallocate as it grows. The
  // position is the size before the entry is appended, and the key is copied here before the next
  // line moves it away.
  index_.emplace(key, entries_.size());
  entries_.emplace_back(std::move(key), std::string(shown));
}

void CourseMap::add(const Json& name) {
  if (name.is_string()) {
    add(std::string_view(name.get_ref<const std::string&>()));
  } else {
    add(std::string_view(display_text(name)));
  }
}

const std::string* CourseMap::find(std::string_view comparison_form) const {
  // The argument must already be in comparison form, as nothing is normalised here. The
  // transparent hash and equality allow the lookup without building a string. The returned pointer
  // refers into entries_, so a later add may invalidate it.
  auto found = index_.find(comparison_form);
  return found == index_.end() ? nullptr : &entries_[found->second].second;
}

Json CourseMap::to_json() const {
  Json object = Json::object();
  for (const auto& [key, shown] : entries_) object[key] = shown;
  return object;
}

CourseMap normalize_course_map(const Json& names) {
  CourseMap map;
  if (names.is_array()) {
    for (const Json& name : names) map.add(name);
  } else {
    // A null has the empty display form, which add ignores, so it gives an empty map.
    map.add(names);
  }
  return map;
}

CourseMap normalize_course_map(const std::vector<std::string>& names) {
  CourseMap map;
  for (const std::string& name : names) map.add(std::string_view(name));
  return map;
}

// A missing value gives the empty key.
std::string course_list_key(const Json& course) { return fold_case_without_whitespace(display_text(course)); }

// ---- Spreadsheet columns ----------------------------------------------------

std::string excel_column_label(size_t index) {
  std::string label;
  size_t n = index + 1;
  while (n > 0) {
    // Column letters have no zero digit: A stands for 1 and Z for 26, so one is taken off before
    // each division. Index 27 starts with n = 28: 27 % 26 = 1 gives 'B' and leaves 1, then 0 gives
    // 'A', and reversed this is "AB".
    --n;
    label.push_back(static_cast<char>('A' + n % 26));
    n /= 26;
  }
  // The loop produces the last letter first.
  std::reverse(label.begin(), label.end());
  return label;
}

}  // namespace agent
