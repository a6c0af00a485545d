#include "grade_report_commands.h"

#include <filesystem>
#include <optional>

#include "agent/analyzer/grade_reports/official_grade_report.h"
#include "agent/core/failure.h"
#include "command_arguments.h"

namespace agent::tools {

Json parse_grade_report_command(const std::vector<std::string>& given) {
  std::vector<std::string> arguments = given;
  const std::optional<std::string> students = take_option(arguments, "--students");
  if (arguments.size() != 1) throw Failure("사용법: agent_tool parse-grade-report FILE [--students JSON_FILE]");
  Json out = Json::object();
  out["report"] = analyzer::parse_official_grade_report_locally(std::filesystem::u8path(arguments[0]));
  if (students) out["matching"] = analyzer::match_official_grade_report_students(out["report"], read_json_file(*students));
  return out;
}

}  // namespace agent::tools
