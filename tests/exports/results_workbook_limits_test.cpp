// The results workbook on stored results that are odd rather than typical:
// sheet names whose ends are white space control characters, and tables so
// sparse that writing every cell of their used range would exhaust memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/platform/atomic_file.h"
#include "agent/core/failure.h"
#include "agent/exports/results_workbook.h"
#include "support/agent_test_server.h"

namespace agent::testing {
namespace {

TEST(ResultsWorkbookSheetNameEnds, WhiteSpaceAtTheEndsIsTrimmedBeforeControlsAreReplaced) {
  struct Case {
    std::string wanted, expected;
  };
  const Case cases[] = {
      {"\t학생 목록\n", "학생 목록"},
      {"\r\n 결과표 \x0b", "결과표"},
      {"\x1f요약\x1c", "요약"},
      {"안\t쪽", "안_쪽"},     // inside the name a control still becomes "_"
      {"\x01앞", "_앞"},        // a control that is no white space is not trimmed
      {"\n\t", "결과"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> used;
    EXPECT_EQ(exports::safe_sheet_name(c.wanted, used), c.expected) << c.wanted;
  }
}

// A table whose first row names many columns and whose other rows are empty
// objects is small as JSON but huge as a grid of cells.
Json sparse_results(size_t columns, size_t rows) {
  Json first = Json::object();
  for (size_t c = 0; c < columns; ++c) first["열" + std::to_string(c)] = 1;
  Json table = Json::array({first});
  for (size_t r = 1; r < rows; ++r) table.push_back(Json::object());
  return Json{{"전체결과", Json::array()}, {"빈 행", std::move(table)}};
}

TEST(ResultsWorkbookCellBudget, ASparseTableTooLargeForTheWorkbookFailsBeforeBuildingIt) {
  const size_t rows = exports::RESULT_WORKBOOK_CELL_LIMIT / 1000 + 1;
  const Json state = {{"analysis_results", sparse_results(1000, rows)}};
  try {
    exports::build_result_sheets(state);
    ADD_FAILURE() << "a table of " << rows * 1000 << " cells was built";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), FailureKind::input);
    EXPECT_EQ(std::string(failure.what()),
              "분석 결과가 너무 커서 엑셀 파일로 만들 수 없습니다: '빈 행' 표까지 셀이 " +
                  std::to_string(exports::RESULT_WORKBOOK_CELL_LIMIT) + "개를 넘습니다.");
  }
}

TEST(ResultsWorkbookCellBudget, AnOverallTableOfEmptyRowsIsCaughtBeforeTheGroupSheetIsMade) {
  // Nine group rows of nine columns per student.
  Json overall = Json::array();
  for (size_t r = 0; r <= exports::RESULT_WORKBOOK_CELL_LIMIT / 81; ++r) overall.push_back(Json::object());
  try {
    exports::build_result_sheets(Json{{"analysis_results", {{"전체결과", overall}}}});
    ADD_FAILURE() << "the group sheet was built";
  } catch (const Failure& failure) {
    EXPECT_NE(std::string(failure.what()).find("'교과군별 학점' 표까지"), std::string::npos) << failure.what();
  }
}

TEST(ResultsWorkbookCellBudget, TheDownloadAnswers400AndChangesNothing) {
  AgentTestServer server;
  const std::string id = server.create_project({{"name", "큰 결과"}});
  server.store().update_state(id, [](Json& state) {
    state["analysis_results"] = sparse_results(1000, exports::RESULT_WORKBOOK_CELL_LIMIT / 1000 + 1);
  });
  const std::string before = read_file_bytes(server.store().state_path(id));
  const auto answer = server.get("/api/projects/" + id + "/results.xlsx");
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.body["ok"], false);
  EXPECT_NE(answer.body["error"].get<std::string>().find("너무 커서"), std::string::npos) << answer.body.dump();
  EXPECT_EQ(read_file_bytes(server.store().state_path(id)), before);
}

}  // namespace
}  // namespace agent::testing
