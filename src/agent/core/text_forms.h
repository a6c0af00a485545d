// Text forms: how any value becomes a text to show and a text to compare.
//
// Every comparison of names in the agent (column headers, course, university
// and department names) goes through normalize_text, every display through
// display_text, and every student number through normalize_student_id_value;
// a student number is built from its grade, class and attendance number, and
// taken apart again, only by compose_student_number and
// decompose_student_number.
// There is no second copy of these rules anywhere; a reader, inspector or
// exporter that needs them calls these functions.
//
// Values arrive either as Json (from documents and requests: text, integer,
// float, boolean, null) or, on the hot paths of spreadsheet reading, as plain
// UTF-8 texts; every function has both forms. All functions are pure and
// thread-safe. Invalid UTF-8 never stops them: a stray byte counts as U+FFFD.
#pragma once

#include <array>
#include <functional>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "agent/core/json.h"

namespace agent {

// ---- The text form of a value ----------------------------------------------

// A value is missing when it is null or a floating-point NaN.
bool is_missing_value(const Json& value);

// The text form of a value, or nullopt when it is missing: an integer in
// decimal, a float by float_text, a boolean as "True" or "False", a text as
// itself. Arrays and objects (which no cell holds) give their one-line JSON.
std::optional<std::string> value_text_form(const Json& value);

// A double as a float is written in documents: the shortest form that reads
// back as the same double, always with a fraction ("3.0", "2.5"), in
// exponent form below 1e-4 and from 1e16 on ("1e-05", "1.5e+16"). Infinities
// give "inf" and "-inf", NaN "nan".
std::string float_text(double value);

// A number as a spreadsheet cell shows it: an integral value as the whole
// number without fraction or exponent ("20101", also for 1e20), any other
// value by float_text ("3.5", "0.1", "1e-05"). NaN gives the empty text.
std::string number_cell_text(double value);

// ---- Display and comparison forms ------------------------------------------

// The display form: the text form with white space removed at both ends; a
// missing value gives the empty text.
std::string display_text(const Json& value);
std::string display_text(std::string_view text);
inline std::string display_text(const std::string& text) { return display_text(std::string_view(text)); }
inline std::string display_text(const char* text) { return display_text(std::string_view(text)); }

// The display form of a text as a view into it (no copy).
std::string_view display_text_view(std::string_view text);

// True when the text holds nothing but white space (or nothing at all).
bool is_blank_text(std::string_view text);

// The comparison form: white space, U+00B7 "·", U+318D "ㆍ" and "-" removed
// everywhere, then Unicode default full case folding (ß -> ss, Ⅰ -> ⅰ,
// Ａ -> ａ). No normalisation form is applied; other dashes, dots and
// punctuation stay.
std::string normalize_text(const Json& value);
std::string normalize_text(std::string_view text);
inline std::string normalize_text(const std::string& text) { return normalize_text(std::string_view(text)); }
inline std::string normalize_text(const char* text) { return normalize_text(std::string_view(text)); }

// A looser comparison form for names that keep their marks: white space
// removed everywhere and Unicode default full case folding, nothing else
// ("심화 수학Ⅰ" -> "심화수학ⅰ", "A-B·C" -> "a-b·c").
std::string fold_case_without_whitespace(std::string_view text);

// Unicode default full case folding of the whole text, nothing removed
// ("Straße" -> "strasse", "Ａ Ｂ" -> "ａ ｂ", "A-B·C" -> "a-b·c"), for
// searches that keep white space and marks.
std::string fold_case(std::string_view text);

// Unicode default full case folding followed by canonical composition (NFC),
// as spreadsheet programs compare sheet names: texts that differ only in case
// or in how their accents are encoded give one form. A text that is not
// valid UTF-8 is returned as it is.
std::string fold_case_composed(std::string_view text);

// Every code point by its Unicode simple lower-case mapping, one for one
// ("FULL" -> "full", "İ" -> "i"; "ß" stays).
std::string lower_case(std::string_view text);

// The text with every white-space character removed, nothing else changed
// ("성 취 도" -> "성취도").
std::string without_whitespace(std::string_view text);

// The comparison form of `text` appended to `out` (lets tight loops reuse one
// buffer).
void append_normalized_text(std::string_view text, std::string& out);

// A student number cleaned for comparison across sources: the display form,
// with a trailing ".0" dropped when everything before it is digits
// ("20101.0" -> "20101"; "20101.00" and "20101.5" stay).
std::string normalize_student_id_value(const Json& value);
std::string normalize_student_id_value(std::string_view text);
inline std::string normalize_student_id_value(const std::string& text) {
  return normalize_student_id_value(std::string_view(text));
}
inline std::string normalize_student_id_value(const char* text) {
  return normalize_student_id_value(std::string_view(text));
}
// The cleaned form of a text as a view into it (no copy).
std::string_view normalize_student_id_view(std::string_view text);

// ---- Student numbers ---------------------------------------------------------
// A school's student number is composed of the student's grade, class and
// attendance number: the grade digit, then the class and the number in two
// digits each (grade 2, class 1, number 5 give "20105"; grade 2, class 10,
// number 14 give "21014"). Every reader, inspector and exporter that builds a
// student number from its parts, or takes a part back out of one, calls the
// pair below.

// The parts compose only within these ranges: beyond them a part no longer
// fits its place, and two students could get one number (grade 1, class 1,
// number 123 and grade 10, class 11, number 23 would both be "101123").
inline constexpr int64_t STUDENT_GRADE_MAX = 3;
inline constexpr int64_t STUDENT_CLASS_MAX = 99;
inline constexpr int64_t STUDENT_NUMBER_MAX = 99;

struct StudentNumberParts {
  int64_t grade = 0;
  int64_t class_number = 0;
  int64_t number = 0;  // the attendance number
};

// The student number of grade 1-3, class 1-99 and attendance number 1-99, or
// the empty text when any part lies outside its range.
std::string compose_student_number(int64_t grade, int64_t class_number, int64_t number);
// The same for parts given as cells or values, each read as a whole number
// from its display form (" 2.0 " is 2); the empty text also when a part is no
// number.
std::string compose_student_number(const Json& grade, const Json& class_number, const Json& number);
std::string compose_student_number(std::string_view grade, std::string_view class_number, std::string_view number);
inline std::string compose_student_number(const std::string& grade, const std::string& class_number,
                                          const std::string& number) {
  return compose_student_number(std::string_view(grade), std::string_view(class_number), std::string_view(number));
}
inline std::string compose_student_number(const char* grade, const char* class_number, const char* number) {
  return compose_student_number(std::string_view(grade), std::string_view(class_number), std::string_view(number));
}

// The parts read back out of a student number: the decimal digits of its
// cleaned form (normalize_student_id_value) in order, every other character
// dropped; the first digit is the grade, the second and third the class, the
// rest the attendance number. It reverses compose_student_number ("21014"
// gives 2, 10, 14) and reads any other number the same way ("2-12-05" gives
// 2, 12, 5; "2105" gives 2, 10, 5), without range checks. Nullopt with fewer
// than four digits ("105" belongs to no class).
std::optional<StudentNumberParts> decompose_student_number(const Json& student_id);
std::optional<StudentNumberParts> decompose_student_number(std::string_view student_id);
inline std::optional<StudentNumberParts> decompose_student_number(const std::string& student_id) {
  return decompose_student_number(std::string_view(student_id));
}
inline std::optional<StudentNumberParts> decompose_student_number(const char* student_id) {
  return decompose_student_number(std::string_view(student_id));
}

// ---- Numbers in texts -------------------------------------------------------

// The value 0-9 of a Unicode decimal digit (any script), or -1.
int unicode_digit_value(char32_t code_point);

// The whole-number reading of a text: surrounding white space ignored, the
// rest parsed as a decimal number (optional sign, digits, optional fraction,
// optional exponent; Unicode decimal digits accepted) and truncated toward
// zero ("3.9" -> 3, "-0.5" -> 0, "2e1" -> 20). Nullopt when the text does not
// parse, parses to an infinity, or lies outside the 64-bit integer range.
std::optional<int64_t> read_whole_number(std::string_view text);
// The same for a value: an integer stays, a float is truncated toward zero,
// a text is read as above; anything else (null, NaN, boolean) is nullopt.
std::optional<int64_t> read_whole_number(const Json& value);
inline std::optional<int64_t> read_whole_number(const std::string& text) {
  return read_whole_number(std::string_view(text));
}
inline std::optional<int64_t> read_whole_number(const char* text) {
  return read_whole_number(std::string_view(text));
}

// A text that is exactly an optional sign and decimal digits (Unicode digits
// accepted) with optional surrounding white space, as an integer. Nullopt
// for anything else, and for values outside the 64-bit range.
std::optional<int64_t> read_integer_text(std::string_view text);

// ---- Header aliases ---------------------------------------------------------
// Columns are found by these aliases, compared in their comparison forms; the
// order of each list is its priority.

using AliasList = std::span<const std::string_view>;

inline constexpr std::array<std::string_view, 8> ID_CANDIDATES = {
    "학번", "학생번호", "학생 번호", "학생ID", "학생 ID", "학적번호", "개인번호", "student_id"};
inline constexpr std::array<std::string_view, 7> NAME_CANDIDATES = {
    "이름", "성명", "학생명", "학생 이름", "학생성명", "학생 성명", "name"};
inline constexpr std::array<std::string_view, 4> CLASS_CANDIDATES = {"반", "학급", "학급반", "class"};
inline constexpr std::array<std::string_view, 6> NUMBER_CANDIDATES = {
    "번호", "출석번호", "출석 번호", "번", "number", "no"};
inline constexpr std::array<std::string_view, 3> GRADE_CANDIDATES = {"현재학년", "학년", "grade"};
inline constexpr std::array<std::string_view, 4> ADMISSION_YEAR_CANDIDATES = {
    "입학년도", "입학연도", "입학년", "admission_year"};
inline constexpr std::array<std::string_view, 4> CAREER_CANDIDATES = {"진로희망", "희망진로", "진로", "career"};
inline constexpr std::array<std::string_view, 5> UNIV_CANDIDATES = {
    "희망대학", "진학희망대학", "대학", "원하는대학", "university"};
inline constexpr std::array<std::string_view, 5> MAJOR_CANDIDATES = {
    "희망학과", "진학희망학과", "학과", "원하는학과", "major"};
inline constexpr std::array<std::string_view, 5> COURSE_CANDIDATES = {
    "과목명", "수강과목", "신청과목", "교과목", "course"};

// ---- Course lists -----------------------------------------------------------

// The course names packed into one cell: the display form cut at every run
// of ",", ";", "/", line feed and "|", each piece trimmed, empty pieces
// dropped; order and duplicates kept.
std::vector<std::string> split_courses(const Json& value);
std::vector<std::string> split_courses(std::string_view text);
inline std::vector<std::string> split_courses(const std::string& text) { return split_courses(std::string_view(text)); }
inline std::vector<std::string> split_courses(const char* text) { return split_courses(std::string_view(text)); }

// The key under which a course counts once in one student's list of
// courses, as the teacher edits it and as the completed courses are rebuilt
// from grade reports: the display form with white space removed everywhere
// and case folded ("수학 Ⅰ" and "수학Ⅰ" are one course). Unlike
// normalize_text it keeps "·", "ㆍ" and "-", so "기술·가정" and "기술가정" stay
// two entries until the validation judges them; a student's pending course
// names are stored in this form.
std::string course_list_key(const Json& course);

// A map from the comparison form of course names to their display form. It
// keeps the order in which comparison forms first appeared; a later name with
// the same comparison form replaces the display form.
class CourseMap {
 public:
  using Entry = std::pair<std::string, std::string>;  // comparison form, display form

  // Adds one course name; names whose display form is empty are ignored.
  void add(std::string_view name);
  void add(const Json& name);
  void add(const std::string& name) { add(std::string_view(name)); }
  void add(const char* name) { add(std::string_view(name)); }

  // The display form stored for a comparison form, or nullptr.
  const std::string* find(std::string_view comparison_form) const;
  bool contains(std::string_view comparison_form) const { return find(comparison_form) != nullptr; }

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }

  // The map as a Json object (comparison form -> display form), in order.
  Json to_json() const;

 private:
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };
  std::vector<Entry> entries_;
  std::unordered_map<std::string, size_t, KeyHash, std::equal_to<>> index_;
};

// The course map of a list of names. A Json array contributes its elements;
// any other Json value counts as one name (null as none).
CourseMap normalize_course_map(const Json& names);
CourseMap normalize_course_map(const std::vector<std::string>& names);

// ---- Spreadsheet columns ----------------------------------------------------

// The column letters of a 0-based column index: 0 -> A, 25 -> Z, 26 -> AA,
// 701 -> ZZ, 702 -> AAA.
std::string excel_column_label(size_t index);

}  // namespace agent
