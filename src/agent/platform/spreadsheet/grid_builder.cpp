/*
 * Collects the cells and merged ranges of one sheet and turns them into a rectangular grid. Cells
 * pass through place(), which checks the extent against the sheet's and the workbook's limits
 * before it grows the stored rows, so rows stay ragged while cells arrive. finish() comes last: it
 * blanks the covered cells of merged ranges, trims what is empty at the edges, pads the rows to
 * one width and moves the grid out, after which the builder holds no usable sheet.
 */
#include "agent/platform/spreadsheet/grid_builder.h"

#include <algorithm>

#include "agent/core/failure.h"

namespace agent::platform::spreadsheet {
namespace {

[[noreturn]] void fail_too_large(const std::string& sheet, uint64_t rows, uint64_t columns, uint64_t limit) {
  throw Failure(FailureKind::input,
                "시트 '" + sheet + "'의 셀 범위가 너무 큽니다: " + std::to_string(rows) + "행 × " +
                    std::to_string(columns) + "열로, 한 시트에서 읽을 수 있는 " + std::to_string(limit) +
                    "칸을 넘습니다. 멀리 떨어진 셀에 입력된 값이 없는지 확인해 주세요.");
}

[[noreturn]] void fail_workbook_too_large(const std::string& sheet, uint64_t limit) {
  throw Failure(FailureKind::input,
                "통합 문서의 시트를 모두 합친 셀 범위가 너무 큽니다: 시트 '" + sheet + "'까지 읽으면 " +
                    std::to_string(limit) + "칸을 넘습니다. 필요한 시트만 남기고, 멀리 떨어진 셀에 입력된 값이 "
                    "없는지 확인해 주세요.");
}

}  // namespace

GridBuilder::GridBuilder(std::string sheet_name, const ReadLimits& limits, uint64_t workbook_cells_left)
    : max_cells_(limits.max_grid_cells),
      workbook_cells_left_(workbook_cells_left),
      max_workbook_cells_(limits.max_workbook_cells) {
  grid_.name = std::move(sheet_name);
}

// The emptiness of `text` is read before the move, and the move happens only when place() returns
// a cell.
void GridBuilder::set_cell(size_t row, size_t column, std::string text) {
  if (std::string* cell = place(row, column, text.empty())) *cell = std::move(text);
}

void GridBuilder::set_cell(size_t row, size_t column, std::string_view text) {
  if (std::string* cell = place(row, column, text.empty())) cell->assign(text);
}

std::string* GridBuilder::place(size_t row, size_t column, bool empty) {
  auto& rows = grid_.rows;
  if (empty) {
    // Only an earlier cell at the same place can need clearing.
    if (row < rows.size() && column < rows[row].size()) rows[row][column].clear();
    return nullptr;
  }
  // The extent is the whole rectangle, not the number of filled cells: on an empty grid, a text at
  // row 2, column 5 needs 3 × 6 = 18 cells. Both limits are tested before any resize, because
  // finish() may pad every row to this width.
  const uint64_t needed_rows = std::max<uint64_t>(rows.size(), uint64_t{row} + 1);
  const uint64_t needed_width = std::max<uint64_t>(width_, uint64_t{column} + 1);
  if (needed_rows * needed_width > max_cells_) fail_too_large(grid_.name, needed_rows, needed_width, max_cells_);
  if (needed_rows * needed_width > workbook_cells_left_) fail_workbook_too_large(grid_.name, max_workbook_cells_);
  if (row >= rows.size()) rows.resize(row + 1);
  auto& cells = rows[row];
  if (cells.empty()) cells.reserve(std::max<size_t>(width_, column + 1));  // rows are mostly as wide as the last
  if (column >= cells.size()) cells.resize(column + 1);
  // Updated for non-empty texts only. Clearing a cell later does not shrink it, so the checks work
  // with the furthest extent reached.
  width_ = static_cast<size_t>(needed_width);
  return &cells[column];
}

void GridBuilder::add_merged_range(MergedRange range) {
  // Corners may come in either order; finish() relies on first being no greater than last.
  if (range.first_row > range.last_row) std::swap(range.first_row, range.last_row);
  if (range.first_column > range.last_column) std::swap(range.first_column, range.last_column);
  grid_.merged_ranges.push_back(range);
}

SheetGrid GridBuilder::finish() {
  auto& rows = grid_.rows;
  // Clearing touches only stored rows and cells, and the budget keeps a file
  // of many huge overlapping ranges from turning this into a long loop.
  uint64_t budget = 4 * max_cells_ + 1'000'000;
  for (const MergedRange& range : grid_.merged_ranges) {
    if (range.first_row >= rows.size()) continue;
    const size_t last_row = std::min(range.last_row, rows.size() - 1);
    for (size_t r = range.first_row; r <= last_row; ++r) {
      auto& cells = rows[r];
      const size_t first = range.first_column;
      const size_t end = std::min(range.last_column + 1, cells.size());
      // The 1 charges for visiting the row itself, so ranges that cover no stored cells still use
      // up budget.
      const uint64_t work = 1 + (end > first ? end - first : 0);
      if (work > budget) {
        throw Failure(FailureKind::input, "시트 '" + grid_.name + "'의 병합된 셀 범위가 너무 많거나 넓습니다.");
      }
      budget -= work;
      for (size_t c = first; c < end; ++c) {
        if (r != range.first_row || c != range.first_column) cells[c].clear();
      }
    }
  }

  // Trailing empties go first, so the width comes from cells that still hold text. With texts left
  // only at (0, 0) and (1, 2), the result is two rows of three cells; with none left, it has no
  // rows.
  size_t used_rows = 0, width = 0;
  for (size_t r = 0; r < rows.size(); ++r) {
    auto& cells = rows[r];
    while (!cells.empty() && cells.back().empty()) cells.pop_back();
    if (!cells.empty()) {
      used_rows = r + 1;
      width = std::max(width, cells.size());
    }
  }
  rows.resize(used_rows);
  for (auto& cells : rows) cells.resize(width);
  return std::move(grid_);
}

}  // namespace agent::platform::spreadsheet
