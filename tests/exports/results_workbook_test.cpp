// The results workbook: its derived tables, sheet names, the styled writer,
// and the download over real HTTP read back by our reader and by openpyxl.
#include "agent/exports/results_workbook.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "agent/platform/atomic_file.h"
#include "agent/core/failure.h"
#include "agent/platform/spreadsheet/workbook_reader.h"
#include "agent/platform/xlsx_styled_writer.h"
#include "agent/exports/course_demand.h"
#include "support/agent_test_server.h"
#include "support/openpyxl_dump.h"
#include "support/percent_decode.h"
#include "support/temp_folder.h"

namespace agent::testing {
namespace {

using exports::build_group_credit_rows;
using exports::build_result_sheets;
using exports::build_school_fixed_rows;
using exports::build_student_credit_rows;
using exports::export_number;
using exports::parse_export_dictionary;
using exports::safe_sheet_name;

std::vector<std::string> sheet_names(const Json& dump) {
  std::vector<std::string> names;
  for (const Json& sheet : dump) names.push_back(sheet["name"].get<std::string>());
  return names;
}

// ---- Fixture: a state as an analysis leaves it ---------------------------------

const std::string LONG_REASON =
    "추천과목 3과목 중 2과목만 신청하여 일치율이 낮고, 국수영 학점이 허용 범위에 가까움 (확인 요망)";

Json overall_rows() {
  return Json::array({
      {{"학번", "20101"},
       {"이름", "=김하나"},
       {"입학년도", 2024},
       {"현재학년", 1},
       {"신청대상학년", 2},
       {"진로희망", "의사"},
       {"희망대학", "서울대학교"},
       {"추천자료 매칭기준", "대학+학과"},
       {"이번 신청 일치율(%)", 66.7},
       {"현재까지 이수 학점", "30"},
       {"이수 예정 추가 학점", 3.5},
       {"현재까지 국수영 학점", 20.0},
       {"이수 예정 국수영 학점", "abc"},
       {"현재 교과군별 학점", "{\"국어\": 4, \"수학\": 4}"},
       {"이수 예정 교과군별 학점", {{"국어", 7}, {"수학", 3}}},
       {"졸업 교과 총학점 기준", 174},
       {"졸업학점부족", false},
       {"국수영 허용 학점", 81},
       {"국수영 초과 학점", 0},
       {"확인 필요 사유", LONG_REASON},
       {"판정", "확인 필요"},
       {"누적 추천과목 충족률(%)", nullptr},
       {"바넬과목정보", Json::array({{{"과목", "천문학"}, {"학점", 3}}})}},
      {{"학번", "20102"},
       {"이름", "이두리"},
       {"현재까지 이수 학점", 28},
       {"이수 예정 추가 학점", nullptr},
       {"현재 교과군별 학점", "{not json"},
       {"판정", "정상"},
       {"비고", "전학"}},
  });
}

Json curriculum() {
  return {{"details",
           Json::array({
               {{"이수구분", "학교지정"},
                {"과목", " 통합사회 "},
                {"교과군", "사회"},
                {"학점", 8},
                {"개설학년", Json::array({1, "2", "3학년"})}},
               {{"이수구분", " 학생선택 "}, {"과목", "미적분"}, {"교과군", "수학"}, {"개설학년", {2}}},
               {{"이수구분", "학교지정"}, {"과목", " "}, {"개설학년", {1}}},
               {{"이수구분", "학교지정"}, {"과목", "공통국어"}, {"교과군", "국어"}, {"학점", 8}, {"개설학년", {1}}},
               {{"이수구분", "학교지정"}, {"과목", "가나"}, {"교과군", "국어"}, {"개설학년", {1}}},
           })}};
}

void fill_analysed_state(Json& state) {
  state["project"]["name"] = "2학년 선택/과목";
  state["project"]["school_name"] = "한빛고";
  state["project"]["target_grade"] = 2;
  state["graduation_credits"] = {{"국어", 10}, {"수학", 10}, {"미분류", 3}};
  state["curriculum_snapshot"] = curriculum();
  state["analysis_basis"] = {{"admission_year", 2024},
                             {"current_grade", 1},
                             {"target_grade", ""},
                             {"curriculum_version", ""},
                             {"analyzer_version", "3.1.0"},
                             {"recommendation_version", "v5"},
                             {"recommendation_source", "central"},
                             {"analyzed_at", "2025-03-01T09:00:00+00:00"}};
  Json detail = {{"학번", "20101"}, {"추천과목", "생명과학"}, {"희망대학", "서울대학교"}};
  state["analysis_results"] = {
      {"확인필요학생", Json::array({overall_rows()[0]})},
      {"위계오류", Json::array()},
      {"전체결과", overall_rows()},
      {"추천과목상세", Json::array({detail})},
      {"미매칭자료",
       Json::array(
           {{{"유형", "추천과목 미매칭"}, {"학번/값", "20102"}, {"이름", "이두리"}, {"내용", "진로=, 대학=, 학과="}}})},
  };
}

// ---- The derived tables and the small functions ----------------------------------

TEST(ResultsWorkbookTest, ExportNumber) {
  struct Case {
    Json value;
    Json expected;
  };
  const Case cases[] = {
      {nullptr, 0},
      {"", 0},
      {false, 0},
      {true, 1},
      {0, 0},
      {3.0, 3},
      {3.5, 3.5},
      {"3.5", 3.5},
      {" 4 ", 4},
      {"+2", 2},
      {"-1.5", -1.5},
      {"1e2", 100},
      {"abc", 0},
      {"3학점", 0},
      {"nan", 0},
      {"inf", 0},
      {"+-1", 0},
      {"１２", 12},
      {Json::array({1}), 0},
      {{{"a", 1}}, 0},
  };
  for (const Case& c : cases) {
    Json got = export_number(c.value);
    EXPECT_EQ(got, c.expected) << c.value.dump();
    if (c.expected.is_number_integer()) EXPECT_TRUE(got.is_number_integer()) << c.value.dump();
  }
}

TEST(ResultsWorkbookTest, ParseExportDictionary) {
  const Json map = {{"국어", 4}, {"수학", 3.5}};
  EXPECT_EQ(parse_export_dictionary(map), map);
  EXPECT_EQ(parse_export_dictionary(Json("{\"국어\": 4, \"수학\": 3.5}")), map);
  for (const Json& odd : {Json("{not json"), Json("[1, 2]"), Json(""), Json(), Json(5)}) {
    EXPECT_EQ(parse_export_dictionary(odd), Json::object()) << odd.dump();
  }
}

TEST(ResultsWorkbookTest, SafeSheetNames) {
  const std::string name31 = "가나다라마바사아자차카타파하가나다라마바사아자차카타파하가나다";  // 31 characters
  std::vector<std::string> used = {"분석기준"};
  struct Case {
    std::string wanted, expected;
  };
  const Case cases[] = {
      {"분석기준", "분석기준_2"},
      {"분석기준", "분석기준_3"},
      {"a/b:c*d?e[f]g\\h", "a_b_c_d_e_f_g_h"},
      {"  " + name31 + "XYZ  ", name31},
      {name31 + "더", name31.substr(0, 29 * 3) + "_2"},  // cut to 29 characters before the suffix
      {"   ", "결과"},
      {"", "결과_2"},
      {"Result", "Result"},
      {"result", "result_2"},  // Excel compares sheet names ignoring case
      {"RESULT_2", "RESULT_2_2"},
      {"'인용'", "_인용_"},
      {"줄\n바꿈", "줄_바꿈"},
  };
  for (const Case& c : cases) EXPECT_EQ(safe_sheet_name(c.wanted, used), c.expected) << c.wanted;
  EXPECT_EQ(used.size(), std::size(cases) + 1);

  // Suffixes keep counting past one digit and stay within 31 characters.
  std::vector<std::string> many;
  for (int i = 0; i < 11; ++i) safe_sheet_name(name31, many);
  EXPECT_EQ(many.back(), name31.substr(0, 28 * 3) + "_11");
}

TEST(ResultsWorkbookTest, StudentCreditRows) {
  Json rows = build_student_credit_rows(overall_rows());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(dump_cell_json(rows[0]), dump_cell_json(Json{{"학번", "20101"},
                                                         {"이름", "=김하나"},
                                                         {"현재학년", 1},
                                                         {"신청대상학년", 2},
                                                         {"현재까지 이수 학점", 30},
                                                         {"이수 예정 추가 학점", 3.5},
                                                         {"최종 이수 예정 학점", 33.5},
                                                         {"졸업 기준 총학점", 174},
                                                         {"현재까지 국수영 학점", 20},
                                                         {"이수 예정 국수영 학점", 0},
                                                         {"최종 국수영 학점", 20},
                                                         {"국수영 허용 학점", 81},
                                                         {"국수영 초과 학점", 0},
                                                         {"판정", "확인 필요"},
                                                         {"확인 필요 사유", LONG_REASON}}));
  // Missing columns: empty texts, 174 for the standard and 0 for the excess.
  EXPECT_EQ(rows[1]["현재학년"], "");
  EXPECT_EQ(rows[1]["최종 이수 예정 학점"], 28);
  EXPECT_EQ(rows[1]["졸업 기준 총학점"], 174);
  EXPECT_EQ(rows[1]["국수영 허용 학점"], "");
  EXPECT_EQ(rows[1]["국수영 초과 학점"], 0);
  EXPECT_EQ(rows[1]["확인 필요 사유"], "");
  EXPECT_EQ(build_student_credit_rows(Json()), Json::array());
}

TEST(ResultsWorkbookTest, GroupCreditRows) {
  Json rows = build_group_credit_rows(overall_rows(), Json{{"국어", 10}, {"수학", "10"}, {"사회", 2.5}});
  ASSERT_EQ(rows.size(), 18u);
  std::vector<std::string> groups;
  for (size_t i = 0; i < 9; ++i) groups.push_back(rows[i]["교과군"].get<std::string>());
  EXPECT_EQ(groups,
            (std::vector<std::string>{"국어", "수학", "영어", "한국사", "사회", "과학", "체육", "예술", "교양"}));
  // The current map came as JSON text, the planned one as an object.
  EXPECT_EQ(dump_cell_json(rows[0]), dump_cell_json(Json{{"학번", "20101"},
                                                         {"이름", "=김하나"},
                                                         {"교과군", "국어"},
                                                         {"현재 이수 학점", 4},
                                                         {"이수 예정 학점", 7},
                                                         {"최종 이수 예정 학점", 11},
                                                         {"졸업 최소학점", 10},
                                                         {"충족 여부", "충족"},
                                                         {"부족 학점", 0}}));
  EXPECT_EQ(rows[1]["최종 이수 예정 학점"], 7);
  EXPECT_EQ(rows[1]["충족 여부"], "부족");
  EXPECT_EQ(rows[1]["부족 학점"], 3);
  EXPECT_EQ(rows[4]["부족 학점"], 2.5);
  EXPECT_EQ(rows[2]["충족 여부"], "충족");  // nothing required, nothing earned
  // Unreadable JSON text counts as no credits.
  EXPECT_EQ(rows[9]["현재 이수 학점"], 0);
  EXPECT_EQ(rows[9]["부족 학점"], 10);
}

TEST(ResultsWorkbookTest, SchoolFixedRows) {
  Json rows = build_school_fixed_rows(curriculum(), 1);
  std::vector<std::string> seen;
  for (const Json& row : rows) {
    seen.push_back(row["학년"].dump() + " " + row["교과군"].get<std::string>() + " " + row["과목"].get<std::string>() +
                   " " + row["학점"].dump() + " " + row["구분"].get<std::string>());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1 국어 가나 0 현재까지 이수", "1 국어 공통국어 8 현재까지 이수",
                                            "1 사회 통합사회 8 현재까지 이수", "2 사회 통합사회 8 이수 예정"}));
  EXPECT_EQ(build_school_fixed_rows(Json(), 1), Json::array());
  EXPECT_EQ(build_school_fixed_rows(Json::object(), 1), Json::array());
}

TEST(ResultsWorkbookTest, MalformedStatesFailWithTheirPart) {
  struct Case {
    const char* key;
    Json value;
    std::string message;
  };
  const Case cases[] = {
      {"graduation_credits", Json::array({1}), "졸업 학점 기준(graduation_credits)의 형식이 올바르지 않습니다."},
      {"curriculum_snapshot", "x", "학교 교육과정(curriculum_snapshot)의 형식이 올바르지 않습니다."},
      {"curriculum_snapshot",
       {{"details", {{"a", 1}}}},
       "학교 교육과정의 과목 목록(details) 형식이 올바르지 않습니다."},
      {"curriculum_snapshot", {{"details", {"국어"}}}, "학교 교육과정의 1번째 과목 정보가 올바르지 않습니다."},
      {"curriculum_snapshot",
       {{"details", Json::array({{{"과목", "국어"}, {"개설학년", "12"}}})}},
       "학교 교육과정 '국어' 과목의 개설학년 형식이 올바르지 않습니다."},
      {"project", {{"target_grade", "2학년"}}, "프로젝트의 신청 대상 학년(target_grade)이 숫자가 아닙니다: 2학년"},
      {"project", {{"target_grade", true}}, "프로젝트의 신청 대상 학년(target_grade)이 숫자가 아닙니다: true"},
      {"analysis_results", {{"전체결과", "x"}}, "저장된 분석 결과의 '전체결과' 표 형식이 올바르지 않습니다."},
      {"analysis_results", {{"위계오류", {1}}}, "저장된 분석 결과의 '위계오류' 표에 올바르지 않은 행이 있습니다."},
      {"analysis_results", Json::array({1}), "저장된 분석 결과(analysis_results)의 형식이 올바르지 않습니다."},
  };
  for (const Case& c : cases) {
    Json state = {{"analysis_results", {{"전체결과", Json::array()}}}};
    state[c.key] = c.value;
    try {
      build_result_sheets(state);
      ADD_FAILURE() << "no failure for " << c.value.dump();
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), FailureKind::input);
      EXPECT_EQ(std::string(failure.what()), c.message);
    }
  }
  // No results at all is a missing thing, not a malformed one.
  for (const Json& results : {Json(), Json::object(), Json::array()}) {
    try {
      build_result_sheets(Json{{"analysis_results", results}});
      ADD_FAILURE() << results.dump();
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), FailureKind::not_found);
      EXPECT_EQ(std::string(failure.what()), "저장할 분석 결과가 없습니다.");
    }
  }
  // A target grade given as integer text or a float is read as a number.
  Json state = {{"analysis_results", {{"전체결과", Json::array()}}}, {"curriculum_snapshot", curriculum()}};
  state["project"] = {{"target_grade", " 3 "}};
  EXPECT_EQ(build_result_sheets(state)[3].rows[3][4], "현재까지 이수");
}

// ---- The styled writer ----------------------------------------------------------

// Points the system's temporary folder at a folder of the test while it lives
// (TMPDIR on Linux, TMP on Windows).
class ScopedTempDir {
 public:
#ifdef _WIN32
  explicit ScopedTempDir(const std::filesystem::path& folder) {
    if (const wchar_t* old = _wgetenv(L"TMP")) old_ = old;
    _wputenv_s(L"TMP", folder.c_str());
  }
  ~ScopedTempDir() { _wputenv_s(L"TMP", old_ ? old_->c_str() : L""); }

 private:
  std::optional<std::wstring> old_;
#else
  explicit ScopedTempDir(const std::filesystem::path& folder) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    setenv("TMPDIR", folder.c_str(), 1);
  }
  ~ScopedTempDir() {
    if (old_) {
      setenv("TMPDIR", old_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> old_;
#endif
};

TEST(StyledXlsxWriterTest, WritesInMemoryAndLeavesNoFile) {
  TempFolder scratch;
  TempFolder out;
  std::string bytes;
  platform::StyledXlsxSheet sheet;
  sheet.name = "Result";
  sheet.rows = {{"텍스트", "긴 텍스트", "제어"}, {"=1+1", std::string(40000, 'x'), "a\x01b"}};
  {
    ScopedTempDir redirect(scratch.path());
    bytes = platform::write_styled_xlsx({sheet});

    platform::StyledXlsxSheet twin = sheet;
    twin.name = "result";
    try {
      platform::write_styled_xlsx({sheet, twin});
      ADD_FAILURE() << "two sheets named alike were written";
    } catch (const Failure& failure) {
      EXPECT_EQ(std::string(failure.what()),
                "엑셀 시트 이름 'result'을(를) 쓸 수 없습니다: 같은 이름의 시트가 이미 있습니다.");
    }
    for (const char* bad : {"", "a/b", "'quoted", "1234567890123456789012345678901x"}) {
      twin.name = bad;
      EXPECT_THROW(platform::write_styled_xlsx({twin}), Failure) << bad;
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path())) << "scratch files left behind";
  ASSERT_EQ(bytes.substr(0, 2), "PK");

  const auto file = out / "out.xlsx";
  write_file_atomically(file, bytes);
  auto grid = platform::read_sheet(file, 0);
  EXPECT_EQ(grid.name, "Result");
  ASSERT_EQ(grid.rows.size(), 2u);
  EXPECT_EQ(grid.rows[1][0], "=1+1");
  EXPECT_EQ(grid.rows[1][1].size(), 32767u) << "cut to what a cell holds";
  EXPECT_EQ(grid.rows[1][2], "a\x01b");
}

// ---- The download over HTTP ---------------------------------------------------------

class ResultsWorkbookApiTest : public ::testing::Test {
 protected:
  AgentTestServer server;
  std::string id = server.create_project({{"name", "임시"}});
  std::string path = "/api/projects/" + id + "/results.xlsx";
  TempFolder folder;

  void change(const std::function<void(Json&)>& edit) { server.store().update_state(id, edit); }

  // Downloads the workbook and keeps it as a file for the readers.
  std::filesystem::path download(httplib::Headers* headers = nullptr) {
    auto result = server.client()->Get(path.c_str());
    if (!result) throw std::runtime_error("request failed");
    EXPECT_EQ(result->status, 200) << result->body;
    if (headers != nullptr) *headers = result->headers;
    const auto file = folder / ("download-" + random_hex(4) + ".xlsx");
    write_file_atomically(file, result->body);
    return file;
  }
};

TEST_F(ResultsWorkbookApiTest, FullWorkbookReadBack) {
  change(fill_analysed_state);
  httplib::Headers headers;
  const auto file = download(&headers);
  EXPECT_EQ(headers.find("Content-Type")->second, exports::XLSX_CONTENT_TYPE);
  const std::string disposition = headers.find("Content-Disposition")->second;
  const std::string marker = "filename*=UTF-8''";
  ASSERT_NE(disposition.find(marker), std::string::npos) << disposition;
  EXPECT_EQ(percent_decode(disposition.substr(disposition.find(marker) + marker.size())),
            "2학년 선택과목_분석결과.xlsx");

  // Our reader: sheets in order, and texts as they were given.
  const std::vector<std::string> expected_sheets = {"분석기준",     "학생별 학점",  "교과군별 학점",
                                                    "학교지정과목", "확인필요학생", "위계오류",
                                                    "전체결과",     "추천과목상세", "미매칭자료",
                                                    "과목별 신청 현황", "변경 내역"};
  EXPECT_EQ(platform::read_sheet_names(file), expected_sheets);
  auto overall = platform::read_sheet(file, "전체결과");
  ASSERT_EQ(overall.rows.size(), 3u);
  EXPECT_EQ(overall.rows[0].front(), "학번");
  EXPECT_EQ(overall.rows[0].back(), "비고") << "columns in order of first appearance";
  EXPECT_EQ(overall.rows[1][1], "=김하나");
  EXPECT_EQ(platform::read_sheet(file, "위계오류").rows.size(), 0u);

  auto python = python_with_openpyxl();
  if (!python) GTEST_SKIP() << "python3 with openpyxl is not installed";
  const Json dump = openpyxl_dump(*python, file);
  EXPECT_EQ(sheet_names(dump), expected_sheets);

  const Json& basis = sheet_named(dump, "분석기준");
  EXPECT_EQ(basis["rows"], (Json::array({{"항목", "값"},
                                         {"작업명", "2학년 선택/과목"},
                                         {"분석 모드", "FULL"},
                                         {"학교", "한빛고"},  // from the project: the basis has no school
                                         {"입학년도", 2024},
                                         {"현재학년", 1},
                                         {"분석 대상 학년", nullptr},  // empty in the basis: no fallback
                                         {"교육과정 버전", nullptr},
                                         {"분석 엔진 버전", "3.1.0"},
                                         {"추천과목 DB 버전", "v5"},
                                         {"추천과목 DB 출처", "중앙 추천과목 DB"},
                                         {"분석 실행 시각", "2025-03-01T09:00:00+00:00"}})));

  // Values keep their JSON types; texts that look like formulas stay texts.
  const Json& rows = sheet_named(dump, "전체결과");
  const Json& header = rows["rows"][0];
  auto column = [&](const std::string& name) {
    for (size_t c = 0; c < header.size(); ++c) {
      if (header[c] == name) return c;
    }
    throw std::runtime_error("no column " + name);
  };
  const Json& first = rows["rows"][1];
  EXPECT_EQ(first[column("이름")], "=김하나");
  EXPECT_EQ(rows["types"][1][column("이름")], "s");
  EXPECT_EQ(first[column("입학년도")], 2024);
  EXPECT_EQ(rows["types"][1][column("입학년도")], "n");
  EXPECT_EQ(first[column("이번 신청 일치율(%)")], 66.7);
  EXPECT_EQ(first[column("졸업학점부족")], false);
  EXPECT_EQ(rows["types"][1][column("졸업학점부족")], "b");
  EXPECT_EQ(first[column("누적 추천과목 충족률(%)")], nullptr);
  EXPECT_EQ(first[column("현재까지 이수 학점")], "30") << "stored tables are copied, not converted";
  EXPECT_EQ(first[column("바넬과목정보")], "[{\"과목\": \"천문학\", \"학점\": 3}]");
  EXPECT_EQ(rows["rows"][2][column("비고")], "전학");

  const Json& credits = sheet_named(dump, "학생별 학점");
  EXPECT_EQ(credits["rows"][1][4], 30);
  EXPECT_EQ(credits["types"][1][4], "n");
  EXPECT_EQ(credits["rows"][1][6], 33.5);
  EXPECT_EQ(sheet_named(dump, "교과군별 학점")["rows"].size(), 19u);
  EXPECT_EQ(sheet_named(dump, "학교지정과목")["rows"][4], (Json::array({2, "사회", "통합사회", 8, "이수 예정"})));

  // Styling, on every sheet that has a header.
  for (const Json& sheet : dump) {
    const std::string name = sheet["name"];
    if (name == "위계오류") continue;  // no rows, no columns: an empty sheet
    if (name == "변경 내역") continue;  // its title line alone: no previous run in the fixture
    EXPECT_EQ(sheet["freeze"], "A2") << name;
    const size_t height = sheet["rows"].size();
    const size_t width = sheet["rows"][0].size();
    ASSERT_LE(width, 26u) << "the fixture's tables end by column Z";
    EXPECT_EQ(sheet["filter"], "A1:" + std::string(1, static_cast<char>('A' + width - 1)) + std::to_string(height))
        << name;
    EXPECT_EQ(sheet["header_height"], 24) << name;
    for (const Json& style : sheet["header_styles"]) {
      EXPECT_EQ(style, (Json{{"fill_type", "solid"},
                             {"fill", "FF315EFB"},
                             {"bold", true},
                             {"color", "FFFFFFFF"},
                             {"horizontal", "center"},
                             {"vertical", "center"},
                             {"wrap", false}}))
          << name;
    }
    // Every other cell, the empty ones included, is top-aligned and wrapped.
    EXPECT_EQ(sheet["body_styles"], (Json::array({{{"fill_type", nullptr},
                                                   {"fill", nullptr},
                                                   {"bold", false},
                                                   {"color", nullptr},
                                                   {"horizontal", nullptr},
                                                   {"vertical", "top"},
                                                   {"wrap", true}}})))
        << name;
  }
  EXPECT_EQ(sheet_named(dump, "위계오류")["rows"], Json::array());

  // Widths: the longest text in characters plus 3, kept within 10 and 45.
  // (A stored width carries Excel's padding of under one character.)
  auto expect_width = [&](const std::string& sheet, const std::string& letter, double expected) {
    const Json& widths = sheet_named(dump, sheet)["widths"];
    ASSERT_TRUE(widths.contains(letter)) << sheet << " " << letter;
    const double width = widths[letter].get<double>();
    EXPECT_TRUE(width >= expected && width < expected + 1) << sheet << " " << letter << " " << width;
  };
  expect_width("분석기준", "A", 13);     // "추천과목 DB 버전": 10 characters
  expect_width("분석기준", "B", 28);     // "2025-03-01T09:00:00+00:00": 25 characters
  expect_width("학생별 학점", "A", 10);  // "20101": short texts stay at 10
  expect_width("학생별 학점", "G", 14);  // "최종 이수 예정 학점" (11) is longer than 33.5
  expect_width("학생별 학점", "O", 45);  // the long reason
}

TEST_F(ResultsWorkbookApiTest, MiniModeChosenAfterTheAnalysisLeavesOutRecommendations) {
  change([](Json& state) {
    fill_analysed_state(state);
    state["analysis_options"]["mode"] = " MINI ";
  });
  const auto file = download();
  EXPECT_EQ(platform::read_sheet_names(file),
            (std::vector<std::string>{"분석기준", "학생별 학점", "교과군별 학점", "학교지정과목", "확인필요학생",
                                      "위계오류", "전체결과", "미매칭자료", "과목별 신청 현황", "변경 내역"}));
  std::vector<std::string> items;
  for (const auto& row : platform::read_sheet(file, "분석기준").rows) items.push_back(row[0] + "=" + row[1]);
  EXPECT_EQ(items, (std::vector<std::string>{"항목=값", "작업명=2학년 선택/과목", "분석 모드=MINI", "학교=한빛고",
                                             "입학년도=2024", "현재학년=1", "분석 대상 학년=", "교육과정 버전=",
                                             "분석 엔진 버전=3.1.0", "분석 실행 시각=2025-03-01T09:00:00+00:00"}));
  for (const char* table : {"전체결과", "확인필요학생"}) {
    const auto header = platform::read_sheet(file, table).rows.at(0);
    for (std::string_view excluded : exports::MINI_EXCLUDED_COLUMNS) {
      EXPECT_EQ(std::count(header.begin(), header.end(), std::string(excluded)), 0) << table << " " << excluded;
    }
    EXPECT_EQ(header.at(2), "입학년도") << table;  // 학번, 이름, 입학년도, 현재학년, 신청대상학년, 현재까지 ...
    EXPECT_EQ(header.at(5), "현재까지 이수 학점") << table;
  }
}

TEST_F(ResultsWorkbookApiTest, TableNamesBecomeSafeSheetNames) {
  const std::string long_name = "아주 긴 결과 표 이름/하위 분류: 2025학년도 1학기 추가 점검";  // 37 characters
  change([&](Json& state) {
    const Json rows = Json::array({{{"값", 1}}});
    state["analysis_results"] = {
        {"분석기준", rows}, {long_name, rows}, {"아주 긴 결과 표 이름_하위 분류_ 2025학년도 1학기 추가", rows},
        {"Result", rows},   {"result", rows},  {" ", rows}};
  });
  EXPECT_EQ(platform::read_sheet_names(download()),
            (std::vector<std::string>{"분석기준", "학생별 학점", "교과군별 학점", "학교지정과목", "분석기준_2",
                                      "아주 긴 결과 표 이름_하위 분류_ 2025학년도 1학기",
                                      "아주 긴 결과 표 이름_하위 분류_ 2025학년도 1_2", "Result", "result_2", "결과",
                                      "과목별 신청 현황", "변경 내역"}));
}

// Course demand of a small school, worked out by hand: target grade 2, four
// students counted in classes 1, 2 and one whose class no number tells
// ("9"), one student ignored, one applied record of a student not in the
// roster, a course nobody chose, a course outside the curriculum and a
// course written with a blank.
TEST_F(ResultsWorkbookApiTest, CourseDemandByClassReadBack) {
  change([](Json& state) {
    fill_analysed_state(state);
    state["analysis_options"]["mode"] = "mini";  // the sheet needs no recommendations
    state["curriculum_snapshot"] = parse_json(R"({
      "all_by_grade": {"1": ["통합사회"], "2": ["문학", "물리학", "화학", "경제"]},
      "details": [
        {"과목": "통합사회", "교과군": "사회", "학점": 8, "이수구분": "학교지정", "개설학년": [1]},
        {"과목": "문학", "교과군": "국어", "학점": 4, "이수구분": "학교지정", "개설학년": [2]},
        {"과목": "물리학", "교과군": "과학", "학점": 4, "이수구분": "학생선택", "개설학년": [2]},
        {"과목": "화학", "교과군": "과학", "학점": 4, "이수구분": "학생선택", "개설학년": [2]},
        {"과목": "경제", "교과군": "사회", "학점": 2, "이수구분": "학생선택", "개설학년": [2]}],
      "selection_requirements": {"2": {"과학탐구": {"minimum": 1, "maximum": 2,
                                                  "courses": {"물리학": 4, "화학": 4}}}}
    })");
    Json students = Json::array();
    for (const char* sid : {"20101", "20102", "20201", "20202", "9"}) students.push_back({{"student_id", sid}});
    auto applied = [](const char* sid, Json courses) { return Json{{"student_id", sid}, {"courses", std::move(courses)}}; };
    state["editable_data"] = {{"students", students},
                              {"applied", Json::array({applied("20101", {"물리학", "화학"}),
                                                       applied("20102", {"물리 학", "천문학"}),
                                                       applied("20201", {"화학", "문학"}),
                                                       applied("20202", {"물리학", "경제"}),
                                                       applied("9", "화학"),
                                                       applied("30301", {"물리학"})})}};
    state["ignored_analysis_students"] = Json::array({{{"student_id", "20202"}, {"source_field", "applied"}}});
  });
  const auto file = download();
  const auto names = platform::read_sheet_names(file);
  ASSERT_GE(names.size(), 2u);
  ASSERT_EQ(names[names.size() - 2], "과목별 신청 현황");
  auto python = python_with_openpyxl();
  if (!python) GTEST_SKIP() << "python3 with openpyxl is not installed";
  const Json dump = openpyxl_dump(*python, file);
  const Json& sheet = sheet_named(dump, "과목별 신청 현황");
  EXPECT_EQ(sheet["rows"], parse_json(R"rows([
    ["교과군", "과목", "선택군", "학점", "신청 인원", "1반", "2반", "기타", "신청 비율(%)"],
    ["국어", "문학", null, 4, 4, 2, 1, 1, 100],
    ["과학", "물리학", "과학탐구", 4, 2, 2, 0, 0, 50],
    ["과학", "화학", "과학탐구", 4, 3, 1, 1, 1, 75],
    ["사회", "경제", null, 2, 0, 0, 0, 0, 0],
    ["교육과정 외", "천문학", null, null, 1, 1, 0, 0, 25],
    [null, "합계", null, null, 4, 6, 2, 2, null]
  ])rows"));
  EXPECT_EQ(sheet["types"][1][4], "n");
  EXPECT_EQ(sheet["freeze"], "A2");
  EXPECT_EQ(sheet["header_styles"][0]["fill"], "FF315EFB");
}

// Without applied records the sheet still lists the courses, every count 0
// but the designated course's (taken by all).
TEST(CourseDemandRows, NoApplicationsAndClassesFromTheRoster) {
  Json state = {{"curriculum_snapshot",
                 {{"details", Json::array({{{"과목", "미적분"}, {"이수구분", "학생선택"}, {"개설학년", {3}}},
                                           {{"과목", "체육"}, {"이수구분", "학교지정"}, {"개설학년", {"3"}}}})}}},
                {"editable_data", {{"students", Json::array({{{"student_id", "30711"}, {"반", "4"}}})}}}};
  const Json rows = exports::build_course_demand_rows(state, 3);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["과목"], "미적분");
  EXPECT_EQ(rows[0]["신청 인원"], 0);
  EXPECT_EQ(rows[0]["4반"], 0) << "the roster's class wins over the number's digits";
  EXPECT_EQ(rows[1]["신청 인원"], 1);
  EXPECT_EQ(rows[1]["신청 비율(%)"], 100.0);
  EXPECT_EQ(rows[2]["과목"], "합계");
  EXPECT_FALSE(rows[0].contains("7반"));
  EXPECT_EQ(exports::student_class(Json{{"student_id", "20524"}}), 5);
  EXPECT_EQ(exports::student_class(Json{{"student_id", "2학년"}}), 0);
  // The classes of the sheet are the classes that the PDF report's class
  // scope selects (its test has the same table): the two digits after the
  // grade, whatever the number's length or punctuation.
  const std::pair<const char*, long long> classes[] = {
      {"2-12-05", 12}, {"2105", 10}, {"210105", 10}, {"20524.0", 5}, {"105", 0}, {"105.0", 0}};
  for (const auto& [id, class_number] : classes) {
    EXPECT_EQ(exports::student_class(Json{{"student_id", id}}), class_number) << id;
  }
}

TEST_F(ResultsWorkbookApiTest, RefusalsAnswerJsonAndChangeNothing) {
  auto state_bytes = [&] { return read_file_bytes(server.store().state_path(id)); };
  auto expect_error = [&](const std::string& url, int status, const std::string& message) {
    auto answer = server.get(url);
    EXPECT_EQ(answer.status, status) << url;
    EXPECT_EQ(answer.body, (Json{{"ok", false}, {"error", message}})) << url;
  };
  std::string before = state_bytes();
  expect_error(path, 404, "저장할 분석 결과가 없습니다.");
  expect_error("/api/projects/ffffffffffffffffffffffffffffffff/results.xlsx", 404, "프로젝트를 찾지 못했습니다.");
  expect_error("/api/projects/bad%20id!/results.xlsx", 400, "올바르지 않은 프로젝트 ID입니다.");
  EXPECT_EQ(state_bytes(), before);

  change([](Json& state) {
    fill_analysed_state(state);
    state["graduation_credits"] = "국어 10";
  });
  before = state_bytes();
  expect_error(path, 400, "졸업 학점 기준(graduation_credits)의 형식이 올바르지 않습니다.");
  change([](Json& state) {
    state["graduation_credits"] = Json::object();
    state["project"]["target_grade"] = "둘";
  });
  before = state_bytes();
  expect_error(path, 400, "프로젝트의 신청 대상 학년(target_grade)이 숫자가 아닙니다: 둘");
  EXPECT_EQ(state_bytes(), before);
  change([](Json& state) { state["project"]["target_grade"] = 2; });
  before = state_bytes();
  download();
  EXPECT_EQ(state_bytes(), before) << "an export saves nothing";
}

TEST_F(ResultsWorkbookApiTest, FileNameFollowsTheProjectName) {
  const std::string long_name(130, 'n');
  struct Case {
    std::optional<Json> name;  // nullopt: no name key at all
    std::string file_name;
  };
  const Case cases[] = {
      {Json(""), "file_분석결과.xlsx"},
      {std::nullopt, "선택과목_분석결과_분석결과.xlsx"},
      {Json(" 3학년 <최종>: \"검토\" "), "3학년 최종 검토_분석결과.xlsx"},
      {Json(long_name), std::string(110, 'n') + "_분석결과.xlsx"},  // the extension survives
  };
  for (const Case& c : cases) {
    change([&](Json& state) {
      fill_analysed_state(state);
      if (c.name) {
        state["project"]["name"] = *c.name;
      } else {
        state["project"].erase("name");
      }
    });
    httplib::Headers headers;
    download(&headers);
    const std::string disposition = headers.find("Content-Disposition")->second;
    const std::string marker = "filename*=UTF-8''";
    ASSERT_NE(disposition.find(marker), std::string::npos);
    EXPECT_EQ(percent_decode(disposition.substr(disposition.find(marker) + marker.size())), c.file_name);
  }
}

}  // namespace
}  // namespace agent::testing
