// Student tokens: the random names that stand for students in everything the
// agent shows a language model.
//
// A token is "STU_" and 8 upper-case hexadecimal digits drawn from the
// secure random source. Every outgoing payload gets a fresh set, so a token
// means nothing outside the request that made it; the maps from tokens back
// to students live in memory for that request only and never leave the
// computer.
//
// A StudentTokenMaps is immutable once made; threads may share it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "agent/core/json.h"

namespace agent::analyzer {

// Whole tokens, and tokens anywhere in a text.
inline constexpr std::string_view STUDENT_TOKEN_PATTERN = "STU_[0-9A-F]{8}";
bool is_student_token(std::string_view text);

// What a token stands for: the normalised student number and display name.
struct TokenStudent {
  std::string student_id;
  std::string name;
};

class StudentTokenMaps {
 public:
  // create_student_token_maps: one fresh, unique token per student record
  // (objects with `student_id` and `name`; anything else is skipped) that
  // has a student number. A later record with the same number takes the
  // number's entry; both tokens keep their student. Names (comparison form)
  // list their tokens in record order.
  static StudentTokenMaps create(const Json& student_records);

  StudentTokenMaps();
  ~StudentTokenMaps();
  StudentTokenMaps(StudentTokenMaps&&) noexcept;
  StudentTokenMaps& operator=(StudentTokenMaps&&) noexcept;

  // The student of a token, or nullptr.
  const TokenStudent* student(std::string_view token) const;
  // The token of a normalised student number, or the empty text.
  std::string token_for_number(std::string_view normalized_number) const;
  // The tokens of a name's comparison form, or nullptr.
  const std::vector<std::string>* tokens_for_name(std::string_view normalized_name) const;

  // Tokens in the order they were drawn.
  const std::vector<std::string>& tokens() const;
  bool empty() const;

  // token_to_student as a JSON object {token: {"student_id", "name"}}.
  Json token_to_student_json() const;

  // The anonymiser of cell texts made for these maps (see anonymizers.h).
  const class TextAnonymizer& text_anonymizer() const;

 private:
  struct Rep;
  std::unique_ptr<Rep> rep_;
};

// resolve_student_token: the token of the student number when it has one;
// else the one token of the name (comparison form); else the empty text (no
// name, an unknown name, a name several students share).
std::string resolve_student_token(const StudentTokenMaps& maps, const Json& student_number, const Json& name);
std::string resolve_student_token(const StudentTokenMaps& maps, std::string_view student_number,
                                  std::string_view name);

}  // namespace agent::analyzer
