// Files made by other programs (tests/fixtures/spreadsheets, with the script
// that made them): what each producer writes must read as the same texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/core/failure.h"
#include "agent/platform/spreadsheet/workbook_reader.h"
#include "platform/spreadsheet/workbook_files.h"
#include "support/failure_message.h"

namespace agent::platform {
namespace {

using agent::testing::failure_message;
using Grid = std::vector<std::vector<std::string>>;

std::filesystem::path fixture(const std::string& name) {
  return std::filesystem::path(AGENT_SOURCE_DIR) / "tests" / "fixtures" / "spreadsheets" / name;
}

// The rows of the "과목 목록" sheets, as make_fixtures.py's long_row makes them.
Grid long_rows() {
  Grid rows;
  for (int i = 0; i < 800; ++i) {
    rows.push_back({std::to_string(i) + "번 과목 이름은 국어와 수학 사이 어딘가에 있습니다",
                    "Course " + std::to_string(i) + " name with plain ASCII letters only", std::to_string(i),
                    std::to_string(i) + ".25"});
  }
  return rows;
}

const Grid kLibreOfficeRoster = {
    {"", "", "", "", "", "", "", ""},
    {"", "", "", "", "", "", "", ""},
    {"", "", "학번", "이름", "점수", "비고", "", ""},
    {"", "", "20101", "홍길동", "3.5", "020101", "", ""},
    {"", "", "20102", "김철수", "0.1", "20101.0", "", ""},
    // Calc has no boolean cells: a typed TRUE is the number 1 in a boolean format.
    {"", "", "1e-05", "   ", "1", "줄\n바꿈", "", ""},
    {"", "", "", "", "", "", "", ""},
    {"", "", "40202", "가나", "True", "", "", "5025.25"},
    {"", "", "병합된 칸", "", "123456789012", "", "", ""},
    {"", "", "", "", "", "", "", ""},
    {"", "", "굵은글씨", "끝", "", "", "", ""},
};

TEST(SpreadsheetFixtures, LibreOfficeXlsxAndXlsReadAlike) {
  for (const char* name : {"libreoffice.xlsx", "libreoffice.xls"}) {
    const auto sheets = read_all_sheets(fixture(name));
    ASSERT_EQ(sheets.size(), 3u) << name;
    EXPECT_EQ(sheets[0].name, "명단");
    EXPECT_EQ(sheets[0].rows, kLibreOfficeRoster) << name;
    EXPECT_EQ(sheets[0].merged_ranges, (std::vector<MergedRange>{{8, 2, 9, 3}})) << name;
    EXPECT_EQ(sheets[1].name, "과목 목록");
    EXPECT_EQ(sheets[1].rows, long_rows()) << name;
    EXPECT_EQ(sheets[2].name, "빈 시트");
    EXPECT_TRUE(sheets[2].rows.empty()) << name;
  }
}

TEST(SpreadsheetFixtures, OpenpyxlWithMovedSheetsPhoneticRunsAndDates) {
  const auto file = fixture("openpyxl.xlsx");
  EXPECT_EQ(read_sheet_names(file), (std::vector<std::string>{"과목 목록", "명단"}));
  EXPECT_EQ(read_sheet(file, size_t{0}).rows, long_rows());
  const SheetGrid roster = read_sheet(file, std::string_view("명단"));
  EXPECT_EQ(roster.rows, (Grid{
                             {"", "", "", "", ""},
                             {"", "학번", "이름", "값", "비고"},
                             {"", "20101", "홍길동", "3.5", "020101"},
                             {"", "20102", "김철수", "0.1", "20101.0"},
                             {"", "1e-05", "   ", "True", "False"},
                             // openpyxl stores "=1+1" without a result: empty.
                             {"", "2024-03-01", "2024-03-01 08:30:00", "08:30:00", ""},
                             {"", "굵은글씨", "후리가나", "", ""},
                             {"", "", "", "", ""},
                             {"", "병합된 칸", "", "", ""},
                         }));
  EXPECT_EQ(roster.merged_ranges, (std::vector<MergedRange>{{8, 1, 9, 2}}));
}

TEST(SpreadsheetFixtures, XlwtWithSplitSharedStrings) {
  const auto file = fixture("xlwt.xls");
  const auto sheets = read_all_sheets(file);
  ASSERT_EQ(sheets.size(), 2u);
  EXPECT_EQ(sheets[0].name, "학생 명단");
  EXPECT_EQ(sheets[0].rows, (Grid{
                                {"", "", "", "", ""},
                                {"", "학번", "이름", "값", "비고"},
                                {"", "20101", "홍길동", "3.5", "020101"},
                                {"", "20102", "김철수", "0.1", "20101.0"},
                                {"", "1e-05", "   ", "True", "False"},
                                {"", "-7", "123456789", "1099511627776", "0.5"},
                                // xlwt stores its formula "1+2" without a result: empty.
                                {"", "2024-03-01", "", "", ""},
                                {"", "", "", "", ""},
                                {"", "병합된 칸", "", "", ""},
                            }));
  EXPECT_EQ(sheets[0].merged_ranges, (std::vector<MergedRange>{{8, 1, 9, 2}}));
  EXPECT_EQ(sheets[1].rows, long_rows());
}

TEST(SpreadsheetFixtures, EncryptedAndTruncatedFilesFailInKorean) {
  EXPECT_THAT(failure_message([] { read_sheet_names(fixture("encrypted.xlsx")); }),
              ::testing::HasSubstr("암호로 보호된 파일입니다"));
  agent::testing::TempFolder folder;
  for (const char* name : {"libreoffice.xlsx", "libreoffice.xls", "openpyxl.xlsx"}) {
    const std::string bytes = agent::testing::read_bytes(fixture(name));
    for (size_t keep : {size_t{5000}, bytes.size() / 2, bytes.size() - 600}) {
      const auto cut = folder / (std::string("cut-") + name);
      agent::testing::write_bytes(cut, bytes.substr(0, keep));
      const std::string message = failure_message([&] { read_all_sheets(cut); });
      EXPECT_THAT(message, ::testing::HasSubstr("손상되었거나 끝까지 저장되지 않았습니다")) << name << " " << keep;
    }
  }
}

}  // namespace
}  // namespace agent::platform

namespace agent::platform {
namespace {

// A chart sheet between two worksheets, as openpyxl and Gnumeric write one:
// the sheets are the two worksheets, so that the second sheet is 과목 as
// every spreadsheet program counts it.
TEST(SpreadsheetFixtures, ChartSheetsAreNoSheets) {
  for (const char* name : {"chart_sheet.xlsx", "chart_sheet.xls"}) {
    EXPECT_EQ(read_sheet_names(fixture(name)), (std::vector<std::string>{"명단", "과목"})) << name;
    const auto sheets = read_all_sheets(fixture(name));
    ASSERT_EQ(sheets.size(), 2u) << name;
    EXPECT_EQ(sheets[0].rows, (Grid{{"학번", "이름", "학점"}, {"20101", "홍길동", "12"}, {"20102", "김철수", "10"}}))
        << name;
    const SheetGrid second = read_sheet(fixture(name), size_t{1});
    EXPECT_EQ(second.name, "과목") << name;
    EXPECT_EQ(second.rows, (Grid{{"과목명", "학점"}, {"문학", "4"}, {"대수", "4"}})) << name;
  }
}

}  // namespace
}  // namespace agent::platform
