// Roster layout detection on random grids: rows are lines, cells are parted
// by tabs. Every header row is scored as detection does; the best candidate's
// mapping is then used to inspect the grid as a roster workbook.
#include <algorithm>

#include "agent/analyzer/roster/layout_detection.h"
#include "agent/analyzer/roster/student_base.h"
#include "agent/platform/xlsx_writer.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  agent::analyzer::CellGrid grid;
  size_t width = 0;
  size_t at = 0;
  while (at <= input.size() && grid.size() < 100) {
    size_t end = input.find('\n', at);
    if (end == std::string_view::npos) end = input.size();
    std::vector<std::string> row;
    size_t cell = at;
    while (cell <= end && row.size() < 40) {
      size_t tab = input.find('\t', cell);
      if (tab == std::string_view::npos || tab > end) tab = end;
      row.emplace_back(input.substr(cell, tab - cell));
      cell = tab + 1;
    }
    width = std::max(width, row.size());
    grid.push_back(std::move(row));
    at = end + 1;
  }
  while (!grid.empty() && std::all_of(grid.back().begin(), grid.back().end(), [](const std::string& c) { return c.empty(); })) {
    grid.pop_back();
  }
  for (auto& row : grid) row.resize(width);

  std::optional<agent::Json> best;
  agent::fuzz::expect_only_failures("roster layout detection", [&] {
    for (size_t header_row = 0; header_row < std::min<size_t>(grid.size(), 60); ++header_row) {
      auto candidate = agent::analyzer::build_student_header_candidate(grid, "Sheet1", header_row);
      if (candidate && (!best || (*candidate)["score"].get<double>() > (*best)["score"].get<double>())) {
        best = std::move(candidate);
      }
    }
  });
  if (!best) return 0;

  std::vector<std::vector<agent::Json>> rows;
  for (const auto& row : grid) rows.emplace_back(row.begin(), row.end());
  const auto file = agent::fuzz::scratch() / "roster.xlsx";
  agent::fuzz::expect_only_failures("roster inspection", [&] {
    agent::platform::write_xlsx_workbook(file, {{"Sheet1", rows}});
    agent::analyzer::StudentInspectionOptions options;
    options.header_row = (*best)["header_row"].get<int64_t>();
    options.column_mapping = (*best)["suggested_mapping"];
    options.expected_admission_year = 2025;
    agent::analyzer::inspect_student_base(file, options);
  });
  return 0;
}
