// The roster commands of agent_tool: how the agent reads a student roster,
// for support staff who need to see why a roster was read the way it was.
//
//   detect-roster FILE      the layout detection result (header candidates)
//   inspect-roster FILE [--sheet S] [--header-row N] [--mapping JSON]
//                  [--admission-year Y] [--grade G] [--mini]
//                           the roster inspection object
//
// Each function takes the arguments after the command name and gives the
// JSON to print; bad arguments and unreadable files throw agent::Failure.
#pragma once

#include <string>
#include <vector>

#include "agent/core/json.h"

namespace agent::tools {

Json detect_roster_command(const std::vector<std::string>& arguments);
Json inspect_roster_command(const std::vector<std::string>& arguments);

}  // namespace agent::tools
