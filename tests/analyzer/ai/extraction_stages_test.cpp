// The readers behind AI extraction, each on its own: the stage-4 payload and
// its batches and verification, the structure sample, the column structure
// and transformation-plan checks and their local reading, and the course
// header mapping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/analyzer/ai/column_structure.h"
#include "agent/analyzer/ai/completed_direct_extraction.h"
#include "agent/analyzer/ai/completed_fallback_payload.h"
#include "agent/analyzer/ai/completed_structure_sample.h"
#include "agent/analyzer/ai/course_header_mapping.h"
#include "agent/analyzer/ai/leak_guard.h"
#include "agent/analyzer/ai/student_tokens.h"
#include "agent/analyzer/ai/transformation_plan.h"
#include "agent/platform/xlsx_writer.h"
#include "support/central_stub_server.h"
#include "support/failure_message.h"
#include "support/temp_folder.h"

namespace agent::analyzer {
namespace {

using agent::testing::CentralStubServer;
using agent::testing::failure_message;
using Rows = std::vector<std::vector<Json>>;

const Json CURRICULUM = Json::parse(R"({"details": [
  {"과목": "문학", "교과군": "국어", "학점": 4, "개설학년": [2]},
  {"과목": "대수", "교과군": "수학", "학점": 4, "개설학년": [2]},
  {"과목": "전자기와 양자", "교과군": "과학", "학점": 4, "개설학년": [2]},
  {"과목": "한문", "교과군": "한문", "학점": 2, "개설학년": [2]}]})");

const Json STUDENTS = Json::parse(R"([{"student_id": "20101", "name": "김솔"}, {"student_id": "20102", "name": "이하나"},
  {"student_id": "20103", "name": "박윤"}, {"student_id": "20104", "name": "박윤"}, {"student_id": "20105", "name": "한문"}])");

class WorkbookFiles : public ::testing::Test {
 protected:
  std::filesystem::path book(const std::vector<platform::XlsxSheet>& sheets) {
    const auto path = folder / ("w" + std::to_string(count++) + ".xlsx");
    platform::write_xlsx_workbook(path, sheets);
    return path;
  }
  std::filesystem::path sheet(const Rows& rows) { return book({{"Sheet1", rows}}); }
  agent::testing::TempFolder folder;
  int count = 0;
};

// ---- The stage-4 payload -------------------------------------------------

TEST_F(WorkbookFiles, FallbackPayloadFollowsEachStudentsRunAndNothingElse) {
  const auto file = book({{"안내", {{"이 파일은 기이수 과목입니다"}}},
                          {"명단", {{"2학년 기이수"},
                                    {"학번", "이름", "과목", "성적", "비고"},
                                    {20101, "김솔", "문학", 95, "20102와 같은 반"},
                                    {"", "", "대수", 90, ""},
                                    {"", "", "한문", 88, "010-1234-5678"},
                                    {},
                                    {"", "", "전자기와 양자", 80, "blank row ended the run"},
                                    {20101, "이하나", "문학", 70, ""},
                                    {20102, "", "대수", 70, ""},
                                    {99999, "전학생", "문학", 70, ""},
                                    {"", "", "대수", 70, ""},
                                    {"박윤", "", "문학", 70, ""},
                                    {"", "", "대수", 70, ""},
                                    {20103, "한문", "대수", 70, ""},
                                    {"합계", "", "", "", ""},
                                    {"", "", "문학", 70, ""}}}});
  const Json built = build_anonymized_completed_fallback_payload(file, STUDENTS, CURRICULUM, 2, "");
  const Json& payload = built["public_payload"];
  const Json& context = built["private_context"];
  EXPECT_EQ(payload["source"]["sheet_name"], "명단");
  EXPECT_EQ(payload["curriculum_courses"][0], Json::parse(R"({"name": "대수", "grade": 2, "group": "수학", "credits": 4})"));

  std::vector<int> rows;
  std::vector<std::string> owners;
  for (const Json& row : payload["rows"]) {
    rows.push_back(row["source_excel_row"].get<int>());
    owners.push_back(context["token_to_student"][row["student_token"].get<std::string>()]["student_id"]);
  }
  // 3-5 are 김솔's (5 is left out: its only course cell is the name of the
  // student 한문 and is replaced); the blank row ends the run; a row naming
  // two students is dropped; 9 names the second; the unknown number (10) and
  // the shared name (12) end the run, so 11 and 13 are nobody's; 14 names
  // 20103 by number while its "한문" cell is a course, not the student 한문;
  // 합계 ends the run.
  EXPECT_EQ(rows, (std::vector<int>{3, 4, 9, 14}));
  EXPECT_EQ(owners, (std::vector<std::string>{"20101", "20101", "20102", "20103"}));
  // The identifying cell and the 성적 column are not sent; the note is
  // anonymised.
  const Json& first = payload["rows"][0]["cells"];
  ASSERT_EQ(first.size(), 2u) << first.dump();
  EXPECT_EQ(first[0], Json::parse(R"({"excel_column": "C", "value": "문학"})"));
  EXPECT_EQ(first[1]["value"].get<std::string>().find("20102"), std::string::npos);
  // The title stands in the private 학번 column and is not sent either.
  EXPECT_EQ(payload["header_context"], Json::parse(R"([
      {"source_excel_row": 2, "cells": [{"excel_column": "C", "value": "과목"}, {"excel_column": "E", "value": "비고"}]}])"));
  EXPECT_EQ(context["header_source_texts"], Json::parse(R"(["과목", "비고"])"));
  const std::string first_token = payload["rows"][0]["student_token"];
  EXPECT_EQ(context["source_texts_by_token"][first_token].size(), 3u);
  EXPECT_EQ(context["source_texts_by_token"][first_token][1], "대수");

  EXPECT_EQ(failure_message([&] {
              build_anonymized_completed_fallback_payload(sheet({{"안내"}, {"없음"}}), STUDENTS, CURRICULUM, 2);
            }),
            "익명화할 현재 프로젝트 학생 행을 찾지 못했습니다.");
}

TEST_F(WorkbookFiles, FallbackPayloadPrefersTheNamedSheetOnlyToBreakATie) {
  const Rows same = {{20101, "", "문학"}};
  const auto file = book({{"가", same}, {"나", same}});
  EXPECT_EQ(build_anonymized_completed_fallback_payload(file, STUDENTS, CURRICULUM, 2, "")["private_context"]["sheet_name"], "가");
  EXPECT_EQ(build_anonymized_completed_fallback_payload(file, STUDENTS, CURRICULUM, 2, "나")["private_context"]["sheet_name"], "나");
}

// ---- Batches and verification ----------------------------------------------

Json payload_of_rows(size_t count, size_t text_size = 4) {
  Json rows = Json::array();
  for (size_t i = 0; i < count; ++i) {
    rows.push_back({{"student_token", "STU_0000000" + std::to_string(i % 10)},
                    {"source_excel_row", i + 1},
                    {"cells", Json::array({{{"excel_column", "A"}, {"value", std::string(text_size, 'x')}}})}});
  }
  return {{"schema_version", 2}, {"curriculum_courses", Json::array()}, {"rows", rows}};
}

TEST(DirectExtractionBatches, SixRowsOrSevenThousandCharactersAtMost) {
  std::vector<size_t> sizes;
  for (const Json& batch : split_completed_ai_payload(payload_of_rows(13))) sizes.push_back(batch["rows"].size());
  EXPECT_EQ(sizes, (std::vector<size_t>{6, 6, 1}));

  Json mixed = payload_of_rows(3);
  mixed["rows"][1]["cells"][0]["value"] = std::string(8000, 'y');
  sizes.clear();
  for (const Json& batch : split_completed_ai_payload(mixed)) {
    sizes.push_back(batch["rows"].size());
    EXPECT_EQ(batch["schema_version"], 2);
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{1, 1, 1}));

  for (const Json& batch : split_completed_ai_payload(payload_of_rows(30, 900))) {
    EXPECT_LE(build_completed_ai_prompt(batch).char_count(), COMPLETED_AI_MAX_PROMPT_CHARS);
  }
  EXPECT_EQ(failure_message([] { split_completed_ai_payload(Json{{"rows", Json::array()}}); }),
            "AI 분석 대상 자료가 없습니다.");
  EXPECT_EQ(failure_message([] { split_completed_ai_payload(Json{{"rows", "x"}}); }),
            "AI 분석 대상 학생 행을 찾지 못했습니다.");
}

TEST(DirectExtractionVerification, SourcesMustStandInTheStudentsRows) {
  struct Case {
    const char* source;
    Json evidence;
    bool verified;
  };
  const Case cases[] = {
      {"문학", Json::array({"문학"}), true},
      {"문 학", Json::array({"문학Ⅰ(4)"}), true},
      {"문학 대수 영어", Json::array({"대수"}), true},
      {"문학 대수 영어", Json::array({"○"}), false},   // a mark stands in anything
      {"화학1반", Json::array({"1"}), false},           // and so does one letter
      {"문학", Json::array({"", "수학"}), false},
      {"", Json::array({"문학"}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(completed_source_is_verified(c.source, c.evidence), c.verified);
  }
}

TEST(DirectExtractionVerification, EveryAnswerIsCheckedLocally) {
  const Json context = Json::parse(R"({
    "token_to_student": {"STU_AAAAAAAA": {"student_id": "20101", "name": "김솔"}},
    "source_texts_by_token": {"STU_AAAAAAAA": ["전자기와양자", "문학"]},
    "header_source_texts": ["대수"],
    "course_catalog": [{"name": "문학"}, {"name": "대수"}, {"name": "전자기와 양자"}]})");
  const Json combined = Json::parse(R"({"records": [
    {"student_token": "STU_AAAAAAAA", "courses": [
      {"source_text": "전자기와양자", "canonical_name": "전자기와양자", "confidence": "85.5"},
      {"source_text": "문학", "canonical_name": "문학", "confidence": 69},
      {"source_text": "대수", "canonical_name": "대수", "confidence": 90},
      {"source_text": "문학", "canonical_name": "고전읽기", "confidence": 90},
      {"source_text": "영어", "canonical_name": "문학", "confidence": 90},
      {"source_text": "대수", "canonical_name": "대수", "confidence": true},
      "junk"]},
    {"student_token": "STU_AAAAAAAA", "courses": [{"source_text": "대수", "canonical_name": "대수", "confidence": 99}]},
    {"student_token": "STU_FFFFFFFF", "courses": []},
    {"student_token": "STU_AAAAAAAA", "courses": "many"}],
    "unmatched": [{"student_token": "STU_AAAAAAAA", "source_text": "?", "reason": "모름"}]})");
  const Json result = resolve_completed_ai_result(combined, context);
  ASSERT_EQ(result["records"].size(), 2u) << result.dump();
  EXPECT_EQ(result["records"][0], Json::parse(R"({"학번": "20101", "이름": "김솔", "과목": "전자기와 양자",
      "원본표기": "전자기와양자", "AI신뢰도": 85, "학생토큰": "STU_AAAAAAAA"})"));
  EXPECT_EQ(result["records"][1]["과목"], "대수");  // from the header context, once
  std::vector<std::string> reasons;
  for (const Json& item : result["rejected"]) reasons.push_back(item["reason"]);
  EXPECT_EQ(reasons, (std::vector<std::string>{"AI 신뢰도가 기준보다 낮음", "교육과정에 없는 과목명",
                                                "원본 엑셀에서 과목 근거를 찾지 못함", "AI 신뢰도가 기준보다 낮음",
                                                "존재하지 않는 학생 토큰"}));
  EXPECT_EQ(result["summary"], Json::parse(R"({"confirmed": 2, "rejected": 5, "unmatched": 1})"));
}

TEST(DirectExtractionBatches, AFailedBatchEndsTheExtractionWithItsNumber) {
  CentralStubServer central;
  central.queue_ai_result("completed_courses", {{"records", Json::array()}});
  central.queue_ai_response("completed_courses", agent::testing::StubResponse::json({{"error", "한도 초과"}}, 429));
  const Json settings = {{"proxy_url", central.ai_proxy_url()}, {"access_token", "t"}};
  const Json payload = payload_of_rows(13);
  EXPECT_EQ(failure_message([&] {
              extract_completed_courses_with_ai(payload, Json::object(), settings, StudentLeakGuard::nobody());
            }),
            "AI 기이수 분석 2/3번째 요청에 실패했습니다: 한도 초과");
  EXPECT_EQ(failure_message([&] {
              extract_completed_courses_with_ai(payload, Json::object(), Json::object(), StudentLeakGuard::nobody());
            }),
            "AI 연결 정보가 없습니다.");
}

// ---- The structure sample ----------------------------------------------------

TEST_F(WorkbookFiles, StructureSampleShowsLabelsOfPrivateColumnsOnly) {
  Rows rows;
  for (int r = 0; r < 50; ++r) rows.push_back({"행" + std::to_string(r + 1)});
  rows[10] = {"메모", "번호", "이름", "반", "문학", "비고"};
  rows[11] = {"", "1", "김솔", "3", "O", "연락 010-1234-5678 참고"};
  rows[12] = {"", "2", "박윤", "3", "", "a@b.kr"};
  const auto file = sheet(rows);
  const Json without = build_completed_structure_payload(file, STUDENTS, CURRICULUM, 2, Json::object());
  const Json& sample = without["public_payload"];
  EXPECT_EQ(sample["sample_rows"].size(), 40u);
  EXPECT_EQ(sample["excel_dimensions"], Json::parse(R"({"row_count": 50, "column_count": 6})"));
  EXPECT_EQ(sample["curriculum_courses"], Json::parse(R"(["대수", "문학", "전자기와 양자", "한문"])"));
  EXPECT_EQ(sample["sample_rows"][10]["cells"], Json::parse(R"([{"column": 1, "value": "메모"},
      {"column": 2, "value": "번호"}, {"column": 3, "value": "이름"}, {"column": 4, "value": "반"},
      {"column": 5, "value": "문학"}, {"column": 6, "value": "비고"}])"));
  // The values under 번호, 이름 and 반 are never shown.
  EXPECT_EQ(sample["sample_rows"][11]["cells"], Json::parse(R"([{"column": 5, "value": "O"},
      {"column": 6, "value": "연락 [전화번호 제거] 참고"}])"));
  EXPECT_EQ(sample["sample_rows"][12]["cells"], Json::parse(R"([{"column": 6, "value": "<EMAIL_REDACTED>"}])"));

  const Json with = build_completed_structure_payload(file, STUDENTS, CURRICULUM, 2, {{"header_row", 10}});
  const Json& narrowed = with["public_payload"]["sample_rows"];
  EXPECT_EQ(narrowed.front()["row"], 6);
  EXPECT_EQ(narrowed.back()["row"], 23);
}

// ---- Column structure -------------------------------------------------------

const Rows MATRIX = {{"제목"},
                     {"학번", "이름", "문학", "대 수", "과목수"},
                     {20101, "김솔", "O", "", 1},
                     {20101, "", "", "신청", 1},
                     {20103, "이하나", "O", "O", 2},
                     {"", "", "", "", ""},
                     {"합계", "", "2", "2", ""}};

Json good_structure() {
  return Json::parse(R"({"sheet_name": "Sheet1", "header_row": 2, "data_start_row": 3, "summary_rows": [0, 100],
    "columns": {"student_id": 1, "name": 2}, "id_mode": "single",
    "course_columns": [{"column": 3, "source_header": "문학"}, {"column": 4, "source_header": "대수"}, {"column": 5}],
    "selection_markers": ["o", "신청"], "confidence": 80, "reason": "표"})");
}

TEST_F(WorkbookFiles, ColumnStructureChecksEveryNumberAgainstTheSheet) {
  const auto file = sheet(MATRIX);
  struct Case {
    const char* label;
    const char* key;
    Json value;
    const char* message;
  };
  const Case cases[] = {
      {"sheet", "sheet_name", "없는 시트", "AI가 지정한 Excel 시트를 찾지 못했습니다."},
      {"header null", "header_row", nullptr, "헤더 행 값이 올바르지 않습니다."},
      {"header outside", "header_row", 99, "헤더 행이 Excel 범위를 벗어났습니다."},
      {"start text", "data_start_row", "셋", "데이터 시작 행 값이 올바르지 않습니다."},
      {"start before header", "data_start_row", 2, "학생 데이터 시작 행은 헤더 행보다 뒤에 있어야 합니다."},
      {"columns", "columns", "A", "학생 열 정보가 올바르지 않습니다."},
      {"column outside", "columns", {{"student_id", 40}}, "학번 열이 Excel 범위를 벗어났습니다."},
      {"id mode", "id_mode", "both", "학생 식별 방식이 올바르지 않습니다."},
      {"components", "id_mode", "components", "학년·반·번호 방식의 필수 열이 없습니다."},
      {"course columns", "course_columns", "C", "과목 열 정보가 올바르지 않습니다."},
      {"course null", "course_columns", Json::array({{{"column", nullptr}}}), "과목 열 값이 올바르지 않습니다."},
      {"course header differs", "course_columns", Json::array({{{"column", 3}, {"source_header", "화학"}}}),
       "원본 Excel에서 검증된 과목 열이 없습니다."},
      {"markers", "selection_markers", Json::array({" ", ""}), "과목 선택 표시값을 찾지 못했습니다."},
      {"confidence", "confidence", 69, "Excel 구조 분석 신뢰도가 낮습니다. (69%)"},
      {"no marks", "selection_markers", Json::array({"V"}), "GPT가 지정한 과목 열에서 선택 표시를 찾지 못했습니다."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Json answer = good_structure();
    answer[c.key] = c.value;
    EXPECT_EQ(failure_message([&] { validate_completed_ai_structure(file, answer); }), c.message);
  }
  Json text_confidence = good_structure();
  text_confidence["confidence"] = "85";
  EXPECT_EQ(validate_completed_ai_structure(file, text_confidence)["confidence"], 85);
}

TEST_F(WorkbookFiles, ColumnStructureIsReadLocally) {
  const auto file = sheet(MATRIX);
  const Json structure = validate_completed_ai_structure(file, good_structure());
  EXPECT_EQ(structure["course_columns"], Json::parse(R"([{"column": 2, "excel_column": 3, "source_header": "문학"},
      {"column": 3, "excel_column": 4, "source_header": "대 수"}, {"column": 4, "excel_column": 5, "source_header": "과목수"}])"));
  EXPECT_EQ(structure["summary_rows"], Json::array());
  EXPECT_EQ(structure["selection_markers"], Json::parse(R"(["O", "신청"])"));

  const Json result = extract_completed_from_structure(file, structure, STUDENTS, CURRICULUM, 2,
                                                       Json{{"과목수", "문학"}});
  // 20101 stands on two rows: one record with both rows; 20103's row names
  // 이하나 but the number wins; 합계 is no student.
  EXPECT_EQ(result["records"], Json::parse(R"([
      {"student_id": "20101", "name": "김솔", "courses": ["문학", "대수"], "matched": true, "source_rows": [3, 4]},
      {"student_id": "20103", "name": "박윤", "courses": ["문학", "대수"], "matched": true, "source_rows": [5]}])"));
  EXPECT_EQ(result["unknown_course_headers"], Json::array());
  EXPECT_EQ(result["unmatched_rows"], Json::parse(R"([{"excel_row": 7, "student_id": "합계", "name": ""}])"));
  EXPECT_EQ(result["summary"]["matched_students"], 2);

  const Json unmapped = extract_completed_from_structure(file, structure, STUDENTS, CURRICULUM, 2);
  EXPECT_EQ(unmapped["unknown_course_headers"], Json::parse(R"([{"column": 4, "excel_column": 5, "source_header": "과목수"}])"));
}

// ---- Transformation plans ---------------------------------------------------

const Rows LONG = {{"학번", "이름", "과목"},
                   {20101, "김솔", "문학, 대수"},
                   {"", "", "전자기와양자"},
                   {99999, "", "문학"},
                   {"", "", "대수"},
                   {20102, "", "고전 읽기"},
                   {"", "", "고전읽기"}};

Json long_plan(bool carry) {
  return {{"sheet_name", "Sheet1"}, {"layout_type", "long_rows"},   {"header_row", 1},
          {"data_start_row", 2},    {"data_end_row", nullptr},      {"columns", {{"student_id", 1}, {"name", 2}}},
          {"id_mode", "single"},    {"course_columns", {3, 3}},     {"carry_forward_student", carry},
          {"split_delimiters", {",", ""}}, {"confidence", 75}};
}

TEST_F(WorkbookFiles, TransformationPlanCarriesStudentsForwardOnlyWhenAsked) {
  const auto file = sheet(LONG);
  const Json plan = validate_completed_transformation_plan(file, long_plan(true));
  EXPECT_EQ(plan["course_columns"], Json::array({2}));
  EXPECT_EQ(plan["data_end_row"], 6);
  const Json result = extract_completed_from_transformation_plan(file, plan, STUDENTS, CURRICULUM, 2);
  EXPECT_EQ(result["records"][0]["courses"], Json::parse(R"(["문학", "대수", "전자기와 양자"])"));
  EXPECT_EQ(result["records"][0]["source_rows"], Json::parse("[2, 3]"));
  // The unknown number cleared the current student: row 5 is nobody's.
  EXPECT_EQ(result["unmatched_rows"], Json::parse(R"([{"excel_row": 4, "student_id": "99999", "name": "",
      "reason": "현재 프로젝트 학생과 일치하지 않음"}])"));
  EXPECT_EQ(result["records"][1]["source_rows"], Json::parse("[6, 7]"));
  EXPECT_EQ(result["unknown_course_headers"], Json::parse(R"([{"source_header": "고전읽기", "source_type": "cell_value"}])"));
  EXPECT_EQ(result["format"], "long_rows");

  const Json no_carry = validate_completed_transformation_plan(file, long_plan(false));
  const Json alone = extract_completed_from_transformation_plan(file, no_carry, STUDENTS, CURRICULUM, 2);
  EXPECT_EQ(alone["records"][0]["courses"], Json::parse(R"(["문학", "대수"])"));
}

TEST_F(WorkbookFiles, TransformationPlanChecks) {
  const auto file = sheet(LONG);
  struct Case {
    const char* key;
    Json value;
    const char* message;
  };
  const Case cases[] = {
      {"sheet_name", "없음", "AI 변환 규칙이 지정한 시트를 찾지 못했습니다."},
      {"layout_type", "pivot", "지원하지 않는 AI 변환 레이아웃입니다."},
      {"data_end_row", 1, "데이터 종료 행이 시작 행보다 앞에 있습니다."},
      {"data_end_row", 70, "데이터 종료 행이 Excel 범위를 벗어났습니다."},
      {"columns", Json::array(), "학생 식별 열 정보가 올바르지 않습니다."},
      {"course_columns", Json::array(), "변환 규칙에 과목 열이 없습니다."},
      {"course_columns", Json::array({-3}), "과목 열이 Excel 범위를 벗어났습니다."},
      {"layout_type", "marker_matrix", "표시형 구조에 과목 헤더 행이 없습니다."},
      {"confidence", "높음", "Excel 변환 규칙 신뢰도가 낮습니다. (0%)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Json plan = long_plan(true);
    plan[c.key] = c.value;
    EXPECT_EQ(failure_message([&] { validate_completed_transformation_plan(file, plan); }), c.message);
  }
  Json matrix = long_plan(true);
  matrix["layout_type"] = "marker_matrix";
  matrix["course_header_row"] = 1;
  matrix["selection_markers"] = {"O"};
  EXPECT_EQ(failure_message([&] { validate_completed_transformation_plan(file, matrix); }),
            "AI 변환 규칙이 지정한 과목 범위에서 근거를 찾지 못했습니다.");
}

// ---- Course header mapping --------------------------------------------------

TEST(CourseHeaderMapping, CourseNamesAreFoundByComparisonFormThenThroughTheMapping) {
  const Json mapping = {{"전자기", "전자기와 양자"}, {"문학2", "없는 과목"}};
  const CompletedCourseNames names(CURRICULUM, 2, mapping);
  ASSERT_NE(names.find(" 전자기와양자 "), nullptr);
  EXPECT_EQ(*names.find(" 전자기와양자 "), "전자기와 양자");
  ASSERT_NE(names.find("전 자 기"), nullptr);
  EXPECT_EQ(*names.find("전 자 기"), "전자기와 양자");
  EXPECT_EQ(names.find("문학2"), nullptr);
  EXPECT_EQ(names.find("화학"), nullptr);
  EXPECT_EQ(CompletedCourseNames(CURRICULUM, 2, Json::array({"전자기"})).find("전자기"), nullptr);
}

TEST(CourseHeaderMapping, KeepsOnlyPairingsThatSurviveTheChecks) {
  CentralStubServer central;
  const Json settings = {{"proxy_url", central.ai_proxy_url()}, {"access_token", "t"}};
  const StudentLeakGuard guard(STUDENTS);
  // Nothing to ask: nothing is sent.
  EXPECT_EQ(map_completed_course_headers_with_ai(Json::array({" "}), CURRICULUM, 2, settings, guard)["mapping"],
            Json::object());
  EXPECT_EQ(map_completed_course_headers_with_ai(Json::array({"전자기"}), Json::object(), 2, settings, guard)["mapping"],
            Json::object());
  EXPECT_TRUE(central.requests().empty());

  central.queue_ai_result("completed_course_names", Json::parse(R"json({"mappings": [
      {"source_header": "전자기", "canonical_name": "전자기와양자", "matched": true, "confidence": 90},
      {"source_header": "문학Ⅰ", "canonical_name": "문학", "matched": false, "confidence": 90},
      {"source_header": "대수(A)", "canonical_name": "대수", "matched": true, "confidence": 65},
      {"source_header": "대수(B)", "canonical_name": "대수", "matched": true, "confidence": "85.5"},
      {"source_header": "안 보낸 것", "canonical_name": "대수", "matched": true, "confidence": 99},
      "junk"]})json"));
  const Json result = map_completed_course_headers_with_ai(
      Json::array({"전자기", "문학Ⅰ", "대수(A)", "대수(B)", "김솔 추가", "전자기"}), CURRICULUM, 2, settings, guard);
  EXPECT_EQ(result["mapping"], Json::parse(R"({"전자기": "전자기와 양자"})"));
  // The text naming a student was never sent.
  EXPECT_EQ(result["sent"], Json::parse(R"j(["전자기", "문학Ⅰ", "대수(A)", "대수(B)"])j"));
  const std::string prompt = central.requests().at(0).json_body()["prompt"];
  EXPECT_EQ(prompt.find("김솔"), std::string::npos);
  EXPECT_NE(prompt.find("Excel 과목 헤더:\n[\"전자기\", \"문학Ⅰ\", \"대수(A)\", \"대수(B)\"]\n\n교육과정 과목:\n"
                        "[\"대수\", \"문학\", \"전자기와 양자\", \"한문\"]\n"),
            std::string::npos)
      << prompt;
}

}  // namespace
}  // namespace agent::analyzer
