// The completed-course command of agent_tool: how the agent inspects a file
// of a finished grade's courses, for support staff who need to see why an
// upload was read as a course matrix, as a list or not at all.
//
//   inspect-completed ROSTER FILE --curriculum JSON_FILE --grade G
//                     [--preview-limit N]
//                           the completed-course inspection of FILE for the
//                           students of the standard roster workbook ROSTER
//                           (headers 학번, 이름, 입학년도, 현재학년, ...)
//                           against a curriculum snapshot (or a curriculum
//                           file holding one admission year)
//
// The function takes the arguments after the command name and gives the
// JSON to print; bad arguments and unreadable files throw agent::Failure.
#pragma once

#include <string>
#include <vector>

#include "agent/core/json.h"

namespace agent::tools {

Json inspect_completed_command(const std::vector<std::string>& arguments);

}  // namespace agent::tools
