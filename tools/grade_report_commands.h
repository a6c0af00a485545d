// The grade-report command of agent_tool: how the agent reads an official
// grade list (전과목 성적 일람표), for support staff who need to see why a
// school's list gave the period, sheet or courses it gave.
//
//   parse-grade-report FILE [--students JSON_FILE]
//                           the parsed list (period, sheet, header row,
//                           courses per row; never a score), and, with a JSON
//                           array of student records, how its rows match them
//                           by name
//
// The function takes the arguments after the command name and gives the
// JSON to print; bad arguments and unreadable files throw agent::Failure.
#pragma once

#include <string>
#include <vector>

#include "agent/core/json.h"

namespace agent::tools {

Json parse_grade_report_command(const std::vector<std::string>& arguments);

}  // namespace agent::tools
