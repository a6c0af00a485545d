// The text and number forms of the joint-curriculum programme (Varnel):
// how names, schools and course names are compared, how roster headers are
// recognised, how roster numbers are read, and the keys and ids built from
// them. Pure functions; any thread may call them.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "agent/core/json.h"

namespace agent::varnel {

// Comparison form of names, schools and course names: null and empty give
// "", otherwise the text form with every white-space character removed and
// case-folded ("인천 ○○ 고등학교" and "인천○○고등학교" compare equal).
std::string normalize_varnel_value(const Json& value);
std::string normalize_varnel_value(std::string_view text);
inline std::string normalize_varnel_value(const std::string& text) { return normalize_varnel_value(std::string_view(text)); }
inline std::string normalize_varnel_value(const char* text) { return normalize_varnel_value(std::string_view(text)); }

// Comparison form of a roster or report header cell: trimmed, with white
// space and · ㆍ _ ( ) [ ] { } removed; no case change.
std::string normalize_varnel_roster_header(std::string_view text);

// A positive whole number of a roster cell: the trimmed text read as a
// decimal number and cut to its whole part. Only finite values that fit a
// 64-bit integer count; "inf", "nan" and "1e400" do not. Nullopt when the
// text is no such number or the number is not above 0.
std::optional<int64_t> read_varnel_integer(std::string_view text);

// As read_varnel_integer, but a bad value, and one above `maximum`, throws
// Failure(input) "<field> 값이 올바르지 않습니다: <text>".
int64_t varnel_integer(std::string_view text, std::string_view field_name,
                       int64_t maximum = std::numeric_limits<int64_t>::max());

// The catalog key of a course: the three values in their comparison forms
// joined by "|".
std::string make_varnel_match_key(std::string_view center_school, std::string_view course_type,
                                  std::string_view course_name);

// The id of one student in one course of one period: the first 24 hex
// digits of SHA-256 over "<period key>|<student number>|<match key>".
std::string make_varnel_registration_id(std::string_view period_key, std::string_view student_id,
                                        std::string_view match_key);

// The grade (1 to 3) in which a student admitted in `admission_year`
// attends in `school_year`, or 0 when either does not read as an integer or
// the grade is outside 1 to 3.
int calculate_varnel_actual_grade(const Json& school_year, const Json& admission_year);

// True for a period key of the form 20YY-1 or 20YY-2.
bool is_varnel_period_key(std::string_view text);

// The period key of a school year and semester ("2025-1").
std::string varnel_period_key(int64_t school_year, int64_t semester);

// An integer read from a stored value: integers as they are, finite floats
// cut toward zero, texts that are an optionally signed decimal integer.
// Nullopt for anything else (null, booleans, "abc", "2.5", infinities).
std::optional<int64_t> stored_integer(const Json& value);

}  // namespace agent::varnel
