// Checks of the row and column numbers, marks and student columns that a
// model's structure or plan names, against the sheet they are meant for.
// Numbers in answers count from 1 as Excel shows them; what these checks
// return counts from 0. Every failure is a Failure(input) whose message
// starts with the field's label.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agent/core/json.h"
#include "agent/platform/spreadsheet/workbook_reader.h"

namespace agent::analyzer {

// The sheet of an answer: the one whose name is the display text of
// `sheet_name`, or nullptr.
const platform::SheetGrid* find_answer_sheet(const std::vector<platform::SheetGrid>& sheets, const Json& sheet_name);

// A row number: nullopt for null or absent when `nullable`; else
// "<label> 값이 올바르지 않습니다." for anything unreadable and "<label>이 Excel
// 범위를 벗어났습니다." outside the sheet's rows.
std::optional<size_t> checked_answer_row(const Json& value, std::string_view label, size_t row_count, bool nullable);

// A column number: as rows, with "<label> 열 값이 올바르지 않습니다." and "<label>
// 열이 Excel 범위를 벗어났습니다.".
std::optional<size_t> checked_answer_column(const Json& value, std::string_view label, size_t column_count,
                                            bool nullable);

// Display texts, trimmed and upper-cased, empty ones dropped; anything but
// an array gives none.
std::set<std::string> answer_marker_set(const Json& markers);
// The readable row numbers inside the sheet; the others are ignored.
std::set<size_t> answer_summary_rows(const Json& rows, size_t row_count);

// A cell's text trimmed and upper-cased, as marks are compared.
std::string marker_form(std::string_view cell);

// The student columns {student_id, name, grade, class, number} (and
// `extra`, when given) of an answer's `columns`, checked; `not_object` is
// the message for a `columns` that is not an object. Then the id mode:
// "single" needs student_id ("단일 학번 방식인데 학번 열이 없습니다."),
// "components" grade, class and number ("학년·반·번호 방식의 필수 열이 없습니다."),
// anything else fails with "학생 식별 방식이 올바르지 않습니다.".
struct StudentColumns {
  std::string id_mode;
  std::optional<size_t> student_id, name, grade, class_number, number, course_count;
  Json to_json() const;
};
StudentColumns checked_student_columns(const Json& answer, size_t column_count, std::string_view not_object,
                                       bool with_course_count);
// The id mode and student columns of a structure or plan that has been
// checked already (its `id_mode`, and `columns` as to_json wrote them);
// course_count is not read.
StudentColumns stored_student_columns(const Json& checked);

// The student number of a row: composed from grade, class and number in
// "components" mode, else the normalised student-number cell.
std::string row_student_id(const std::vector<std::string>& row, const StudentColumns& columns);
// The display text of the row's name cell, when there is a name column.
std::string row_name(const std::vector<std::string>& row, const StudentColumns& columns);

}  // namespace agent::analyzer
