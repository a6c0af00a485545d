/*
 * Runs the whole analysis on a small set of workbooks and JSON files written to a temporary
 * folder, and checks the five result tables cell by cell. The fixture fills files_ and options_
 * before each test; a test changes one input or option, calls analyze and reads the tables by
 * student number or by column. The expected values depend on one another: a changed application or
 * credit figure in the fixture can move rates, verdicts, row order and problem rows in several
 * tests at once. The later tests cover partial runs, progress calls, input failures, the engine
 * entry that takes options as JSON, and AI matching against a local stub server.
 */
#include "agent/analyzer/analysis/analysis_driver.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "agent/analyzer/analysis/verdict.h"
#include "agent/analyzer/builtin_engine.h"
#include "agent/platform/atomic_file.h"
#include "agent/core/failure.h"
#include "agent/platform/xlsx_writer.h"
#include "support/central_stub_server.h"
#include "support/temp_folder.h"
#include "support/failure_message.h"

namespace agent::analyzer {
namespace {

using agent::testing::failure_message;

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<Json>>;

// Designated courses worth 166 credits over the three grades, so that a
// student who applies for three 4-credit courses reaches the 174 standard.
constexpr const char* CURRICULUM = R"({
  "selectable_by_grade": {
    "2": ["미적분Ⅰ", "물리학", "화학"],
    "3": ["미적분Ⅱ", "기하", "물리학Ⅱ", "화학Ⅱ", "경제", "운동과건강"]},
  "all_by_grade": {
    "1": ["공통국어1", "공통수학1", "통합사회", "한국사"],
    "2": ["문학", "미적분Ⅰ", "물리학", "화학"],
    "3": ["운동과건강", "미적분Ⅱ", "기하", "물리학Ⅱ", "화학Ⅱ", "경제"]},
  "details": [
    {"과목": "공통국어1", "교과군": "국어", "학점": 8, "이수구분": "학교지정", "개설학년": [1]},
    {"과목": "공통수학1", "교과군": "수학", "학점": 8, "이수구분": "학교지정", "개설학년": [1]},
    {"과목": "통합사회", "교과군": "사회", "학점": 100, "이수구분": "학교지정", "개설학년": [1]},
    {"과목": "한국사", "교과군": "한국사", "학점": 6, "이수구분": "학교지정", "개설학년": [1]},
    {"과목": "문학", "교과군": "국어", "학점": 4, "이수구분": "학교지정", "개설학년": [2]},
    {"과목": "운동과건강", "교과군": "체육", "학점": 40, "이수구분": "학교지정", "개설학년": [3]},
    {"과목": "미적분Ⅰ", "교과군": "수학", "학점": 4, "이수구분": "학생선택", "개설학년": [2]},
    {"과목": "물리학", "교과군": "과학", "학점": 4, "이수구분": "학생선택", "개설학년": [2]},
    {"과목": "화학", "교과군": "과학", "학점": 4, "이수구분": "학생선택", "개설학년": [2]},
    {"과목": "미적분Ⅱ", "교과군": "수학", "학점": 4, "이수구분": "학생선택", "개설학년": [3]},
    {"과목": "기하", "교과군": "수학", "학점": 4, "이수구분": "학생선택", "개설학년": [3]},
    {"과목": "물리학Ⅱ", "교과군": "과학", "학점": 4, "이수구분": "학생선택", "개설학년": [3]},
    {"과목": "화학Ⅱ", "교과군": "과학", "학점": 4, "이수구분": "학생선택", "개설학년": [3]},
    {"과목": "경제", "교과군": "사회", "학점": 4, "이수구분": "학생선택", "개설학년": [3]}
  ],
  "selection_requirements": {
    "3": {"과학선택": {"minimum": 1, "maximum": 2, "total_credits": 0, "courses": {"물리학Ⅱ": 4, "화학Ⅱ": 4}}}}
})";

// A small school: six students of the 2025 intake in grade 2 (one of them
// recorded with the 2024 intake, which has no curriculum), applying for
// grade 3.
class AnalysisDriverTest : public ::testing::Test {
 protected:
  // Each student stands for one outcome. 20101 misses one recommended course, 20102 has nothing to
  // report, 20103 breaks every prerequisite, 20104 has no wish to match, 20105 has no curriculum
  // and 20106 leaves a selection group empty. Before adding a course to one of them, check which
  // of these it would undo.
  void SetUp() override {
    // Both structs start afresh because BadInputsFailTheRun calls SetUp again for each case. The
    // completed lists are appended below, so without the reset a second call would leave four of
    // them instead of two, and a file broken by one case would still be in place for the next.
    files_ = AnalysisFiles{};
    options_ = AnalysisOptions{};
    // The roster decides who is analysed: numbers found only in the course lists become problem
    // rows, not students. All six are in grade 2, so the grade after the current one is 3, the
    // same as the target grade set below.
    files_.roster = write_workbook("students.xlsx", "학생정보",
                                   {{"학번", "이름", "입학년도", "현재학년", "진로희망", "희망대학", "희망학과"},
                                    {"20101", "홍길동", 2025, 2, "개발자", "가나대학교", "컴퓨터공학과"},
                                    {"20102", "김영희", 2025, 2, "경제학자", "나다대학교", "경제학과"},
                                    {"20103", "이철수", 2025, 2, "개발자", "가나대학교", "컴퓨터공학과"},
                                    {"20104", "박민수", 2025, 2, "미정", "", ""},
                                    {"20105", "최수진", 2024, 2, "개발자", "가나대학교", "컴퓨터공학과"},
                                    {"20106", "정하늘", 2025, 2, "개발자", "가나대학교", "컴퓨터공학과"}});
    // A single course row: a vertical list all the same. "공통 국어1" is the
    // designated 공통국어1 under another spelling.
    files_.completed.push_back(
        write_workbook("completed_1.xlsx", "1학년 이수과목", {{"학번", "이름", "과목명"}, {"20101", "홍길동", "공통 국어1"}}));
    // 20103 and 20104 are left out on purpose: without 미적분Ⅰ, 20103 fails the prerequisite of 미적분Ⅱ.
    // 88888 is not on the roster and produces the problem row for the completed lists.
    files_.completed.push_back(write_workbook("completed_2.xlsx", "2학년 이수과목",
                                              {{"학번", "이름", "과목명"},
                                               {"20101", "홍길동", "미적분Ⅰ"},
                                               {"20102", "김영희", "미적분Ⅰ"},
                                               {"20106", "정하늘", "미적분Ⅰ"},
                                               {"88888", "전학생", "물리학"}}));
    // Both 물리학Ⅱ and 화학Ⅱ, taken by 20101, 20102 and 20104, give 8 science credits and meet the
    // group requirement of 8 exactly. 20103 takes only 물리학Ⅱ and stays at 4, and 20106 takes
    // neither. 99999 is not on the roster and produces the problem row for the application list.
    files_.applied = write_workbook("applied.xlsx", "신청과목",
                                    {{"학번", "이름", "과목명"},
                                     {"20101", "홍길동", "미적분Ⅱ"},
                                     {"20101", "홍길동", "물리학Ⅱ"},
                                     {"20101", "홍길동", "화학Ⅱ"},
                                     {"20102", "김영희", "경제"},
                                     {"20102", "김영희", "미적분Ⅱ"},
                                     {"20102", "김영희", "물리학Ⅱ"},
                                     {"20102", "김영희", "화학Ⅱ"},
                                     {"20103", "이철수", "미적분Ⅱ"},
                                     {"20103", "이철수", "기하"},
                                     {"20103", "이철수", "물리학Ⅱ"},
                                     {"20104", "박민수", "경제"},
                                     {"20104", "박민수", "물리학Ⅱ"},
                                     {"20104", "박민수", "화학Ⅱ"},
                                     {"20105", "최수진", "물리학Ⅱ"},
                                     {"20106", "정하늘", "미적분Ⅱ"},
                                     {"20106", "정하늘", "경제"},
                                     {"99999", "없는학생", "경제"}});
    // 나다대학교, the wish of 20102, has no rows here, so that student can only be matched through the
    // 공통 rows of 경제학과. The row 수학 names a subject group instead of a course and must not add to
    // the four courses of 컴퓨터공학과.
    files_.recommendation = write_workbook("recommendations.xlsx", "추천과목DB",
                                           {{"대학명", "학과명", "추천과목", "구분", "권장수강학년", "자료구분"},
                                            {"가나대학교", "컴퓨터공학과", "미적분Ⅱ", "핵심", "3", "대학별"},
                                            {"가나대학교", "컴퓨터공학과", "기하", "권장", "3", "대학별"},
                                            {"가나대학교", "컴퓨터공학과", "물리학Ⅱ", "핵심", "3", "대학별"},
                                            {"가나대학교", "컴퓨터공학과", "화학Ⅱ", "권장", "3", "대학별"},
                                            {"가나대학교", "컴퓨터공학과", "수학", "", "", "대학별"},
                                            {"공통", "경제학과", "경제", "핵심", "3", "공통"},
                                            {"공통", "경제학과", "미적분Ⅱ", "권장", "3", "공통"},
                                            {"공통", "경제학과", "운동과건강", "권장", "3", "공통"}});
    // The curriculum is filed under the intake year 2025 alone, which leaves 20105 of the 2024
    // intake without one.
    files_.curricula = write_text("curricula.json", std::string(R"({"2025": )") + CURRICULUM + "}");
    // 기하 names itself as its prerequisite; 화학Ⅱ, needed for 물리학Ⅱ, may be
    // taken in the same grade.
    files_.hierarchy = write_text(
        "hierarchy.json",
        R"({"2025": {"미적분Ⅱ": ["미적분Ⅰ"], "기하": ["기하", ""], "물리학Ⅱ": ["화학Ⅱ"], "경제": []}})");
    // Only the path is set; no file is created here. The AI test depends on this, since it checks
    // both that a cache appears and that none does.
    files_.ai_cache = folder_ / "ai_cache.json";
    options_.target_grade = 3;
    // Minimum credits per subject group, checked beside the total of 174. Every student with the
    // 2025 curriculum has 12 credits of 국어 from designated courses alone, so among them only 과학
    // can fall short.
    options_.graduation_credits = parse_json(R"({"국어": 10, "과학": 8})");
  }

  // Writes a workbook of one sheet into the test's folder and returns its path, ready to be put in
  // files_. The rows are taken by value so that they can be moved into the sheet.
  fs::path write_workbook(const std::string& name, const std::string& sheet, Rows rows) {
    const fs::path path = folder_ / name;
    platform::write_xlsx_workbook(path, {platform::XlsxSheet{sheet, std::move(rows)}});
    return path;
  }

  fs::path write_text(const std::string& name, const std::string& text) {
    const fs::path path = folder_ / name;
    // Binary mode keeps the bytes as given on Windows too. The stream is a temporary, so the file
    // is flushed and closed at the end of this statement, before the analysis opens it.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // The rows of a table by student number.
  static std::map<std::string, Json> by_student(const Json& table) {
    std::map<std::string, Json> out;
    // Rows are copied, so the map stays valid when the table came from a temporary result. If a
    // number occurred twice the later row would replace the earlier one, which is why a size check
    // on the map also counts distinct students.
    for (const Json& row : table) out[row["학번"].get<std::string>()] = row;
    return out;
  }

  static std::vector<std::string> column(const Json& table, const char* name) {
    std::vector<std::string> out;
    // Cells that are not strings are compared by their JSON text: a missing rate reads "null", and
    // a rate of 25 reads "25.0" only if it is stored as a floating-point number.
    for (const Json& row : table) out.push_back(row[name].is_string() ? row[name].get<std::string>() : row[name].dump());
    return out;
  }

  // GoogleTest builds a new fixture object for each test, so changes to these members never reach
  // another test.
  testing::TempFolder folder_;
  AnalysisFiles files_;
  AnalysisOptions options_;
};

// Order is part of the result: the names are collected by walking the JSON objects and compared as
// lists, so a renamed, added or moved column fails here. The expected order is not alphabetical,
// so the Json type has to keep insertion order.
TEST_F(AnalysisDriverTest, TablesAndColumnsInOrder) {
  const Json tables = analyze(files_, options_);
  std::vector<std::string> names;
  for (const auto& [name, rows] : tables.items()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"확인필요학생", "위계오류", "전체결과", "추천과목상세", "미매칭자료"}));

  std::vector<std::string> overall_columns;
  for (const auto& [name, value] : tables["전체결과"][0].items()) overall_columns.push_back(name);
  EXPECT_EQ(overall_columns,
            (std::vector<std::string>{
                "학번", "이름", "입학년도", "현재학년", "신청대상학년", "진로희망", "희망대학", "희망학과",
                "추천자료 매칭기준", "전체 추천과목수", "해당학년 추천과목수", "충족 과목수", "신청 포함수",
                "이번 신청 일치율(%)", "총 이수 예정 학점", "현재까지 이수 학점", "이수 예정 추가 학점",
                "현재까지 국수영 학점", "이수 예정 국수영 학점", "현재 교과군별 학점", "이수 예정 교과군별 학점",
                "학교지정과목학년별", "향후학교지정이수과목", "졸업학점 점검대상", "졸업 교과 총학점 기준",
                "졸업 총학점 부족", "졸업학점부족", "부족 교과군", "졸업기준 교과군별 학점", "교과군별 이수 예정 학점",
                "과목별 이수 학점", "선택군 오류", "선택군 오류 상세", "선택군 오류 요약", "학점 정보 없는 과목",
                "국수영 산정 기준 총학점", "국수영 이수 예정 학점", "국수영 허용 학점", "국수영 초과 학점",
                "미신청 추천과목", "위계오류수", "확인 필요 사유", "판정", "누적 추천과목 충족률(%)", "기존이수과목",
                "이번신청과목", "학교지정자동이수과목", "신청대상학년지정과목", "바넬과목", "바넬학점",
                "바넬과목정보"}));
  std::vector<std::string> detail_columns;
  for (const auto& [name, value] : tables["추천과목상세"][0].items()) detail_columns.push_back(name);
  EXPECT_EQ(detail_columns, (std::vector<std::string>{"학번", "이름", "입학년도", "현재학년", "신청대상학년", "희망대학",
                                                      "희망학과", "추천과목", "추천출처대학", "추천자료구분",
                                                      "추천매칭출처", "구분", "권장수강학년", "해당 교육과정 개설학년",
                                                      "기존이수", "학교지정자동이수", "이번신청", "이번평가대상",
                                                      "교육과정 이수구분"}));
}

// Follows each student from the inputs to rate, verdict and reason. With four recommended courses,
// 20106 applied for one (25.0) and 20101 and 20103 for three (75.0). 20102 satisfies all three of
// its courses (100.0), and 20104 and 20105 have no rate.
TEST_F(AnalysisDriverTest, VerdictsRatesAndSort) {
  const Json tables = analyze(files_, options_);
  const Json& overall = tables["전체결과"];
  // Rates ascending with null last; of the two at 75.0 the one with more
  // hierarchy errors first.
  EXPECT_EQ(column(overall, "학번"), (std::vector<std::string>{"20106", "20103", "20101", "20102", "20104", "20105"}));
  EXPECT_EQ(column(overall, "이번 신청 일치율(%)"),
            (std::vector<std::string>{"25.0", "75.0", "75.0", "100.0", "null", "null"}));
  EXPECT_EQ(column(overall, "판정"),
            (std::vector<std::string>{"확인 필요", "확인 필요", "확인 필요", "정상", "추천자료 없음", "확인 필요"}));
  // The attention list keeps the order of the overall table and leaves out 20102 and 20104. A
  // student without recommendation data therefore has a non-empty reason and a verdict of its own,
  // yet is not listed.
  EXPECT_EQ(column(tables["확인필요학생"], "학번"), (std::vector<std::string>{"20106", "20103", "20101", "20105"}));

  const auto rows = by_student(overall);
  const Json& hong = rows.at("20101");
  EXPECT_EQ(hong["추천자료 매칭기준"], "대학+학과");
  EXPECT_EQ(hong["전체 추천과목수"], 4);  // "수학" names a group and is dropped
  EXPECT_EQ(hong["해당학년 추천과목수"], 4);
  // 미적분Ⅱ, 물리학Ⅱ and 화학Ⅱ are applied for and 기하 is not, which gives 3 of 4 and the cumulative 75.0
  // below.
  EXPECT_EQ(hong["충족 과목수"], 3);
  EXPECT_EQ(hong["미신청 추천과목"], "기하");
  EXPECT_EQ(hong["확인 필요 사유"], "해당학년 추천과목 4개 중 3개 신청 / 미신청 추천과목: 기하");
  EXPECT_EQ(hong["누적 추천과목 충족률(%)"], 75.0);

  // 운동과건강 is designated for grade 3: satisfied without being applied for.
  const Json& kim = rows.at("20102");
  // No row names 나다대학교, so the match falls back to the common rows for the same department, and
  // the basis says so.
  EXPECT_EQ(kim["추천자료 매칭기준"], "공통+학과");
  EXPECT_EQ(kim["해당학년 추천과목수"], 3);
  EXPECT_EQ(kim["충족 과목수"], 3);
  EXPECT_EQ(kim["확인 필요 사유"], "");
  EXPECT_EQ(kim["위계오류수"], 0);  // 미적분Ⅰ completed in grade 2, 화학Ⅱ applied for

  const Json& lee = rows.at("20103");
  // One error for each application: 미적분Ⅰ was never completed, 기하 requires itself, and 화학Ⅱ is
  // neither completed nor applied for. 20101 also applied for 물리학Ⅱ but took 화학Ⅱ along with it and
  // has no such error.
  EXPECT_EQ(lee["위계오류수"], 3);
  EXPECT_EQ(lee["확인 필요 사유"],
            "해당학년 추천과목 4개 중 3개 신청 / 미신청 추천과목: 화학Ⅱ / 위계 오류 3건"
            " / 졸업 필수학점 부족: 과학 4학점 부족");
  // 물리학Ⅱ brings 4 of the 8 science credits required, so 4 are missing.
  EXPECT_EQ(lee["부족 교과군"], "과학 4학점");

  const Json& park = rows.at("20104");
  EXPECT_EQ(park["추천자료 매칭기준"], "미매칭");
  EXPECT_EQ(park["확인 필요 사유"], "해당 학년 추천과목 없음 / 추천과목 DB에서 대학·학과 매칭 실패");
  EXPECT_TRUE(park["누적 추천과목 충족률(%)"].is_null());

  // No curriculum for the 2024 intake: nothing is offered, every credit is
  // unknown and the graduation check finds nothing.
  const Json& choi = rows.at("20105");
  EXPECT_EQ(choi["해당학년 추천과목수"], 0);
  EXPECT_EQ(choi["총 이수 예정 학점"], 0);
  // The planned total is 0, so the whole standard of 174 is outstanding.
  EXPECT_EQ(choi["졸업 총학점 부족"], 174);
  // The cell holds JSON as text, so it is compared as a string. All three grades stay present with
  // empty lists even without a curriculum.
  EXPECT_EQ(choi["학교지정과목학년별"], R"({"1": [], "2": [], "3": []})");
  EXPECT_EQ(choi["학점 정보 없는 과목"], "물리학Ⅱ");

  const Json& jung = rows.at("20106");
  // The group asks for one or two of 물리학Ⅱ and 화학Ⅱ, and this student applied only for 미적분Ⅱ and 경제.
  // The summary cell and the reason word the credits differently (학점 and 이수학점), so the two texts
  // are checked apart.
  EXPECT_EQ(jung["선택군 오류"], true);
  EXPECT_EQ(jung["선택군 오류 요약"], "과학선택 선택군 오류 (선택 0과목 / 허용 1~2과목 / 학점 0/0)");
  // Searched for instead of compared whole, because the reason also holds other clauses, such as
  // the missing recommended courses.
  EXPECT_NE(jung["확인 필요 사유"].get<std::string>().find("과학선택 선택군 오류 (선택 0과목 / 허용 1~2과목 / 이수학점 0/0)"),
            std::string::npos);
}

// The stored overall row carries all its verdict is decided from: read back,
// the one rule gives every row its verdict, its reason and its place in
// "확인필요학생" again (the run relies on this for students with Varnel errors).
TEST_F(AnalysisDriverTest, OverallRowsReadBackToTheirVerdicts) {
  // Both modes are read back, since a row written in mini mode has no recommendation figures and
  // its verdict must still follow from the stored cells.
  for (const bool mini : {false, true}) {
    options_.mini = mini;
    const Json tables = analyze(files_, options_);
    std::set<std::string> listed;
    for (const Json& row : tables["확인필요학생"]) listed.insert(row["학번"].get<std::string>());
    std::set<std::string> verdicts;
    for (const Json& row : tables["전체결과"]) {
      const std::string id = row["학번"].get<std::string>();
      // The verdict is rebuilt from the row's cells alone, without the input files. A new
      // criterion in the verdict rule therefore needs a cell in the overall row, or this
      // comparison breaks for the students it affects.
      const Verdict verdict = decide_verdict(standing_of_overall_row(row));
      EXPECT_EQ(verdict.verdict, row["판정"].get<std::string>()) << id << (mini ? " mini" : "");
      EXPECT_EQ(verdict.reason, row["확인 필요 사유"].get<std::string>()) << id;
      EXPECT_EQ(verdict.needs_attention, listed.count(id) == 1) << id << (mini ? " mini" : "");
      verdicts.insert(row["판정"].get<std::string>());
    }
    // Makes sure the loop has met all three verdicts, so that the comparisons above cannot pass on
    // one kind of row alone. Mini mode makes no use of recommendations and is left out of this
    // check.
    if (!mini) EXPECT_EQ(verdicts, (std::set<std::string>{"정상", "확인 필요", "추천자료 없음"}));
  }
}

TEST_F(AnalysisDriverTest, CreditsCountEachCourseOnceAndReadSingleRowFiles) {
  const auto rows = by_student(analyze(files_, options_)["전체결과"]);
  const Json& hong = rows.at("20101");
  // 공통국어1 (8) once although the file spells it "공통 국어1"; 공통수학1 8,
  // 통합사회 100, 한국사 6, 문학 4 designated, 미적분Ⅰ 4 completed.
  EXPECT_EQ(hong["현재까지 이수 학점"], 130);
  // 국어 gives 8 + 4 and 수학 8 + 4, which is 24; there is no 영어 course in the curriculum.
  EXPECT_EQ(hong["현재까지 국수영 학점"], 24);
  EXPECT_EQ(hong["이수 예정 추가 학점"], 52);  // three applied courses and 운동과건강
  // 130 so far and 52 to come (3 × 4 + 40) make 182, above the standard of 174, so no shortage is
  // reported below.
  EXPECT_EQ(hong["총 이수 예정 학점"], 182);
  EXPECT_EQ(hong["졸업학점 점검대상"], "O");
  EXPECT_EQ(hong["졸업학점부족"], false);
  // Completed courses keep the spelling of the file, while the designated courses below use the
  // curriculum's spelling and are sorted by name: 문학 of grade 2 stands before 통합사회 of grade 1.
  EXPECT_EQ(hong["기존이수과목"], "공통 국어1, 미적분Ⅰ");
  EXPECT_EQ(hong["학교지정자동이수과목"], "공통국어1, 공통수학1, 문학, 통합사회, 한국사");
  EXPECT_EQ(hong["향후학교지정이수과목"], "운동과건강");
  EXPECT_EQ(hong["신청대상학년지정과목"], "운동과건강");
  EXPECT_EQ(hong["현재 교과군별 학점"],
            R"({"국어": 12, "수학": 12, "영어": 0, "한국사": 6, "사회": 100, "과학": 0, "체육": 0, "예술": 0, "교양": 0})");
}

// A course list of its header alone (blank rows below at most) is a grade
// in which nobody has courses yet, not a failed read.
TEST_F(AnalysisDriverTest, HeaderOnlyCourseListIsAGradeWithoutCourses) {
  // Only the second list is replaced, so the first still gives 20101 its one course. The row of
  // blanks must count as no row at all, not as a student without a number.
  files_.completed[1] =
      write_workbook("completed_2_empty.xlsx", "2학년 이수과목", {{"학번", "이름", "과목명"}, {"", " ", ""}});
  const Json tables = analyze(files_, options_);
  const auto rows = by_student(tables["전체결과"]);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows.at("20101")["기존이수과목"], "공통 국어1");
  EXPECT_EQ(rows.at("20102")["기존이수과목"], "");
  // 88888 stood only in the replaced list, so no problem row of this type may remain.
  for (const Json& row : tables["미매칭자료"]) EXPECT_NE(row["유형"], "기존수강 파일 학번 미매칭") << row.dump();

  // The same holds for the application list, here without any row below the header.
  files_.applied = write_workbook("applied_empty.xlsx", "신청과목", {{"학번", "이름", "과목명"}});
  EXPECT_EQ(by_student(analyze(files_, options_)["전체결과"]).at("20101")["이번신청과목"], "");
}

// Compares whole rows, so every cell and the row order count. The errors of 20103 come sorted by
// course name (기하, 물리학Ⅱ, 미적분Ⅱ), not in the order of the application list. The empty second
// prerequisite of 기하 is dropped and does not show up as missing.
TEST_F(AnalysisDriverTest, HierarchyDetailAndProblemRows) {
  const Json tables = analyze(files_, options_);
  EXPECT_EQ(tables["위계오류"], parse_json(R"([
    {"학번": "20103", "이름": "이철수", "입학년도": 2025, "현재학년": 2, "신청과목": "기하",
     "필요 선수과목": "기하", "미이수 선수과목": "기하", "판정": "위계 확인 필요"},
    {"학번": "20103", "이름": "이철수", "입학년도": 2025, "현재학년": 2, "신청과목": "물리학Ⅱ",
     "필요 선수과목": "화학Ⅱ", "미이수 선수과목": "화학Ⅱ", "판정": "위계 확인 필요"},
    {"학번": "20103", "이름": "이철수", "입학년도": 2025, "현재학년": 2, "신청과목": "미적분Ⅱ",
     "필요 선수과목": "미적분Ⅰ", "미이수 선수과목": "미적분Ⅰ", "판정": "위계 확인 필요"}])"));

  std::vector<Json> hong_details;
  for (const Json& row : tables["추천과목상세"]) {
    if (row["학번"] == "20101") hong_details.push_back(row);
  }
  // One row for each recommended course that survives; the 수학 row leaves no trace here either.
  ASSERT_EQ(hong_details.size(), 4u);
  EXPECT_EQ(hong_details[0], parse_json(R"({
    "학번": "20101", "이름": "홍길동", "입학년도": 2025, "현재학년": 2, "신청대상학년": 3,
    "희망대학": "가나대학교", "희망학과": "컴퓨터공학과", "추천과목": "기하", "추천출처대학": "가나대학교",
    "추천자료구분": "대학별", "추천매칭출처": "대학+학과", "구분": "권장", "권장수강학년": "3",
    "해당 교육과정 개설학년": "3", "기존이수": "", "학교지정자동이수": "", "이번신청": "", "이번평가대상": "O",
    "교육과정 이수구분": "학생선택"})"));

  // Problems of single students come first, then those of the completed lists, then those of the
  // application list. 20105 appears only for its missing curriculum and not also as an unmatched
  // recommendation.
  EXPECT_EQ(tables["미매칭자료"], parse_json(R"([
    {"유형": "추천과목 미매칭", "학번/값": "20104", "이름": "박민수", "내용": "진로=미정, 대학=, 학과="},
    {"유형": "교육과정 미등록", "학번/값": "20105", "이름": "최수진", "내용": "2024학년도 입학생 교육과정이 등록되지 않음"},
    {"유형": "기존수강 파일 학번 미매칭", "학번/값": "88888", "이름": "", "내용": "진로·진학 명단에 없는 학번"},
    {"유형": "신청 파일 학번 미매칭", "학번/값": "99999", "이름": "", "내용": "진로·진학 명단에 없는 학번"}])"));
}

// Only the first row counts for 20101: the row without a course name adds neither a course nor its
// 2 credits. The 합계 row is not taken for a student, so the unknown number 77777 is the last
// problem row.
TEST_F(AnalysisDriverTest, VarnelRecordsJoinThePlan) {
  files_.varnel = write_workbook("varnel.xlsx", "바넬",
                                 {{"학번", "과목명", "교과군", "학점", "이수학년", "이수상태", "운영학년도"},
                                  {"20101", "고급물리", "과학", 3, 3, "", "2026"},
                                  {"20101", "", "과학", 2, 3, "", "2026"},
                                  {"77777", "고급화학", "과학", 3, 3, "", "2026"},
                                  {"합계", "", "", 5, "", "", ""}});
  const Json tables = analyze(files_, options_);
  const Json hong = by_student(tables["전체결과"]).at("20101");
  EXPECT_EQ(hong["바넬과목"], "(바)고급물리");
  EXPECT_EQ(hong["바넬학점"], 3);
  EXPECT_EQ(hong["이수 예정 추가 학점"], 55);  // grade 3 above the current grade: still to come
  // The 3 extra credits raise the base from 174 to 177, and the allowance for the three subjects
  // is worked out from that base.
  EXPECT_EQ(hong["국수영 산정 기준 총학점"], 177);
  EXPECT_EQ(hong["국수영 허용 학점"], 82);
  // The cell holds the records as JSON text and has to be parsed once more. The status was blank
  // in the file; for a course above the student's current grade it is filled in as 수강중.
  const Json records = parse_json(hong["바넬과목정보"].get<std::string>());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["이수상태"], "수강중");
  EXPECT_EQ(records[0]["표시과목"], "(바)고급물리");
  EXPECT_EQ(tables["미매칭자료"].back(), parse_json(R"({"유형": "바넬 파일 학번 미매칭", "학번/값": "77777",
                                                        "이름": "", "내용": "진로·진학 명단에 없는 학번"})"));
}

// Without the database a normal run fails, as BadInputsFailTheRun shows; mini mode has to run all
// the same. 20101 turns from needing attention to 정상, because its only finding was a recommended
// course, while the hierarchy and graduation findings of 20103 remain.
TEST_F(AnalysisDriverTest, MiniModeNeedsNoDatabase) {
  files_.recommendation.reset();
  options_.mini = true;
  const Json tables = analyze(files_, options_);
  EXPECT_TRUE(tables["추천과목상세"].empty());
  for (const Json& row : tables["전체결과"]) {
    EXPECT_EQ(row["추천자료 매칭기준"], "MINI 제외");
    EXPECT_TRUE(row["이번 신청 일치율(%)"].is_null());
  }
  const auto rows = by_student(tables["전체결과"]);
  EXPECT_EQ(rows.at("20101")["판정"], "정상");
  EXPECT_EQ(rows.at("20101")["확인 필요 사유"], "");
  EXPECT_EQ(rows.at("20103")["확인 필요 사유"], "위계 오류 3건 / 졸업 필수학점 부족: 과학 4학점 부족");
  EXPECT_EQ(rows.at("20105")["판정"], "확인 필요");
  // 20104 would be reported as unmatched in a normal run; here nothing was looked up, so nothing
  // can be unmatched.
  for (const Json& row : tables["미매칭자료"]) EXPECT_NE(row["유형"], "추천과목 미매칭");
}

TEST_F(AnalysisDriverTest, PartialRunKeepsFileWideProblems) {
  // Requested numbers are normalised before the lookup: blanks and the ".0" of a number read as a
  // decimal are removed, and an empty entry is skipped instead of failing the run.
  options_.student_ids = std::vector<std::string>{" 20102.0 ", ""};
  const Json tables = analyze(files_, options_);
  EXPECT_EQ(column(tables["전체결과"], "학번"), std::vector<std::string>{"20102"});
  // The rows about 20104 and 20105 are gone, as those students are not analysed. The unknown
  // numbers in the files are reported whichever students were asked for.
  EXPECT_EQ(column(tables["미매칭자료"], "유형"),
            (std::vector<std::string>{"기존수강 파일 학번 미매칭", "신청 파일 학번 미매칭"}));

  options_.student_ids = std::vector<std::string>{"77777"};
  EXPECT_EQ(failure_message([&] { analyze(files_, options_); }), "재분석할 학생을 찾지 못했습니다.");
  // An empty list is not the same as no list: leaving the option unset analyses everyone, while an
  // empty selection finds nobody and fails.
  options_.student_ids = std::vector<std::string>{};
  EXPECT_EQ(failure_message([&] { analyze(files_, options_); }), "재분석할 학생을 찾지 못했습니다.");
}

// Six students give seven calls: the count runs from 0 to 5 with the student about to be analysed,
// then reaches 6 of 6 with the closing message. Students come in roster order; 20106 is last here
// although it heads the sorted result.
TEST_F(AnalysisDriverTest, ProgressBeforeEachStudentAndAtTheEnd) {
  std::vector<std::tuple<int64_t, int64_t, std::string>> calls;
  analyze(files_, options_, [&](int64_t current, int64_t total, const std::string& message) {
    calls.emplace_back(current, total, message);
  });
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(calls[0], std::make_tuple(int64_t{0}, int64_t{6}, std::string("홍길동 학생 분석 중...")));
  EXPECT_EQ(calls[5], std::make_tuple(int64_t{5}, int64_t{6}, std::string("정하늘 학생 분석 중...")));
  EXPECT_EQ(calls[6], std::make_tuple(int64_t{6}, int64_t{6}, std::string("분석 결과 정리 중...")));
}

// Each case breaks one input and expects the exact message. The course lists show the line to the
// header-only list accepted elsewhere: once a row has content, it must give a student and a
// course. A row with neither reports both failures, joined by a line break.
TEST_F(AnalysisDriverTest, BadInputsFailTheRun) {
  struct Case {
    const char* label;
    std::function<void()> change;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no database", [this] { files_.recommendation.reset(); }, "추천과목 DB가 없습니다."},
      {"database without a column",
       [this] {
         files_.recommendation = write_workbook("bad_db.xlsx", "추천과목DB", {{"대학명", "추천과목"}, {"가", "나"}});
       },
       "추천과목 DB에 '학과명' 열이 없습니다."},
      {"course list whose rows name no student",
       [this] {
         files_.applied = write_workbook("empty.xlsx", "신청과목", {{"학번", "이름", "과목명"}, {"합계", "", ""}});
       },
       "파일에서 학생 자료를 찾지 못했습니다.\n파일에서 선택된 과목을 하나도 인식하지 못했습니다."},
      {"course list whose students have no course",
       [this] {
         files_.applied = write_workbook("no_courses.xlsx", "신청과목", {{"학번", "이름", "과목명"}, {"20101", "홍길동", " "}});
       },
       "파일에서 선택된 과목을 하나도 인식하지 못했습니다."},
      {"course list without a course column",
       [this] {
         files_.applied = write_workbook("no_course.xlsx", "신청과목", {{"학번", "이름"}, {"20101", "홍길동"}});
       },
       "수강 과목 파일에서 '과목명' 열을 찾지 못했습니다."},
  };
  for (const Case& item : cases) {
    // Restores the good inputs first, so that the message can only come from the change made next.
    SetUp();
    item.change();
    EXPECT_EQ(failure_message([&] { analyze(files_, options_); }), item.message) << item.label;
  }

  // A malformed curriculum fails with the loader's message.
  files_.curricula = write_text("bad_curricula.json", R"({"이천이십오": {}})");
  EXPECT_NE(failure_message([&] { analyze(files_, options_); }), "(no failure)");
}

// The grade may come as a number, as text with blanks or the suffix 학년, as the first element of an
// array, or under either of two keys of an object. A fraction is cut off, not rounded (2.9 gives
// 2), and a value without a digit gives no grade.
TEST_F(AnalysisDriverTest, TargetGradeForms) {
  struct Case {
    Json value;
    std::optional<int64_t> grade;
  };
  const Case cases[] = {
      {Json(3), 3},
      {Json("3학년"), 3},
      {Json(" 2 "), 2},
      {Json(2.9), 2},
      {parse_json("[3, 1]"), 3},
      {parse_json(R"({"target_grade": "3학년"})"), 3},
      {parse_json(R"({"grade": 2})"), 2},
      {Json(), std::nullopt},
      {Json::array(), std::nullopt},
      {Json("삼"), std::nullopt},
  };
  for (const Case& item : cases) EXPECT_EQ(requested_target_grade(item.value), item.grade) << item.value.dump();

  // Outside 1 to 3, and absent, the grade after the current one.
  options_.target_grade = 7;
  // 7 is out of range and is ignored rather than clamped; the student is in grade 2, so the target
  // becomes 3.
  EXPECT_EQ(analyze(files_, options_)["전체결과"][0]["신청대상학년"], 3);
}

// The engine takes its options as JSON, so this covers the translation into AnalysisOptions: a
// grade given as text, a mode in capitals with blanks round it, and a list of students. The
// recommendation file is still set, so the MINI basis below can only come from the mode.
TEST_F(AnalysisDriverTest, BuiltinEngineReadsOptionsObject) {
  const auto engine = builtin_analyzer_engine();
  const Json options = {{"target_grade", "3"},
                        {"graduation_credits", {{"국어", 10}, {"과학", 8}}},
                        {"analysis_mode", " MINI "},
                        {"student_ids", Json::array({"20101"})}};
  const Json tables = engine->analyze(files_, options, {});
  ASSERT_EQ(tables["전체결과"].size(), 1u);
  EXPECT_EQ(tables["전체결과"][0]["추천자료 매칭기준"], "MINI 제외");

  // The files survive the trip through their JSON form.
  const AnalysisFiles back = analysis_files_from_json(analysis_files_to_json(files_));
  EXPECT_EQ(back.roster, files_.roster);
  EXPECT_EQ(back.completed, files_.completed);
  EXPECT_EQ(back.applied, files_.applied);
  EXPECT_EQ(back.ai_cache, files_.ai_cache);
  // A file that was never set must come back unset, not as an empty path.
  EXPECT_FALSE(back.varnel);
}

// AI matching through the stand-in central web service: one request per
// distinct wish, and after a failed request none at all.
TEST_F(AnalysisDriverTest, AiMatchingOneRequestPerWish) {
  testing::CentralStubServer central;
  // 20101 and 20102 differ only in the blanks of their wishes and count as one wish; 20103 has
  // another. None of the spellings is in the database, so each wish has to go to the AI.
  files_.roster = write_workbook("ai_students.xlsx", "학생정보",
                                 {{"학번", "이름", "입학년도", "현재학년", "진로희망", "희망대학", "희망학과"},
                                  {"20101", "홍길동", 2025, 2, "개발자", "가나대", "컴공"},
                                  {"20102", "김영희", 2025, 2, "개발자", "가나 대", "컴 공"},
                                  {"20103", "이철수", 2025, 2, "개발자", "라마대", "전산"}});
  options_.ai_settings = {{"enabled", true},
                          {"provider", "CentralProxy"},
                          {"proxy_url", central.ai_proxy_url()},
                          {"access_token", "ticket"},
                          {"model", "m"},
                          {"confidence_threshold", 70}};
  // The stub gives the same answer whatever it is asked. Its confidence of 90 lies above the
  // threshold of 70, so the match is accepted.
  central.set_ai_handler("recommendation_match", [](const Json&) {
    return testing::StubResponse::json(
        {{"ok", true},
         {"result",
          {{"matched", true}, {"university", "가나대학교"}, {"department", "컴퓨터공학과"}, {"confidence", 90}}}});
  });
  Json tables = analyze(files_, options_);
  // Three students but two distinct wishes, hence two requests, and two entries in the cache
  // below.
  EXPECT_EQ(central.requests_to(testing::CentralStubServer::AI_PROXY_PATH).size(), 2u);
  auto rows = by_student(tables["전체결과"]);
  EXPECT_EQ(rows.at("20101")["추천자료 매칭기준"], "AI매칭: 가나대학교 컴퓨터공학과 (90점)");
  EXPECT_EQ(rows.at("20102")["추천자료 매칭기준"], "AI매칭: 가나대학교 컴퓨터공학과 (90점)");
  // Even an accepted match is put before a person: the clause appears in the reason although the
  // confidence passed the threshold.
  EXPECT_NE(rows.at("20101")["확인 필요 사유"].get<std::string>().find("AI 매칭 결과 확인 필요"), std::string::npos);
  // The run's cache holds the answers.
  // (Read whole and closed: Windows removes no file that is still open.)
  EXPECT_EQ(parse_json(read_file_bytes(*files_.ai_cache)).size(), 2u);

  // A failing proxy: the first request fails, the rest of the run asks no
  // more, and every student is analysed.
  central.clear_requests();
  // The request log and the cache both go before the second run, so that the count below covers
  // that run alone and no stored answer can take the place of a request.
  fs::remove(*files_.ai_cache);
  central.set_ai_handler("recommendation_match",
                         [](const Json&) { return testing::StubResponse::json({{"ok", false}}, 500); });
  tables = analyze(files_, options_);
  // There are still two distinct wishes, so a count of one shows that the second was not tried
  // after the failure.
  EXPECT_EQ(central.requests_to(testing::CentralStubServer::AI_PROXY_PATH).size(), 1u);
  EXPECT_EQ(column(tables["전체결과"], "추천자료 매칭기준"), (std::vector<std::string>{"미매칭", "미매칭", "미매칭"}));
  // With no answer there is nothing to store, and a failed request must not leave a cache file
  // behind.
  EXPECT_FALSE(fs::exists(*files_.ai_cache));
}

}  // namespace
}  // namespace agent::analyzer
