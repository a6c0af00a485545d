// The results workbook: a project's stored analysis results as one styled
// Excel download.
//
// Everything is read from the project state; nothing is written back and no
// file is kept. The workbook opens with four sheets derived here (the basis of
// the analysis, each student's credit totals, each student's credits per
// subject group against the graduation minimums, and the school-designated
// courses by grade), followed by one sheet per stored result table in stored
// order, then the course demand of the target grade by class
// ("과목별 신청 현황", course_demand.h), and last what changed since the
// previous analysis ("변경 내역", analysis_changes.h). In mini mode (the mode in force now, not the one of the analysis)
// the recommendation rows, the recommendation detail table and the
// recommendation columns are left out.
//
// Values keep their JSON types in the cells; every text is a text cell, never
// a formula. All functions are pure and thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "agent/core/json.h"
#include "agent/platform/xlsx_styled_writer.h"
#include "agent/schema/result_tables.h"

namespace agent::exports {

inline constexpr const char* NO_RESULTS_TO_EXPORT_MESSAGE = "저장할 분석 결과가 없습니다.";
inline constexpr const char* XLSX_CONTENT_TYPE = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// The most cells a results workbook holds, counted over the used range of
// every sheet (each cell of it is written, styled, even when empty). A
// year group's results stay far below; a sparse table from a damaged or
// crafted state (one row naming thousands of columns, many empty rows)
// would otherwise be built cell by cell until memory runs out.
inline constexpr size_t RESULT_WORKBOOK_CELL_LIMIT = 5'000'000;

// The nine subject groups of the graduation rules, in the order the sheets
// list them.
inline constexpr std::string_view EXPORT_SUBJECT_GROUPS[] = {"국어", "수학", "영어", "한국사", "사회",
                                                             "과학", "체육", "예술", "교양"};

// Columns that mini mode drops from the stored tables: they only carry the
// recommendation matching that a mini analysis does not do.
inline constexpr std::string_view MINI_EXCLUDED_COLUMNS[] = {
    schema::column::CAREER,          schema::column::UNIVERSITY,          schema::column::MAJOR,
    schema::column::APPLIED_INCLUDED_COUNT, schema::column::SATISFIED_COUNT, schema::column::MISSING_RECOMMENDED,
    schema::column::RECOMMENDED_COUNT,      schema::column::MATCH_BASIS,     schema::column::RATE,
    schema::column::TARGET_RECOMMENDED_COUNT, schema::column::CUMULATIVE_RATE};

// A value read as a number for the credit columns: null, the empty text,
// false and 0 give 0; a value that reads as a finite floating number gives
// it, as an integer when whole; anything else (unreadable text, arrays,
// objects, infinities) gives 0.
Json export_number(const Json& value);

// A subject-group credit map that may arrive as an object or as its JSON
// text: an object is returned itself, a text holding a JSON object is parsed;
// anything else gives an empty object.
Json parse_export_dictionary(const Json& value);

// A sheet name Excel accepts, distinct from every name in `used`: the
// characters [ ] : * ? / \ become "_"; the result is trimmed of white space
// and cut to 31 characters; an empty result becomes "결과"; control
// characters still in it, and an apostrophe at either end, become "_". A
// name already used (compared as Excel compares them, ignoring case) gets
// the first free suffix "_2", "_3", ..., the name being cut so that name
// and suffix fit in 31 characters. The chosen name is appended to `used`.
std::string safe_sheet_name(std::string_view wanted, std::vector<std::string>& used);

// "학생별 학점": one row object per row of the overall table
// (`overall_rows`: an array of row objects, or null for none).
Json build_student_credit_rows(const Json& overall_rows);

// "교과군별 학점": nine row objects per overall row, one per subject group,
// against the required credits of `graduation_credits` (an object, or null
// for none).
Json build_group_credit_rows(const Json& overall_rows, const Json& graduation_credits);

// "학교지정과목": the school-designated courses of `curriculum_snapshot`
// (null for none) by grade, as the curriculum module designates them
// (analyzer::school_designated_grades, the analysis's own rule), sorted by
// grade, group and course; grades up to `current_grade` count as completed.
Json build_school_fixed_rows(const Json& curriculum_snapshot, long long current_grade);

// One sheet's content before styling: column names and rows of cell values
// (arrays and objects already turned into their JSON text).
struct ResultSheet {
  std::string name;
  std::vector<std::string> columns;
  std::vector<std::vector<Json>> rows;
  // A line above the column names ("변경 내역" names the two analysis times
  // in it); empty for none.
  std::string title;
};

// Every sheet of the workbook, in order, with its final name.
// Throws Failure(not_found) with NO_RESULTS_TO_EXPORT_MESSAGE when the state
// holds no results, and Failure(input) with a Korean message naming the part
// of the state that is malformed (results, rules, curriculum, target grade)
// or the sheet that takes the workbook beyond RESULT_WORKBOOK_CELL_LIMIT.
std::vector<ResultSheet> build_result_sheets(const Json& state);

// The styling pass: header row filled 315EFB with white bold centred text
// and 24 points high, panes frozen at A2, an auto-filter over the used
// range (a sheet with a title line has it as a first header row, panes
// frozen below both, and no auto-filter, which would take the title for
// the column names), other cells top-aligned and wrapped, each column as wide as its
// longest text plus 3, between 10 and 45 characters.
// The rows are moved into the styled sheets.
std::vector<platform::StyledXlsxSheet> format_result_workbook(std::vector<ResultSheet> sheets);

// The workbook's bytes. Fails as build_result_sheets does, or with the
// writer's failure.
std::string build_results_workbook(const Json& state);

// The download's file name: the cleaned project name (or "선택과목_분석결과"
// without one) followed by "_분석결과.xlsx", the name cut so that the whole
// stays within the 120 characters a file name may have.
std::string results_workbook_file_name(const Json& state);

}  // namespace agent::exports
