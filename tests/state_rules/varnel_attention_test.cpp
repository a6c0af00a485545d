/*
 * Checks how the error rows of a Varnel check are added to an analysis's result tables. The
 * helpers build rows through the schema's own functions, so the tests work on the columns and key
 * order of real results. add_varnel_errors changes the results in place: it appends the errors to
 * 미매칭자료, then uses the 전체결과 rows to list students with errors in 확인필요학생. The tests therefore copy
 * the overall rows before the call and compare them afterwards.
 */
#include "agent/state_rules/varnel_attention.h"

#include <gtest/gtest.h>

#include "agent/schema/result_tables.h"

namespace agent::state_rules {
namespace {

// An overall row as an analysis writes it, with the columns the verdict is
// decided from.
Json overall_row(const std::string& id, const char* verdict, Json rate, const char* reason) {
  schema::OverallRow row;
  row.student = {id, "학생" + id, 2024, 2};
  row.match_basis = "대학+학과";
  row.recommended_count = 4;
  row.target_recommended_count = 4;
  // A null rate has to become an empty optional before the conversion, since reading null as a
  // double throws.
  row.rate = rate.is_null() ? std::nullopt : std::optional<double>(rate.get<double>());
  row.reason = reason;
  row.verdict = verdict;
  return schema::overall_row(std::move(row));
}

Json varnel_error(const std::string& id, const std::string& content, schema::ProblemLayout layout) {
  return schema::problem_row({"바넬 과목 미매칭", id, "학생", content}, layout);
}

TEST(VarnelAttentionTest, StudentsWithErrorsAreListedOnceWithTheirErrors) {
  Json results = Json::object();
  // 20101 is listed before the call and also has an error below. He must not be listed twice, and
  // his listed reason stays without the new error's text.
  results["확인필요학생"] = Json::array({overall_row("20101", "확인 필요", 75.0, "미신청 추천과목: 기하")});
  results["전체결과"] = Json::array({overall_row("20101", "확인 필요", 75.0, "미신청 추천과목: 기하"),
                                    overall_row("20102", "정상", 100.0, ""),
                                    overall_row("20103", "정상", 100.0, "학점 정보 없는 과목: 천문학"),
                                    overall_row("20104", "정상", 100.0, "")});
  results["미매칭자료"] = Json::array({schema::problem_row({"추천과목 미매칭", "20105", "학생", "진로=, 대학=, 학과="})});
  const Json before = results["전체결과"];
  const Json errors = Json::array({
      varnel_error("20101", "과목1 과목이 폐강 상태입니다.", schema::ProblemLayout::varnel_number_first),
      varnel_error("20102.0", "과목2 과목이 폐강 상태입니다.", schema::ProblemLayout::varnel_number_first),
      varnel_error("20102", "", schema::ProblemLayout::varnel_type_first),
      varnel_error("20103", "", schema::ProblemLayout::varnel_type_first),
  });
  add_varnel_errors(results, errors);

  // One row was there before and four errors are appended, also those without content.
  ASSERT_EQ(results["미매칭자료"].size(), 5u);
  EXPECT_EQ(results["미매칭자료"][1], errors[0]) << "appended as they are, key order kept";
  EXPECT_EQ(results["미매칭자료"][4], errors[3]);
  EXPECT_EQ(results["전체결과"], before) << "the overall rows stay";

  const Json& attention = results["확인필요학생"];
  ASSERT_EQ(attention.size(), 3u) << "20101 was listed already, 20104 has no error";
  EXPECT_EQ(attention[0]["확인 필요 사유"], "미신청 추천과목: 기하");
  EXPECT_EQ(attention[1]["학번"], "20102");
  EXPECT_EQ(attention[1]["판정"], "확인 필요");
  // "20102.0" and "20102" are one student, so his two errors give one row. The second has no
  // content and adds no trailing comma.
  EXPECT_EQ(attention[1]["확인 필요 사유"], "과목2 과목이 폐강 상태입니다.");
  // An error without content lists the student with the row's own reason.
  EXPECT_EQ(attention[2]["학번"], "20103");
  EXPECT_EQ(attention[2]["판정"], "확인 필요");
  EXPECT_EQ(attention[2]["확인 필요 사유"], "학점 정보 없는 과목: 천문학");
  // Both keys exist in the copied row, so assigning to them keeps their places among the columns.
  Json expected = before[2];
  expected["확인 필요 사유"] = "학점 정보 없는 과목: 천문학";
  expected["판정"] = "확인 필요";
  EXPECT_EQ(attention[2], expected) << "a copy of the overall row, columns in place";
}

TEST(VarnelAttentionTest, MissingTablesAreCreated) {
  Json results = Json::object();
  // Even without errors both tables are made, so readers find empty lists instead of missing
  // members.
  add_varnel_errors(results, Json::array());
  EXPECT_EQ(results, parse_json(R"({"미매칭자료": [], "확인필요학생": []})"));
  // The error is kept in 미매칭자료 although there is no overall row to copy for the attention list.
  add_varnel_errors(results, Json::array({varnel_error("20101", "x", schema::ProblemLayout::varnel_number_first)}));
  EXPECT_EQ(results["미매칭자료"].size(), 1u);
  EXPECT_TRUE(results["확인필요학생"].empty()) << "no overall row of the student";
}

}  // namespace
}  // namespace agent::state_rules
