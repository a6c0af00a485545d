#include "command_arguments.h"

#include <algorithm>
#include <filesystem>

#include "agent/platform/atomic_file.h"
#include "agent/core/failure.h"
#include "agent/core/text_forms.h"

namespace agent::tools {

std::optional<std::string> take_option(std::vector<std::string>& arguments, const std::string& name) {
  auto found = std::find(arguments.begin(), arguments.end(), name);
  if (found == arguments.end()) return std::nullopt;
  if (found + 1 == arguments.end()) throw Failure(name + " 뒤에 값이 없습니다.");
  std::string value = *(found + 1);
  arguments.erase(found, found + 2);
  return value;
}

bool take_flag(std::vector<std::string>& arguments, const std::string& name) {
  auto found = std::find(arguments.begin(), arguments.end(), name);
  if (found == arguments.end()) return false;
  arguments.erase(found);
  return true;
}

int64_t integer_argument(const std::string& text, const std::string& name) {
  const std::optional<int64_t> value = read_integer_text(text);
  if (!value || *value < -1'000'000 || *value > 1'000'000) throw Failure(name + " 값은 정수여야 합니다: " + text);
  return *value;
}

Json read_json_file(const std::string& path) {
  return parse_json(read_file_bytes(std::filesystem::u8path(path)));
}

bool sheet_position_text(const std::string& sheet) {
  return !sheet.empty() && sheet.size() <= 9 &&
         std::all_of(sheet.begin(), sheet.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace agent::tools
