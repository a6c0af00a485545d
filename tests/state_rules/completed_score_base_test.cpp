// The base records of grade-report imports following the other changes of a
// completed step: the state operations alone (the API tests drive them
// through uploads and edits).
#include "agent/state_rules/completed_score_base.h"

#include <gtest/gtest.h>

#include "agent/core/json.h"

namespace agent::state_rules {
namespace {

Json state_with(const Json& imports, const Json& bases) {
  Json state = parse_json(R"({
    "curriculum_snapshot": {},
    "editable_data": {
      "students": [{"student_id": "20101", "name": "김가나"}, {"student_id": "20102", "name": "이다라"}],
      "completed_1": [{"student_id": "20101", "name": "김가나", "courses": ["미술"], "matched": true, "source_rows": [2]}]
    },
    "completed_inspections": {"completed_1": {"valid": true, "editable": true}}
  })");
  if (!imports.is_null()) state["completed_score_imports"] = imports;
  if (!bases.is_null()) state["completed_score_base_records"] = bases;
  return state;
}

const Json IMPORTS = parse_json(R"({"2024-1-1": {"completed_grade": 1, "records": [
  {"student_id": "20101", "courses": ["국어"], "source_rows": [6]},
  {"student_id": "20102", "courses": ["수학", "국어"], "source_rows": [7]}]}})");
const Json OLD_BASE = parse_json(R"({"completed_1": [{"student_id": "20101", "courses": ["한국사"]}]})");

TEST(AdoptCompletedRecordsAsBase, NewRecordsBecomeTheBaseAndTheImportsStay) {
  // No import and no base: nothing to keep in step.
  Json untouched = state_with(Json(), Json());
  const Json before = untouched;
  EXPECT_FALSE(adopt_completed_records_as_base(untouched, "completed_1", "재등록"));
  EXPECT_EQ(untouched, before);

  // Imports: the new records are the base, the imports are added at once.
  Json state = state_with(IMPORTS, OLD_BASE);
  const std::optional<Json> rebuilt = adopt_completed_records_as_base(state, "completed_1", "재등록");
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(state["completed_score_base_records"]["completed_1"][0]["courses"], Json{"미술"});
  EXPECT_EQ(state["editable_data"]["completed_1"][0]["courses"], (Json{"미술", "국어"}));
  EXPECT_EQ((*rebuilt)["changed_student_ids"], (Json{"20101", "20102"}));
  EXPECT_EQ(state["analysis_pending_students"]["20102"]["reasons"], Json{"재등록"});

  // A file that could not be read: the base follows (empty), no rebuild
  // covers the step's failure.
  for (const Json& inspection : {parse_json(R"({"valid": false, "editable": false})"), parse_json(R"({"valid": false})")}) {
    Json unreadable = state_with(IMPORTS, OLD_BASE);
    unreadable["editable_data"]["completed_1"] = Json::array();
    unreadable["completed_inspections"]["completed_1"] = inspection;
    EXPECT_FALSE(adopt_completed_records_as_base(unreadable, "completed_1", "재등록"));
    EXPECT_EQ(unreadable["completed_score_base_records"]["completed_1"], Json::array());
    EXPECT_EQ(unreadable["editable_data"]["completed_1"], Json::array());
    EXPECT_EQ(unreadable["completed_inspections"]["completed_1"], inspection);
  }

  // A base left from imports that were all deleted follows too, so that the
  // next first import starts from the new records.
  Json deleted = state_with(Json::object(), OLD_BASE);
  EXPECT_FALSE(adopt_completed_records_as_base(deleted, "completed_1", "재등록"));
  EXPECT_EQ(deleted["completed_score_base_records"]["completed_1"][0]["courses"], Json{"미술"});
  EXPECT_FALSE(adopt_completed_records_as_base(deleted, "applied", "재등록"));
}

TEST(KeepHandEditInCompletedScoreBase, AddedCoursesJoinTheBaseRemovedOnesLeaveEverything) {
  Json state = state_with(IMPORTS, OLD_BASE);
  const Json before = parse_json(R"([
    {"student_id": "20101", "courses": ["한국사", "국어"]},
    {"student_id": "20102", "courses": ["수학", "국어"]}])");
  state["editable_data"]["completed_1"] = parse_json(R"([
    {"student_id": "20101", "courses": ["한국사", "국 어", "정보"]},
    {"student_id": "20102", "courses": ["국어"]}])");
  keep_hand_edit_in_completed_score_base(state, "completed_1", before);
  EXPECT_EQ(state["completed_score_base_records"]["completed_1"],
            parse_json(R"([{"student_id": "20101", "courses": ["한국사", "정보"]}])"))
      << "국 어 is 국어 by the rebuild's key: no change";
  EXPECT_EQ(state["completed_score_imports"]["2024-1-1"]["records"][1]["courses"], Json{"국어"});
  EXPECT_EQ(state["completed_score_imports"]["2024-1-1"]["records"][0]["courses"], Json{"국어"});

  // A step without imports or base: nothing is created.
  Json plain = state_with(Json(), Json());
  keep_hand_edit_in_completed_score_base(plain, "completed_1", Json::array());
  EXPECT_FALSE(plain.contains("completed_score_base_records"));
  EXPECT_FALSE(plain.contains("completed_score_imports"));
}

TEST(RenumberCompletedScoreStudent, BaseImportsAndPreviewFollow) {
  Json state = state_with(IMPORTS, OLD_BASE);
  state["completed_grade_report_preview"] = parse_json(R"({
    "auto_matches": [{"student_id": "20101"}],
    "ambiguous_groups": [{"current_candidates": [{"student_id": "20102"}, {"student_id": "20101"}]}]})");
  renumber_completed_score_student(state, "20101", "20199");
  EXPECT_EQ(state["completed_score_base_records"]["completed_1"][0]["student_id"], "20199");
  EXPECT_EQ(state["completed_score_imports"]["2024-1-1"]["records"][0]["student_id"], "20199");
  EXPECT_EQ(state["completed_score_imports"]["2024-1-1"]["records"][1]["student_id"], "20102");
  EXPECT_EQ(state["completed_grade_report_preview"]["auto_matches"][0]["student_id"], "20199");
  EXPECT_EQ(state["completed_grade_report_preview"]["ambiguous_groups"][0]["current_candidates"][1]["student_id"], "20199");
}

}  // namespace
}  // namespace agent::state_rules
