// The Varnel endpoints over real HTTP against the stand-in central service:
// roster imports with same-name resolution, records, catalog options,
// single registrations, completion reports, grade-report completions,
// concurrent changes, and the courses in an analysis run.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "agent/platform/atomic_file.h"
#include "agent/platform/xlsx_writer.h"
#include "support/agent_test_server.h"
#include "support/central_stub_server.h"

namespace agent::testing {
namespace {

using Rows = std::vector<std::vector<Json>>;

// Runs a real agent server against a stub central service and checks that registrations, their
// completion marks and the list of students awaiting analysis stay consistent. Imports read a
// workbook, look up its period in the central catalog, match names to the students of the school's
// projects and then write one records file; later reports and edits change those registrations in
// place. Tests seed students directly into project state, swap the stub's catalog responses to
// provoke failures, and compare the stored records before and after. The stub has to be running
// before the agent server, whose settings carry its address.
server::AgentSettings settings_for(const CentralStubServer& central) {
  server::AgentSettings settings = AgentTestServer::default_settings();
  settings.central_web_url = central.base_url();
  return settings;
}

// The three entries differ on purpose. The first brings its own match_key; the other two lack one,
// so it has to be computed from school, type and course name without spaces, as in 가나고|온라인|국제경제.
// The second is closed (폐강). The third has spaces around its school name and no status, which
// tests trimming and the default.
const Json CATALOG = {
    {"ok", true},
    {"catalog",
     {{"version", "2025-1-v3"},
      {"courses",
       {{{"match_key", "인천△△고|공동교육과정|심화수학ⅰ"}, {"school_name", "인천△△고"}, {"course_type", "공동교육과정"},
         {"course_name", "심화 수학Ⅰ"}, {"credits", 3}, {"subject_group", "수학"}, {"target_grade", "2,3"},
         {"class_hours", 51}, {"status", "개설"}},
        {{"school_name", "인천△△고"}, {"course_type", "공동교육과정"}, {"course_name", "물리학 실험"}, {"credits", 2},
         {"subject_group", "과학"}, {"status", "폐강"}},
        {{"school_name", " 가나고 "}, {"course_type", "온라인"}, {"course_name", "국제 경제"}, {"credits", 2},
         {"subject_group", "사회"}}}}}}};

// Each test starts with an empty data folder, catalogs for both semesters of 2025 and one project
// of school s1. Helpers build workbooks and send requests; checks read either the API or the store
// behind it.
class VarnelApiTest : public ::testing::Test {
 protected:
  // Declared before server because server's initializer reads its address. Members are destroyed
  // in reverse, so the agent server also goes away first.
  CentralStubServer central;
  AgentTestServer server{settings_for(central)};
  TempFolder files;
  std::string project_2024;

  // No other period gets a catalog here, which is why 2026-1 is unknown to the catalog options
  // test and tests using later years must add their own.
  void SetUp() override {
    central.set_varnel_catalog(2025, 1, CATALOG);
    central.set_varnel_catalog(2025, 2, CATALOG);
    project_2024 = make_project("s1", 2024,
                                {{"20101", "김하늘"}, {"20102", "이바다"}, {"20103", "박산"}, {"20104", "최들"}});
  }

  // Writes the student list straight into project state, skipping the roster upload and its
  // confirmation. Projects sharing a school id are searched together when names are matched, which
  // the same-name test relies on.
  std::string make_project(const std::string& school, int year, const std::vector<std::pair<std::string, std::string>>& students) {
    const std::string id = server.create_project({{"name", "p"}, {"school_id", school}, {"admission_year", year}});
    server.store().update_state(id, [&](Json& state) {
      Json list = Json::array();
      for (const auto& [number, name] : students) list.push_back({{"student_id", number}, {"name", name}});
      state["editable_data"]["students"] = list;
    });
    return id;
  }

  // Returns the file's bytes, ready for an upload. The counter gives each workbook its own path,
  // so a later one does not overwrite an earlier one.
  std::string workbook(const Rows& rows, const std::string& sheet = "명단") {
    const auto path = files / ("w" + std::to_string(counter_++) + ".xlsx");
    platform::write_xlsx_workbook(path, {{sheet, rows}});
    return read_file_bytes(path);
  }

  // The title is data, not decoration: the year and semester in it decide the period, here 2025-1.
  // Sheet rows count from 1 in the answers, so the first student is row 3.
  static Rows roster_rows(const Rows& students) {
    Rows rows = {{"2025학년도 1학기 공동교육과정 명단"},
                 {"소속학교", "중심학교", "유형", "강좌명", "학년", "반", "번호", "이름"}};
    for (const auto& row : students) rows.push_back(row);
    return rows;
  }

  // Grade 2 and class 3 are fixed, so the number alone sets the source id: number 7 gives 2, 03,
  // 07, or 20307. That differs from the project's own number for the student, which forces
  // matching by name.
  static std::vector<Json> student_row(const std::string& course, int number, const std::string& name,
                                       const std::string& school = "인천○○고") {
    return {school, "인천△△고", "공동교육과정", course, 2, 3, number, name};
  }

  // The school name is written with a space here and without one in the roster rows, so an import
  // works only if the comparison ignores spaces. Matches and curricula travel as JSON text in form
  // fields.
  AgentTestServer::Answer import(const std::string& bytes, const Json& student_matches = Json::object(),
                                 const std::string& name = "명단.xlsx", const Json& curricula = Json::object()) {
    return server.post_form("/api/varnel/import", {{"file", bytes, name, "application/octet-stream"},
                                                   {"school_id", "s1", "", ""},
                                                   {"school_name", "인천 ○○고", "", ""},
                                                   {"curricula", curricula.dump(), "", ""},
                                                   {"student_matches", student_matches.dump(), "", ""}});
  }

  Json records() { return server.get("/api/varnel?school_id=s1").body["school"]; }
  // Bypasses the API and reads what the server has stored for the project.
  Json state(const std::string& id) { return server.store().load_state(id); }
  // Lets refusal tests show that no write took place at all, not merely that the records are
  // empty.
  bool records_file_exists() { return std::filesystem::exists(server.data_root() / "varnel" / "records.json"); }

  // Sends PATCH for that name and DELETE for anything else. Both carry a JSON body. If the
  // connection fails, the answer keeps its default values and the caller's status check reports
  // it.
  AgentTestServer::Answer send(const std::string& method, const std::string& path, const Json& body) {
    auto client = server.client();
    auto result = method == "PATCH" ? client->Patch(path, body.dump(), "application/json")
                                    : client->Delete(path, body.dump(), "application/json");
    AgentTestServer::Answer answer;
    if (result) {
      answer.status = result->status;
      answer.body = parse_answer_body(result->body);
    }
    return answer;
  }

 private:
  // Not synchronised, so workbooks have to be built before a test starts its threads.
  int counter_ = 0;
};

// Follows a registration from import through edits to a second import, which has to recognise it
// again.
TEST_F(VarnelApiTest, RosterImportStoresMatchesAndMarks) {
  const std::string roster = workbook(roster_rows({student_row("심화 수학Ⅰ", 7, "김하늘"),
                                                   student_row("물리학 실험", 8, "이 바다"),
                                                   student_row("없는 과목", 9, "박산"),
                                                   student_row("심화 수학Ⅰ", 10, "모르는학생"),
                                                   student_row("심화 수학Ⅰ", 11, "다른교", "다른고")}));
  // Keyed by admission year. It places 물리학 실험 in grade 2 of the 2024 students' own curriculum, so
  // 이바다's registration is flagged as a duplicate of a school course.
  const Json curricula = {{"2024", {{"curriculum", {{"all_by_grade", {{"2", {"물리학 실험"}}}}}}}}};
  auto answer = import(roster, Json::object(), "명단.xlsx", curricula);
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  EXPECT_EQ(answer.body["message"], "2025학년도 1학기 바넬 학생 명단을 등록했습니다.");
  // Five rows go in. The row from 다른고 belongs to another school and is not counted, leaving 4;
  // 모르는학생 matches nobody, leaving 3 registrations.
  EXPECT_EQ(answer.body["summary"], Json({{"parsed_count", 4}, {"registered_count", 3}, {"registered_student_count", 3},
                                          {"unmatched_count", 1}, {"skipped_count", 0}}));
  // The answer describes the period by its counts and leaves out the registrations list, which is
  // read through records().
  EXPECT_FALSE(answer.body["period"].contains("registrations"));
  EXPECT_EQ(answer.body["period"]["catalog_version"], "2025-1-v3");
  // 물리학 실험 is counted twice over, once as closed in the catalog and once as a curriculum
  // duplicate.
  EXPECT_EQ(answer.body["period"]["closed_count"], 1);
  EXPECT_EQ(answer.body["period"]["curriculum_error_count"], 1);
  EXPECT_EQ(answer.body["unmatched_students"][0]["registration"]["name"], "모르는학생");

  const Json school = records();
  EXPECT_EQ(school["school_name"], "인천 ○○고");
  const Json& stored = school["periods"]["2025-1"]["registrations"];
  ASSERT_EQ(stored.size(), 3u);
  const Json& first = stored[0];
  EXPECT_EQ(first["student_id"], "20101");
  // Two numbers are kept: student_id comes from the project, source_student_id from the roster's
  // grade 2, class 3, number 7.
  EXPECT_EQ(first["source_student_id"], "20307");
  EXPECT_EQ(first["grade"], 2);
  // Worked out from the years: 2025 - 2024 + 1 = 2.
  EXPECT_EQ(first["actual_grade"], 2);
  EXPECT_EQ(first["source_grade"], 2);
  EXPECT_EQ(first["student_admission_year"], 2024);
  EXPECT_EQ(first["credits"], 3);
  EXPECT_EQ(first["matched"], true);
  EXPECT_EQ(first["completion_status"], "수강중");
  EXPECT_EQ(first["student_match_method"], "이름 자동 매칭");
  EXPECT_EQ(first["registration_id"].get<std::string>().size(), 24u);
  EXPECT_EQ(stored[1]["curriculum_duplicate"], true);
  EXPECT_EQ(stored[1]["course_status"], "폐강");
  // A course absent from the catalog is still registered and marked 미매칭 rather than dropped.
  EXPECT_EQ(stored[2]["course_status"], "미매칭");

  const Json pending = state(project_2024)["analysis_pending_students"];
  // One entry for each matched student; the unknown name and the other school's pupil add none.
  EXPECT_EQ(pending.size(), 3u);
  EXPECT_EQ(pending["20101"]["reasons"], Json::array({"바넬 학생 명단 등록"}));
  EXPECT_EQ(pending["20101"]["course_names"], Json::array({"심화 수학Ⅰ"}));

  // A second import of the period keeps completions and exceptions of the
  // registrations that come again and drops the others, manual ones too.
  const std::string id = first["registration_id"];
  ASSERT_EQ(send("PATCH", "/api/varnel/registrations/" + id,
                 {{"school_id", "s1"}, {"period_key", "2025-1"}, {"completion_status", "이수"}}).status, 200);
  ASSERT_EQ(send("PATCH", "/api/varnel/registrations/" + stored[1]["registration_id"].get<std::string>(),
                 {{"school_id", "s1"}, {"period_key", "2025-1"}, {"curriculum_exception", true}}).status, 200);
  // 20104 was not in the roster, so this registration exists by hand alone and brings the period
  // to 4.
  ASSERT_EQ(server.post_json("/api/varnel/registrations",
                             {{"school_id", "s1"}, {"student_id", "20104"}, {"academic_year", 2025}, {"semester", 1},
                              {"catalog_match_key", "가나고|온라인|국제경제"}}).status, 200);
  EXPECT_EQ(records()["periods"]["2025-1"]["registrations"].size(), 4u);
  // The name is now 이바다 where the first roster had 이 바다. The registration must still be
  // recognised, or its exception would be lost.
  answer = import(workbook(roster_rows({student_row("심화 수학Ⅰ", 7, "김하늘"), student_row("물리학 실험", 8, "이바다")})),
                  Json::object(), "명단.xlsx", curricula);
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  const Json again = records()["periods"]["2025-1"]["registrations"];
  ASSERT_EQ(again.size(), 2u);
  // The id has to be the same after a new import, since it is how earlier completions and
  // exceptions find their registration.
  EXPECT_EQ(again[0]["registration_id"], id);
  EXPECT_EQ(again[0]["completion_status"], "이수");
  EXPECT_EQ(again[1]["curriculum_exception"], true);
}

// Both projects of school s1 have a 김하늘, with numbers 20101 and 10101, so the name alone cannot
// decide.
TEST_F(VarnelApiTest, SameNameStudentsNeedTheTeachersChoice) {
  const std::string project_2025 = make_project("s1", 2025, {{"10101", "김하늘"}});
  const std::string roster = workbook(roster_rows({student_row("심화 수학Ⅰ", 7, "김하늘")}));
  auto answer = import(roster);
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  EXPECT_EQ(answer.body["requires_student_confirmation"], true);
  EXPECT_EQ(answer.body["period"]["period_key"], "2025-1");
  ASSERT_EQ(answer.body["ambiguities"].size(), 1u);
  // A copy, because answer is overwritten by the next imports while the ambiguity id is still
  // needed.
  const Json ambiguity = answer.body["ambiguities"][0];
  EXPECT_EQ(ambiguity["candidates"].size(), 2u);
  // An open ambiguity holds back the whole import: no records and no students marked for analysis.
  EXPECT_FALSE(records_file_exists()) << "nothing stored";
  EXPECT_FALSE(state(project_2024).contains("analysis_pending_students") &&
               !state(project_2024)["analysis_pending_students"].empty());

  // A choice that names no candidate leaves it open.
  answer = import(roster, {{ambiguity["ambiguity_id"].get<std::string>(), "30101"}});
  EXPECT_EQ(answer.body["requires_student_confirmation"], true);
  // The id from the first answer is used again with the same roster, so it has to come out equal
  // each time. The chosen number is cleaned of spaces and a trailing .0 before it is compared with
  // the candidates.
  answer = import(roster, {{ambiguity["ambiguity_id"].get<std::string>(), " 20101.0 "}});
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  EXPECT_FALSE(answer.body.contains("requires_student_confirmation"));
  const Json stored = records()["periods"]["2025-1"]["registrations"][0];
  EXPECT_EQ(stored["student_id"], "20101");
  EXPECT_EQ(stored["student_admission_year"], 2024);
  // The method records that a person chose, unlike the automatic match of the previous test.
  EXPECT_EQ(stored["student_match_method"], "동명이인 사용자 선택");
  EXPECT_TRUE(state(project_2024)["analysis_pending_students"].contains("20101"));
  EXPECT_TRUE(state(project_2025)["analysis_pending_students"].empty()) << "10101 is not the chosen student";
}

// Numbers 7 and 17 give different source ids, but 김하늘 and 김 하늘 both lead to student 20101 and to
// the same course.
TEST_F(VarnelApiTest, TwoRosterRowsLeadingToOneStudentAndCourseKeepTheFirst) {
  // Blank JSON fields mean their defaults.
  auto answer = server.post_form(
      "/api/varnel/import",
      {{"file", workbook(roster_rows({student_row("심화 수학Ⅰ", 7, "김하늘"), student_row("심화 수학Ⅰ", 17, "김 하늘")})),
        "명단.xlsx", ""},
       {"school_id", "s1", "", ""},
       {"school_name", "인천○○고", "", ""},
       {"curricula", " ", "", ""},
       {"student_matches", "", "", ""}});
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  EXPECT_EQ(answer.body["summary"]["registered_count"], 1);
  EXPECT_EQ(answer.body["summary"]["skipped_count"], 1);
  ASSERT_EQ(answer.body["skipped_rows"].size(), 1u);
  // Counted from 1 with the title and header: the first student is row 3, the repeated one row 4.
  EXPECT_EQ(answer.body["skipped_rows"][0]["row"], 4);
  const Json stored = records()["periods"]["2025-1"];
  ASSERT_EQ(stored["registrations"].size(), 1u);
  // 20307 belongs to number 7, so the earlier row won; the later one would have given 20317.
  EXPECT_EQ(stored["registrations"][0]["source_student_id"], "20307");
  EXPECT_EQ(stored["skipped_count"], 1);
}

TEST_F(VarnelApiTest, RefusedImportsStoreNothing) {
  const std::string roster = workbook(roster_rows({student_row("심화 수학Ⅰ", 7, "김하늘")}));
  auto form = [&](httplib::MultipartFormDataItems items) { return server.post_form("/api/varnel/import", items); };
  // A complete request, used below where the central catalog is the one thing that fails.
  const httplib::MultipartFormDataItems good = {{"file", roster, "명단.xlsx", ""}, {"school_id", "s1", "", ""},
                                                {"school_name", "인천○○고", "", ""}};
  // The first three cases send no file, yet the JSON error is reported, so those fields are parsed
  // before the file is looked for. The extension check ignores case, letting .XLSX through to the
  // content check, where bytes that are no workbook are answered like an encrypted file with 401.
  // School s9 has no project and therefore no students.
  struct Case {
    httplib::MultipartFormDataItems items;
    int status;
    std::string error;
  } cases[] = {
      {{{"student_matches", "[1]", "", ""}}, 400, "동명이인 선택정보가 올바르지 않습니다."},
      {{{"student_matches", "{", "", ""}}, 400, "동명이인 선택정보가 올바르지 않습니다."},
      {{{"curricula", "{", "", ""}}, 400, "학교 교육과정 정보가 올바르지 않습니다."},
      {{{"school_id", "s1", "", ""}}, 400, "바넬 학생 명단 파일을 선택해 주세요."},
      {{{"file", roster, "명단.xlsx", ""}, {"school_id", " ", "", ""}, {"school_name", "x", "", ""}}, 400,
       "로그인한 학교 정보를 확인하지 못했습니다."},
      {{{"file", roster, "명단.xls", ""}, {"school_id", "s1", "", ""}, {"school_name", "x", "", ""}}, 400,
       "XLSX 파일만 등록할 수 있습니다."},
      {{{"file", "not a workbook", "명단.XLSX", ""}, {"school_id", "s1", "", ""}, {"school_name", "x", "", ""}}, 401,
       "암호화된 파일의 비밀번호를 입력해 주세요."},
      {{{"file", roster, "명단.xlsx", ""}, {"school_id", "s9", "", ""}, {"school_name", "인천○○고", "", ""}}, 400,
       "현재 학교의 학생정보가 없습니다. 먼저 학생정보 파일을 등록해 주세요."},
  };
  for (const Case& c : cases) {
    auto answer = form(c.items);
    EXPECT_EQ(answer.status, c.status) << c.error;
    EXPECT_EQ(answer.body["error"], c.error);
  }
  // A 404 from the central service means that the period has no catalog, which the teacher can act
  // on, so it becomes a 400. The 503 below is a failure of the service and becomes a 500.
  central.set_varnel_catalog_response(2025, 1, StubResponse{404, "{}"});
  auto answer = form(good);
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.body["error"], "중앙 서버에 2025학년도 1학기 바넬 개설과목 DB가 등록되어 있지 않습니다.");
  central.set_varnel_catalog_response(2025, 1, StubResponse{503, "{}"});
  answer = form(good);
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body["error"], "중앙 바넬 DB를 가져오지 못했습니다.");
  // Checked after all the refusals together, so a write by any one of them would show here.
  EXPECT_FALSE(records_file_exists());
  EXPECT_TRUE(state(project_2024)["analysis_pending_students"].empty());
}

TEST_F(VarnelApiTest, RecordsAndCatalogOptions) {
  // A school without records gets an empty record of the usual shape, so readers need no special
  // case for it.
  auto empty = server.get("/api/varnel?school_id=s7");
  EXPECT_EQ(empty.body, Json({{"ok", true}, {"school", {{"school_id", "s7"}, {"school_name", ""}, {"periods", Json::object()}}}}));
  EXPECT_EQ(server.get("/api/varnel").body["error"], "학교 ID가 필요합니다.");

  auto options = server.get("/api/varnel/catalog-options?period_key=2025-1");
  ASSERT_EQ(options.status, 200) << options.body.dump();
  const Json& courses = options.body["courses"];
  ASSERT_EQ(courses.size(), 3u);
  // The list is ordered by school and then course name, with the spaces around 가나고 removed. This
  // is not the catalog's order, where 가나고 comes last.
  EXPECT_EQ(courses[0]["school_name"], "가나고");
  // Computed for an entry that has no key, and the same text that registrations accept as
  // catalog_match_key.
  EXPECT_EQ(courses[0]["match_key"], "가나고|온라인|국제경제");
  // The catalog entry carries no status; 개설 is the default.
  EXPECT_EQ(courses[0]["status"], "개설");
  EXPECT_EQ(courses[1]["course_name"], "물리학 실험");
  EXPECT_EQ(courses[2]["course_name"], "심화 수학Ⅰ");
  // The filter value contains an encoded space, yet it still finds the two courses of 인천△△고, whose
  // name has none.
  auto filtered = server.get("/api/varnel/catalog-options?period_key=2025-1&center_school=%EC%9D%B8%EC%B2%9C%E2%96%B3%E2%96%B3%20%EA%B3%A0");
  EXPECT_EQ(filtered.body["courses"].size(), 2u);
  // A semester outside 1 and 2, a year that is not accepted and an empty key share one message.
  for (const char* bad : {"2025-3", "1999-1", ""}) {
    auto refused = server.get(std::string("/api/varnel/catalog-options?period_key=") + bad);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body["error"], "학년도·학기 정보가 올바르지 않습니다.");
  }
  auto unknown = server.get("/api/varnel/catalog-options?period_key=2026-1");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body["error"], "중앙 서버에 2026학년도 1학기 바넬 개설과목 DB가 등록되어 있지 않습니다.");
  // A central service that fails is no bad request (it was answered 400).
  central.set_varnel_catalog_response(2025, 1, StubResponse{503, "{}"});
  // The same period was answered correctly a moment ago, so the options are fetched from the
  // central service again rather than served from that earlier answer.
  auto failed = server.get("/api/varnel/catalog-options?period_key=2025-1");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body["error"], "중앙 바넬 DB를 가져오지 못했습니다.");
}

TEST_F(VarnelApiTest, ManualRegistrationUpdateAndDelete) {
  // Starts from a valid body and lets each case override single fields. The student id has a
  // trailing .0, as numbers read from a sheet may, and has to be cleaned.
  auto create = [&](const Json& extra) {
    Json body = {{"school_id", "s1"}, {"student_id", "20101.0"}, {"academic_year", 2025}, {"semester", 1},
                 {"catalog_match_key", "인천△△고|공동교육과정|물리학실험"}};
    body.update(extra);
    return server.post_json("/api/varnel/registrations", body);
  };
  // The course has no key of its own: the computed key the options offer finds it.
  auto created = create(Json::object());
  ASSERT_EQ(created.status, 200) << created.body.dump();
  EXPECT_EQ(created.body["message"], "김하늘 학생에게 물리학 실험 과목을 등록했습니다.");
  const Json registration = created.body["registration"];
  // 2025 - 2024 + 1 = 2. The admission year is stored here as text, while a roster import stores a
  // number, so code that reads both should allow for either.
  EXPECT_EQ(registration["grade"], 2);
  EXPECT_EQ(registration["student_admission_year"], "2024");
  // A closed course can be registered by hand; its status is recorded rather than refused.
  EXPECT_EQ(registration["course_status"], "폐강");
  EXPECT_EQ(registration["student_match_method"], "사용자 직접 등록");
  // No roster was imported for this period, so the manual registration creates it and names itself
  // as the source.
  EXPECT_EQ(records()["periods"]["2025-1"]["source_file"], "사용자 직접 등록");
  // The student and course pair may occur once in a period. The refused attempt leaves the first
  // registration as it was.
  EXPECT_EQ(create(Json::object()).status, 409);
  EXPECT_EQ(create(Json::object()).body["error"], "이미 등록된 학생·과목입니다.");
  central.set_varnel_catalog(2028, 1, CATALOG);
  auto later = create({{"academic_year", 2028}});
  ASSERT_EQ(later.status, 200);
  // 2028 - 2024 + 1 would be grade 5, which is stored as 0 instead.
  EXPECT_EQ(later.body["registration"]["grade"], 0);

  // The unchanged body would now be a duplicate and give 409. These cases expect 400, so bad
  // values are reported ahead of the duplicate.
  struct Refusal {
    Json extra;
    std::string error;
  } refusals[] = {
      {{{"school_id", ""}}, "학교 정보가 없습니다."},
      {{{"student_id", " "}}, "학생을 선택해 주세요."},
      {{{"semester", 3}}, "운영 학년도와 학기를 확인해 주세요."},
      {{{"academic_year", "이천"}}, "운영 학년도와 학기를 확인해 주세요."},
      {{{"catalog_match_key", ""}}, "바넬 과목을 선택해 주세요."},
      {{{"completion_status", "완료"}}, "이수 상태가 올바르지 않습니다."},
      {{{"catalog_match_key", "없는|과목|키"}}, "선택한 바넬 개설과목을 찾지 못했습니다."},
      {{{"student_id", "29999"}}, "현재 학교 학생 명단에서 학생을 찾지 못했습니다."},
  };
  for (const Refusal& r : refusals) {
    auto answer = create(r.extra);
    EXPECT_EQ(answer.status, 400) << r.error;
    EXPECT_EQ(answer.body["error"], r.error);
  }

  const std::string path = "/api/varnel/registrations/" + registration["registration_id"].get<std::string>();
  // A copy of all records, compared after the refused updates to catch partial writes.
  const Json before = records();
  // The case with both a completion and an exception matters most: the completion is valid, but
  // the course is no curriculum duplicate, so the exception is refused and the completion must not
  // be saved either.
  struct UpdateCase {
    Json body;
    int status;
    std::string error;
  } updates[] = {
      {{{"school_id", "s1"}}, 400, "학교 또는 학기 정보가 없습니다."},
      {{{"school_id", "s1"}, {"period_key", "2025-2"}}, 404, "수정할 바넬 수강정보를 찾지 못했습니다."},
      {{{"school_id", "s1"}, {"period_key", "2025-1"}, {"completion_status", "끝"}}, 400, "이수 여부가 올바르지 않습니다."},
      {{{"school_id", "s1"}, {"period_key", "2025-1"}, {"curriculum_exception", "yes"}}, 400,
       "예외처리 값이 올바르지 않습니다."},
      {{{"school_id", "s1"}, {"period_key", "2025-1"}, {"completion_status", "이수"}, {"curriculum_exception", true}},
       400, "우리 학교 교육과정과 중복된 과목만 예외처리할 수 있습니다."},
      {{{"school_id", "s1"}, {"period_key", "2025-1"}, {"catalog_match_key", "없음"}}, 400,
       "선택한 바넬 개설과목을 찾지 못했습니다."},
  };
  for (const UpdateCase& u : updates) {
    auto answer = send("PATCH", path, u.body);
    EXPECT_EQ(answer.status, u.status) << u.error;
    EXPECT_EQ(answer.body["error"], u.error);
  }
  // A catalog that cannot be fetched refuses the change of course (400),
  // while the same failure fails a manual registration (500).
  central.set_varnel_catalog_response(2025, 1, StubResponse{503, "{}"});
  auto unfetched = send("PATCH", path, {{"school_id", "s1"}, {"period_key", "2025-1"}, {"catalog_match_key", "없음"}});
  EXPECT_EQ(unfetched.status, 400);
  EXPECT_EQ(unfetched.body["error"], "중앙 바넬 DB를 가져오지 못했습니다.");
  // The same pair is already registered, yet the answer is 500 and not 409, because the catalog is
  // fetched before duplicates are looked for.
  auto unregistered = create(Json::object());
  EXPECT_EQ(unregistered.status, 500);
  EXPECT_EQ(unregistered.body["error"], "바넬 과목을 등록하지 못했습니다: 중앙 바넬 DB를 가져오지 못했습니다.");
  // Restores the catalog, since the successful change of course below has to look up its new key.
  central.set_varnel_catalog(2025, 1, CATALOG);
  EXPECT_EQ(records(), before) << "a refused change stores nothing";

  // Changes completion and course in one request. The spaces around 이수 are trimmed, and the course
  // details are taken from the catalog entry.
  auto changed = send("PATCH", path, {{"school_id", "s1"}, {"period_key", "2025-1"}, {"completion_status", " 이수 "},
                                      {"catalog_match_key", "인천△△고|공동교육과정|심화수학ⅰ"}});
  ASSERT_EQ(changed.status, 200) << changed.body.dump();
  EXPECT_EQ(changed.body["message"], "바넬 수강정보를 수정했습니다.");
  EXPECT_EQ(changed.body["registration"]["course_name"], "심화 수학Ⅰ");
  EXPECT_EQ(changed.body["registration"]["credits"], 3);
  // The id stays although the course it was created for is gone, so the same path still works for
  // the deletion.
  EXPECT_EQ(changed.body["registration"]["registration_id"], registration["registration_id"]);
  EXPECT_EQ(records()["periods"]["2025-1"]["completed_count"], 1);
  // Reasons gather in order and each is listed once: the 2025 and the 2028 registrations of this
  // student share the first one.
  EXPECT_EQ(state(project_2024)["analysis_pending_students"]["20101"]["reasons"],
            Json::array({"바넬 과목 직접 등록", "바넬 수강정보 변경"}));

  // The id alone is not enough; it is looked up within the named period.
  EXPECT_EQ(send("DELETE", path, {{"school_id", "s1"}, {"period_key", "2025-2"}}).status, 404);
  auto deleted = send("DELETE", path, {{"school_id", "s1"}, {"period_key", "2025-1"}});
  ASSERT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body["message"], "김하늘 학생의 심화 수학Ⅰ 수강정보를 삭제했습니다.");
  // The period itself remains with a count of 0 after its last registration is deleted.
  EXPECT_EQ(records()["periods"]["2025-1"]["registration_count"], 0);
}

TEST_F(VarnelApiTest, ConcurrentChangesLoseNothing) {
  // Two roster imports wait for slow catalogs while manual registrations of
  // another semester come in; every change must survive.
  StubResponse slow = StubResponse::json(CATALOG);
  // Long enough to keep both imports waiting for their catalogs while registrations are written.
  // An import that saved records read before the wait would wipe those out.
  slow.delay = std::chrono::milliseconds(150);
  central.set_varnel_catalog_response(2025, 1, slow);
  std::vector<std::pair<std::string, std::string>> students;
  // Numbers 20201 to 20212 with distinct names, so no registration can be refused as a duplicate
  // or as ambiguous.
  for (int i = 0; i < 12; ++i) students.emplace_back(std::to_string(20201 + i), "학생" + std::to_string(i));
  make_project("s1", 2024, students);
  central.set_varnel_catalog_response(2025, 2, slow);
  central.set_varnel_catalog(2026, 1, CATALOG);
  // All workbooks are built before the first thread starts, because workbook() changes a shared
  // counter.
  const std::string first = workbook(roster_rows({student_row("심화 수학Ⅰ", 7, "김하늘")}));
  Rows second_rows = roster_rows({student_row("심화 수학Ⅰ", 8, "이바다"), student_row("물리학 실험", 9, "박산")});
  // Changing the title is enough to move the roster to period 2025-2.
  second_rows[0][0] = "2025학년도 2학기 공동교육과정 명단";
  const std::string second = workbook(second_rows);
  // launch::async forces a real thread; the default policy could put the work off until get() and
  // remove the overlap. The references stay valid because the futures are read before the locals
  // go away.
  auto imported_first = std::async(std::launch::async, [&] { return import(first).status; });
  auto imported_second = std::async(std::launch::async, [&] { return import(second).status; });
  std::vector<std::future<int>> created;
  for (int i = 0; i < 12; ++i) {
    // i is captured by value, since the loop moves on while the threads run.
    created.push_back(std::async(std::launch::async, [&, i] {
      return server.post_json("/api/varnel/registrations",
                              {{"school_id", "s1"}, {"student_id", std::to_string(20201 + i)}, {"academic_year", 2026},
                               {"semester", 1}, {"catalog_match_key", "가나고|온라인|국제경제"}}).status;
    }));
  }
  for (auto& f : created) EXPECT_EQ(f.get(), 200);
  EXPECT_EQ(imported_first.get(), 200);
  EXPECT_EQ(imported_second.get(), 200);
  const Json school = records();
  // Each period is written by different requests, but all share one records file, so a lost update
  // would show as a missing period or a short count.
  EXPECT_EQ(school["periods"]["2026-1"]["registrations"].size(), 12u);
  EXPECT_EQ(school["periods"]["2025-1"]["registrations"].size(), 1u);
  EXPECT_EQ(school["periods"]["2025-2"]["registrations"].size(), 2u);
  for (const auto& entry : std::filesystem::directory_iterator(server.data_root() / "varnel")) {
    EXPECT_EQ(entry.path().filename(), "records.json") << "no temporary file left";
  }
}

TEST_F(VarnelApiTest, CompletionReports) {
  ASSERT_EQ(import(workbook(roster_rows({student_row("심화 수학Ⅰ", 7, "김하늘"), student_row("물리학 실험", 8, "이바다"),
                                         student_row("물리학 실험", 9, "박산")}))).status, 200);
  // Sends a result file for a school, s1 unless the test needs one without records.
  auto report = [&](const std::string& bytes, const std::string& school = "s1") {
    return server.post_form("/api/varnel/completions/import",
                            {{"file", bytes, "이수결과.xlsx", ""}, {"school_id", school, "", ""}});
  };
  const std::vector<Json> header = {"기관명", "학년", "반", "번호", "성명", "교육시작일", "교육종료일", "자료상태"};
  // Six rows follow the first header, but the repeated header is not a report, leaving 5. Two
  // match, 박산's has not arrived, one names another central school, and the last falls in a period
  // without a roster: 2026-02-10 still belongs to 2025-2, as the school year begins in March.
  Rows rows = {{"이수 결과"}, header,
               {"인천△△고", "", 1, 1, "김하늘", "2025-03-02", "2025-07-20", "자료도착"},
               header,  // the header again on a second printed page
               {"인천△△고", "", 1, 2, "이 바다", "2025.3.4", "", "자료도착"},
               {"인천△△고", "", 1, 3, "박산", "2025-03-04", "", "자료미도착"},
               {"다른고", "", 1, 1, "김하늘", "2025-03-02", "", "자료도착"},
               {"인천△△고", "", 1, 1, "김하늘", "2026-02-10", "", "자료도착"}};
  // The registrations' student numbers are the school's (20101, 20102):
  // class 1, numbers 1 and 2 of grade 2.
  auto answer = report(workbook(rows));
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  EXPECT_EQ(answer.body["message"], "바넬 이수 결과를 반영했습니다. 2건 변경");
  EXPECT_EQ(answer.body["summary"], Json({{"report_count", 5}, {"matched_report_count", 2}, {"updated_count", 2},
                                          {"already_completed_count", 0}, {"not_arrived_count", 1},
                                          {"unmatched_count", 2}}));
  EXPECT_EQ(answer.body["unmatched"][0]["reason"], "학생 또는 중심학교가 일치하지 않습니다.");
  EXPECT_EQ(answer.body["unmatched"][1]["period_key"], "2025-2");
  EXPECT_EQ(answer.body["unmatched"][1]["reason"], "해당 학년도·학기의 바넬 명단이 없습니다.");
  const Json stored = records()["periods"]["2025-1"];
  EXPECT_EQ(stored["completed_count"], 2);
  // Sheet rows count from 1: title 1, header 2, 김하늘 3. The row is kept so a completion can be
  // traced to its line in the file.
  EXPECT_EQ(stored["registrations"][0]["completion_source_row"], 3);
  EXPECT_EQ(stored["registrations"][0]["completion_source_status"], "자료도착");
  // A report that has not arrived leaves the registration as it was.
  EXPECT_EQ(stored["registrations"][2]["completion_status"], "수강중");
  EXPECT_EQ(state(project_2024)["analysis_pending_students"]["20101"]["reasons"],
            Json::array({"바넬 학생 명단 등록", "바넬 이수 결과 반영"}));

  // Importing the same file again changes nothing; the two matches are counted as already
  // completed.
  answer = report(workbook(rows));
  EXPECT_EQ(answer.body["summary"]["already_completed_count"], 2);
  EXPECT_EQ(answer.body["summary"]["updated_count"], 0);
  EXPECT_EQ(report(workbook(rows), "s8").body["error"], "먼저 바넬 학생 명단을 등록해 주세요.");
  // Rows with a status other than the two known ones do not count as reports, so this file holds
  // none.
  EXPECT_EQ(report(workbook({header, {"인천△△고", "", 1, 1, "김하늘", "2025-03-02", "", "완료"}})).body["error"],
            "이수 결과 파일에서 학생 자료를 찾지 못했습니다.");
}

TEST_F(VarnelApiTest, GradeReportPreviewAndConfirm) {
  ASSERT_EQ(import(workbook(roster_rows({student_row("심화 수학Ⅰ", 7, "김하늘"), student_row("물리학 실험", 8, "이바다")}))).status, 200);
  // Each student takes two rows, scores and then achievement. Empty cells and "-" give no record,
  // so 김하늘 has three, 이바다 one and 모르는학생 one, 5 in all. The star and the credits in "*심화 수학Ⅰ(3)"
  // are not part of the course name.
  const Rows sheet = {{"2025학년도 1학기 2학년 3반 성적표"},
                      {"번호", "성명", "교과목", "*심화 수학Ⅰ(3)", "물리학 실험", "없는 과목"},
                      {7, "김하늘", "합계", 92, "결시", 80},
                      {"", "", "성취도", "A", "p", ""},
                      {8, "이바다", "합계", "-", "88.5(+2)", ""},
                      {"", "", "성취도", "", "", ""},
                      {9, "모르는학생", "합계", 70, "", ""}};
  // One unreadable file and one of the wrong type go along with a good one; they are listed as
  // errors and do not stop the preview.
  auto preview = server.post_form("/api/varnel/grade-completions/preview",
                                  {{"files", workbook(sheet, "3반"), "성적.xlsx", ""},
                                   {"files", "broken", "깨짐.xlsx", ""},
                                   {"files", "x", "메모.txt", ""},
                                   {"school_id", "s1", "", ""}});
  ASSERT_EQ(preview.status, 200) << preview.body.dump();
  EXPECT_EQ(preview.body["files"].size(), 1u);
  EXPECT_EQ(preview.body["files"][0]["report"],
            Json({{"academic_year", 2025}, {"semester", 1}, {"grade", 2}, {"class_number", 3}}));
  EXPECT_EQ(preview.body["errors"].size(), 2u);
  EXPECT_EQ(preview.body["errors"][1]["error"], "XLSX 파일만 사용할 수 있습니다.");
  const Json& summary = preview.body["summary"];
  EXPECT_EQ(summary["record_count"], 5) << preview.body["records"].dump();
  // Only 김하늘's 심화 수학Ⅰ and 이바다's 물리학 실험 meet a registration. 김하늘's other two courses and the
  // unknown student make up the 3 unmatched.
  EXPECT_EQ(summary["automatic_count"], 2);
  EXPECT_EQ(summary["unmatched_count"], 3);
  EXPECT_EQ(preview.body["records"][0]["course_name"], "물리학 실험");
  EXPECT_EQ(preview.body["records"][0]["score"], "P") << "결시 with a pass mark";
  const Json automatic = preview.body["matching"]["automatic"];
  // Grade 2 and class 3 come from the sheet's title and 7 from its row, giving the source id that
  // the roster import stored.
  EXPECT_EQ(automatic[0]["report"]["student_id"], "20307");
  EXPECT_EQ(automatic[0]["report"]["course_name"], "심화 수학Ⅰ");
  EXPECT_EQ(automatic[1]["report"]["score"], "88.5(+2)");

  Json matches = Json::array();
  // Confirmation takes back what the preview proposed: registration, period and report for each
  // match. The preview itself has completed nothing.
  for (const Json& entry : automatic) {
    matches.push_back({{"registration_id", entry["registration"]["registration_id"]},
                       {"period_key", entry["report"]["period_key"]},
                       {"report", entry["report"]}});
  }
  matches.push_back(matches[0]);  // the same twice changes it once
  Json no_course = matches[1];
  no_course["report"]["course_name"] = "";
  matches.push_back(no_course);
  matches.push_back({{"registration_id", ""}, {"period_key", "2025-1"}});
  auto confirm = server.post_json("/api/varnel/grade-completions/confirm", {{"school_id", "s1"}, {"matches", matches}});
  ASSERT_EQ(confirm.status, 200) << confirm.body.dump();
  EXPECT_EQ(confirm.body["message"], "2건의 바넬 과목을 이수 처리했습니다.");
  // requested_count covers all five entries sent, though they lead to two changed registrations.
  EXPECT_EQ(confirm.body["summary"], Json({{"requested_count", 5}, {"updated_count", 2}, {"already_completed_count", 0},
                                           {"failed_count", 1}}));
  const Json stored = records()["periods"]["2025-1"]["registrations"];
  EXPECT_EQ(stored[0]["completion_score"], "92");
  EXPECT_EQ(stored[0]["completion_source_type"], "성적 파일");
  EXPECT_EQ(stored[1]["completion_score"], "88.5(+2)");

  // Everything already completed: nothing is saved.
  const auto stamp = std::filesystem::last_write_time(server.data_root() / "varnel" / "records.json");
  Json again = Json::array({matches[0], no_course});
  // Gives the second entry its course name back, so both entries are valid and describe
  // completions already stored.
  again[1]["report"]["course_name"] = "물리학 실험";
  confirm = server.post_json("/api/varnel/grade-completions/confirm", {{"school_id", "s1"}, {"matches", again}});
  EXPECT_EQ(confirm.body["summary"]["already_completed_count"], 2);
  EXPECT_EQ(std::filesystem::last_write_time(server.data_root() / "varnel" / "records.json"), stamp);
  // An empty report course completes nothing.
  Json cleared = Json::array({no_course});
  // This registration is already completed, but without a course name the entry counts as failed
  // rather than as already completed.
  auto refused = server.post_json("/api/varnel/grade-completions/confirm", {{"school_id", "s1"}, {"matches", cleared}});
  EXPECT_EQ(refused.body["summary"]["failed_count"], 1);

  EXPECT_EQ(server.post_json("/api/varnel/grade-completions/confirm", {{"school_id", "s1"}, {"matches", "x"}}).body["error"],
            "성적 반영 자료가 올바르지 않습니다.");
  // A school with no records is answered 404 even when the list of matches is empty.
  EXPECT_EQ(server.post_json("/api/varnel/grade-completions/confirm", {{"school_id", "s5"}, {"matches", Json::array()}}).status, 404);
  // With no readable file left there is nothing to preview, so the request fails and repeats the
  // reason given for the file.
  auto none = server.post_form("/api/varnel/grade-completions/preview",
                               {{"files", "broken", "깨짐.xlsx", ""}, {"school_id", "s1", "", ""}});
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.body["error"], "분석할 수 있는 바넬 성적표가 없습니다: 암호화된 파일의 비밀번호를 입력해 주세요.");
}

// The fixture workbooks hold 120 students, so the project needs the same names before a successful
// import can match them all.
TEST_F(VarnelApiTest, PasswordProtectedRosters) {
  const std::filesystem::path fixtures = std::filesystem::path(AGENT_SOURCE_DIR) / "tests/fixtures/office_encryption";
  std::vector<std::pair<std::string, std::string>> students;
  for (int i = 1; i <= 120; ++i) {
    char name[16];
    // 학생 takes 6 bytes in UTF-8; three digits and the terminator make 10, within the 16 available.
    // The padding gives 학생001 to 학생120.
    std::snprintf(name, sizeof name, "학생%03d", i);
    students.emplace_back(std::to_string(20000 + i), name);
  }
  // A school of its own keeps the students from SetUp out of the name matching.
  const std::string project = server.create_project({{"name", "바다"}, {"school_id", "sea"}, {"admission_year", 2024}});
  server.store().update_state(project, [&](Json& state) {
    Json list = Json::array();
    for (const auto& [number, name] : students) list.push_back({{"student_id", number}, {"name", name}});
    state["editable_data"]["students"] = list;
  });
  auto upload = [&](const std::string& file, const std::string& password) {
    return server.post_form("/api/varnel/import", {{"file", read_file_bytes(fixtures / file), file, ""},
                                                   {"password", password, "", ""},
                                                   {"school_id", "sea", "", ""},
                                                   {"school_name", "인천바다고등학교", "", ""}});
  };
  // A missing and a wrong password both give 401 but different messages, so the caller can tell
  // asking for one from asking again.
  auto refused = upload("agile_sha512_aes256.xlsx", "");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body["error"], "암호화된 파일의 비밀번호를 입력해 주세요.");
  refused = upload("agile_sha512_aes256.xlsx", "바넬2024!");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body["error"], "비밀번호가 틀리거나 지원하지 않는 Excel 파일입니다.");
  EXPECT_FALSE(records_file_exists());
  // Covers two encryption schemes and a plain workbook, for which the password is ignored.
  for (const auto& [file, password] : std::vector<std::pair<std::string, std::string>>{
           {"agile_sha512_aes256.xlsx", "바넬2025!"}, {"standard_aes128.xlsx", "1234"}, {"roster.xlsx", "무시됨"}}) {
    auto answer = upload(file, password);
    ASSERT_EQ(answer.status, 200) << file << " " << answer.body.dump();
    // All three files are imported into the same period one after another. The count stays 120
    // because each import replaces the roster instead of adding to it.
    EXPECT_EQ(answer.body["summary"]["registered_count"], 120) << file;
    EXPECT_EQ(answer.body["period"]["period_key"], "2025-1");
  }
}

}  // namespace
}  // namespace agent::testing
