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

namespace agent::platform {
namespace {

using namespace agent::testing;

// A part full of nothing but blanks makes no cells, yet costs its bytes each
// time a sheet names it: the bytes of the whole workbook are bounded too.
TEST(SpreadsheetWorkbookByteBudget, PartsAndSheetsReadAgainCountEveryTime) {
  TempFolder folder;
  const std::string blanks(20000, ' ');
  Parts parts = xlsx_parts({{"가", "<sheetData>" + blanks + "</sheetData>"}});
  for (auto& [name, data] : parts) {
    if (name == "xl/workbook.xml") {
      data = std::string("<workbook xmlns=\"") + kMainNs + "\" xmlns:r=\"" + kRelNs + "\"><sheets>";
      for (int i = 1; i <= 10; ++i) {
        data += "<sheet name=\"s" + std::to_string(i) + "\" sheetId=\"" + std::to_string(i) + "\" r:id=\"rId1\"/>";
      }
      data += "</sheets></workbook>";
    }
  }
  const auto xlsx = folder / "blanks.xlsx";
  write_zip(xlsx, parts);

  // Ten xls sheets over one substream of 2,000 blank cells (BLANK records, 10 bytes each).
  std::string records;
  for (uint16_t r = 0; r < 2000; ++r) records += record(0x0201, cell_header(r, 0));
  std::string stream = biff_workbook("", {{"가", records}});
  const size_t bound_sheet = stream.find(std::string("\x85\x00", 2));
  ASSERT_NE(bound_sheet, std::string::npos);
  const auto xls = folder / "blanks.xls";
  {
    // The BOUNDSHEET record repeated ten times, each pointing at the same offset.
    const size_t length = 4 + static_cast<uint8_t>(stream[bound_sheet + 2]);
    const std::string bound = stream.substr(bound_sheet, length);
    std::string repeated;
    for (int i = 0; i < 9; ++i) repeated += bound;
    std::string book = stream.substr(0, bound_sheet + length) + repeated + stream.substr(bound_sheet + length);
    // Moving the sheet's substream by the added records: fix each offset.
    const uint32_t offset = static_cast<uint32_t>(book.find(std::string("\x09\x08", 2), bound_sheet + 10 * length));
    for (int i = 0; i < 10; ++i) book.replace(bound_sheet + i * length + 4, 4, le32(offset));
    write_bytes(xls, compound_file({{"Workbook", book}}));
  }

  for (const auto& file : {xlsx, xls}) {
    EXPECT_EQ(read_all_sheets(file).size(), 10u) << file;
    ReadLimits limits;
    limits.max_workbook_bytes = 100000;
    EXPECT_THAT(input_failure_message([&] { read_all_sheets(file, limits); }),
                ::testing::HasSubstr("모두 합쳐")) << file;
    limits.max_workbook_bytes = 400000;
    EXPECT_EQ(read_all_sheets(file, limits).size(), 10u) << file;
  }
}

}  // namespace
}  // namespace agent::platform
