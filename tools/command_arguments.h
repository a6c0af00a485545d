// The argument handling agent_tool's commands share: options taken out of
// the argument list by name, integer values and JSON files named on the
// command line. Bad arguments throw agent::Failure with a message for
// support staff.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/core/json.h"

namespace agent::tools {

// Takes "--name VALUE" out of `arguments`; throws when the value is missing.
std::optional<std::string> take_option(std::vector<std::string>& arguments, const std::string& name);
// Takes the flag "--name" out of `arguments`, telling whether it was there.
bool take_flag(std::vector<std::string>& arguments, const std::string& name);
// An integer argument within +-1,000,000; throws naming `name` otherwise.
int64_t integer_argument(const std::string& text, const std::string& name);
// The JSON document in the file at `path` (a UTF-8 path).
Json read_json_file(const std::string& path);
// Whether a --sheet value is one to nine digits, which stands for a 0-based
// sheet position unless a sheet has exactly that name.
bool sheet_position_text(const std::string& sheet);

}  // namespace agent::tools
