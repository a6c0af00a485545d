// agent_tool: the diagnostic command line for support staff. Each command
// shows what the agent sees in a file, as JSON on stdout; failures print the
// error's message on stderr and exit 1.
//
// A command is one entry of the table in main(): a name, its usage line and
// a function from its arguments to the JSON it prints.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/core/failure.h"
#include "agent/core/json.h"
#include "agent/platform/process_text.h"
#include "agent/platform/spreadsheet/workbook_reader.h"
#include "analysis_commands.h"
#include "command_arguments.h"
#include "completed_commands.h"
#include "course_commands.h"
#include "grade_report_commands.h"
#include "roster_commands.h"

namespace {

using Arguments = std::vector<std::string>;

struct Command {
  const char* name;
  const char* usage;
  agent::Json (*run)(const Arguments& arguments);
};

using agent::tools::sheet_position_text;
using agent::tools::take_option;

// grid FILE [--sheet NAME_OR_INDEX]: the cell grid of one sheet. A --sheet
// value of digits only is a 0-based position, unless a sheet has exactly
// that name.
agent::Json grid_command(const Arguments& given) {
  Arguments arguments = given;
  const auto sheet = take_option(arguments, "--sheet");
  if (arguments.size() != 1) throw agent::Failure("사용법: agent_tool grid FILE [--sheet NAME_OR_INDEX]");
  const std::filesystem::path file = std::filesystem::u8path(arguments[0]);

  const std::vector<std::string> names = agent::platform::read_sheet_names(file);
  agent::platform::SheetGrid grid;
  if (!sheet) {
    grid = agent::platform::read_sheet(file, size_t{0});
  } else {
    bool named = false;
    for (const auto& name : names) named = named || name == *sheet;
    grid = named || !sheet_position_text(*sheet)
               ? agent::platform::read_sheet(file, std::string_view(*sheet))
               : agent::platform::read_sheet(file, static_cast<size_t>(std::stoul(*sheet)));
  }
  agent::Json out = agent::Json::object();
  out["sheet_names"] = names;
  out["sheet"] = grid.name;
  out["grid"] = grid.rows;
  return out;
}

const std::vector<Command>& commands() {
  static const std::vector<Command> table = {
      {"grid", "grid FILE [--sheet NAME_OR_INDEX]  the cells of a sheet as texts", grid_command},
      {"detect-roster", "detect-roster FILE  the roster layouts the agent proposes", agent::tools::detect_roster_command},
      {"inspect-roster", "inspect-roster FILE [--sheet S] [--header-row N] [--mapping JSON] [--admission-year Y] [--grade G] [--mini]  the roster inspection", agent::tools::inspect_roster_command},
      {"parse-courses", "parse-courses FILE  how a completed- or applied-course file is read", agent::tools::parse_courses_command},
      {"inspect-applied", "inspect-applied STUDENTS_JSON FILE --curriculum JSON_FILE --grade G [--preview-limit N]  the applied-course inspection", agent::tools::inspect_applied_command},
      {"inspect-completed", "inspect-completed ROSTER FILE --curriculum JSON_FILE --grade G [--preview-limit N]  the completed-course inspection", agent::tools::inspect_completed_command},
      {"parse-grade-report", "parse-grade-report FILE [--students JSON_FILE]  how an official grade list is read, and matched to the students", agent::tools::parse_grade_report_command},
      {"analyze", "analyze ROSTER --curricula JSON_FILE [--hierarchy JSON_FILE] [--completed FILE]... [--applied FILE] [--recommendation FILE] [--varnel FILE] [--target-grade G] [--graduation-credits JSON_FILE] [--mode full|mini] [--students ID,...] [--ai-cache FILE] [--progress]  the result tables of the analysis", agent::tools::analyze_command},
  };
  return table;
}

int print_usage() {
  std::string text = "usage: agent_tool COMMAND [ARGS]\n\ncommands:\n  help  this text\n";
  for (const auto& command : commands()) text += std::string("  ") + command.usage + "\n";
  std::fputs(text.c_str(), stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  agent::platform::use_utf8_console();
  const std::vector<std::string> arguments = agent::platform::utf8_arguments(argc, argv);
  if (arguments.empty()) return print_usage();
  const std::string& name = arguments[0];
  if (name == "help" || name == "--help") {
    print_usage();
    return 0;
  }
  for (const auto& command : commands()) {
    if (name != command.name) continue;
    try {
      const agent::Json out = command.run(Arguments(arguments.begin() + 1, arguments.end()));
      std::string text = agent::dump_compact_json(out);
      text += '\n';
      std::fwrite(text.data(), 1, text.size(), stdout);
      return 0;
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s\n", error.what());
      return 1;
    }
  }
  std::fprintf(stderr, "알 수 없는 명령입니다: %s\n", name.c_str());
  return print_usage();
}
