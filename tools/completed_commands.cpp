#include "completed_commands.h"

#include <filesystem>
#include <optional>

#include "agent/analyzer/courses/completed_inspection.h"
#include "agent/core/failure.h"
#include "command_arguments.h"
#include "course_commands.h"

namespace agent::tools {

Json inspect_completed_command(const std::vector<std::string>& given) {
  std::vector<std::string> arguments = given;
  const std::optional<std::string> curriculum = take_option(arguments, "--curriculum");
  const std::optional<std::string> grade = take_option(arguments, "--grade");
  const std::optional<std::string> preview = take_option(arguments, "--preview-limit");
  if (arguments.size() != 2 || !curriculum || !grade) {
    throw Failure(
        "사용법: agent_tool inspect-completed ROSTER FILE --curriculum JSON_FILE --grade G [--preview-limit N]");
  }
  return analyzer::inspect_completed_courses(
      std::filesystem::u8path(arguments[0]), std::filesystem::u8path(arguments[1]),
      curriculum_snapshot(read_json_file(*curriculum)), static_cast<int>(integer_argument(*grade, "--grade")),
      preview ? static_cast<int>(integer_argument(*preview, "--preview-limit")) : 30);
}

}  // namespace agent::tools
