// The leak check: the last look at an outgoing question before it leaves
// the computer.
//
// A StudentLeakGuard knows the project's students and searches a prompt for
// any of their student numbers and names. The AI gateway runs it on every
// prompt before anything is sent (ai_gateway.h); a single hit stops the
// request with LEAK_FOUND_MESSAGE and the leaks found.
//
// What counts as a hit, after every student token ("STU_" and 8 hex digits)
// has been masked so that its digits are never taken for a number:
//   - a student number anywhere in the student data or the reference parts,
//     also with blanks inside it ("20 101"); a number inside a longer number
//     is a hit too;
//   - a student's name anywhere in the student data, in its comparison form
//     (blanks, "·", "ㆍ", "-" and case ignored: "김 솔" is 김솔).
// The agent's own instructions are not searched, and neither are reference
// parts for names (see ai_prompt.h).
//
// A guard is immutable once made; threads may share it.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "agent/core/failure.h"
#include "agent/core/json.h"

namespace agent::analyzer {

class AiPrompt;

inline constexpr std::string_view LEAK_FOUND_MESSAGE = "익명화 자료에서 개인정보가 발견되었습니다: ";
// At most this many leaks are named in the message.
inline constexpr size_t LEAK_MESSAGE_LIMIT = 10;

// The failure of a prompt that names a student. Its message names the
// leaks, so it is shown to the teacher but never written to a log.
class AiLeakFailure : public Failure {
 public:
  explicit AiLeakFailure(const std::string& message) : Failure(FailureKind::input, message) {}
};

class StudentLeakGuard {
 public:
  // The students of `student_records` (objects with `student_id` and `name`;
  // anything else is ignored; a record without a number still has its name
  // searched).
  explicit StudentLeakGuard(const Json& student_records);
  ~StudentLeakGuard();
  StudentLeakGuard(StudentLeakGuard&&) noexcept;
  StudentLeakGuard& operator=(StudentLeakGuard&&) noexcept;

  // A guard that knows no students (for questions made without a project).
  static const StudentLeakGuard& nobody();

  // The leaks of a prompt: "학번:<number>" and "이름:<display name>", in
  // code-point order.
  std::set<std::string> leaks(const AiPrompt& prompt) const;
  // The leaks of a text read from the school's files or records.
  std::set<std::string> leaks_in_student_text(std::string_view text) const;

  // Throws AiLeakFailure with LEAK_FOUND_MESSAGE and the first ten leaks
  // joined by ", " when the prompt has any.
  void check(const AiPrompt& prompt) const;

 private:
  struct Rep;
  std::unique_ptr<Rep> rep_;
};

// The message of a set of leaks.
std::string leak_message(const std::set<std::string>& leaks);

// assert_anonymized_completed_payload: the check of a payload about to be
// sent, as the gateway runs it on the payload's compact JSON: its
// `curriculum_courses` and `known_selection_markers` are reference parts,
// everything else student data. Throws AiLeakFailure.
void assert_anonymized_completed_payload(const Json& public_payload, const Json& student_records);

}  // namespace agent::analyzer
