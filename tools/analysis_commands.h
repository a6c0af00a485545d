// The analysis command of agent_tool: the built-in engine's analysis of a
// set of files, for support staff who need to see why a student got the
// verdict and reasons the teacher sees.
//
//   analyze ROSTER --curricula JSON_FILE [--hierarchy JSON_FILE]
//           [--completed FILE]... [--applied FILE] [--recommendation FILE]
//           [--varnel FILE] [--target-grade G] [--graduation-credits JSON_FILE]
//           [--mode full|mini] [--students ID,ID,...] [--ai-cache FILE]
//           [--progress]
//                           the five result tables as JSON. ROSTER and the
//                           course files are normalised workbooks (headers
//                           학번, 이름, 입학년도, 현재학년, ... and 학번, 이름,
//                           과목명); --completed may be given once per grade;
//                           the curricula and hierarchy files are keyed by
//                           admission year. --students re-analyses only
//                           those students; --progress writes the progress
//                           lines to stderr. No AI matching is done.
//
// The function takes the arguments after the command name and gives the
// JSON to print; bad arguments and unreadable files throw agent::Failure.
#pragma once

#include <string>
#include <vector>

#include "agent/core/json.h"

namespace agent::tools {

Json analyze_command(const std::vector<std::string>& arguments);

}  // namespace agent::tools
