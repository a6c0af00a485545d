// Transformation plans (stage 3): when no column structure fits, the model
// returns one rule that the agent applies itself to every row of the sheet:
// a marker matrix whose course names stand in a header row of their own,
// columns whose cell values are course names, or a long table of one course
// per row. The plan is checked against the workbook before it is applied;
// the model never returns a student's courses.
//
// Pure apart from the file reads and the proxy call; thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "agent/core/json.h"

namespace agent::analyzer {

class StudentLeakGuard;

inline constexpr std::string_view AI_TASK_COMPLETED_TRANSFORMATION = "completed_transformation";
inline constexpr int64_t PLAN_CONFIDENCE_THRESHOLD = 70;
// Rows after the data start in which the plan's evidence must stand.
inline constexpr size_t PLAN_EVIDENCE_ROWS = 50;
inline constexpr std::string_view PLAN_UNMATCHED_REASON = "현재 프로젝트 학생과 일치하지 않음";

// Sends the transformation prompt with the task "completed_transformation".
// Refuses with "AI 연결 정보가 없습니다." without a proxy URL or ticket.
Json infer_completed_transformation_plan_with_ai(const Json& public_payload, const Json& ai_settings,
                                                 const StudentLeakGuard& guard);

// The verified plan (0-based): {sheet_name, layout_type, header_row,
// data_start_row, data_end_row, summary_rows, id_mode, columns,
// course_columns, course_header_row, selection_markers,
// carry_forward_student, split_delimiters, confidence, reason}. Fails with
// the first failed check's message.
Json validate_completed_transformation_plan(const std::filesystem::path& workbook, const Json& ai_plan);

// Applies a verified plan: {records, unknown_course_headers [{source_header,
// source_type "cell_value"}], unmatched_rows [{excel_row, student_id, name,
// reason}], format}.
Json extract_completed_from_transformation_plan(const std::filesystem::path& workbook, const Json& plan,
                                                const Json& student_records, const Json& curriculum, int64_t grade,
                                                const Json& course_mapping = Json());

}  // namespace agent::analyzer
