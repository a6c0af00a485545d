// Header alias scores of long header texts: the similarity shortcut for texts
// too long to resemble any alias must give the scores the full comparison
// gives, right at the length where resemblance stops being possible.
#include <gtest/gtest.h>

#include <string>

#include "agent/analyzer/roster/layout_detection.h"
#include "agent/analyzer/roster/similarity.h"

namespace agent::analyzer {
namespace {

TEST(HeaderAliasLongTextTest, ScoresAtTheEdgeOfResemblance) {
  struct Case {
    std::string header;
    AliasList aliases;
    int score;
  } cases[] = {
      // 17 characters against the 10 of student_id: the alias matched in two
      // blocks gives 20 / 27 = 0.74, still a resemblance.
      {"student_ixxxxxxxd", ID_CANDIDATES, 3},
      // One more character and 20 / 28 falls below 0.72.
      {"student_ixxxxxxxxd", ID_CANDIDATES, 0},
      // Hangul counts by character, not by byte: 학생성명 (4) against a header
      // of 7 matched in 4 characters is 8 / 11 = 0.73.
      {"학생가성나명다", NAME_CANDIDATES, 3},
      {"학생가성나명다라", NAME_CANDIDATES, 0},
      // A long text that contains an alias still scores 8.
      {std::string(3000, 'x') + "학번", ID_CANDIDATES, 8},
      {std::string(3000, 'x'), ID_CANDIDATES, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(header_alias_score(c.header, c.aliases), c.score) << c.header;
  EXPECT_NEAR(similarity_ratio("student_ixxxxxxxd", "student_id"), 20.0 / 27, 1e-12);
  EXPECT_NEAR(similarity_ratio("학생가성나명다", "학생성명"), 8.0 / 11, 1e-12);
}

TEST(HeaderAliasLongTextTest, SheetOfLongTextsStillGivesItsCandidates) {
  // Header rows full of long notes: every row is still a candidate and the
  // real header below them still wins.
  const std::string note = "안내 " + std::string(20000, 'x');
  CellGrid grid(40, std::vector<std::string>(30, note));
  grid.push_back(std::vector<std::string>(30, ""));
  grid.back()[0] = "학번";
  grid.back()[1] = "이름";
  for (int i = 0; i < 5; ++i) {
    std::vector<std::string> row(30, "");
    row[0] = std::to_string(20101 + i);
    row[1] = "김철수";
    grid.push_back(row);
  }
  const std::optional<Json> title = build_student_header_candidate(grid, "s", 0);
  ASSERT_TRUE(title.has_value());
  const std::optional<Json> header = build_student_header_candidate(grid, "s", 40);
  ASSERT_TRUE(header.has_value());
  EXPECT_DOUBLE_EQ((*header)["score"].get<double>(), 37.0);
  EXPECT_LT((*title)["score"].get<double>(), 37.0);
}

}  // namespace
}  // namespace agent::analyzer
