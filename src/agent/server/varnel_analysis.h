// What the joint-curriculum programme (Varnel) adds to an analysis run: a
// workbook of the project's Varnel courses for the engine, error rows for
// "미매칭자료", and the basis records of the semesters used.
#pragma once

#include <filesystem>
#include <optional>

#include "agent/core/json.h"

namespace agent::server {

struct AgentServices;

struct VarnelAnalysisInputs {
  std::optional<std::filesystem::path> workbook;  // handed to the engine
  Json error_rows = Json::array();                // appended to "미매칭자료"
  Json basis_records = Json::array();             // `varnel_periods` of the basis
};

// The Varnel inputs of a project's run, written into `folder`. The
// registration records do not feed analyses yet, so a run has no Varnel
// workbook, no error rows and no periods; the run's code path carries them
// already.
VarnelAnalysisInputs build_varnel_analysis_inputs(AgentServices& services, const Json& project,
                                                  const std::filesystem::path& folder);

}  // namespace agent::server
