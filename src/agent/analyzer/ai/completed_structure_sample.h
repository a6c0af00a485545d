// The structure sample: a small anonymised view of a course sheet from
// which the model infers its layout (column_structure.h) or a
// transformation plan (transformation_plan.h), without ever seeing a
// student's data.
//
// A few rows around the header, each cell through the structure anonymiser
// (anonymizers.h); in a column whose header names personal data only the
// label itself is shown ("학번", "반"), never a value under it.
//
// Pure apart from the file read and the random tokens; thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "agent/analyzer/ai/ai_prompt.h"
#include "agent/core/json.h"

namespace agent::analyzer {

inline constexpr std::array<std::string_view, 8> KNOWN_SELECTION_MARKERS = {"신청", "선택", "이수", "수강",
                                                                           "O",    "○",    "1",    "Y"};
inline constexpr std::string_view EMPTY_SAMPLE_SHEET_MESSAGE = "선택된 Excel 시트가 비어 있습니다.";
// Cells of a column looked at for a private header.
inline constexpr size_t SAMPLE_PRIVATE_HEADER_SCAN = 20;
// Rows sampled without a known header row.
inline constexpr size_t SAMPLE_ROWS_WITHOUT_HEADER = 40;

// build_completed_structure_payload: answers {"public_payload": {sheet_name,
// excel_dimensions {row_count, column_count}, sample_rows [{row, cells
// [{column, value}]}], known_selection_markers, curriculum_courses},
// "private_context": {token_to_student, sheet_name}}. The sheet is
// `matrix_detection`'s `sheet_name` when that names a sheet, else the
// first; its `header_row` (0-based) narrows the sample to the rows from
// five above it to `sample_data_rows` + 2 below it. Fails with "Excel 시트를
// 찾지 못했습니다.", EMPTY_SAMPLE_SHEET_MESSAGE or the reader's message.
Json build_completed_structure_payload(const std::filesystem::path& workbook, const Json& student_records,
                                       const Json& curriculum, int64_t target_grade, const Json& matrix_detection,
                                       size_t sample_data_rows = 10);

// The structure prompt, and the transformation prompt, of a sample: the
// sample's compact JSON with `known_selection_markers` and
// `curriculum_courses` as reference parts.
AiPrompt build_completed_structure_prompt(const Json& public_payload);
AiPrompt build_completed_transformation_prompt(const Json& public_payload);

}  // namespace agent::analyzer
