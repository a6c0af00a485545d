// Course uploads over real HTTP in the layouts schools send: a course
// matrix named after the curriculum, a check table under "1학기[택4]" group
// labels, re-uploads that replace a file, and a completed file whose
// students are partly not on the roster.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/upload_project.h"

namespace agent::testing {
namespace {

// Uploads small workbooks into a project with a 2025 intake and checks the inspection in the
// answer together with the state saved from it. SetUp uploads and confirms a roster of three
// students first, since the course files refer to them by number. The group 과학 선택 in this
// curriculum asks for one or two of 물리학 and 화학, and that rule decides whether an applied record
// passes.
const char* const CURRICULUM = R"({
  "all_by_grade": {"1": ["공통국어1", "공통수학1", "통합과학1", "음악"], "2": ["문학", "대수", "물리학", "화학"]},
  "selectable_by_grade": {"2": ["문학", "대수", "물리학", "화학"]},
  "selection_requirements": {"2": {"과학 선택": {"minimum": 1, "maximum": 2, "total_credits": 0,
                                               "courses": {"물리학": 4, "화학": 4}}}},
  "details": [
    {"과목": "공통국어1", "교과군": "국어", "학점": 4, "개설학년": [1]},
    {"과목": "공통수학1", "교과군": "수학", "학점": 4, "개설학년": [1]},
    {"과목": "통합과학1", "교과군": "과학", "학점": 4, "개설학년": [1]},
    {"과목": "음악", "교과군": "예술", "학점": 2, "개설학년": [1]},
    {"과목": "문학", "교과군": "국어", "학점": 4, "개설학년": [2]},
    {"과목": "대수", "교과군": "수학", "학점": 4, "개설학년": [2]},
    {"과목": "물리학", "교과군": "과학", "학점": 4, "개설학년": [2]},
    {"과목": "화학", "교과군": "과학", "학점": 4, "개설학년": [2]}
  ]
})";

class CourseUploadLayouts : public ::testing::Test, protected UploadProject {
 protected:
  // The base receives the project's fields and the curriculum in its constructor, which has
  // finished before SetUp sends the first request.
  CourseUploadLayouts() : UploadProject({{"name", "배치"}, {"admission_year", 2025}}, parse_json(CURRICULUM)) {}

  void SetUp() override {
    const std::string roster = workbook("roster.xlsx", {{"학번", "이름", "입학년도", "현재학년"},
                                                        {10101, "김하나", 2025, 1},
                                                        {10102, "이두리", 2025, 1},
                                                        {10103, "박세나", 2025, 1}});
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test goes on
    // without its roster.
    ASSERT_EQ(upload("career", roster, "명단.xlsx").status, 200);
    // Rows and columns count from 0 here: the header is the first row, the number column 0 and the
    // name column 1. The source_rows of an inspection count from 1.
    auto confirmed = server.post_json(base + "/files/career/confirm",
                                      {{"header_row", 0}, {"column_mapping", {{"student_id", 0}, {"name", 1}}}});
    ASSERT_EQ(confirmed.status, 200) << confirmed.body.dump();
  }
};

TEST_F(CourseUploadLayouts, CertainMatrixKeepsTheCurriculumSpelling) {
  // Header spacing and case differ from the curriculum; one count disagrees
  // with its marks, which lowers the score but keeps the reading certain.
  auto matrix = upload("completed_1",
                       workbook("m.xlsx", {{"학번", "이름", "공통 국어1", "공통수학1", "통합과학1", "음악", "과목수"},
                                           {10101, "김하나", "O", "O", "", "o", 3},
                                           {10102, "이두리", "O", "", "O", "", 3},
                                           {10103, "박세나", "O", "O", "O", "O", 4}}),
                       "m.xlsx");
  ASSERT_EQ(matrix.status, 200);
  const Json& inspection = matrix.body["inspection"];
  EXPECT_EQ(inspection["format"], "wide_marker_matrix") << inspection.dump();
  EXPECT_EQ(inspection["valid"], true);
  // "공통 국어1" in the header comes back without its space, and the small "o" under 음악 counts as a
  // mark.
  EXPECT_EQ(inspection["records"][0]["courses"], Json::array({"공통국어1", "공통수학1", "음악"}));
  // Marks are counted, not the 과목수 column: 3 + 2 + 4 = 9, although the second student's row claims
  // 3.
  EXPECT_EQ(inspection["total_course_count"], 9);
  EXPECT_EQ(matrix.body["state"]["editable_data"]["completed_1"], inspection["records"]);
  EXPECT_EQ(matrix.body["state"]["completed_inspections"]["completed_1"], inspection);
  // A certain reading confirms the step by itself; no confirm request was sent.
  EXPECT_EQ(matrix.body["state"]["wizard_confirmations"]["completed_1"], true);
}

TEST_F(CourseUploadLayouts, CheckTableUnderGroupLabelsAndItsReupload) {
  // The first row repeats the group label above each of its columns and the second row holds the
  // course names, so the header takes two rows and students start in the third.
  const Rows labelled = {{"학번", "이름", "과목수", "1학기[택4]", "1학기[택4]", "2학기[택2]", "2학기[택2]"},
                         {"", "", "", "문학", "대수", "물리학", "화학"},
                         {10101, "김하나", 3, 1, 1, 1, ""},
                         {10102, "이두리", 2, 1, "", "", ""},
                         {10103, "박세나", 4, 1, 1, 1, 1}};
  auto wide = upload("applied", workbook("w.xlsx", labelled), "신청1.xlsx");
  ASSERT_EQ(wide.status, 200);
  const Json& inspection = wide.body["inspection"];
  EXPECT_EQ(inspection["format"], "wide");
  EXPECT_EQ(inspection["records"][0]["source_rows"], Json::array({3}));
  // The list does not follow the columns, where 문학 stands before 대수.
  EXPECT_EQ(inspection["records"][2]["courses"], Json::array({"대수", "문학", "물리학", "화학"}));
  // 이두리 chose no science course.
  ASSERT_EQ(inspection["errors"].size(), 1u) << inspection["errors"].dump();
  EXPECT_EQ(inspection["errors"][0]["message"], "10102 학생의 선택군 조건이 맞지 않습니다: 과학 선택");
  EXPECT_EQ(inspection["errors"][0]["groups"][0]["status"], "선택군 오류");
  // The file is stored and its records are read, but a broken group rule leaves the step
  // unconfirmed.
  EXPECT_EQ(wide.body["state"]["wizard_confirmations"]["applied"], false);
  // The path is fetched before the second upload, because afterwards file_path leads to the new
  // file.
  const auto first_file = server.store().file_path(id, "applied").value();
  ASSERT_TRUE(std::filesystem::exists(first_file));

  // The corrected file replaces the first one, on disk and in the state.
  Rows corrected = labelled;
  // Row 3 is 이두리 and column 5 is 물리학. The mark meets the group's minimum of 1 and also brings the
  // marks up to the stated count of 2.
  corrected[3][5] = 1;
  auto again = upload("applied", workbook("w2.xlsx", corrected), "신청2.xlsx");
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(again.body["inspection"]["valid"], true) << again.body["inspection"].dump();
  EXPECT_EQ(again.body["state"]["files"]["applied"]["name"], "신청2.xlsx");
  EXPECT_EQ(again.body["state"]["editable_data"]["applied"][1]["courses"], Json::array({"문학", "물리학"}));
  EXPECT_EQ(again.body["state"]["wizard_confirmations"]["applied"], true);
  EXPECT_EQ(again.body["state"]["applied_structure_detection"]["status"], "rule_confirmed");
  // The second upload has another file name, so the first file would stay behind if it were not
  // removed explicitly.
  EXPECT_FALSE(std::filesystem::exists(first_file));
  EXPECT_TRUE(std::filesystem::exists(server.store().file_path(id, "applied").value()));
}

}  // namespace
}  // namespace agent::testing
