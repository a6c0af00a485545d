// Which students the PDF download prints, in which order, under which name,
// and the answers for everything it cannot print.
#include <gtest/gtest.h>

#include "agent/core/failure.h"
#include "agent/pdf_exporter/pdf_download.h"
#include "pdf_exporter/pdf_probe.h"

namespace agent::pdf {
namespace {

using testing::PdfProbe;
using testing::sample_basis;
using testing::sample_curriculum;
using testing::sample_student;
using testing::sample_tables;

// The number and the grade are Json so that a case can store them as an integer, a floating-point
// number or text, the forms in which result rows may hold them.
Json row(const Json& id, const std::string& name, const Json& grade) {
  return Json{{"학번", id}, {"이름", name}, {"현재학년", grade}, {"입학년도", 2024}};
}

// Builds a state that can be selected from and printed. Tests that need a refusal copy it and
// break one part. The 교양 credits are set to 12, which differs from the default, so a report shows
// whether they were used.
Json state_with(const Json& overall, const Json& project = Json{{"name", "2학년 점검"}, {"admission_year", 2024}}) {
  Json state = {{"project", project},
                {"analysis_options", {{"mode", "full"}}},
                {"curriculum_snapshot", sample_curriculum()},
                {"graduation_credits", {{"교양", 12}}},
                {"analysis_results", sample_tables(overall)},
                {"analysis_basis", sample_basis()}};
  return state;
}

// The rows are out of order on purpose and mix the stored forms: numbers as text, integer and
// 20101.0, grades as 2, "2" and "3학년". "105" is too short to contain a class.
Json mixed_rows() {
  return Json::array({
      row("20315", "Kim Sora", 2),
      row(10307, "박지민", 1),
      row("105", "최단", 1),
      row(20101.0, "KIMBERLY", "2"),
      row("10101", "이가람", 1),
      row("30302", "정해인", "3학년"),
      row("20102", "강하늘", 2),
  });
}

std::vector<std::string> ids_of(const Json& rows) {
  std::vector<std::string> ids;
  // number_form brings the mixed forms to one text, so 20101.0 compares as "20101". The rows are
  // const, so the key must exist in each row passed here.
  for (const Json& r : rows) ids.push_back(number_form(r["학번"]));
  return ids;
}

// The five texts of a query stand in the order scope, student number, grade, class, search text.
// The brace lists in the tables below rely on that order.
PdfDownloadQuery scope(const std::string& name) { return PdfDownloadQuery{name, "", "", "", ""}; }

// A fraction is cut off, not rounded, so "20101.9" gives "20101". Leading zeros go, and text that
// is no number is just trimmed. The class comes from the second and third digits: "20315" has
// "03", which gives "3". With dashes it is the middle part, and a three-digit number has no class.
TEST(PdfDownload, NumberFormAndClass) {
  EXPECT_EQ(number_form(Json(20101)), "20101");
  EXPECT_EQ(number_form(Json(20101.0)), "20101");
  EXPECT_EQ(number_form(Json(" 20101 ")), "20101");
  EXPECT_EQ(number_form(Json("20101.9")), "20101");
  EXPECT_EQ(number_form(Json("03")), "3");
  EXPECT_EQ(number_form(Json(" 2학년 ")), "2학년");
  EXPECT_EQ(number_form(Json()), "");
  EXPECT_EQ(student_class(Json("20315")), "3");
  EXPECT_EQ(student_class(Json(10307)), "3");
  EXPECT_EQ(student_class(Json("2-12-05")), "12");
  EXPECT_EQ(student_class(Json("105")), "");
  // The classes of the course demand sheet are these (its test has the same
  // table); a ".0" after the digits is no digit of the number, as everywhere
  // student numbers are read.
  const std::pair<const char*, const char*> classes[] = {
      {"2-12-05", "12"}, {"2105", "10"}, {"210105", "10"}, {"20524.0", "5"}, {"105", ""}, {"105.0", ""}};
  for (const auto& [id, class_number] : classes) EXPECT_EQ(student_class(Json(id)), class_number) << id;
}

TEST(PdfDownload, ScopesSelectAndSortByGradeThenNumber) {
  const Json state = state_with(mixed_rows());
  // Within a grade the numbers are ordered by value: 105 comes before 10101, while a comparison as
  // text would put it after 10307. Grade and class are compared in number form too, so "03" finds
  // class 3 in three different grades. A search ignores case, and "0.*" is looked up literally,
  // not as a pattern, so it finds nobody.
  const struct {
    PdfDownloadQuery query;
    std::vector<std::string> ids;
  } cases[] = {
      {scope(""), {"105", "10101", "10307", "20101", "20102", "20315", "30302"}},
      {scope("all"), {"105", "10101", "10307", "20101", "20102", "20315", "30302"}},
      {{"student", "20101", "", "", ""}, {"20101"}},
      {{" student ", " 20101.0 ", "", "", ""}, {"20101"}},
      {{"grade", "", " 2 ", "", ""}, {"20101", "20102", "20315"}},
      {{"class", "", "", "03", ""}, {"10307", "20315", "30302"}},
      {{"class", "", "", "1", ""}, {"10101", "20101", "20102"}},
      {{"search", "", "", "", "KIM"}, {"20101", "20315"}},
      {{"search", "", "", "", "하늘"}, {"20102"}},
      {{"search", "", "", "", "0.*"}, {}},
      {{"search", "", "", "", "  "}, {"105", "10101", "10307", "20101", "20102", "20315", "30302"}},
      {{"search", "", "", "", "0101"}, {"10101", "20101"}},  // within the number as printed
  };
  for (const auto& c : cases) {
    // The cases have no names, so the query itself labels a failure.
    const std::string label = c.query.scope + "/" + c.query.student_id + c.query.grade + c.query.class_number + c.query.query;
    // An empty list in the table stands for a refusal: a selection without students throws
    // not_found instead of returning an empty array.
    if (c.ids.empty()) {
      try {
        select_students_for_pdf(state, c.query);
        ADD_FAILURE() << label;
      } catch (const Failure& failure) {
        EXPECT_EQ(failure.kind(), FailureKind::not_found) << label;
        EXPECT_STREQ(failure.what(), "선택한 조건에 해당하는 학생이 없습니다.");
      }
      continue;
    }
    EXPECT_EQ(ids_of(select_students_for_pdf(state, c.query)), c.ids) << label;
  }
}

TEST(PdfDownload, SortPutsUnreadableGradesLastAndKeepsTiesInOrder) {
  // "일" cannot be read as a grade, so that row goes last although 10101 is the lowest number.
  // Within grade 1 the unreadable number "x" follows the readable one. The two rows with 10102
  // tie, as "1" and 1 are the same grade, and keep their input order.
  const Json rows = Json::array({row("x", "가", 1), row("10102", "나", "1"), row("10102", "다", 1), row("10101", "라", "일")});
  const Json selected = select_students_for_pdf(state_with(rows), scope("all"));
  std::vector<std::string> names;
  for (const Json& r : selected) names.push_back(r["이름"]);
  EXPECT_EQ(names, (std::vector<std::string>{"나", "다", "가", "라"}));

  // Without a 학번 column the order is by grade alone.
  const Json no_ids = Json::array({Json{{"이름", "가"}, {"현재학년", 2}}, Json{{"이름", "나"}, {"현재학년", 1}}});
  EXPECT_EQ(select_students_for_pdf(state_with(no_ids), scope("all"))[0]["이름"], "나");
}

TEST(PdfDownload, RefusalsCarryTheirMessagesAndKinds) {
  Json no_results = state_with(mixed_rows());
  // No result tables at all and an empty "전체결과" table are told apart by their messages, hence two
  // states.
  no_results["analysis_results"] = Json::object();
  Json no_overall = state_with(mixed_rows());
  no_overall["analysis_results"]["전체결과"] = Json::array();
  // This row has a name but neither a student number nor a grade, so one state serves the refusals
  // for both missing columns.
  const Json without_columns =
      state_with(Json::array({Json{{"이름", "가"}}}));
  const Json state = state_with(mixed_rows());
  const struct {
    // The table points at the states above, so they must be named variables that outlive it.
    const Json* state;
    PdfDownloadQuery query;
    FailureKind kind;
    const char* message;
  } cases[] = {
      {&no_results, scope("all"), FailureKind::not_found, "저장할 분석 결과가 없습니다."},
      {&no_overall, scope("all"), FailureKind::not_found, "PDF로 저장할 학생이 없습니다."},
      {&state, scope("student"), FailureKind::input, "PDF로 저장할 학생을 선택해 주세요."},
      {&state, {"student", "  ", "", "", ""}, FailureKind::input, "PDF로 저장할 학생을 선택해 주세요."},
      {&state, scope("grade"), FailureKind::input, "PDF로 저장할 학년을 선택해 주세요."},
      {&state, scope("class"), FailureKind::input, "PDF로 저장할 반을 선택해 주세요."},
      {&state, scope("everyone"), FailureKind::input, "지원하지 않는 PDF 저장 범위입니다."},
      {&without_columns, {"student", "1", "", "", ""}, FailureKind::input, "분석 결과에 학번 정보가 없습니다."},
      {&without_columns, {"class", "", "", "1", ""}, FailureKind::input, "분석 결과에 학번 정보가 없습니다."},
      {&without_columns, {"grade", "", "1", "", ""}, FailureKind::input, "분석 결과에 현재학년 정보가 없습니다."},
      {&state, {"student", "99999", "", "", ""}, FailureKind::not_found, "선택한 조건에 해당하는 학생이 없습니다."},
  };
  for (const auto& c : cases) {
    try {
      select_students_for_pdf(*c.state, c.query);
      // Reached when nothing was thrown. Without it, a query that wrongly succeeds would pass
      // unnoticed.
      ADD_FAILURE() << c.message;
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), c.kind) << c.message;
      EXPECT_STREQ(failure.what(), c.message);
    }
  }
}

TEST(PdfDownload, FileNamesFollowTheScope) {
  // The blanks around the first name must not reach the file name. Both sample rows have current
  // grade 1, even the one numbered 20315, so the grade scope finds two students: it reads the
  // grade column, not the number.
  const Json rows = Json::array({sample_student("20101", " 김하늘 "), sample_student("20315", "Kim Sora")});
  // The colon and the question mark are dropped from the file name, which leaves "2학년점검".
  const Json named = state_with(rows, Json{{"name", "2학년:점검?"}, {"admission_year", 2024}});
  const Json unnamed = state_with(rows, Json{{"admission_year", 2024}});
  const struct {
    const Json* state;
    PdfDownloadQuery query;
    const char* file_name;
    int students;
  } cases[] = {
      {&named, {"student", "20101", "", "", ""}, "20101_김하늘_수강신청_분석결과.pdf", 1},
      {&named, {"grade", "", "1", "", ""}, "2학년점검_1학년.pdf", 2},
      {&named, {"class", "", "", "01", ""}, "2학년점검_01반.pdf", 1},
      {&named, {"search", "", "", "", ""}, "2학년점검_현재검색결과.pdf", 2},
      {&named, scope("all"), "2학년점검_전체학생.pdf", 2},
      {&unnamed, scope("all"), "선택과목_분석결과_전체학생.pdf", 2},
      {&unnamed, {"grade", "", "1", "", ""}, "분석결과_1학년.pdf", 2},
      {&unnamed, {"search", "", "", "", "kim"}, "분석결과_현재검색결과.pdf", 1},
  };
  for (const auto& c : cases) {
    const PdfDownload download = build_results_pdf(*c.state, c.query);
    EXPECT_EQ(download.file_name, c.file_name);
    EXPECT_EQ(download.student_count, c.students) << c.file_name;
    // Searching backwards from position 0 can match at the very start and nowhere else, so this
    // checks that the bytes open with the PDF signature.
    EXPECT_EQ(download.bytes.rfind("%PDF-", 0), 0u);
  }
}

TEST(PdfDownload, ReportFollowsTheProjectsCurrentMode) {
  const Json rows = Json::array({sample_student("20101", "김하늘")});
  Json state = state_with(rows);
  // The blanks and the capital letter check that the mode is trimmed and compared without regard
  // to case.
  state["analysis_options"]["mode"] = " Mini ";
  const PdfDownload mini = build_results_pdf(state, scope("all"));
  const std::string mini_text = PdfProbe(mini.bytes).text();
  EXPECT_EQ(mini_text.find("추천과목 상세"), std::string::npos);
  EXPECT_NE(mini_text.find("분석 모드 MINI"), std::string::npos);

  // A state without options prints the full report, including the detail section that the mini
  // report leaves out.
  state.erase("analysis_options");
  const std::string full_text = PdfProbe(build_results_pdf(state, scope("all")).bytes).text();
  EXPECT_NE(full_text.find("추천과목 상세"), std::string::npos);
  // The project's graduation credits reach the group table: 교양 12.
  EXPECT_NE(testing::squeezed(full_text).find("0+0=0/12"), std::string::npos);
}

TEST(PdfDownload, TheProjectsRulesAreFiledUnderItsAdmissionYear) {
  // The year is read as the project's admission year everywhere, so a year
  // stored as "2024.0" still finds its graduation credits (교양 12, not the
  // default 16) for the students of 2024.
  const Json rows = Json::array({sample_student("20101", "김하늘")});
  for (const Json& year : {Json(2024), Json(2024.0), Json(" 2024 "), Json("2024.0")}) {
    const Json state = state_with(rows, Json{{"name", "2학년 점검"}, {"admission_year", year}});
    const std::string text = testing::squeezed(PdfProbe(build_results_pdf(state, scope("all")).bytes).text());
    // dump() keeps the quotes of a text, so the failure message tells the number 2024 from the
    // text " 2024 ".
    EXPECT_NE(text.find("0+0=0/12"), std::string::npos) << year.dump();
  }
}

}  // namespace
}  // namespace agent::pdf
