// What the joint-curriculum programme (Varnel) adds to an analysis run: a
// workbook of the project's Varnel courses for the engine, error rows for
// the problem table (schema::PROBLEM_TABLE), and the basis records of the
// semesters used.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "agent/core/json.h"

namespace agent::server {

struct AgentServices;

struct VarnelAnalysisInputs {
  std::optional<std::filesystem::path> workbook;  // handed to the engine
  Json error_rows = Json::array();                // appended to schema::PROBLEM_TABLE
  Json basis_records = Json::array();             // `varnel_periods` of the basis
  std::string summary_line;                       // console line describing the workbook
};

// The Varnel inputs of a project's run, written into `folder`, from the
// school's registrations in the records file (see varnel/analysis_file.h).
// Throws Failure(input) when the project has no readable admission year.
VarnelAnalysisInputs build_varnel_analysis_inputs(AgentServices& services, const Json& project,
                                                  const std::filesystem::path& folder);

}  // namespace agent::server
