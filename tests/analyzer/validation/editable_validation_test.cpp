#include "agent/analyzer/validation/editable_validation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace agent::analyzer {
namespace {

using Names = std::vector<std::string>;

Json student(const Json& id, const std::string& name, const Json& year = 2024, const Json& grade = 1,
             const std::string& university = "서울대학교", const std::string& major = "물리학과") {
  return Json{{"student_id", id},    {"name", name},     {"admission_year", year}, {"current_grade", grade},
              {"career", "연구원"}, {"university", university}, {"major", major}};
}

Json course_record(const Json& id, const Names& courses, const Json& source_rows = Json::array()) {
  return Json{{"student_id", id}, {"name", "파일 이름"}, {"courses", courses}, {"source_rows", source_rows}};
}

// Issue types (or fields) of an issue array, joined with commas.
std::string kinds(const Json& issues) {
  std::string out;
  for (const Json& issue : issues) {
    if (!out.empty()) out += ",";
    out += issue.contains("type") ? issue["type"].get<std::string>() : issue["field"].get<std::string>();
  }
  return out;
}

TEST(ValidateEditableStudents, DropsBlankNumbersKeepsRepeatedOnesAndTheShape) {
  const Json records = Json::array({
      student("20101.0", " 김가나 "),
      Json{{"student_id", "20101"}, {"name", "다른 이름"}},
      student("", "번호 없음"),
      student(20102, ""),
      Json{{"student_id", "20103"}, {"name", "박다라"}, {"admission_year", ""}, {"current_grade", 0},
           {"extra", "dropped"}},
      student("20104", "최마바", 2023, "2"),
      "not a record",
  });
  const Json result = validate_editable_students(records, 2024, 1);

  EXPECT_EQ(result["valid"], false);
  EXPECT_EQ(result["editable"], true);
  EXPECT_EQ(result["student_count"], 5);
  EXPECT_EQ(result["duplicate_count"], 1);
  const Json& errors = result["errors"];
  ASSERT_EQ(errors.size(), 6u) << errors.dump();
  EXPECT_EQ(errors[0], (Json{{"index", 2}, {"student_id", "20101"}, {"field", "학번"}, {"message", "중복 학번입니다: 20101"}}));
  EXPECT_EQ(errors[1], (Json{{"index", 3}, {"field", "학번"}, {"message", "학번이 비어 있습니다."}}));
  EXPECT_EQ(errors[2], (Json{{"index", 4}, {"student_id", "20102"}, {"field", "이름"}, {"message", "이름이 비어 있습니다."}}));
  EXPECT_EQ(errors[3],
            (Json{{"student_id", "20104"}, {"field", "입학년도"}, {"message", "현재 프로젝트의 입학년도와 일치하지 않습니다."}}));
  EXPECT_EQ(errors[4], (Json{{"student_id", "20104"}, {"field", "현재학년"}, {"message", "현재 선택한 학년과 일치하지 않습니다."}}));
  EXPECT_EQ(errors[5], (Json{{"index", 7}, {"field", "학번"}, {"message", "학번이 비어 있습니다."}}));

  const Json& kept = result["records"];
  ASSERT_EQ(kept.size(), 5u);
  EXPECT_EQ(kept[0], (Json{{"student_id", "20101"}, {"name", "김가나"}, {"admission_year", 2024}, {"current_grade", 1},
                           {"career", "연구원"}, {"university", "서울대학교"}, {"major", "물리학과"}}));
  // The repeated number stays, judged like any record, until the teacher
  // sorts it out.
  EXPECT_EQ(kept[1], (Json{{"student_id", "20101"}, {"name", "다른 이름"}, {"admission_year", 2024}, {"current_grade", 1},
                           {"career", ""}, {"university", ""}, {"major", ""}}));
  // An empty year and a grade of 0 take the expected values without an error.
  EXPECT_EQ(kept[3]["admission_year"], 2024);
  EXPECT_EQ(kept[3]["current_grade"], 1);
  EXPECT_FALSE(kept[3].contains("extra"));
  EXPECT_EQ(kept[4]["current_grade"], 2);  // a mismatch stays, read as a number
  EXPECT_EQ(result["preview"], kept);
  // The second 20101 and 20103 have neither university nor major.
  EXPECT_EQ(kinds(result["warnings"]), "희망대학,희망학과,희망대학,희망학과");
  EXPECT_EQ(result["warnings"][0]["student_id"], "20101");
  EXPECT_EQ(result["warnings"][2]["student_id"], "20103");
  EXPECT_EQ(result["university_count"], 3);
  EXPECT_EQ(result["career_count"], 3);
  EXPECT_EQ(result["error_count"], 6);
  EXPECT_EQ(result["warning_count"], 4);
}

// A repeated number used to be dropped by the validation while the
// inspection kept it: the student was gone after the first edit, and the
// step valid after the second, without the teacher ever seeing to it. Kept,
// the error stays until the teacher renames or deletes one of the two.
TEST(ValidateEditableStudents, ARepeatedNumberStaysAnErrorOnEveryValidation) {
  const Json records = Json::array({student("20101", "김가나"), student("20101", "이다라"), student("20102", "박마바")});
  Json result = validate_editable_students(records, 2024, 1);
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(result["valid"], false) << pass;
    EXPECT_EQ(result["student_count"], 3) << pass;
    EXPECT_EQ(result["duplicate_count"], 1) << pass;
    EXPECT_EQ(result["records"][1]["name"], "이다라") << pass;
    result = validate_editable_students(result["records"], 2024, 1);
  }
}

TEST(ValidateEditableStudents, MiniModeGivesNoWishWarnings) {
  const Json records = Json::array({student("20101", "김가나", 2024, 1, "", "")});
  EXPECT_EQ(validate_editable_students(records, 2024, 1)["warning_count"], 2);
  const Json mini = validate_editable_students(records, 2024, 1, true);
  EXPECT_EQ(mini["warning_count"], 0);
  EXPECT_EQ(mini["valid"], true);
}

TEST(ValidateEditableStudents, NoStudentsIsAnError) {
  for (const Json& records : {Json::array(), Json(), Json::array({student("", "이름만")})}) {
    const Json result = validate_editable_students(records, 2024, 1);
    EXPECT_EQ(result["valid"], false);
    EXPECT_EQ(result["errors"].back(), (Json{{"field", "학생정보"}, {"message", "등록된 학생이 없습니다."}}));
    EXPECT_EQ(result["records"], Json::array());
  }
}

Json grade_one_curriculum() {
  return parse_json(R"({"all_by_grade": {"1": ["국어", "수학 Ⅰ", "통합과학"]}})");
}

TEST(ValidateEditableCourses, MergesRecordsOfOneStudentAndAddsMissingStudents) {
  const Json students = Json::array({student("20101", "김가나"), student("20102", "이다라"), student("20103", "박마바")});
  const Json records = Json::array({
      course_record("20101.0", {"수학 Ⅰ", "국어", " 국 어 ", ""}, Json::array({3})),
      course_record("20199", {"통합과학", "체육"}),
      course_record("", {"국어"}),
      course_record("20101", {"통합과학", "수학Ⅰ"}, Json::array({9})),
      course_record("20102", {"수학Ⅰ"}),
  });
  const Json result = validate_editable_courses(students, records, grade_one_curriculum(), 1);

  const Json& out = result["records"];
  ASSERT_EQ(out.size(), 4u) << out.dump();
  // One record per student at the first record's place; a course the later
  // record repeats shows its later spelling; the first spelling wins inside
  // one record.
  EXPECT_EQ(out[0], (Json{{"student_id", "20101"}, {"name", "김가나"}, {"courses", {"수학Ⅰ", "국어", "통합과학"}},
                          {"matched", true}, {"source_rows", Json::array({3})}}));
  EXPECT_EQ(out[1]["student_id"], "20199");
  EXPECT_EQ(out[1]["matched"], false);
  EXPECT_EQ(out[1]["name"], "파일 이름");
  EXPECT_EQ(out[2]["name"], "이다라");
  EXPECT_EQ(out[3], (Json{{"student_id", "20103"}, {"name", "박마바"}, {"courses", Json::array()}, {"matched", true},
                          {"source_rows", Json::array()}}));

  EXPECT_EQ(kinds(result["errors"]), "unmatched_students,missing_students");
  EXPECT_EQ(result["errors"][0]["message"], "학생 정보에 없는 학번이 1개 있습니다.");
  EXPECT_EQ(result["errors"][0]["student_ids"], Json::array({"20199"}));
  EXPECT_EQ(result["errors"][1]["message"], "이수과목이 없는 학생이 1명 있습니다.");
  EXPECT_EQ(result["errors"][1]["students"], (Json::array({{{"student_id", "20103"}, {"name", "박마바"}}})));
  // Unknown courses come from every record, the unmatched ones included.
  EXPECT_EQ(kinds(result["warnings"]), "unknown_courses");
  EXPECT_EQ(result["warnings"][0]["courses"], Json::array({"체육"}));
  EXPECT_EQ(result["warnings"][0]["message"], "교육과정에서 찾지 못한 과목이 있습니다.");

  EXPECT_EQ(result["completed_grade"], 1);
  EXPECT_EQ(result["student_count"], 3);
  EXPECT_EQ(result["students_with_courses"], 2);
  EXPECT_EQ(result["missing_student_count"], 1);
  EXPECT_EQ(result["unmatched_student_count"], 1);
  EXPECT_EQ(result["total_course_count"], 4);
  EXPECT_EQ(result["average_course_count"], 1.3);
  EXPECT_EQ(result["unknown_course_count"], 1);
  EXPECT_EQ(result["valid"], false);
}

TEST(ValidateEditableCourses, AverageRoundsTiesToEven) {
  struct Case {
    size_t courses;
    size_t students;
    double average;
  };
  // 9 / 4 = 2.25 and 29 / 4 = 7.25 are exact ties; 2.35 (47 / 20) lies
  // above its tie in binary.
  const Case cases[] = {{9, 4, 2.2}, {29, 4, 7.2}, {47, 20, 2.4}, {0, 0, 0.0}};
  for (const Case& c : cases) {
    Json students = Json::array();
    Json records = Json::array();
    for (size_t i = 0; i < c.students; ++i) {
      const std::string id = std::to_string(20101 + i);
      students.push_back(student(id, "학생"));
      Names courses;
      for (size_t k = i; k < c.courses; k += c.students) courses.push_back("과목" + std::to_string(k));
      records.push_back(course_record(id, courses));
    }
    const Json result = validate_editable_courses(students, records, Json(), 1);
    EXPECT_EQ(result["total_course_count"], c.courses);
    EXPECT_EQ(result["average_course_count"].get<double>(), c.average) << c.courses << "/" << c.students;
  }
}

TEST(ValidateEditableCourses, NoCoursesAndNoCurriculum) {
  const Json students = Json::array({student("20101", "김가나")});
  const Json result = validate_editable_courses(students, Json::array({course_record("20101", {"체육"})}), "not an object", 1);
  EXPECT_EQ(result["valid"], true);
  EXPECT_EQ(result["warnings"], Json::array());  // no known courses, so none unknown
  const Json empty = validate_editable_courses(students, Json::array(), grade_one_curriculum(), 1);
  EXPECT_EQ(kinds(empty["errors"]), "no_courses,missing_students");
  EXPECT_EQ(empty["errors"][0]["message"], "선택된 과목이 하나도 없습니다.");
}

// Grade 2 offers four sciences; 과학탐구 asks for exactly two, and the
// group without a name for one of two arts courses.
Json applied_curriculum() {
  return parse_json(R"({
    "all_by_grade": {"2": ["물리학Ⅰ"]},
    "selectable_by_grade": {"2": ["물리학Ⅰ", "화학Ⅰ", "생명과학Ⅰ", "지구과학Ⅰ", "음악", "미술"]},
    "selection_requirements": {"2": {
      "과학탐구": {"minimum": 2, "maximum": 2, "total_credits": 0,
                   "courses": {"물리학Ⅰ": 4, "화학Ⅰ": 4, "생명과학Ⅰ": 4, "지구과학Ⅰ": 4}},
      "": {"minimum": 1, "maximum": 1, "courses": {"음악": 2, "미술": 2}}
    }}
  })");
}

TEST(ValidateEditableAppliedCourses, NotOfferedCoursesAndSelectionGroups) {
  const Json students = Json::array({student("20101", "김가나"), student("20102", "이다라"), student("20103", "박마바")});
  const Json records = Json::array({
      course_record("20101", {"물리학Ⅰ", "화학Ⅰ", "음악"}),
      course_record("20102", {"물리학 Ⅰ", "일본어", "중국어", "미술"}),
      course_record("20103", {"일본어", "화학Ⅰ", "생명과학Ⅰ", "음악"}),
      course_record("20199", {"라틴어"}),
  });
  const Json result = validate_editable_applied_courses(students, records, applied_curriculum(), 2);

  EXPECT_EQ(kinds(result["errors"]), "unmatched_students,invalid_courses,invalid_courses,selection_groups");
  const Json& invalid = result["errors"][1];
  EXPECT_EQ(invalid["message"], "20102 학생에게 신청 대상 학년에 개설되지 않은 과목이 있습니다.");
  EXPECT_EQ(invalid["student_ids"], Json::array({"20102"}));
  EXPECT_EQ(invalid["courses"], Json::array({"일본어", "중국어"}));
  EXPECT_EQ(result["errors"][2]["student_ids"], Json::array({"20103"}));
  const Json& groups = result["errors"][3];
  EXPECT_EQ(groups["message"], "20102 학생의 선택군 조건이 맞지 않습니다: 과학탐구");
  EXPECT_EQ(groups["groups"][0]["status"], "선택군 오류");
  EXPECT_EQ(result["selection_errors"].size(), 1u);
  EXPECT_EQ(result["selection_errors"][0]["name"], "이다라");
  EXPECT_EQ(result["selection_error_count"], 1);
  EXPECT_EQ(result["unknown_course_count"], 3);  // courses not offered, 20199's 라틴어 not examined
  EXPECT_EQ(result["target_grade"], 2);
  EXPECT_EQ(result["completed_grade"], 2);
  // The course validation's unknown-course warning does not apply here.
  EXPECT_EQ(result["warnings"], Json::array());
  EXPECT_EQ(result["error_count"], 4);
  EXPECT_EQ(result["valid"], false);
}

TEST(ValidateEditableAppliedCourses, UnnamedGroupAndNoOfferedList) {
  const Json students = Json::array({student("20101", "김가나")});
  Json curriculum = applied_curriculum();
  curriculum.erase("selectable_by_grade");
  const Json result = validate_editable_applied_courses(
      students, Json::array({course_record("20101", {"물리학Ⅰ", "화학Ⅰ", "일본어"})}), curriculum, 2);
  EXPECT_EQ(kinds(result["errors"]), "selection_groups");
  EXPECT_EQ(result["errors"][0]["message"], "20101 학생의 선택군 조건이 맞지 않습니다: 선택군");
  EXPECT_EQ(kinds(result["warnings"]), "offered_courses_missing");
  EXPECT_EQ(result["warnings"][0]["message"], "교육과정에서 2학년 학생선택 과목을 찾지 못해 과목명 대조를 생략했습니다.");
  EXPECT_EQ(result["unknown_course_count"], 0);
  EXPECT_EQ(result["warning_count"], 1);
}

}  // namespace
}  // namespace agent::analyzer
