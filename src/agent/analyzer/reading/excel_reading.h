// Reading spreadsheet files as cell grids and header tables.
//
// The two views the inspections work with: the cell grid of a sheet where
// the layout must be discovered, and the header table where columns are
// looked up by name (see header_table.h). Both read xlsx and xls workbooks
// alike; the format is taken from the file's content.
//
// A file that is not a readable workbook, or a sheet that does not exist,
// throws the spreadsheet reader's own Failure(input); these functions do not
// catch it, so callers that want a fallback catch it themselves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "agent/analyzer/reading/header_table.h"

namespace agent::analyzer {

// The cell grid of the first sheet.
CellGrid read_excel_raw(const std::filesystem::path& file);

// One sheet as a header table: the sheet at `sheet_position` (0 is the
// first) or the sheet named `sheet_name`, with the header at grid row
// `header_row`, or at the detected one when it is nullopt. Throws
// Failure(input) "선택한 헤더 행이 올바르지 않습니다." when that row is outside the
// grid (an empty sheet always fails so).
HeaderTable read_excel(const std::filesystem::path& file, size_t sheet_position = 0,
                       std::optional<int64_t> header_row = std::nullopt);
HeaderTable read_excel(const std::filesystem::path& file, std::string_view sheet_name,
                       std::optional<int64_t> header_row = std::nullopt);

}  // namespace agent::analyzer
