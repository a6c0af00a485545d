// Reading every sheet of a workbook at once: the grids together stay within
// one budget, so a file of many sheets (or many sheets over one part) cannot
// take more memory than one sheet may.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/core/failure.h"
#include "agent/platform/spreadsheet/workbook_reader.h"
#include "platform/spreadsheet/workbook_files.h"
#include "support/failure_message.h"

namespace agent::platform {
namespace {

using namespace agent::testing;

// Ten rows of six numbers: 60 cells.
std::string sixty_cells_xml() {
  std::string rows;
  for (int r = 1; r <= 10; ++r) {
    rows += "<row r=\"" + std::to_string(r) + "\">";
    for (char c = 'A'; c <= 'F'; ++c) rows += std::string("<c r=\"") + c + std::to_string(r) + "\"><v>1</v></c>";
    rows += "</row>";
  }
  return "<sheetData>" + rows + "</sheetData>";
}

std::string sixty_cells_biff() {
  std::string records;
  for (uint16_t r = 0; r < 10; ++r) {
    for (uint16_t c = 0; c < 6; ++c) records += record(0x0203, cell_header(r, c) + le64(1));
  }
  return records;
}

TEST(SpreadsheetWorkbookCellBudget, AllSheetsTogetherStayWithinTheWorkbookBudget) {
  TempFolder folder;
  const auto xlsx = folder / "three.xlsx";
  write_zip(xlsx, xlsx_parts({{"가", sixty_cells_xml()}, {"나", sixty_cells_xml()}, {"다", sixty_cells_xml()}}));
  const auto xls = folder / "three.xls";
  write_bytes(xls, compound_file({{"Workbook", biff_workbook("", {{"가", sixty_cells_biff()},
                                                                  {"나", sixty_cells_biff()},
                                                                  {"다", sixty_cells_biff()}})}}));
  for (const auto& file : {xlsx, xls}) {
    ReadLimits limits;
    limits.max_grid_cells = 100;
    limits.max_workbook_cells = 150;
    // Each sheet alone is within both limits.
    EXPECT_EQ(read_sheet(file, size_t{2}, limits).rows.size(), 10u) << file;
    const std::string message = input_failure_message([&] { read_all_sheets(file, limits); });
    EXPECT_THAT(message, ::testing::HasSubstr("통합 문서의 시트를 모두 합친 셀 범위가 너무 큽니다")) << file;
    EXPECT_THAT(message, ::testing::HasSubstr("150칸")) << file;
    limits.max_workbook_cells = 180;
    EXPECT_EQ(read_all_sheets(file, limits).size(), 3u) << file;
  }
}

TEST(SpreadsheetWorkbookCellBudget, SheetsSharingOnePartCountEachTime) {
  // A crafted package may point every sheet at one compressed part.
  TempFolder folder;
  Parts parts = xlsx_parts({{"가", sixty_cells_xml()}});
  for (auto& [name, data] : parts) {
    if (name == "xl/workbook.xml") {
      data = std::string("<workbook xmlns=\"") + kMainNs + "\" xmlns:r=\"" + kRelNs + "\"><sheets>";
      for (int i = 1; i <= 40; ++i) {
        data += "<sheet name=\"s" + std::to_string(i) + "\" sheetId=\"" + std::to_string(i) + "\" r:id=\"rId1\"/>";
      }
      data += "</sheets></workbook>";
    }
  }
  const auto file = folder / "shared.xlsx";
  write_zip(file, parts);
  ReadLimits limits;
  limits.max_workbook_cells = 1000;
  EXPECT_THAT(input_failure_message([&] { read_all_sheets(file, limits); }),
              ::testing::HasSubstr("셀 범위가 너무 큽니다"));
}

}  // namespace
}  // namespace agent::platform
