// Course markers: how a cell of a course file is told apart from a course
// name or a student number.
//
// Schools mark a chosen course in a check table with "1", "○", "V", "O",
// "신청", "이수" and the like, and put titles, totals and blank rows where a
// student number would stand. Every course-file reader asks these questions
// the same way, so that a mark is never read as a course name and a summary
// row is never read as a student.
//
// All functions are pure and thread-safe.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "agent/core/json.h"

namespace agent::analyzer {

// The marks of a course matrix, in their upper-case form, sorted by code
// point (as the matrix reading reports them).
inline constexpr std::array<std::string_view, 14> COURSE_SELECTION_MARKERS = {
    "1", "O", "TRUE", "V", "Y", "YES", "○", "●", "✓", "선택", "수강", "수강중", "신청", "이수"};

// True when a cell of a check table marks a selected course: one of the
// selection words or symbols ("1", "o", "v", "y", "yes", "true", "∨", "○",
// "●", "✓", "✔", "선택", "신청", "이수", "수강", "수강중") in comparison form,
// or a text that reads as a number equal to 1 ("1.0", "1e0"). "0", "미선택",
// "없음", "미이수" and every other number are not selections.
bool is_selected_marker(std::string_view cell);

// True when a cell of a course matrix is one of COURSE_SELECTION_MARKERS
// once trimmed and upper-cased. A boolean true reads "True" and so counts.
bool is_course_selection_marker(std::string_view cell);
bool is_course_selection_marker(const Json& value);
inline bool is_course_selection_marker(const std::string& cell) { return is_course_selection_marker(std::string_view(cell)); }
inline bool is_course_selection_marker(const char* cell) { return is_course_selection_marker(std::string_view(cell)); }

// True when a cell in a course column is a mark of some kind rather than a
// course name: a selection of either kind above, a word that marks a course
// as not chosen ("미선택", "없음", "미이수", "none", "false"), or any number.
bool is_course_mark_cell(std::string_view cell);

// True when a student-number cell holds no student: empty, or a title or
// summary word ("계", "번호", "순번", "전체", "총합", "학번", "합계", "학생번호")
// in comparison form.
bool is_summary_or_invalid_student_id(std::string_view value);
bool is_summary_or_invalid_student_id(const Json& value);
inline bool is_summary_or_invalid_student_id(const std::string& value) {
  return is_summary_or_invalid_student_id(std::string_view(value));
}
inline bool is_summary_or_invalid_student_id(const char* value) {
  return is_summary_or_invalid_student_id(std::string_view(value));
}

// The number a trimmed text spells as a floating-point literal: an optional
// sign, then digits with an optional fraction and exponent (Unicode decimal
// digits count as digits), or "nan", "inf" or "infinity" in any case.
// Nullopt for anything else (hexadecimal forms included).
std::optional<double> parse_float_text(std::string_view text);

}  // namespace agent::analyzer
