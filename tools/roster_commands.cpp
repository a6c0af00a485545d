#include "roster_commands.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "agent/analyzer/roster/layout_detection.h"
#include "agent/analyzer/roster/student_base.h"
#include "agent/core/failure.h"
#include "agent/core/text_forms.h"
#include "agent/platform/spreadsheet/workbook_reader.h"
#include "command_arguments.h"

namespace agent::tools {
namespace {

constexpr const char* kDetectUsage = "사용법: agent_tool detect-roster FILE";
constexpr const char* kInspectUsage =
    "사용법: agent_tool inspect-roster FILE [--sheet S] [--header-row N] [--mapping JSON] "
    "[--admission-year Y] [--grade G] [--mini]";

std::optional<int64_t> integer_option(std::vector<std::string>& arguments, const std::string& name) {
  const std::optional<std::string> text = take_option(arguments, name);
  if (!text) return std::nullopt;
  const std::optional<int64_t> value = read_integer_text(*text);
  if (!value) throw Failure(name + " 값이 정수가 아닙니다: " + *text);
  return value;
}

// A --sheet value of digits only is a 0-based position, unless a sheet has
// exactly that name.
analyzer::SheetChoice sheet_choice(const std::filesystem::path& file, const std::string& sheet) {
  if (!sheet_position_text(sheet)) return sheet;
  const std::vector<std::string> names = platform::read_sheet_names(file);
  if (std::find(names.begin(), names.end(), sheet) != names.end()) return sheet;
  return static_cast<size_t>(std::stoul(sheet));
}

}  // namespace

Json detect_roster_command(const std::vector<std::string>& arguments) {
  if (arguments.size() != 1) throw Failure(kDetectUsage);
  return analyzer::detect_student_upload_layout(std::filesystem::u8path(arguments[0]));
}

Json inspect_roster_command(const std::vector<std::string>& given) {
  std::vector<std::string> arguments = given;
  analyzer::StudentInspectionOptions options;
  const std::optional<std::string> sheet = take_option(arguments, "--sheet");
  options.header_row = integer_option(arguments, "--header-row");
  if (const auto mapping = take_option(arguments, "--mapping")) options.column_mapping = parse_json(*mapping);
  options.expected_admission_year = integer_option(arguments, "--admission-year");
  options.expected_grade = integer_option(arguments, "--grade");
  options.mini_mode = take_flag(arguments, "--mini");
  if (arguments.size() != 1 || arguments[0].starts_with("--")) throw Failure(kInspectUsage);
  const std::filesystem::path file = std::filesystem::u8path(arguments[0]);
  if (sheet) options.sheet = sheet_choice(file, *sheet);
  return analyzer::inspect_student_base(file, options);
}

}  // namespace agent::tools
