// Styled xlsx workbooks built in memory (libxlsxwriter), for downloads.
//
// A download is answered from bytes, so this writer hands the finished
// workbook back as a string. libxlsxwriter 1.1.4 can only write to a named
// file, so the workbook passes through a private temporary folder of its own
// (libxlsxwriter's scratch files go there too); the folder is removed before
// the call returns, whether it succeeds or fails.
//
// What a sheet can carry is what the exports need and no more: header rows
// with one cell style, all other cells of the used range with another,
// frozen panes, an auto-filter over the used range, one header row height
// and column widths.
//
// Every text is written as a string cell, never as a formula, so a value that
// begins with "=" stays text. Sheet names are checked here as Excel checks
// them, so that a workbook Excel would call damaged is never produced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/core/json.h"

namespace agent::platform {

struct XlsxCellStyle {
  enum class Horizontal { general, left, center, right };
  enum class Vertical { bottom, top, center };

  bool bold = false;
  std::optional<uint32_t> font_color;  // 0xRRGGBB
  std::optional<uint32_t> fill_color;  // 0xRRGGBB, a solid fill
  Horizontal horizontal = Horizontal::general;
  Vertical vertical = Vertical::bottom;
  bool wrap = false;
};

struct StyledXlsxSheet {
  std::string name;
  // Cells by row. A JSON string is a text cell, a number a number cell, a
  // boolean a boolean cell, null (and the empty text) an empty cell; arrays
  // and objects are written as their one-line JSON text. Texts longer than a
  // cell can hold (32767 UTF-16 units) are cut to that length.
  std::vector<std::vector<Json>> rows;

  // The first `header_rows` rows take `header_style`; every other cell of
  // the used range (empty cells included) takes `body_style`. The used range
  // is the rows given, as wide as the widest of them.
  size_t header_rows = 0;
  XlsxCellStyle header_style;
  XlsxCellStyle body_style;
  std::optional<double> header_row_height;  // points, for each header row

  size_t freeze_rows = 0;     // panes frozen below this many rows...
  size_t freeze_columns = 0;  // ...and right of this many columns
  bool auto_filter = false;   // over the used range (nothing on an empty sheet)

  // Widths of columns A, B, ... in character units; columns beyond the list
  // keep the default width.
  std::vector<double> column_widths;
};

// Excel's limits on sheet names.
inline constexpr size_t XLSX_SHEET_NAME_MAX = 31;  // characters
inline constexpr std::string_view XLSX_SHEET_NAME_FORBIDDEN = "[]:*?/\\";

// The form in which Excel compares sheet names: two names are the same sheet
// when their keys are equal (Excel ignores case, so "Result" and "result"
// are one name).
std::string xlsx_sheet_name_key(std::string_view name);

// Builds the workbook of `sheets`, in order, and returns its bytes.
// Throws Failure(input) with a Korean message when a sheet name is one Excel
// refuses (empty, longer than 31 characters, holding a forbidden character
// or a control character, beginning or ending with an apostrophe, or the
// same as an earlier name in xlsx_sheet_name_key form), and when a sheet has
// more rows or columns than Excel allows; Failure(internal) when the
// workbook cannot be written or read back. No file remains either way.
std::string write_styled_xlsx(const std::vector<StyledXlsxSheet>& sheets);

}  // namespace agent::platform
