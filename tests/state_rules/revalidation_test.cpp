// The revalidation of a project's editable records and the students an
// inspection names: the state operations alone (the editing API tests drive
// them through edits).
#include "agent/state_rules/revalidation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/core/failure.h"

namespace agent::state_rules {
namespace {

// Two students of the 2024 intake; grade 1's file could not be read, so its
// records are kept as they are; the applied step is a record short.
Json project_state() {
  return parse_json(R"({
    "project": {"admission_year": 2024, "target_grade": 2},
    "analysis_options": {"mode": "full"},
    "files": {"completed_1": {"name": "c1.xlsx"}},
    "curriculum_snapshot": {"selectable_by_grade": {"2": ["물리학Ⅰ", "화학Ⅰ"]}},
    "completed_inspections": {"completed_1": {"valid": false, "editable": false}},
    "editable_data": {
      "students": [
        {"student_id": "20101", "name": "김가나", "admission_year": 2024, "current_grade": 1,
         "career": "연구원", "university": "서울대학교", "major": "물리학과"},
        {"student_id": "20102.0", "name": " 이다라 ", "admission_year": 2024, "current_grade": 1,
         "career": "", "university": "고려대학교", "major": "화학과"}],
      "completed_1": [{"student_id": "20101", "name": "", "courses": ["국어"], "matched": true, "source_rows": []}],
      "completed_2": [],
      "applied": [{"student_id": "20101", "name": "", "courses": ["물리학Ⅰ"], "matched": true, "source_rows": []}]
    },
    "analysis_results": {"전체결과": [{"학번": "20101"}]}
  })");
}

TEST(RevalidateEditableState, JudgesEveryStepAndKeepsWhatItMayNotTouch) {
  Json state = project_state();
  const Json unreadable_records = state["editable_data"]["completed_1"];
  revalidate_editable_state(state);

  // The roster is cleaned and judged.
  EXPECT_EQ(state["editable_data"]["students"][1]["student_id"], "20102");
  EXPECT_EQ(state["editable_data"]["students"][1]["name"], "이다라");
  EXPECT_EQ(state["wizard_confirmations"]["career"], state["student_inspection"]["valid"]);
  // The unreadable grade-1 file keeps its records and inspection, unconfirmed.
  EXPECT_EQ(state["editable_data"]["completed_1"], unreadable_records);
  EXPECT_EQ(state["completed_inspections"]["completed_1"], (Json{{"valid", false}, {"editable", false}}));
  EXPECT_EQ(state["wizard_confirmations"]["completed_1"], false);
  // Grade 2 has neither file nor records: not judged.
  EXPECT_FALSE(state["wizard_confirmations"].contains("completed_2"));
  EXPECT_FALSE(state["completed_inspections"].contains("completed_2"));
  // 20102 applied for nothing: the applied step is judged for grade 2 and fails.
  EXPECT_EQ(state["applied_inspection"]["target_grade"], 2);
  EXPECT_EQ(state["wizard_confirmations"]["applied"], false);
  // The stored results stay; a missing summary is made empty.
  EXPECT_EQ(state["analysis_results"], (Json{{"전체결과", {{{"학번", "20101"}}}}}));
  EXPECT_EQ(state["analysis_summary"], Json::object());

  // Once more: the roster's inspection comes out as it was; grade 1's is
  // left alone, so the completed inspections are as they were too.
  std::vector<std::string> left_equal;
  revalidate_editable_state(state, nullptr, "", &left_equal);
  EXPECT_EQ(left_equal, (std::vector<std::string>{"student_inspection", "completed_inspections"}));
}

TEST(RevalidateEditableState, AProjectWithoutAdmissionYearFailsAndChangesNothing) {
  for (const Json& year : {Json(), Json(""), Json("미정")}) {
    Json state = project_state();
    state["project"]["admission_year"] = year;
    const Json before = state;
    try {
      revalidate_editable_state(state);
      ADD_FAILURE() << year.dump();
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), FailureKind::input);
      EXPECT_STREQ(failure.what(), "프로젝트의 입학년도가 설정되어 있지 않습니다.");
    }
    EXPECT_EQ(state, before) << year.dump();
  }
}

TEST(CollectInspectionErrorStudentIds, NamesFromEveryIssueList) {
  const Json inspection = parse_json(R"({
    "errors": [{"student_id": "20101.0"}, {"student_ids": ["20102", " ", 20103]},
               {"students": [{"student_id": "20104"}, "not a student"]}, "not an issue"],
    "warnings": [{"students": [{"student_id": "20105"}]}],
    "selection_errors": [{"student_id": "20106", "groups": []}],
    "unmatched_student_ids": ["20107"],
    "preview": [{"student_id": "20108"}]
  })");
  EXPECT_EQ(collect_inspection_error_student_ids(inspection),
            (std::set<std::string>{"20101", "20102", "20103", "20104", "20105", "20106"}));
  EXPECT_TRUE(collect_inspection_error_student_ids(Json::array({inspection})).empty());
  EXPECT_TRUE(collect_inspection_error_student_ids(Json{{"errors", "none"}}).empty());
}

}  // namespace
}  // namespace agent::state_rules
