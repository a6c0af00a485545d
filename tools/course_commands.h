// The course-file commands of agent_tool: how the agent reads a file of
// completed or applied courses, for support staff who need to see why a
// file was read the way it was.
//
//   parse-courses FILE      the course file parse (layout, header row,
//                           course columns, records, structural errors)
//   inspect-applied STUDENTS_JSON FILE --curriculum JSON_FILE --grade G
//                  [--preview-limit N]
//                           the applied-course inspection of FILE for the
//                           student records in STUDENTS_JSON (an array of
//                           {"student_id", "name"}) against a curriculum
//                           snapshot (or a curriculum file holding one
//                           admission year)
//
// Each function takes the arguments after the command name and gives the
// JSON to print; bad arguments and unreadable files throw agent::Failure.
#pragma once

#include <string>
#include <vector>

#include "agent/core/json.h"

namespace agent::tools {

Json parse_courses_command(const std::vector<std::string>& arguments);
Json inspect_applied_command(const std::vector<std::string>& arguments);

// Shared with the other commands that take a curriculum (completed_commands.h):
// a curriculum file keyed by admission year, holding one year, stands for
// that year's snapshot; anything else is taken as the snapshot itself.
Json curriculum_snapshot(Json document);

}  // namespace agent::tools
