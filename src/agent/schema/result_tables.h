// The result tables of an analysis: their names, their columns in order, the
// texts their verdict and problem columns hold, and the one builder of each
// row kind.
//
// An analysis answers five tables, and the project state keeps them as they
// are under analysis_results: a map from table name to an array of row
// objects whose keys are the table's columns in order. The results workbook
// takes its columns from the rows' keys and the state is stored with its keys
// in order, so a row's key order is part of what is stored and shown.
//
// Every module that writes or reads result rows names tables and columns
// through this header; a column that several tables share is one name here.
// The builders take typed records and give the stored row objects; columns
// that list several names are written joined by ", ", and columns holding
// JSON text as dump_cell_json writes it.
//
// Stored rows may come from earlier versions or from edits: readers look
// columns up by name and never rely on a row having them all.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/core/json.h"

namespace agent::schema {

// The tables, in the order an analysis answers them.
inline constexpr char ATTENTION_TABLE[] = "확인필요학생";
inline constexpr char HIERARCHY_TABLE[] = "위계오류";
inline constexpr char OVERALL_TABLE[] = "전체결과";
inline constexpr char RECOMMENDATION_DETAIL_TABLE[] = "추천과목상세";
inline constexpr char PROBLEM_TABLE[] = "미매칭자료";
inline constexpr std::array<std::string_view, 5> RESULT_TABLES = {ATTENTION_TABLE, HIERARCHY_TABLE, OVERALL_TABLE,
                                                                  RECOMMENDATION_DETAIL_TABLE, PROBLEM_TABLE};

// The columns of every table. The char arrays serve as a const char*, a
// std::string_view and a Json key alike.
namespace column {
// The student, in the rows of every table but "미매칭자료".
inline constexpr char STUDENT_ID[] = "학번";
inline constexpr char NAME[] = "이름";
inline constexpr char ADMISSION_YEAR[] = "입학년도";
inline constexpr char CURRENT_GRADE[] = "현재학년";
inline constexpr char TARGET_GRADE[] = "신청대상학년";
inline constexpr char CAREER[] = "진로희망";
inline constexpr char UNIVERSITY[] = "희망대학";
inline constexpr char MAJOR[] = "희망학과";
inline constexpr char VERDICT[] = "판정";

// "전체결과" (and "확인필요학생", which holds copies of its rows).
inline constexpr char MATCH_BASIS[] = "추천자료 매칭기준";
inline constexpr char RECOMMENDED_COUNT[] = "전체 추천과목수";
inline constexpr char TARGET_RECOMMENDED_COUNT[] = "해당학년 추천과목수";
inline constexpr char SATISFIED_COUNT[] = "충족 과목수";
inline constexpr char APPLIED_INCLUDED_COUNT[] = "신청 포함수";
inline constexpr char RATE[] = "이번 신청 일치율(%)";
inline constexpr char PLAN_CREDITS[] = "총 이수 예정 학점";
inline constexpr char CURRENT_CREDITS[] = "현재까지 이수 학점";
inline constexpr char FUTURE_CREDITS[] = "이수 예정 추가 학점";
inline constexpr char CURRENT_KME_CREDITS[] = "현재까지 국수영 학점";
inline constexpr char FUTURE_KME_CREDITS[] = "이수 예정 국수영 학점";
inline constexpr char CURRENT_GROUP_CREDITS[] = "현재 교과군별 학점";
inline constexpr char FUTURE_GROUP_CREDITS[] = "이수 예정 교과군별 학점";
inline constexpr char DESIGNATED_BY_GRADE[] = "학교지정과목학년별";
inline constexpr char FUTURE_DESIGNATED[] = "향후학교지정이수과목";
inline constexpr char GRADUATION_CHECKED[] = "졸업학점 점검대상";
inline constexpr char GRADUATION_STANDARD[] = "졸업 교과 총학점 기준";
inline constexpr char TOTAL_CREDIT_SHORTAGE[] = "졸업 총학점 부족";
inline constexpr char GRADUATION_SHORTAGE[] = "졸업학점부족";
inline constexpr char MISSING_GROUPS[] = "부족 교과군";
inline constexpr char PLAN_GRADUATION_GROUP_CREDITS[] = "졸업기준 교과군별 학점";
inline constexpr char PLAN_GROUP_CREDITS[] = "교과군별 이수 예정 학점";
inline constexpr char COURSE_CREDITS[] = "과목별 이수 학점";
inline constexpr char SELECTION_ERROR[] = "선택군 오류";
inline constexpr char SELECTION_ERROR_DETAIL[] = "선택군 오류 상세";
inline constexpr char SELECTION_ERROR_SUMMARY[] = "선택군 오류 요약";
inline constexpr char NO_CREDIT_COURSES[] = "학점 정보 없는 과목";
inline constexpr char KME_STANDARD_TOTAL[] = "국수영 산정 기준 총학점";
inline constexpr char PLAN_KME_CREDITS[] = "국수영 이수 예정 학점";
inline constexpr char ALLOWED_KME_CREDITS[] = "국수영 허용 학점";
inline constexpr char KME_EXCESS[] = "국수영 초과 학점";
inline constexpr char MISSING_RECOMMENDED[] = "미신청 추천과목";
inline constexpr char HIERARCHY_ERRORS[] = "위계오류수";
inline constexpr char REASON[] = "확인 필요 사유";
inline constexpr char CUMULATIVE_RATE[] = "누적 추천과목 충족률(%)";
inline constexpr char COMPLETED_COURSES[] = "기존이수과목";
inline constexpr char APPLIED_COURSES[] = "이번신청과목";
inline constexpr char AUTO_COMPLETED_DESIGNATED[] = "학교지정자동이수과목";
inline constexpr char TARGET_DESIGNATED[] = "신청대상학년지정과목";
inline constexpr char VARNEL_COURSES[] = "바넬과목";
inline constexpr char VARNEL_CREDITS[] = "바넬학점";
inline constexpr char VARNEL_RECORDS[] = "바넬과목정보";

// "위계오류".
inline constexpr char APPLIED_COURSE[] = "신청과목";
inline constexpr char PREREQUISITES[] = "필요 선수과목";
inline constexpr char MISSING_PREREQUISITES[] = "미이수 선수과목";

// "추천과목상세".
inline constexpr char RECOMMENDED_COURSE[] = "추천과목";
inline constexpr char SOURCE_UNIVERSITY[] = "추천출처대학";
inline constexpr char SOURCE_KIND[] = "추천자료구분";
inline constexpr char MATCH_SOURCE[] = "추천매칭출처";
inline constexpr char CATEGORY[] = "구분";
inline constexpr char RECOMMENDED_GRADE[] = "권장수강학년";
inline constexpr char OFFERED_GRADES[] = "해당 교육과정 개설학년";
inline constexpr char COMPLETED_MARK[] = "기존이수";
inline constexpr char DESIGNATED_MARK[] = "학교지정자동이수";
inline constexpr char APPLIED_MARK[] = "이번신청";
inline constexpr char EVALUATED_MARK[] = "이번평가대상";
inline constexpr char COURSE_TYPE[] = "교육과정 이수구분";

// "미매칭자료".
inline constexpr char PROBLEM_TYPE[] = "유형";
inline constexpr char PROBLEM_VALUE[] = "학번/값";
inline constexpr char PROBLEM_CONTENT[] = "내용";
}  // namespace column

// The columns of each table in order ("확인필요학생" has OVERALL_COLUMNS).
inline constexpr std::array<std::string_view, 51> OVERALL_COLUMNS = {
    column::STUDENT_ID,
    column::NAME,
    column::ADMISSION_YEAR,
    column::CURRENT_GRADE,
    column::TARGET_GRADE,
    column::CAREER,
    column::UNIVERSITY,
    column::MAJOR,
    column::MATCH_BASIS,
    column::RECOMMENDED_COUNT,
    column::TARGET_RECOMMENDED_COUNT,
    column::SATISFIED_COUNT,
    column::APPLIED_INCLUDED_COUNT,
    column::RATE,
    column::PLAN_CREDITS,
    column::CURRENT_CREDITS,
    column::FUTURE_CREDITS,
    column::CURRENT_KME_CREDITS,
    column::FUTURE_KME_CREDITS,
    column::CURRENT_GROUP_CREDITS,
    column::FUTURE_GROUP_CREDITS,
    column::DESIGNATED_BY_GRADE,
    column::FUTURE_DESIGNATED,
    column::GRADUATION_CHECKED,
    column::GRADUATION_STANDARD,
    column::TOTAL_CREDIT_SHORTAGE,
    column::GRADUATION_SHORTAGE,
    column::MISSING_GROUPS,
    column::PLAN_GRADUATION_GROUP_CREDITS,
    column::PLAN_GROUP_CREDITS,
    column::COURSE_CREDITS,
    column::SELECTION_ERROR,
    column::SELECTION_ERROR_DETAIL,
    column::SELECTION_ERROR_SUMMARY,
    column::NO_CREDIT_COURSES,
    column::KME_STANDARD_TOTAL,
    column::PLAN_KME_CREDITS,
    column::ALLOWED_KME_CREDITS,
    column::KME_EXCESS,
    column::MISSING_RECOMMENDED,
    column::HIERARCHY_ERRORS,
    column::REASON,
    column::VERDICT,
    column::CUMULATIVE_RATE,
    column::COMPLETED_COURSES,
    column::APPLIED_COURSES,
    column::AUTO_COMPLETED_DESIGNATED,
    column::TARGET_DESIGNATED,
    column::VARNEL_COURSES,
    column::VARNEL_CREDITS,
    column::VARNEL_RECORDS,
};
inline constexpr std::array<std::string_view, 8> HIERARCHY_COLUMNS = {
    column::STUDENT_ID,     column::NAME,          column::ADMISSION_YEAR,        column::CURRENT_GRADE,
    column::APPLIED_COURSE, column::PREREQUISITES, column::MISSING_PREREQUISITES, column::VERDICT,
};
inline constexpr std::array<std::string_view, 19> RECOMMENDATION_DETAIL_COLUMNS = {
    column::STUDENT_ID,        column::NAME,           column::ADMISSION_YEAR,   column::CURRENT_GRADE,
    column::TARGET_GRADE,      column::UNIVERSITY,     column::MAJOR,            column::RECOMMENDED_COURSE,
    column::SOURCE_UNIVERSITY, column::SOURCE_KIND,    column::MATCH_SOURCE,     column::CATEGORY,
    column::RECOMMENDED_GRADE, column::OFFERED_GRADES, column::COMPLETED_MARK,   column::DESIGNATED_MARK,
    column::APPLIED_MARK,      column::EVALUATED_MARK, column::COURSE_TYPE,
};
inline constexpr std::array<std::string_view, 4> PROBLEM_COLUMNS = {
    column::PROBLEM_TYPE, column::PROBLEM_VALUE, column::NAME, column::PROBLEM_CONTENT};

// The texts of the verdict columns.
namespace verdict {
inline constexpr char NORMAL[] = "정상";
inline constexpr char ATTENTION[] = "확인 필요";
inline constexpr char NO_CURRICULUM[] = "교육과정 미등록";
inline constexpr char NO_RECOMMENDATIONS[] = "추천자료 없음";
inline constexpr char NO_TARGET_RECOMMENDATIONS[] = "해당 학년 추천과목 없음";
// Every row of "위계오류".
inline constexpr char HIERARCHY[] = "위계 확인 필요";
}  // namespace verdict

// The match basis of every student of a mini analysis.
inline constexpr char MINI_MATCH_BASIS[] = "MINI 제외";

// The "유형" texts of "미매칭자료".
namespace problem {
inline constexpr const char* NO_CURRICULUM = verdict::NO_CURRICULUM;  // one text for both
inline constexpr char RECOMMENDATION_UNMATCHED[] = "추천과목 미매칭";
inline constexpr char COMPLETED_FILE_UNMATCHED[] = "기존수강 파일 학번 미매칭";
inline constexpr char APPLIED_FILE_UNMATCHED[] = "신청 파일 학번 미매칭";
inline constexpr char VARNEL_FILE_UNMATCHED[] = "바넬 파일 학번 미매칭";
// The Varnel errors a run adds from the registrations it cannot use.
inline constexpr char VARNEL_STUDENT_INFO[] = "바넬 학생정보 오류";
inline constexpr char VARNEL_COURSE_UNMATCHED[] = "바넬 과목 미매칭";
inline constexpr char VARNEL_CLOSED_COURSE[] = "바넬 폐강 과목";
inline constexpr char VARNEL_CURRICULUM_DUPLICATE[] = "바넬 교육과정 중복";
}  // namespace problem

// The student a row belongs to: its "학번", else its "학번/값" (the rows of
// "미매칭자료"), as normalize_student_id_value gives it; empty for none.
std::string result_row_student_id(const Json& row);

// The student columns that rows of several tables begin with.
struct RowStudent {
  std::string student_id;
  std::string name;
  int64_t admission_year = 0;
  int64_t current_grade = 0;
};

// One row of "전체결과": a student's evaluation as the table shows it.
// Lists are written joined by ", " in the order given; JSON values as JSON
// text.
struct OverallRow {
  RowStudent student;
  int64_t target_grade = 0;
  std::string career, university, major;

  // Recommendations.
  std::string match_basis;
  int64_t recommended_count = 0;
  int64_t target_recommended_count = 0;
  int64_t satisfied_count = 0;  // written twice: 충족 과목수 and 신청 포함수
  std::optional<double> rate;   // null when there is none

  // Credits: the whole plan, so far and still to come.
  int64_t plan_credits = 0, current_credits = 0, future_credits = 0;
  int64_t current_kme_credits = 0, future_kme_credits = 0;
  Json current_group_credits, future_group_credits;  // graduation group to credits
  Json designated_by_grade;                          // "1", "2", "3" to school-designated courses
  std::vector<std::string> future_designated;
  bool graduation_checked = false;  // written "O" or empty
  int64_t graduation_standard = 0;
  int64_t total_credit_shortage = 0;
  bool graduation_shortage = false;
  std::vector<std::string> missing_groups;  // "{group} {credits}학점"
  Json plan_graduation_group_credits, plan_group_credits, course_credits;
  bool selection_error = false;
  Json selection_shortages;                       // written as JSON text
  std::vector<std::string> selection_summaries;   // joined by " / "
  std::vector<std::string> no_credit_courses;
  int64_t kme_standard_total = 0, plan_kme_credits = 0, allowed_kme_credits = 0, kme_excess = 0;
  std::vector<std::string> missing_recommended;
  int64_t hierarchy_errors = 0;

  std::string reason;
  std::string verdict;
  std::optional<double> cumulative_rate;

  // Courses.
  std::vector<std::string> completed_courses, applied_courses, auto_completed_designated, target_designated;
  std::vector<std::string> varnel_courses;  // the records' 표시과목
  int64_t varnel_credits = 0;
  Json varnel_records = Json::array();      // written as JSON text
};
Json overall_row(OverallRow&& row);

// One row of "위계오류": an applied course with missing prerequisites.
struct HierarchyRow {
  RowStudent student;
  std::string applied_course;  // as the hierarchy writes it
  std::vector<std::string> prerequisites;
  std::vector<std::string> missing_prerequisites;
};
Json hierarchy_row(HierarchyRow row);

// One row of "추천과목상세": a recommended course row of a student.
struct RecommendationDetailRow {
  RowStudent student;
  int64_t target_grade = 0;
  std::string university, major;
  std::string course, source_university, source_kind, match_source, category, recommended_grade;
  std::vector<std::string> offered_grades;  // none: "미개설"
  bool completed = false, designated = false, applied = false, evaluated = false;  // "O" or empty
  std::string course_type;
};
Json recommendation_detail_row(RecommendationDetailRow row);

// One row of "미매칭자료". The analysis writes the columns of PROBLEM_COLUMNS.
// The Varnel errors that a run adds carry the student number once more under
// "학번", in one of two key orders that stored results already hold (the
// student-information error begins with "유형", the others with "학번"): the
// layout keeps each as it is stored.
struct ProblemRow {
  std::string type;
  std::string value;  // a student number, or the value in question
  std::string name;
  std::string content;
};
enum class ProblemLayout {
  analysis,             // 유형, 학번/값, 이름, 내용
  varnel_type_first,    // 유형, 학번, 학번/값, 이름, 내용
  varnel_number_first,  // 학번, 학번/값, 이름, 유형, 내용
};
Json problem_row(ProblemRow row, ProblemLayout layout = ProblemLayout::analysis);

// The keys of the records in "바넬과목정보": one joint-curriculum (바넬) course
// of the student each.
namespace varnel_record {
inline constexpr char REGISTRATION_ID[] = "등록ID";
inline constexpr char PERIOD_KEY[] = "학기키";
inline constexpr char SCHOOL_ID[] = "학교ID";
inline constexpr char COURSE[] = "과목";
inline constexpr char DISPLAY_COURSE[] = "표시과목";
inline constexpr char SUBJECT_GROUP[] = "교과군";
inline constexpr char CREDITS[] = "학점";
inline constexpr char COMPLETION_GRADE[] = "이수학년";
inline constexpr char ACTUAL_GRADE[] = "실제수강학년";
inline constexpr char SEMESTER[] = "이수학기";
inline constexpr char OPERATING_YEAR[] = "운영학년도";
inline constexpr char STATUS[] = "이수상태";
inline constexpr char COURSE_TYPE[] = "유형";
inline constexpr char CENTRE_SCHOOL[] = "중심학교";
}  // namespace varnel_record

// One record of "바넬과목정보". Its "표시과목" is "(바)" followed by the
// course, empty without a course. An analysis writes the record from the
// workbook it read, beginning with the registration's identity; marking a
// registration between analyses writes it from the registration, beginning
// with the course. Stored rows hold both orders, and a record is known by
// its keys, never by their places.
struct VarnelRecord {
  std::string registration_id, period_key, school_id;
  std::string course, subject_group;
  Json credits = 0;           // a whole number, or as the registration stores it
  Json completion_grade = 0;  // likewise
  std::string actual_grade, semester, operating_year, status, course_type, centre_school;
};
enum class VarnelRecordOrder {
  analysis,      // 등록ID, 학기키, 학교ID, 과목, ...
  registration,  // 과목, 표시과목, ..., 등록ID, 학기키, 학교ID
};
Json varnel_record_json(VarnelRecord&& record, VarnelRecordOrder order);

// A rate as its columns hold it: the number, or null.
Json rate_cell(const std::optional<double>& rate);

}  // namespace agent::schema
