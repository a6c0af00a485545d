// The xlsx reader over hand-written parts: each case is the XML a producer
// writes and the grid it must read as.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/core/failure.h"
#include "agent/platform/spreadsheet/workbook_reader.h"
#include "platform/spreadsheet/workbook_files.h"
#include "support/failure_message.h"

namespace agent::platform {
namespace {

using agent::testing::input_failure_message;
using agent::testing::TempFolder;
using agent::testing::write_zip;
using agent::testing::xlsx_parts;
using Grid = std::vector<std::vector<std::string>>;

const char* kStyles =
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<numFmts count=\"3\"><numFmt numFmtId=\"164\" formatCode=\"yyyy&quot;년&quot; m&quot;월&quot;\"/>"
    "<numFmt numFmtId=\"165\" formatCode=\"0&quot;일&quot;\"/><numFmt numFmtId=\"166\" formatCode=\"h:mm\"/></numFmts>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"14\"/></cellStyleXfs>"
    "<cellXfs count=\"5\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/><xf numFmtId=\"165\"/>"
    "<xf numFmtId=\"166\"/></cellXfs>"
    "<dxfs count=\"1\"><dxf><numFmt numFmtId=\"14\" formatCode=\"0.00\"/></dxf></dxfs></styleSheet>";

const std::vector<std::string> kShared = {
    "<t>홍길동</t>",
    "<r><t>굵은</t></r><r><rPr><b/></rPr><t xml:space=\"preserve\"> 글씨</t></r>",
    "<t>漢字</t><rPh sb=\"0\" eb=\"2\"><t>かんじ</t></rPh><phoneticPr fontId=\"1\"/>",
    "<t>줄_x000A_바꿈</t>",
    "<t xml:space=\"preserve\">   </t>",
    "<t>020101</t>",
    "<t></t>",
};

struct CellCase {
  const char* what;
  std::string sheet_data;
  Grid grid;
};

TEST(SpreadsheetXlsxReader, CellTextsByType) {
  const std::vector<CellCase> cases = {
      {"numbers", "<row r=\"1\"><c r=\"A1\"><v>20101</v></c><c r=\"B1\"><v>20102.0</v></c><c r=\"C1\"><v>0.1</v></c>"
                  "<c r=\"D1\" t=\"n\"><v>1E-05</v></c><c r=\"E1\"><v>3.5</v></c><c r=\"F1\"><v>-4.0E2</v></c></row>",
       {{"20101", "20102", "0.1", "1e-05", "3.5", "-400"}}},
      {"shared strings: plain, rich runs, phonetic runs left out, escapes, blanks",
       "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c><c r=\"C1\" t=\"s\"><v>2</v></c>"
       "<c r=\"D1\" t=\"s\"><v>3</v></c><c r=\"E1\" t=\"s\"><v>4</v></c><c r=\"F1\" t=\"s\"><v>5</v></c></row>",
       {{"홍길동", "굵은 글씨", "漢字", "줄\n바꿈", "   ", "020101"}}},
      {"inline strings, with runs and phonetic runs",
       "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>20101.0</t></is></c>"
       "<c r=\"B1\" t=\"inlineStr\"><is><r><t>가</t></r><r><t>나</t></r><rPh sb=\"0\" eb=\"1\"><t>x</t></rPh></is></c>"
       "<c r=\"C1\" t=\"inlineStr\"><is><t>_x005F_x0041_</t></is></c></row>",
       {{"20101.0", "가나", "_x0041_"}}},
      {"booleans and errors",
       "<row r=\"1\"><c r=\"A1\" t=\"b\"><v>1</v></c><c r=\"B1\" t=\"b\"><v>0</v></c>"
       "<c r=\"C1\" t=\"e\"><v>#N/A</v></c><c r=\"D1\" t=\"s\"><v>0</v></c></row>",
       {{"True", "False", "", "홍길동"}}},
      {"formulas by their stored result of every type",
       "<row r=\"1\"><c r=\"A1\"><f>1+1</f><v>2</v></c><c r=\"B1\" t=\"str\"><f>\"가\"&amp;\"나\"</f><v>가나</v></c>"
       "<c r=\"C1\" t=\"b\"><f>TRUE()</f><v>1</v></c><c r=\"D1\" t=\"e\"><f>1/0</f><v>#DIV/0!</v></c>"
       "<c r=\"E1\" t=\"str\"><f>\"\"</f><v></v></c><c r=\"F1\"><f>A1/8</f><v>0.25</v></c>"
       "<c r=\"G1\"><f>NOW()</f></c><c r=\"H1\" t=\"str\"><f>X</f><v>a_x0009_b</v></c></row>",
       {{"2", "가나", "True", "", "", "0.25", "", "a\tb"}}},
      {"leading empty rows and columns stay, gaps stay, rows padded",
       "<row r=\"3\"><c r=\"C3\"><v>1</v></c></row><row r=\"5\"><c r=\"B5\"><v>2</v></c><c r=\"E5\"><v>3</v></c></row>",
       {{"", "", "", "", ""},
        {"", "", "", "", ""},
        {"", "", "1", "", ""},
        {"", "", "", "", ""},
        {"", "2", "", "", "3"}}},
      {"cells and rows without references follow their predecessor",
       "<row><c><v>1</v></c><c><v>2</v></c><c r=\"D1\"><v>4</v></c><c><v>5</v></c></row>"
       "<row r=\"3\"><c><v>6</v></c></row><row><c r=\"B4\"><v>7</v></c></row>",
       {{"1", "2", "", "4", "5"}, {"", "", "", "", ""}, {"6", "", "", "", ""}, {"", "7", "", "", ""}}},
      {"empty texts and empty cells do not extend the grid",
       "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"C1\" t=\"s\"><v>6</v></c><c r=\"D1\" s=\"1\"/></row>"
       "<row r=\"2\"><c r=\"A2\" t=\"e\"><v>#REF!</v></c></row><row r=\"9\" ht=\"20\" customHeight=\"1\"/>",
       {{"1"}}},
      {"dates by style; other numbers stay numbers",
       "<row r=\"1\"><c r=\"A1\" s=\"1\"><v>45352</v></c><c r=\"B1\" s=\"2\"><v>45352.5</v></c>"
       "<c r=\"C1\" s=\"3\"><v>45352</v></c><c r=\"D1\" s=\"4\"><v>0.5</v></c><c r=\"E1\" s=\"9\"><v>7</v></c>"
       "<c r=\"F1\" t=\"d\"><v>2024-03-01T00:00:00</v></c></row>",
       {{"2024-03-01", "2024-03-01 12:00:00", "45352", "12:00:00", "7", "2024-03-01"}}},
      {"a sheet with no values has no rows",
       "<sheetData><row r=\"1\"><c r=\"A1\" s=\"1\"/></row></sheetData>", {}},
  };
  TempFolder folder;
  for (const auto& c : cases) {
    const auto file = folder / "cells.xlsx";
    write_zip(file, xlsx_parts({{"시트", "<sheetData>" + c.sheet_data + "</sheetData>"}}, kShared, kStyles));
    const SheetGrid grid = read_sheet(file, size_t{0});
    EXPECT_EQ(grid.rows, c.grid) << c.what;
  }
}

TEST(SpreadsheetXlsxReader, MergedRangesKeepTheTopLeftValueOnly) {
  TempFolder folder;
  const auto file = folder / "merged.xlsx";
  // Some producers keep the hidden values of merged cells; they must not show.
  write_zip(file, xlsx_parts({{"시트",
                               "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><v>2</v></c></row>"
                               "<row r=\"2\"><c r=\"A2\"><v>3</v></c><c r=\"B2\"><v>4</v></c><c r=\"C2\"><v>5</v></c>"
                               "</row><row r=\"3\"><c r=\"D3\"><v>9</v></c></row></sheetData>"
                               "<mergeCells count=\"2\"><mergeCell ref=\"A1:B2\"/><mergeCell ref=\"C2:D3\"/>"
                               "</mergeCells>"}}));
  const SheetGrid grid = read_sheet(file, size_t{0});
  EXPECT_EQ(grid.rows, (Grid{{"1", "", ""}, {"", "", "5"}}));
  EXPECT_EQ(grid.merged_ranges, (std::vector<MergedRange>{{0, 0, 1, 1}, {1, 2, 2, 3}}));
}

TEST(SpreadsheetXlsxReader, SheetsThroughRelationships) {
  TempFolder folder;
  const auto file = folder / "rels.xlsx";
  // Workbook part under an unusual name, sheets listed in another order than
  // their parts, targets absolute, relative with "..", and percent-encoded.
  agent::testing::Parts parts = {
      {"_rels/.rels", std::string("<Relationships xmlns=\"") + agent::testing::kPackageRelNs +
                          "\"><Relationship Id=\"a\" Type=\"" + agent::testing::kRelNs +
                          "/officeDocument\" Target=\"/book/main.xml\"/></Relationships>"},
      {"book/main.xml", std::string("<x:workbook xmlns:x=\"") + agent::testing::kMainNs + "\" xmlns:r=\"" +
                            agent::testing::kRelNs +
                            "\"><x:sheets><x:sheet name=\"두번째 &amp; 끝\" sheetId=\"9\" r:id=\"s2\"/>"
                            "<x:sheet name=\"첫째\" sheetId=\"1\" r:id=\"s1\"/><x:sheet name=\"셋째\" sheetId=\"3\" "
                            "r:id=\"s3\"/></x:sheets></x:workbook>"},
      {"book/_rels/main.xml.rels",
       std::string("<Relationships xmlns=\"") + agent::testing::kPackageRelNs + "\"><Relationship Id=\"s1\" Type=\"" +
           agent::testing::kRelNs + "/worksheet\" Target=\"../sheets/one.xml\"/><Relationship Id=\"s2\" Type=\"" +
           agent::testing::kRelNs + "/worksheet\" Target=\"/sheets/two.xml\"/><Relationship Id=\"s3\" Type=\"" +
           agent::testing::kRelNs + "/worksheet\" Target=\"../sheets/sheet%20three.xml\"/></Relationships>"},
      {"sheets/one.xml", agent::testing::worksheet_xml("<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>")},
      {"sheets/two.xml", agent::testing::worksheet_xml("<sheetData><row r=\"1\"><c r=\"A1\"><v>2</v></c></row></sheetData>")},
      {"Sheets/Sheet Three.xml", agent::testing::worksheet_xml("<sheetData><row r=\"1\"><c r=\"A1\"><v>3</v></c></row></sheetData>")},
  };
  write_zip(file, parts);
  EXPECT_EQ(read_sheet_names(file), (std::vector<std::string>{"두번째 & 끝", "첫째", "셋째"}));
  const auto sheets = read_all_sheets(file);
  ASSERT_EQ(sheets.size(), 3u);
  EXPECT_EQ(sheets[0].rows, (Grid{{"2"}}));
  EXPECT_EQ(sheets[1].rows, (Grid{{"1"}}));
  EXPECT_EQ(sheets[2].rows, (Grid{{"3"}}));  // part names compare without case
  EXPECT_EQ(read_sheet(file, std::string_view("첫째")).rows, (Grid{{"1"}}));

  EXPECT_THAT(input_failure_message([&] { read_sheet(file, std::string_view("없는 시트")); }),
              ::testing::HasSubstr("'없는 시트' 시트를 찾을 수 없습니다"));
  EXPECT_THAT(input_failure_message([&] { read_sheet(file, size_t{3}); }), ::testing::HasSubstr("3번 시트가 없습니다"));
}

// Chart sheets, macro sheets and dialog sheets stand in the workbook's sheet
// list under relationships of their own types; only the worksheets are
// sheets, in workbook order.
TEST(SpreadsheetXlsxReader, OnlyWorksheetsAreListed) {
  TempFolder folder;
  const auto file = folder / "kinds.xlsx";
  const std::string a1 = "<sheetData><row r=\"1\"><c r=\"A1\"><v>%</v></c></row></sheetData>";
  auto with = [&](const char* value) {
    std::string body = a1;
    body.replace(body.find('%'), 1, value);
    return body;
  };
  agent::testing::Parts parts =
      xlsx_parts({{"명단", with("1")}, {"차트", ""}, {"매크로", ""}, {"대화", ""}, {"끝", with("5")}});
  const std::string worksheet = std::string(agent::testing::kRelNs) + "/worksheet";
  const std::pair<const char*, std::string> kinds[] = {
      {"rId2", std::string(agent::testing::kRelNs) + "/chartsheet"},
      {"rId3", "http://schemas.microsoft.com/office/2006/relationships/xlMacrosheet"},
      {"rId4", std::string(agent::testing::kRelNs) + "/dialogsheet"}};
  for (auto& [name, data] : parts) {
    if (name != "xl/_rels/workbook.xml.rels") continue;
    for (const auto& [id, type] : kinds) {
      const std::string old_text = std::string("Id=\"") + id + "\" Type=\"" + worksheet + "\"";
      ASSERT_NE(data.find(old_text), std::string::npos);
      data.replace(data.find(old_text), old_text.size(), std::string("Id=\"") + id + "\" Type=\"" + type + "\"");
    }
  }
  write_zip(file, parts);
  EXPECT_EQ(read_sheet_names(file), (std::vector<std::string>{"명단", "끝"}));
  EXPECT_EQ(read_sheet(file, size_t{1}).rows, (Grid{{"5"}}));
  const auto sheets = read_all_sheets(file);
  ASSERT_EQ(sheets.size(), 2u);
  EXPECT_EQ(sheets[0].rows, (Grid{{"1"}}));
  EXPECT_THAT(input_failure_message([&] { read_sheet(file, std::string_view("차트")); }),
              ::testing::HasSubstr("'차트' 시트를 찾을 수 없습니다"));
}

TEST(SpreadsheetXlsxReader, DamagedAndHostileFilesFailInKorean) {
  TempFolder folder;
  const auto sheet = [](const std::string& body) { return xlsx_parts({{"시트", body}}); };
  std::string deep = "<sheetData>";
  for (int i = 0; i < 300; ++i) deep += "<x>";
  for (int i = 0; i < 300; ++i) deep += "</x>";
  deep += "</sheetData>";
  const struct {
    const char* what;
    agent::testing::Parts parts;
    const char* message;
  } cases[] = {
      {"malformed XML", sheet("<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></row></sheetData>"),
       "XML이 올바르지 않습니다 (xl/worksheets/sheet1.xml"},
      {"a DTD", {}, "문서 형식 선언(DTD)"},
      {"nesting too deep", sheet(deep), "단계보다 깊게"},
      {"bad cell reference", sheet("<sheetData><row r=\"1\"><c r=\"1A\"><v>1</v></c></row></sheetData>"),
       "셀 위치가 올바르지 않습니다 (1A)"},
      {"column past XFD", sheet("<sheetData><row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row></sheetData>"),
       "셀 위치가 올바르지 않습니다 (XFE1)"},
      {"shared string out of range", sheet("<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>5</v></c></row></sheetData>"),
       "공유 문자열(5번)"},
      {"a far-away cell", sheet("<sheetData><row r=\"1048576\"><c r=\"XFD1048576\"><v>1</v></c></row></sheetData>"),
       "1048576행 × 16384열"},
      {"a zip without a workbook", {{"hello.txt", "hi"}}, "통합 문서(xl/workbook.xml)가 없습니다"},
      {"a missing sheet part", {}, "내용이 파일에 없습니다"},
  };
  for (const auto& c : cases) {
    agent::testing::Parts parts = c.parts;
    if (std::string(c.what) == "a DTD") {
      parts = sheet("");
      for (auto& [name, data] : parts) {
        if (name == "xl/worksheets/sheet1.xml") {
          data = "<?xml version=\"1.0\"?><!DOCTYPE lol [<!ENTITY a \"aaaa\">]><worksheet>&a;</worksheet>";
        }
      }
    }
    if (std::string(c.what) == "a missing sheet part") {
      parts = sheet("");
      std::erase_if(parts, [](const auto& part) { return part.first == "xl/worksheets/sheet1.xml"; });
    }
    const auto file = folder / "hostile.xlsx";
    write_zip(file, parts);
    EXPECT_THAT(input_failure_message([&] { read_sheet(file, size_t{0}); }), ::testing::HasSubstr(c.message)) << c.what;
  }
}

TEST(SpreadsheetXlsxReader, LimitsOnPartSizeAndCells) {
  TempFolder folder;
  const auto file = folder / "large.xlsx";
  std::string rows;
  for (int r = 1; r <= 200; ++r) {
    rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" + std::to_string(r) +
            "</v></c></row>";
  }
  write_zip(file, xlsx_parts({{"시트", "<sheetData>" + rows + "</sheetData>"}}));
  EXPECT_EQ(read_sheet(file, size_t{0}).rows.size(), 200u);

  ReadLimits small_parts;
  small_parts.max_part_bytes = 4096;
  EXPECT_THAT(input_failure_message([&] { read_sheet(file, size_t{0}, small_parts); }),
              ::testing::HasSubstr("xl/worksheets/sheet1.xml 부분이 너무 큽니다"));
  ReadLimits few_cells;
  few_cells.max_grid_cells = 199;
  EXPECT_THAT(input_failure_message([&] { read_sheet(file, size_t{0}, few_cells); }),
              ::testing::HasSubstr("200행 × 1열"));
}

// Parts of a megabyte or more are inflated on a helper thread, ahead of the
// parser, in chunks cut after a '>': the grid must not depend on where the
// cuts fall, and a failure on either side must stop both.
TEST(SpreadsheetXlsxReader, LargePartsReadAlikeWhileInflatedAhead) {
  TempFolder folder;
  std::string rows;
  Grid expected;
  for (int r = 1; r <= 20000; ++r) {
    const std::string n = std::to_string(r);
    // Texts of every length up to one far longer than any carried tail, with
    // '>' both escaped and raw, in text and in an attribute value.
    const std::string tail(r % 1000 == 0 ? 9000 : r % 61, r % 2 ? 'x' : '>');
    rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"B" + n +
            "\" t=\"inlineStr\" x=\"a>b\"><is><t>행 " + n + " &gt; " + tail + "</t></is></c><c r=\"C" + n +
            "\" t=\"s\"><v>" + std::to_string(r % 2) + "</v></c></row>";
    expected.push_back({n, "행 " + n + " > " + tail, r % 2 ? "둘" : "하나"});
  }
  const std::string sheet_data = "<sheetData>" + rows + "</sheetData>";
  ASSERT_GT(sheet_data.size(), size_t{1} << 21);
  const auto file = folder / "large.xlsx";
  write_zip(file, xlsx_parts({{"시트", sheet_data}}, {"<t>하나</t>", "<t>둘</t>"}));
  EXPECT_EQ(read_sheet(file, size_t{0}).rows, expected);

  // The parser fails early, while the helper is ahead; then late.
  ReadLimits few_cells;
  few_cells.max_grid_cells = 100;
  EXPECT_THAT(input_failure_message([&] { read_sheet(file, size_t{0}, few_cells); }), ::testing::HasSubstr("34행 × 3열"));
  const auto malformed = folder / "malformed.xlsx";
  std::string broken = sheet_data;
  broken.replace(broken.rfind("</row>"), 6, "</rov>");
  write_zip(malformed, xlsx_parts({{"시트", broken}}, {"<t>하나</t>", "<t>둘</t>"}));
  EXPECT_THAT(input_failure_message([&] { read_sheet(malformed, size_t{0}); }),
              ::testing::HasSubstr("XML이 올바르지 않습니다 (xl/worksheets/sheet1.xml"));

  // The helper fails: the sheet's checksum, which libzip checks when the
  // last bytes come out, does not match (in the local and central headers).
  std::string bytes = agent::testing::read_bytes(file);
  const std::string name = "xl/worksheets/sheet1.xml";
  const size_t local = bytes.find(name), central = bytes.find(name, local + 1);
  ASSERT_NE(central, std::string::npos);
  for (size_t crc : {local - 16, central - 30}) bytes[crc] = static_cast<char>(bytes[crc] ^ 0x5A);
  const auto damaged = folder / "damaged.xlsx";
  agent::testing::write_bytes(damaged, bytes);
  EXPECT_THAT(input_failure_message([&] { read_sheet(damaged, size_t{0}); }),
              ::testing::HasSubstr("xl/worksheets/sheet1.xml 부분의 압축을 풀 수 없습니다"));
}

}  // namespace
}  // namespace agent::platform
