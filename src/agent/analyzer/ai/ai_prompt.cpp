#include "agent/analyzer/ai/ai_prompt.h"

#include <algorithm>

namespace agent::analyzer {

std::string prompt_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

AiPrompt& AiPrompt::add(PromptPart kind, std::string_view text) {
  if (text.empty()) return *this;
  const size_t begin = text_.size();
  text_.append(text);
  if (!spans_.empty() && spans_.back().kind == kind && spans_.back().end == begin) {
    spans_.back().end = text_.size();
  } else {
    spans_.push_back({kind, begin, text_.size()});
  }
  return *this;
}

AiPrompt& AiPrompt::json_payload(const Json& payload, std::initializer_list<std::string_view> reference_keys) {
  if (!payload.is_object()) return student_data(prompt_json(payload));
  student_data("{");
  bool first = true;
  for (const auto& [key, value] : payload.items()) {
    if (!first) student_data(",");
    first = false;
    student_data(prompt_json(Json(key)) + ":");
    const bool is_reference =
        std::find(reference_keys.begin(), reference_keys.end(), std::string_view(key)) != reference_keys.end();
    if (is_reference) {
      reference(prompt_json(value));
    } else {
      student_data(prompt_json(value));
    }
  }
  return student_data("}");
}

size_t AiPrompt::char_count() const {
  size_t count = 0;
  for (unsigned char c : text_) count += (c & 0xC0) != 0x80;
  return count;
}

}  // namespace agent::analyzer
