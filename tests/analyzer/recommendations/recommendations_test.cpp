/*
 * Checks how recommended courses are read from a workbook, chosen for a wished university and
 * department, and remembered between runs. Direct rows of the database come first; without any, an
 * answer in the match cache decides, and after that a request to the AI proxy, which a local stub
 * server plays here. Callers pass in the cache and the run's circuit, so several calls within one
 * test share them and later results depend on earlier calls. Stub answers have to be queued before
 * the call that uses them up. Selections are compared by their rows and by match_basis, the text
 * that says how they were found.
 */
#include "agent/analyzer/recommendations/recommendations.h"

#include <gtest/gtest.h>

#include "agent/platform/atomic_file.h"
#include "agent/core/failure.h"
#include "agent/platform/xlsx_writer.h"
#include "support/central_stub_server.h"
#include "support/temp_folder.h"

namespace agent::analyzer {
namespace {

using agent::testing::CentralStubServer;
using agent::testing::StubResponse;
using agent::testing::TempFolder;

// The kind defaults to empty, so a case names it only where the 자료구분 column matters.
struct DbRow {
  std::string university, department, course, kind = "";
};

// Fills 구분 and 권장수강학년 with fixed text because the selections under test do not turn on them. The
// six columns here are the base of the column count of seven checked below.
HeaderTable database(const std::vector<DbRow>& rows) {
  std::vector<std::vector<std::string>> cells;
  for (const DbRow& row : rows) cells.push_back({row.university, row.department, row.course, "진로", "3", row.kind});
  return HeaderTable({"대학명", "학과명", "추천과목", "구분", "권장수강학년", "자료구분"}, std::move(cells));
}

// (추천과목, 추천매칭출처, 대학명) of each row.
std::vector<std::vector<std::string>> picked(const StudentRecommendations& found) {
  // Cells are read by column name, so the position of a column does not matter, but the rows keep
  // their order. Comparing with an expected list therefore checks the sorting as well.
  std::vector<std::vector<std::string>> rows;
  for (size_t row = 0; row < found.rows.row_count(); ++row) {
    rows.push_back({found.rows.cell(row, "추천과목"), found.rows.cell(row, "추천매칭출처"), found.rows.cell(row, "대학명")});
  }
  return rows;
}

// Complete settings under which a request does go out: the tests that want none change one member
// of this object. The threshold of 70 is what turns an answer of 85 into a match and one of 65
// into none.
Json settings_for(const CentralStubServer& central) {
  return {{"enabled", true},          {"provider", "CentralProxy"}, {"proxy_url", central.ai_proxy_url()},
          {"access_token", "ticket"}, {"model", "m"},               {"confidence_threshold", 70}};
}

// ---- The database file -----------------------------------------------------

class RecommendationDatabaseFile : public ::testing::Test {
 protected:
  TempFolder folder;
  std::filesystem::path write(const std::vector<platform::XlsxSheet>& sheets) {
    const auto file = folder / "db.xlsx";
    platform::write_xlsx_workbook(file, sheets);
    return file;
  }
};

// The wanted sheet is the second one and its header the third row, below a title and a blank row,
// so both have to be searched for. Of the five data rows two remain: 수학 and 과학 go as subject
// groups, the latter although it is written " 과 학 ", and the row with a blank course goes too.
TEST_F(RecommendationDatabaseFile, ReadsTheNamedSheetWithItsHeaderAndDropsSubjectGroups) {
  const auto file = write({
      {"안내", {{"이 시트는 설명입니다"}}},
      {"추천과목DB",
       {{"2025 대학별 권장과목"},
        {},
        {"대학명", "학과명", "추천과목", "비고", "출처"},
        {"가나대학교", "컴퓨터공학과", "미적분Ⅱ", "핵심", "누리집"},
        {"가나대학교", "컴퓨터공학과", "수학", "", ""},
        {"가나대학교", "컴퓨터공학과", " 과 학 ", "", ""},
        {"가나대학교", "컴퓨터공학과", "  ", "", ""},
        {"공통", "물리학과", "물리학", "", ""}}},
  });
  const HeaderTable table = load_recommendation_df(file);
  // The file's columns stay, in order; missing optional columns follow, empty.
  EXPECT_EQ(table.columns(), (std::vector<std::string>{"대학명", "학과명", "추천과목", "비고", "출처", "구분",
                                                       "권장수강학년", "자료구분", "원문"}));
  EXPECT_EQ(table.rows(), (std::vector<std::vector<std::string>>{
                              {"가나대학교", "컴퓨터공학과", "미적분Ⅱ", "핵심", "누리집", "", "", "", ""},
                              {"공통", "물리학과", "물리학", "", "", "", "", "", ""}}));
}

// Neither sheet is called 추천과목DB, so the first is read. The second holds no required column and
// would fail if it were chosen.
TEST_F(RecommendationDatabaseFile, FallsBackToTheFirstSheet) {
  const auto file = write({{"Sheet1", {{"대학명", "학과명", "추천과목"}, {"가나대학교", "화학과", "화학"}}},
                           {"다른시트", {{"x"}}}});
  const HeaderTable table = load_recommendation_df(file);
  ASSERT_EQ(table.row_count(), 1u);
  EXPECT_EQ(table.cell(0, "추천과목"), "화학");
}

// Required columns are checked in the order 대학명, 학과명, 추천과목, and the message names the first one
// absent. The first header lacks all three and reports 대학명; the second lacks the last two and
// reports 학과명. In the third, "추천 과목" with a space does not pass for 추천과목.
TEST_F(RecommendationDatabaseFile, NamesTheFirstMissingRequiredColumn) {
  struct Case {
    std::vector<Json> header;
    const char* message;
  };
  const Case cases[] = {
      {{"학과", "과목", "비고"}, "추천과목 DB에 '대학명' 열이 없습니다."},
      {{"대학명", "과목명", "비고"}, "추천과목 DB에 '학과명' 열이 없습니다."},
      {{"대학명", "학과명", "추천 과목"}, "추천과목 DB에 '추천과목' 열이 없습니다."},
  };
  for (const Case& c : cases) {
    const auto file = write({{"추천과목DB", {c.header, {"a", "b", "c"}}}});
    // EXPECT_THROW would check the type only; catching by hand gives access to the message.
    try {
      load_recommendation_df(file);
      // Records the failure without leaving the test, so the remaining headers are still tried.
      ADD_FAILURE() << "read without " << c.message;
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.what(), std::string(c.message));
    }
  }
}

// Unreadable content and a missing path both have to surface as Failure, the one type a caller
// then needs to catch for them.
TEST_F(RecommendationDatabaseFile, AFileThatIsNoWorkbookFails) {
  const auto file = folder / "db.xlsx";
  write_file_atomically(file, "not a workbook");
  EXPECT_THROW(load_recommendation_df(file), Failure);
  EXPECT_THROW(load_recommendation_df(folder / "missing.xlsx"), Failure);
}

// ---- Direct matches -----------------------------------------------------------

TEST(Recommendations, DirectRowsOfTheUniversityAndOfEveryUniversity) {
  // The expected rows are in output order, sorted by course. The basis names each kind of match
  // found once, with 대학+학과 in front even where a common row sorts first, as 기하 does in the second
  // case.
  struct Case {
    const char* label;
    std::vector<DbRow> rows;
    const char* university;
    const char* department;
    std::vector<std::vector<std::string>> expected;
    const char* basis;
  };
  // 공통, 전체, 공통학과 and 학과별 in the university column all make a row common, so it serves any wished
  // university as long as the department fits. A 자료구분 of "학과별 권장" does the same for a row of
  // 가나대학교, while "대학" leaves the row of 나다대학교 to that university alone. Where two rows name the
  // same course in comparison form, a row of the university beats a common one, and otherwise the
  // first row stays with its own spelling.
  const Case cases[] = {
      {"the university's row wins over the common row of the same course",
       {{"공통", "컴퓨터공학과", "미적분Ⅱ"}, {"가나대학교", "컴퓨터공학과", "미적분Ⅱ"}},
       "가나대학교",
       "컴퓨터공학과",
       {{"미적분Ⅱ", "대학+학과", "가나대학교"}},
       "대학+학과"},
      {"both kinds, sorted by course",
       {{"가나대학교", "컴퓨터공학과", "확률과 통계"},
        {"전체", "컴퓨터공학과", "기하"},
        {"가나대학교", "컴퓨터공학과", "미적분Ⅱ"},
        {"나다대학교", "컴퓨터공학과", "물리학"}},
       "가나대학교",
       "컴퓨터공학과",
       {{"기하", "공통+학과", "전체"}, {"미적분Ⅱ", "대학+학과", "가나대학교"}, {"확률과 통계", "대학+학과", "가나대학교"}},
       "대학+학과 + 공통+학과"},
      {"only common rows",
       {{"공통학과", "물리학과", "물리학Ⅱ"}, {"학과별", "물리학과", "물리학Ⅰ"}, {"가나대학교", "화학과", "화학"}},
       "라마대학교",
       "물리학과",
       {{"물리학Ⅰ", "공통+학과", "학과별"}, {"물리학Ⅱ", "공통+학과", "공통학과"}},
       "공통+학과"},
      {"no wished university: empty universities are the university's own",
       {{"", "경영학과", "경제"}, {"공통", "경영학과", "사회문화"}, {"가나대학교", "경영학과", "정치"}},
       "",
       "경영학과",
       {{"경제", "대학+학과", ""}, {"사회문화", "공통+학과", "공통"}},
       "대학+학과 + 공통+학과"},
      {"자료구분 marks a row common whatever its university",
       {{"가나대학교", "간호학과", "생명과학", "학과별 권장"}, {"나다대학교", "간호학과", "화학", "대학"}},
       "라마대학교",
       "간호학과",
       {{"생명과학", "공통+학과", "가나대학교"}},
       "공통+학과"},
      {"names compared in comparison forms",
       {{"가나 대학교", "컴퓨터-공학과", "미적분Ⅱ"}, {"가나대학교", "컴퓨터공학과", "미적분ⅱ"}},
       "가나대학교 ",
       "컴퓨터 공학과",
       {{"미적분Ⅱ", "대학+학과", "가나 대학교"}},
       "대학+학과"},
      {"no wished department: nothing",
       {{"가나대학교", "", "미적분Ⅱ"}, {"공통", "", "기하"}},
       "가나대학교",
       "  ",
       {},
       "미매칭"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Null settings and no cache leave direct matching as the only source, so the absence of an AI
    // error is part of the expectation.
    const StudentRecommendations found =
        get_recommendations_for_student(database(c.rows), c.university, c.department, Json(), nullptr);
    EXPECT_EQ(picked(found), c.expected);
    EXPECT_EQ(found.match_basis, c.basis);
    EXPECT_TRUE(found.ai_error.empty());
    // The output keeps the database's columns and adds the match source.
    EXPECT_EQ(found.rows.columns().back(), "추천매칭출처");
    // Six database columns plus the match source. The count also holds for the case that finds
    // nothing: an empty result still carries its full header.
    EXPECT_EQ(found.rows.column_count(), 7u);
  }
}

// The source column stands first here and has an old value. It must keep its place and be
// overwritten; appending a second column of the same name would make the column lists differ.
TEST(Recommendations, AnExistingMatchSourceColumnIsFilledInPlace) {
  const HeaderTable table({"추천매칭출처", "대학명", "학과명", "추천과목"}, {{"old", "가나대학교", "화학과", "화학"}});
  const StudentRecommendations found = get_recommendations_for_student(table, "가나대학교", "화학과", Json(), nullptr);
  EXPECT_EQ(found.rows.columns(), table.columns());
  EXPECT_EQ(found.rows.rows(), (std::vector<std::vector<std::string>>{{"대학+학과", "가나대학교", "화학과", "화학"}}));
}

// ---- AI answers, as the cache or the proxy gives them ------------------------

TEST(Recommendations, AiAnswersAndWhatTheyYield) {
  // No row belongs to KAIST under that name, so direct matching finds nothing and the answer
  // decides. The rows of 화학과 and of 가나대학교 share only one half of the answered pair and must stay
  // out.
  const HeaderTable table = database({
      {"한국과학기술원", "전산학부", "미적분Ⅱ"},
      {"한국과학기술원", "전산학부", "물리학Ⅱ"},
      {"한국과학기술원", "전산학부", "미적분 Ⅱ"},  // a second spelling: first row kept
      {"한국과학기술원", "화학과", "화학Ⅱ"},
      {"가나대학교", "전산학부", "기하"},
  });
  // Built by the function under test rather than written out, so the planted answer sits where the
  // lookup searches. A cached answer is used even with null settings, which is why most cases need
  // none.
  const std::string key = make_ai_cache_key("KAIST", "컴퓨터공학");
  struct Case {
    const char* label;
    Json answer;
    Json settings;
    std::vector<std::vector<std::string>> expected;
    const char* basis;
  };
  const Json kaist = {{"matched", true}, {"university", "한국과학기술원"}, {"department", "전산학부"},
                      {"confidence", 90}, {"reason", "같은 대학"}};
  // Changes one member of the good answer, so each such case differs from it in a single point.
  // Passing nullptr stores a JSON null; the member itself remains.
  auto but = [&](const char* member, const Json& value) {
    Json answer = kaist;
    answer[member] = value;
    return answer;
  };
  // 미적분Ⅱ stays ahead of 물리학Ⅱ as in the database. Direct matches are sorted by course, which would
  // turn these two around.
  const std::vector<std::vector<std::string>> kaist_rows = {{"미적분Ⅱ", "AI매칭 90점", "한국과학기술원"},
                                                            {"물리학Ⅱ", "AI매칭 90점", "한국과학기술원"}};
  // Confidence may come as text and is cut to a whole number: "90.7" becomes 90, where rounding
  // would give 91. The threshold is inclusive, so 70 passes and 65 does not; the settings may give
  // it as text too, and "95" rejects an answer of 90. By contrast, matched counts only as the
  // boolean true. A disabled answer gets its own basis, even with matched set.
  const Case cases[] = {
      {"confident match, rows in database order", kaist, Json(), kaist_rows,
       "AI매칭: 한국과학기술원 전산학부 (90점, 같은 대학)"},
      {"no reason", but("reason", ""), Json(), kaist_rows, "AI매칭: 한국과학기술원 전산학부 (90점)"},
      {"confidence as text", but("confidence", "90.7"), Json(), kaist_rows,
       "AI매칭: 한국과학기술원 전산학부 (90점, 같은 대학)"},
      {"exactly the threshold", but("confidence", 70), Json(),
       {{"미적분Ⅱ", "AI매칭 70점", "한국과학기술원"}, {"물리학Ⅱ", "AI매칭 70점", "한국과학기술원"}},
       "AI매칭: 한국과학기술원 전산학부 (70점, 같은 대학)"},
      {"under the threshold", but("confidence", 65), Json(), {}, "미매칭"},
      {"under a threshold of the settings", kaist, Json{{"confidence_threshold", "95"}}, {}, "미매칭"},
      {"threshold not a number falls back to 70", but("confidence", 71),
       Json{{"confidence_threshold", "높음"}}, {{"미적분Ⅱ", "AI매칭 71점", "한국과학기술원"},
                                             {"물리학Ⅱ", "AI매칭 71점", "한국과학기술원"}},
       "AI매칭: 한국과학기술원 전산학부 (71점, 같은 대학)"},
      {"confidence missing", but("confidence", nullptr), Json(), {}, "미매칭"},
      {"not matched", but("matched", false), Json(), {}, "미매칭"},
      {"matched as text is not a match", but("matched", "true"), Json(), {}, "미매칭"},
      {"no department", but("department", " "), Json(), {}, "미매칭"},
      {"names not in the database", but("department", "컴퓨터학부"), Json(), {}, "미매칭"},
      {"disabled", Json{{"disabled", true}, {"matched", true}}, Json(), {}, "AI매칭 사용 안 함"},
      {"empty answer", Json::object(), Json(), {}, "미매칭"},
      {"not an object", Json::array(), Json(), {}, "미매칭"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Double braces make an object with one member, the key and its answer. Each case gets a new
    // cache, so no answer leaks into the next.
    Json cache = {{key, c.answer}};
    const StudentRecommendations found =
        get_recommendations_for_student(table, "KAIST", "컴퓨터공학", c.settings, &cache);
    EXPECT_EQ(picked(found), c.expected);
    EXPECT_EQ(found.match_basis, c.basis);
  }
}

class RecommendationsWithProxy : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so queued answers and request counts start
  // afresh.
  CentralStubServer central;
  const HeaderTable table = database({
      {"가나대학교", "인공지능학과", "미적분Ⅱ"},
      {"가나대학교", "인공지능학과", "정보"},
      {"나다대학교", "기계공학과", "물리학Ⅱ"},
  });
  // Counts requests to the AI path alone, so calls to other paths of the stub would not disturb
  // the numbers.
  std::size_t ai_requests() const { return central.requests_to(CentralStubServer::AI_PROXY_PATH).size(); }
};

// Two spellings of one wish must cost one request. "가나대학교" with "AI학과" and "가나 대학교" with "ai 학과"
// both reduce to the key 가나대학교||ai학과, so the second call finds what the first one stored.
TEST_F(RecommendationsWithProxy, OneRequestPerDistinctWishThroughTheCache) {
  central.queue_ai_result("recommendation_match", {{"matched", true},
                                                   {"university", "가나대학교"},
                                                   {"department", "인공지능학과"},
                                                   {"confidence", 85},
                                                   {"reason", "AI와 인공지능은 같은 뜻"}});
  Json cache = Json::object();
  AiRunCircuit circuit;
  const Json settings = settings_for(central);

  const auto first = get_recommendations_for_student(table, "가나대학교", "AI학과", settings, &cache, &circuit);
  const auto second = get_recommendations_for_student(table, "가나 대학교", "ai 학과", settings, &cache, &circuit);

  EXPECT_EQ(ai_requests(), 1u);
  for (const auto* found : {&first, &second}) {
    EXPECT_EQ(found->match_basis, "AI매칭: 가나대학교 인공지능학과 (85점, AI와 인공지능은 같은 뜻)");
    EXPECT_EQ(picked(*found), (std::vector<std::vector<std::string>>{{"미적분Ⅱ", "AI매칭 85점", "가나대학교"},
                                                                     {"정보", "AI매칭 85점", "가나대학교"}}));
  }
  // The key is in comparison form, but the answer is stored whole, including the reason, because
  // match_basis is built from it again on later calls.
  EXPECT_EQ(cache, Json({{"가나대학교||ai학과",
                          {{"matched", true},
                           {"university", "가나대학교"},
                           {"department", "인공지능학과"},
                           {"confidence", 85},
                           {"reason", "AI와 인공지능은 같은 뜻"}}}}));
  // The model saw the wish as written and the candidates, nothing else.
  const Json body = central.requests().at(0).json_body();
  // The prompt keeps the capitals of "AI학과", although the cache key has them lowered.
  EXPECT_NE(body["prompt"].get<std::string>().find("대학명: 가나대학교\n학과명: AI학과\n"), std::string::npos);
  EXPECT_NE(body["prompt"].get<std::string>().find("\"department\": \"인공지능학과\""), std::string::npos);
}

// Each call has one reason of its own not to ask, and all share one cache, so the two checks at
// the end cover them together.
TEST_F(RecommendationsWithProxy, NoRequestWithoutNeedOrPermission) {
  Json cache = Json::object();
  const Json settings = settings_for(central);
  // A direct match, an empty department, AI switched off or without ticket.
  EXPECT_EQ(get_recommendations_for_student(table, "가나대학교", "인공지능학과", settings, &cache).match_basis,
            "대학+학과");
  EXPECT_EQ(get_recommendations_for_student(table, "가나대학교", "", settings, &cache).match_basis, "미매칭");
  Json off = settings;
  off["enabled"] = false;
  EXPECT_EQ(get_recommendations_for_student(table, "가나대학교", "AI학과", off, &cache).match_basis, "미매칭");
  Json no_ticket = settings;
  no_ticket["access_token"] = "";
  EXPECT_EQ(get_recommendations_for_student(table, "가나대학교", "AI학과", no_ticket, &cache).match_basis, "미매칭");
  EXPECT_EQ(get_recommendations_for_student(table, "가나대학교", "AI학과", Json(), nullptr).match_basis, "미매칭");
  EXPECT_EQ(ai_requests(), 0u);
  // An unmatched result that came about without asking must not be stored; otherwise the wish
  // would remain unmatched after AI is switched on.
  EXPECT_EQ(cache, Json::object());
}

// An answer of 65 under the threshold of 70 yields no rows but is still an answer. Keeping it
// saves a second request for the same wish.
TEST_F(RecommendationsWithProxy, AnUnconfidentAnswerIsCachedButUnmatched) {
  central.queue_ai_result("recommendation_match", {{"matched", true},
                                                   {"university", "가나대학교"},
                                                   {"department", "인공지능학과"},
                                                   {"confidence", 65}});
  Json cache = Json::object();
  const auto found = get_recommendations_for_student(table, "가나대학교", "AI학과", settings_for(central), &cache);
  EXPECT_EQ(found.match_basis, "미매칭");
  EXPECT_EQ(found.rows.row_count(), 0u);
  EXPECT_TRUE(cache.contains("가나대학교||ai학과"));
  // Only the request count matters here, so the result is dropped.
  get_recommendations_for_student(table, "가나대학교", "AI학과", settings_for(central), &cache);
  EXPECT_EQ(ai_requests(), 1u);
}

TEST_F(RecommendationsWithProxy, AFailedRequestUnmatchesTheRestOfTheRunAtOnceAndIsNotCached) {
  // The error text of the response body becomes ai_error, for this call and for later ones on the
  // same circuit.
  central.queue_ai_response("recommendation_match", StubResponse::json({{"error", "이용권이 만료되었습니다."}}, 401));
  // Queued behind the failure and meant for the new run at the end. If the open circuit let a
  // request through, this answer would be used too early and the second wish would match.
  central.queue_ai_result("recommendation_match", {{"matched", true},
                                                   {"university", "나다대학교"},
                                                   {"department", "기계공학과"},
                                                   {"confidence", 99}});
  // Planted for a third wish, to show that an open circuit stops requests but not lookups in the
  // cache.
  Json cache = {{make_ai_cache_key("라마대학교", "기계과"),
                 {{"matched", true}, {"university", "나다대학교"}, {"department", "기계공학과"}, {"confidence", 90}}}};
  AiRunCircuit circuit;
  const Json settings = settings_for(central);

  const auto failed = get_recommendations_for_student(table, "가나대학교", "AI학과", settings, &cache, &circuit);
  EXPECT_EQ(failed.match_basis, "미매칭");
  EXPECT_EQ(failed.ai_error, "이용권이 만료되었습니다.");
  EXPECT_TRUE(circuit.is_open());

  // Another wish of the same run: no request, the same message.
  const auto next = get_recommendations_for_student(table, "나다대학교", "기계학과", settings, &cache, &circuit);
  EXPECT_EQ(next.match_basis, "미매칭");
  EXPECT_EQ(next.ai_error, "이용권이 만료되었습니다.");
  EXPECT_EQ(ai_requests(), 1u);

  // Cached answers still serve; failures were not cached.
  const auto cached = get_recommendations_for_student(table, "라마대학교", "기계과", settings, &cache, &circuit);
  EXPECT_EQ(cached.match_basis, "AI매칭: 나다대학교 기계공학과 (90점)");
  // The one entry is the planted one; neither the failed wish nor the one turned away by the
  // circuit has left anything.
  EXPECT_EQ(cache.size(), 1u);

  // A new run (a new circuit) asks again.
  AiRunCircuit next_run;
  // The same wish that was turned away before now gets the second queued answer. That works only
  // because the earlier message was kept in the circuit and not in the cache.
  const auto retried = get_recommendations_for_student(table, "나다대학교", "기계학과", settings, &cache, &next_run);
  EXPECT_EQ(retried.match_basis, "AI매칭: 나다대학교 기계공학과 (99점)");
  EXPECT_EQ(ai_requests(), 2u);
}

// A refused address is reported through ai_error with an unmatched result, not by an exception.
// The cache stays empty, so the wish can be asked again once the address is corrected.
TEST_F(RecommendationsWithProxy, ARefusedProxyUrlSendsNothing) {
  Json settings = settings_for(central);
  settings["proxy_url"] = "http://central.example/api/ai/proxy";
  Json cache = Json::object();
  const auto found = get_recommendations_for_student(table, "가나대학교", "AI학과", settings, &cache);
  EXPECT_EQ(found.match_basis, "미매칭");
  EXPECT_EQ(found.ai_error, std::string(AI_URL_REFUSED_MESSAGE));
  EXPECT_EQ(cache, Json::object());
}

// The function takes either a table or an index built from it, and both must select alike. The
// wishes cover a university row with a common one, a common row alone, an empty university that
// fits no row, and a department the table does not have.
TEST(Recommendations, TheIndexAnswersAsTheTableDoes) {
  const HeaderTable table = database({{"가나대학교", "화학과", "화학Ⅱ"},
                                      {"공통", "화학과", "생명과학"},
                                      {"나다대학교", "물리학과", "물리학"}});
  const RecommendationIndex index(table);
  for (const auto& [university, department] : std::vector<std::pair<std::string, std::string>>{
           {"가나대학교", "화학과"}, {"나다대학교", "화학과"}, {"", "물리학과"}, {"가나대학교", "수학과"}}) {
    SCOPED_TRACE(university + " " + department);
    const auto by_index = get_recommendations_for_student(index, university, department, Json(), nullptr);
    const auto by_table = get_recommendations_for_student(table, university, department, Json(), nullptr);
    EXPECT_EQ(by_index.rows.rows(), by_table.rows.rows());
    EXPECT_EQ(by_index.match_basis, by_table.match_basis);
  }
}

// ---- The match cache file ------------------------------------------------------

TEST(RecommendationCache, KeysAreComparisonForms) {
  // Comparison form drops spaces, hyphens and the middle dot and lowers Latin letters. The
  // separator stays even when both names are empty.
  EXPECT_EQ(make_ai_cache_key(" 가나 대학교", "컴퓨터-공학과 "), "가나대학교||컴퓨터공학과");
  EXPECT_EQ(make_ai_cache_key("KAIST", "AI·학과"), "kaist||ai학과");
  EXPECT_EQ(make_ai_cache_key("", ""), "||");
}

TEST(RecommendationCache, SavedAsStoredJsonAndReadBack) {
  TempFolder folder;
  // Nothing creates run/config beforehand, so saving has to make the folders itself.
  const auto file = folder / "run/config/ai_cache.json";
  const Json cache = {{"가나대학교||ai학과", {{"matched", true}, {"confidence", 85}}}};
  save_ai_match_cache(cache, file);
  EXPECT_EQ(read_file_bytes(file), dump_stored_json(cache));
  EXPECT_NE(read_file_bytes(file).find("\"가나대학교||ai학과\": {\n    \"matched\": true"), std::string::npos);
  EXPECT_EQ(load_ai_match_cache(file), cache);
}

TEST(RecommendationCache, UnusableFilesReadAsEmptyAndWriteFailuresAreIgnored) {
  TempFolder folder;
  // An empty file and broken JSON fail to parse; the other three are valid JSON but no object. All
  // five must give an empty object, so that callers can look up and add keys without checking
  // first.
  for (const char* content : {"", "{not json", "[1, 2]", "\"text\"", "null"}) {
    SCOPED_TRACE(content);
    const auto file = folder / "cache.json";
    write_file_atomically(file, content);
    EXPECT_EQ(load_ai_match_cache(file), Json::object());
  }
  EXPECT_EQ(load_ai_match_cache(folder / "missing.json"), Json::object());
  EXPECT_EQ(load_ai_match_cache(folder.path()), Json::object());  // a folder

  // A file where a folder should be: nothing written, nothing thrown.
  write_file_atomically(folder / "blocker", "x");
  // The parent of the target is a regular file, so no folder can be made there. A lost cache costs
  // only repeated requests, so saving must not throw.
  EXPECT_NO_THROW(save_ai_match_cache({{"a||b", Json::object()}}, folder / "blocker/cache.json"));
  EXPECT_EQ(read_file_bytes(folder / "blocker"), "x");
}

// Only the file name and its folder are fixed here; where that folder lies depends on the running
// program.
TEST(RecommendationCache, DefaultLivesInTheConfigFolderBesideTheEngine) {
  const auto path = default_ai_match_cache_path();
  EXPECT_EQ(path.filename(), "ai_match_cache.json");
  EXPECT_EQ(path.parent_path().filename(), "config");
}

}  // namespace
}  // namespace agent::analyzer
