// Plain xlsx workbooks written from rows of JSON cells (libxlsxwriter).
//
// Used for the normalised analysis inputs and for test fixtures. Every text
// is written as a string cell, never as a formula, so a value that begins
// with "=" stays text. Styled workbooks (the results export) have their own
// writer.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "agent/core/json.h"

namespace agent::platform {

struct XlsxSheet {
  std::string name;
  // Cells by row: a JSON string is a text cell, a number a number cell, a
  // boolean a boolean cell, null an empty cell; other values are written as
  // their one-line JSON text.
  std::vector<std::vector<Json>> rows;
};

// Writes the sheets, in order, to `file` (not atomically: callers that need
// atomicity write to a temporary name, see core/atomic_file.h). Throws
// Failure(internal) when the workbook cannot be written.
void write_xlsx_workbook(const std::filesystem::path& file, const std::vector<XlsxSheet>& sheets);

}  // namespace agent::platform
