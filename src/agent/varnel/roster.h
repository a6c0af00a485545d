// Varnel rosters: the workbook a centre school sends with every student's
// course registrations of one school year and semester, parsed into the
// registrations of one school.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/core/json.h"
#include "agent/platform/spreadsheet/workbook_reader.h"

namespace agent::varnel {

// The roster fields, in the order their headers are tried.
enum class RosterField { course_type, center_school, course_name, student_school, grade, class_number, student_number, name };
inline constexpr size_t ROSTER_FIELD_COUNT = 8;

// The field of a header cell, or nullopt. The header is compared in its
// normalize_varnel_roster_header form: equal to an alias, or (for aliases of
// two characters or more, longest first) containing one or contained in one;
// fields are tried in enum order, so "과목유형" is course_type and "학교"
// center_school.
std::optional<RosterField> varnel_roster_header_field(std::string_view cell);

struct RosterHeader {
  size_t sheet = 0;       // position of the sheet in the workbook
  size_t header_row = 0;  // 1-based
  std::array<size_t, ROSTER_FIELD_COUNT> columns{};  // 0-based column of each field
};

// The first row (sheets in workbook order, rows 1 to 50 of each) in which
// all eight fields are found; the leftmost cell of a field counts. Throws
// Failure(input) "학생 명단의 머리글을 찾지 못했습니다. ..." when none is.
RosterHeader find_varnel_roster_header(const std::vector<platform::SheetGrid>& sheets);

// The cell of a field in a row, or "" when the row is shorter.
std::string_view varnel_roster_cell(const std::vector<std::string>& row, const RosterHeader& header, RosterField field);

// School year and semester from the file name and the title rows (1 to the
// header row, at most 15) of the header's sheet: the first "20YY학년도" and
// the first "1학기" or "2학기", the file name first. Throws Failure(input)
// "명단에서 학년도를 확인하지 못했습니다." or "명단에서 학기를 확인하지
// 못했습니다.".
std::pair<int64_t, int64_t> detect_varnel_roster_period(std::string_view file_name, const platform::SheetGrid& sheet,
                                                        size_t header_row);

// The parsed roster of `school_name`'s students: {academic_year, semester,
// period_key, sheet_name, header_row, registrations, skipped_rows}. Each
// registration has student_id, name, grade, class_number, student_number,
// student_school, center_school, course_type, course_name, match_key. Rows
// of other schools are passed over; rows of the school with bad numbers or
// empty required cells are listed in skipped_rows ({row, reason});
// registration_rows holds the Excel row of each registration. Throws
// the failures of open_varnel_workbook and those above, and Failure(input)
// "명단에서 <school> 학생을 찾지 못했습니다." when no registration is left.
Json parse_varnel_roster(std::string_view payload, std::string_view password, std::string_view file_name,
                         std::string_view school_name);

// The same over sheets already read.
Json parse_varnel_roster_sheets(const std::vector<platform::SheetGrid>& sheets, std::string_view file_name,
                                std::string_view school_name);

}  // namespace agent::varnel
