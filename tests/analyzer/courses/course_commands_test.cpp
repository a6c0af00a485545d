// `agent_tool parse-courses` and `agent_tool inspect-applied`, run as
// support staff run them.
#include <gtest/gtest.h>

#include <fstream>

#include "agent/core/json.h"
#include "agent/platform/xlsx_writer.h"
#include "support/agent_tool_run.h"
#include "support/temp_folder.h"

namespace agent {
namespace {

using testing::ToolRun;

// Each test gets its own folder with one workbook and two JSON files, which the tool reads by
// path. The workbook lists 30101, who is absent from students.json, so exactly one of its three
// students stays unmatched.
class CourseCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A check table under a "1학기[택2]" label row.
    courses_ = folder_ / "신청 과목.xlsx";
    platform::write_xlsx_workbook(courses_, {{"신청",
                                              {{"학번", "이름", "1학기[택2]", "1학기[택2]", "1학기[택2]"},
                                               {nullptr, nullptr, "문학", "물리학", "화학"},
                                               {20101, "홍길동", "○", "○", nullptr},
                                               {20102, "김영희", "○", "○", "○"},
                                               {30101, "외부생", "○", nullptr, nullptr}}}});
    write(folder_ / "students.json", R"([{"student_id": "20101", "name": "홍길동"}, {"student_id": "20102", "name": "김영희"}])");
    // The inner key 3 has to agree with the --grade 3 passed below. 과학 allows one course at most,
    // so 20101 with 물리학 alone raises no error.
    write(folder_ / "curriculum.json", R"({"2025": {"selectable_by_grade": {"3": ["문학", "물리학", "화학"]},
      "selection_requirements": {"3": {"과학": {"minimum": 1, "maximum": 1, "courses": {"물리학": 4, "화학": 4}}}}}})");
  }

  // The temporary stream closes at the end of the statement, so the text is written out before the
  // tool starts.
  static void write(const std::filesystem::path& file, const std::string& text) { std::ofstream(file) << text; }

  // Quoting is needed because the arguments travel as one string and "신청 과목.xlsx" contains a
  // space.
  std::string path(const std::string& name) const { return testing::shell_quoted(folder_ / name); }

  ToolRun run(const std::string& arguments) { return testing::run_agent_tool(arguments, folder_.path()); }

  testing::TempFolder folder_;
  std::filesystem::path courses_;
};

TEST_F(CourseCommandsTest, ParseCoursesPrintsTheParse) {
  const ToolRun result = run("parse-courses " + path("신청 과목.xlsx"));
  ASSERT_EQ(result.status, 0) << result.err;
  const Json parse = parse_json(result.out);
  EXPECT_EQ(parse["format"], "wide");
  EXPECT_EQ(parse["subject_courses"], Json::array({"문학", "물리학", "화학"}));
  EXPECT_EQ(parse["student_count"], 3);
  EXPECT_EQ(parse["records"][1]["courses"], Json::array({"문학", "물리학", "화학"}));
  // Sheet rows count from 1: labels in row 1, course names in row 2, so 20102 stands in row 4.
  EXPECT_EQ(parse["records"][1]["source_rows"], Json::array({4}));
}

TEST_F(CourseCommandsTest, InspectAppliedPrintsTheInspection) {
  const ToolRun result = run("inspect-applied " + path("students.json") + " " + path("신청 과목.xlsx") +
                             " --curriculum " + path("curriculum.json") + " --grade 3 --preview-limit 1");
  ASSERT_EQ(result.status, 0) << result.err;
  const Json inspection = parse_json(result.out);
  EXPECT_EQ(inspection["unmatched_student_count"], 1);
  EXPECT_EQ(inspection["selection_error_count"], 1);  // 김영희 took both science courses
  // The limit holds the preview to one entry although the workbook has three students.
  EXPECT_EQ(inspection["preview"].size(), 1u);
  // Two of the three workbook students are in students.json, and 66.66... percent is rounded to
  // one decimal.
  EXPECT_EQ(inspection["student_match_rate"], 66.7);
}

TEST_F(CourseCommandsTest, BadArgumentsAndFilesFailWithAKoreanMessage) {
  const ToolRun usage = run("inspect-applied " + path("students.json"));
  EXPECT_EQ(usage.status, 1);
  EXPECT_EQ(usage.err,
            "사용법: agent_tool inspect-applied STUDENTS_JSON FILE --curriculum JSON_FILE --grade G [--preview-limit N]\n");

  // The file exists but is no workbook, so the failure comes from reading it, not from the
  // argument count.
  const ToolRun no_workbook = run("parse-courses " + path("students.json"));
  EXPECT_EQ(no_workbook.status, 1);
  EXPECT_NE(no_workbook.err.find("엑셀"), std::string::npos) << no_workbook.err;

  platform::write_xlsx_workbook(folder_ / "no_id.xlsx", {{"Sheet1", {{"이름", "과목명"}, {"홍길동", "문학"}}}});
  const ToolRun no_id = run("parse-courses " + path("no_id.xlsx"));
  EXPECT_EQ(no_id.status, 1);
  // The preview simply ends when the sheet has fewer than ten rows. The final newline is the
  // tool's, since the parser's message ends without one.
  EXPECT_EQ(no_id.err, "수강 과목 파일에서 '학번' 열을 찾지 못했습니다.\n\n첫 10행 미리보기:\n이름 / 과목명\n홍길동 / 문학\n");
}

}  // namespace
}  // namespace agent
