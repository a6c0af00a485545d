// `agent_tool detect-roster` and `agent_tool inspect-roster`, run as support
// staff run them.
#include <gtest/gtest.h>

#include <fstream>

#include "agent/core/json.h"
#include "agent/platform/xlsx_writer.h"
#include "support/agent_tool_run.h"
#include "support/temp_folder.h"

namespace agent {
namespace {

using testing::ToolRun;

// SetUp writes a fresh workbook before each test, and the commands then get its path as an
// argument.
class RosterCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    roster_ = folder_ / "명단.xlsx";
    // The title and the blank row push the header to the third row, which is index 2 when counted
    // from 0.
    std::vector<std::vector<Json>> rows = {{"2학년 명단"}, {}, {"학년", "반", "번호", "이름", "희망대학"}};
    // Grade 2, class 1 and number i compose to "20101" through "20105", with class and number
    // padded to two digits.
    for (int i = 1; i <= 5; ++i) rows.push_back({2, 1, i, "김철수", "가나대학교"});
    // The cover sheet takes position 0, so the roster is the sheet that --sheet 1 picks.
    platform::write_xlsx_workbook(roster_, {{"표지", {{"안내"}}}, {"명단", rows}});
  }

  ToolRun run(const std::string& arguments) { return testing::run_agent_tool(arguments, folder_.path()); }

  std::string quoted_roster() const { return testing::shell_quoted(roster_); }

  testing::TempFolder folder_;
  std::filesystem::path roster_;
};

TEST_F(RosterCommandsTest, DetectPrintsTheDetectionResult) {
  const ToolRun result = run("detect-roster " + quoted_roster());
  ASSERT_EQ(result.status, 0) << result.err;
  const Json detection = parse_json(result.out);
  EXPECT_EQ(detection["best_candidate"]["sheet_name"], "명단");
  EXPECT_EQ(detection["best_candidate"]["header_row"], 2);
  // The header has grade, class and number columns but no student-number column, so the number
  // must be composed from its parts.
  EXPECT_EQ(detection["best_candidate"]["suggested_mapping"]["id_mode"], "components");
  EXPECT_EQ(detection["best_candidate"]["preview"][4]["student_id"], "20105");
}

TEST_F(RosterCommandsTest, InspectTakesTheConfirmedLayout) {
  // Mapping values are column positions counted from 0. The mapping is JSON inside single quotes
  // so that the shell passes it on as one argument.
  const ToolRun result = run("inspect-roster " + quoted_roster() +
                             " --sheet 1 --header-row 2 --admission-year 2025 --grade 3 --mini"
                             " --mapping '{\"id_mode\": \"components\", \"grade\": 0, \"class\": 1, \"number\": 2, "
                             "\"name\": 3}'");
  ASSERT_EQ(result.status, 0) << result.err;
  const Json inspection = parse_json(result.out);
  EXPECT_EQ(inspection["student_count"], 5);
  EXPECT_EQ(inspection["records"][0]["student_id"], "20101");
  // Record rows count from 1, unlike --header-row: title 1, blank 2, header 3, first student 4.
  EXPECT_EQ(inspection["records"][0]["row"], 4);
  EXPECT_EQ(inspection["records"][0]["admission_year"], 2025);
  // The roster's grade column says 2; the project expects 3.
  EXPECT_EQ(inspection["error_count"], 5);
  // The roster has no major column, which outside mini mode would bring a warning for each
  // student.
  EXPECT_EQ(inspection["warning_count"], 0);
}

TEST_F(RosterCommandsTest, BadArgumentsAndFilesFailWithAMessage) {
  // The sheet has 8 rows, so header index 9 lies past its end, while "둘" already fails as an
  // argument before a row is looked up. A mapping with nothing but a name column is refused for
  // its missing student number.
  struct Case {
    std::string arguments;
    std::string message;
  } cases[] = {
      {"inspect-roster " + quoted_roster() + " --header-row 둘", "--header-row 값이 정수가 아닙니다: 둘\n"},
      {"inspect-roster " + quoted_roster() + " --header-row 9", "선택한 헤더 행이 올바르지 않습니다.\n"},
      {"inspect-roster " + quoted_roster() + " --sheet 1 --header-row 2 --mapping '{\"name\": 3}'",
       "student_id 열이 선택되지 않았습니다.\n"},
      {"detect-roster", "사용법: agent_tool detect-roster FILE\n"},
  };
  for (const Case& c : cases) {
    const ToolRun result = run(c.arguments);
    EXPECT_EQ(result.status, 1) << c.arguments;
    // The whole of stderr is compared, so a failure prints one message with its newline and leaves
    // stdout empty.
    EXPECT_EQ(result.err, c.message) << c.arguments;
    EXPECT_EQ(result.out, "") << c.arguments;
  }
  // For a file that is not there, the status and the presence of a message are checked, but not
  // its wording.
  const ToolRun missing = run("detect-roster '" + (folder_ / "없음.xlsx").string() + "'");
  EXPECT_EQ(missing.status, 1);
  EXPECT_FALSE(missing.err.empty());
}

}  // namespace
}  // namespace agent
