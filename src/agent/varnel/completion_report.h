// Varnel completion reports: at the end of a semester the programme lists,
// per student and centre school, whether the student's result data has
// arrived ("자료도착"). Importing one marks the matching registrations of
// the school as completed ("이수"). The report holds no grade; a student is
// recognised by class, number and name with the grade stored in the
// registration, and by the centre school; the semester comes from each
// row's start date.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/core/json.h"

namespace agent::varnel {

enum class CompletionField { center_school, class_number, student_number, name, start_date, end_date, status };
inline constexpr size_t COMPLETION_FIELD_COUNT = 7;
using CompletionColumns = std::array<std::optional<size_t>, COMPLETION_FIELD_COUNT>;

// The columns of a header row (every required field found), or nullopt.
// Each cell is compared in its normalize_varnel_roster_header form; a later
// cell of the same field replaces the earlier column.
std::optional<CompletionColumns> varnel_completion_header_map(const std::vector<std::string>& row);

// The cell of a field in a row, or "" when the field has no column or the
// row is shorter.
std::string_view varnel_completion_value(const std::vector<std::string>& row, const CompletionColumns& columns,
                                         CompletionField field);

// School year and semester of a start date ("2025-03-04", "2025.3.4",
// "2025년 3월"): January and February belong to the previous year's second
// semester, March to August to the first, the rest to the second. Throws
// Failure(input) "교육 시작일을 확인할 수 없습니다: <value>".
std::pair<int64_t, int64_t> varnel_completion_period(std::string_view start_date);

// The report's records [{excel_row, center_school, class_number,
// student_number, name, academic_year, semester, period_key, status}], from
// every sheet. Throws the failures of open_varnel_workbook, and
// Failure(input) "이수 결과 파일에서 학생 자료를 찾지 못했습니다." without
// any record.
Json parse_varnel_completion_report(std::string_view payload, std::string_view password);

// Applies the records to a school entry of the records document: matching
// registrations become "이수" with the completion fields. Answers {summary,
// unmatched, changed (the registrations changed, copies)}; the periods
// touched have their counters refreshed.
Json apply_varnel_completion_report(Json& school, const Json& records, std::string_view file_name);

}  // namespace agent::varnel
