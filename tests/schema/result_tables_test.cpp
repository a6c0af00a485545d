#include "agent/schema/result_tables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace agent::schema {
namespace {

std::vector<std::string> keys_of(const Json& row) {
  std::vector<std::string> keys;
  for (auto it = row.begin(); it != row.end(); ++it) keys.push_back(it.key());
  return keys;
}

template <size_t N>
std::vector<std::string> names(const std::array<std::string_view, N>& columns) {
  return {columns.begin(), columns.end()};
}

// Each builder writes exactly its table's columns, in the listed order: the
// results workbook and the stored state take the order from the rows.
TEST(ResultTablesTest, BuildersWriteTheListedColumnsInOrder) {
  EXPECT_EQ(keys_of(overall_row({})), names(OVERALL_COLUMNS));
  EXPECT_EQ(keys_of(hierarchy_row({})), names(HIERARCHY_COLUMNS));
  EXPECT_EQ(keys_of(recommendation_detail_row({})), names(RECOMMENDATION_DETAIL_COLUMNS));
  EXPECT_EQ(keys_of(problem_row({})), names(PROBLEM_COLUMNS));
  EXPECT_EQ(names(RESULT_TABLES),
            (std::vector<std::string>{"확인필요학생", "위계오류", "전체결과", "추천과목상세", "미매칭자료"}));
}

TEST(ResultTablesTest, OverallRowWritesListsJsonTextAndMarks) {
  OverallRow row;
  row.student = {"20101", "김하나", 2024, 2};
  row.satisfied_count = 3;
  row.rate = 75.0;
  row.graduation_checked = true;
  row.selection_summaries = {"과학 부족 (...)", "사회 초과 (...)"};
  row.applied_courses = {"기하", "물리학Ⅱ"};
  row.current_group_credits = Json{{"국어", 8}, {"수학", 4}};
  row.varnel_records = Json::array({{{"과목", "천문학"}}});
  const Json out = overall_row(std::move(row));
  EXPECT_EQ(out[column::SATISFIED_COUNT], 3);
  EXPECT_EQ(out[column::APPLIED_INCLUDED_COUNT], 3) << "the satisfied count, written twice";
  EXPECT_EQ(out[column::RATE], 75.0);
  EXPECT_TRUE(out[column::CUMULATIVE_RATE].is_null());
  EXPECT_EQ(out[column::GRADUATION_CHECKED], "O");
  EXPECT_EQ(out[column::SELECTION_ERROR_SUMMARY], "과학 부족 (...) / 사회 초과 (...)");
  EXPECT_EQ(out[column::APPLIED_COURSES], "기하, 물리학Ⅱ");
  EXPECT_EQ(out[column::CURRENT_GROUP_CREDITS], R"({"국어": 8, "수학": 4})");
  EXPECT_EQ(out[column::VARNEL_RECORDS], R"([{"과목": "천문학"}])");
}

TEST(ResultTablesTest, DetailAndHierarchyRows) {
  RecommendationDetailRow detail;
  detail.course = "미적분Ⅱ";
  detail.applied = true;
  Json out = recommendation_detail_row(detail);
  EXPECT_EQ(out[column::OFFERED_GRADES], "미개설");
  EXPECT_EQ(out[column::APPLIED_MARK], "O");
  EXPECT_EQ(out[column::COMPLETED_MARK], "");
  detail.offered_grades = {"2", "3"};
  EXPECT_EQ(recommendation_detail_row(detail)[column::OFFERED_GRADES], "2, 3");

  const Json hierarchy = hierarchy_row({{"20101", "김하나", 2024, 2}, "물리학Ⅱ", {"물리학", "미적분Ⅰ"}, {"물리학"}});
  EXPECT_EQ(hierarchy[column::PREREQUISITES], "물리학, 미적분Ⅰ");
  EXPECT_EQ(hierarchy[column::MISSING_PREREQUISITES], "물리학");
  EXPECT_EQ(hierarchy[column::VERDICT], "위계 확인 필요");
}

// The analysis and the Varnel step write "미매칭자료" rows in different key
// orders. Results already stored hold all three, and the results workbook
// takes its columns from the first row that names each key, so each stays
// as it is stored; the row's student is found in every one.
TEST(ResultTablesTest, ProblemRowsKeepTheirStoredKeyOrders) {
  const ProblemRow row{"바넬 과목 미매칭", "20104", "박넷", "과목4 과목을 해당 학기 중앙 DB에서 찾지 못했습니다."};
  const struct {
    ProblemLayout layout;
    std::vector<std::string> keys;
  } cases[] = {
      {ProblemLayout::analysis, {"유형", "학번/값", "이름", "내용"}},
      {ProblemLayout::varnel_type_first, {"유형", "학번", "학번/값", "이름", "내용"}},
      {ProblemLayout::varnel_number_first, {"학번", "학번/값", "이름", "유형", "내용"}},
  };
  for (const auto& c : cases) {
    const Json out = problem_row(row, c.layout);
    EXPECT_EQ(keys_of(out), c.keys);
    EXPECT_EQ(out[column::PROBLEM_TYPE], row.type);
    EXPECT_EQ(out[column::PROBLEM_VALUE], "20104");
    EXPECT_EQ(out[column::PROBLEM_CONTENT], row.content);
    EXPECT_EQ(result_row_student_id(out), "20104");
  }
}

TEST(ResultTablesTest, RowStudentIdPrefersTheStudentNumberColumn) {
  EXPECT_EQ(result_row_student_id(Json{{"학번", "20101.0"}, {"학번/값", "99999"}}), "20101");
  EXPECT_EQ(result_row_student_id(Json{{"학번/값", " 20102 "}}), "20102");
  EXPECT_EQ(result_row_student_id(Json{{"이름", "김하나"}}), "");
  EXPECT_EQ(result_row_student_id(Json::array()), "");
}

// The records of "바넬과목정보" come in the analysis's order and in the order
// that marking a registration between analyses writes; both are stored.
TEST(ResultTablesTest, VarnelRecordsInBothStoredOrders) {
  auto record = [] {
    VarnelRecord r;
    r.registration_id = "r1";
    r.period_key = "2025-1";
    r.school_id = "s1";
    r.course = "천문학";
    r.credits = 2;
    r.status = "수강중";
    return r;
  };
  const Json analysis = varnel_record_json(record(), VarnelRecordOrder::analysis);
  EXPECT_EQ(keys_of(analysis),
            (std::vector<std::string>{"등록ID", "학기키", "학교ID", "과목", "표시과목", "교과군", "학점", "이수학년",
                                      "실제수강학년", "이수학기", "운영학년도", "이수상태", "유형", "중심학교"}));
  const Json marked = varnel_record_json(record(), VarnelRecordOrder::registration);
  EXPECT_EQ(keys_of(marked),
            (std::vector<std::string>{"과목", "표시과목", "교과군", "학점", "이수학년", "실제수강학년", "이수학기",
                                      "운영학년도", "이수상태", "유형", "중심학교", "등록ID", "학기키", "학교ID"}));
  EXPECT_EQ(analysis[varnel_record::DISPLAY_COURSE], "(바)천문학");
  for (auto it = analysis.begin(); it != analysis.end(); ++it) {
    EXPECT_EQ(marked[it.key()], it.value()) << it.key() << ": the same record whatever the order";
  }
  VarnelRecord nameless = record();
  nameless.course.clear();
  EXPECT_EQ(varnel_record_json(std::move(nameless), VarnelRecordOrder::registration)[varnel_record::DISPLAY_COURSE], "");
}

}  // namespace
}  // namespace agent::schema
