// Official grade reports: a semester's national all-subjects grade list
// (전과목 성적 일람표) read locally as the courses each student took, and its
// rows linked to the project's students.
//
// The report names students by class, number and name only, and the class
// of that semester may not be the student's class today, so rows are linked
// to the roster by name alone: automatically where a name is unique on both
// sides, otherwise by the teacher's choice. Scores only decide whether a
// course was taken: no score leaves this module and nothing here is sent
// anywhere.
//
// Everything here is a pure function of its arguments (and the file it
// reads); threads may call it at once.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent/core/json.h"

namespace agent::analyzer {

// Header texts (in comparison form) that are never courses.
inline constexpr std::array<std::string_view, 9> OFFICIAL_GRADE_REPORT_EXCLUDED_HEADERS = {
    "등급", "비고", "석차", "총점", "평균", "합계", "과목수", "성취도", "수강자수"};

// Why a report row has no project student to go to, and why rows need the
// teacher's choice.
inline constexpr std::string_view OFFICIAL_GRADE_REPORT_UNMATCHED_REASON = "현재 프로젝트 학생 명단에 같은 이름이 없음";
inline constexpr std::string_view OFFICIAL_GRADE_REPORT_AMBIGUOUS_REASON = "성적표 또는 현재 프로젝트에 동명이인이 있음";

// Reads the grade list at `path` (xlsx or xls, told apart by content).
//
// Every sheet is searched for a header row (among its first 30 rows) with a
// class (반, 학급), a number (번호, 출석번호) and a name column (성명, 이름,
// 학생명); the title area above it must name the academic year, semester and
// grade. Every column right of the name column is a course unless its header
// is empty or excluded, or it is the class or number column; a trailing
// credit mark "(4)" is cut from the name. A row is a student when its class
// and number are whole numbers and its name is not empty; a course counts as
// taken when its cell holds a score, "P" or a single achievement letter A-E.
// The sheet with the most student rows wins (the earlier on a tie).
//
// Answers {sheet_name, header_row (1-based), academic_year, semester,
// completed_grade, course_headers, records: [{source_excel_row,
// source_class, source_number, source_name, courses}], period_key
// ("2025-1-2"), other_sheets: [{sheet_name, record_count}] (the other
// sheets that held student rows, in workbook order)}.
//
// Throws Failure(input) with "성적표에서 Excel 시트를 찾지 못했습니다.",
// "성적표에서 학년도를 찾지 못했습니다.", "성적표에서 학기를 찾지 못했습니다.",
// "성적표에서 이수 학년을 찾지 못했습니다." (the first sheet with a header
// row whose title lacks them stops the parse) or "전과목 성적 일람표 구조를
// 찾지 못했습니다.", and the spreadsheet reader's failures for a file that is
// no readable workbook.
Json parse_official_grade_report_locally(const std::filesystem::path& path);

// Links the parsed report's rows to the project's student records (number
// from `student_id`, else `학번`; name from `name`, else `이름`, else `성명`)
// by normalised name, walking the names in code-point order: one row and one
// student of a name match automatically, a name no student has leaves its
// rows unmatched, anything else makes one ambiguous group. Answers
// {period_key, academic_year, semester, completed_grade, sheet_name,
// auto_matches, ambiguous_groups, unmatched_records, summary, warnings};
// `warnings` names, in Korean, the other sheets that held student rows.
// Never fails.
Json match_official_grade_report_students(const Json& report, const Json& student_records);

// A class or number cell as a whole number: the trimmed text read as a
// decimal number whose value is integral ("1", "1.0", " 3 "); nullopt for
// anything else ("1반", "", "1.5").
std::optional<int64_t> official_grade_report_number(std::string_view cell);

// Whether a course cell shows the course as taken: a score (an optional "-"
// then digits with an optional fraction, or a number in the reader's
// exponent form), a pass mark "P", or a single achievement letter A to E,
// trimmed and in either case. Empty cells, "-", "F" and booleans are not.
bool official_grade_report_has_score(std::string_view cell);

// The course name of a header text: trimmed, with a trailing credit mark
// such as "(4)" or "(2.5)" and the white space around it removed
// ("공통국어1(4)" -> "공통국어1").
std::string normalize_official_grade_course_name(std::string_view header);

}  // namespace agent::analyzer
