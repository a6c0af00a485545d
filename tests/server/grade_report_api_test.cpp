// Official grade reports imported as completed courses, over real HTTP: the
// preview, the confirmation, the list and the deletion, and the rebuild of
// a grade's records across imports, deletions, re-uploads and hand edits.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent/platform/atomic_file.h"
#include "agent/platform/xlsx_writer.h"
#include "support/agent_test_server.h"
#include "support/central_stub_server.h"

namespace agent::testing {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;
using Rows = std::vector<std::vector<Json>>;

// Takes grade reports through their whole life on a running agent. A preview stores a draft in the
// project's state, a confirmation turns the draft into an import under its period key, and a
// deletion removes that import. The records in editable_data are rebuilt from the base records
// plus the remaining imports, and the tests compare these three parts of the state. A period key
// reads year-semester-grade, and a choice for a shared name is keyed by period and sheet row, as
// in "2024-1-1:6". The fixture must have confirmed the roster before a report can be previewed.
const char* const CURRICULUM = R"({
  "all_by_grade": {
    "1": ["공통국어1", "공통수학1", "통합과학1", "체육1", "음악", "진로와 직업", "공통국어2", "공통수학2",
          "통합과학2", "체육2", "미술", "한국사1"],
    "2": ["문학", "대수", "영어Ⅰ", "물리학", "운동과 건강"]
  },
  "selectable_by_grade": {"3": ["화법과 언어"]}
})";

// The path starts at the source folder given by the build, so the tests find the lists from
// whatever directory they are run in.
std::string fixture(const std::string& name) {
  return read_file_bytes(fs::path(AGENT_SOURCE_DIR) / "tests" / "fixtures" / "grade_reports" / name);
}

// The central address, the update address and the allowed origin all point to the stub, so a
// request the agent makes to its central service is recorded there and can be checked for.
server::AgentSettings settings_for(const CentralStubServer& central) {
  server::AgentSettings settings;
  settings.central_web_url = central.base_url();
  settings.update_manifest_url = central.base_url() + "/api/updates/latest";
  settings.allowed_origins = server::parse_allowed_origins(central.base_url(), std::nullopt, std::nullopt);
  return settings;
}

// Returns a copy of the first match, or a null Json if the student has no record. Callers use the
// null to check that a student is gone.
Json record_of(const Json& records, const std::string& id) {
  for (const Json& record : records) {
    if (record["student_id"] == id) return record;
  }
  return Json();
}

// A student without a record gives null, while a record whose courses were all removed gives an
// empty array. Comparing with Json::array() therefore also proves that the record itself is still
// there.
Json courses_of(const Json& state, const std::string& field, const std::string& id) {
  return record_of(state["editable_data"][field], id)["courses"];
}

// Every file and folder under `root` whose name contains `part`.
std::vector<std::string> paths_named(const fs::path& root, const std::string& part) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Just the last part of each path is compared, so a folder that matches does not bring in
    // everything below it.
    if (entry.path().filename().string().find(part) != std::string::npos) found.push_back(entry.path().string());
  }
  return found;
}

// A project of six grade-2 students (two named 김민준; 정하늘 came from
// another school and is in no list), its roster uploaded and confirmed and
// its grade-1 courses file uploaded, on an agent whose central service is a
// stand-in that records every request.
class GradeReportApiTest : public ::testing::Test {
 protected:
  GradeReportApiTest() : server(settings_for(central)) {}

  void SetUp() override {
    // The id and base path are set before the helpers below are used, because upload, preview and
    // confirm build their addresses from base.
    id = server.create_project(Json{{"name", "3학년 선택"}, {"admission_year", 2024}});
    base = "/api/projects/" + id;
    ASSERT_EQ(server.put_json(base, {{"target_grade", 3}}).status, 200);
    ASSERT_EQ(server.post_json(base + "/bundle", {{"curriculum", parse_json(CURRICULUM)}}).status, 200);
    auto roster = upload("career", workbook({{"학번", "이름", "입학년도", "현재학년", "진로희망", "희망대학", "희망학과"},
                                             {20101, "김민준", 2024, 2, "", "가나대", "물리학과"},
                                             {20102, "이서연", 2024, 2, "", "가나대", "국어교육과"},
                                             {20103, "박지호", 2024, 2, "", "다라대", "경영학과"},
                                             {20104, "김민준", 2024, 2, "", "다라대", "화학과"},
                                             {20105, "최유나", 2024, 2, "", "마바대", "의예과"},
                                             {20106, "정하늘", 2024, 2, "", "마바대", "수학과"}}));
    ASSERT_EQ(roster.status, 200) << roster.body.dump();
    // A reference into roster.body, so roster has to live until the confirmation is sent. The
    // detected header and mapping go back unchanged, as when a teacher accepts the suggestion.
    const Json& best = roster.body["header_detection"]["best_candidate"];
    auto confirmed = server.post_json(base + "/files/career/confirm", {{"sheet_name", best["sheet_name"]},
                                                                      {"header_row", best["header_row"]},
                                                                      {"column_mapping", best["suggested_mapping"]}});
    ASSERT_EQ(confirmed.status, 200) << confirmed.body.dump();
    // 20101 gets a course that is not in the lists, to show that file courses outlast a rebuild.
    // 20106 gets two courses in one cell, and its record should stay as it is through the imports.
    auto completed = upload("completed_1", workbook({{"학번", "이름", "과목명"},
                                                     {20101, "김민준", "한국사1"},
                                                     {20106, "정하늘", "공통국어1, 공통수학1"}}));
    ASSERT_EQ(completed.status, 200) << completed.body.dump();
    // Forgets what the setup may have sent, so that an empty request list at the end of a test
    // speaks for the test's own steps.
    central.clear_requests();
  }

  // The writer needs a path, so the book goes through a file in the temporary folder. The counter
  // gives each call a new name, book1.xlsx, book2.xlsx and so on, and no book overwrites an
  // earlier one.
  std::string workbook(const Rows& rows) {
    const fs::path path = files / ("book" + std::to_string(++books) + ".xlsx");
    platform::write_xlsx_workbook(path, {{"Sheet1", rows}});
    return read_file_bytes(path);
  }
  AgentTestServer::Answer upload(const std::string& field, const std::string& bytes) {
    return server.post_form(base + "/files/" + field, {{"file", bytes, field + ".xlsx", "application/octet-stream"}});
  }
  // The name is separate from the bytes, so a test can send a valid list under a wrong extension.
  // The content type stays the same even for xlsx files.
  AgentTestServer::Answer preview(const std::string& bytes, const std::string& name) {
    return server.post_form(base + "/completed-grade-report/preview", {{"file", bytes, name, "application/vnd.ms-excel"}});
  }
  // The selections map a row key such as "2024-1-1:6" to a student number, or to "__none__" to
  // leave that row out.
  AgentTestServer::Answer confirm(const std::string& period, const Json& selections) {
    return server.post_json(base + "/completed-grade-report/confirm", {{"period_key", period}, {"selections", selections}});
  }
  // Previews and confirms a committed list, choosing for the shared name.
  Json import_fixture(const std::string& name, const Json& selections) {
    auto previewed = preview(fixture(name), name);
    // These are EXPECTs because gtest's ASSERT macros need a function that returns void.
    EXPECT_EQ(previewed.status, 200) << previewed.body.dump();
    // The period key is taken from the preview's answer, so the caller need not know which period
    // a committed list covers.
    auto confirmed = confirm(previewed.body["report"]["period_key"], selections);
    EXPECT_EQ(confirmed.status, 200) << confirmed.body.dump();
    return confirmed.body;
  }
  // Reads through the store and not over HTTP, so it shows what was kept and not just what an
  // answer claimed.
  Json state() { return server.store().load_state(id); }
  // Comparing the raw file catches a change in any field, including ones that a test does not know
  // about.
  std::string state_bytes() { return read_file_bytes(server.store().state_path(id)); }

  // Members are built in this order. The stub must exist before the server, whose settings take
  // the stub's address, and it is destroyed after the server.
  CentralStubServer central;
  AgentTestServer server;
  TempFolder files;
  int books = 0;
  std::string id, base;
};

// The numbers after the colon are sheet rows; 9 comes back below as source_rows of 20104. The
// spaces and the ".0" in the second choice are deliberate: the import must still be filed under
// plain 20104.
const Json FIRST_SEMESTER_CHOICES = {{"2024-1-1:6", "20101"}, {"2024-1-1:9", " 20104.0 "}};

TEST_F(GradeReportApiTest, TwoSemestersAddToTheRecordsBeforeThemAndDeletingOneKeepsTheOther) {
  // The usual export: xls, its extension in capitals.
  auto previewed = preview(fixture("grade1_2024_s1.xls"), "1학년 1학기 성적.XLS ");
  ASSERT_EQ(previewed.status, 200) << previewed.body.dump();
  const Json& answer = previewed.body;
  // The key is made of the fields beside it: year 2024, semester 1, grade 1 give "2024-1-1".
  EXPECT_EQ(answer["report"], (Json{{"period_key", "2024-1-1"}, {"academic_year", 2024}, {"semester", 1},
                                    {"completed_grade", 1}, {"sheet_name", "성적일람표"}}));
  // The six rows split into 3 matched, 2 ambiguous and 1 unmatched. The shared name counts once in
  // ambiguous_name_count, but its two rows count in ambiguous_source_count.
  EXPECT_EQ(answer["summary"], (Json{{"source_student_count", 6}, {"auto_matched_count", 3},
                                     {"ambiguous_name_count", 1}, {"ambiguous_source_count", 2},
                                     {"unmatched_count", 1}}));
  ASSERT_EQ(answer["auto_matches"].size(), 3u);
  EXPECT_EQ(answer["auto_matches"][2]["student_id"], "20105") << "최유나's class then was 2, today 1";
  EXPECT_EQ(answer["ambiguous_groups"][0]["current_candidates"].size(), 2u);
  EXPECT_EQ(answer["unmatched_records"][0]["source_name"], "한도윤");
  EXPECT_EQ(answer["replaces_existing_period"], false);
  EXPECT_EQ(answer["warnings"], Json::array());
  // The draft waits in the project's state, which is why the confirmation sends a period key and
  // choices and not the file again.
  EXPECT_EQ(state()["completed_grade_report_preview"]["period_key"], "2024-1-1");
  const std::string stored = state_bytes();
  // Searching the raw text finds a stored score in whatever field it might sit.
  EXPECT_EQ(stored.find("92.5"), std::string::npos) << "no score is stored";

  auto confirmed = confirm("2024-1-1", FIRST_SEMESTER_CHOICES);
  ASSERT_EQ(confirmed.status, 200) << confirmed.body.dump();
  EXPECT_EQ(confirmed.body["period_key"], "2024-1-1");
  // Three automatic matches and the two rows chosen for 김민준 make 5.
  EXPECT_EQ(confirmed.body["matched_student_count"], 5);
  Json after = confirmed.body["state"];
  // A confirmation uses up the draft, so confirming once more needs a new preview.
  EXPECT_FALSE(after.contains("completed_grade_report_preview"));
  EXPECT_EQ(confirmed.body["inspection"], after["completed_inspections"]["completed_1"]);
  EXPECT_EQ(courses_of(after, "completed_1", "20101"),
            (Json{"한국사1", "공통국어1", "공통수학1", "통합과학1", "체육1", "음악", "진로와 직업"}))
      << "the uploaded course first, then the list's; letters and P count as taken";
  EXPECT_EQ(courses_of(after, "completed_1", "20104"), (Json{"공통국어1", "공통수학1", "통합과학1", "체육1", "음악"}));
  EXPECT_EQ(courses_of(after, "completed_1", "20103"), (Json{"공통국어1", "공통수학1", "체육1", "진로와 직업"}));
  // 20106 is not in the list, so the record is still the one from the uploaded file.
  EXPECT_EQ(courses_of(after, "completed_1", "20106"), (Json{"공통국어1", "공통수학1"}));
  // A reference into after, so it may be used only until after is assigned the state that follows
  // the deletion.
  const Json& imported = after["completed_score_imports"]["2024-1-1"];
  EXPECT_EQ(imported["unmatched_count"], 1);
  EXPECT_EQ(imported["sheet_name"], "성적일람표");
  EXPECT_EQ(record_of(imported["records"], "20104"),
            (Json{{"student_id", "20104"}, {"name", "김민준"},
                  {"courses", {"공통국어1", "공통수학1", "통합과학1", "체육1", "음악"}}, {"source_rows", {9}},
                  {"source_class", 2}, {"source_number", 1}, {"match_method", "manual_name"}}));
  // Rows matched by a name that occurs once are marked differently from the rows chosen by hand,
  // which carry "manual_name".
  EXPECT_EQ(record_of(imported["records"], "20102")["match_method"], "unique_name");
  // The base holds the record without the imports, here just the uploaded 한국사1. A later rebuild
  // starts from it, so an imported course must not leak into it.
  EXPECT_EQ(record_of(after["completed_score_base_records"]["completed_1"], "20101")["courses"], Json{"한국사1"});
  // Students whose records changed are marked for a new analysis together with the reason; 20106,
  // untouched by the list, is not.
  EXPECT_EQ(after["analysis_pending_students"]["20103"]["reasons"], Json{"성적표 기이수 자료 등록"});
  EXPECT_FALSE(after["analysis_pending_students"].contains("20106"));
  EXPECT_EQ(after["edit_history"].back()["action"], "completed_grade_report_confirm");
  // The 27 courses are the imported ones: 6 for 20101, 6 for 20102, 4 for 20103, 5 for 20104 and 6
  // for 20105. The uploaded 한국사1 is not among them.
  EXPECT_EQ(after["edit_history"].back()["details"],
            (Json{{"period_key", "2024-1-1"}, {"completed_grade", 1}, {"matched_student_count", 5}, {"course_count", 27}}));

  // The second semester; "__none__" leaves the second 김민준 out.
  const Json second = import_fixture("grade1_2024_s2.xlsx", {{"2024-2-1:6", "20101"}, {"2024-2-1:8", "__none__"}});
  // 20101 by choice, and 20102 and 20105 by their unique names.
  EXPECT_EQ(second["matched_student_count"], 3);
  // Courses follow the order of the periods, the first semester's before the second's, with no
  // duplicates.
  EXPECT_EQ(courses_of(second["state"], "completed_1", "20102"),
            (Json{"공통국어1", "공통수학1", "통합과학1", "체육1", "음악", "진로와 직업", "공통국어2", "공통수학2",
                  "통합과학2", "체육2", "미술"}));

  auto listed = server.get(base + "/completed-grade-reports");
  ASSERT_EQ(listed.status, 200);
  ASSERT_EQ(listed.body["records"].size(), 2u);
  // A copy, because the import time differs from run to run and is erased before the entry is
  // compared as a whole.
  Json first_entry = listed.body["records"][1];
  EXPECT_FALSE(first_entry["imported_at"].get<std::string>().empty());
  first_entry.erase("imported_at");
  // The newest period comes first, although the older one was imported first.
  EXPECT_EQ(listed.body["records"][0]["period_key"], "2024-2-1");
  EXPECT_EQ(first_entry, (Json{{"period_key", "2024-1-1"}, {"academic_year", 2024}, {"semester", 1},
                               {"completed_grade", 1}, {"student_count", 5}, {"course_count", 27},
                               {"unmatched_count", 1}}));

  auto deleted = server.del(base + "/completed-grade-reports/2024-1-1");
  ASSERT_EQ(deleted.status, 200) << deleted.body.dump();
  EXPECT_EQ(deleted.body["deleted_period_key"], "2024-1-1");
  // The same five students that the import had matched; 20106 is not reported, as the deletion
  // leaves that record alone.
  EXPECT_EQ(deleted.body["changed_student_ids"], (Json{"20101", "20102", "20103", "20104", "20105"}));
  after = deleted.body["state"];
  // The rebuild adds the remaining import to the base: 한국사1 from the file, then the second
  // semester's five courses.
  EXPECT_EQ(courses_of(after, "completed_1", "20101"), (Json{"한국사1", "공통국어2", "공통수학2", "통합과학2", "체육2", "미술"}));
  // 20103 has no course from the file and is not in the second list, so nothing is left, but the
  // record stays with an empty list.
  EXPECT_EQ(courses_of(after, "completed_1", "20103"), Json::array());
  EXPECT_EQ(deleted.body["inspection"], after["completed_inspections"]["completed_1"]);
  // The reasons pile up in order; a later one does not replace the earlier one.
  EXPECT_EQ(after["analysis_pending_students"]["20103"]["reasons"],
            (Json{"성적표 기이수 자료 등록", "성적표 기이수 자료 삭제"}));
  EXPECT_EQ(after["edit_history"].back()["details"],
            (Json{{"period_key", "2024-1-1"}, {"completed_grade", 1}, {"changed_student_count", 5}}));

  // Deleting the last import gives back the records from before the first.
  deleted = server.del(base + "/completed-grade-reports/2024-2-1");
  ASSERT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body["state"]["editable_data"]["completed_1"],
            deleted.body["state"]["completed_score_base_records"]["completed_1"]);
  EXPECT_EQ(server.get(base + "/completed-grade-reports").body["records"], Json::array());

  // Nothing of the lists went anywhere, and no copy of them stayed.
  EXPECT_TRUE(central.requests().empty()) << central.requests().size();
  // The underscore and the hyphen spellings are both searched for, among files and folders alike.
  EXPECT_EQ(paths_named(server.data_root(), "grade_report"), std::vector<std::string>{});
  EXPECT_EQ(paths_named(server.data_root(), "grade-report"), std::vector<std::string>{});
}

TEST_F(GradeReportApiTest, RefusedRequestsChangeNothing) {
  struct Refusal {
    AgentTestServer::Answer answer;
    int status;
    const char* message;
  };
  // The whole body is compared, so a refusal may carry nothing besides ok and error.
  auto expect_refused = [](const Refusal& r) {
    EXPECT_EQ(r.answer.status, r.status) << r.answer.body.dump();
    EXPECT_EQ(r.answer.body, (Json{{"ok", false}, {"error", r.message}}));
  };

  std::string before = state_bytes();
  // The title names a semester and a grade but no school year, without which no period key can be
  // formed.
  const std::string list_without_year =
      workbook({{"1학기 1학년 전과목 성적 일람표"}, {"반", "번호", "성명", "국어"}, {1, 1, "이서연", 90}});
  // The requests run in this order while the list is being built, and the checks follow once all
  // are done. The second and third cases send a valid list under a wrong and an empty name, so it
  // is the name alone that gets them refused.
  for (const Refusal& r : std::vector<Refusal>{
           {server.post_form(base + "/completed-grade-report/preview", {{"note", "x", "", ""}}), 400,
            "업로드할 성적표 파일이 없습니다."},
           {preview(fixture("grade1_2024_s1.xls"), "성적.csv"), 400, "Excel 성적표 파일만 등록할 수 있습니다."},
           {preview(fixture("grade1_2024_s1.xls"), ""), 400, "Excel 성적표 파일만 등록할 수 있습니다."},
           {preview(list_without_year, "성적.xlsx"), 400, "성적표에서 학년도를 찾지 못했습니다."},
           {confirm("2024-1-1", Json::object()), 404, "확정할 성적표 분석 결과가 없습니다."},
           {server.del(base + "/completed-grade-reports/2024-1-1"), 404, "삭제할 성적표 자료를 찾지 못했습니다."},
           {server.get("/api/projects/0123456789abcdef0123456789abcdef/completed-grade-reports"), 404,
            "프로젝트를 찾지 못했습니다."},
       }) {
    expect_refused(r);
  }
  // Plain text under an accepted extension gets past the name check and has to fail on its
  // content. Its message is not compared, so it stands outside the table.
  auto not_a_workbook = preview("반,번호,성명\n1,1,이서연", "성적.xlsx");
  EXPECT_EQ(not_a_workbook.status, 400);
  EXPECT_EQ(not_a_workbook.body["ok"], false);
  EXPECT_EQ(state_bytes(), before);
  // The failed lists left no copy behind.
  EXPECT_EQ(paths_named(server.data_root(), "grade-report"), std::vector<std::string>{});

  // A new project has no roster yet, so even a valid list has nobody to be matched with.
  const std::string fresh = server.create_project(Json{{"name", "빈 프로젝트"}, {"admission_year", 2024}});
  expect_refused({server.post_form("/api/projects/" + fresh + "/completed-grade-report/preview",
                                   {{"file", fixture("grade1_2024_s1.xls"), "a.xls", ""}}),
                  400, "학생 정보를 먼저 등록해 주세요."});

  ASSERT_EQ(preview(fixture("grade1_2024_s1.xls"), "a.xls").status, 200);
  // The successful preview stored a draft and so changed the state; the refusals below are
  // measured against this new snapshot.
  before = state_bytes();
  // None of these refusals uses up the draft, or the later ones would answer 404. A missing choice
  // and a blank one both count as unfinished, and 20102 is refused because that student, though on
  // the roster, does not bear the shared name.
  for (const Refusal& r : std::vector<Refusal>{
           {confirm("2024-2-1", FIRST_SEMESTER_CHOICES), 400, "성적표 분석 기간이 일치하지 않습니다."},
           {confirm(" ", FIRST_SEMESTER_CHOICES), 400, "성적표 분석 기간이 일치하지 않습니다."},
           {confirm("2024-1-1", Json::array({"20101"})), 400, "동명이인 선택값이 올바르지 않습니다."},
           {confirm("2024-1-1", {{"2024-1-1:6", "20101"}}), 400, "김민준 학생의 동명이인 연결을 완료해 주세요."},
           {confirm("2024-1-1", {{"2024-1-1:6", "20101"}, {"2024-1-1:9", " "}}), 400,
            "김민준 학생의 동명이인 연결을 완료해 주세요."},
           {confirm("2024-1-1", {{"2024-1-1:6", "20101"}, {"2024-1-1:9", "20102"}}), 400,
            "동명이인 선택 대상이 올바르지 않습니다."},
       }) {
    expect_refused(r);
  }
  EXPECT_EQ(state_bytes(), before);

  // A list of only the shared name, every row left out: nothing to import.
  auto only_shared = preview(workbook({{"2024학년도 2학기 1학년"},
                                       {"반", "번호", "성명", "미술"},
                                       {1, 1, "김민준", "A"},
                                       {2, 1, "김민준", "B"}}),
                             "a.xlsx");
  // This draft has replaced the one for 2024-1-1. The title is in row 1 and the header in row 2,
  // so the two students have the keys "2024-2-1:3" and "2024-2-1:4".
  ASSERT_EQ(only_shared.status, 200);
  before = state_bytes();
  expect_refused({confirm("2024-2-1", {{"2024-2-1:3", "__none__"}, {"2024-2-1:4", "__none__"}}), 400,
                  "반영할 성적표 학생이 없습니다."});
  // One student may take the rows of both.
  auto both = confirm("2024-2-1", {{"2024-2-1:3", "20104"}, {"2024-2-1:4", "20104"}});
  // Succeeds without a new preview, which shows that the refusal just before left the draft in
  // place.
  ASSERT_EQ(both.status, 200) << both.body.dump();
  // The count is 2 because both rows were given to a student, though it is the same one. The rows
  // end up in a single record that lists 3 and 4 as its sources.
  EXPECT_EQ(both.body["matched_student_count"], 2);
  EXPECT_EQ(record_of(both.body["state"]["editable_data"]["completed_1"], "20104")["source_rows"], (Json{3, 4}));

  // Written straight into the store to get a grade that is not a number. The deletion needs the
  // grade to know which records to rebuild, so it has to refuse before it changes anything.
  server.store().update_state(id, [](Json& state) { state["completed_score_imports"]["2024-2-1"]["completed_grade"] = "일"; });
  before = state_bytes();
  expect_refused({server.del(base + "/completed-grade-reports/2024-2-1"), 400, "성적표의 이수 학년 정보가 올바르지 않습니다."});
  EXPECT_EQ(state_bytes(), before);
  EXPECT_TRUE(central.requests().empty());
}

// The base follows everything else that changes the step's records: the
// teacher's hand edits, a renumbered student and a new upload of the file.
TEST_F(GradeReportApiTest, HandEditsRenumberingAndReUploadsSurviveTheRebuild) {
  import_fixture("grade1_2024_s1.xls", FIRST_SEMESTER_CHOICES);
  // Sends one hand edit and returns the state from the answer, so that a step can be checked
  // without loading the state again.
  auto edit = [&](const Json& body) {
    auto answer = server.post_json(base + "/editable", body);
    EXPECT_EQ(answer.status, 200) << answer.body.dump();
    return answer.body["state"];
  };
  // 이서연: 봉사활동 added, four of the list's courses removed by hand;
  // 박지호's courses deleted.
  edit({{"action", "course_update"}, {"field", "completed_1"}, {"student_id", "20102"},
        {"data", {{"courses", {"공통국어1", "공통수학1", "봉사활동"}}}}});
  Json after = edit({{"action", "course_delete"}, {"field", "completed_1"}, {"student_id", "20103"}});
  // A hand edit is split between the two sources. 봉사활동 is in no import and goes to the base, while
  // the four removed courses leave the import's record. Base plus import then gives exactly the
  // edited list, so a rebuild cannot undo the edit.
  EXPECT_EQ(record_of(after["completed_score_base_records"]["completed_1"], "20102")["courses"], Json{"봉사활동"});
  EXPECT_EQ(record_of(after["completed_score_imports"]["2024-1-1"]["records"], "20102")["courses"],
            (Json{"공통국어1", "공통수학1"}));
  // Deleting the courses empties the import's record but keeps it; otherwise the next rebuild
  // would bring them back.
  EXPECT_EQ(record_of(after["completed_score_imports"]["2024-1-1"]["records"], "20103")["courses"], Json::array());
  // 최유나 gets a new number.
  after = edit({{"action", "student_update"}, {"student_id", "20105"}, {"data", {{"student_id", "20199"}}}});
  // The new number has to reach the import's records too, or a rebuild would add the courses under
  // the old 20105.
  EXPECT_EQ(record_of(after["completed_score_imports"]["2024-1-1"]["records"], "20199")["name"], "최유나");

  // A rebuild (the next semester's import) keeps all of it.
  after = import_fixture("grade1_2024_s2.xlsx", {{"2024-2-1:6", "__none__"}, {"2024-2-1:8", "__none__"}})["state"];
  // The base comes first, so 봉사활동 now leads, followed by the two courses left from the first
  // semester and the five of the second.
  EXPECT_EQ(courses_of(after, "completed_1", "20102"),
            (Json{"봉사활동", "공통국어1", "공통수학1", "공통국어2", "공통수학2", "통합과학2", "체육2", "미술"}));
  EXPECT_EQ(courses_of(after, "completed_1", "20103"), Json::array());
  // Six courses from before the renumbering and four from after it meet under one number; the
  // second list found the student by name.
  EXPECT_EQ(courses_of(after, "completed_1", "20199"),
            (Json{"공통국어1", "공통수학1", "통합과학1", "체육1", "음악", "진로와 직업", "공통국어2", "공통수학2",
                  "통합과학2", "체육2"}));
  // Null means that there is no record at all, not one with empty courses.
  EXPECT_TRUE(record_of(after["editable_data"]["completed_1"], "20105").is_null());

  // A new courses file replaces the base; the imports are added to it at once.
  auto uploaded = upload("completed_1", workbook({{"학번", "이름", "과목명"},
                                                  {20104, "김민준", "미술"},
                                                  {20106, "정하늘", "공통국어1, 공통수학1, 통합과학1"}}));
  ASSERT_EQ(uploaded.status, 200) << uploaded.body.dump();
  after = uploaded.body["state"];
  // The inspection in the upload's answer is the stored one, so page and state agree after the
  // imports have been added.
  EXPECT_EQ(uploaded.body["inspection"], after["completed_inspections"]["completed_1"]);
  EXPECT_EQ(courses_of(after, "completed_1", "20101"),
            (Json{"공통국어1", "공통수학1", "통합과학1", "체육1", "음악", "진로와 직업"}))
      << "한국사1 came from the old file";
  EXPECT_EQ(courses_of(after, "completed_1", "20106"), (Json{"공통국어1", "공통수학1", "통합과학1"}));

  // Deleting every import leaves the new file's records, not the old file's.
  ASSERT_EQ(server.del(base + "/completed-grade-reports/2024-1-1").status, 200);
  // With both imports gone, what remains in the state is the new base alone.
  after = server.del(base + "/completed-grade-reports/2024-2-1").body["state"];
  // 20101 is not in the new file but still has a record, with no courses in it.
  EXPECT_EQ(courses_of(after, "completed_1", "20101"), Json::array());
  EXPECT_EQ(courses_of(after, "completed_1", "20106"), (Json{"공통국어1", "공통수학1", "통합과학1"}));
  // 봉사활동 had been kept in the old base, so the new upload replaced it along with the old file's
  // records.
  EXPECT_EQ(courses_of(after, "completed_1", "20102"), Json::array());
}

TEST_F(GradeReportApiTest, OtherGradesReplacedPeriodsAndTheListOrder) {
  // One class per sheet: the warning names the other sheet.
  auto by_class = preview(fixture("grade2_2025_s1_by_class.xls"), "2학년.xls");
  ASSERT_EQ(by_class.status, 200) << by_class.body.dump();
  // The first sheet is the one that is read; the class on the other sheet is not imported, which
  // is what the warning is for.
  EXPECT_EQ(by_class.body["report"]["sheet_name"], "1반");
  ASSERT_EQ(by_class.body["warnings"].size(), 1u);
  EXPECT_NE(by_class.body["warnings"][0]["message"].get<std::string>().find("2반"), std::string::npos);
  ASSERT_EQ(confirm("2025-1-2", {{"2025-1-2:6", "20101"}}).status, 200);
  // The last part of the key, 2, decides the field: the courses go to completed_2.
  EXPECT_EQ(courses_of(state(), "completed_2", "20101"), (Json{"문학", "대수", "영어Ⅰ", "물리학", "운동과 건강"}));
  EXPECT_EQ(courses_of(state(), "completed_1", "20101"), Json{"한국사1"}) << "grade 1 untouched";

  // A grade-3 list lives under completed_3, which nothing else reads.
  const auto grade3 = [&](const Json& course) {
    // One student with a unique name in row 3, so there is nothing to choose. The course heading
    // is the one thing that differs between the two lists made from it.
    return workbook({{"2025학년도 1학기 3학년 전과목 성적 일람표"}, {"반", "번호", "성명", course}, {1, 2, "이서연", 90}});
  };
  ASSERT_EQ(preview(grade3("화법과 언어(4)"), "g3.xlsx").body["replaces_existing_period"], false);
  // With no shared name in the list the selections may be null, and an empty object does as well
  // further down.
  ASSERT_EQ(confirm("2025-1-3", Json()).status, 200);
  auto again = preview(grade3("독서와 작문(4)"), "g3.xlsx");
  // The draft's period is already imported, so the page can warn before the confirmation replaces
  // it.
  EXPECT_EQ(again.body["replaces_existing_period"], true);
  auto replaced = confirm("2025-1-3", Json::object());
  ASSERT_EQ(replaced.status, 200) << replaced.body.dump();
  const Json& after = replaced.body["state"];
  // The second list takes the place of the first: 화법과 언어 is gone and not merged. The "(4)" of the
  // heading is dropped, and a course that the curriculum does not name is still accepted.
  EXPECT_EQ(courses_of(after, "completed_3", "20102"), Json{"독서와 작문"});
  EXPECT_EQ(after["completed_inspections"]["completed_3"]["completed_grade"], 3);
  // No courses file was uploaded for grade 3, so its base is an empty list and the records come
  // from the import alone.
  EXPECT_EQ(after["completed_score_base_records"]["completed_3"], Json::array());
  // The grade-2 import and the grade-3 one; confirming 2025-1-3 twice left a single entry.
  EXPECT_EQ(after["completed_score_imports"].size(), 2u);

  // These entries go straight into the store to give the list uneven data: a year stored as text,
  // an empty year, and imports without records or counts.
  server.store().update_state(id, [](Json& state) {
    Json& imports = state["completed_score_imports"];
    imports["2024-2-1"] = {{"academic_year", 2024}, {"semester", 2}, {"completed_grade", 1}, {"records", Json::array()}};
    imports["2025-2-2"] = {{"academic_year", "2025"}, {"semester", 2}, {"completed_grade", 2}};
    imports["old"] = {{"academic_year", ""}, {"semester", 1}, {"completed_grade", 1}};
  });
  auto listed = server.get(base + "/completed-grade-reports");
  Names order;
  for (const Json& entry : listed.body["records"]) order.push_back(entry["period_key"]);
  // Sorted by year, then semester, then grade, highest first. The text "2025" ranks with the
  // number 2025, grade 3 comes before grade 2 within the same semester, and the entry with an
  // empty year goes last.
  EXPECT_EQ(order, (Names{"2025-2-2", "2025-1-3", "2025-1-2", "2024-2-1", "old"}));
  // The first entry was stored without records or an unmatched count; both are listed as 0 and the
  // request does not fail.
  EXPECT_EQ(listed.body["records"][0]["unmatched_count"], 0);
  EXPECT_EQ(listed.body["records"][0]["student_count"], 0);
}

}  // namespace
}  // namespace agent::testing
