#include "agent/analyzer/roster/layout_detection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>

#include "agent/analyzer/roster/similarity.h"
#include "agent/core/failure.h"
#include "agent/platform/xlsx_writer.h"
#include "support/temp_folder.h"
#include "support/failure_message.h"

namespace agent::analyzer {
namespace {

using agent::testing::input_failure_message;
using Values = std::vector<std::string>;
using platform::XlsxSheet;

// A roster of `count` students below the header 학번, 이름, 입학년도, 현재학년.
CellGrid plain_roster(size_t count) {
  CellGrid grid = {{"학번", "이름", "입학년도", "현재학년"}};
  const char* names[] = {"김철수", "이영희", "박민준", "최서연", "정하늘"};
  for (size_t i = 0; i < count; ++i) {
    grid.push_back({std::to_string(20101 + i), names[i % 5], "2024", "2"});
  }
  return grid;
}

TEST(SimilarityRatioTest, GestaltRatioWithEarliestLongestBlocks) {
  struct Case {
    const char* first;
    const char* second;
    double ratio;
  } cases[] = {
      {"학생번호", "학번", 4.0 / 6},
      {"", "", 1.0},
      {"abc", "", 0.0},
      {"abcd", "bcde", 0.75},
      {"studentid", "student_id", 18.0 / 19},
      // Equal longest blocks: the one starting earliest in the first text
      // ("ab" at 1, not "aa" at 4) decides what is left to match.
      {"babbaa", "aaaab", 4.0 / 11},
      {"abab", "abbbb", 6.0 / 9},
      // Repeated characters are never junk.
      {"aaaaaaaaaa", "aaaaa", 10.0 / 15},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(similarity_ratio(c.first, c.second), c.ratio) << c.first << " / " << c.second;
  }
}

TEST(LayoutDetectionTest, HeaderAliasScores) {
  struct Case {
    const char* header;
    AliasList aliases;
    int score;
  } cases[] = {
      {"학번", ID_CANDIDATES, 12},
      {" 학생 번호 ", ID_CANDIDATES, 12},
      {"Student-ID", ID_CANDIDATES, 6},       // studentid: 18/19 against student_id
      {"번호", ID_CANDIDATES, 8},             // contained in 학생번호
      {"학생번호(5자리)", ID_CANDIDATES, 8},  // contains 학생번호
      {"Student ID", NAME_CANDIDATES, 0},
      {"학생성멍", NAME_CANDIDATES, 3},       // 0.75 against 학생성명
      {"반", CLASS_CANDIDATES, 12},
      {"반", ID_CANDIDATES, 0},
      {"번지", NUMBER_CANDIDATES, 0},         // "번" is too short to count as contained
      {"Nonsense", NUMBER_CANDIDATES, 8},     // contains "no"
      {"", NAME_CANDIDATES, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(header_alias_score(c.header, c.aliases), c.score) << c.header;
}

TEST(LayoutDetectionTest, ValueScores) {
  EXPECT_DOUBLE_EQ(student_id_value_score({"20101", "20101.0", "2-01 01", "", "abc", "２０１０２"}), 4.0 / 5 * 7);
  EXPECT_DOUBLE_EQ(student_id_value_score({"123", "1234567890123", "123456789012"}), 1.0 / 3 * 7);
  EXPECT_DOUBLE_EQ(student_id_value_score({"", ""}), 0.0);
  // The ".0" goes only as it goes from any student number: after digits
  // alone. "2010-1.0" is read as that text, which is no student number.
  EXPECT_DOUBLE_EQ(student_id_value_score({"2010-1.0", "2010 1"}), 1.0 / 2 * 7);
  EXPECT_DOUBLE_EQ(student_name_value_score({"김철수", "김 철 수", "Kim", "김", "남궁민수민수민", ""}), 2.0 / 5 * 6);
  EXPECT_DOUBLE_EQ(student_name_value_score({}), 0.0);
  EXPECT_DOUBLE_EQ(integer_range_score({"1", "3.9", "4", "x", ""}, 1, 3), 2.0 / 4 * 6);
  EXPECT_DOUBLE_EQ(integer_range_score({"30", "-0.5"}, 1, 30), 1.0 / 2 * 6);
}

TEST(LayoutDetectionTest, SampleRowsSkipBlankRowsWithinThirtyRows) {
  CellGrid grid(40, Values{"", ""});
  grid[2] = {" ", "x"};
  grid[3] = {"\u3000", " "};
  grid[5] = {"y", ""};
  grid[31] = {"z", ""};  // the 31st row after the header: out of reach
  EXPECT_EQ(sample_data_row_indexes(grid, 0, 12), (std::vector<size_t>{2, 5}));
  EXPECT_EQ(sample_data_row_indexes(grid, 0, 1), (std::vector<size_t>{2}));
  EXPECT_EQ(sample_data_row_indexes(grid, 1, 12), (std::vector<size_t>{2, 5, 31}));
  EXPECT_TRUE(sample_data_row_indexes(grid, 39, 12).empty());
}

TEST(LayoutDetectionTest, PlainHeaderGivesSingleModeWithNineteenAndEighteen) {
  const CellGrid grid = plain_roster(8);
  // The student-number column scores 12 + 7 and the name column 12 + 6.
  EXPECT_DOUBLE_EQ(header_alias_score("학번", ID_CANDIDATES) + student_id_value_score({"20101", "20102"}), 19.0);
  EXPECT_DOUBLE_EQ(header_alias_score("이름", NAME_CANDIDATES) + student_name_value_score({"김철수"}), 18.0);

  const std::optional<Json> candidate = build_student_header_candidate(grid, "학생명단", 0);
  ASSERT_TRUE(candidate.has_value());
  const Json expected_head = parse_json(R"({"sheet_name": "학생명단", "header_row": 0, "excel_header_row": 1,
      "score": 37.0, "suggested_mapping": {"id_mode": "single", "student_id": 0, "name": 1}})");
  Json head = *candidate;
  head.erase("columns");
  head.erase("preview");
  EXPECT_EQ(head.dump(), expected_head.dump());

  ASSERT_EQ((*candidate)["columns"].size(), 4u);
  EXPECT_EQ((*candidate)["columns"][2].dump(),
            parse_json(R"({"index": 2, "excel_column": "C", "header": "입학년도",
                           "samples": ["2024", "2024", "2024", "2024", "2024"]})").dump());
  ASSERT_EQ((*candidate)["preview"].size(), 5u);
  EXPECT_EQ((*candidate)["preview"][0].dump(),
            parse_json(R"({"excel_row": 2, "student_id": "20101", "name": "김철수"})").dump());
  EXPECT_EQ((*candidate)["preview"][4]["excel_row"], 6);
}

TEST(LayoutDetectionTest, SplitNumbersGiveComponentsModeScoringTwentySix) {
  const CellGrid grid = {{"학년", "반", "번호", "이름", ""},
                         {"2", "1", "5", "김철수", ""},
                         {"2", "1", "6", "이영희", "전학"},
                         {"2", "10", "14", "박민준", ""}};
  const std::optional<Json> candidate = build_student_header_candidate(grid, "Sheet1", 0);
  ASSERT_TRUE(candidate.has_value());
  EXPECT_EQ((*candidate)["suggested_mapping"].dump(),
            parse_json(R"({"id_mode": "components", "grade": 0, "class": 1, "number": 2, "name": 3})").dump());
  // The best pair is 번호 as the student number (8) with the name column (18).
  EXPECT_DOUBLE_EQ((*candidate)["score"].get<double>(), 26.0);
  EXPECT_EQ((*candidate)["preview"][0]["student_id"], "20105");
  EXPECT_EQ((*candidate)["preview"][2]["student_id"], "21014");
  // The untitled column shows because one of its samples is not empty.
  ASSERT_EQ((*candidate)["columns"].size(), 5u);
  EXPECT_EQ((*candidate)["columns"][4]["header"], "(열 제목 없음)");
  EXPECT_EQ((*candidate)["columns"][4]["samples"], Json::array({"", "전학", ""}));
}

TEST(LayoutDetectionTest, AStudentNumberColumnBeatsSplitColumns) {
  const CellGrid grid = {{"학년", "반", "번호", "학번", "이름"},
                         {"2", "1", "1", "20101", "김철수"},
                         {"2", "1", "2", "20102", "이영희"}};
  const std::optional<Json> candidate = build_student_header_candidate(grid, "Sheet1", 0);
  ASSERT_TRUE(candidate.has_value());
  EXPECT_EQ((*candidate)["suggested_mapping"].dump(),
            parse_json(R"({"id_mode": "single", "student_id": 3, "name": 4})").dump());
  EXPECT_DOUBLE_EQ((*candidate)["score"].get<double>(), 37.0);
  EXPECT_EQ((*candidate)["preview"][1]["student_id"], "20102");
}

TEST(LayoutDetectionTest, CandidatesThatDoNotExist) {
  // Nothing below the header, a single column, a header row past the grid.
  EXPECT_FALSE(build_student_header_candidate({{"학번", "이름"}, {"", ""}}, "s", 0).has_value());
  EXPECT_FALSE(build_student_header_candidate({{"학번"}, {"20101"}}, "s", 0).has_value());
  EXPECT_FALSE(build_student_header_candidate(plain_roster(2), "s", 3).has_value());
  // Columns that match nothing still pair up, at a low score.
  const std::optional<Json> weak = build_student_header_candidate({{"가", "나"}, {"x", "y"}}, "s", 0);
  ASSERT_TRUE(weak.has_value());
  EXPECT_DOUBLE_EQ((*weak)["score"].get<double>(), 0.0);
  // Ties between columns go to the column further right.
  EXPECT_EQ((*weak)["suggested_mapping"].dump(),
            parse_json(R"({"id_mode": "single", "student_id": 1, "name": 0})").dump());
}

TEST(LayoutDetectionTest, ScoresRoundToHundredths) {
  // Seven values, three of them student numbers: 12 + 3/7 × 7 = 15 for the
  // number column, and two names of seven: 12 + 2/7 × 6 = 13.714... .
  CellGrid grid = {{"학번", "이름"}};
  for (int i = 0; i < 7; ++i) {
    grid.push_back({i < 3 ? std::to_string(20101 + i) : "x", i < 2 ? "김철수" : "y"});
  }
  const std::optional<Json> candidate = build_student_header_candidate(grid, "s", 0);
  ASSERT_TRUE(candidate.has_value());
  EXPECT_DOUBLE_EQ((*candidate)["score"].get<double>(), 28.71);
}

class LayoutDetectionFileTest : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& name, const std::vector<XlsxSheet>& sheets) {
    const std::filesystem::path path = folder_ / name;
    platform::write_xlsx_workbook(path, sheets);
    return path;
  }
  testing::TempFolder folder_;
};

TEST_F(LayoutDetectionFileTest, TitleAboveHeaderOnALaterSheet) {
  std::vector<std::vector<Json>> roster = {
      {"2025학년도 2학년 학생 명단"},
      {"※ 학번은 다섯 자리로 적습니다."},
      {},
      {"학번", "이름", "입학년도", "현재학년", "희망대학"},
  };
  const char* names[] = {"김철수", "이영희", "박민준", "최서연", "정하늘", "강바다"};
  for (int i = 0; i < 6; ++i) roster.push_back({20101 + i, names[i], 2024, 2, "가나대학교"});
  const auto path = write("roster.xlsx", {{"안내", {{"이 파일은 학생 명단입니다."}, {"문의: 교무부"}}}, {"명단", roster}});

  const Json result = detect_student_upload_layout(path);
  EXPECT_EQ(result["detected"], true);
  EXPECT_EQ(result["requires_confirmation"], true);
  const Json& best = result["best_candidate"];
  EXPECT_EQ(best["sheet_name"], "명단");
  EXPECT_EQ(best["header_row"], 3);
  EXPECT_EQ(best["excel_header_row"], 4);
  EXPECT_DOUBLE_EQ(best["score"].get<double>(), 37.0);
  EXPECT_EQ(best["suggested_mapping"].dump(), parse_json(R"({"id_mode": "single", "student_id": 0, "name": 1})").dump());
  EXPECT_EQ(result["header_candidates"][0], best);
  ASSERT_EQ(result["header_candidates"].size(), 5u);

  // The title and note rows are candidates too, but lose 8 points each for
  // their single header text and rank below the header row.
  double previous = 1e9;
  for (const Json& candidate : result["header_candidates"]) {
    EXPECT_LE(candidate["score"].get<double>(), previous);
    previous = candidate["score"].get<double>();
  }
  bool title_seen = false;
  const Json all = detect_student_upload_layout(path, 60, 100);
  for (const Json& candidate : all["header_candidates"]) {
    if (candidate["sheet_name"] == "명단" && candidate["header_row"] == 0) {
      title_seen = true;
      EXPECT_LT(candidate["score"].get<double>(), 37.0 - 8);
    }
  }
  EXPECT_TRUE(title_seen);
  // A limit below one still keeps the best candidate.
  EXPECT_EQ(detect_student_upload_layout(path, 60, 0)["header_candidates"].size(), 1u);
  // Scanning only the first three rows never reaches the header.
  EXPECT_NE(detect_student_upload_layout(path, 3)["best_candidate"]["header_row"], 3);
}

TEST_F(LayoutDetectionFileTest, EqualScoresKeepTheFirstSheetAndUpperRow) {
  const std::vector<std::vector<Json>> same = {{"가", "나"}, {"x", "y"}, {"z", "w"}};
  const auto path = write("tie.xlsx", {{"첫째", same}, {"둘째", same}});
  const Json result = detect_student_upload_layout(path);
  ASSERT_EQ(result["header_candidates"].size(), 4u);
  EXPECT_EQ(result["best_candidate"]["sheet_name"], "첫째");
  EXPECT_EQ(result["best_candidate"]["header_row"], 0);
  EXPECT_EQ(result["header_candidates"][1]["sheet_name"], "첫째");
  EXPECT_EQ(result["header_candidates"][1]["header_row"], 1);
  EXPECT_EQ(result["header_candidates"][2]["sheet_name"], "둘째");
}

TEST_F(LayoutDetectionFileTest, NoCandidateFails) {
  const auto empty = write("empty.xlsx", {{"Sheet1", {}}});
  EXPECT_EQ(input_failure_message([&] { detect_student_upload_layout(empty); }), "학생정보 파일에서 헤더 후보를 찾지 못했습니다.");
  const auto one_column = write("one.xlsx", {{"Sheet1", {{"학번"}, {20101}, {20102}}}, {"빈 시트", {}}});
  EXPECT_EQ(input_failure_message([&] { detect_student_upload_layout(one_column); }),
            "학생정보 파일에서 헤더 후보를 찾지 못했습니다.");
  const auto not_a_workbook = folder_ / "note.xlsx";
  std::ofstream(not_a_workbook) << "not a workbook";
  const std::string message = input_failure_message([&] { detect_student_upload_layout(not_a_workbook); });
  EXPECT_NE(message, "(no failure)");
  EXPECT_NE(message, "학생정보 파일에서 헤더 후보를 찾지 못했습니다.");
}

TEST_F(LayoutDetectionFileTest, ThousandsOfRowsAreScoredOnTheirFirstRows) {
  std::vector<std::vector<Json>> roster = {{"학년", "반", "번호", "이름", "진로희망"}};
  for (int i = 0; i < 6000; ++i) roster.push_back({2, 1 + i / 40 % 30, 1 + i % 40, "홍길동", "교사"});
  const auto path = write("large.xlsx", {{"Sheet1", roster}});
  const Json result = detect_student_upload_layout(path);
  EXPECT_EQ(result["best_candidate"]["suggested_mapping"]["id_mode"], "components");
  EXPECT_EQ(result["best_candidate"]["preview"][0]["student_id"], "20101");
  // Every one of the first 60 rows is a candidate; five are kept.
  EXPECT_EQ(result["header_candidates"].size(), 5u);
}

}  // namespace
}  // namespace agent::analyzer
