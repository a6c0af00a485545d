// The row rules that the roster inspection and the editable validation
// share: the same questions in the same order, each step with its own words
// and issue shape.
#include "agent/analyzer/roster/student_rows.h"

#include <gtest/gtest.h>

#include <string>

namespace agent::analyzer {
namespace {

// The defaults fill in university and major so that a row raises no warnings unless a test passes
// them empty. The career is left blank.
StudentRow row(std::string id, std::string name, std::optional<int64_t> year, std::optional<int64_t> grade,
               std::string university = "가나대학교", std::string major = "물리학과") {
  return StudentRow{std::move(id), std::move(name), year, grade, "", std::move(university), std::move(major)};
}

// "field:message" of every issue, in order.
std::string issues(const Json& list) {
  // The position and student number are left out, so that lists from the two steps can be compared
  // although their issue shapes differ.
  std::string out;
  for (const Json& issue : list) {
    out += issue["field"].get<std::string>() + ":" + issue["message"].get<std::string>() + "\n";
  }
  return out;
}

TEST(StudentRowJudge, BothStepsAskTheSameQuestionsInTheirOwnWords) {
  // One row has no number, one is in order, one repeats its number and also fails on name, year
  // and grade, and one only repeats the number.
  const StudentRow rows[] = {
      row("", "번호없음", 2025, 2),
      row("20101", "김가나", 2025, 2),
      row("20101", "", 2024, 3, "", ""),
      row("20101", "이다라", 2025, 2),
  };
  // The arguments after the step are the expected year, the expected grade and mini mode.
  StudentRowJudge inspection(StudentRowStep::roster_inspection, 2025, 2, false);
  StudentRowJudge validation(StudentRowStep::editable_validation, 2025, 2, false);
  for (size_t i = 0; i < std::size(rows); ++i) {
    // The first argument is the position that the issues report: "row" for the inspection,
    // starting at 5 here, and "index" for the validation, starting at 1.
    const bool inspected = inspection.judge(Json(i + 5), rows[i]);
    EXPECT_EQ(validation.judge(Json(i + 1), rows[i]), inspected) << i;
    EXPECT_EQ(inspected, i != 0) << "only a row without a number gives no record";
  }
  // Records were found, so finishing adds no error about missing students.
  inspection.finish();
  validation.finish();

  EXPECT_EQ(issues(inspection.errors()),
            "학번:학번이 비어 있습니다.\n"
            "학번:중복 학번입니다: 20101\n"
            "이름:학생 이름이 비어 있습니다.\n"
            "입학년도:프로젝트 입학년도는 2025학년도이지만 학생 자료에는 2024로 등록되어 있습니다.\n"
            "현재학년:선택한 학년은 2학년이지만 학생 자료에는 3학년으로 등록되어 있습니다.\n"
            "학번:중복 학번입니다: 20101\n");
  EXPECT_EQ(issues(validation.errors()),
            "학번:학번이 비어 있습니다.\n"
            "학번:중복 학번입니다: 20101\n"
            "이름:이름이 비어 있습니다.\n"
            "입학년도:현재 프로젝트의 입학년도와 일치하지 않습니다.\n"
            "현재학년:현재 선택한 학년과 일치하지 않습니다.\n"
            "학번:중복 학번입니다: 20101\n");
  EXPECT_EQ(issues(inspection.warnings()), issues(validation.warnings()));
  EXPECT_EQ(issues(inspection.warnings()), "희망대학:희망대학이 비어 있습니다.\n희망학과:희망학과가 비어 있습니다.\n");
  for (StudentRowJudge* judge : {&inspection, &validation}) {
    // Four rows give three records. The third and fourth repeat 20101, making two duplicates.
    // Universities count 2, because the third row has none and the row without a number is left
    // out.
    EXPECT_EQ(judge->record_count(), 3u);
    EXPECT_EQ(judge->duplicate_count(), 2u);  // one per repeated row
    EXPECT_EQ(judge->university_count(), 2u);
  }

  // The shapes the front end and the stored inspections know.
  EXPECT_EQ(inspection.errors()[0], (Json{{"row", 5}, {"field", "학번"}, {"message", "학번이 비어 있습니다."}}));
  // This is the year error of the third row, i = 2, judged as row 7.
  EXPECT_EQ(inspection.errors()[3]["row"], 7);
  EXPECT_EQ(validation.errors()[0], (Json{{"index", 1}, {"field", "학번"}, {"message", "학번이 비어 있습니다."}}));
  EXPECT_EQ(validation.errors()[2],
            (Json{{"index", 3}, {"student_id", "20101"}, {"field", "이름"}, {"message", "이름이 비어 있습니다."}}));
  // In the validation, a year error carries the student number but no index, unlike the name error
  // before it.
  EXPECT_EQ(validation.errors()[3],
            (Json{{"student_id", "20101"}, {"field", "입학년도"}, {"message", "현재 프로젝트의 입학년도와 일치하지 않습니다."}}));
  EXPECT_EQ(validation.warnings()[0], (Json{{"student_id", "20101"}, {"field", "희망대학"}, {"message", "희망대학이 비어 있습니다."}}));
}

TEST(StudentRowJudge, YearsThatAreNoNumberAndRostersWithoutStudents) {
  // Only the inspection meets a year that is no number (the validation
  // fills in the expected one as it reads); without an expected value
  // nothing is compared.
  StudentRowJudge inspection(StudentRowStep::roster_inspection, std::nullopt, std::nullopt, true);
  // A year that is no number is an error even with nothing to compare it to, while grade 7 passes.
  // The row still gives a record.
  EXPECT_TRUE(inspection.judge(Json(2), row("20101", "김가나", std::nullopt, 7)));
  EXPECT_EQ(issues(inspection.errors()), "입학년도:입학년도가 숫자가 아닙니다.\n");
  EXPECT_TRUE(inspection.warnings().empty());  // mini mode

  StudentRowJudge validation(StudentRowStep::editable_validation, 2025, 2, false);
  // The validation has no separate wording for a missing year: it simply differs from 2025.
  EXPECT_TRUE(validation.judge(Json(1), row("20101", "김가나", std::nullopt, 2)));
  EXPECT_EQ(issues(validation.errors()), "입학년도:현재 프로젝트의 입학년도와 일치하지 않습니다.\n");

  StudentRowJudge empty_inspection(StudentRowStep::roster_inspection, 2025, 2, false);
  StudentRowJudge empty_validation(StudentRowStep::editable_validation, 2025, 2, false);
  EXPECT_FALSE(empty_inspection.judge(Json(2), row("", "이름만", 2025, 2)));
  EXPECT_FALSE(empty_validation.judge(Json(1), row("", "이름만", 2025, 2)));
  // The error for a roster without students is added here, after the rows are judged, so it stands
  // last behind the row's own error.
  empty_inspection.finish();
  empty_validation.finish();
  // The inspection keeps the "row" key with null, while the validation leaves its position key
  // out.
  EXPECT_EQ(empty_inspection.errors().back(),
            (Json{{"row", nullptr}, {"field", "학생정보"}, {"message", "등록된 학생 정보를 찾지 못했습니다."}}));
  EXPECT_EQ(empty_validation.errors().back(), (Json{{"field", "학생정보"}, {"message", "등록된 학생이 없습니다."}}));
}

}  // namespace
}  // namespace agent::analyzer
