// The base records of grade-report imports following the other changes of a
// completed step, and the rebuild from base and imports: the state operations
// alone (the API tests drive them through uploads, edits and grade reports).
#include "agent/state_rules/completed_score_base.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/core/json.h"
#include "agent/core/text_forms.h"

namespace agent::state_rules {
namespace {

// A null argument leaves its member out of the state, which differs from an empty object: the
// tests need both a step that never had imports and one whose imports were deleted. Student 20102
// is on the roster but has no completed_1 record, so a rebuild has to make one for him.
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

// The import adds 국어 to a record that 20101 has and brings 20102 courses where he has no record,
// so one rebuild covers both kinds of change.
const Json IMPORTS = parse_json(R"({"2024-1-1": {"completed_grade": 1, "records": [
  {"student_id": "20101", "courses": ["국어"], "source_rows": [6]},
  {"student_id": "20102", "courses": ["수학", "국어"], "source_rows": [7]}]}})");
// 한국사 is in neither the records nor the imports, so finding it after a call shows that the old
// base was still in use.
const Json OLD_BASE = parse_json(R"({"completed_1": [{"student_id": "20101", "courses": ["한국사"]}]})");

TEST(AdoptCompletedRecordsAsBase, NewRecordsBecomeTheBaseAndTheImportsStay) {
  // No import and no base: nothing to keep in step.
  Json untouched = state_with(Json(), Json());
  const Json before = untouched;
  EXPECT_FALSE(adopt_completed_records_as_base(untouched, "completed_1", "재등록"));
  EXPECT_EQ(untouched, before);

  // Imports: the new records are the base, the imports are added at once.
  Json state = state_with(IMPORTS, OLD_BASE);
  // The step's new records are already in editable_data when the call is made. The base first
  // takes over their 미술 in place of 한국사, then the rebuild adds the imported 국어. In the other order
  // the list would be built from 한국사 and 미술 would be lost.
  const std::optional<Json> rebuilt = adopt_completed_records_as_base(state, "completed_1", "재등록");
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(state["completed_score_base_records"]["completed_1"][0]["courses"], Json{"미술"});
  EXPECT_EQ(state["editable_data"]["completed_1"][0]["courses"], (Json{"미술", "국어"}));
  // Changes are measured against the records just before the rebuild: 20101 goes from 미술 to 미술 and
  // 국어, 20102 from no record to two courses.
  EXPECT_EQ((*rebuilt)["changed_student_ids"], (Json{"20101", "20102"}));
  EXPECT_EQ(state["analysis_pending_students"]["20102"]["reasons"], Json{"재등록"});

  // A file that could not be read: the base follows (empty), no rebuild
  // covers the step's failure.
  for (const Json& inspection : {parse_json(R"({"valid": false, "editable": false})"), parse_json(R"({"valid": false})")}) {
    Json unreadable = state_with(IMPORTS, OLD_BASE);
    unreadable["editable_data"]["completed_1"] = Json::array();
    // The second inspection has no "editable" member; beside a false "valid", a missing one has
    // the same effect as false.
    unreadable["completed_inspections"]["completed_1"] = inspection;
    EXPECT_FALSE(adopt_completed_records_as_base(unreadable, "completed_1", "재등록"));
    EXPECT_EQ(unreadable["completed_score_base_records"]["completed_1"], Json::array());
    EXPECT_EQ(unreadable["editable_data"]["completed_1"], Json::array());
    // A rebuild would have put the imported courses into the empty list and stored a new
    // inspection, hiding that the file was unreadable.
    EXPECT_EQ(unreadable["completed_inspections"]["completed_1"], inspection);
  }

  // A base left from imports that were all deleted follows too, so that the
  // next first import starts from the new records.
  Json deleted = state_with(Json::object(), OLD_BASE);
  // An empty imports object counts as no imports, so nothing is rebuilt and the result is empty,
  // yet the base that is there is still replaced.
  EXPECT_FALSE(adopt_completed_records_as_base(deleted, "completed_1", "재등록"));
  EXPECT_EQ(deleted["completed_score_base_records"]["completed_1"][0]["courses"], Json{"미술"});
  // "applied" is not a completed step, so the call returns nothing even though the state holds a
  // base.
  EXPECT_FALSE(adopt_completed_records_as_base(deleted, "applied", "재등록"));
}

TEST(KeepHandEditInCompletedScoreBase, AddedCoursesJoinTheBaseRemovedOnesLeaveEverything) {
  Json state = state_with(IMPORTS, OLD_BASE);
  // The list before the edit is base plus imports: for 20101, 한국사 from the base and 국어 from the
  // import. The edit is found by comparing this list with editable_data, so the edited records
  // must be in the state before the call.
  const Json before = parse_json(R"([
    {"student_id": "20101", "courses": ["한국사", "국어"]},
    {"student_id": "20102", "courses": ["수학", "국어"]}])");
  state["editable_data"]["completed_1"] = parse_json(R"([
    {"student_id": "20101", "courses": ["한국사", "국 어", "정보"]},
    {"student_id": "20102", "courses": ["국어"]}])");
  keep_hand_edit_in_completed_score_base(state, "completed_1", before);
  // By key, 정보 is the one course 20101 gained, and it joins the base after 한국사. 20102 gained
  // nothing, so he gets no base record.
  EXPECT_EQ(state["completed_score_base_records"]["completed_1"],
            parse_json(R"([{"student_id": "20101", "courses": ["한국사", "정보"]}])"))
      << "국 어 is 국어 by the rebuild's key: no change";
  // 수학 was taken out by hand, so it has to leave the import's record as well; otherwise the next
  // rebuild would bring it back.
  EXPECT_EQ(state["completed_score_imports"]["2024-1-1"]["records"][1]["courses"], Json{"국어"});
  EXPECT_EQ(state["completed_score_imports"]["2024-1-1"]["records"][0]["courses"], Json{"국어"});

  // A step without imports or base: nothing is created.
  Json plain = state_with(Json(), Json());
  // Against this empty earlier list 20101's 미술 counts as added, and still no base is made for it.
  keep_hand_edit_in_completed_score_base(plain, "completed_1", Json::array());
  EXPECT_FALSE(plain.contains("completed_score_base_records"));
  EXPECT_FALSE(plain.contains("completed_score_imports"));
}

TEST(RenumberCompletedScoreStudent, BaseImportsAndPreviewFollow) {
  Json state = state_with(IMPORTS, OLD_BASE);
  // 20101 is the second candidate of his group, so the renumbering has to go through the whole
  // list and not stop at its first entry.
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

// ---- The rebuild ------------------------------------------------------------------

Json rebuild_curriculum() {
  return parse_json(R"({
    "all_by_grade": {"1": ["국어", "수학", "통합과학", "수학Ⅰ"], "2": ["문학"]},
    "selectable_by_grade": {"2": ["물리학Ⅰ", "화학Ⅰ", "생명과학Ⅰ"]}
  })");
}

Json student(const std::string& id, const std::string& name) {
  return Json{{"student_id", id},   {"name", name},         {"admission_year", 2024}, {"current_grade", 1},
              {"career", "연구원"}, {"university", "서울대학교"}, {"major", "물리학과"}};
}

// The name stays empty so that a rebuilt record's name can be traced to the roster row of the same
// number.
Json courses_of(const std::string& id, const std::vector<std::string>& courses) {
  return Json{{"student_id", id}, {"name", ""}, {"courses", courses}, {"matched", true}, {"source_rows", Json::array()}};
}

// Joins the types in list order with commas, so one comparison checks both which errors there are
// and that there are no others; no errors give an empty string.
std::string issue_types(const Json& inspection) {
  std::string out;
  for (const Json& issue : inspection["errors"]) out += (out.empty() ? "" : ",") + issue["type"].get<std::string>();
  return out;
}

TEST(CompletedScoreRebuild, MergesBaseAndImportsAndMarksChangedStudents) {
  const std::string reason = "성적표 기이수 자료 등록";
  Json state = Json::object();
  state["curriculum_snapshot"] = rebuild_curriculum();
  state["editable_data"] = Json{
      {"students", {student("20101", "김가나"), student("20102", "이다라"), student("20103", "박마바")}},
      {"completed_1",
       {courses_of("20101", {"수학Ⅰ"}), courses_of("20102", {"국어"}), courses_of("20103", {"미술"})}}};
  state["completed_score_base_records"] =
      Json{{"completed_1", {courses_of("20102", {"국어"}), courses_of("20109", {"국어"})}}};
  // For grade 1 the first two imports count: the grade may be the number 1 or the text "1". "일" is
  // no number and 2 is another grade, so neither gives 20103 a course. "20102.0" has to be read as
  // 20102, and the blank course and the null source row have to be dropped.
  state["completed_score_imports"] = parse_json(R"({
    "2024-1-1": {"completed_grade": 1, "records": [
      {"student_id": "20101", "name": "김가나", "courses": ["수학 Ⅰ", " ", "수학Ⅰ"], "source_rows": [5, null, 5]},
      {"student_id": "20102.0", "courses": ["국어", "통합 과학"], "source_rows": [7]}]},
    "2024-2-1": {"completed_grade": "1", "records": [
      {"student_id": "20102", "courses": ["통합과학", "수학"], "source_rows": [7, 8]}]},
    "broken": {"completed_grade": "일", "records": [{"student_id": "20103", "courses": ["미술"]}]},
    "grade-2": {"completed_grade": 2, "records": [{"student_id": "20103", "courses": ["문학"]}]}
  })");
  // The three entries cover an old reason stored as plain text instead of a list, a reason that is
  // already listed, and a student the rebuild does not touch.
  state["analysis_pending_students"] =
      Json{{"20102", {{"student_id", "20102"}, {"reasons", "이전 사유"}}},
           {"20103", {{"student_id", "20103"}, {"reasons", Json::array({reason})}}},
           {"20199", {{"student_id", "20199"}, {"reasons", Json::array({"바넬"})}}}};

  const Json result = rebuild_completed_score_courses(state, 1, reason);

  // 20101's 수학 Ⅰ has the same key as the 수학Ⅰ it had: no change.
  EXPECT_EQ(result["changed_student_ids"], (Json{"20102", "20103"}));
  const Json& records = state["editable_data"]["completed_1"];
  // 20109 is in the base but not on the roster and gets no record. The order is the base's
  // student, then 20101 from the imports, then 20103, who is in neither and ends with an empty
  // list.
  ASSERT_EQ(records.size(), 3u) << records.dump();
  // The base gives 국어, the first import adds 통합 과학, the second adds 수학. The second import's 통합과학
  // has the same key, so the spelling met first stays, and source rows 7, 7, 8 become 7, 8.
  EXPECT_EQ(records[0], (Json{{"student_id", "20102"}, {"name", "이다라"}, {"courses", {"국어", "통합 과학", "수학"}},
                              {"matched", true}, {"source_rows", {7, 8}}}));
  EXPECT_EQ(records[1]["courses"], Json::array({"수학 Ⅰ"}));
  EXPECT_EQ(records[1]["source_rows"], Json::array({5}));
  EXPECT_EQ(records[2]["student_id"], "20103");
  EXPECT_EQ(records[2]["courses"], Json::array());
  EXPECT_EQ(result["inspection"], state["completed_inspections"]["completed_1"]);
  EXPECT_EQ(issue_types(result["inspection"]), "missing_students");
  EXPECT_EQ(state["wizard_confirmations"]["completed_1"], false);

  const Json& pending = state["analysis_pending_students"];
  EXPECT_EQ(pending["20102"]["name"], "이다라");
  EXPECT_EQ(pending["20102"]["reasons"], (Json{"이전 사유", reason}));
  // These are the keys of the changed courses, not their spellings: 통합 과학 appears without its
  // space, and the order is sorted, not that of the record. Lost courses count as well, which is
  // why 20103 lists 미술 below.
  EXPECT_EQ(pending["20102"]["course_names"], (Json{"수학", "통합과학"}));
  EXPECT_TRUE(pending["20102"]["updated_at"].get<std::string>().ends_with("+00:00"));
  EXPECT_EQ(pending["20103"]["reasons"], Json::array({reason}));
  EXPECT_EQ(pending["20103"]["course_names"], Json::array({"미술"}));
  EXPECT_EQ(pending["20199"]["reasons"], Json::array({"바넬"}));  // untouched
  EXPECT_FALSE(pending.contains("20101"));
}

// The rebuild compares courses as the edits do: case folded, so that a
// grade report's capitals and the base's small letters are one course.
TEST(CompletedScoreRebuild, CoursesCompareCaseFolded) {
  Json state = Json::object();
  state["curriculum_snapshot"] = rebuild_curriculum();
  state["editable_data"] =
      Json{{"students", {student("20101", "김가나")}}, {"completed_1", {courses_of("20101", {"Straße"})}}};
  state["completed_score_base_records"] = Json{{"completed_1", {courses_of("20101", {"Straße"})}}};
  // Case folding turns both ß and SS into ss, where plain lower-casing would leave straße and
  // strasse apart. The base comes first in the merge, so its spelling Straße is the one kept.
  state["completed_score_imports"] = parse_json(R"({
    "2024-1-1": {"completed_grade": 1, "records": [{"student_id": "20101", "courses": ["STRASSE"]}]}})");

  const Json result = rebuild_completed_score_courses(state, 1, "성적표 기이수 자료 등록");
  EXPECT_EQ(result["changed_student_ids"], Json::array());
  EXPECT_EQ(state["editable_data"]["completed_1"][0]["courses"], Json::array({"Straße"}));
  // The key drops spaces inside a name as well as around it, but keeps other signs: the middle dot
  // still separates two courses.
  EXPECT_EQ(course_list_key(Json(" STRASSE ")), course_list_key(Json("stra ße")));
  EXPECT_NE(course_list_key(Json("기술·가정")), course_list_key(Json("기술가정")));
}

}  // namespace
}  // namespace agent::state_rules
