/*
 * Checks the inspection of applied courses, from group rules up to whole files.
 * check_course_selection_counts compares one student's courses with the groups of a grade and
 * returns an entry for each group that fails. inspect_applied_parse runs that check for the
 * project's students, adds unknown courses and unmatched or missing students, and judges whether
 * the file's structure was read plausibly. inspect_applied_courses does the same starting from a
 * workbook on disk. The fixture builds parsed sheets in memory, so a workbook is written just
 * where the file reading itself is tested.
 */
#include "agent/analyzer/courses/applied_inspection.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "agent/analyzer/courses/selection_counts.h"
#include "agent/core/failure.h"
#include "agent/platform/xlsx_writer.h"
#include "support/temp_folder.h"

namespace agent::analyzer {
namespace {

using Names = std::vector<std::string>;

// Grade 3 offers seven student-choice courses; 과학탐구 asks for two or
// three of four science courses adding up to exactly 8 credits.
Json curriculum() {
  // 국어 gives its limits and credits as "1", 1.0 and "4", which must read like plain integers. 깨진 군
  // lists its courses in an array instead of an object; the group is passed over, since no case
  // selects 대수 and yet none reports a shortage for it.
  return parse_json(R"({
    "selectable_by_grade": {"3": ["문학", "대수", "영어Ⅰ", "물리학", "화학", "생명과학", "지구과학"]},
    "selection_requirements": {"3": {
      "과학탐구": {"minimum": 2, "maximum": 3, "total_credits": 8,
                   "courses": {"물리학": 4, "화학": 4, "생명과학": 3, "지구과학": 4}},
      "국어": {"minimum": "1", "maximum": 1.0, "courses": {"문학": "4"}},
      "깨진 군": {"minimum": 1, "maximum": 1, "courses": ["대수"]}
    }}
  })");
}

TEST(SelectionCounts, StatusOfEachViolatedGroup) {
  struct Case {
    Names applied;
    std::string statuses;  // "group:status:selected:credits" of each shortage, in group order
  };
  // The count is judged before the credits. One science course is 선택군 오류 although 4 credits also
  // miss the required 8, and four courses are 선택수 초과 although 4 + 4 + 3 + 4 = 15 misses it too.
  // The credit status appears when the count fits, as with 4 + 3 = 7.
  const Case cases[] = {
      {{"물리학", "화학", "문학"}, ""},
      {{"물리학", "문학"}, "과학탐구:선택군 오류:1:4"},
      {{"물리학", "화학", "생명과학", "지구과학", "문학"}, "과학탐구:선택수 초과:4:15"},
      {{"물리학", "생명과학", "문학"}, "과학탐구:이수학점 불일치:2:7"},
      // Names match in comparison form; the group's own spelling is reported.
      {{" 물리 학", "화 학"}, "국어:선택군 오류:0:0"},
      {{}, "과학탐구:선택군 오류:0:0 국어:선택군 오류:0:0"},
  };
  for (const auto& c : cases) {
    std::string statuses;
    for (const Json& shortage : check_course_selection_counts(c.applied, curriculum(), 3)) {
      if (!statuses.empty()) statuses += " ";
      statuses += shortage["group"].get<std::string>() + ":" + shortage["status"].get<std::string>() + ":" +
                  std::to_string(shortage["selected"].get<int>()) + ":" +
                  std::to_string(shortage["selected_credits"].get<int>());
    }
    EXPECT_EQ(statuses, c.statuses) << c.applied.size();
  }

  // The entry is copied out of the returned array, which is gone after this statement; a reference
  // would dangle. The count of 2 is allowed, but 4 + 3 = 7 credits are not 8. The selected courses
  // come out sorted, not in the order applied.
  const Json shortage = check_course_selection_counts(Names{"화학", "생명과학"}, curriculum(), 3)[0];
  EXPECT_EQ(dump_compact_json(shortage),
            R"({"group":"과학탐구","minimum":2,"maximum":3,"selected":2,"required_credits":8,)"
            R"("selected_credits":7,"status":"이수학점 불일치","selected_courses":["생명과학","화학"]})");
}

TEST(SelectionCounts, GroupsWithoutCreditRuleOrWithoutCoursesOrCurriculum) {
  // A total_credits of 0 means that the group has no credit rule, and a group that is not an
  // object is skipped.
  const Json snapshot = parse_json(R"({"selection_requirements": {"2": {
    "count only": {"minimum": 1, "maximum": 2, "total_credits": 0, "courses": {"가": 4, "나": "x", "다": null}},
    "none allowed": {"minimum": 0, "maximum": 2.5, "courses": {"라": 2}},
    "not a group": 3
  }}})");
  // Two courses lie within 1 to 2, and 라 is not chosen, so both groups hold.
  EXPECT_TRUE(check_course_selection_counts(Names{"가", "나"}, snapshot, 2).empty());
  // Now 가, 나 and 다 make three against a maximum of 2, and 라 makes one against a maximum that reads
  // as 0.
  const Json over = check_course_selection_counts(Names{"가", "나", "다", "라"}, snapshot, 2);
  ASSERT_EQ(over.size(), 2u);
  EXPECT_EQ(over[0]["status"], "선택수 초과");
  EXPECT_EQ(over[0]["selected_credits"], 4);  // credits that are no number add nothing
  EXPECT_EQ(over[1]["group"], "none allowed");
  EXPECT_EQ(over[1]["maximum"], 0);  // 2.5 is no integer
  EXPECT_EQ(over[1]["status"], "선택수 초과");

  // Nothing to check against gives no shortage: a null document, a grade without groups, and a
  // document that is no object.
  EXPECT_TRUE(check_course_selection_counts(Names{}, Json(), 3).empty());
  EXPECT_TRUE(check_course_selection_counts(Names{}, curriculum(), 2).empty());
  EXPECT_TRUE(check_course_selection_counts(Names{}, Json::array(), 3).empty());
  // The applied courses may also be passed as a Json array.
  EXPECT_EQ(check_course_selection_counts(Json::array({"물리학", "화학", "문학"}), curriculum(), 3).size(), 0u);

  // A loaded curriculum holds only the groups that can be met.
  const LoadedCurriculum loaded = load_curriculum_object(snapshot, "2025");
  // In the raw document 라 breaks "none allowed", while the loaded curriculum below has dropped
  // that group, whose maximum reads as 0.
  EXPECT_EQ(check_course_selection_counts(Names{"가", "라"}, snapshot, 2).size(), 1u);
  EXPECT_TRUE(check_course_selection_counts(std::set<std::string>{"가", "라"}, &loaded, 2).empty());
  EXPECT_EQ(check_course_selection_counts(std::set<std::string>{"라"}, &loaded, 2)[0]["group"], "count only");
  // The cast selects the overload for a loaded curriculum, since a bare nullptr could also convert
  // to a Json document.
  EXPECT_TRUE(check_course_selection_counts(Names{}, static_cast<const LoadedCurriculum*>(nullptr), 2).empty());
}

class AppliedInspection : public ::testing::Test {
 protected:
  // Puts the header row in front, so the first row passed in is sheet row 2. The source_rows
  // expected below count from there.
  static CourseFileParse vertical(std::vector<Names> rows) {
    rows.insert(rows.begin(), Names{"학번", "이름", "과목명"});
    return parse_course_sheet(platform::SheetGrid{"Sheet1", std::move(rows), {}});
  }
  // Five entries stand for three students: a numeric id equals its string form, 20101.0 equals
  // 20101, and a blank id is no student. Of two entries with one id the later name is used, here
  // 홍길동2.
  static Json students() {
    return parse_json(R"([{"student_id": "20101", "name": "홍길동"}, {"student_id": 20102, "name": " 김영희 "},
                          {"student_id": "20103", "name": "박민수"}, {"student_id": "", "name": "빈칸"},
                          {"student_id": "20101.0", "name": "홍길동2"}])");
  }
  // Keeps the order of the issues, so the tests check the order of reporting as well as the kinds.
  static std::vector<std::string> types(const Json& issues) {
    std::vector<std::string> out;
    for (const Json& issue : issues) out.push_back(issue["type"]);
    return out;
  }
};

// Follows one file through the whole result. 20101 is complete, 20102 has an unknown course and
// one science course too few, 20103 is absent from the file, and 20199 is not in the project.
TEST_F(AppliedInspection, RecordsErrorsInOrderAndTheStructureCheck) {
  const Json result = inspect_applied_parse(students(),
                                            vertical({{"20102", "김영희", "문학, 물리학, 없는과목"},
                                                      {"20199", "외부생", "문학"},
                                                      {"20101", "홍길동", "화학 / 물리학 / 문학"}}),
                                            curriculum(), 3, 2);
  EXPECT_FALSE(result["valid"]);
  EXPECT_EQ(result["format"], "vertical");
  EXPECT_EQ(result["student_count"], 3);  // 20101 counts once; the blank number not at all
  EXPECT_EQ(result["students_with_courses"], 2);
  EXPECT_EQ(result["missing_student_count"], 1);
  EXPECT_EQ(result["unmatched_student_count"], 1);
  // Counts cover the project's students: 3 + 3 = 6 courses over 3 students give the average of
  // 2.0. The course of 20199 is left out.
  EXPECT_EQ(result["total_course_count"], 6);
  EXPECT_EQ(result["average_course_count"], 2.0);
  EXPECT_EQ(result["unknown_course_count"], 1);
  // 20103 applied for nothing, so 과학탐구 and 국어 fail for it as well.
  EXPECT_EQ(result["selection_error_count"], 2);

  // Findings about the file as a whole come first, then those of single students. 20199 has no
  // selection error, because groups are checked for project students.
  EXPECT_EQ(types(result["errors"]), (Names{"unmatched_students", "missing_students", "invalid_courses",
                                            "selection_groups", "selection_groups"}));
  EXPECT_EQ(result["error_count"], 5);
  const Json& errors = result["errors"];
  EXPECT_EQ(errors[0]["message"], "학생 정보에 없는 학번이 1개 있습니다.");
  EXPECT_EQ(errors[0]["student_ids"], Json::array({"20199"}));
  EXPECT_EQ(errors[1]["message"], "신청과목이 없는 학생이 1명 있습니다.");
  EXPECT_EQ(dump_compact_json(errors[1]["students"]), R"([{"student_id":"20103","name":"박민수"}])");
  EXPECT_EQ(errors[2]["message"], "20102 학생에게 대상 학년 교육과정에 없는 과목이 있습니다.");
  EXPECT_EQ(errors[2]["courses"], Json::array({"없는과목"}));
  EXPECT_EQ(errors[3]["message"], "20102 학생의 선택군 조건이 맞지 않습니다: 과학탐구");
  EXPECT_EQ(errors[3]["groups"][0]["status"], "선택군 오류");
  EXPECT_EQ(errors[4]["message"], "20103 학생의 선택군 조건이 맞지 않습니다: 과학탐구, 국어");
  EXPECT_EQ(result["warning_count"], 0);

  // Three project students in project order, then the one from outside, although 20199 stands in
  // the file before 20101.
  ASSERT_EQ(result["records"].size(), 4u);
  EXPECT_EQ(dump_compact_json(result["records"][0]),
            R"({"student_id":"20101","name":"홍길동2","courses":["문학","물리학","화학"],"matched":true,"source_rows":[4]})");
  EXPECT_EQ(result["records"][1]["name"], "김영희");
  EXPECT_EQ(result["records"][1]["courses"], Json::array({"문학", "물리학", "없는과목"}));
  // A student missing from the file still gets a record, with no courses and no source rows.
  EXPECT_EQ(dump_compact_json(result["records"][2]),
            R"({"student_id":"20103","name":"박민수","courses":[],"matched":true,"source_rows":[]})");
  EXPECT_EQ(result["records"][3]["matched"], false);
  EXPECT_EQ(result["records"][3]["name"], "외부생");
  // The last argument of the call, 2, limits the preview and leaves the records complete.
  EXPECT_EQ(result["preview"].size(), 2u);
  EXPECT_EQ(result["selection_errors"][0]["student_id"], "20102");

  // Two of three file students are the project's, five of six courses offered.
  EXPECT_EQ(result["student_match_rate"], 66.7);
  EXPECT_EQ(result["course_match_rate"], 83.3);
  // The confidence is the mean of the two rates: (66.7 + 83.3) / 2 = 75.0.
  EXPECT_EQ(result["structure_confidence"], 75.0);
  EXPECT_EQ(result["requires_ai_structure"], false);
  EXPECT_EQ(result["structure_reasons"], Json::array());

  // Guards the names and the order of the keys, so a new key has to be entered here in its place.
  Names keys;
  for (const auto& [key, value] : result.items()) keys.push_back(key);
  EXPECT_EQ(keys, (Names{"valid", "editable", "format", "target_grade", "student_count", "students_with_courses",
                         "missing_student_count", "unmatched_student_count", "total_course_count",
                         "average_course_count", "unknown_course_count", "selection_error_count", "error_count",
                         "warning_count", "errors", "warnings", "records", "selection_errors", "preview",
                         "requires_ai_structure", "structure_confidence", "structure_reasons", "student_match_rate",
                         "course_match_rate"}));
}

TEST_F(AppliedInspection, WithoutOfferedCoursesNoCourseIsUnknownAndAWarningSaysSo) {
  // Without this list no name can be checked, so 고전 passes as a course like the others.
  Json no_list = curriculum();
  no_list.erase("selectable_by_grade");
  const Json result = inspect_applied_parse(
      students(), vertical({{"20101", "", "물리학, 화학, 문학"}, {"20102", "", "물리학, 화학, 문학"},
                            {"20103", "", "물리학, 지구과학, 문학, 고전"}}),
      no_list, 3);
  // A warning does not make the result invalid. The groups are still checked and hold: 물리학 with
  // 지구과학, like 물리학 with 화학, makes 8 credits.
  EXPECT_TRUE(result["valid"]);
  EXPECT_EQ(result["unknown_course_count"], 0);
  // 3 + 3 + 4 = 10 courses over 3 students, rounded to one decimal.
  EXPECT_EQ(result["average_course_count"], 3.3);
  EXPECT_EQ(dump_compact_json(result["warnings"]),
            R"([{"type":"offered_courses_missing","message":"교육과정에서 3학년 학생선택 과목을 찾지 못해 과목명 대조를 생략했습니다."}])");
  EXPECT_EQ(result["structure_confidence"], 100.0);
  // With nothing to compare, the course rate is taken as full and does not lower the confidence.
  EXPECT_EQ(result["course_match_rate"], 100.0);
  EXPECT_EQ(result["records"][1]["name"], "김영희");  // the project's name, not the file's empty one
}

TEST_F(AppliedInspection, FileOfOtherStudentsOrOtherCoursesAsksForStructureRecognition) {
  const Json result = inspect_applied_parse(
      students(), vertical({{"20101", "", "고전, 국어"}, {"30101", "", "문학"}, {"30102", "", "문학"}}), curriculum(), 3);
  EXPECT_EQ(result["requires_ai_structure"], true);
  EXPECT_EQ(result["structure_reasons"],
            Json::array({"추출된 학생 중 현재 프로젝트 학생과 일치하는 비율이 낮습니다.",
                         "추출된 과목 중 학교 교육과정 과목과 일치하는 비율이 낮습니다."}));
  // One of three file students is known. The course rate looks at that student's two courses, both
  // unknown; the offered 문학 of the two outside students does not raise it. The mean of 33.3 and 0
  // is 16.7.
  EXPECT_EQ(result["student_match_rate"], 33.3);
  EXPECT_EQ(result["course_match_rate"], 0.0);
  EXPECT_EQ(result["structure_confidence"], 16.7);

  // Courses only for students outside the project: nothing recognised.
  const Json none = inspect_applied_parse(students(), vertical({{"30101", "", "문학"}, {"30102", "", "대수"}}),
                                          curriculum(), 3);
  // Both outside courses are offered ones, but no project student has any, so no_courses leads the
  // list and each of the three project students fails the selection groups.
  EXPECT_EQ(types(none["errors"]), (Names{"no_courses", "unmatched_students", "missing_students", "selection_groups",
                                          "selection_groups", "selection_groups"}));
  EXPECT_EQ(none["errors"][0]["message"], "신청과목이 하나도 인식되지 않았습니다.");
  EXPECT_EQ(none["structure_reasons"].back(), "선택된 과목이 하나도 추출되지 않았습니다.");
  EXPECT_EQ(none["average_course_count"], 0.0);
}

TEST_F(AppliedInspection, FileWithoutStudentsOrCoursesGivesTheFailureObject) {
  testing::TempFolder folder;
  const auto file = folder / "신청.xlsx";
  // An empty cell and "0" are not marks, so the sheet has a student and course columns but no
  // selected course.
  platform::write_xlsx_workbook(file, {{"Sheet1", {{Json("학번"), Json("이름"), Json("문학"), Json("대수")},
                                                   {Json(20101), Json("홍길동"), nullptr, Json("0")}}}});
  const Json result = inspect_applied_courses(students(), file, curriculum(), 3);
  // This shorter object has no format key, and its student_count is the length of the list passed
  // in, 5, where a full inspection counts 3 distinct students.
  EXPECT_EQ(dump_compact_json(result),
            R"({"valid":false,"editable":false,"target_grade":3,"student_count":5,"students_with_courses":0,)"
            R"("missing_student_count":0,"unmatched_student_count":0,"total_course_count":0,"unknown_course_count":0,)"
            R"("selection_error_count":0,"error_count":1,"warning_count":0,"errors":[{"type":"no_courses",)"
            R"("message":"파일에서 선택된 과목을 하나도 인식하지 못했습니다."}],"warnings":[],"records":[],"preview":[]})");

  const auto no_id = folder / "번호없음.xlsx";
  platform::write_xlsx_workbook(no_id, {{"Sheet1", {{Json("이름"), Json("과목명")}}}});
  // A file without a 학번 column is thrown as a Failure; the failure object above is for files whose
  // columns were found.
  EXPECT_THROW(inspect_applied_courses(students(), no_id, curriculum(), 3), Failure);
}

}  // namespace
}  // namespace agent::analyzer
