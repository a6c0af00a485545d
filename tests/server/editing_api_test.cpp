// Editing the project's data and the analysis options over real HTTP (the
// state operations behind them are tested in tests/state_rules).
#include "agent/server/handlers/editing_handlers.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "agent/platform/atomic_file.h"
#include "agent/state_rules/revalidation.h"
#include "support/agent_test_server.h"

namespace agent::testing {
namespace {

using Names = std::vector<std::string>;

// Completed records in the fixture draw on the grade 1 list and applied ones on the selectable
// courses of grade 2, so neither step starts with a course the curriculum lacks.
Json curriculum() {
  return parse_json(R"({
    "all_by_grade": {"1": ["국어", "수학", "통합과학", "수학Ⅰ"], "2": ["문학"]},
    "selectable_by_grade": {"2": ["물리학Ⅰ", "화학Ⅰ", "생명과학Ⅰ"]}
  })");
}

// The default wishes keep a student free of warnings. Passing two empty strings, as for 20103,
// leaves both wishes open, which full mode counts as two warnings.
Json student(const std::string& id, const std::string& name, const std::string& university = "서울대학교",
             const std::string& major = "물리학과") {
  return Json{{"student_id", id},   {"name", name},         {"admission_year", 2024}, {"current_grade", 1},
              {"career", "연구원"}, {"university", university}, {"major", major}};
}

// The name is left empty and matched is set by hand; SetUp runs the revalidation over these
// records before any test sees them.
Json courses_of(const std::string& id, const Names& courses) {
  return Json{{"student_id", id}, {"name", ""}, {"courses", courses}, {"matched", true}, {"source_rows", Json::array()}};
}

// Finds the record of a student number in an array of records, or null.
Json record_of(const Json& records, const std::string& id) {
  // The record is returned as a copy, so it stays usable when the array came from a temporary
  // state.
  for (const Json& record : records) {
    if (record["student_id"] == id) return record;
  }
  // Looking up a key in this null value yields null again, so a comparison on a missing record
  // fails as an expectation.
  return Json();
}

// Joins the types with commas in their order of appearance. Comparing the result with a single
// type therefore also proves that there is no second issue, and no errors give an empty string.
std::string issue_types(const Json& inspection) {
  std::string out;
  for (const Json& issue : inspection["errors"]) out += (out.empty() ? "" : ",") + issue["type"].get<std::string>();
  return out;
}

// Three students of the 2024 intake, every step valid: each has completed
// courses of grade 1 and two applied sciences. 20103 wishes no university.
class EditingApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    project_id = server.create_project(Json{{"name", "2학년 선택과목"}, {"admission_year", 2024}});
    // The records go straight into the store, without uploads or edit requests, so the edit
    // history starts empty.
    server.store().update_state(project_id, [](Json& state) {
      state["curriculum_snapshot"] = curriculum();
      state["editable_data"] = Json{
          {"students", {student("20101", "김가나"), student("20102", "이다라"), student("20103", "박마바", "", "")}},
          {"completed_1",
           {courses_of("20101", {"국어", "수학"}), courses_of("20102", {"국어"}), courses_of("20103", {"통합과학"})}},
          {"completed_2", Json::array()},
          {"applied",
           {courses_of("20101", {"물리학Ⅰ", "화학Ⅰ"}), courses_of("20102", {"화학Ⅰ", "생명과학Ⅰ"}),
            courses_of("20103", {"물리학Ⅰ"})}}};
      // Inspections and confirmations are derived from the records. Only the records were written
      // above, so without this call the tests would find no confirmed step to start from.
      state_rules::revalidate_editable_state(state);
    });
  }

  AgentTestServer::Answer edit(const Json& body) const {
    return server.post_json("/api/projects/" + project_id + "/editable", body);
  }
  // Loads from the store on each call instead of trusting an answer. Tests that check several
  // fields keep one copy, so that all of them come from the same save.
  Json state() { return server.store().load_state(project_id); }
  // Comparing the raw bytes catches any change a refused request might save, even one in a field
  // the test does not name.
  std::string state_bytes() { return read_file_bytes(server.store().state_path(project_id)); }
  // Changes the state behind the endpoint's back: no edit is recorded and nothing is revalidated,
  // which lets a test set up conditions that no request would produce.
  void change_state(const std::function<void(Json&)>& change) { server.store().update_state(project_id, change); }

  AgentTestServer server;
  std::string project_id;
};

TEST_F(EditingApiTest, FixtureStartsWithEveryStepConfirmedButGradeTwo) {
  const Json confirmations = state()["wizard_confirmations"];
  EXPECT_EQ(confirmations["career"], true);
  EXPECT_EQ(confirmations["completed_1"], true);
  EXPECT_EQ(confirmations["applied"], true);
  // The grade-two step has neither a file nor a record: an empty array is no
  // entry, so it is not judged and gains no records.
  EXPECT_FALSE(confirmations.contains("completed_2"));
  EXPECT_EQ(state()["editable_data"]["completed_2"], Json::array());
  // An edit of another step runs the revalidation again, which is the moment when the empty step
  // could wrongly gain records.
  ASSERT_EQ(edit(Json{{"action", "course_update"}, {"field", "applied"}, {"student_id", "20103"},
                      {"data", {{"courses", {"화학Ⅰ"}}}}})
                .status,
            200);
  EXPECT_EQ(state()["editable_data"]["completed_2"], Json::array());
  EXPECT_FALSE(state()["completed_inspections"].contains("completed_2"));
}

TEST_F(EditingApiTest, StudentAddStoresTheCleanedRecordAndRevalidates) {
  // Action, name and university carry spaces that must be trimmed, and "20104.0", a number in
  // decimal form, must become "20104".
  auto answer = edit(Json{{"action", " student_add "},
                          {"data", {{"student_id", "20104.0"}, {"name", " 최사아 "}, {"university", " 고려대학교 "}}}});
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  EXPECT_EQ(answer.body["ok"], true);
  EXPECT_EQ(answer.body["message"], "수정 내용을 저장했습니다.");
  // The count appears only in the answer to ignore_invalid_students.
  EXPECT_FALSE(answer.body.contains("ignored_count"));
  EXPECT_EQ(answer.body["state"], state());

  const Json saved = state();
  // Year and grade were not sent and are filled in as 2024 and 1; the remaining unsent fields
  // become empty strings rather than being left out.
  EXPECT_EQ(saved["editable_data"]["students"].back(),
            (Json{{"student_id", "20104"}, {"name", "최사아"}, {"admission_year", 2024}, {"current_grade", 1},
                  {"career", ""}, {"university", "고려대학교"}, {"major", ""}}));
  const Json& entry = saved["edit_history"].back();
  EXPECT_EQ(entry["action"], "student_add");
  EXPECT_EQ(entry["details"], (Json{{"student_id", "20104"}, {"name", "최사아"}}));
  EXPECT_TRUE(entry["edited_at"].get<std::string>().ends_with("+00:00"));
  // The new student has no courses yet: both course steps lose their
  // confirmation, the roster keeps its own.
  EXPECT_EQ(saved["wizard_confirmations"]["career"], true);
  EXPECT_EQ(saved["wizard_confirmations"]["completed_1"], false);
  EXPECT_EQ(issue_types(saved["completed_inspections"]["completed_1"]), "missing_students");
  EXPECT_EQ(saved["wizard_confirmations"]["applied"], false);
  // The revalidation gives the new student an empty course record, so the step lists the student
  // even before any course is entered.
  EXPECT_EQ(record_of(saved["editable_data"]["completed_1"], "20104")["courses"], Json::array());

  const std::string before = state_bytes();
  // The number arrives as a JSON number this time. It must still meet the stored text "20104", or
  // the same student could be added twice.
  answer = edit(Json{{"action", "student_add"}, {"data", {{"student_id", 20104}, {"name", "다른 학생"}}}});
  EXPECT_EQ(answer.status, 409);
  EXPECT_EQ(answer.body, (Json{{"ok", false}, {"error", "이미 등록된 학번입니다."}}));
  EXPECT_EQ(state_bytes(), before);
}

TEST_F(EditingApiTest, RefusalsAnswerTheirStatusAndSaveNothing) {
  struct Case {
    Json body;
    int status;
    const char* error;
  };
  // Some rows depend on cleaning before the check: "20102.0" collides with the existing 20102, and
  // " completed_1 " is accepted as a step name and fails only because that step has no student to
  // exclude. A blank name or number counts as missing, and data that is not an object is treated
  // like empty data.
  const Case cases[] = {
      {{{"action", "student_add"}, {"data", {{"student_id", "20105"}, {"name", " "}}}}, 400, "학번과 이름을 입력해 주세요."},
      {{{"action", "student_add"}, {"data", "20105"}}, 400, "학번과 이름을 입력해 주세요."},
      {{{"action", "student_update"}, {"student_id", "29999"}, {"data", {{"name", "누구"}}}}, 404,
       "수정할 학생을 찾지 못했습니다."},
      {{{"action", "student_update"}, {"student_id", "20101"}, {"data", {{"student_id", " "}}}}, 400,
       "학번을 입력해 주세요."},
      {{{"action", "student_update"}, {"student_id", "20101"}, {"data", {{"student_id", "20102.0"}}}}, 409,
       "변경할 학번이 이미 존재합니다."},
      {{{"action", "student_delete"}, {"student_id", "29999"}}, 404, "삭제할 학생을 찾지 못했습니다."},
      {{{"action", "student_delete"}}, 404, "삭제할 학생을 찾지 못했습니다."},
      {{{"action", "course_update"}, {"field", "students"}, {"student_id", "20101"}}, 400, "수정할 수 없는 자료입니다."},
      {{{"action", "course_update"}, {"field", "completed_1"}, {"data", {{"courses", {"국어"}}}}}, 400,
       "학번을 입력해 주세요."},
      {{{"action", "course_update"}, {"field", "completed_1"}, {"student_id", "20101"}, {"data", {{"courses", "국어"}}}},
       400, "과목 목록이 올바르지 않습니다."},
      {{{"action", "course_delete"}, {"field", "career"}, {"student_id", "20101"}}, 400, "삭제할 수 없는 자료입니다."},
      {{{"action", "ignore_invalid_students"}, {"field", ""}}, 400, "오류 학생을 제외할 수 없는 단계입니다."},
      {{{"action", "ignore_invalid_students"}, {"field", " completed_1 "}}, 400, "제외할 오류 학생이 없습니다."},
      {{{"action", "student_rename"}}, 400, "지원하지 않는 편집 작업입니다."},
      {Json::object(), 400, "지원하지 않는 편집 작업입니다."},
  };
  // One copy serves the whole table, since a save by any row would still show after the last one.
  const std::string before = state_bytes();
  for (const Case& c : cases) {
    const auto answer = edit(c.body);
    EXPECT_EQ(answer.status, c.status) << c.body.dump();
    EXPECT_EQ(answer.body, (Json{{"ok", false}, {"error", c.error}})) << c.body.dump();
  }
  EXPECT_EQ(state_bytes(), before);
}

TEST_F(EditingApiTest, ProjectFailuresAnswer500WithTheirText) {
  // A well-formed ID without a project answers 500, with the reason behind the prefix about
  // saving. The malformed ID further down answers 400 with its bare text.
  auto answer = server.post_json("/api/projects/0123456789abcdef0123456789abcdef/editable",
                                 Json{{"action", "student_delete"}, {"student_id", "20101"}});
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body["error"], "수정 내용을 저장하지 못했습니다: 프로젝트를 찾지 못했습니다.");

  answer = server.post_json("/api/projects/bad.id/editable", Json{{"action", "student_delete"}});
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.body["error"], "올바르지 않은 프로젝트 ID입니다.");

  // Without an admission year the revalidation after the edit fails, and
  // the edit is not kept.
  change_state([](Json& state) { state["project"]["admission_year"] = nullptr; });
  const std::string before = state_bytes();
  // 20101 exists, so the deletion itself has no ground for refusal, and the error text names the
  // missing year.
  answer = edit(Json{{"action", "student_delete"}, {"student_id", "20101"}});
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body["error"], "수정 내용을 저장하지 못했습니다: 프로젝트의 입학년도가 설정되어 있지 않습니다.");
  EXPECT_EQ(state_bytes(), before);
}

TEST_F(EditingApiTest, StepsWhoseFileWasNotReadCannotBeEdited) {
  // Both inspections are marked as not editable by hand. The marker is a key of the test's own: an
  // inspection built anew would not have it, so finding it later shows that the old one was kept.
  change_state([](Json& state) {
    state["student_inspection"] = Json{{"valid", false}, {"editable", false}};
    state["completed_inspections"]["completed_1"] = Json{{"valid", false}, {"editable", false}, {"marker", 1}};
  });
  const std::string before = state_bytes();
  // The roster and the course step are refused with the same status but with different texts.
  auto answer = edit(Json{{"action", "student_add"}, {"data", {{"student_id", "20104"}, {"name", "최사아"}}}});
  EXPECT_EQ(answer.status, 409);
  EXPECT_EQ(answer.body["error"], "잘못된 학생 정보 파일은 화면에서 수정할 수 없습니다.");
  answer = edit(Json{{"action", "course_update"}, {"field", "completed_1"}, {"student_id", "20101"},
                     {"data", {{"courses", {"국어"}}}}});
  EXPECT_EQ(answer.status, 409);
  EXPECT_EQ(answer.body["error"], "파일 구조를 인식하지 못해 화면에서 수정할 수 없습니다.");
  EXPECT_EQ(state_bytes(), before);

  // Another edit revalidates everything but that step, which only loses
  // its confirmation.
  const Json records_before = state()["editable_data"]["completed_1"];
  // The applied step was not marked, so it can be edited even while the roster's inspection says
  // otherwise.
  answer = edit(Json{{"action", "course_update"}, {"field", "applied"}, {"student_id", "20103"},
                     {"data", {{"courses", {"물리학Ⅰ", "화학Ⅰ"}}}}});
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  const Json saved = state();
  EXPECT_EQ(saved["editable_data"]["completed_1"], records_before);
  EXPECT_EQ(saved["completed_inspections"]["completed_1"]["marker"], 1);
  EXPECT_EQ(saved["wizard_confirmations"]["completed_1"], false);
  // Unlike the unread course step, the student inspection is rebuilt by this edit and loses the
  // mark set above.
  EXPECT_EQ(saved["student_inspection"]["editable"], true);
}

TEST_F(EditingApiTest, StudentUpdateRenamesAndMovesCourseRecords) {
  // The number that selects the student is cleaned like the new one, so " 20101.0 " finds 20101.
  const auto answer = edit(Json{{"action", "student_update"},
                                {"student_id", " 20101.0 "},
                                {"data", {{"student_id", "20199"}, {"name", " 김가람 "}, {"major", "화학과"}}}});
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  const Json saved = state();
  const Json renamed = record_of(saved["editable_data"]["students"], "20199");
  EXPECT_EQ(renamed["name"], "김가람");
  EXPECT_EQ(renamed["major"], "화학과");
  EXPECT_EQ(renamed["university"], "서울대학교");  // not sent, kept
  EXPECT_TRUE(record_of(saved["editable_data"]["students"], "20101").is_null());
  // Only the two steps with records are checked. The courses must follow the new number, or the
  // rename would leave unmatched records behind and put the student among those without courses.
  for (const char* field : {"completed_1", "applied"}) {
    EXPECT_TRUE(record_of(saved["editable_data"][field], "20101").is_null()) << field;
    const Json moved = record_of(saved["editable_data"][field], "20199");
    EXPECT_EQ(moved["matched"], true) << field;
    // The course record also takes over the new name, which the request sent only for the student.
    EXPECT_EQ(moved["name"], "김가람") << field;
    EXPECT_FALSE(moved["courses"].empty()) << field;
    EXPECT_EQ(saved["wizard_confirmations"][field], true) << field;
  }
  EXPECT_EQ(saved["edit_history"].back()["details"],
            (Json{{"old_student_id", "20101"}, {"new_student_id", "20199"}}));
}

TEST_F(EditingApiTest, StudentDeleteRemovesTheCourseRecordsToo) {
  // The number is sent as a JSON number and compared as text.
  const auto answer = edit(Json{{"action", "student_delete"}, {"student_id", 20102}});
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  const Json saved = state();
  // Left in place, the course records would turn up as unmatched at the next revalidation.
  for (const char* field : {"students", "completed_1", "applied"}) {
    EXPECT_TRUE(record_of(saved["editable_data"][field], "20102").is_null()) << field;
  }
  EXPECT_EQ(saved["editable_data"]["students"].size(), 2u);
  EXPECT_EQ(saved["edit_history"].back()["details"], (Json{{"student_id", "20102"}}));
}

TEST_F(EditingApiTest, CourseUpdateCleansCreatesAndMerges) {
  // Repeats differing only in spaces or case, and empty names, are dropped.
  auto answer = edit(Json{{"action", "course_update"},
                          {"field", "completed_1"},
                          {"student_id", "20101"},
                          {"data", {{"courses", {" 국어 ", "국 어", "", nullptr, "수학", "수 학"}}}}});
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  Json saved = state();
  // Six entries shrink to two: " 국어 " is trimmed and kept, "국 어" repeats it, the empty string and
  // null are dropped, 수학 is kept and "수 학" repeats it.
  EXPECT_EQ(record_of(saved["editable_data"]["completed_1"], "20101")["courses"], (Json{"국어", "수학"}));
  // The history stores the cleaned list, and both numbers even when the record did not move.
  EXPECT_EQ(saved["edit_history"].back()["details"],
            (Json{{"field", "completed_1"}, {"old_student_id", "20101"}, {"new_student_id", "20101"},
                  {"courses", {"국어", "수학"}}}));

  // A number no record has becomes a record of its own, unmatched.
  answer = edit(Json{{"action", "course_update"}, {"field", "completed_1"}, {"student_id", "20150"},
                     {"data", {{"courses", {"국어"}}}}});
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  saved = state();
  // An unknown number is saved instead of refused; the price is an issue and a step that is no
  // longer confirmed.
  EXPECT_EQ(record_of(saved["editable_data"]["completed_1"], "20150")["matched"], false);
  EXPECT_EQ(issue_types(saved["completed_inspections"]["completed_1"]), "unmatched_students");
  EXPECT_EQ(saved["completed_inspections"]["completed_1"]["errors"][0]["student_ids"], Json::array({"20150"}));
  EXPECT_EQ(saved["wizard_confirmations"]["completed_1"], false);

  // Moving 20150's courses to 20102, who has a record, merges them into it.
  answer = edit(Json{{"action", "course_update"}, {"field", "completed_1"}, {"student_id", "20150"},
                     {"data", {{"student_id", "20102"}, {"courses", {"통합과학", "국어"}}}}});
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  saved = state();
  EXPECT_TRUE(record_of(saved["editable_data"]["completed_1"], "20150").is_null());
  // 20102 already had 국어, so merging adds only 통합과학 and the shared course is not listed twice.
  EXPECT_EQ(record_of(saved["editable_data"]["completed_1"], "20102")["courses"], (Json{"국어", "통합과학"}));
  // With 20150 gone no unmatched record is left, and the step is confirmed again by the same
  // revalidation that had withdrawn it.
  EXPECT_EQ(saved["wizard_confirmations"]["completed_1"], true);
}

// A typed repeat is found under the same key as a rebuilt one: any white
// space (not only the space character) and any case, while the marks stay.
TEST_F(EditingApiTest, CourseUpdateDropsRepeatsUnderTheCourseListKey) {
  auto answer = edit(Json{{"action", "course_update"},
                          {"field", "completed_1"},
                          {"student_id", "20101"},
                          {"data", {{"courses", {"국어", "국\u3000어", "국\t어", "기술·가정", "기술가정", "STRASSE", "straße"}}}}});
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  // Seven entries become four. The ideographic space and the tab vanish in the comparison, so both
  // variants repeat 국어; the middle dot does count, so 기술·가정 and 기술가정 both stay. "straße" folds to
  // "strasse" and so repeats "STRASSE", which a letter-by-letter lower-casing would miss. The
  // first spelling is the one kept.
  EXPECT_EQ(state()["edit_history"].back()["details"]["courses"], (Json{"국어", "기술·가정", "기술가정", "STRASSE"}));
}

TEST_F(EditingApiTest, DeletingTheLastCourseOfAStudentUnconfirmsTheStep) {
  // The student stays on the roster and loses only the completed courses, which is what makes the
  // step report a missing student.
  auto answer = edit(Json{{"action", "course_delete"}, {"field", "completed_1"}, {"student_id", "20103"}});
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  Json saved = state();
  EXPECT_EQ(saved["wizard_confirmations"]["completed_1"], false);
  const Json& error = saved["completed_inspections"]["completed_1"]["errors"][0];
  EXPECT_EQ(error["type"], "missing_students");
  EXPECT_EQ(error["message"], "이수과목이 없는 학생이 1명 있습니다.");
  EXPECT_EQ(error["students"], (Json::array({{{"student_id", "20103"}, {"name", "박마바"}}})));
  EXPECT_EQ(saved["edit_history"].back()["details"], (Json{{"field", "completed_1"}, {"student_id", "20103"}}));

  // Deleting a record that does not exist is no error.
  answer = edit(Json{{"action", "course_delete"}, {"field", "applied"}, {"student_id", "29999"}});
  // The number has neither a record nor a student, yet the answer is 200, so deleting twice does
  // no harm.
  EXPECT_EQ(answer.status, 200);
  // An empty course list empties the applied step of 20102 the same way.
  answer = edit(Json{{"action", "course_update"}, {"field", "applied"}, {"student_id", "20102"},
                     {"data", {{"courses", Json::array()}}}});
  ASSERT_EQ(answer.status, 200);
  saved = state();
  EXPECT_EQ(saved["wizard_confirmations"]["applied"], false);
  // Only one issue type appears: the record of 20102 still belongs to a student but no longer
  // holds a course.
  EXPECT_EQ(issue_types(saved["applied_inspection"]), "missing_students");
}

TEST_F(EditingApiTest, IgnoreInvalidStudentsRemovesFlaggedAndUnmatchedStudentsOnce) {
  // Prepares both kinds of trouble in one step: 20103 is a student without courses, and 20150
  // below has courses but is no student.
  ASSERT_EQ(edit(Json{{"action", "course_delete"}, {"field", "completed_1"}, {"student_id", "20103"}}).status, 200);
  ASSERT_EQ(edit(Json{{"action", "course_update"}, {"field", "completed_1"}, {"student_id", "20150"},
                      {"data", {{"courses", {"국어"}}}}})
                .status,
            200);

  auto answer = edit(Json{{"action", "ignore_invalid_students"}, {"field", "completed_1"}});
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  // Both numbers count, the student taken off the roster and the record that had no student.
  EXPECT_EQ(answer.body["ignored_count"], 2);
  Json saved = state();
  EXPECT_TRUE(record_of(saved["editable_data"]["students"], "20103").is_null());
  // Removal reaches beyond the step that was named: the applied record of 20103 was in order and
  // goes as well.
  for (const char* field : {"completed_1", "applied"}) {
    EXPECT_TRUE(record_of(saved["editable_data"][field], "20103").is_null()) << field;
    EXPECT_TRUE(record_of(saved["editable_data"][field], "20150").is_null()) << field;
  }
  ASSERT_EQ(saved["ignored_analysis_students"].size(), 1u);  // 20150 was never a student
  const Json& ignored = saved["ignored_analysis_students"][0];
  EXPECT_EQ(ignored["student_id"], "20103");
  EXPECT_EQ(ignored["name"], "박마바");
  EXPECT_EQ(ignored["source_field"], "completed_1");
  EXPECT_TRUE(ignored["ignored_at"].is_string());
  EXPECT_EQ(saved["edit_history"].back()["details"],
            (Json{{"field", "completed_1"}, {"student_ids", {"20103", "20150"}}}));
  // Nothing is left to object to, so the step is confirmed without a further request.
  EXPECT_EQ(saved["wizard_confirmations"]["completed_1"], true);

  // The same student flagged again is listed once.
  ASSERT_EQ(edit(Json{{"action", "student_add"}, {"data", {{"student_id", "20103"}, {"name", "박마바"}}}}).status, 200);
  answer = edit(Json{{"action", "ignore_invalid_students"}, {"field", "applied"}});
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  EXPECT_EQ(answer.body["ignored_count"], 1);
  EXPECT_EQ(state()["ignored_analysis_students"].size(), 1u);
}

TEST_F(EditingApiTest, HistoryKeepsTheLast500Entries) {
  // The entries are numbered from 0 to 499, which fills the history to its limit and makes the
  // dropped one recognisable.
  change_state([](Json& state) {
    state["edit_history"] = Json::array();
    for (int i = 0; i < 500; ++i) state["edit_history"].push_back(Json{{"action", "old"}, {"details", {{"n", i}}}});
  });
  ASSERT_EQ(edit(Json{{"action", "student_delete"}, {"student_id", "20101"}}).status, 200);
  const Json history = state()["edit_history"];
  ASSERT_EQ(history.size(), 500u);
  // The edit makes 501 entries, so the oldest, with n = 0, is dropped: n = 1 moves to the front
  // and the new entry stands at 499.
  EXPECT_EQ(history[0]["details"]["n"], 1);
  EXPECT_EQ(history[499]["action"], "student_delete");
}

TEST_F(EditingApiTest, ConcurrentEditsNeverLoseEachOther) {
  constexpr int THREADS = 4, EDITS = 6;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    // t is captured by value because the loop changes it, and ends its life, while the threads are
    // still running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < EDITS; ++i) {
        // Each thread has its own block of a hundred numbers, such as 21300 to 21305 for the last.
        // No two requests collide, so a 409 cannot hide a lost edit.
        const std::string id = std::to_string(21000 + t * 100 + i);
        const auto answer = edit(Json{{"action", "student_add"}, {"data", {{"student_id", id}, {"name", "학생"}}}});
        EXPECT_EQ(answer.status, 200) << answer.body.dump();
      }
    });
  }
  // All threads must have finished before the state is read, and a std::thread destroyed while
  // still joinable ends the program.
  for (std::thread& thread : threads) thread.join();
  const Json saved = state();
  // 3 + 4 * 6 = 27 students and 24 history entries. If two requests loaded the same state and
  // saved one after the other, the later save would erase the earlier student and both counts
  // would fall short.
  EXPECT_EQ(saved["editable_data"]["students"].size(), 3u + THREADS * EDITS);
  EXPECT_EQ(saved["edit_history"].size(), static_cast<size_t>(THREADS * EDITS));
}

// ---- Analysis options ---------------------------------------------------------

TEST_F(EditingApiTest, ModeChangeRevalidatesStudentsAndTheSameModeDoesNot) {
  const std::string path = "/api/projects/" + project_id + "/analysis-options";
  EXPECT_EQ(state()["student_inspection"]["warning_count"], 2);  // 20103's empty wishes

  // The mode is trimmed and lower-cased, and the recommendation is stored as false although true
  // was sent: mini mode does not allow it.
  auto answer = server.put_json(path, Json{{"mode", " MINI "}, {"use_ai_recommendation", true}});
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  EXPECT_EQ(answer.body["message"], "분석 설정을 저장했습니다.");
  EXPECT_EQ(answer.body["analysis_options"], (Json{{"mode", "mini"}, {"use_ai_recommendation", false}}));
  // Mini mode does not warn about empty wishes, so the count drops from 2 to 0. This shows that
  // the students were judged again under the new mode.
  EXPECT_EQ(answer.body["state"]["student_inspection"]["warning_count"], 0);
  EXPECT_EQ(state()["analysis_options"], answer.body["analysis_options"]);

  // Sending the mode in force again leaves the inspection alone.
  change_state([](Json& state) { state["student_inspection"]["marker"] = 1; });
  // The route takes POST as well as PUT. An inspection built anew would lose the marker set just
  // above.
  answer = server.post_json(path, Json{{"mode", "mini"}});
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(state()["student_inspection"]["marker"], 1);

  answer = server.post_json(path, Json{{"mode", "full"}, {"use_ai_recommendation", true}});
  ASSERT_EQ(answer.status, 200);
  Json saved = state();
  // Going back to full mode is a real change: the rebuilt inspection has no marker, and both
  // warnings return.
  EXPECT_FALSE(saved["student_inspection"].contains("marker"));
  EXPECT_EQ(saved["student_inspection"]["warning_count"], 2);
  EXPECT_EQ(saved["analysis_options"], (Json{{"mode", "full"}, {"use_ai_recommendation", true}}));

  // Without a mode the stored one stays.
  answer = server.put_json(path, Json{{"use_ai_recommendation", false}});
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(state()["analysis_options"], (Json{{"mode", "full"}, {"use_ai_recommendation", false}}));
}

TEST_F(EditingApiTest, AnalysisOptionRefusals) {
  const std::string path = "/api/projects/" + project_id + "/analysis-options";
  struct Case {
    Json body;
    const char* error;
  };
  // The recommendation must be a JSON boolean; the text "true" and the number 1 are not converted.
  // In the third row the mode alone would be accepted, but the bad second value stops the whole
  // request.
  const Case cases[] = {
      {{{"mode", "fast"}}, "올바르지 않은 분석 모드입니다."},
      {{{"mode", nullptr}}, "올바르지 않은 분석 모드입니다."},
      {{{"mode", "mini"}, {"use_ai_recommendation", "true"}}, "AI 추천 설정값이 올바르지 않습니다."},
      {{{"use_ai_recommendation", 1}}, "AI 추천 설정값이 올바르지 않습니다."},
  };
  const std::string before = state_bytes();
  for (const Case& c : cases) {
    const auto answer = server.put_json(path, c.body);
    EXPECT_EQ(answer.status, 400) << c.body.dump();
    EXPECT_EQ(answer.body, (Json{{"ok", false}, {"error", c.error}})) << c.body.dump();
  }
  EXPECT_EQ(state_bytes(), before);

  // A project that does not exist answers 404 here, where the edit route answers 500 with a
  // prefixed text.
  auto answer = server.put_json("/api/projects/0123456789abcdef0123456789abcdef/analysis-options", Json{{"mode", "mini"}});
  EXPECT_EQ(answer.status, 404);
  EXPECT_EQ(answer.body["error"], "프로젝트를 찾지 못했습니다.");
  answer = server.put_json("/api/projects/bad.id/analysis-options", Json{{"mode", "mini"}});
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.body["error"], "올바르지 않은 프로젝트 ID입니다.");
}

TEST_F(EditingApiTest, ModeChangeRevalidatesOnlyWithStudents) {
  // Revalidation needs the admission year: it fails with students present
  // and is not attempted without them.
  change_state([](Json& state) { state["project"]["admission_year"] = nullptr; });
  const std::string path = "/api/projects/" + project_id + "/analysis-options";
  // The fixture's three students are still there, so the change of mode runs into the missing year
  // and is refused.
  auto answer = server.put_json(path, Json{{"mode", "mini"}});
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.body["error"], "프로젝트의 입학년도가 설정되어 있지 않습니다.");

  // Only the roster is emptied; the year stays missing and the course records stay, so the success
  // below depends on the students alone.
  change_state([](Json& state) { state["editable_data"]["students"] = Json::array(); });
  answer = server.put_json(path, Json{{"mode", "mini"}});
  EXPECT_EQ(answer.status, 200) << answer.body.dump();
  EXPECT_EQ(state()["analysis_options"]["mode"], "mini");
}

}  // namespace
}  // namespace agent::testing
