// Zip files that are Office packages but not xlsx workbooks, and number
// texts that only some producers write: what each reads as.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/core/failure.h"
#include "agent/platform/spreadsheet/workbook_reader.h"
#include "platform/spreadsheet/workbook_files.h"
#include "support/failure_message.h"

namespace agent::platform {
namespace {

using agent::testing::input_failure_message;
using agent::testing::kPackageRelNs;
using agent::testing::kRelNs;
using agent::testing::Parts;
using agent::testing::TempFolder;
using agent::testing::write_zip;
using agent::testing::xlsx_parts;
using Grid = std::vector<std::vector<std::string>>;

// A package whose main document is `part` with the given content.
Parts office_package(const std::string& part, const std::string& content) {
  return {{"_rels/.rels", std::string("<Relationships xmlns=\"") + kPackageRelNs + "\"><Relationship Id=\"rId1\" Type=\"" +
                              kRelNs + "/officeDocument\" Target=\"" + part + "\"/></Relationships>"},
          {part, content}};
}

TEST(SpreadsheetWorkbookKinds, OtherOfficePackagesAreNotWorkbooks) {
  const struct {
    const char* what;
    Parts parts;
    const char* message;
  } cases[] = {
      {"a Word document",
       office_package("word/document.xml",
                      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                      "<w:body><w:p/></w:body></w:document>"),
       "엑셀 통합 문서가 아닙니다"},
      {"a PowerPoint presentation",
       office_package("ppt/presentation.xml",
                      "<p:presentation xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"/>"),
       "엑셀 통합 문서가 아닙니다"},
      {"a binary workbook (xlsb)", office_package("xl/workbook.bin", std::string("\x83\x01\x00\x80\x01", 5)),
       "xlsb"},
  };
  TempFolder folder;
  for (const auto& c : cases) {
    const auto file = folder / "package.xlsx";
    write_zip(file, c.parts);
    EXPECT_THAT(input_failure_message([&] { read_sheet_names(file); }), ::testing::HasSubstr(c.message)) << c.what;
    EXPECT_THAT(input_failure_message([&] { read_sheet(file, size_t{0}); }), ::testing::HasSubstr(c.message)) << c.what;
  }
}

TEST(SpreadsheetWorkbookKinds, NumbersWithAnExplicitPlusSign) {
  // xsd:double allows a leading "+"; the cell is still the number.
  TempFolder folder;
  const auto file = folder / "plus.xlsx";
  write_zip(file, xlsx_parts({{"시트", "<sheetData><row r=\"1\"><c r=\"A1\"><v>+5</v></c><c r=\"B1\"><v>+0.5</v></c>"
                                       "<c r=\"C1\"><v>+2.0E1</v></c></row></sheetData>"}}));
  EXPECT_EQ(read_sheet(file, size_t{0}).rows, (Grid{{"5", "0.5", "20"}}));
}

}  // namespace
}  // namespace agent::platform
