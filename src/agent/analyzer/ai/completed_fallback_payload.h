// The stage-4 payload: the anonymised rows of a course sheet that the model
// reads when no column structure or transformation plan could be found.
//
// Without relying on any header, the builder finds the sheet and the rows
// that belong to the project's students, replaces every student number and
// name with a fresh student token, and splits the result into a public
// payload that may leave the computer and a private context that stays in
// memory to check the model's answer (completed_direct_extraction.h).
//
// A row belongs to a student when its cells name exactly one project
// student (a student number, or a name only one student has; a cell that is
// a curriculum course is never read as a name). Rows without such a cell
// continue the previous student's rows, unless a cell in a column that
// identified students before is filled (an unknown number, a shared name, a
// 합계 label), or any of its cells is a total or header word (합계, 계, 학번,
// ...): such a row ends the run and is left out, so its courses are never
// credited to the student above it.
//
// Pure apart from the file read and the random tokens; thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "agent/core/json.h"

namespace agent::analyzer {

inline constexpr std::string_view NO_SHEETS_MESSAGE = "Excel 시트를 찾지 못했습니다.";
inline constexpr std::string_view NO_STUDENT_ROWS_MESSAGE = "익명화할 현재 프로젝트 학생 행을 찾지 못했습니다.";

// Rows above the first student row sent as header context.
inline constexpr size_t FALLBACK_HEADER_CONTEXT_ROWS = 15;
// Cells of a column looked at for a private header.
inline constexpr size_t FALLBACK_PRIVATE_HEADER_SCAN = 60;

// build_anonymized_completed_fallback_payload: answers
//   {"public_payload": {schema_version 2, task, completed_grade,
//     source {sheet_name}, curriculum_courses, header_context, rows},
//    "private_context": {token_to_student, source_texts_by_token,
//     header_source_texts, course_catalog, sheet_name}}.
// Fails with NO_SHEETS_MESSAGE, NO_STUDENT_ROWS_MESSAGE, the reader's
// message for a file that is no workbook, or AiLeakFailure when the public
// payload still names a student.
Json build_anonymized_completed_fallback_payload(const std::filesystem::path& workbook, const Json& student_records,
                                                 const Json& curriculum, int64_t completed_grade,
                                                 std::string_view preferred_sheet_name = "");

}  // namespace agent::analyzer
