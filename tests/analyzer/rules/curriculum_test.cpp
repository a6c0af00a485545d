/*
 * Checks the rules read from JSON: curricula by admission year, course hierarchies and credit
 * maps. The tests feed a document to a loader, directly or through a file in a temporary folder,
 * and look at the typed result. Unusable entries inside a curriculum, such as a nameless course,
 * are passed over, but a wrong key or shape at the levels above stops the load with a message that
 * says where it is. The credit maps are built from raw JSON or from a loaded curriculum, and
 * subject credits are then folded into graduation groups.
 */
#include "agent/analyzer/rules/curriculum.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "agent/analyzer/rules/credit_maps.h"
#include "agent/analyzer/rules/hierarchy.h"
#include "agent/core/failure.h"
#include "support/temp_folder.h"
#include "support/failure_message.h"

namespace agent::analyzer {
namespace {

using agent::testing::input_failure_message;
using Names = std::set<std::string>;

// Binary mode writes the bytes as given, without newline translation. The stream is a temporary,
// so the file is closed by the end of the statement and can be loaded at once.
void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A curriculum of two grades as the central web service sends it.
Json sample_curriculum() {
  // Sound entries are mixed with ones the loader has to pass over: nameless courses, odd grades,
  // impossible ranges and a grade key that is no number.
  return parse_json(R"({
    "selectable_by_grade": {"2": ["물리학", "화학", "경제"], "3": ["미적분Ⅱ"]},
    "all_by_grade": {"1": ["공통국어1", "공통수학1"], "2": ["물리학", "화학", "경제", "문학"]},
    "details": [
      {"과목": "공통국어1", "교과군": "국어", "학점": 4, "이수구분": "학교지정", "개설학년": [1]},
      {"과목": "문학", "교과군": "국어", "학점": 4, "이수구분": "학교지정", "개설학년": [1, 2, "3", 4, "x", 2.5]},
      {"과목": "물리학", "교과군": "과학", "학점": 4, "이수구분": " 학생 선택 ", "개설학년": [2]},
      {"과목": "화학", "교과군": "과학", "학점": "3", "이수구분": "학생선택", "개설학년": [2]},
      {"과목": "", "이수구분": "학교지정", "개설학년": [1]},
      {"교과군": "수학", "개설학년": [1]}
    ],
    "selection_requirements": {
      "2": {
        "과학탐구": {"minimum": 1, "maximum": 2, "total_credits": 6, "courses": {"물리학": 4, "화학": "3", " ": 5, "경제": "많음"}},
        "최소 0": {"minimum": 0, "maximum": 2, "courses": {}},
        "거꾸로": {"minimum": 2, "maximum": 1, "courses": {}},
        "문자열 범위": {"minimum": "1", "maximum": "x", "courses": {}},
        "틀린 값": 7
      },
      "3": "없음",
      "삼학년": {"g": {"minimum": 1, "maximum": 1}}
    }
  })");
}

TEST(CurriculumTest, LoadsCoursesDesignatedCoursesAndValidGroups) {
  // The outer key is the admission year as text; the loaded curricula are keyed by the integer.
  Json document = Json::object();
  document["2025"] = sample_curriculum();
  const Curricula curricula = load_curricula_document(document);
  ASSERT_EQ(curricula.size(), 1u);
  const LoadedCurriculum& c = curricula.at(2025);

  EXPECT_EQ(c.selectable_by_grade.at(2), (Names{"물리학", "화학", "경제"}));
  EXPECT_EQ(c.all_by_grade.at(1), (Names{"공통국어1", "공통수학1"}));
  // A grade missing from the document gets no entry, not an empty set.
  EXPECT_FALSE(c.all_by_grade.contains(3));

  // Student-choice courses (in any spacing) are never school-designated;
  // grades outside 1 to 3 and non-integers are ignored.
  EXPECT_EQ(c.school_fixed_by_grade.at(1), (Names{"공통국어1", "문학"}));
  // The grade list of 문학 mixes types: 1, 2 and the text "3" count, while 4, "x" and 2.5 do not.
  // That puts it in all three grades.
  EXPECT_EQ(c.school_fixed_by_grade.at(2), (Names{"문학"}));
  EXPECT_EQ(c.school_fixed_by_grade.at(3), (Names{"문학"}));
  EXPECT_EQ(c.school_fixed_by_grade.size(), 3u);

  // The type loses its outer spaces but keeps the inner one.
  EXPECT_EQ(c.course_type_map.at("물리학"), "학생 선택");
  EXPECT_EQ(c.course_type_map.at("문학"), "학교지정");
  // The two entries without a course name add nothing here, although the details compared below
  // still hold them.
  EXPECT_EQ(c.course_type_map.size(), 4u);
  EXPECT_EQ(c.details, sample_curriculum()["details"]);

  // Only 과학탐구 can be met in grade 2; grade 3 has an entry without groups;
  // the key 삼학년 is skipped.
  ASSERT_EQ(c.selection_requirements.size(), 2u);
  const SelectionGroups& second = c.selection_requirements.at(2);
  // The others drop out because of a minimum of 0, a minimum above the maximum, a maximum that is
  // no number, or a value that is no object.
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].first, "과학탐구");
  const SelectionGroup& group = second[0].second;
  EXPECT_EQ(group.minimum, 1);
  EXPECT_EQ(group.maximum, 2);
  EXPECT_EQ(group.total_credits, 6);
  using Courses = std::vector<std::pair<std::string, int64_t>>;
  // Courses keep the document's order. The text "3" is read as 3, "많음" becomes 0 without losing
  // its course, and the blank name is dropped.
  EXPECT_EQ(group.courses, (Courses{{"물리학", 4}, {"화학", 3}, {"경제", 0}}));
  // An empty group list and a null pointer mean different things: grade 3 is listed without a
  // usable group, grade 1 is not listed at all.
  ASSERT_NE(c.selection_groups(3), nullptr);
  EXPECT_TRUE(c.selection_groups(3)->empty());
  EXPECT_EQ(c.selection_groups(1), nullptr);
}

TEST(CurriculumTest, MissingAndEmptyFilesGiveNoCurricula) {
  testing::TempFolder folder;
  // A file that does not exist counts as having no curricula and is no failure; one holding only
  // white space is treated the same way.
  EXPECT_TRUE(load_curricula(folder / "none.json").empty());
  write_text(folder / "blank.json", " \n");
  EXPECT_TRUE(load_curricula(folder / "blank.json").empty());
  // The offered grade is a bare 2 instead of a list and is taken as that one grade. The sections
  // left out load as empty.
  write_text(folder / "one.json", R"({"2024": {"details": [{"과목": "정보", "이수구분": "학교지정", "개설학년": 2}]}})");
  const Curricula loaded = load_curricula(folder / "one.json");
  ASSERT_TRUE(loaded.contains(2024));
  EXPECT_EQ(loaded.at(2024).school_fixed_by_grade.at(2), (Names{"정보"}));
  EXPECT_TRUE(loaded.at(2024).selectable_by_grade.empty());
}

TEST(CurriculumTest, MalformedKeysAndShapesFail) {
  // Year keys must be plain integers, so "2025.0" is refused. The messages name the year, the
  // section and, for a bad course list, the grade as well.
  struct Case {
    const char* document;
    const char* message;
  } cases[] = {
      {R"({"이천이십오": {}})", "교육과정 파일의 입학년도 키가 정수가 아닙니다: 이천이십오"},
      {R"({"2025.0": {}})", "교육과정 파일의 입학년도 키가 정수가 아닙니다: 2025.0"},
      {R"({"2025": {"selectable_by_grade": {"2학년": []}}})",
       "교육과정 파일의 2025학년도 selectable_by_grade 학년 키가 정수가 아닙니다: 2학년"},
      {R"({"2025": {"all_by_grade": {"x": []}}})", "교육과정 파일의 2025학년도 all_by_grade 학년 키가 정수가 아닙니다: x"},
      {R"({"2025": []})", "교육과정 파일의 2025학년도 값이 객체가 아닙니다."},
      {R"({"2025": {"all_by_grade": ["문학"]}})", "교육과정 파일의 2025학년도 all_by_grade 항목은 객체 형식이어야 합니다."},
      {R"({"2025": {"all_by_grade": {"1": "문학"}}})",
       "교육과정 파일의 2025학년도 all_by_grade.1 항목은 과목명 목록 형식이어야 합니다."},
      {R"({"2025": {"details": [1]}})", "교육과정 파일의 2025학년도 details 항목은 과목 객체 목록 형식이어야 합니다."},
      {R"({"2025": {"selection_requirements": []}})",
       "교육과정 파일의 2025학년도 selection_requirements 항목은 객체 형식이어야 합니다."},
      {R"([])", "교육과정 파일은 입학년도별 객체여야 합니다."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(input_failure_message([&] { load_curricula_document(parse_json(c.document)); }), c.message) << c.document;
  }
  testing::TempFolder folder;
  // JSON that breaks off in the middle is a failure, unlike a blank file.
  write_text(folder / "broken.json", "{\"2025\": ");
  EXPECT_NE(input_failure_message([&] { load_curricula(folder / "broken.json"); }), "(no failure)");
}

TEST(HierarchyTest, FlatAndByYearForms) {
  // The values are lists or null rather than rule sets, so the document is read as one hierarchy
  // for all years. Course names are trimmed, blank prerequisites are dropped, and null stands for
  // no prerequisites.
  const LoadedHierarchy flat =
      load_hierarchy_document(parse_json(R"({" 미적분Ⅱ ": ["미적분Ⅰ", "", "  "], "기하": null})"));
  EXPECT_TRUE(flat.by_year.empty());
  ASSERT_TRUE(flat.common.has_value());
  ASSERT_EQ(flat.common->size(), 2u);
  EXPECT_EQ(flat.common->entries()[0].first, "미적분Ⅱ");
  EXPECT_EQ(flat.common->entries()[0].second, std::vector<std::string>{"미적분Ⅰ"});
  EXPECT_TRUE(flat.common->entries()[1].second.empty());
  // The flat rules hold for every year; lookups go by comparison form.
  ASSERT_NE(flat.rules_for_year(2031), nullptr);
  ASSERT_NE(flat.rules_for_year(2031)->find("미적분 Ⅱ"), nullptr);
  EXPECT_EQ(*flat.rules_for_year(2031)->find("미적분 Ⅱ"), std::vector<std::string>{"미적분Ⅰ"});
  // 미적분Ⅰ appears only as a prerequisite and has no rule of its own, so the lookup gives null.
  EXPECT_EQ(flat.common->find("미적분Ⅰ"), nullptr);

  const LoadedHierarchy by_year = load_hierarchy_document(
      parse_json(R"({"2025": {"미적분Ⅱ": ["미적분Ⅰ"], "물리학Ⅱ": ["물리학Ⅰ", "미적분Ⅰ"]}, "2026": {}})"));
  // With rules by year there is no common set, so a year that is not listed has nothing to fall
  // back on.
  EXPECT_FALSE(by_year.common.has_value());
  ASSERT_EQ(by_year.by_year.size(), 2u);
  EXPECT_EQ(by_year.by_year.at(2025).size(), 2u);
  EXPECT_EQ(*by_year.rules_for_year(2025)->find("물리학Ⅱ"), (std::vector<std::string>{"물리학Ⅰ", "미적분Ⅰ"}));
  // An empty rule set for 2026 is still a rule set; the unlisted 2024 gives null instead.
  ASSERT_NE(by_year.rules_for_year(2026), nullptr);
  EXPECT_TRUE(by_year.rules_for_year(2026)->empty());
  EXPECT_EQ(by_year.rules_for_year(2024), nullptr);

  // A repeated course (same display form) keeps its place and takes the new list.
  const LoadedHierarchy repeated = load_hierarchy_document(parse_json(R"({"가": ["a"], "나": [], " 가": ["b"]})"));
  ASSERT_EQ(repeated.common->size(), 2u);
  EXPECT_EQ(repeated.common->entries()[0].second, std::vector<std::string>{"b"});
}

TEST(HierarchyTest, EmptyMissingAndMalformedFiles) {
  testing::TempFolder folder;
  EXPECT_TRUE(load_hierarchy(folder / "none.json").empty());
  write_text(folder / "empty.json", "{}");
  EXPECT_TRUE(load_hierarchy(folder / "empty.json").empty());
  write_text(folder / "blank.json", "");
  EXPECT_TRUE(load_hierarchy(folder / "blank.json").empty());

  // The values decide the form. In the first case the value is an object, so the key must be a
  // year. In the third, "a" holds a list, so the flat form applies and "c" is refused.
  struct Case {
    const char* document;
    const char* message;
  } cases[] = {
      {R"({"올해": {"a": []}})", "과목 위계 파일의 입학년도 키가 정수가 아닙니다: 올해"},
      {R"({"2025": {"a": "b"}})", "과목 위계 파일의 a 선수과목은 목록이어야 합니다."},
      {R"({"a": ["b"], "c": "d"})", "과목 위계 파일의 c 선수과목은 목록이어야 합니다."},
      // Neither a list (flat form) nor a rule set.
      {R"({"2025": 3})", "과목 위계 파일의 2025학년도 값이 객체가 아닙니다."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(input_failure_message([&] { load_hierarchy_document(parse_json(c.document)); }), c.message) << c.document;
  }
}

TEST(CreditMapsTest, LargestCreditAndLastNonEmptyGroup) {
  // 물리학 appears three times, once with spaces around and inside the name, and all three fold into
  // one course.
  const Json curriculum = parse_json(R"({"details": [
      {"과목": "물리학", "교과군": "과학", "학점": 2},
      {"과목": " 물리 학", "교과군": "", "학점": 3},
      {"과목": "물리학", "교과군": "탐구", "학점": 1},
      {"과목": "정보", "교과군": "기술·가정/정보", "학점": "2.9"},
      {"과목": "진로", "학점": "없음"},
      {"과목": "체육", "교과군": "체육", "학점": null},
      {"과목": "", "교과군": "국어", "학점": 4}
  ]})");
  const CreditMaps maps = build_credit_maps(curriculum);
  // The largest of 2, 3 and 1 is kept for 물리학. The text "2.9" is cut to 2, and a credit that is no
  // number or null gives 0, yet the course stays in the map.
  EXPECT_EQ(maps.credits, (std::map<std::string, int64_t>{{"물리학", 3}, {"정보", 2}, {"진로", 0}, {"체육", 0}}));
  // The later 탐구 replaces 과학, while the empty group between them changes nothing. 진로 names no
  // group and so has no entry.
  EXPECT_EQ(maps.groups,
            (std::map<std::string, std::string>{{"물리학", "탐구"}, {"정보", "기술·가정/정보"}, {"체육", "체육"}}));

  Json document = Json::object();
  document["2025"] = curriculum;
  const Curricula loaded = load_curricula_document(document);
  // A loaded curriculum gives the same credits as the JSON it came from.
  EXPECT_EQ(build_credit_maps(&loaded.at(2025)).credits, maps.credits);
  // A null pointer or a null document gives empty maps, so a year without a curriculum needs no
  // check beforehand.
  EXPECT_TRUE(build_credit_maps(nullptr).credits.empty());
  EXPECT_TRUE(build_credit_maps(Json()).groups.empty());
}

TEST(CreditMapsTest, SubjectGroupsFoldIntoGraduationGroups) {
  // In the first case 역사 10 goes to 사회, 기술·가정 6 to 교양, and 미분류 fits no group and is dropped. In
  // the second, 교양 is 4 + 2, 사회 is 2 + 1 from 한국 역사 and 도덕, and 예술 is 3 plus the text "2". The
  // empty name is dropped and "x" adds 0.
  struct Case {
    Json credits;
    Json expected;
  } cases[] = {
      {parse_json(R"({"국어": 8, "기술·가정": 6, "역사": 10, "미분류": 3})"),
       parse_json(R"({"국어": 8, "수학": 0, "영어": 0, "한국사": 0, "사회": 10, "과학": 0, "체육": 0, "예술": 0, "교양": 6})")},
      // 외국어 reaches 교양 before 국어 is tested; 한국사 before 사회 (역사).
      {parse_json(R"({"제2외국어/한문": 4, "외국어": 2, "한국사": 6, "한국 역사": 2, "도덕": 1, "음악": 3, "미술": "2", "": 9, "영어": "x"})"),
       parse_json(R"({"국어": 0, "수학": 0, "영어": 0, "한국사": 6, "사회": 3, "과학": 0, "체육": 0, "예술": 5, "교양": 6})")},
  };
  for (const Case& c : cases) {
    const Json result = aggregate_graduation_group_credits(c.credits);
    // The dumped text also holds the order of the nine groups, which are present even at 0.
    EXPECT_EQ(result.dump(), c.expected.dump());
  }
  const Json typed = aggregate_graduation_group_credits(
      std::map<std::string, int64_t>{{"수학", 10}, {"과학", 6}, {"체육", 4}, {"통합과학", 2}});
  EXPECT_EQ(typed["수학"], 10);
  // 통합과학 contains 과학 and joins it: 6 + 2 = 8.
  EXPECT_EQ(typed["과학"], 8);
  EXPECT_EQ(typed["체육"], 4);
}

}  // namespace
}  // namespace agent::analyzer
