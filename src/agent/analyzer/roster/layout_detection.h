// Roster layout detection: where a school's student roster keeps its header,
// student numbers and names.
//
// Schools export rosters from different systems: titles above the header,
// student numbers split into grade, class and attendance-number columns,
// unusual header words. Detection scores every plausible header row of every
// sheet by how well its header texts match the known aliases and how well
// the cells below look like student numbers, names, grades, classes and
// attendance numbers, and proposes the best few layouts, each with a column
// mapping for the teacher to confirm:
//   single mode      {"id_mode": "single", "student_id": c, "name": c}
//   components mode  {"id_mode": "components", "grade": c, "class": c,
//                     "number": c, "name": c}
// (c is a 0-based grid column). Nothing is stored; the file is read once.
//
// All functions but detect_student_upload_layout are pure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/analyzer/reading/header_table.h"
#include "agent/core/json.h"
#include "agent/core/text_forms.h"

namespace agent::analyzer {

// The detection result {"detected": true, "requires_confirmation": true,
// "best_candidate", "header_candidates"} over every sheet of the workbook,
// trying header rows 0 to max_scan_rows - 1 of each and keeping the
// max(1, candidate_limit) best candidates (stable on equal scores: earlier
// sheet, then upper row first). Throws Failure(input) "학생정보 파일에서 헤더
// 후보를 찾지 못했습니다." when no sheet yields a candidate, and the spreadsheet
// reader's Failure when the file cannot be read.
Json detect_student_upload_layout(const std::filesystem::path& file, int64_t max_scan_rows = 60,
                                  int64_t candidate_limit = 5);

// The header candidate for `header_row` of a sheet's grid, or nullopt when no
// non-blank row follows it within 30 rows or no two columns can be paired:
// {sheet_name, header_row, excel_header_row, score, suggested_mapping,
// columns, preview}.
std::optional<Json> build_student_header_candidate(const CellGrid& grid, std::string_view sheet_name,
                                                   size_t header_row);

// ---- The scores a candidate is made of ---------------------------------------

// How well a header text names a column of an alias list: 12 for an exact
// alias (in comparison forms), 8 when an alias of two characters or more
// contains it or is contained in it, 6 or 3 for a similarity ratio of at
// least 0.85 or 0.72 to the closest alias, else 0 (also for an empty header).
int header_alias_score(std::string_view header, AliasList aliases);

// Scores of a column's values (display forms; empty values are left out, and
// a column without values scores 0):
// the share of values that are 4 to 12 digits once cleaned as student
// numbers (normalize_student_id_value) and rid of white space and hyphens,
// times 7;
double student_id_value_score(const std::vector<std::string>& values);
// the share that are 2 to 6 Hangul syllables once white space is taken out,
// times 6;
double student_name_value_score(const std::vector<std::string>& values);
// the share whose whole-number reading lies within [minimum, maximum], times 6.
double integer_range_score(const std::vector<std::string>& values, int64_t minimum, int64_t maximum);

// The grid rows after `header_row`, at most 30 of them, that hold a cell
// with a non-empty display form, stopping once `limit` are found.
std::vector<size_t> sample_data_row_indexes(const CellGrid& grid, size_t header_row, size_t limit);

}  // namespace agent::analyzer
