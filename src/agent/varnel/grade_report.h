// Varnel grade reports: the class grade lists that centre schools send, one
// sheet per class with the school year, semester, grade and class in a
// title line, one column per course, and for each student a block of rows
// whose "합계" row holds the scores and whose "성취도" row may hold a pass
// mark P. A course with a score or a P counts as completed. Reports are
// read and matched to registrations (preview), and the matches the teacher
// accepts are confirmed as completions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "agent/core/json.h"
#include "agent/platform/spreadsheet/workbook_reader.h"

namespace agent::varnel {

// A course header without decoration: leading asterisks and a trailing
// number in parentheses removed ("*심화 수학Ⅰ(3)" -> "심화 수학Ⅰ").
std::string normalize_varnel_grade_course(std::string_view text);

// Whether a cell holds a score: a number, optionally with a signed number in
// parentheses ("85", "-1.5", "1,024", "92(3)", "88.5(+2)"); not "", "-",
// "결시", "미이수", "A" or "85점".
bool has_varnel_grade_score(std::string_view text);

// The records of one report [{source_file, sheet_name, excel_row,
// academic_year, semester, period_key, grade, class_number, student_number,
// student_id, name, course_name, score}] as {filename, report, student_count,
// course_count, records}. Throws the failures of open_varnel_workbook and
// Failure(input) "<file>: 성적이 있는 바넬 과목을 찾지 못했습니다.".
Json parse_varnel_grade_report(std::string_view payload, std::string_view file_name, std::string_view password);
Json parse_varnel_grade_report_sheets(const std::vector<platform::SheetGrid>& sheets, std::string_view file_name);

// Records with the same period, student number, name and course are one:
// the last one read wins, in the place of the first.
Json merge_varnel_grade_records(const Json& records);

// The id of a record: 20 hex digits of SHA-256 over its source_file,
// sheet_name, excel_row, period_key, name and course_name joined by "|".
std::string varnel_grade_match_id(const Json& record);

// What a preview shows of a registration.
Json varnel_grade_candidate_info(const Json& registration);

// Matches records to the school's registrations by period, course and name:
// {automatic, already_completed, ambiguities, unmatched}.
Json match_varnel_grade_records(const Json& school, const Json& records);

}  // namespace agent::varnel
