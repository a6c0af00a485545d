// Reading the values of a model's answers, which are hostile input: any
// member may be missing, of another type, or absurd.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "agent/core/json.h"
#include "agent/core/text_forms.h"

namespace agent::analyzer {

// An integer as answers write row, column and confidence figures: a whole
// JSON number, a number with a fraction cut toward zero, or a text holding
// a whole decimal number. Anything else (null, booleans, "85.5", words,
// infinities) is nullopt.
inline std::optional<int64_t> read_answer_integer(const Json& value) {
  if (value.is_number()) return read_whole_number(value);
  if (value.is_string()) return read_integer_text(value.get_ref<const std::string&>());
  return std::nullopt;
}

}  // namespace agent::analyzer
