// GridBuilder: collects the cells of one sheet into a rectangular grid.
//
// Readers hand over cells in any order, at their true positions; only
// non-empty texts take memory, so a sparse sheet costs what it holds. The
// cell limit is checked on every new cell against the extent reached so
// far, before anything is allocated for it: a lone cell at XFD1048576 fails
// at once instead of asking for seventeen billion empty cells. Internal to
// the spreadsheet readers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "agent/platform/spreadsheet/workbook_reader.h"

namespace agent::platform::spreadsheet {

// The largest sheet Excel knows, shared by both formats' position checks.
inline constexpr size_t kMaxSheetRows = 1'048'576;
inline constexpr size_t kMaxSheetColumns = 16'384;

class GridBuilder {
 public:
  // `workbook_cells_left` is what the sheets read before this one leave of
  // limits.max_workbook_cells, when several sheets are read together.
  GridBuilder(std::string sheet_name, const ReadLimits& limits, uint64_t workbook_cells_left = UINT64_MAX);

  // Puts `text` at (row, column), replacing an earlier cell there. Throws
  // Failure(input) when the grid would pass the cell limit.
  void set_cell(size_t row, size_t column, std::string text);
  // The same for a text that is copied straight into its place in the grid.
  void set_cell(size_t row, size_t column, std::string_view text);

  void add_merged_range(MergedRange range);

  // The finished grid: merged ranges cleared but for their top-left cells,
  // trailing empty rows and columns dropped, short rows padded.
  SheetGrid finish();

 private:
  // The cell at (row, column), the grid grown to hold it; for an empty text
  // (`empty`), null, after clearing an earlier cell there.
  std::string* place(size_t row, size_t column, bool empty);

  SheetGrid grid_;
  uint64_t max_cells_;
  uint64_t workbook_cells_left_;
  uint64_t max_workbook_cells_;
  size_t width_ = 0;  // one past the furthest column holding a cell
};

}  // namespace agent::platform::spreadsheet
