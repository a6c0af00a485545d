// `agent_tool grid`, run as support staff run it.
#include <gtest/gtest.h>

#include "agent/core/json.h"
#include "platform/spreadsheet/workbook_files.h"
#include "support/agent_tool_run.h"

namespace {

using agent::testing::run_agent_tool;
using agent::testing::ToolRun;

TEST(SpreadsheetGridCommand, PrintsNamesSheetAndGrid) {
  if (!std::filesystem::exists(agent::testing::agent_tool_path())) {
    GTEST_SKIP() << "agent_tool is not built";
  }
  agent::testing::TempFolder folder;
  const auto file = folder / "digits.xlsx";
  // Sheets named "2" and "0": a digits-only --sheet is a name when a sheet
  // has exactly that name, else a position.
  agent::testing::write_zip(
      file, agent::testing::xlsx_parts({{"2", "<sheetData><row r=\"2\"><c r=\"B2\" t=\"inlineStr\"><is><t>둘</t></is></c></row></sheetData>"},
                                        {"0", "<sheetData><row r=\"1\"><c r=\"A1\"><v>0.5</v></c></row></sheetData>"}}));
  const struct {
    const char* arguments;
    const char* sheet;
  } cases[] = {{"", "2"}, {"--sheet 0", "0"}, {"--sheet 2", "2"}, {"--sheet 1", "0"}};
  for (const auto& c : cases) {
    const ToolRun run = run_agent_tool("grid '" + file.string() + "' " + c.arguments, folder.path());
    ASSERT_EQ(run.status, 0) << c.arguments << run.err;
    const agent::Json out = agent::parse_json(run.out);
    EXPECT_EQ(out["sheet_names"], agent::Json::parse(R"(["2","0"])"));
    EXPECT_EQ(out["sheet"], c.sheet) << c.arguments;
    EXPECT_EQ(out["grid"], agent::Json::parse(std::string(c.sheet) == "2" ? R"([["",""],["","둘"]])" : R"([["0.5"]])"))
        << c.arguments;
  }

  const ToolRun missing = run_agent_tool("grid '" + file.string() + "' --sheet 없는시트", folder.path());
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.out.empty());
  EXPECT_NE(missing.err.find("'없는시트' 시트를 찾을 수 없습니다"), std::string::npos) << missing.err;

  const auto text = folder / "note.txt";
  agent::testing::write_bytes(text, "hello");
  const ToolRun not_workbook = run_agent_tool("grid '" + text.string() + "'", folder.path());
  EXPECT_EQ(not_workbook.status, 1);
  EXPECT_NE(not_workbook.err.find("엑셀 파일(xlsx, xls)이 아닙니다"), std::string::npos) << not_workbook.err;
}

// A workbook with a chart sheet between its worksheets: the tool shows the
// worksheets only, and --sheet 1 is the second worksheet.
TEST(SpreadsheetGridCommand, ShowsWorksheetsOnly) {
  if (!std::filesystem::exists(agent::testing::agent_tool_path())) {
    GTEST_SKIP() << "agent_tool is not built";
  }
  agent::testing::TempFolder folder;
  const auto fixtures = std::filesystem::path(AGENT_SOURCE_DIR) / "tests" / "fixtures" / "spreadsheets";
  for (const char* name : {"chart_sheet.xlsx", "chart_sheet.xls"}) {
    const ToolRun run = run_agent_tool("grid '" + (fixtures / name).string() + "' --sheet 1", folder.path());
    ASSERT_EQ(run.status, 0) << name << run.err;
    const agent::Json out = agent::parse_json(run.out);
    EXPECT_EQ(out["sheet_names"], agent::Json::parse(R"(["명단","과목"])")) << name;
    EXPECT_EQ(out["sheet"], "과목") << name;
  }
}

}  // namespace
