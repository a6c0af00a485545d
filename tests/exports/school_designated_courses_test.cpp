// Which courses are school-designated, as every export sees it: a bundle
// whose 물리학 has the course type "학생 선택" (with a blank) is analysed
// over HTTP, and the results workbook's "학교지정과목" and "과목별 신청 현황"
// sheets and the report's course matrix all take 물리학 as a student's
// choice, as the analysis does, while 문학 stays designated.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "agent/analyzer/rules/curriculum.h"
#include "agent/platform/atomic_file.h"
#include "agent/pdf_exporter/matrix.h"
#include "agent/platform/spreadsheet/workbook_reader.h"
#include "support/agent_test_server.h"
#include "support/temp_folder.h"

namespace agent::testing {
namespace {

const char* const CURRICULUM = R"({
  "selectable_by_grade": {"2": ["물리학", "화학"]},
  "all_by_grade": {"1": ["공통국어1"], "2": ["문학", "물리학", "화학"]},
  "details": [
    {"과목": "공통국어1", "교과군": "국어", "학점": 8, "이수구분": "학교지정", "개설학년": [1]},
    {"과목": "문학", "교과군": "국어", "학점": 4, "이수구분": "학교지정", "개설학년": [2]},
    {"과목": "물리학", "교과군": "과학", "학점": 4, "이수구분": "학생 선택", "개설학년": [2]},
    {"과목": "화학", "교과군": "과학", "학점": 4, "이수구분": "학생선택", "개설학년": [2]}
  ]
})";

// The rows of a sheet keyed by their "과목" column, each as column to text.
std::map<std::string, std::map<std::string, std::string>> rows_by_course(const platform::SheetGrid& sheet) {
  std::map<std::string, std::map<std::string, std::string>> rows;
  if (sheet.rows.empty()) return rows;
  const std::vector<std::string>& header = sheet.rows.front();
  const size_t course = std::find(header.begin(), header.end(), "과목") - header.begin();
  for (size_t r = 1; r < sheet.rows.size(); ++r) {
    auto& row = rows[sheet.rows[r].at(course)];
    for (size_t c = 0; c < header.size(); ++c) row[header[c]] = sheet.rows[r][c];
  }
  return rows;
}

std::vector<std::string> kinds_of(const pdf::CourseMatrix& matrix, const std::string& name) {
  static const char* kinds[] = {"fixed", "planned_fixed", "applied", "varnel", "completed"};
  std::vector<std::string> found;
  for (int grade = 1; grade <= 3; ++grade) {
    for (std::string_view area : pdf::MATRIX_AREAS) {
      for (const pdf::MatrixEntry& entry : matrix.at(grade, area)) {
        if (entry.name == name) {
          found.push_back(std::to_string(grade) + " " + std::string(area) + " " + kinds[static_cast<int>(entry.kind)]);
        }
      }
    }
  }
  return found;
}

TEST(SchoolDesignatedCourses, TheCurriculumRuleReadsTheCourseTypeInComparisonForm) {
  const Json curriculum = parse_json(CURRICULUM);
  EXPECT_EQ(analyzer::school_designated_courses(curriculum, 2), (std::set<std::string>{"문학"}));
  EXPECT_EQ(analyzer::load_curriculum_object(curriculum, "2025").school_fixed_by_grade.at(2),
            analyzer::school_designated_courses(curriculum, 2))
      << "the loaded curriculum and the query are one rule";
  struct Case {
    Json detail;
    bool designated;
    std::vector<int64_t> grades;
  };
  const Case cases[] = {
      {{{"과목", "물리학"}, {"이수구분", " 학생 선택 "}, {"개설학년", {2}}}, false, {}},
      {{{"과목", "문학"}, {"이수구분", "학교지정"}, {"개설학년", {1, "2", "3학년", 4}}}, true, {1, 2}},
      {{{"과목", "체육"}, {"개설학년", 3}}, true, {3}},  // no type: not a student's choice
      {{{"과목", " "}, {"이수구분", "학교지정"}, {"개설학년", {1}}}, false, {}},
      {Json("문학"), false, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(analyzer::is_school_designated(c.detail), c.designated) << c.detail.dump();
    EXPECT_EQ(analyzer::school_designated_grades(c.detail), c.grades) << c.detail.dump();
  }
  EXPECT_TRUE(analyzer::school_designated_courses(Json("x"), 2).empty());
}

TEST(SchoolDesignatedCourses, EveryExportTakesAStudentChoiceWrittenWithABlankAsOne) {
  AgentTestServer server;
  TempFolder scratch;
  const std::string id = server.create_project({{"name", "지정과목"}, {"admission_year", 2025}});
  const std::string base = "/api/projects/" + id;
  ASSERT_EQ(server.post_json(base + "/bundle", {{"curriculum", parse_json(CURRICULUM)}}).status, 200);
  ASSERT_EQ(server.put_json(base + "/analysis-options", {{"mode", "mini"}}).status, 200);
  ProjectStore& store = server.store();
  for (const char* field : {"career", "completed_1", "applied"}) store.save_upload(id, field, {"x.xlsx", "stored"});
  store.update_state(id, [](Json& state) {
    state["wizard_confirmations"].update({{"career", true}, {"completed_1", true}, {"applied", true}});
    Json students = Json::array(), completed = Json::array(), applied = Json::array();
    const Json choices[] = {{"물리학"}, {"화학"}, {"물리학", "화학"}};
    for (int i = 0; i < 3; ++i) {
      const std::string sid = std::to_string(10101 + i);
      students.push_back({{"student_id", sid}, {"name", "학생" + std::to_string(i + 1)}, {"admission_year", 2025},
                          {"current_grade", 1}, {"career", ""}, {"university", ""}, {"major", ""}});
      completed.push_back({{"student_id", sid}, {"courses", {"공통국어1"}}, {"matched", true}, {"source_rows", Json::array()}});
      applied.push_back({{"student_id", sid}, {"courses", choices[i]}, {"matched", true}, {"source_rows", Json::array()}});
    }
    state["editable_data"] = {{"students", students}, {"completed_1", completed}, {"completed_2", Json::array()},
                              {"applied", applied}};
  });
  const auto analysis = server.post_json(base + "/analyze", Json::object());
  ASSERT_EQ(analysis.status, 200) << analysis.body.dump();

  // The analysis: 물리학 is a choice of grade 2, 문학 designated there.
  const Json state = store.load_state(id);
  const Json& first = state["analysis_results"]["전체결과"].at(0);
  ASSERT_EQ(first["학번"], "10101");
  EXPECT_EQ(parse_json(first["학교지정과목학년별"].get<std::string>())["2"], Json::array({"문학"}));

  // The workbook, downloaded over HTTP.
  auto download = server.client()->Get((base + "/results.xlsx").c_str());
  ASSERT_TRUE(download);
  ASSERT_EQ(download->status, 200) << download->body;
  const auto file = scratch / "results.xlsx";
  write_file_atomically(file, download->body);

  const auto designated = rows_by_course(platform::read_sheet(file, "학교지정과목"));
  EXPECT_EQ(designated.count("물리학"), 0u) << "a student's choice is no designated course";
  ASSERT_EQ(designated.count("문학"), 1u);
  EXPECT_EQ(designated.at("문학").at("구분"), "이수 예정");
  EXPECT_EQ(designated.at("공통국어1").at("구분"), "현재까지 이수");

  // Course demand: 물리학 counts its two applicants, 문학 every student.
  const auto demand = rows_by_course(platform::read_sheet(file, "과목별 신청 현황"));
  EXPECT_EQ(demand.at("물리학").at("신청 인원"), "2");
  EXPECT_EQ(demand.at("화학").at("신청 인원"), "2");
  EXPECT_EQ(demand.at("문학").at("신청 인원"), "3");

  // The report's course matrix of the first student, from the stored row and
  // the snapshot as the report reads them: 물리학 is applied for, 문학 a
  // designated course still to come.
  const pdf::CourseMatrix matrix = pdf::place_student_courses(first, &state["curriculum_snapshot"]);
  EXPECT_EQ(kinds_of(matrix, "물리학"), (std::vector<std::string>{"2 과학 applied"}));
  EXPECT_EQ(kinds_of(matrix, "문학"), (std::vector<std::string>{"2 국어 planned_fixed"}));
}

}  // namespace
}  // namespace agent::testing
