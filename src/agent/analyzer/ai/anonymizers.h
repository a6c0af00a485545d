// Anonymisers: what a cell text becomes before a language model may see it.
//
// Two readings of one cell. The text anonymiser works inside the text, for
// the rows that direct extraction sends: student numbers, names, mobile
// numbers, e-mail addresses and resident registration numbers are replaced
// wherever they stand. The structure anonymiser looks at the cell as a
// whole, for the small sample from which the model infers a sheet's layout:
// a cell that is a student number or a name becomes a token or a marker,
// and contact details inside any other text are replaced as well.
//
// Both run in one pass over the text, so a replacement is never applied to
// the token another replacement wrote. Numbers match only as whole digit
// runs (an optional ".0" after them); names match in their comparison form,
// so "김 솔" is found for 김솔. Students without a student number have no
// token and are not replaced here; the leak check still finds them.
//
// Pure functions; thread-safe.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "agent/core/json.h"

namespace agent::analyzer {

class StudentTokenMaps;

// Texts written in place of personal data.
inline constexpr std::string_view SHARED_NAME_REMOVED = "[동명이인 이름 제거]";
inline constexpr std::string_view PHONE_REMOVED = "[전화번호 제거]";
inline constexpr std::string_view EMAIL_REMOVED = "[이메일 제거]";
inline constexpr std::string_view REGISTRATION_REMOVED = "[주민번호 제거]";
inline constexpr std::string_view NAME_REDACTED = "<NAME_REDACTED>";
inline constexpr std::string_view PHONE_REDACTED = "<PHONE_REDACTED>";
inline constexpr std::string_view ID_REDACTED = "<ID_REDACTED>";
inline constexpr std::string_view EMAIL_REDACTED = "<EMAIL_REDACTED>";

// A structure-sample value is cut to this many characters.
inline constexpr size_t STRUCTURE_VALUE_MAX_CHARS = 120;

// The compiled replacements of one set of token maps. Made by
// StudentTokenMaps; immutable.
class TextAnonymizer {
 public:
  explicit TextAnonymizer(const StudentTokenMaps& maps);
  ~TextAnonymizer();
  TextAnonymizer(const TextAnonymizer&) = delete;
  TextAnonymizer& operator=(const TextAnonymizer&) = delete;

  // Every replacement: student numbers and names by tokens (or
  // SHARED_NAME_REMOVED), mobile numbers, e-mail addresses and resident
  // registration numbers by their markers.
  std::string anonymize(std::string_view text) const;

 private:
  struct Rep;
  std::unique_ptr<Rep> rep_;
};

// anonymize_text_for_ai: the display text of a value with every replacement
// of the text anonymiser; empty stays empty.
std::string anonymize_text_for_ai(const Json& value, const StudentTokenMaps& maps);
std::string anonymize_text_for_ai(std::string_view value, const StudentTokenMaps& maps);
inline std::string anonymize_text_for_ai(const std::string& value, const StudentTokenMaps& maps) {
  return anonymize_text_for_ai(std::string_view(value), maps);
}
inline std::string anonymize_text_for_ai(const char* value, const StudentTokenMaps& maps) {
  return anonymize_text_for_ai(std::string_view(value), maps);
}

// Mobile numbers, e-mail addresses and resident registration numbers
// replaced inside a text (digit runs matched whole: "080315-4123456입니다").
std::string redact_contact_details(std::string_view text);

// anonymize_completed_structure_value: the first that applies of
//   empty text -> empty; a student number with a token -> the token; the
//   name of one student -> the token, of several -> NAME_REDACTED; a whole
//   mobile number, registration number or e-mail address -> its marker;
//   otherwise the display text with contact details replaced inside it,
//   cut to 120 characters.
std::string anonymize_completed_structure_value(const Json& value, const StudentTokenMaps& maps);
std::string anonymize_completed_structure_value(std::string_view value, const StudentTokenMaps& maps);
inline std::string anonymize_completed_structure_value(const std::string& value, const StudentTokenMaps& maps) {
  return anonymize_completed_structure_value(std::string_view(value), maps);
}
inline std::string anonymize_completed_structure_value(const char* value, const StudentTokenMaps& maps) {
  return anonymize_completed_structure_value(std::string_view(value), maps);
}

}  // namespace agent::analyzer
