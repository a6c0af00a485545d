// Course matrices: the strict reading of a completed-course file laid out as
// one row per student and one column per curriculum course.
//
// Many schools export completed courses as a check table whose header row
// names the student number, the student's name and the grade's courses
// exactly as the curriculum writes them, with a selection mark under each
// course taken. Such a file can be read without guessing: the header row is
// the one that names the most curriculum courses, and the reading rates
// itself by how many of its students are known, how many of its columns are
// curriculum courses, how many filled cells are marks and how many course
// counts agree with the marks. The completed-course inspection keeps this
// reading only when it is certain and otherwise falls back to the general
// course-file reader (course_file.h).
//
// The curriculum course catalog, the grade's standard course names with
// their groups and credits, is defined here too; the AI-assisted readers
// send it as the list of names an answer may use.
//
// Pure functions of their arguments except the file readers; thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "agent/core/json.h"
#include "agent/platform/spreadsheet/workbook_reader.h"

namespace agent::analyzer {

// The courses of a curriculum snapshot (its `details`), one entry per
// comparison form of the name (the first detail wins), sorted by name in
// code-point order. Each entry is {"name", "normalized_name", "grade" (1 to
// 3, or null when the detail names no grade), "group" (possibly empty),
// "credits" (0 when not a number)}. With `grade`, details of another known
// grade are left out; details without a grade are kept. Anything that is
// not an object gives an empty array; details that are not objects or name
// no course are skipped.
Json build_curriculum_course_catalog(const Json& curriculum, std::optional<int64_t> grade = std::nullopt);

// Reads the workbook at `file` (every sheet, in workbook order) as a course
// matrix of `target_grade`'s curriculum courses for the students `students`
// (objects with "student_id" or "학번", and "name" or "이름").
//
// Answers {"editable": true, "format": "wide_marker_matrix",
// "requires_ai_structure", "sheet_name", "header_row" (0-based grid row),
// "excel_header_row", "confidence": {"status" ("certain", "review" or
// "uncertain"), "score", the four rates}, "layout": {"id_column",
// "name_column", "count_column", "course_columns", "selection_markers"},
// "records"}. Records are {"student_id", "name", "courses", "matched",
// "source_rows"} in order of first sight; a student of the file who is not
// among `students` is a record with "matched" false and the file's name, so
// that a certain reading never loses a row (the rates are those of the
// known students' rows alone). Without a header row that names a student
// number the answer is {"editable": false, "format": "unknown",
// "requires_ai_structure": true, "confidence": {"status": "uncertain",
// "score": 0}, "records": []}.
//
// Throws the spreadsheet reader's Failure for a file that is no workbook.
Json parse_course_matrix_locally(const std::filesystem::path& file, const Json& students, const Json& curriculum,
                                 int64_t target_grade);

// The same over sheets already read.
Json parse_course_matrix_sheets(const std::vector<platform::SheetGrid>& sheets, const Json& students,
                                const Json& curriculum, int64_t target_grade);

}  // namespace agent::analyzer
