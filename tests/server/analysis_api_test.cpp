// The analysis run over real HTTP: its refusals, a full run with the
// built-in engine, partial re-analysis, progress seen from a second
// connection, and edits saved by other requests during a run.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "agent/analyzer/engine.h"
#include "agent/platform/atomic_file.h"
#include "agent/platform/random.h"
#include "agent/platform/xlsx_writer.h"
#include "support/agent_test_server.h"
#include "support/central_stub_server.h"
#include "support/openpyxl_dump.h"

namespace agent::testing {
namespace {

const char* const CURRICULUM = R"({
  "selectable_by_grade": {"2": ["문학", "대수", "물리학", "화학", "경제"]},
  "all_by_grade": {"1": ["공통국어1", "공통수학1"], "2": ["문학", "대수", "물리학", "화학", "경제"]},
  "details": [
    {"과목": "공통국어1", "교과군": "국어", "학점": 8, "이수구분": "학교지정", "개설학년": [1]},
    {"과목": "공통수학1", "교과군": "수학", "학점": 8, "이수구분": "학교지정", "개설학년": [1]},
    {"과목": "문학", "교과군": "국어", "학점": 4, "이수구분": "학생선택", "개설학년": [2]},
    {"과목": "대수", "교과군": "수학", "학점": 4, "이수구분": "학생선택", "개설학년": [2]},
    {"과목": "물리학", "교과군": "과학", "학점": 4, "이수구분": "학생선택", "개설학년": [2]},
    {"과목": "화학", "교과군": "과학", "학점": 4, "이수구분": "학생선택", "개설학년": [2]},
    {"과목": "경제", "교과군": "사회", "학점": 4, "이수구분": "학생선택", "개설학년": [2]}
  ]
})";

class AnalysisApiTest : public ::testing::Test {
 protected:
  AgentTestServer server;
  TempFolder scratch;
  std::string id = server.create_project({{"name", "분석"}, {"admission_year", 2025}});
  std::string base = "/api/projects/" + id;

  // A project with every input present and confirmed, as the wizard leaves it.
  void make_complete_project() {
    ProjectStore& store = server.store();
    for (const char* field : {"career", "completed_1", "applied"}) store.save_upload(id, field, {"x.xlsx", "stored"});
    const auto db = scratch / "db.xlsx";
    platform::write_xlsx_workbook(db, {{"추천과목DB",
                                        {{"대학명", "학과명", "추천과목"},
                                         {"가나대학교", "컴퓨터공학과", "대수"},
                                         {"가나대학교", "컴퓨터공학과", "물리학"},
                                         {"공통", "경제학과", "경제"}}}});
    store.save_recommendation_database(id, {"db.xlsx", read_file_bytes(db)}, "local");
    store.update_state(id, [](Json& state) {
      state["curriculum_snapshot"] = parse_json(CURRICULUM);
      state["wizard_confirmations"].update({{"career", true}, {"completed_1", true}, {"applied", true}});
      Json students = Json::array();
      Json completed = Json::array();
      Json applied = Json::array();
      const char* names[] = {"김하나", "이두리", "박세나"};
      const char* majors[] = {"컴퓨터공학과", "경제학과", "컴퓨터공학과"};
      const Json choices[] = {{"대수", "물리학", "문학"}, {"경제", "문학"}, {"화학"}};
      for (int i = 0; i < 3; ++i) {
        const std::string sid = std::to_string(10101 + i);
        students.push_back({{"student_id", sid}, {"name", names[i]}, {"admission_year", 2025}, {"current_grade", 1},
                            {"career", ""}, {"university", "가나대학교"}, {"major", majors[i]}});
        completed.push_back({{"student_id", sid}, {"name", names[i]}, {"courses", {"공통국어1", "공통수학1"}},
                             {"matched", true}, {"source_rows", Json::array()}});
        applied.push_back({{"student_id", sid}, {"name", names[i]}, {"courses", choices[i]}, {"matched", true},
                           {"source_rows", Json::array()}});
      }
      state["editable_data"] = {{"students", students}, {"completed_1", completed}, {"completed_2", Json::array()},
                                {"applied", applied}};
    });
  }

  AgentTestServer::Answer analyze(const Json& body = Json::object()) { return server.post_json(base + "/analyze", body); }
  Json progress() { return server.get(base + "/analysis-progress").body; }
};

TEST_F(AnalysisApiTest, MissingInputsAreListedInOrder) {
  auto answer = analyze();
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.body["error"],
            "다음 자료가 필요합니다: 학생 정보, 신청 과목, 1학년 이수 과목, 추천과목 DB, 학교 교육과정");
  EXPECT_EQ(progress()["status"], "failed");
  EXPECT_EQ(progress()["message"], answer.body["error"]);

  make_complete_project();
  server.store().update_state(id, [](Json& state) {
    state["wizard_confirmations"]["applied"] = false;
    state["project"]["target_grade"] = 3;
  });
  EXPECT_EQ(analyze().body["error"], "다음 자료가 필요합니다: 신청 과목 확인, 2학년 이수 과목");
  // Records entered without a file count as data; mini mode needs no database.
  server.store().update_state(id, [](Json& state) {
    state["wizard_confirmations"]["applied"] = true;
    state["editable_data"]["completed_2"] = Json::array({{{"student_id", "10101"}, {"courses", {"문학"}}}});
    state["analysis_options"]["mode"] = "mini";
    state["wizard_confirmations"].erase("recommendation");
  });
  EXPECT_EQ(analyze().body["error"], "다음 자료가 필요합니다: 2학년 이수 과목 확인");
}

TEST_F(AnalysisApiTest, OtherRefusals) {
  make_complete_project();
  EXPECT_EQ(analyze({{"student_ids", Json::array({" ", ""})}}).body["error"], "재분석할 학생이 없습니다.");
  EXPECT_EQ(analyze({{"student_ids", nullptr}}).body["error"], "재분석할 학생이 없습니다.");
  server.store().update_state(id, [](Json& state) { state["analysis_options"]["use_ai_recommendation"] = true; });
  auto no_ticket = analyze({{"ai_proxy_url", "https://ai.example"}});
  EXPECT_EQ(no_ticket.status, 400);
  EXPECT_EQ(no_ticket.body["error"], "AI 매칭 이용권을 받지 못했습니다.");
  EXPECT_EQ(progress()["status"], "failed");
  EXPECT_EQ(progress()["percent"], 0);
  server.store().update_state(id, [](Json& state) { state["project"]["admission_year"] = nullptr; });
  EXPECT_EQ(analyze().status, 400);
  auto missing = server.post_json("/api/projects/ffffffffffffffffffffffffffffffff/analyze", Json::object());
  EXPECT_EQ(missing.body["error"], "프로젝트를 찾지 못했습니다.");
  EXPECT_EQ(server.store().load_state(id)["analysis_results"], Json::object()) << "nothing saved";
}

TEST_F(AnalysisApiTest, FullRunThenPartialRun) {
  make_complete_project();
  server.store().update_state(id, [](Json& state) {
    state["analysis_pending_students"] = {{"10101", {{"student_id", "10101"}}}, {"10102", {{"student_id", "10102"}}}};
  });
  auto answer = analyze();
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  const Json& results = answer.body["results"];
  std::vector<std::string> sheets;
  for (auto it = results.begin(); it != results.end(); ++it) sheets.push_back(it.key());
  EXPECT_EQ(sheets, (std::vector<std::string>{"확인필요학생", "위계오류", "전체결과", "추천과목상세", "미매칭자료"}));
  ASSERT_EQ(results["전체결과"].size(), 3u);
  const Json& summary = answer.body["summary"];
  EXPECT_EQ(summary["students"], 3);
  EXPECT_EQ(summary["attention"], results["확인필요학생"].size());
  EXPECT_EQ(summary["analyzer_version"], "3.1.0");
  EXPECT_EQ(summary["engine_update"]["updated"], false);
  const Json& basis = answer.body["analysis_basis"];
  EXPECT_EQ(basis["admission_year"], 2025);
  EXPECT_EQ(basis["current_grade"], 1);
  EXPECT_EQ(basis["recommendation_source"], "local");
  EXPECT_EQ(basis["recommendation_name"], "db.xlsx");
  EXPECT_EQ(basis["recommendation_matching"], "기본 매칭");
  EXPECT_EQ(basis["varnel_periods"], Json::array());
  EXPECT_EQ(answer.body["analysis_pending_students"], Json::object());

  Json stored = server.store().load_state(id);
  EXPECT_EQ(stored["analysis_results"], results);
  EXPECT_EQ(stored["project"]["last_analyzed_at"], basis["analyzed_at"]);
  EXPECT_EQ(stored["project"]["engine_version"], "3.1.0");
  EXPECT_EQ(progress()["status"], "completed");
  EXPECT_EQ(progress()["message"], "3명 분석을 완료했습니다.");
  EXPECT_EQ(progress()["percent"], 100);
  for (auto& entry : std::filesystem::directory_iterator(server.data_root())) {
    EXPECT_TRUE(entry.path().filename() == "projects" || entry.path().filename() == "varnel") << entry.path();
  }

  // Student 10102 changes a course and is re-analysed alone.
  server.store().update_state(id, [](Json& state) {
    state["editable_data"]["applied"][1]["courses"] = {"경제", "대수"};
    state["analysis_pending_students"] = {{"10102", {{"student_id", "10102"}}}, {"10103", {{"student_id", "10103"}}}};
  });
  auto partial = analyze({{"student_ids", {" 10102.0 ", ""}}});
  ASSERT_EQ(partial.status, 200) << partial.body.dump();
  const Json& merged = partial.body["results"]["전체결과"];
  ASSERT_EQ(merged.size(), 3u);
  std::map<std::string, Json> before, after;
  for (const Json& row : results["전체결과"]) before[row["학번"].get<std::string>()] = row;
  for (const Json& row : merged) after[row["학번"].get<std::string>()] = row;
  EXPECT_EQ(after["10101"], before["10101"]);
  EXPECT_EQ(after["10103"], before["10103"]);
  EXPECT_NE(after["10102"], before["10102"]);
  EXPECT_EQ(partial.body["analysis_pending_students"], (Json{{"10103", {{"student_id", "10103"}}}}));
}

// A teacher corrects one student after an analysis: both kinds of run go on
// working. The edit revalidates every step; a grade without file or records
// must stay without records, or the run would hand the engine a grade-two
// workbook of its header alone.
// The basis names the school as every other reader of the project does: its
// name in display form, empty when there is none.
TEST_F(AnalysisApiTest, TheBasisNamesTheSchoolInDisplayForm) {
  make_complete_project();
  for (const auto& [stored, shown] : {std::pair<Json, std::string>{" 한빛고 ", "한빛고"}, {Json(), ""}}) {
    ASSERT_EQ(server.put_json(base, {{"school_name", stored}}).status, 200);
    auto answer = analyze();
    ASSERT_EQ(answer.status, 200) << answer.body.dump();
    EXPECT_EQ(answer.body["analysis_basis"]["school_name"], shown) << stored.dump();
    EXPECT_EQ(server.store().load_state(id)["project"]["school_name"], stored);  // the project keeps what was sent
  }
}

TEST_F(AnalysisApiTest, RunsGoOnAfterAnEdit) {
  make_complete_project();
  ASSERT_EQ(analyze().status, 200);
  auto edited = server.post_json(base + "/editable", {{"action", "course_update"},
                                                      {"field", "applied"},
                                                      {"student_id", "10103"},
                                                      {"data", {{"courses", {"화학", "경제"}}}}});
  ASSERT_EQ(edited.status, 200) << edited.body.dump();
  EXPECT_EQ(edited.body["state"]["editable_data"]["completed_2"], Json::array());

  auto full = analyze();
  ASSERT_EQ(full.status, 200) << full.body.dump();
  EXPECT_EQ(full.body["results"]["전체결과"].size(), 3u);
  EXPECT_FALSE(std::filesystem::exists(server.store().project_dir(id) / "normalized" / "completed_2.xlsx"));

  ASSERT_EQ(server.post_json(base + "/editable", {{"action", "course_update"},
                                                  {"field", "applied"},
                                                  {"student_id", "10101"},
                                                  {"data", {{"courses", {"대수"}}}}})
                .status,
            200);
  auto partial = analyze({{"student_ids", {"10101"}}});
  ASSERT_EQ(partial.status, 200) << partial.body.dump();
  std::map<std::string, Json> before, after;
  for (const Json& row : full.body["results"]["전체결과"]) before[row["학번"].get<std::string>()] = row;
  for (const Json& row : partial.body["results"]["전체결과"]) after[row["학번"].get<std::string>()] = row;
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after["10102"], before["10102"]);
  EXPECT_EQ(after["10103"], before["10103"]);
  EXPECT_EQ(after["10101"]["이번신청과목"], "대수");
}

// Records that name no course are no data: a grade-three project whose
// grade-two courses were all deleted by edits asks for them again, although
// the file is still stored.
TEST_F(AnalysisApiTest, GradeWhoseRecordsNameNoCourseIsMissing) {
  make_complete_project();
  server.store().save_upload(id, "completed_2", {"c2.xlsx", "stored"});
  server.store().update_state(id, [](Json& state) {
    state["project"]["target_grade"] = 3;
    for (Json& student : state["editable_data"]["students"]) student["current_grade"] = 2;
    Json& records = state["editable_data"]["completed_2"];
    for (const char* sid : {"10101", "10102", "10103"}) {
      records.push_back({{"student_id", sid}, {"name", ""}, {"courses", {"문학"}}, {"matched", true},
                         {"source_rows", Json::array()}});
    }
    state["wizard_confirmations"]["completed_2"] = true;
  });
  for (const char* sid : {"10101", "10102", "10103"}) {
    auto edited = server.post_json(base + "/editable", {{"action", "course_update"},
                                                        {"field", "completed_2"},
                                                        {"student_id", sid},
                                                        {"data", {{"courses", Json::array()}}}});
    ASSERT_EQ(edited.status, 200) << edited.body.dump();
  }
  auto answer = analyze();
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.body["error"], "다음 자료가 필요합니다: 2학년 이수 과목");
}

// An engine that waits until the test lets it go, so that the test can act
// while a run is under way.
class GatedEngine : public analyzer::AnalyzerEngine {
 public:
  std::promise<void> started;
  std::shared_future<void> release;
  explicit GatedEngine(std::shared_future<void> gate) : release(std::move(gate)) {}

  Json analyze(const analyzer::AnalysisFiles&, const Json&, const analyzer::AnalysisProgress& progress) const override {
    progress(1, 4, "김하나 학생 분석 중...");
    const_cast<std::promise<void>&>(started).set_value();
    release.wait();
    return {{"확인필요학생", Json::array()},
            {"위계오류", Json::array()},
            {"전체결과", Json::array({{{"학번", "10101"}, {"판정", "정상"}}})},
            {"추천과목상세", Json::array()},
            {"미매칭자료", Json::array()}};
  }
};

TEST_F(AnalysisApiTest, ProgressIsVisibleAndOtherEditsSurviveALongRun) {
  make_complete_project();
  std::promise<void> gate;
  auto engine = std::make_shared<GatedEngine>(gate.get_future().share());
  server.services().engine.set_active_engine(engine, "9.9.9", "digest");
  std::future<void> engine_started = engine->started.get_future();

  auto run = std::async(std::launch::async, [&] { return analyze(); });
  engine_started.wait();
  const Json during = progress();  // a second connection while the run holds its own
  EXPECT_EQ(during["status"], "running");
  EXPECT_EQ(during["current"], 1);
  EXPECT_EQ(during["percent"], 31);
  EXPECT_EQ(during["message"], "김하나 학생 분석 중...");
  // Another request renames the project meanwhile.
  ASSERT_EQ(server.put_json(base, {{"name", "분석 중에 바꾼 이름"}}).status, 200);
  gate.set_value();

  auto answer = run.get();
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  const Json stored = server.store().load_state(id);
  EXPECT_EQ(stored["project"]["name"], "분석 중에 바꾼 이름");
  EXPECT_EQ(stored["project"]["engine_version"], "9.9.9");
  EXPECT_EQ(stored["analysis_summary"]["normal"], 1);
  EXPECT_EQ(progress()["message"], "1명 분석을 완료했습니다.");
}

}  // namespace
}  // namespace agent::testing


namespace agent::testing {
namespace {

TEST_F(AnalysisApiTest, AiMatchingAsksTheProxyOncePerDistinctWish) {
  make_complete_project();
  // Three students wish a university the database spells otherwise; two
  // of them write it the same way up to blanks and case.
  server.store().update_state(id, [](Json& state) {
    state["analysis_options"]["use_ai_recommendation"] = true;
    auto& students = state["editable_data"]["students"];
    students[0]["university"] = "가나대";
    students[0]["major"] = "컴공";
    students[1]["university"] = " 가나대 ";
    students[1]["major"] = "컴공";
    students[2]["university"] = "라마대";
    students[2]["major"] = "철학과";
  });
  CentralStubServer central;
  central.set_ai_handler("recommendation_match", [](const Json& body) {
    const std::string prompt = body.value("prompt", "");
    if (prompt.find("철학과") != std::string::npos) {
      return StubResponse::json(Json{{"ok", true}, {"result", {{"matched", false}, {"confidence", 10}}}});
    }
    return StubResponse::json(Json{{"ok", true},
                                   {"result",
                                    {{"matched", true},
                                     {"confidence", 92},
                                     {"university", "가나대학교"},
                                     {"department", "컴퓨터공학과"},
                                     {"reason", "약칭"}}}});
  });
  auto answer = analyze({{"ai_access_token", " ticket-1 "}, {"ai_proxy_url", central.ai_proxy_url()}, {"ai_model", "m1"}});
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  const auto requests = central.requests_to("/api/ai/proxy");
  EXPECT_EQ(requests.size(), 2u);
  for (const auto& request : requests) EXPECT_EQ(request.header("Authorization"), "Bearer ticket-1");
  EXPECT_EQ(answer.body["analysis_basis"]["recommendation_matching"], "AI 매칭");
  EXPECT_EQ(answer.body["analysis_basis"]["ai_model"], "m1");
  size_t ai_rows = 0;
  for (const Json& row : answer.body["results"]["추천과목상세"]) {
    ai_rows += row.dump().find("AI매칭 92점") != std::string::npos;
  }
  EXPECT_EQ(ai_rows, 4u) << "two students, two recommended courses each";
}

TEST_F(AnalysisApiTest, VarnelCoursesReachTheResults) {
  make_complete_project();
  server.store().update_state(id, [](Json& state) { state["project"]["school_id"] = "s1"; });
  auto registration = [](const std::string& student, const std::string& course, bool matched) {
    return Json{{"registration_id", "r" + student}, {"student_id", student}, {"name", "학생"}, {"grade", 1},
                {"matched", matched}, {"course_status", matched ? "개설" : "미매칭"}, {"course_name", course},
                {"credits", 3}, {"subject_group", "수학"}, {"completion_status", "수강중"},
                {"course_type", "공동교육과정"}, {"center_school", "중심고"}};
  };
  Json records = {{"schema_version", "1.0"},
                  {"schools",
                   {{"s1",
                     {{"school_id", "s1"},
                      {"periods",
                       {{"2025-1",
                         {{"academic_year", 2025},
                          {"semester", 1},
                          {"period_key", "2025-1"},
                          {"catalog_version", "v3"},
                          {"registrations",
                           {registration("10101", "심화 수학Ⅰ", true), registration("10102", "없는 과목", false)}}}}}}}}}}};
  server.services().varnel_records.save(records);
  auto answer = analyze();
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  const Json& results = answer.body["results"];
  std::string first_row;
  for (const Json& row : results["전체결과"]) {
    if (row["학번"] == "10101") first_row = row.dump();
  }
  EXPECT_NE(first_row.find("(바)심화 수학Ⅰ"), std::string::npos) << first_row;
  bool error_row = false;
  for (const Json& row : results["미매칭자료"]) error_row |= row.value("유형", "") == "바넬 과목 미매칭";
  EXPECT_TRUE(error_row);
  size_t attention = 0;
  for (const Json& row : results["확인필요학생"]) {
    if (row["학번"] == "10102") {
      ++attention;
      EXPECT_NE(row.dump().find("없는 과목 과목을 해당 학기 중앙 DB에서 찾지 못했습니다."), std::string::npos);
    }
  }
  EXPECT_EQ(attention, 1u);
  const Json& basis = answer.body["analysis_basis"];
  EXPECT_EQ(basis["varnel_periods"],
            Json::array({{{"period_key", "2025-1"}, {"academic_year", 2025}, {"semester", 1},
                          {"catalog_version", "v3"}, {"course_count", 1}}}));
  EXPECT_EQ(basis["varnel_course_count"], 1);
}

}  // namespace
}  // namespace agent::testing

namespace agent::testing {
namespace {

// What changed since the last analysis, read back with openpyxl: a run, an
// edit of one student's applications, a re-run of that student shows that
// student alone with the moved values; a re-run without changes shows none.
TEST_F(AnalysisApiTest, ChangesSinceThePreviousRunInTheWorkbook) {
  make_complete_project();
  auto python = python_with_openpyxl();
  auto changes_sheet = [&]() -> Json {
    auto download = server.client()->Get((base + "/results.xlsx").c_str());
    if (!download || download->status != 200) throw std::runtime_error("no workbook");
    const auto file = scratch / ("results-" + random_hex(4) + ".xlsx");
    write_file_atomically(file, download->body);
    const Json dump = openpyxl_dump(*python, file);
    EXPECT_EQ(dump.back()["name"], "변경 내역") << "the last sheet";
    return sheet_named(dump, "변경 내역");
  };
  auto row_of = [](const Json& results, const std::string& sid) {
    for (const Json& row : results["전체결과"]) {
      if (row["학번"] == sid) return row;
    }
    return Json();
  };

  auto first = analyze();
  ASSERT_EQ(first.status, 200) << first.body.dump();
  EXPECT_FALSE(server.store().load_state(id).contains("previous_analysis_overview")) << "no run before the first";
  if (python) EXPECT_EQ(changes_sheet()["rows"], parse_json(R"([["이전 분석 결과가 없습니다."]])"));

  // 10101 drops 물리학, one of the two courses recommended to it.
  ASSERT_EQ(server.post_json(base + "/editable", {{"action", "course_update"},
                                                  {"field", "applied"},
                                                  {"student_id", "10101"},
                                                  {"data", {{"courses", {"대수", "문학"}}}}})
                .status,
            200);
  auto second = analyze({{"student_ids", {"10101"}}});
  ASSERT_EQ(second.status, 200) << second.body.dump();
  const Json before = row_of(first.body["results"], "10101");
  const Json after = row_of(second.body["results"], "10101");
  ASSERT_NE(before["이번 신청 일치율(%)"], after["이번 신청 일치율(%)"]);
  const Json overview = server.store().load_state(id)["previous_analysis_overview"];
  EXPECT_EQ(overview["analyzed_at"], first.body["analysis_basis"]["analyzed_at"]);
  EXPECT_EQ(overview["students"].size(), 3u);

  if (python) {
    const Json sheet = changes_sheet();
    ASSERT_EQ(sheet["rows"].size(), 3u) << sheet["rows"].dump();
    EXPECT_EQ(sheet["rows"][0][0], "이전 분석: " + first.body["analysis_basis"]["analyzed_at"].get<std::string>() +
                                       " / 현재 분석: " + second.body["analysis_basis"]["analyzed_at"].get<std::string>());
    EXPECT_EQ(sheet["rows"][1],
              parse_json(R"x(["학번", "이름", "구분", "이전 판정", "현재 판정", "이전 확인 필요 사유", "현재 확인 필요 사유",
                              "이전 이번 신청 일치율(%)", "현재 이번 신청 일치율(%)", "이전 총 이수 예정 학점",
                              "현재 총 이수 예정 학점", "이전 위계오류수", "현재 위계오류수"])x"));
    Json expected = {"10101", "김하나", "변경"};
    for (const char* column : {"판정", "확인 필요 사유", "이번 신청 일치율(%)", "총 이수 예정 학점", "위계오류수"}) {
      for (const Json* row : {&before, &after}) {
        const Json& value = (*row)[column];
        expected.push_back(value.is_string() && value.get<std::string>().empty() ? Json() : value);
      }
    }
    EXPECT_EQ(sheet["rows"][2], expected);
    EXPECT_EQ(sheet["types"][2][7], "n") << "rates as numbers";
    EXPECT_EQ(sheet["freeze"], "A3");
  }

  // The same student again, nothing changed: no student is listed.
  ASSERT_EQ(analyze({{"student_ids", {"10101"}}}).status, 200);
  if (python) EXPECT_EQ(changes_sheet()["rows"].size(), 2u);

  // A damaged overview is left out of the comparison and replaced by the
  // next run.
  server.store().update_state(id, [](Json& state) { state["previous_analysis_overview"] = "망가진 값"; });
  if (python) EXPECT_EQ(changes_sheet()["rows"], parse_json(R"([["이전 분석 결과가 없습니다."]])"));
  ASSERT_EQ(analyze().status, 200);
  EXPECT_TRUE(server.store().load_state(id)["previous_analysis_overview"].is_object());
  if (!python) GTEST_SKIP() << "python3 with openpyxl is not installed";
}

}  // namespace
}  // namespace agent::testing
