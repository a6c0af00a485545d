// School students across projects, name matching, re-analysis marking and
// the analysis workbook of a project.
#include <gtest/gtest.h>

#include "agent/core/failure.h"
#include "agent/platform/spreadsheet/workbook_reader.h"
#include "agent/project_store/project_store.h"
#include "agent/varnel/analysis_file.h"
#include "agent/state_rules/school_students.h"
#include "agent/state_rules/varnel_reanalysis.h"
#include "agent/varnel/records.h"
#include "agent/varnel/students.h"
#include "support/temp_folder.h"

namespace agent::varnel {
namespace {

Json student(const std::string& id, const std::string& name, const Json& year = Json()) {
  Json record = {{"student_id", id}, {"name", name}};
  if (!year.is_null()) record["admission_year"] = year;
  return record;
}

class VarnelSchoolTest : public ::testing::Test {
 protected:
  testing::TempFolder folder;
  ProjectStore store{folder / "data"};

  std::string project(const std::string& school, int year, const Json& students, const Json& rows = Json()) {
    const Json state = store.create_project("p", school, "학교", year);
    const std::string id = state["project"]["id"];
    store.update_state(id, [&](Json& s) {
      s["editable_data"]["students"] = students;
      if (!rows.is_null()) s["analysis_results"] = {{"전체결과", rows}};
    });
    return id;
  }
};

TEST_F(VarnelSchoolTest, StudentsOfTheSchoolAndNameMatching) {
  project("s1", 2024, Json::array({student("20101.0", " 김 하늘 "), student("20102", "이바다"), student("", "빈")}));
  project("s1", 2025, Json::array({student("10101", "김하늘"), student("10102", "박산", "2023")}));
  project("s2", 2025, Json::array({student("10101", "다른학교")}));
  const Json students = state_rules::collect_school_students(store, " s1 ");
  ASSERT_EQ(students.size(), 4u) << students.dump();
  std::multiset<std::string> seen;
  for (const Json& s : students) seen.insert(s["student_id"].get<std::string>() + "/" + s["admission_year"].get<std::string>());
  EXPECT_EQ(seen, (std::multiset<std::string>{"20101/2024", "20102/2024", "10101/2025", "10102/2023"}));

  Json registrations = {{{"student_id", "20307"}, {"name", "김하늘"}, {"grade", 2}, {"class_number", 3},
                         {"student_number", 7}, {"center_school", "c"}, {"course_name", "x"}},
                        {{"student_id", "20308"}, {"name", "이 바다"}, {"grade", 2}, {"class_number", 3},
                         {"student_number", 8}},
                        {{"student_id", "20309"}, {"name", "없음"}, {"grade", 2}}};
  const Json result = match_varnel_students_by_name(registrations, students);
  ASSERT_EQ(result["records"].size(), 1u);
  EXPECT_EQ(result["records"][0]["student_id"], "20102");
  EXPECT_EQ(result["records"][0]["source_student_id"], "20308");
  EXPECT_EQ(result["records"][0]["student_admission_year"], "2024");
  EXPECT_EQ(result["records"][0]["student_match_method"], "이름 자동 매칭");
  ASSERT_EQ(result["ambiguities"].size(), 1u);
  const Json& ambiguity = result["ambiguities"][0];
  EXPECT_EQ(ambiguity["ambiguity_id"].get<std::string>().size(), 20u);
  EXPECT_EQ(ambiguity["candidates"].size(), 2u);
  EXPECT_EQ(ambiguity["registration"]["source_grade"], 2);
  ASSERT_EQ(result["unmatched"].size(), 1u);
  EXPECT_EQ(result["unmatched"][0]["reason"], "현재 프로젝트 학생 명단에서 이름이 일치하는 학생을 찾지 못했습니다.");
}

TEST_F(VarnelSchoolTest, MarkingKeepsToTheAdmissionYearAndMergesResultRecords) {
  // Student number 20101 exists in two projects of the school: admitted 2024
  // (now in grade 2) and admitted 2023 (the project still lists its grade 2).
  const Json old_records = Json::array({{{"등록ID", "old"}, {"학기키", "2024-1"}, {"과목", "지난과목"}}});
  const std::string current = project("s1", 2024, Json::array({student("20101", "김하늘")}),
                                      Json::array({{{"학번", "20101"}, {"바넬과목정보", dump_cell_json(old_records)}}}));
  const std::string earlier = project("s1", 2023, Json::array({student("20101", "다른학생")}));
  const std::string other_school = project("s2", 2024, Json::array({student("20101", "남")}));
  const Json untouched_earlier = store.load_state(earlier);

  Json registration = {{"student_id", "20101"}, {"name", "김하늘"}, {"course_name", " 심화 수학Ⅰ "},
                       {"registration_id", "r1"}, {"period_key", "2025-1"}, {"student_admission_year", 2024},
                       {"credits", 3}, {"grade", 2}, {"actual_grade", 2}, {"semester", 1}, {"academic_year", 2025}};
  state_rules::mark_varnel_students_for_reanalysis(store, "s1", Json::array({registration}), "바넬 학생 명단 등록");
  registration["course_name"] = "물리학";
  registration["registration_id"] = "r2";
  state_rules::mark_varnel_students_for_reanalysis(store, "s1", Json::array({registration}), "바넬 학생 명단 등록");

  const Json state = store.load_state(current);
  const Json& entry = state["analysis_pending_students"]["20101"];
  EXPECT_EQ(entry["reasons"], Json::array({"바넬 학생 명단 등록"}));
  EXPECT_EQ(entry["course_names"], Json::array({"심화 수학Ⅰ", "물리학"}));
  EXPECT_EQ(entry["name"], "김하늘");
  const Json& row_records = state["analysis_results"]["전체결과"][0]["바넬과목정보"];
  ASSERT_TRUE(row_records.is_array());
  ASSERT_EQ(row_records.size(), 3u);
  EXPECT_EQ(row_records[0]["등록ID"], "old");
  EXPECT_EQ(row_records[1]["표시과목"], "(바)심화 수학Ⅰ");
  EXPECT_EQ(row_records[1]["학점"], 3);
  EXPECT_EQ(row_records[1]["이수상태"], "수강중");
  EXPECT_EQ(row_records[2]["등록ID"], "r2");
  EXPECT_EQ(store.load_state(earlier), untouched_earlier) << "another admission year's 20101 is left alone";
  EXPECT_FALSE(store.load_state(other_school).contains("analysis_pending_students") &&
               !store.load_state(other_school)["analysis_pending_students"].empty());

  // Without a known admission year the number alone decides.
  registration.erase("student_admission_year");
  state_rules::mark_varnel_students_for_reanalysis(store, "s1", Json::array({registration}), "바넬 수강정보 변경");
  EXPECT_TRUE(store.load_state(earlier)["analysis_pending_students"].contains("20101"));

  state_rules::remove_varnel_from_analysis_results(store, "s1", "r1");
  const Json after = store.load_state(current)["analysis_results"]["전체결과"][0]["바넬과목정보"];
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1]["등록ID"], "r2");
}

TEST_F(VarnelSchoolTest, AnalysisWorkbookRowsErrorsAndBasis) {
  auto registration = [](const std::string& id, int grade, const std::string& status, Json extra = Json::object()) {
    Json r = {{"registration_id", id}, {"student_id", "2010" + id}, {"name", "학생" + id}, {"grade", grade},
              {"matched", true}, {"course_status", "개설"}, {"course_name", "과목" + id}, {"credits", 3},
              {"subject_group", "수학"}, {"completion_status", status}, {"course_type", "공동"},
              {"center_school", "중심고"}};
    r.update(extra);
    return r;
  };
  Json document = new_varnel_document();
  document["schools"]["s1"] = {
      {"periods",
       {{"2025-1",
         {{"academic_year", 2025},
          {"semester", 1},
          {"catalog_version", "v1"},
          {"registrations",
           {registration("1", 2, "이수"), registration("2", 2, "수강중"), registration("3", 1, "수강중"),
            registration("4", 2, "수강중", {{"matched", false}}),
            registration("5", 2, "수강중", {{"course_status", "폐강"}}),
            registration("6", 2, "수강중", {{"curriculum_duplicate", true}}),
            registration("7", 2, "수강중", {{"curriculum_duplicate", true}, {"curriculum_exception", true}}),
            registration("8", 2, "", {{"grade", nullptr}})}}}},
        {"2024-2", {{"academic_year", 2024}, {"semester", 2}, {"registrations", {registration("9", 2, "수강중")}}}}}}};
  testing::TempFolder out;
  const Json project = {{"school_id", " s1 "}, {"admission_year", 2024}, {"target_grade", 2}};
  const VarnelAnalysisFile file = build_varnel_analysis_file(document, project, out.path());
  ASSERT_TRUE(file.workbook);
  const platform::SheetGrid sheet = platform::read_sheet(*file.workbook, 0);
  EXPECT_EQ(sheet.name, "바넬");
  ASSERT_EQ(sheet.rows.size(), 4u);
  EXPECT_EQ(sheet.rows[0][0], "등록ID");
  EXPECT_EQ(sheet.rows[0][15], "예외처리");
  // Target grade 2: a completed course of grade 2 counts in grade 1, an
  // attended one in grade 2.
  EXPECT_EQ(sheet.rows[1], (std::vector<std::string>{"1", "2025-1", "s1", "20101", "학생1", "1", "2", "1", "2025",
                                                     "수학", "과목1", "3", "이수", "공동", "중심고", ""}));
  EXPECT_EQ(sheet.rows[2][5], "2");
  EXPECT_EQ(sheet.rows[3][0], "7");
  EXPECT_EQ(sheet.rows[3][15], "O");
  std::vector<std::string> kinds;
  for (const Json& row : file.error_rows) kinds.push_back(row["유형"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"바넬 과목 미매칭", "바넬 폐강 과목", "바넬 교육과정 중복", "바넬 학생정보 오류"}));
  EXPECT_EQ(file.error_rows[0]["내용"], "과목4 과목을 해당 학기 중앙 DB에서 찾지 못했습니다.");
  EXPECT_EQ(file.error_rows[0]["학번/값"], "20104");
  // The key orders stored results hold (the results workbook takes its
  // columns from them): the student-information error begins with 유형, the
  // others with 학번.
  auto keys_of = [](const Json& row) {
    std::vector<std::string> keys;
    for (auto it = row.begin(); it != row.end(); ++it) keys.push_back(it.key());
    return keys;
  };
  EXPECT_EQ(keys_of(file.error_rows[0]), (std::vector<std::string>{"학번", "학번/값", "이름", "유형", "내용"}));
  EXPECT_EQ(keys_of(file.error_rows[3]), (std::vector<std::string>{"유형", "학번", "학번/값", "이름", "내용"}));
  EXPECT_EQ(file.basis_records,
            Json::array({{{"period_key", "2025-1"}, {"academic_year", 2025}, {"semester", 1},
                          {"catalog_version", "v1"}, {"course_count", 3}}}));

  // Target grade 3: attended counts in grade 3, completed in grade 3 counts in 2.
  const Json third = {{"school_id", "s1"}, {"admission_year", 2023}, {"target_grade", 3}};
  document["schools"]["s1"]["periods"]["2025-1"]["registrations"] =
      Json::array({registration("1", 3, "이수"), registration("2", 3, "수강중")});
  const VarnelAnalysisFile grade3 = build_varnel_analysis_file(document, third, out.path());
  const platform::SheetGrid sheet3 = platform::read_sheet(*grade3.workbook, 0);
  EXPECT_EQ(sheet3.rows[1][5], "2");
  EXPECT_EQ(sheet3.rows[2][5], "3");

  const VarnelAnalysisFile none = build_varnel_analysis_file(document, {{"school_id", "s9"}, {"admission_year", 2024}}, out.path());
  EXPECT_FALSE(none.workbook);
  EXPECT_TRUE(none.basis_records.empty());
  EXPECT_THROW(build_varnel_analysis_file(document, {{"school_id", "s1"}}, out.path()), Failure);
}

}  // namespace
}  // namespace agent::varnel
