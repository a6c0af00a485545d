// Stored uploads, file paths and the normalised analysis workbooks.
#include <gtest/gtest.h>

#include <fstream>

#include "agent/core/failure.h"
#include "agent/platform/spreadsheet/workbook_reader.h"
#include "agent/project_store/project_store.h"
#include "support/temp_folder.h"

namespace agent {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

std::vector<std::string> files_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class StoredInputsTest : public ::testing::Test {
 protected:
  TempFolder folder;
  ProjectStore store{folder.path()};
  std::string id = store.create_project(Json("입력"))["project"]["id"];
};

TEST_F(StoredInputsTest, OneFilePerFieldAndTheEntryDescribesIt) {
  store.save_upload(id, "career", {"명단 1.xlsx", "first"});
  store.save_upload(id, "completed_1", {"grade1.xlsx", "g1"});
  store.save_upload(id, "completed_2", {"grade2.xlsx", "g2"});
  Json entry = store.save_upload(id, " career ", {"명단:2.xlsx", "second!"});
  EXPECT_EQ(entry, (Json{{"name", "명단2.xlsx"}, {"path", "uploads/career_명단2.xlsx"}, {"size", 7}}));
  EXPECT_EQ(files_in(store.project_dir(id) / "uploads"),
            (std::vector<std::string>{"career_명단2.xlsx", "completed_1_grade1.xlsx", "completed_2_grade2.xlsx"}));
  EXPECT_EQ(store.load_state(id)["files"]["career"], entry);
  Json unnamed = store.save_upload(id, "varnel", {"", "v"});
  EXPECT_EQ(unnamed["path"], "uploads/varnel_varnel.xlsx");
  try {
    store.save_upload(id, "photo", {"a.png", "x"});
    FAIL();
  } catch (const Failure& failure) {
    EXPECT_STREQ(failure.what(), "지원하지 않는 파일 항목입니다.");
  }
}

TEST_F(StoredInputsTest, FilePathStaysInsideTheProject) {
  EXPECT_FALSE(store.file_path(id, "career").has_value());
  store.save_upload(id, "career", {"a.xlsx", "x"});
  EXPECT_EQ(store.file_path(id, "career")->filename(), "career_a.xlsx");
  for (const char* path : {"../../outside.xlsx", "/etc/passwd", "uploads/../../x", "."}) {
    store.update_state(id, [&](Json& state) { state["files"]["career"]["path"] = path; });
    try {
      store.file_path(id, "career");
      FAIL() << path;
    } catch (const Failure& failure) {
      EXPECT_STREQ(failure.what(), "프로젝트 파일 경로가 올바르지 않습니다.") << path;
    }
  }
}

TEST_F(StoredInputsTest, AnalysisWorkbooksComeFromTheEditableRecords) {
  store.save_upload(id, "completed_1", {"c1.xlsx", "x"});
  store.update_state(id, [](Json& state) {
    state["editable_data"]["students"] = Json::array(
        {{{"student_id", "20101"}, {"name", "김하나"}, {"admission_year", 2024}, {"current_grade", 1},
          {"career", "의사"}, {"university", "한국대"}, {"major", "의예과"}},
         {{"student_id", "20102"}, {"name", "=SUM(A1)"}}});
    state["editable_data"]["completed_1"] = Json::array(
        {{{"student_id", " 20101 "}, {"name", "김하나"}, {"courses", {"국어", " ", " 수학 "}}},
         {{"학번", "20102"}, {"이름", "이둘"}, {"이수과목", "통합과학"}},
         {{"student_id", "20103"}, {"name", "삼"}, {"courses", Json::array()}}});
    state["editable_data"]["applied"] = Json::array({{{"student_id", "20101"}, {"name", "김하나"}, {"courses", {"물리학"}}}});
  });
  AnalysisInputs inputs = store.build_analysis_inputs(id);
  ASSERT_EQ(inputs.completed.size(), 1u) << "no completed_2 file and no records: no workbook";
  EXPECT_EQ(inputs.completed[0].filename(), "completed_1.xlsx");
  EXPECT_FALSE(inputs.applied.has_value()) << "no stored applied file";
  EXPECT_FALSE(inputs.recommendation.has_value());

  platform::SheetGrid students = platform::read_sheet(inputs.career, 0);
  EXPECT_EQ(students.name, "학생정보");
  ASSERT_EQ(students.rows.size(), 3u);
  EXPECT_EQ(students.rows[0], (std::vector<std::string>{"학번", "이름", "입학년도", "현재학년", "진로희망", "희망대학", "희망학과"}));
  EXPECT_EQ(students.rows[1], (std::vector<std::string>{"20101", "김하나", "2024", "1", "의사", "한국대", "의예과"}));
  EXPECT_EQ(students.rows[2][1], "=SUM(A1)") << "a text that looks like a formula stays text";

  platform::SheetGrid completed = platform::read_sheet(inputs.completed[0], 0);
  EXPECT_EQ(completed.name, "1학년 이수과목");
  EXPECT_EQ(completed.rows, (std::vector<std::vector<std::string>>{{"학번", "이름", "과목명"},
                                                                  {"20101", "김하나", "국어"},
                                                                  {"20101", "김하나", "수학"},
                                                                  {"20102", "이둘", "통합과학"}}));

  store.save_upload(id, "applied", {"a.xlsx", "x"});
  inputs = store.build_analysis_inputs(id);
  ASSERT_TRUE(inputs.applied.has_value());
  platform::SheetGrid applied = platform::read_sheet(*inputs.applied, 0);
  EXPECT_EQ(applied.name, "신청과목");
  EXPECT_EQ(applied.rows.back(), (std::vector<std::string>{"20101", "김하나", "물리학"}));
  // Only final workbooks remain in the folder.
  EXPECT_EQ(files_in(store.project_dir(id) / "normalized"),
            (std::vector<std::string>{"applied_courses.xlsx", "completed_1.xlsx", "student_information.xlsx"}));

  // A stored grade-two file whose records name no course (blank texts only)
  // is a grade without courses: no workbook of the header alone.
  store.save_upload(id, "completed_2", {"c2.xlsx", "x"});
  store.update_state(id, [](Json& state) {
    state["editable_data"]["completed_2"] =
        Json::array({{{"student_id", "20101"}, {"courses", {" ", ""}}}, {{"student_id", "20102"}, {"courses", nullptr}}});
  });
  EXPECT_EQ(store.build_analysis_inputs(id).completed.size(), 1u);
  EXPECT_FALSE(completed_records_hold_courses(store.load_state(id)["editable_data"]["completed_2"]));
  EXPECT_TRUE(completed_records_hold_courses(Json::array({{{"이수과목", " 문학 "}}})));
}

}  // namespace
TEST_F(StoredInputsTest, AStudentsRunReadsTheirRowsOrTheWholeWorkbookWhenTheyHaveNone) {
  store.save_upload(id, "completed_1", {"c1.xlsx", "x"});
  store.save_upload(id, "applied", {"a.xlsx", "x"});
  store.update_state(id, [](Json& state) {
    state["editable_data"]["students"] = Json::array({{{"student_id", "20101"}, {"name", "김하나"}},
                                                     {{"student_id", "20102"}, {"name", "이둘"}},
                                                     {{"student_id", "20103"}, {"name", "삼"}}});
    state["editable_data"]["completed_1"] = Json::array({{{"student_id", "20101"}, {"courses", {"국어"}}},
                                                        {{"student_id", " 20102 "}, {"courses", {"수학", "영어"}}}});
    state["editable_data"]["applied"] = Json::array({{{"student_id", "20101"}, {"courses", {"물리학"}}}});
  });
  const Json state = store.load_state(id);
  const AnalysisInputs full = store.build_analysis_inputs(id, state);
  TempFolder scratch;
  const AnalysisInputs narrowed = store.build_student_analysis_inputs(id, state, {"20102", "20103"}, scratch.path());

  EXPECT_EQ(narrowed.career, scratch.path() / "student_information.xlsx");
  std::vector<std::string> ids;
  for (const auto& row : platform::read_sheet(narrowed.career, 0).rows) ids.push_back(row[0]);
  EXPECT_EQ(ids, (std::vector<std::string>{"학번", "20102", "20103"}));
  ASSERT_EQ(narrowed.completed.size(), 1u);
  EXPECT_EQ(platform::read_sheet(narrowed.completed[0], 0).rows,
            (std::vector<std::vector<std::string>>{{"학번", "이름", "과목명"}, {"20102", "", "수학"}, {"20102", "", "영어"}}));
  // Neither student applied for anything: the run reads the whole workbook.
  EXPECT_EQ(narrowed.applied, full.applied);
}

}  // namespace agent
