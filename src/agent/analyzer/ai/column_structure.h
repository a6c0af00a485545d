// Column structure (stage 2): the model names the roles of a course sheet's
// columns from the structure sample (completed_structure_sample.h); the
// agent checks every number of the answer against the uploaded workbook and
// then reads every row itself. The model never returns a student's courses
// here.
//
// Pure apart from the file reads and the proxy call; thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "agent/core/json.h"

namespace agent::analyzer {

class StudentLeakGuard;

inline constexpr std::string_view AI_TASK_COMPLETED_STRUCTURE = "completed_structure";
inline constexpr int64_t STRUCTURE_CONFIDENCE_THRESHOLD = 70;
// Rows after the data start in which a selection mark must stand.
inline constexpr size_t STRUCTURE_EVIDENCE_ROWS = 30;

// Sends the structure prompt with the task "completed_structure" and
// returns the answer. Refuses with "AI 연결 정보가 없습니다." without a proxy
// URL or ticket.
Json infer_completed_structure_with_ai(const Json& public_payload, const Json& ai_settings,
                                       const StudentLeakGuard& guard);

// Checks an answer against the workbook and returns the verified structure
// (0-based): {sheet_name, header_row, data_start_row, summary_rows,
// id_mode, columns {student_id, name, grade, class, number, course_count},
// course_columns [{column, excel_column, source_header}], selection_markers,
// confidence, reason}. Fails with the first failed check's message.
Json validate_completed_ai_structure(const std::filesystem::path& workbook, const Json& ai_structure);

// Reads every row of the verified structure's sheet: {records, unknown_course_headers,
// unmatched_rows, structure, summary}. `course_mapping` maps normalised
// header texts to curriculum names (course_header_mapping.h); null for none.
Json extract_completed_from_structure(const std::filesystem::path& workbook, const Json& structure,
                                      const Json& student_records, const Json& curriculum, int64_t grade,
                                      const Json& course_mapping = Json());

}  // namespace agent::analyzer
