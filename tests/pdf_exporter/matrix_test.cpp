// Where the course matrix places each course of a student, and as which kind.
#include <gtest/gtest.h>

#include "agent/pdf_exporter/matrix.h"

namespace agent::pdf {
namespace {

// `grades` is kept as Json so that a case can give numbers, texts or a mix: {1, 2} arrives as the
// array [1, 2], {"1학년", "3"} as an array of two texts.
Json curriculum(std::initializer_list<std::tuple<const char*, const char*, Json>> courses) {
  Json details = Json::array();
  for (const auto& [name, group, grades] : courses) {
    details.push_back({{"과목", name}, {"교과군", group}, {"개설학년", grades}});
  }
  return Json{{"details", details}};
}

Json student(int current, int target) {
  return Json{{"학번", "10101"}, {"입학년도", 2024}, {"현재학년", current}, {"신청대상학년", target}};
}

// Where a course ended up: "grade area kind" for every cell that holds it.
std::vector<std::string> places_of(const CourseMatrix& matrix, const std::string& name) {
  // Indexed by the integer value of the entry's kind, so these names must stand in the order of
  // that enumeration. A kind added there needs its name here at the same position.
  static const char* kinds[] = {"fixed", "planned_fixed", "applied", "varnel", "completed"};
  std::vector<std::string> places;
  // The result runs by grade and then by the order of MATRIX_AREAS, and expected lists must follow
  // that. A course held twice in one cell yields two places, so comparing whole lists also catches
  // duplicates.
  for (int grade = 1; grade <= 3; ++grade) {
    for (std::string_view area : MATRIX_AREAS) {
      for (const MatrixEntry& entry : matrix.at(grade, area)) {
        // The comparison is exact: "천문학" contains "문학", and a search for part of a name would mix
        // the two up. Spaces count as well.
        if (entry.name == name) {
          places.push_back(std::to_string(grade) + " " + std::string(area) + " " +
                           kinds[static_cast<int>(entry.kind)]);
        }
      }
    }
  }
  return places;
}

using Places = std::vector<std::string>;

TEST(PdfMatrix, DesignatedCoursesByGradeAreCurrentOrPlanned) {
  Json row = student(1, 2);
  // The map is stored as JSON text inside the row. Grade 1 is the current grade, so its course is
  // fixed, while grade 2 lies ahead and is planned. The key "x" is no grade and the value of "3"
  // is no list, so neither places a course.
  row["학교지정과목학년별"] = "{\"1\": [\"통합사회\"], \"2\": [\"문학\"], \"x\": [\"무시\"], \"3\": \"문학\"}";
  const Json with_groups = curriculum({{"통합사회", "사회", {1}}, {"문학", "국어", {2}}});
  CourseMatrix matrix = place_student_courses(row, &with_groups);
  EXPECT_EQ(places_of(matrix, "통합사회"), (Places{"1 사회 fixed"}));
  EXPECT_EQ(places_of(matrix, "문학"), (Places{"2 국어 planned_fixed"}));
  EXPECT_TRUE(places_of(matrix, "무시").empty());

  // Without a curriculum the area comes from the name alone, and "문학" holds no word that points to
  // an area.
  matrix = place_student_courses(row, nullptr);
  EXPECT_EQ(places_of(matrix, "문학"), (Places{"2 기타 planned_fixed"}));
}

TEST(PdfMatrix, EmptyDesignationMapFallsBackToTheTextColumns) {
  Json row = student(2, 3);
  // An empty map counts as no map. The two comma-separated columns are read instead: the first is
  // placed at the current grade 2, the second at the target grade 3.
  row["학교지정과목학년별"] = Json::object();
  row["학교지정자동이수과목"] = "공통국어1, 통합과학1";
  row["신청대상학년지정과목"] = "화법과 언어";
  const CourseMatrix matrix = place_student_courses(row, nullptr);
  EXPECT_EQ(places_of(matrix, "공통국어1"), (Places{"2 국어 fixed"}));
  EXPECT_EQ(places_of(matrix, "통합과학1"), (Places{"2 과학 fixed"}));
  EXPECT_EQ(places_of(matrix, "화법과 언어"), (Places{"3 기타 planned_fixed"}));
}

TEST(PdfMatrix, KindPriorityDecidesWithinOneCellOnly) {
  Json row = student(1, 2);
  row["학교지정과목학년별"] = "{\"2\": [\"문학\"]}";
  row["이번신청과목"] = "문학, 물리학, 천문학";
  row["기존이수과목"] = "물리학, 공통수학1";
  // Here the Varnel records are a real array. GradeFollowsOpeningGrades stores them as JSON text,
  // so both forms have to be read.
  row["바넬과목정보"] = Json::array({{{"과목", "천문학"}, {"이수학년", 2}}, {{"표시과목", "(바)코딩"}}});
  // "물리학" opens in both grades, so the completed entry can stay at the current grade 1 and the
  // applied one at the target grade 2.
  const Json meta = curriculum({{"물리학", "과학", {1, 2}}, {"공통수학1", "수학", {1}}});
  const CourseMatrix matrix = place_student_courses(row, &meta);
  // Designated wins over applied in the same cell.
  EXPECT_EQ(places_of(matrix, "문학"), (Places{"2 기타 planned_fixed"}));
  // Completed in grade 1, applied for in grade 2: two cells.
  EXPECT_EQ(places_of(matrix, "물리학"), (Places{"1 과학 completed", "2 과학 applied"}));
  // Applied came first; the Varnel course of the same name stays applied.
  EXPECT_EQ(places_of(matrix, "천문학"), (Places{"2 기타 applied"}));
  // No "과목" key: the display name is read; no grade: the target grade.
  EXPECT_EQ(places_of(matrix, "(바)코딩"), (Places{"2 기타 varnel"}));
}

TEST(PdfMatrix, CompletedAndAppliedAgainInOneCellShowsApplied) {
  Json row = student(2, 2);
  row["기존이수과목"] = "미적분Ⅰ";
  // The spelling differs from the completed one by a single space, yet both mean one course. The
  // cell keeps the completed spelling and takes the applied kind.
  row["이번신청과목"] = "미적분 Ⅰ";
  const CourseMatrix matrix = place_student_courses(row, nullptr);
  EXPECT_EQ(places_of(matrix, "미적분Ⅰ"), (Places{"2 기타 applied"}));
  EXPECT_TRUE(places_of(matrix, "미적분 Ⅰ").empty());  // the first-seen name stays
}

TEST(PdfMatrix, GradeFollowsOpeningGrades) {
  // With openings [1, 2] and current grade 3, the course goes back to 2, the nearest opening
  // before it. With [2, 3] and current grade 1 there is none before, so the first opening, 2, is
  // taken.
  const struct {
    const char* case_name;
    int current, target;
    Json opening;
    const char* kind;  // "completed" or "applied"
    // Zero leaves the grade key out of the record. As zero is taken for that, a negative number
    // stands for a record that really stores grade 0.
    int preferred_varnel;  // for the Varnel case, else 0
    int grade;
  } cases[] = {
      {"no metadata, completed: current grade", 2, 3, nullptr, "completed", 0, 2},
      {"no metadata, applied: target grade", 1, 2, nullptr, "applied", 0, 2},
      {"opening [1, 2], completed in grade 3: grade 2", 3, 3, {1, 2}, "completed", 0, 2},
      {"opening [3] only, completed: grade 3", 3, 3, {3}, "completed", 0, 3},
      {"opening [2, 3], completed in grade 1: first opening", 1, 2, {2, 3}, "completed", 0, 2},
      {"applied, target among opening grades", 1, 2, {1, 2, 3}, "applied", 0, 2},
      {"applied beyond grade 3, target not opening: last opening grade", 3, 4, {1, 2}, "applied", 0, 2},
      {"target 4 is held at 3", 3, 4, nullptr, "applied", 0, 3},
      {"opening grade texts other than digits are ignored", 1, 2, {"1학년", "3"}, "completed", 0, 3},
      {"Varnel grade 4 is not taken: placed by opening grades", 2, 3, {2}, "varnel", 4, 2},
      {"Varnel grade 0: target grade", 1, 2, nullptr, "varnel", -1, 2},
  };
  for (const auto& c : cases) {
    Json row = student(c.current, c.target);
    const std::string kind = c.kind;
    if (kind == "completed") row["기존이수과목"] = "물리학";
    if (kind == "applied") row["이번신청과목"] = "물리학";
    if (kind == "varnel") {
      Json record = {{"과목", "물리학"}};
      if (c.preferred_varnel > 0) record["이수학년"] = c.preferred_varnel;
      if (c.preferred_varnel < 0) record["이수학년"] = 0;
      row["바넬과목정보"] = Json::array({record}).dump();
    }
    // A null opening gives an empty curriculum object rather than a null pointer, so a curriculum
    // without "details" has to be accepted too.
    const Json meta = c.opening.is_null() ? Json::object() : curriculum({{"물리학", "과학", c.opening}});
    const CourseMatrix matrix = place_student_courses(row, &meta);
    const Places places = places_of(matrix, "물리학");
    // This must be an ASSERT: the next check reads places[0], which does not exist if the course
    // was placed nowhere.
    ASSERT_EQ(places.size(), 1u) << c.case_name;
    // Grades here run from 1 to 3, so the first character of a place is the whole grade.
    EXPECT_EQ(places[0].substr(0, 1), std::to_string(c.grade)) << c.case_name;
  }
}

TEST(PdfMatrix, MissingGradesDefault) {
  // Current grade 0 reads as 1, target as current + 1.
  Json row = Json{{"이번신청과목", "코딩"}, {"기존이수과목", "국어"}};
  const CourseMatrix matrix = place_student_courses(row, nullptr);
  EXPECT_EQ(places_of(matrix, "코딩"), (Places{"2 기타 applied"}));
  EXPECT_EQ(places_of(matrix, "국어"), (Places{"1 국어 completed"}));
}

// Several names contain the word of another area, so the order of the checks matters. "중국어Ⅰ"
// contains "국어" but belongs to the foreign languages, and "가정과학" contains "과학" but follows its
// group.
TEST(PdfMatrix, AreaRule) {
  const struct {
    const char* group;
    const char* name;
    const char* area;
  } cases[] = {
      {"", "중국어Ⅰ", "생활·교양"}, {"", "일본어 회화", "생활·교양"}, {"제2외국어", "독일어", "생활·교양"},
      {"기술·가정", "가정과학", "생활·교양"}, {"", "한국사", "사회"},     {"", "음악 연주", "체육·예술"},
      {"", "코딩", "기타"},          {"국어", "문학", "국어"},         {"", "영어 독해와 작문", "영어"},
      {"", "물리학Ⅰ", "과학"},      {"", "지구과학", "과학"},         {"", "세계 지리", "사회"},
      {"수학", "기하", "수학"},      {"", "정보", "생활·교양"},        {"", "스포츠 생활", "기타"},
  };
  for (const auto& c : cases) EXPECT_EQ(course_area(c.group, c.name), c.area) << c.group << " " << c.name;
}

TEST(PdfMatrix, CurriculumLookupByYearTextThenInteger) {
  const Json curricula = {{"2024", {{"details", Json::array()}}}};
  // The key is the text "2024". The number 2024.0 and the text "02024" match it once they are read
  // as integers; a year that is absent or has no entry gives a null pointer.
  EXPECT_NE(curriculum_for_student(curricula, Json{{"입학년도", 2024}}), nullptr);
  EXPECT_NE(curriculum_for_student(curricula, Json{{"입학년도", "2024"}}), nullptr);
  EXPECT_NE(curriculum_for_student(curricula, Json{{"입학년도", 2024.0}}), nullptr);
  EXPECT_NE(curriculum_for_student(curricula, Json{{"입학년도", "02024"}}), nullptr);
  EXPECT_EQ(curriculum_for_student(curricula, Json{{"입학년도", "2025"}}), nullptr);
  EXPECT_EQ(curriculum_for_student(curricula, Json::object()), nullptr);
}

TEST(PdfMatrix, LaterCurriculumItemReplacesEarlierMetadata) {
  Json row = student(1, 2);
  row["기존이수과목"] = "물리학";
  // Both names have the same comparison form, and the second item replaces area and opening grades
  // together. Had the first item stayed, its opening [3] would have moved the course to grade 3
  // under "과학".
  const Json meta = curriculum({{"물리학", "과학", {3}}, {"물리 학", "국어", {1}}});
  const CourseMatrix matrix = place_student_courses(row, &meta);
  EXPECT_EQ(places_of(matrix, "물리학"), (Places{"1 국어 completed"}));
}

// The report finds a course's metadata under the curriculum's comparison
// form: an ideographic or no-break space inside a name is no other course.
TEST(PdfMatrix, MetadataIsFoundUnderTheComparisonForm) {
  Json row = student(2, 3);
  row["기존이수과목"] = "코딩 기초, 데이터 과학";
  // The row writes these names with plain spaces. Finding the metadata shows twice: the opening
  // [1] pulls the course from current grade 2 back to 1, and the group "정보" decides the area.
  const Json meta = curriculum({{"코딩\u3000기초", "정보", {1}}, {"데이터\u00A0과학", "정보", {1}}});
  const CourseMatrix matrix = place_student_courses(row, &meta);
  // Without the metadata both would stay in grade 2 under "기타".
  EXPECT_EQ(places_of(matrix, "코딩 기초"), (Places{"1 생활·교양 completed"}));
  EXPECT_EQ(places_of(matrix, "데이터 과학"), (Places{"1 생활·교양 completed"}));
}

}  // namespace
}  // namespace agent::pdf
