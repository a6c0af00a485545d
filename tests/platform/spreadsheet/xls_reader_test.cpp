// The xls reader over hand-written BIFF8 records in a compound file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/core/failure.h"
#include "agent/platform/spreadsheet/workbook_reader.h"
#include "platform/spreadsheet/workbook_files.h"
#include "support/failure_message.h"

namespace agent::platform {
namespace {

using agent::testing::input_failure_message;
using namespace agent::testing;
using Grid = std::vector<std::vector<std::string>>;

std::string workbook_file(const TempFolder& folder, const std::string& stream) {
  const auto file = folder / "book.xls";
  write_bytes(file, compound_file({{"Workbook", stream}}));
  return file.string();
}

std::string rk_integer(int32_t value) { return le32(static_cast<uint32_t>(value) << 2 | 2); }

// XF records: 0 plain, 1 built-in date (14), 2 custom format 164 (a date), 3 custom 165 (not a date).
std::string styles() {
  std::string out = record(0x041E, le16(164) + xl_string("yyyy\"년\" m\"월\" d\"일\"")) +
                    record(0x041E, le16(165) + xl_string("0\"점\"", false));
  for (uint16_t format : {0, 14, 164, 165}) out += record(0x00E0, le16(0) + le16(format) + std::string(16, '\0'));
  return out;
}

TEST(SpreadsheetXlsReader, CellRecordsOfEveryKind) {
  // The SST's second string is split across a CONTINUE record in the middle
  // of its characters, switching from one byte to two per character; the
  // third carries rich-text runs that cross into the next CONTINUE.
  const std::string sst = record(0x00FC, le32(3) + le32(3) + xl_string("홍길동") + le16(9) + std::string(1, '\0') + "Course") +
                          record(0x003C, "\x01" + utf16(" 과목") + le16(3) + "\x08" + le16(2) + "abc" + le32(0)) +
                          record(0x003C, le32(0));
  std::string cells;
  cells += record(0x00FD, cell_header(0, 0) + le32(0));                       // LABELSST
  cells += record(0x00FD, cell_header(0, 1) + le32(1));
  cells += record(0x00FD, cell_header(0, 2) + le32(2));
  cells += record(0x0204, cell_header(0, 3) + xl_string("020101", false));    // LABEL
  cells += record(0x0204, cell_header(0, 4) + xl_string("   "));
  cells += record(0x027E, cell_header(1, 0) + rk_integer(20101));            // RK integer
  cells += record(0x027E, cell_header(1, 1) + le32(350u << 2 | 3));              // RK 350 / 100
  cells += record(0x0203, cell_header(1, 2) + le64(0.1));                     // NUMBER
  cells += record(0x0203, cell_header(1, 3) + le64(1e-05));
  cells += record(0x0203, cell_header(1, 4) + le64(20102.0));
  // MULRK over C3:E3: 7, 8.25 (as a double's upper half with /100: 825), -1
  cells += record(0x00BD, le16(2) + le16(2) + le16(0) + rk_integer(7) + le16(0) + le32(825u << 2 | 3) + le16(0) +
                              rk_integer(-1) + le16(4));
  cells += record(0x0205, cell_header(3, 0) + std::string("\x01\x00", 2));                    // BOOLERR true
  cells += record(0x0205, cell_header(3, 1) + std::string("\x00\x00", 2));    // false
  cells += record(0x0205, cell_header(3, 2) + "\x07\x01");                    // #DIV/0!
  // FORMULA results: number, text (STRING after a SHRFMLA), boolean, error, empty text.
  const std::string tail = le16(0) + le32(0) + le16(0);
  cells += record(0x0006, cell_header(4, 0) + le64(40202) + tail);
  cells += record(0x0006, cell_header(4, 1) + std::string("\x00\x00\x00\x00\x00\x00\xFF\xFF", 8) + tail);
  cells += record(0x04BC, std::string(10, '\0'));
  cells += record(0x0207, xl_string("가나"));
  cells += record(0x0006, cell_header(4, 2) + std::string("\x01\x00\x01\x00\x00\x00\xFF\xFF", 8) + tail);
  cells += record(0x0006, cell_header(4, 3) + std::string("\x02\x00\x07\x00\x00\x00\xFF\xFF", 8) + tail);
  cells += record(0x0006, cell_header(4, 4) + std::string("\x03\x00\x00\x00\x00\x00\xFF\xFF", 8) + tail);
  // Dates by style, and a number in a format that only looks like one.
  cells += record(0x027E, cell_header(6, 1, 1) + rk_integer(45352));
  cells += record(0x0203, cell_header(6, 2, 2) + le64(45352.5));
  cells += record(0x027E, cell_header(6, 3, 3) + rk_integer(45352));
  cells += record(0x0201, cell_header(7, 6));                                 // BLANK: nothing
  // An embedded chart's substream holds records that are not cells of the sheet.
  cells += bof(0x0020) + record(0x0203, cell_header(9, 9) + le64(1)) + eof();
  cells += record(0x00E5, le16(1) + le16(8) + le16(9) + le16(0) + le16(1));   // MERGEDCELLS A9:B10
  cells += record(0x00FD, cell_header(8, 0) + le32(0));
  cells += record(0x00FD, cell_header(9, 1) + le32(1));                       // hidden by the merge

  TempFolder folder;
  const std::string file = workbook_file(folder, biff_workbook(styles() + sst, {{"명단", cells}, {"빈 시트", ""}}));
  EXPECT_EQ(read_sheet_names(file), (std::vector<std::string>{"명단", "빈 시트"}));
  const SheetGrid grid = read_sheet(file, size_t{0});
  EXPECT_EQ(grid.rows, (Grid{
                           {"홍길동", "Course 과목", "abc", "020101", "   "},
                           {"20101", "3.5", "0.1", "1e-05", "20102"},
                           {"", "", "7", "8.25", "-1"},
                           {"True", "False", "", "", ""},
                           {"40202", "가나", "True", "", ""},
                           {"", "", "", "", ""},
                           {"", "2024-03-01", "2024-03-01 12:00:00", "45352", ""},
                           {"", "", "", "", ""},
                           {"홍길동", "", "", "", ""},
                       }));
  EXPECT_EQ(grid.merged_ranges, (std::vector<MergedRange>{{8, 0, 9, 1}}));
  EXPECT_TRUE(read_sheet(file, std::string_view("빈 시트")).rows.empty());
}

// Chart sheets, Excel 4 macro sheets and Visual Basic modules have
// BOUNDSHEET records too; only the worksheets are sheets, in workbook order.
TEST(SpreadsheetXlsReader, OnlyWorksheetsAreListed) {
  TempFolder folder;
  const std::string one = record(0x0204, cell_header(0, 0) + xl_string("명단", true));
  const std::string two = record(0x0204, cell_header(0, 0) + xl_string("끝", true));
  const auto file = workbook_file(folder, biff_workbook("", {{"명단", one},
                                                             {"차트", "", 2},
                                                             {"매크로", "", 1},
                                                             {"모듈", "", 6},
                                                             {"끝", two}}));
  EXPECT_EQ(read_sheet_names(file), (std::vector<std::string>{"명단", "끝"}));
  EXPECT_EQ(read_sheet(file, size_t{1}).rows, (Grid{{"끝"}}));
  EXPECT_EQ(read_all_sheets(file).size(), 2u);
  EXPECT_THAT(input_failure_message([&] { read_sheet(file, std::string_view("차트")); }),
              ::testing::HasSubstr("'차트' 시트를 찾을 수 없습니다"));
}

TEST(SpreadsheetXlsReader, DateSystem1904) {
  TempFolder folder;
  const std::string globals = styles() + record(0x0022, le16(1));
  const std::string file =
      workbook_file(folder, biff_workbook(globals, {{"시트", record(0x027E, cell_header(0, 0, 1) + rk_integer(43890))}}));
  EXPECT_EQ(read_sheet(file, size_t{0}).rows, (Grid{{"2024-03-01"}}));
}

TEST(SpreadsheetXlsReader, DamagedOldEncryptedAndForeignFilesFailInKorean) {
  TempFolder folder;
  const std::string plain = biff_workbook("", {{"시트", record(0x027E, cell_header(0, 0) + rk_integer(1))}});
  std::string biff5 = plain;
  biff5[4] = 0x00;
  biff5[5] = 0x05;  // BOF version 0x0500
  const std::string file_pass = biff_workbook(record(0x002F, le16(1) + std::string(52, '\0')), {{"시트", ""}});
  const std::string bad_index = biff_workbook("", {{"시트", record(0x00FD, cell_header(0, 0) + le32(0))}});
  const std::string cut_record = plain.substr(0, plain.size() - 40) + record(0x0203, std::string(2, '\0'));

  // The directory's one sector names itself as its successor.
  std::string looping = compound_file({{"Workbook", plain}});
  looping.replace(512 + 4 * 1, 4, le32(1));

  const std::string valid = compound_file({{"Workbook", plain}});
  const struct {
    const char* what;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"BIFF5", compound_file({{"Workbook", biff5}}), "Excel 5.0/95 이전 형식"},
      {"BIFF5 stream name", compound_file({{"Book", plain}}), "Excel 5.0/95 이전 형식"},
      {"xls with a password", compound_file({{"Workbook", file_pass}}), "암호로 보호된 파일입니다"},
      {"encrypted OOXML", compound_file({{"EncryptionInfo", "x"}, {"EncryptedPackage", "y"}}), "암호로 보호된 파일입니다"},
      {"a Word document", compound_file({{"WordDocument", "x"}}), "엑셀 시트가 들어 있지 않습니다"},
      {"a truncated compound file", valid.substr(0, 1500), "xls 파일이 손상되었거나"},
      {"a looping chain", looping, "xls 파일이 손상되었거나"},
      {"a header only", valid.substr(0, 300), "xls 파일이 손상되었거나"},
      {"a shared string that is not there", compound_file({{"Workbook", bad_index}}), "공유 문자열(0번)"},
      {"a cut stream", compound_file({{"Workbook", cut_record}}), "xls 파일이 손상되었거나"},
      {"plain text", "학번,이름\n20101,홍길동\n", "엑셀 파일(xlsx, xls)이 아닙니다"},
      {"an empty file", "", "엑셀 파일(xlsx, xls)이 아닙니다"},
  };
  for (const auto& c : cases) {
    const auto file = folder / "bad.xls";
    write_bytes(file, c.bytes);
    EXPECT_THAT(input_failure_message([&] { read_sheet(file, size_t{0}); }), ::testing::HasSubstr(c.message)) << c.what;
  }
}

TEST(SpreadsheetXlsReader, CellLimitCountsRowsTimesWidth) {
  TempFolder folder;
  const std::string file = workbook_file(
      folder, biff_workbook("", {{"시트", record(0x027E, cell_header(4999, 99) + rk_integer(1))}}));
  const SheetGrid grid = read_sheet(file, size_t{0});
  ASSERT_EQ(grid.rows.size(), 5000u);
  EXPECT_EQ(grid.rows[4999].size(), 100u);
  EXPECT_EQ(grid.rows[4999][99], "1");
  ReadLimits limits;
  limits.max_grid_cells = 499'999;
  EXPECT_THAT(input_failure_message([&] { read_sheet(file, size_t{0}, limits); }), ::testing::HasSubstr("5000행 × 100열"));
}

}  // namespace
}  // namespace agent::platform
