// The Varnel courses of one project as the analysis engine reads them: a
// workbook "varnel_analysis.xlsx" (sheet "바넬") of the school's valid
// registrations of the project's admission year, error rows for the
// registrations that cannot be used, and one basis record per semester.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/core/json.h"

namespace agent::varnel {

struct VarnelAnalysisFile {
  std::optional<std::filesystem::path> workbook;  // none when no registration is valid
  Json error_rows = Json::array();                // rows for schema::PROBLEM_TABLE
  Json basis_records = Json::array();             // {period_key, academic_year, semester, catalog_version, course_count}
  // What the workbook holds, for the run's console line.
  size_t row_count = 0, completed_rows = 0, attending_rows = 0;
  std::vector<std::string> school_years;  // distinct 운영학년도 texts, sorted
};

// Builds the project's Varnel inputs from the records document and writes
// the workbook into `folder`. `project` is the state's project object.
// Throws Failure(input) when the project has no readable admission year or
// target grade; bad registrations become error rows.
VarnelAnalysisFile build_varnel_analysis_file(const Json& records_document, const Json& project,
                                              const std::filesystem::path& folder);

}  // namespace agent::varnel
