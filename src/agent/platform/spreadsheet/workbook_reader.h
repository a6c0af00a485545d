// Workbook reading: the cells of xlsx and xls workbooks as text.
//
// Every spreadsheet the agent reads passes through here. A workbook yields
// its sheets in workbook order, each with its name, its cell grid and its
// merged ranges. Its sheets are its worksheets, as spreadsheet programs
// count them: chart sheets, macro sheets, dialog sheets and Visual Basic
// modules are left out, so positions match what a teacher sees. The format is taken from the file's content (a zip archive
// is read as xlsx, an OLE compound file as a BIFF8 xls), never from its name.
//
// Cell texts follow one set of rules for both formats, because everything
// downstream compares these texts:
//   - empty, error and missing cells give the empty text;
//   - text cells give their stored text unchanged (no trimming);
//   - integral numbers give whole decimals ("20101"), other numbers the
//     shortest text that reads back as the same double ("0.1", "1e-05");
//   - booleans give "True" or "False";
//   - formula cells give their stored result under the same rules;
//   - numbers in a date or time style give "2024-03-01" (with " 08:30:00"
//     when not midnight), or "08:30:00" for a time of day alone.
//
// The grid is rectangular: row r is spreadsheet row r+1, column c is column
// c+1 (A is 0); leading empty rows and columns stay, the grid ends with the
// last row holding a non-empty cell and is as wide as the row reaching
// furthest right. A merged range keeps its value in its top-left cell only.
//
// Every function throws agent::Failure(FailureKind::input) with a Korean
// message when the file is not a workbook, is damaged or encrypted, holds
// malformed XML, asks for more work than the limits below allow, or has no
// sheet of the asked position or name. The functions share no state; any
// number of threads may read at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace agent::platform {

// A merged range of cells, 0-based and inclusive at both ends.
struct MergedRange {
  size_t first_row, first_column, last_row, last_column;
  bool operator==(const MergedRange&) const = default;
};

// One sheet as cell texts.
struct SheetGrid {
  std::string name;                            // the sheet's name as the workbook gives it
  std::vector<std::vector<std::string>> rows;  // the cell grid, rectangular
  std::vector<MergedRange> merged_ranges;      // in the order the file lists them
};

// Bounds on the work one file may cause. The defaults suit every real school
// file; tests lower them to reach the limits cheaply.
struct ReadLimits {
  // Bytes of one decompressed xlsx part or one xls stream.
  uint64_t max_part_bytes = uint64_t{512} << 20;
  // Bytes decompressed from one xlsx file in all, or walked in the records
  // of one xls file's sheets: parts and sheets read again and again (many
  // sheets naming one part) count every time.
  uint64_t max_workbook_bytes = uint64_t{2} << 30;
  // Cells of one grid, counted as rows times width (empty cells included).
  uint64_t max_grid_cells = 50'000'000;
  // Cells of all the grids that read_all_sheets gives, counted alike: many
  // sheets (or many sheets over one part) take no more than one sheet may.
  uint64_t max_workbook_cells = 50'000'000;
  // Nesting depth of XML elements.
  size_t max_xml_depth = 256;
};

// The names of all sheets, in workbook order.
std::vector<std::string> read_sheet_names(const std::filesystem::path& file,
                                          const ReadLimits& limits = {});

// The sheet at `position` (0 is the first sheet).
SheetGrid read_sheet(const std::filesystem::path& file, size_t position,
                     const ReadLimits& limits = {});

// The sheet named exactly `name`.
SheetGrid read_sheet(const std::filesystem::path& file, std::string_view name,
                     const ReadLimits& limits = {});

// Every sheet, in workbook order.
std::vector<SheetGrid> read_all_sheets(const std::filesystem::path& file,
                                       const ReadLimits& limits = {});

// Every sheet of an xlsx workbook held in memory (a decrypted workbook, say,
// that must never reach the disk), read under the same rules and limits.
std::vector<SheetGrid> read_all_xlsx_sheets_in_memory(std::string_view bytes, const ReadLimits& limits = {});

}  // namespace agent::platform
