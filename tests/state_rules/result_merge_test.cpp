// What a run adds to the stored results beside the engine's tables: the
// Varnel error rows and the merge of a partial run (the analysis API tests
// drive both through real runs).
#include "agent/state_rules/result_merge.h"
#include "agent/state_rules/varnel_attention.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace agent::state_rules {
namespace {

// The saved text of a results member, made as a save makes it: row by row.
MemberText saved_text(const Json& results) {
  std::vector<std::string> row_texts;
  for (const auto& [sheet, rows] : results.items()) {
    for (const Json& row : rows) row_texts.push_back(dump_stored_table_row(row));
  }
  std::vector<std::pair<std::string, std::vector<std::string_view>>> tables;
  size_t next = 0;
  for (const auto& [sheet, rows] : results.items()) {
    auto& views = tables.emplace_back(sheet, std::vector<std::string_view>()).second;
    for (size_t r = 0; r < rows.size(); ++r) views.push_back(row_texts[next++]);
  }
  MemberText text;
  text.stored = stored_tables_member(tables, text.rows);
  text.compact = compact_from_stored_json(text.stored);
  return text;
}

const Json PREVIOUS = parse_json(R"({
  "전체결과": [{"학번": "20101", "판정": "정상"}, {"학번": "20102", "판정": "정상"}, {"학번": 20103, "판정": "정상"}],
  "위계오류": [{"학번": "20102", "과목": "물리학Ⅱ"}],
  "미매칭자료": [{"구분": "학생", "학번/값": "20102.0", "내용": "옛 오류"}, {"구분": "과목", "내용": "학번 없음"}]
})");
const Json PARTIAL = parse_json(R"({
  "전체결과": [{"학번": "20102", "판정": "확인 필요"}, {"학번": "20101", "판정": "다른 학생"}],
  "미매칭자료": [],
  "추천과목상세": [{"학번": "20102.0", "추천과목": "화학Ⅰ"}]
})");

TEST(MergePartialAnalysisResults, ReplacesTheRequestedStudentsRowsSheetBySheet) {
  const std::set<std::string> requested = {"20102"};
  const Json merged = merge_partial_analysis_results(PREVIOUS, PARTIAL, requested);
  // Sheets of the previous results first, then those only the run has.
  std::vector<std::string> sheets;
  for (const auto& [sheet, rows] : merged.items()) sheets.push_back(sheet);
  EXPECT_EQ(sheets, (std::vector<std::string>{"전체결과", "위계오류", "미매칭자료", "추천과목상세"}));
  // Other students' rows stay in place, the requested student's new rows
  // follow; the run's row of a student not requested is dropped.
  EXPECT_EQ(merged["전체결과"], parse_json(R"([{"학번": "20101", "판정": "정상"}, {"학번": 20103, "판정": "정상"},
                                              {"학번": "20102", "판정": "확인 필요"}])"));
  // The requested student's old rows go even where the run gave him none;
  // "학번/값" names the student of a row without "학번", and a row of nobody stays.
  EXPECT_EQ(merged["위계오류"], Json::array());
  EXPECT_EQ(merged["미매칭자료"], parse_json(R"([{"구분": "과목", "내용": "학번 없음"}])"));
  EXPECT_EQ(merged["추천과목상세"], PARTIAL["추천과목상세"]);
}

TEST(MergedResultsText, IsTheSavedTextOfTheMergedResults) {
  const std::set<std::string> requested = {"20102", "20103"};
  const std::shared_ptr<MemberText> text = merged_results_text(PREVIOUS, saved_text(PREVIOUS), PARTIAL, requested);
  ASSERT_TRUE(text);
  const Json merged = merge_partial_analysis_results(PREVIOUS, PARTIAL, requested);
  EXPECT_EQ(text->stored, dump_stored_member(merged));
  EXPECT_EQ(text->compact, dump_compact_json(merged));

  // A text that does not hold the previous rows row by row is of no use.
  Json other = PREVIOUS;
  other["전체결과"].erase(0);
  EXPECT_FALSE(merged_results_text(PREVIOUS, saved_text(other), PARTIAL, requested));
}

TEST(AddVarnelErrors, ListsEachStudentWithAnErrorForAttentionOnce) {
  Json results = parse_json(R"({
    "전체결과": [{"학번": "20101", "판정": "정상", "확인 필요 사유": ""},
                {"학번": " 20102 ", "판정": "확인 필요", "확인 필요 사유": "학점 부족"},
                {"학번": "20103", "판정": "정상", "확인 필요 사유": ""}],
    "확인필요학생": [{"학번": "20103", "판정": "확인 필요"}]
  })");
  const Json errors = parse_json(R"([
    {"구분": "바넬", "학번": "20102.0", "내용": "과목 미매칭"},
    {"구분": "바넬", "학번/값": "20102", "내용": " 학기 없음 "},
    {"구분": "바넬", "학번": "20103", "내용": "과목 미매칭"},
    {"구분": "바넬", "학번": "20104", "내용": "학생 미매칭"}])");
  add_varnel_errors(results, errors);

  EXPECT_EQ(results["미매칭자료"], errors);
  // 20102 is listed once with both errors after his own reason; 20103 was
  // listed already; 20104 has no overall row; the overall rows stay.
  ASSERT_EQ(results["확인필요학생"].size(), 2u);
  EXPECT_EQ(results["확인필요학생"][1], parse_json(R"({"학번": " 20102 ", "판정": "확인 필요",
                                                    "확인 필요 사유": "학점 부족, 과목 미매칭, 학기 없음"})"));
  EXPECT_EQ(results["전체결과"][1]["확인 필요 사유"], "학점 부족");

  // In a run of some students only their errors count.
  Json partial = parse_json(R"({"전체결과": [{"학번": "20101", "판정": "정상"}]})");
  const std::set<std::string> requested = {"20103"};
  add_varnel_errors(partial, errors, &requested);
  EXPECT_EQ(partial["미매칭자료"], Json::array({errors[2]}));
  EXPECT_EQ(partial["확인필요학생"], Json::array());
}

}  // namespace
}  // namespace agent::state_rules
