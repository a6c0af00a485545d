// AiPrompt: the text of one question to the language model, kept in parts
// by what each part holds, so that the leak check before sending knows what
// to search where.
//
// Three kinds of part:
//   instructions  the agent's own fixed wording (rules, answer formats);
//                 never searched, since it is written here, not read;
//   reference     lists the agent hands over as they are (the curriculum's
//                 course names, the selection marks, the recommendation
//                 database's entries): searched for student numbers only,
//                 since a course may share its name with a student (한문);
//   student_data  everything read from the school's files or a student's
//                 record: searched for student numbers and names.
// The text sent is the parts in order, nothing else.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "agent/core/json.h"

namespace agent::analyzer {

enum class PromptPart { instructions, reference, student_data };

class AiPrompt {
 public:
  struct Span {
    PromptPart kind;
    size_t begin;
    size_t end;
  };

  AiPrompt& instructions(std::string_view text) { return add(PromptPart::instructions, text); }
  AiPrompt& reference(std::string_view text) { return add(PromptPart::reference, text); }
  AiPrompt& student_data(std::string_view text) { return add(PromptPart::student_data, text); }

  // Appends `payload` as compact JSON (no blanks after "," and ":",
  // non-ASCII characters as themselves). The values of the top-level members
  // named in `reference_keys` are reference parts; the rest is student data.
  // A payload that is not an object is student data as a whole.
  AiPrompt& json_payload(const Json& payload, std::initializer_list<std::string_view> reference_keys = {});

  const std::string& text() const { return text_; }
  const std::vector<Span>& spans() const { return spans_; }
  // The length of the text in Unicode code points.
  size_t char_count() const;

 private:
  AiPrompt& add(PromptPart kind, std::string_view text);
  std::string text_;
  std::vector<Span> spans_;
};

// The compact JSON form used in prompts.
std::string prompt_json(const Json& value);

}  // namespace agent::analyzer
