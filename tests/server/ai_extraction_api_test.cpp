// AI extraction over real HTTP, against the stand-in AI proxy with answers
// scripted per task: the three stages in their order, the pending results
// and their confirmation, every refusal, hostile answers, and the proof that
// no request body that reaches the proxy names a student in any form.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "agent/core/text_forms.h"
#include "support/central_stub_server.h"
#include "support/upload_project.h"

namespace agent::testing {
namespace {

const char* const CURRICULUM = R"({
  "all_by_grade": {"1": ["공통국어1", "공통수학1", "한문"], "2": ["문학", "대수", "물리학", "화학"]},
  "selectable_by_grade": {"2": ["문학", "대수", "물리학", "화학"]},
  "details": [
    {"과목": "공통국어1", "교과군": "국어", "학점": 4, "개설학년": [1]},
    {"과목": "공통수학1", "교과군": "수학", "학점": 4, "개설학년": [1]},
    {"과목": "한문", "교과군": "한문", "학점": 2, "개설학년": [1]},
    {"과목": "문학", "교과군": "국어", "학점": 4, "개설학년": [2]},
    {"과목": "대수", "교과군": "수학", "학점": 4, "개설학년": [2]},
    {"과목": "물리학", "교과군": "과학", "학점": 4, "개설학년": [2]},
    {"과목": "화학", "교과군": "과학", "학점": 4, "개설학년": [2]}
  ]
})";

// One-syllable, spaced, course-like and plain names.
const std::vector<std::pair<std::string, std::string>> STUDENTS = {
    {"10101", "솔"}, {"10102", "김 하나"}, {"10103", "한문"}, {"10104", "박서준"}};

// Completed grade 1 as a check table that the model can describe.
const UploadProject::Rows MATRIX = {
    {"2025학년도 1학년 기이수 과목"},
    {"학번", "이름", "공통국어1", "공통 수학1", "한문", "비고"},
    {10101, "솔", "O", "o", "", "010-1234-5678"},
    {10102, "김 하나", "O", "", "O", "080315-4123456입니다"},
    {10103, "한문", "", "O", "O", ""},
    {10104, "박서준", "O", "O", "O", "보호자 hong@school.kr"},
    {"합계", "", 3, 3, 3, ""}};

// Completed grade 2 as a long table with the number split over 학년, 반 and
// 번호 and the student named only on the first of his rows.
const UploadProject::Rows LONG_ROWS = {
    {"2학년 이수 현황"},
    {"학년", "반", "번호", "이름", "과목", "비고"},
    {"1", "07", "13", "솔", "문학", "010 2222 3333"},
    {"", "", "", "", "대수", ""},
    {"1", "07", "14", "김하 나", "문학", "080315-3123456입니다"},
    {"", "", "", "", "물리학", ""},
    {"1", "07", "41", "전학생", "화학", "전입 예정"},
    {"", "", "", "", "화학", ""},
    {"1", "07", "15", "한문", "문학", ""},
    {"1", "07", "16", "박서준", "대수", ""},
    {"", "", "", "", "합계", "8"}};

Json settings(const CentralStubServer& central) {
  return {{"ai_access_token", "ticket"}, {"ai_proxy_url", central.ai_proxy_url()}, {"ai_model", "m"}};
}

// The anonymised payload inside a direct-extraction prompt.
Json direct_payload(const Json& body) {
  const std::string prompt = body.value("prompt", "");
  const size_t from = prompt.find("[익명화 자료]\n");
  const size_t to = prompt.find("\n\n[반환 형식]");
  if (from == std::string::npos || to == std::string::npos) return Json::object();
  const size_t start = from + std::string("[익명화 자료]\n").size();
  return parse_json(prompt.substr(start, to - start));
}

// Answers every row with the course in column E (or C) of it, as a model
// that reads well would, plus hostile items.
StubResponse read_rows_well(const Json& body) {
  const Json payload = direct_payload(body);
  Json records = Json::array();
  std::string some_token;
  for (const Json& row : payload.value("rows", Json::array())) {
    some_token = row["student_token"].get<std::string>();
    Json courses = Json::array();
    for (const Json& cell : row["cells"]) {
      const std::string value = cell["value"].get<std::string>();
      if (value == "문학" || value == "대수" || value == "물리학" || value == "화학") {
        courses.push_back({{"source_text", value}, {"canonical_name", value}, {"confidence", "95.5"}});
      }
    }
    // Hostile: an invented course, a low confidence, a one-letter source,
    // a course from rows that are not this student's.
    courses.push_back({{"source_text", "문학"}, {"canonical_name", "우주항해"}, {"confidence", 99}});
    courses.push_back({{"source_text", "대수"}, {"canonical_name", "대수"}, {"confidence", 69}});
    courses.push_back({{"source_text", "○"}, {"canonical_name", "화학"}, {"confidence", 99}});
    courses.push_back({{"source_text", "전부 다"}, {"canonical_name", "화학"}, {"confidence", 99}});
    records.push_back({{"student_token", row["student_token"]}, {"courses", courses}});
  }
  records.push_back({{"student_token", "STU_DEADBEEF"}, {"courses", Json::array()}});
  records.push_back("not an object");
  Json unmatched = Json::array({{{"student_token", some_token}, {"source_text", "?"}, {"reason", "모름"}}});
  return StubResponse::json({{"ok", true}, {"result", {{"records", records}, {"unmatched", unmatched}}}});
}

class AiExtractionApi : public ::testing::Test, protected UploadProject {
 protected:
  AiExtractionApi() : UploadProject({{"name", "AI"}, {"admission_year", 2025}}, parse_json(CURRICULUM)) {}

  void SetUp() override {
    Rows roster = {{"학번", "이름", "입학년도", "현재학년"}};
    for (const auto& [number, name] : STUDENTS) roster.push_back({number, name, 2025, 1});
    ASSERT_EQ(upload("career", workbook("roster.xlsx", roster), "명단.xlsx").status, 200);
    auto confirmed = server.post_json(base + "/files/career/confirm",
                                      {{"header_row", 0}, {"column_mapping", {{"student_id", 0}, {"name", 1}}}});
    ASSERT_EQ(confirmed.status, 200) << confirmed.body.dump();
  }

  AgentTestServer::Answer extract(const std::string& field, const Json& body) {
    return server.post_json(base + "/files/" + field + "/ai-extract", body);
  }

  // What a prompt carries of the school's data: the part after the fixed
  // wording, without the curriculum's course list.
  static std::string outgoing_data(const std::string& prompt) {
    std::string data = prompt;
    for (const char* head : {"[익명화 자료]\n", "익명화 셀 표본:\n", "Excel 과목 헤더:\n"}) {
      const size_t at = data.find(head);
      if (at != std::string::npos) data = data.substr(at + std::string(head).size());
    }
    for (const char* tail : {"\n\n[반환 형식]", "\n\n교육과정 과목:"}) {
      const size_t at = data.find(tail);
      if (at != std::string::npos) data = data.substr(0, at);
    }
    const std::regex reference(R"re("(curriculum_courses|known_selection_markers)":\[[^\]]*\])re");
    return std::regex_replace(data, reference, "");
  }

  // Every body the proxy received: no student number or name in any form.
  void expect_no_student_in_requests() {
    const std::regex tokens("STU_[0-9A-F]{8}");
    for (const RecordedRequest& request : central.requests()) {
      const std::string prompt = request.json_body().value("prompt", "");
      const std::string masked = std::regex_replace(outgoing_data(prompt), tokens, "<T>");
      const std::string compact = normalize_text(masked);
      for (const auto& [number, name] : STUDENTS) {
        EXPECT_EQ(compact.find(number), std::string::npos) << number << " in " << prompt;
        EXPECT_EQ(compact.find(normalize_text(name)), std::string::npos) << name << " in " << prompt;
      }
      for (const char* part : {R"("value":"07")", R"("value":"13")", R"("value":"14")", "hong@", "4123456",
                               "1234-5678", "2222 3333"}) {
        EXPECT_EQ(prompt.find(part), std::string::npos) << part << " in " << prompt;
      }
    }
  }

  CentralStubServer central;
};

Json matrix_structure() {
  return Json::parse(R"({"sheet_name": "Sheet1", "header_row": 2, "data_start_row": 3, "summary_rows": [7, 0, 99],
    "columns": {"student_id": 1, "name": 2, "grade": null, "class": null, "number": null, "course_count": null},
    "id_mode": "single",
    "course_columns": [{"column": 3, "source_header": "공통국어1"}, {"column": 4, "source_header": "공통수학1"},
                       {"column": 5, "source_header": ""}, {"column": 6, "source_header": "다른 머리말"}, "x"],
    "selection_markers": ["o", " "], "confidence": "90", "reason": "표"})");
}

TEST_F(AiExtractionApi, ColumnStructureFirstThenConfirm) {
  ASSERT_EQ(upload("completed_1", workbook("m.xlsx", MATRIX), "기이수1.xlsx").status, 200);
  central.queue_ai_result("completed_structure", matrix_structure());

  auto answer = extract("completed_1", settings(central));
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  EXPECT_EQ(answer.body["extraction_stage"], 2);
  EXPECT_EQ(answer.body["extraction_method"], "ai_column_structure");
  EXPECT_EQ(answer.body["stage_attempts"], Json::array());
  EXPECT_EQ(answer.body["completed_grade"], 1);
  const Json& records = answer.body["inspection"]["records"];
  ASSERT_EQ(records.size(), 4u) << answer.body["inspection"].dump();
  EXPECT_EQ(records[0]["courses"], Json::array({"공통국어1", "공통수학1"}));
  EXPECT_EQ(records[1]["courses"], Json::array({"공통국어1", "한문"}));
  EXPECT_EQ(records[3]["source_rows"], Json::array({6}));
  EXPECT_EQ(answer.body["ai_summary"]["confirmed"], 9);
  // The 합계 row is a summary row and is not reported as unmatched.
  EXPECT_EQ(answer.body["unmatched"], Json::array());
  const Json& pending = answer.body["state"]["pending_completed_ai"]["completed_1"];
  EXPECT_EQ(pending["structure"], Json::parse(R"({"sheet_name": "Sheet1", "header_row": 2, "data_start_row": 3,
      "confidence": 90, "reason": "표"})"));
  EXPECT_EQ(central.requests().size(), 1u);
  expect_no_student_in_requests();

  // Not applied yet: the step's records are the upload's until the confirm.
  auto state = server.get(base).body["state"];
  EXPECT_NE(state["editable_data"]["completed_1"], records);
  auto confirmed = server.post_json(base + "/files/completed_1/ai-confirm", Json::object());
  ASSERT_EQ(confirmed.status, 200) << confirmed.body.dump();
  EXPECT_EQ(confirmed.body["state"]["editable_data"]["completed_1"], confirmed.body["inspection"]["records"]);
  EXPECT_EQ(confirmed.body["inspection"]["valid"], true);
  EXPECT_EQ(confirmed.body["state"]["wizard_confirmations"]["completed_1"], true);
  EXPECT_FALSE(confirmed.body["state"]["pending_completed_ai"].contains("completed_1"));
  EXPECT_EQ(confirmed.body["state"]["analysis_results"], Json::object());
  EXPECT_EQ(confirmed.body["state"]["edit_history"].back()["action"], "completed_ai_confirm");
  EXPECT_EQ(confirmed.body["state"]["edit_history"].back()["details"],
            Json::parse(R"({"field": "completed_1", "completed_grade": 1, "course_count": 9})"));

  auto again = server.post_json(base + "/files/completed_1/ai-confirm", Json::object());
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.body["error"], "확정할 AI 분석 결과가 없습니다.");
}

TEST_F(AiExtractionApi, DirectExtractionAfterTwoFailedStagesVerifiesEveryAnswer) {
  ASSERT_EQ(upload("completed_2", workbook("l.xlsx", LONG_ROWS), "기이수2.xlsx").status, 200);
  central.queue_ai_result("completed_structure", {{"sheet_name", "Sheet1"}, {"header_row", 2}, {"data_start_row", 3},
                                                  {"id_mode", "single"}, {"columns", {{"student_id", 1}}},
                                                  {"confidence", 40}});
  central.queue_ai_result("completed_transformation", {{"sheet_name", "Sheet1"}, {"layout_type", "pivot"}});
  central.set_ai_handler("completed_courses", read_rows_well);

  auto answer = extract("completed_2", settings(central));
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  EXPECT_EQ(answer.body["extraction_stage"], 4);
  EXPECT_EQ(answer.body["stage_attempts"], Json::parse(R"([
      {"stage": 2, "method": "ai_column_structure", "error": "원본 Excel에서 검증된 과목 열이 없습니다."},
      {"stage": 3, "method": "ai_transformation_plan", "error": "지원하지 않는 AI 변환 레이아웃입니다."}])"))
      << answer.body["stage_attempts"].dump();
  // Each student's own rows, and nothing of the unknown 전학생's rows.
  const Json& records = answer.body["inspection"]["records"];
  ASSERT_EQ(records.size(), 4u) << records.dump();
  EXPECT_EQ(records[0]["student_id"], "10101");
  EXPECT_EQ(records[0]["courses"], Json::array({"문학", "대수"}));
  EXPECT_EQ(records[1]["courses"], Json::array({"문학", "물리학"}));
  EXPECT_EQ(records[2]["courses"], Json::array({"문학"}));
  EXPECT_EQ(records[3]["courses"], Json::array({"대수"}));

  // Rejected and unmatched items name their student locally.
  std::set<std::string> reasons;
  for (const Json& item : answer.body["rejected"]) {
    reasons.insert(item["reason"].get<std::string>());
    if (item["student_token"] == "STU_DEADBEEF") {
      EXPECT_EQ(item["student_id"], "");
    } else {
      EXPECT_FALSE(item["student_id"].get<std::string>().empty()) << item.dump();
    }
  }
  EXPECT_EQ(reasons, (std::set<std::string>{"존재하지 않는 학생 토큰", "AI 신뢰도가 기준보다 낮음", "교육과정에 없는 과목명",
                                            "원본 엑셀에서 과목 근거를 찾지 못함"}));
  EXPECT_FALSE(answer.body["unmatched"][0]["student_id"].get<std::string>().empty());
  // Six rows (the 합계 line is nobody's): one batch.
  EXPECT_EQ(answer.body["state"]["pending_completed_ai"]["completed_2"]["structure"]["batch_count"], 1);
  expect_no_student_in_requests();
}

TEST_F(AiExtractionApi, AllStagesFailingStoresNothingAndHostileAnswersNeverCrash) {
  ASSERT_EQ(upload("completed_1", workbook("m.xlsx", MATRIX), "기이수1.xlsx").status, 200);
  const Json before = server.get(base).body["state"];
  // Truncated JSON, a plan outside the sheet, and a huge answer of unknown tokens.
  central.queue_ai_response("completed_structure", StubResponse{200, R"({"ok": true, "result": {"sheet_na)"});
  central.queue_ai_result("completed_transformation",
                          Json::parse(R"({"sheet_name": "Sheet1", "layout_type": "long_rows", "header_row": 2,
                              "data_start_row": 9999})"));
  Json huge = Json::array();
  for (int i = 0; i < 20000; ++i) huge.push_back({{"student_token", "STU_0000" + std::to_string(1000 + i % 9000)}});
  central.queue_ai_result("completed_courses", {{"records", huge}, {"unmatched", "not a list"}});

  auto answer = extract("completed_1", settings(central));
  ASSERT_EQ(answer.status, 400);
  const std::string error = answer.body["error"].get<std::string>();
  EXPECT_EQ(error.rfind("AI 기이수 과목 추출에 실패했습니다: 모든 자동 인식 단계가 실패했습니다. 2단계: ", 0), 0u) << error;
  EXPECT_NE(error.find(" / 3단계: 데이터 시작 행이 Excel 범위를 벗어났습니다. / 4단계: "), std::string::npos) << error;
  const Json after = server.get(base).body["state"];
  EXPECT_EQ(after.value("pending_completed_ai", Json()), before.value("pending_completed_ai", Json()));
  EXPECT_EQ(after["editable_data"], before["editable_data"]);
}

TEST_F(AiExtractionApi, AnUnreachableProxyIsAskedOnceAndTheRestIsSkipped) {
  ASSERT_EQ(upload("completed_1", workbook("m.xlsx", MATRIX), "기이수1.xlsx").status, 200);
  std::string gone_url;
  {
    CentralStubServer gone;
    gone_url = gone.ai_proxy_url();
  }
  Json body = settings(central);
  body["ai_proxy_url"] = gone_url;
  auto answer = extract("completed_1", body);
  ASSERT_EQ(answer.status, 400);
  const Json attempts = server.get(base).body["state"].value("pending_completed_ai", Json::object());
  EXPECT_EQ(attempts, Json::object());
  // The same message for all three stages.
  const std::string error = answer.body["error"].get<std::string>();
  const size_t two = error.find("2단계: "), three = error.find(" / 3단계: "), four = error.find(" / 4단계: ");
  ASSERT_TRUE(two != std::string::npos && three != std::string::npos && four != std::string::npos) << error;
  const std::string first = error.substr(two + 9, three - two - 9);
  EXPECT_EQ(error.substr(three + 12, four - three - 12), first);
  EXPECT_EQ(error.substr(four + 12), first);
}

TEST_F(AiExtractionApi, RefusalsAnswerTheirOwnMessages) {
  struct Case {
    std::string field;
    Json body;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"career", settings(central), 400, "AI 기이수 추출을 지원하지 않는 파일입니다."},
      {"completed_1", settings(central), 404, "기이수 과목 파일이 등록되지 않았습니다."},
      {"applied", settings(central), 404, "신청과목 파일이 등록되지 않았습니다."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    auto answer = extract(c.field, c.body);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body["error"], c.error);
  }
  ASSERT_EQ(upload("completed_1", workbook("m.xlsx", MATRIX), "기이수1.xlsx").status, 200);
  Json no_url = settings(central);
  no_url.erase("ai_proxy_url");
  auto refused = extract("completed_1", no_url);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body["error"], "AI 이용권 정보가 없습니다.");
  auto unknown = server.post_json("/api/projects/nope/files/completed_1/ai-extract", settings(central));
  EXPECT_EQ(unknown.status, 404);
  auto confirm_field = server.post_json(base + "/files/career/ai-confirm", Json::object());
  EXPECT_EQ(confirm_field.status, 400);
  EXPECT_EQ(confirm_field.body["error"], "지원하지 않는 기이수 자료입니다.");
  auto confirm_applied = server.post_json(base + "/files/applied/ai-confirm", Json::object());
  EXPECT_EQ(confirm_applied.status, 404);
  EXPECT_EQ(confirm_applied.body["error"], "확정할 신청과목 AI 분석 결과가 없습니다.");
  EXPECT_TRUE(central.requests().empty());
}

TEST(AiExtractionWithoutStudents, RefusedWithTheBareMessage) {
  CentralStubServer central;
  UploadProject project({{"name", "빈"}, {"admission_year", 2025}}, parse_json(CURRICULUM));
  ASSERT_EQ(project.upload("completed_1", project.workbook("m.xlsx", MATRIX), "m.xlsx").status, 200);
  auto answer = project.server.post_json(project.base + "/files/completed_1/ai-extract", settings(central));
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.body["error"], "학생 정보를 먼저 등록하고 확인해 주세요.");
}

TEST_F(AiExtractionApi, ANoteNamingAStudentStopsTheRequestBeforeAnythingIsSent) {
  for (const char* note : {"10102번과 같은 반", "김 하나 전입", "주문 910101번"}) {
    SCOPED_TRACE(note);
    UploadProject::Rows rows = MATRIX;
    rows[1].push_back("메모");
    rows[4].push_back(note);
    ASSERT_EQ(upload("completed_1", workbook("n.xlsx", rows), "n.xlsx").status, 200);
    auto answer = extract("completed_1", settings(central));
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body["error"].get<std::string>().rfind(
                  "AI 기이수 과목 추출에 실패했습니다: 익명화 자료에서 개인정보가 발견되었습니다: ", 0),
              0u)
        << answer.body["error"];
  }
  EXPECT_TRUE(central.requests().empty());
}

TEST_F(AiExtractionApi, AReuploadDropsThePendingResultOfItsFieldOnly) {
  ASSERT_EQ(upload("completed_1", workbook("m.xlsx", MATRIX), "기이수1.xlsx").status, 200);
  ASSERT_EQ(upload("completed_2", workbook("l.xlsx", LONG_ROWS), "기이수2.xlsx").status, 200);
  central.queue_ai_result("completed_structure", matrix_structure());
  ASSERT_EQ(extract("completed_1", settings(central)).status, 200);
  central.queue_ai_result("completed_structure", {{"confidence", 1}});
  central.queue_ai_result("completed_transformation", {{"confidence", 1}});
  central.set_ai_handler("completed_courses", read_rows_well);
  ASSERT_EQ(extract("completed_2", settings(central)).status, 200);

  // A second extraction replaces the field's entry and leaves the other.
  central.queue_ai_result("completed_structure", matrix_structure());
  auto second = extract("completed_1", settings(central));
  ASSERT_EQ(second.status, 200);
  EXPECT_TRUE(second.body["state"]["pending_completed_ai"].contains("completed_2"));

  auto reupload = upload("completed_1", workbook("m2.xlsx", MATRIX), "기이수1-2.xlsx");
  ASSERT_EQ(reupload.status, 200);
  EXPECT_FALSE(reupload.body["state"]["pending_completed_ai"].contains("completed_1"));
  EXPECT_TRUE(reupload.body["state"]["pending_completed_ai"].contains("completed_2"));
  EXPECT_EQ(server.post_json(base + "/files/completed_1/ai-confirm", Json::object()).status, 404);
}

TEST_F(AiExtractionApi, EditsMadeWhileTheModelWorksAreKept) {
  ASSERT_EQ(upload("completed_1", workbook("m.xlsx", MATRIX), "기이수1.xlsx").status, 200);
  // The teacher renames the project while the model is thinking.
  central.set_ai_handler("completed_structure", [&](const Json&) {
    EXPECT_EQ(server.put_json(base, {{"name", "바뀐 이름"}}).status, 200);
    return StubResponse::json({{"ok", true}, {"result", matrix_structure()}});
  });
  auto answer = extract("completed_1", settings(central));
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  const Json state = server.get(base).body["state"];
  EXPECT_EQ(state["project"]["name"], "바뀐 이름");
  EXPECT_TRUE(state["pending_completed_ai"]["completed_1"].is_object());

  // A file uploaded again meanwhile (under the same name, with other marks)
  // makes the result one of a file that is gone.
  UploadProject::Rows changed = MATRIX;
  changed[2][3] = "";
  central.set_ai_handler("completed_structure", [&](const Json&) {
    EXPECT_EQ(upload("completed_1", workbook("m3.xlsx", changed), "기이수1.xlsx").status, 200);
    return StubResponse::json({{"ok", true}, {"result", matrix_structure()}});
  });
  auto replaced = extract("completed_1", settings(central));
  EXPECT_EQ(replaced.status, 409) << replaced.body.dump();
  EXPECT_EQ(replaced.body["error"], "AI 분석 중에 파일이 다시 등록되어 결과를 저장하지 않았습니다. 다시 시도해 주세요.");
  EXPECT_FALSE(server.get(base).body["state"]["pending_completed_ai"].contains("completed_1"));
}

TEST_F(AiExtractionApi, AppliedFileThroughItsOwnRoutes) {
  const UploadProject::Rows applied = {{"신청 현황"},
                                       {"학번", "이름", "문학", "대수", "물리학", "화학"},
                                       {10101, "솔", "신청", "", "신청", ""},
                                       {10102, "김 하나", "신청", "신청", "", ""}};
  ASSERT_EQ(upload("applied", workbook("a.xlsx", applied), "신청.xlsx").status, 200);
  central.queue_ai_result("completed_structure",
                          Json::parse(R"({"sheet_name": "Sheet1", "header_row": 2, "data_start_row": 3,
    "columns": {"student_id": 1, "name": 2}, "id_mode": "single",
    "course_columns": [{"column": 3}, {"column": 4}, {"column": 5}, {"column": 6}],
    "selection_markers": ["신청"], "confidence": 88})"));
  auto answer = extract("applied", settings(central));
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  EXPECT_EQ(answer.body["field"], "applied");
  EXPECT_EQ(answer.body["target_grade"], 2);
  EXPECT_EQ(answer.body["extraction_stage"], 2);
  // Two students have no courses: the applied file is accepted all the same.
  EXPECT_EQ(answer.body["inspection"]["total_course_count"], 4);
  EXPECT_TRUE(answer.body["state"]["pending_applied_ai"].is_object());

  auto confirmed = server.post_json(base + "/files/applied/ai-confirm", Json::object());
  ASSERT_EQ(confirmed.status, 200) << confirmed.body.dump();
  EXPECT_EQ(confirmed.body["state"]["applied_structure_detection"],
            Json::parse(R"({"requires_ai": false, "confidence": 100, "reasons": [], "status": "ai_confirmed"})"));
  EXPECT_FALSE(confirmed.body["state"].contains("pending_applied_ai"));
  EXPECT_EQ(confirmed.body["state"]["edit_history"].back()["action"], "applied_ai_confirm");
  EXPECT_EQ(confirmed.body["state"]["edit_history"].back()["details"]["course_count"], 4);
  expect_no_student_in_requests();
}

}  // namespace
}  // namespace agent::testing
