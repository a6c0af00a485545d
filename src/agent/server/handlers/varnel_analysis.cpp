/*
 * Turns the stored Varnel records and one project into the inputs of an analysis run:
 * build_varnel_analysis_file does the selecting and writing, and its results are moved into the
 * returned struct.
 */
#include "agent/server/handlers/varnel_analysis.h"

#include "agent/core/text_lists.h"
#include "agent/server/agent_services.h"
#include "agent/varnel/analysis_file.h"

namespace agent::server {

VarnelAnalysisInputs build_varnel_analysis_inputs(AgentServices& services, const Json& project,
                                                  const std::filesystem::path& folder) {
  varnel::VarnelAnalysisFile file =
      varnel::build_varnel_analysis_file(services.varnel_records.load(), project, folder);
  VarnelAnalysisInputs inputs;
  inputs.workbook = std::move(file.workbook);
  inputs.error_rows = std::move(file.error_rows);
  inputs.basis_records = std::move(file.basis_records);
  // Without a workbook there are no rows to describe, so summary_line stays empty, as do its
  // counts.
  if (inputs.workbook) {
    inputs.summary_line = "[바넬 분석 파일] " + std::to_string(file.row_count) + "행 (이수 " +
                          std::to_string(file.completed_rows) + ", 수강중 " + std::to_string(file.attending_rows) +
                          ") 운영학년도 " + join_texts(file.school_years, ", ");
  }
  return inputs;
}

}  // namespace agent::server
