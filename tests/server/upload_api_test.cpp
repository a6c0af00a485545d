// Uploads and roster confirmation over real HTTP, along a teacher's path.
#include <gtest/gtest.h>

#include "support/upload_project.h"

namespace agent::testing {
namespace {

// Drives roster and course uploads through a real HTTP server and checks both the answers and the
// project state that comes back. A roster upload only proposes a header row and a column mapping;
// students exist once that proposal or another mapping is confirmed. Course files are checked
// against those students, so the order of uploads decides whether the same kind of file is
// reported as missing a roster or accepted. The two refusal tests feed bad input at each stage and
// look at the stored state to see that nothing was changed by it.
const char* const CURRICULUM = R"({
  "all_by_grade": {"1": ["공통국어1", "공통수학1", "통합과학1", "음악"], "2": ["문학", "대수", "물리학", "화학"]},
  "selectable_by_grade": {"2": ["문학", "대수", "물리학", "화학"]},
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

// Gets the server, the project id, its base path and the upload and workbook helpers from
// UploadProject. gtest builds a new fixture for each test, so no test sees another's uploads.
class UploadApiTest : public ::testing::Test, protected UploadProject {
 protected:
  // The admission year matters beyond setup: a roster without a 입학년도 column still yields students
  // of 2025, which the components test checks.
  UploadApiTest() : UploadProject({{"name", "업로드"}, {"admission_year", 2025}}, parse_json(CURRICULUM)) {}

  // A roster as schools make it: a title and a note above the header.
  std::string roster() {
    // Row positions count from 0 and include the blank row: title 0, note 1, blank 2, header 3.
    // Tests that send or expect header_row 3 depend on this layout, so a row added above the
    // header changes them all.
    return workbook("roster.xlsx", {{"2025학년도 1학년 명단"},
                                    {"※ 진로희망은 4월 조사 기준"},
                                    {},
                                    {"학번", "이름", "입학년도", "현재학년", "진로희망", "희망대학", "희망학과"},
                                    {10101, "김하나", 2025, 1, "의사", "한국대", "의예과"},
                                    {10102, "이두리", 2025, 1, "교사", "가나대", "국어교육과"},
                                    {10103, "박세나", 2025, 1, "개발자", "다라대", "컴퓨터공학과"}});
  }

  // Plays the teacher who accepts the suggestion unchanged, sending the best candidate's sheet,
  // row and mapping straight back. The answer must come from a roster upload whose header was
  // detected, since the lookups on a const Json need the keys to exist.
  AgentTestServer::Answer confirm_suggested(const AgentTestServer::Answer& uploaded) {
    const Json& best = uploaded.body["header_detection"]["best_candidate"];
    return server.post_json(base + "/files/career/confirm", {{"sheet_name", best["sheet_name"]},
                                                             {"header_row", best["header_row"]},
                                                             {"column_mapping", best["suggested_mapping"]}});
  }
};

// The order of the steps is the subject here: courses before a roster, a roster awaiting
// confirmation, its confirmation, courses again, then a second roster that undoes the
// confirmations.
TEST_F(UploadApiTest, TeachersPathFromRosterToAppliedCourses) {
  // Courses before any roster: stored, inspected as missing the roster.
  auto early = upload("completed_1", workbook("c1.xlsx", {{"학번", "이름", "과목명"}, {10101, "김하나", "공통국어1"}}), "c1.xlsx");
  ASSERT_EQ(early.status, 200) << early.body.dump();
  // The upload itself succeeds with 200; the missing roster shows up as an inspection error, and
  // the file name is kept while no course records are made.
  EXPECT_EQ(early.body["inspection"]["errors"][0]["type"], "student_file_missing");
  EXPECT_EQ(early.body["inspection"]["errors"][0]["message"], "학생 정보 파일을 먼저 등록해 주세요.");
  EXPECT_EQ(early.body["state"]["editable_data"]["completed_1"], Json::array());
  EXPECT_EQ(early.body["state"]["wizard_confirmations"]["completed_1"], false);
  EXPECT_EQ(early.body["state"]["files"]["completed_1"]["name"], "c1.xlsx");

  auto uploaded = upload("career", roster(), "명단.xlsx");
  ASSERT_EQ(uploaded.status, 200) << uploaded.body.dump();
  EXPECT_EQ(uploaded.body["requires_header_confirmation"], true);
  // Counted from 0, so the title, the note and the blank row put the header at 3.
  EXPECT_EQ(uploaded.body["header_detection"]["best_candidate"]["header_row"], 3);
  const Json& placeholder = uploaded.body["inspection"];
  EXPECT_EQ(placeholder["awaiting_header_confirmation"], true);
  EXPECT_EQ(placeholder["valid"], false);
  EXPECT_FALSE(placeholder["preview"].empty());
  // The detection is also kept in the project state while it waits for the teacher. Confirmation
  // empties it again, as checked further down.
  EXPECT_EQ(uploaded.body["state"]["student_header_detection"], uploaded.body["header_detection"]);

  // Applied before the roster is confirmed: no student records yet.
  auto applied_early = upload("applied", workbook("a.xlsx", {{"학번", "이름", "과목명"}, {10101, "김하나", "문학"}}), "a.xlsx");
  // This differs from the earlier student_file_missing: a roster file is now present, but it has
  // produced no students. The table's structure is still recognised, because that does not depend
  // on the students.
  EXPECT_EQ(applied_early.body["inspection"]["errors"][0]["type"], "student_data_missing");
  EXPECT_EQ(applied_early.body["applied_structure_detection"]["status"], "rule_confirmed");

  auto confirmed = confirm_suggested(uploaded);
  ASSERT_EQ(confirmed.status, 200) << confirmed.body.dump();
  // The three rows below the header are counted, not the title or note above it.
  EXPECT_EQ(confirmed.body["message"], "3명의 학생정보를 확인했습니다.");
  const Json& state = confirmed.body["state"];
  EXPECT_EQ(state["wizard_confirmations"]["career"], true);
  EXPECT_EQ(state["editable_data"]["students"].size(), 3u);
  // The pending detection is cleared, while the mapping the teacher accepted stays under
  // upload_mappings.
  EXPECT_EQ(state["student_header_detection"], Json::object());
  EXPECT_EQ(state["upload_mappings"]["career"]["header_row"], 3);

  // Replaces the early completed_1 file. Both ways of listing several courses appear: 김하나 has one
  // row per course, 이두리 has two courses in one cell separated by a comma. Four rows therefore
  // become three student records.
  auto completed = upload("completed_1",
                          workbook("c1.xlsx", {{"학번", "이름", "과목명"},
                                               {10101, "김하나", "공통국어1"},
                                               {10101, "김하나", "공통수학1"},
                                               {10102, "이두리", "공통국어1, 음악"},
                                               {10103, "박세나", "통합과학1"}}),
                          "c1.xlsx");
  ASSERT_EQ(completed.status, 200);
  EXPECT_EQ(completed.body["inspection"]["valid"], true) << completed.body["inspection"].dump();
  EXPECT_EQ(completed.body["state"]["wizard_confirmations"]["completed_1"], true);
  // Index 1 is 이두리, whose single cell "공통국어1, 음악" is split into two trimmed names.
  EXPECT_EQ(completed.body["state"]["editable_data"]["completed_1"][1]["courses"], Json::array({"공통국어1", "음악"}));

  // A check table of applied courses marked with ○.
  auto applied = upload("applied",
                        workbook("a.xlsx", {{"학번", "이름", "문학", "대수", "물리학", "화학"},
                                            {10101, "김하나", "○", "○", "○", ""},
                                            {10102, "이두리", "○", "", "○", "○"},
                                            {10103, "박세나", "", "○", "○", "○"}}),
                        "a.xlsx");
  ASSERT_EQ(applied.status, 200);
  EXPECT_EQ(applied.body["requires_ai_structure"], false);
  EXPECT_EQ(applied.body["applied_structure_detection"]["status"], "rule_confirmed");
  EXPECT_EQ(applied.body["state"]["editable_data"]["applied"][0]["courses"], Json::array({"대수", "문학", "물리학"}));  // sorted
  // Confirmation follows the inspection's verdict whatever it is, so this test does not fix
  // whether these course choices are valid.
  EXPECT_EQ(applied.body["state"]["wizard_confirmations"]["applied"], applied.body["inspection"]["valid"]);
  // Analysis output has to be empty after the upload, since results would no longer describe the
  // current course data.
  for (const char* key : {"analysis_results", "analysis_summary", "analysis_basis"}) {
    EXPECT_EQ(applied.body["state"][key], Json::object()) << key;
  }

  // A new roster empties the students and every confirmation; course records stay.
  auto again = upload("career", roster(), "명단2.xlsx");
  const Json& after = again.body["state"];
  EXPECT_EQ(after["editable_data"]["students"], Json::array());
  // completed_2 was not uploaded here, but its flag has to be present and false like the others.
  for (const char* step : {"career", "completed_1", "completed_2", "applied"}) {
    EXPECT_EQ(after["wizard_confirmations"][step], false) << step;
  }
  // The three records come from the second completed_1 upload; their inspections are dropped
  // because they were made against the old roster.
  EXPECT_EQ(after["editable_data"]["completed_1"].size(), 3u);
  EXPECT_EQ(after["completed_inspections"], Json::object());
  EXPECT_EQ(after["files"]["career"]["name"], "명단2.xlsx");
}

TEST_F(UploadApiTest, CompletedCoursesWorkWithARosterConfirmedInComponentsMode) {
  // No 학번 and no 입학년도 column: the number is composed of 학년, 반, 번호.
  auto uploaded = upload("career",
                         workbook("r.xlsx", {{"학년", "반", "번호", "이름", "진로희망"},
                                             {1, 1, 1, "김하나", "의사"},
                                             {1, 1, 2, "이두리", "교사"}}),
                         "r.xlsx");
  ASSERT_EQ(uploaded.status, 200);
  // Loosely typed values are accepted: the sheet by index, the header row as text, and id_mode
  // with capitals and surrounding spaces.
  auto confirmed = server.post_json(
      base + "/files/career/confirm",
      {{"sheet_name", 0},
       {"header_row", "0"},
       {"column_mapping", {{"id_mode", " Components "}, {"grade", 0}, {"class", 1}, {"number", 2}, {"name", 3}}}});
  ASSERT_EQ(confirmed.status, 200) << confirmed.body.dump();
  const Json students = confirmed.body["state"]["editable_data"]["students"];
  ASSERT_EQ(students.size(), 2u);
  // Class and number are padded to two digits: grade 1, class 1, number 1 gives 1, 01, 01.
  EXPECT_EQ(students[0]["student_id"], "10101");
  EXPECT_EQ(students[0]["admission_year"], 2025);

  // The numeric 10101 in the sheet has to match the composed text "10101", which is what links
  // course rows to this roster.
  auto completed = upload("completed_1",
                          workbook("c.xlsx", {{"학번", "이름", "과목명"}, {10101, "김하나", "공통국어1"}, {10102, "이두리", "음악"}}),
                          "c.xlsx");
  ASSERT_EQ(completed.status, 200);
  const Json& inspection = completed.body["inspection"];
  EXPECT_EQ(inspection["valid"], true) << inspection.dump();
  EXPECT_EQ(inspection["student_count"], 2);
  // The working roster written for the inspection does not stay behind.
  for (auto& entry : std::filesystem::directory_iterator(server.data_root())) {
    EXPECT_TRUE(entry.path().filename() == "projects" || entry.path().filename() == "varnel") << entry.path();
  }
}

TEST_F(UploadApiTest, Refusals) {
  // The form has a field but no file part, which is refused before anything is stored.
  auto no_file = server.post_form(base + "/files/career", {{"source", "x", "", ""}});
  EXPECT_EQ(no_file.status, 400);
  EXPECT_EQ(no_file.body["error"], "업로드할 파일이 없습니다.");
  auto unknown = upload("photo", "x", "a.png");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body["error"], "지원하지 않는 파일 항목입니다.");
  // Reads the store rather than the answer, so a file entry written before the refusal would be
  // noticed.
  EXPECT_FALSE(server.store().load_state(id)["files"].contains("photo"));
  EXPECT_EQ(server.post_form("/api/projects/ffffffffffffffffffffffffffffffff/files/career", {{"file", "x", "a.xlsx", ""}})
                .status,
            404);
  // A file that is no workbook: stored, and the inspection says why.
  auto broken = upload("career", "not a workbook", "명단.xlsx");
  ASSERT_EQ(broken.status, 200);
  // With no readable sheet there is no header to propose, so the teacher is not asked to confirm
  // one.
  EXPECT_EQ(broken.body["requires_header_confirmation"], false);
  EXPECT_EQ(broken.body["inspection"]["errors"][0]["field"], "학생정보");
  // Varnel files are only stored; recommendation files go through their checks.
  auto varnel = upload("varnel", "v", "바넬.xlsx");
  EXPECT_EQ(varnel.status, 200);
  EXPECT_FALSE(varnel.body.contains("inspection"));
  auto recommendation = upload("recommendation", "PK", "db.xls");
  EXPECT_EQ(recommendation.status, 400);
  EXPECT_EQ(recommendation.body["error"], "추천과목 DB는 XLSX 파일만 사용할 수 있습니다.");
  // These bytes begin with the ZIP signature but are no complete workbook. The upload still
  // answers 200, so the checks at this point do not read the sheets.
  auto database = upload("recommendation", "PK-bytes", "db.xlsx");
  ASSERT_EQ(database.status, 200);
  EXPECT_EQ(database.body["state"]["recommendation_database"]["name"], "db.xlsx");
  EXPECT_EQ(database.body["state"]["recommendation_database"]["source"], "local");
}

TEST_F(UploadApiTest, RosterConfirmationRefusals) {
  // The empty body also lacks a header row and mapping, yet the missing file is what gets
  // reported: that check comes first.
  auto before = server.post_json(base + "/files/career/confirm", Json::object());
  EXPECT_EQ(before.body["error"], "학생정보 파일을 먼저 업로드해 주세요.");
  ASSERT_EQ(upload("career", roster(), "명단.xlsx").status, 200);
  // A mapping that is valid for this roster, so the cases using it fail for their header row
  // alone.
  const Json mapping = {{"student_id", 0}, {"name", 1}};
  struct Case {
    Json body;
    std::string error;
  };
  // Each case spoils one part of the request. A boolean is not taken as row 1, "3행" is not cut
  // down to 3, and a null column counts as not chosen. Column 99 is out of range because the
  // roster has seven columns, 0 to 6.
  const Case cases[] = {
      {{{"column_mapping", mapping}}, "헤더 행이 올바르지 않습니다."},
      {{{"header_row", "3행"}, {"column_mapping", mapping}}, "헤더 행이 올바르지 않습니다."},
      {{{"header_row", true}, {"column_mapping", mapping}}, "헤더 행이 올바르지 않습니다."},
      {{{"header_row", 3}, {"column_mapping", "0,1"}}, "학생정보 열 선택값이 올바르지 않습니다."},
      {{{"header_row", 3}, {"column_mapping", {{"id_mode", "both"}, {"name", 1}}}}, "학번 구성 방식이 올바르지 않습니다."},
      {{{"header_row", 3}, {"column_mapping", {{"student_id", 0}}}}, "이름 열을 선택해 주세요."},
      {{{"header_row", 3}, {"column_mapping", {{"name", 1}, {"student_id", nullptr}}}}, "학번 열을 선택해 주세요."},
      {{{"header_row", 3}, {"column_mapping", {{"id_mode", "components"}, {"name", 1}, {"grade", 0}}}},
       "학년·반·번호 열을 모두 선택해 주세요."},
      {{{"header_row", 3}, {"column_mapping", {{"student_id", 0}, {"name", 99}}}}, "name 열이 파일 범위를 벗어났습니다."},
  };
  for (const Case& c : cases) {
    auto answer = server.post_json(base + "/files/career/confirm", c.body);
    EXPECT_EQ(answer.status, 400) << c.body.dump();
    EXPECT_EQ(answer.body["error"], c.error) << c.body.dump();
  }
  EXPECT_EQ(server.store().load_state(id)["wizard_confirmations"]["career"], false) << "nothing saved";
  // The upload survives all the refusals and can still be confirmed. Text "3" is accepted where
  // "3행" was not, and the sheet name may be left out.
  auto accepted = server.post_json(base + "/files/career/confirm", {{"header_row", "3"}, {"column_mapping", mapping}});
  EXPECT_EQ(accepted.status, 200) << accepted.body.dump();
}

}  // namespace
}  // namespace agent::testing
