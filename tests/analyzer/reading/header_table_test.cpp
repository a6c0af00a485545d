#include "agent/analyzer/reading/header_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "agent/core/failure.h"
#include "support/failure_message.h"

namespace agent::analyzer {
namespace {

using agent::testing::input_failure_message;
using Names = std::vector<std::string>;

TEST(HeaderTableTest, HeaderRowIsTheFirstRowWithMostHeaderWords) {
  struct Case {
    const char* label;
    CellGrid grid;
    size_t header_row;
  } cases[] = {
      {"title, note and blank row above the header",
       {{"2025학년도 학생 명단", "", ""}, {"※ 학번은 5자리", "", ""}, {"", "", ""}, {"학번", "이름", "입학년도"},
        {"20101", "김철수", "2024"}},
       3},
      {"no row holds two header words", {{"제목"}, {"학번"}, {"20101"}}, 0},
      {"the same word twice counts once", {{"메모", ""}, {"학번", "학번"}}, 0},
      {"aliases with the same comparison form count once", {{""}, {"학생 번호", "학생번호"}}, 0},
      {"different aliases of one list both count", {{""}, {"학생 번호", "학번"}}, 1},
      {"blanks inside a word do not matter", {{""}, {" 학 번 ", "성 명"}}, 1},
      {"class and number aliases are not header words", {{""}, {"반", "번호", "학번"}}, 0},
      {"the further words count", {{"x"}, {"대학명", "학과명", "추천과목"}}, 1},
      {"the highest score wins over earlier rows", {{"x"}, {"학번", "이름"}, {"과목명", "학년"}, {"학번", "이름", "학년"}}, 3},
      {"equal best scores: the earlier row", {{"x"}, {"학번", "이름"}, {"과목명", "학년"}}, 1},
      {"cells holding only blanks are not words", {{"  ", "\u3000"}, {"학번", "이름"}}, 1},
      {"an empty grid", {}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(find_excel_header_row(c.grid), c.header_row) << c.label;

  // Only the first 30 rows are searched.
  CellGrid late(31, std::vector<std::string>{"", ""});
  late[30] = {"학번", "이름"};
  EXPECT_EQ(find_excel_header_row(late), 0u);
  late[29] = {"학번", "이름"};
  EXPECT_EQ(find_excel_header_row(late), 29u);
}

TEST(HeaderTableTest, UniqueHeadersNumberRepeatsAndNameEmptyColumns) {
  struct Case {
    Names headers;
    Names names;
  } cases[] = {
      {{"반", "반", "반"}, {"반", "반_1", "반_2"}},
      {{"학번", "", "이름", ""}, {"학번", "Unnamed:1", "이름", "Unnamed:3"}},
      {{" 이름 ", "이름", "\u3000"}, {"이름", "이름_1", "Unnamed:2"}},
      {{"a", "b", "a", "b", "a"}, {"a", "b", "a_1", "b_1", "a_2"}},
      // A name is never handed out twice, even where a header spells a
      // suffixed form itself.
      {{"반", "반_1", "반"}, {"반", "반_1", "반_2"}},
      {{"반", "반", "반_1"}, {"반", "반_1", "반_1_1"}},
      {{"Unnamed:1", ""}, {"Unnamed:1", "Unnamed:1_1"}},
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(make_unique_headers(c.headers), c.names);
}

TEST(HeaderTableTest, TableKeepsNonBlankRowsBelowTheHeaderUntrimmed) {
  CellGrid grid = {
      {"학생 명단", "", "", ""},
      {"학번", "이름", "반", "반"},
      {" 20101 ", "김철수\n", "1", ""},
      {"", "  ", "\u3000", ""},  // blank after trimming: dropped
      {"", "", "", ""},
      {"20102", "", "", "비고"},
  };
  for (bool moved : {false, true}) {
    CellGrid copy = grid;
    HeaderTable table = moved ? build_header_table(std::move(copy)) : build_header_table(copy);
    EXPECT_EQ(table.columns(), (Names{"학번", "이름", "반", "반_1"}));
    ASSERT_EQ(table.row_count(), 2u);
    EXPECT_EQ(table.rows()[0], (Names{" 20101 ", "김철수\n", "1", ""}));
    EXPECT_EQ(table.rows()[1], (Names{"20102", "", "", "비고"}));
    EXPECT_EQ(table.cell(1, "반_1"), "비고");
    EXPECT_EQ(table.cell(0, 1), "김철수\n");
    EXPECT_EQ(table.cell(0, "없는 열"), "");
    EXPECT_EQ(table.column_index("반"), 2u);
    EXPECT_FALSE(table.has_column("반_2"));
  }
}

TEST(HeaderTableTest, ChosenHeaderRowAndRaggedGrids) {
  CellGrid grid = {{"a", "b"}, {"학번"}, {"1", "2", "3"}};
  HeaderTable table = build_header_table(grid, 1);
  EXPECT_EQ(table.columns(), (Names{"학번", "Unnamed:1", "Unnamed:2"}));
  ASSERT_EQ(table.row_count(), 1u);
  EXPECT_EQ(table.rows()[0], (Names{"1", "2", "3"}));

  HeaderTable last = build_header_table(grid, 2);  // a header on the last row has no data
  EXPECT_EQ(last.columns(), (Names{"1", "2", "3"}));
  EXPECT_TRUE(last.empty());

  HeaderTable short_rows = build_header_table(CellGrid{{"a", "b", "c"}, {"x"}}, 0);
  ASSERT_EQ(short_rows.row_count(), 1u);
  EXPECT_EQ(short_rows.rows()[0], (Names{"x", "", ""}));
}

TEST(HeaderTableTest, HeaderRowOutsideTheGridFails) {
  const std::string message = "선택한 헤더 행이 올바르지 않습니다.";
  CellGrid grid = {{"학번"}, {"20101"}};
  EXPECT_EQ(input_failure_message([&] { build_header_table(grid, -1); }), message);
  EXPECT_EQ(input_failure_message([&] { build_header_table(grid, 2); }), message);
  EXPECT_EQ(input_failure_message([&] { build_header_table(CellGrid{}); }), message);
  EXPECT_EQ(input_failure_message([&] { build_header_table(CellGrid{}, 0); }), message);
}

TEST(HeaderTableTest, FindColumnTriesAliasesInPriorityOrderOnComparisonForms) {
  struct Case {
    Names columns;
    std::optional<std::string> found;
  } cases[] = {
      {{"번호", "학생 번호", "성명"}, "학생 번호"},
      {{"학생번호", "학번"}, "학번"},           // the first alias wins over column order
      {{"학번", "학 번"}, "학 번"},             // same comparison form: the later column
      {{"학생-ID"}, "학생-ID"},
      {{"Student-ID"}, std::nullopt},           // the hyphen goes but student_id keeps its underscore
      {{"STUDENT_ID "}, "STUDENT_ID "},
      {{"학번(필수)", "새학번"}, std::nullopt},  // no substring matching
      {{}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(find_column(c.columns, ID_CANDIDATES, false), c.found);

  HeaderTable table({"반", "성명", "Unnamed:2"}, {});
  EXPECT_EQ(find_column(table, NAME_CANDIDATES), "성명");
  EXPECT_EQ(find_column(table, CLASS_CANDIDATES), "반");
}

TEST(HeaderTableTest, MissingRequiredColumnNamesAliasesAndColumns) {
  HeaderTable table({"반", "성명", "Unnamed:2"}, {});
  EXPECT_EQ(input_failure_message([&] { find_column(table, ID_CANDIDATES); }),
            "필수 열을 찾지 못했습니다: 학번, 학생번호, 학생 번호, 학생ID, 학생 ID, 학적번호, 개인번호, student_id"
            "\n\n현재 읽은 파일의 열 목록:\n반, 성명, Unnamed:2");
  EXPECT_EQ(input_failure_message([&] { find_column(Names{}, COURSE_CANDIDATES); }),
            "필수 열을 찾지 못했습니다: 과목명, 수강과목, 신청과목, 교과목, course\n\n현재 읽은 파일의 열 목록:\n");
}

TEST(HeaderTableTest, MappedColumnsByPosition) {
  HeaderTable table({"학번", "이름", "반"}, {});
  struct Case {
    Json value;
    std::optional<std::string> column;  // nullopt: the failure below
    const char* failure;
  } cases[] = {
      {Json(1), "이름", nullptr},
      {Json(1.9), "이름", nullptr},
      {Json(-0.5), "학번", nullptr},
      {Json("2"), "반", nullptr},
      {Json(" +2\t"), "반", nullptr},
      {Json("０"), "학번", nullptr},
      {Json(3), std::nullopt, "name 열이 파일 범위를 벗어났습니다."},
      {Json(-1), std::nullopt, "name 열이 파일 범위를 벗어났습니다."},
      {Json("-1"), std::nullopt, "name 열이 파일 범위를 벗어났습니다."},
      {Json(1e300), std::nullopt, "name 열이 파일 범위를 벗어났습니다."},
      {Json(std::numeric_limits<uint64_t>::max()), std::nullopt, "name 열이 파일 범위를 벗어났습니다."},
      {Json("99999999999999999999"), std::nullopt, "name 열이 파일 범위를 벗어났습니다."},
      {Json("1.5"), std::nullopt, "name 열 번호가 올바르지 않습니다."},
      {Json("첫째"), std::nullopt, "name 열 번호가 올바르지 않습니다."},
      {Json(" "), std::nullopt, "name 열 번호가 올바르지 않습니다."},
      {Json(true), std::nullopt, "name 열 번호가 올바르지 않습니다."},
      {Json::array({1}), std::nullopt, "name 열 번호가 올바르지 않습니다."},
      {Json(std::nan("")), std::nullopt, "name 열 번호가 올바르지 않습니다."},
  };
  for (const Case& c : cases) {
    Json mapping = {{"name", c.value}};
    if (c.column) {
      EXPECT_EQ(mapped_table_column(table, mapping, "name"), c.column) << c.value.dump();
    } else {
      EXPECT_EQ(input_failure_message([&] { mapped_table_column(table, mapping, "name"); }), c.failure) << c.value.dump();
    }
  }
}

TEST(HeaderTableTest, UnchosenMappedColumnIsNullUnlessRequired) {
  HeaderTable table({"학번", "이름"}, {});
  for (const Json& mapping : {Json::object(), Json{{"student_id", nullptr}}, Json{{"student_id", ""}},
                              Json{{"name", 0}}, Json(nullptr)}) {
    EXPECT_EQ(mapped_table_column(table, mapping, "student_id"), std::nullopt) << mapping.dump();
    EXPECT_EQ(input_failure_message([&] { mapped_table_column(table, mapping, "student_id", true); }),
              "student_id 열이 선택되지 않았습니다.")
        << mapping.dump();
  }
}

}  // namespace
}  // namespace agent::analyzer
