#include "agent/analyzer/reading/excel_reading.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "agent/core/failure.h"
#include "agent/platform/random.h"
#include "agent/core/text_forms.h"
#include "agent/platform/xlsx_writer.h"
#include "support/failure_message.h"

namespace agent::analyzer {
namespace {

using agent::testing::input_failure_message;

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

class ExcelReadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("excel_reading_" + random_hex(8));
    fs::create_directories(folder_);
    workbook_ = folder_ / "명단.xlsx";
    // A roster behind a title, a note and a blank row, a second sheet with
    // its header on row 1, and an empty sheet.
    platform::write_xlsx_workbook(
        workbook_,
        {{"학생명단",
          {{Json("2025학년도 명단")},
           {Json("※ 학번은 5자리")},
           {},
           {Json("학번"), Json("이름"), Json("입학년도"), Json("반"), Json("반")},
           {Json(20101), Json(" 김철수 "), Json(2024.0), Json(1), Json(true)},
           {Json("020101"), Json("이영희"), Json(2024), nullptr, Json(false)},
           {Json("  "), nullptr, Json("\u3000")},
           {Json("20101.0"), Json("박민수"), Json(3.5), Json(0.1), Json(1e-05)}}},
         {"과목", {{Json("과목명"), Json("학점")}, {Json("문학"), Json(4)}}},
         {"빈 시트", {}}});
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
  fs::path workbook_;
};

TEST_F(ExcelReadingTest, RawGridOfTheFirstSheetKeepsPositionsAndCellTexts) {
  CellGrid grid = read_excel_raw(workbook_);
  ASSERT_EQ(grid.size(), 8u);
  for (const auto& row : grid) EXPECT_EQ(row.size(), 5u);
  EXPECT_EQ(grid[0][0], "2025학년도 명단");
  EXPECT_EQ(grid[2], Names(5));
  EXPECT_EQ(grid[4], (Names{"20101", " 김철수 ", "2024", "1", "True"}));
  EXPECT_EQ(grid[5], (Names{"020101", "이영희", "2024", "", "False"}));
  EXPECT_EQ(grid[7], (Names{"20101.0", "박민수", "3.5", "0.1", "1e-05"}));
  EXPECT_EQ(normalize_student_id_value(grid[7][0]), "20101");
}

TEST_F(ExcelReadingTest, HeaderTableDetectsTheHeaderAndDropsBlankRows) {
  HeaderTable table = read_excel(workbook_);
  EXPECT_EQ(table.columns(), (Names{"학번", "이름", "입학년도", "반", "반_1"}));
  ASSERT_EQ(table.row_count(), 3u);
  EXPECT_EQ(table.cell(0, "이름"), " 김철수 ");
  EXPECT_EQ(table.cell(1, "학번"), "020101");
  EXPECT_EQ(table.cell(2, "학번"), "20101.0");
  EXPECT_EQ(find_column(table, ADMISSION_YEAR_CANDIDATES), "입학년도");
}

TEST_F(ExcelReadingTest, SheetsByPositionOrNameAndAChosenHeaderRow) {
  HeaderTable by_position = read_excel(workbook_, 1);
  HeaderTable by_name = read_excel(workbook_, "과목");
  for (const HeaderTable* table : {&by_position, &by_name}) {
    EXPECT_EQ(table->columns(), (Names{"과목명", "학점"}));
    ASSERT_EQ(table->row_count(), 1u);
    EXPECT_EQ(table->cell(0, "학점"), "4");
  }
  HeaderTable chosen = read_excel(workbook_, "학생명단", 0);
  EXPECT_EQ(chosen.columns(), (Names{"2025학년도 명단", "Unnamed:1", "Unnamed:2", "Unnamed:3", "Unnamed:4"}));
  EXPECT_EQ(chosen.row_count(), 5u);  // the note, the header and three students
}

TEST_F(ExcelReadingTest, BadHeaderRowsEmptySheetsAndUnreadableFilesFail) {
  const std::string bad_row = "선택한 헤더 행이 올바르지 않습니다.";
  EXPECT_EQ(input_failure_message([&] { read_excel(workbook_, "빈 시트"); }), bad_row);
  EXPECT_EQ(input_failure_message([&] { read_excel(workbook_, 0, 8); }), bad_row);
  EXPECT_EQ(input_failure_message([&] { read_excel(workbook_, 0, -1); }), bad_row);

  // The reader's own messages pass through unchanged.
  EXPECT_NE(input_failure_message([&] { read_excel(workbook_, "없는 시트"); }), "(no failure)");
  EXPECT_NE(input_failure_message([&] { read_excel(workbook_, 3); }), "(no failure)");
  fs::path text_file = folder_ / "명단.xlsx.txt";
  std::ofstream(text_file) << "학번,이름\n20101,김철수\n";
  EXPECT_NE(input_failure_message([&] { read_excel_raw(text_file); }), "(no failure)");
  EXPECT_NE(input_failure_message([&] { read_excel(folder_ / "없는 파일.xlsx"); }), "(no failure)");
}

}  // namespace
}  // namespace agent::analyzer
