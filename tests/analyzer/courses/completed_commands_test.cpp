// `agent_tool inspect-completed`, run as support staff run it.
#include <gtest/gtest.h>

#include <fstream>

#include "agent/core/json.h"
#include "agent/platform/xlsx_writer.h"
#include "support/agent_tool_run.h"
#include "support/temp_folder.h"

namespace agent {
namespace {

using testing::ToolRun;

// Runs the command line tool on files in a temporary folder, so argument handling, exit status and
// output are tested together with the inspection. Each test gets its own fixture object and thus
// its own files.
class CompletedCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::write_xlsx_workbook(folder_ / "학생정보.xlsx",
                                  {{"학생정보",
                                    {{"학번", "이름", "입학년도", "현재학년", "진로희망", "희망대학", "희망학과"},
                                     {"20101", "홍길동", 2025, 2, "", "", ""},
                                     {"20102", "김영희", 2025, 2, "", "", ""}}}});
    platform::write_xlsx_workbook(folder_ / "기이수 1학년.xlsx", {{"1학년",
                                                                  {{"학번", "이름", "공통국어1", "공통수학1"},
                                                                   {20101, "홍길동", "O", "O"},
                                                                   {20102, "김영희", "O", nullptr}}}});
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the tool opens it. The document is keyed by the year at the top.
    std::ofstream(folder_ / "curriculum.json") << R"({"2025": {"all_by_grade": {"1": ["공통국어1", "공통수학1"]},
      "details": [{"과목": "공통국어1", "개설학년": [1]}, {"과목": "공통수학1", "개설학년": [1]}]}})";
  }

  // Quoting is needed because a name such as "기이수 1학년.xlsx" contains a space and would otherwise
  // reach the tool as two arguments.
  std::string path(const std::string& name) const { return testing::shell_quoted(folder_ / name); }

  ToolRun run(const std::string& arguments) { return testing::run_agent_tool(arguments, folder_.path()); }

  testing::TempFolder folder_;
};

TEST_F(CompletedCommandsTest, InspectCompletedPrintsTheInspection) {
  const ToolRun result = run("inspect-completed " + path("학생정보.xlsx") + " " + path("기이수 1학년.xlsx") +
                             " --curriculum " + path("curriculum.json") + " --grade 1 --preview-limit 1");
  ASSERT_EQ(result.status, 0) << result.err;
  const Json inspection = parse_json(result.out);
  EXPECT_EQ(inspection["format"], "wide_marker_matrix");
  EXPECT_EQ(inspection["valid"], true);
  // Two marks for 20101 and one for 20102.
  EXPECT_EQ(inspection["total_course_count"], 3);
  EXPECT_EQ(inspection["records"][1]["courses"], Json::array({"공통국어1"}));
  EXPECT_EQ(inspection["preview"].size(), 1u);
}

TEST_F(CompletedCommandsTest, BadArgumentsAndFilesPrintTheMessage) {
  // Each case gives the start of the expected message, so the rest of the text may change. The
  // cases cover a missing --curriculum, a grade that is no number, and a course file in the
  // roster's place.
  const struct {
    std::string arguments;
    std::string message_start;
  } cases[] = {
      {"inspect-completed " + path("학생정보.xlsx") + " " + path("기이수 1학년.xlsx") + " --grade 1",
       "사용법: agent_tool inspect-completed"},
      {"inspect-completed " + path("학생정보.xlsx") + " " + path("기이수 1학년.xlsx") + " --curriculum " +
           path("curriculum.json") + " --grade 일",
       "--grade 값은 정수여야 합니다"},
      {"inspect-completed " + path("기이수 1학년.xlsx") + " " + path("기이수 1학년.xlsx") + " --curriculum " +
           path("curriculum.json") + " --grade 1",
       ""},  // a course file is no roster: the header lookup's own message
  };
  for (const auto& c : cases) {
    const ToolRun result = run(c.arguments);
    EXPECT_EQ(result.status, 1) << c.arguments;
    // On failure the standard output stays empty, so a caller that parses it cannot take an error
    // text for a result.
    EXPECT_EQ(result.out, "") << c.arguments;
    EXPECT_FALSE(result.err.empty()) << c.arguments;
    // An empty message_start matches any text; for that case the check above, that something was
    // printed, is the one that counts.
    EXPECT_EQ(result.err.substr(0, c.message_start.size()), c.message_start) << c.arguments;
  }
}

}  // namespace
}  // namespace agent
