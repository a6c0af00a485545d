// Header tables: a sheet seen as named columns over data rows.
//
// A cell grid is every cell of one sheet as text, row r and column c of the
// grid being spreadsheet row r+1 and column c+1. A header table takes one grid
// row as its header (chosen, or detected by find_excel_header_row), makes
// unique column names from it and keeps the non-blank rows below it as data.
// Cells keep their untrimmed texts; consumers trim with display_text. Row
// positions no longer map to spreadsheet rows (blank rows are gone), but the
// k-th column of the table is always grid column k.
//
// Everything here is a pure function of its arguments; a HeaderTable is a
// plain value that threads may share for reading.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "agent/core/json.h"
#include "agent/core/text_forms.h"

namespace agent::analyzer {

// Cell texts by row. A grid read from a file is rectangular.
using CellGrid = std::vector<std::vector<std::string>>;

class HeaderTable {
 public:
  HeaderTable() = default;
  // `rows` must each be exactly as wide as `columns`; `columns` must be
  // unique (make_unique_headers gives such names).
  HeaderTable(std::vector<std::string> columns, std::vector<std::vector<std::string>> rows);

  const std::vector<std::string>& columns() const { return columns_; }
  const std::vector<std::vector<std::string>>& rows() const { return rows_; }
  size_t column_count() const { return columns_.size(); }
  size_t row_count() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }

  // The position of a column name, or nullopt when the table has no such
  // column.
  std::optional<size_t> column_index(std::string_view column) const;
  bool has_column(std::string_view column) const { return column_index(column).has_value(); }

  // The untrimmed text of the cell in row `row` (0-based data row) and the
  // named column; the empty text when the table has no such column. `row`
  // must be below row_count().
  const std::string& cell(size_t row, std::string_view column) const;
  // The same by column position (must be below column_count()).
  const std::string& cell(size_t row, size_t column) const { return rows_[row][column]; }

 private:
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  std::vector<std::string> columns_;
  std::vector<std::vector<std::string>> rows_;
  std::unordered_map<std::string, size_t, NameHash, std::equal_to<>> index_;
};

// The 0-based header row of a grid: among its first 30 rows, the one whose
// cells hold the most distinct known header words (compared by their
// comparison forms; the earlier row wins ties), when it holds at least two;
// otherwise row 0.
size_t find_excel_header_row(const CellGrid& grid);

// Unique column names for the header texts, left to right: the display form,
// "Unnamed:<index>" for an empty one; a repeated name gets "_1", "_2", ...
// appended (반, 반_1, 반_2). A name is never given out twice: a suffixed form
// that is already taken moves on to the next number, and a header whose
// text equals a name given out earlier is treated as a repetition of it.
std::vector<std::string> make_unique_headers(const std::vector<std::string>& headers);

// The header table of a grid with the header at grid row `header_row`, or at
// the detected one when it is nullopt. Throws Failure(input) "선택한 헤더 행이
// 올바르지 않습니다." when the row is negative or not below the grid's row
// count (so an empty grid always fails). The table is as wide as the widest
// grid row; in a ragged in-memory grid shorter rows count as padded with
// empty texts. The rvalue form moves the cells.
HeaderTable build_header_table(const CellGrid& grid, std::optional<int64_t> header_row = std::nullopt);
HeaderTable build_header_table(CellGrid&& grid, std::optional<int64_t> header_row = std::nullopt);

// The column named by the first alias (in list order) whose comparison form
// is that of a column name; where two columns share a comparison form the
// later one counts. Nullopt when none matches and `required` is false; when
// `required` is true, throws Failure(input) naming the aliases and the
// columns that were read.
std::optional<std::string> find_column(const std::vector<std::string>& columns, AliasList aliases,
                                       bool required = true);
std::optional<std::string> find_column(const HeaderTable& table, AliasList aliases, bool required = true);

// The name of the column that a front-end column choice names by position:
// `mapping` maps fields to 0-based column positions (integers, floats cut
// toward zero, or integer texts). Nullopt when the field is not chosen
// (absent, null or empty text) and `required` is false. Throws Failure(input)
// when a required field is not chosen, when the position is not an integer,
// or when it lies outside the table's columns.
std::optional<std::string> mapped_table_column(const std::vector<std::string>& columns, const Json& mapping,
                                               std::string_view field, bool required = false);
std::optional<std::string> mapped_table_column(const HeaderTable& table, const Json& mapping,
                                               std::string_view field, bool required = false);

}  // namespace agent::analyzer
