// AI extraction of an irregular course file: the stages that follow the
// local inspection, in their fixed order, until one yields records that
// pass local validation.
//
//   stage 2 "ai_column_structure"    the model names the columns; read here
//   stage 3 "ai_transformation_plan" the model gives a rule; applied here
//   stage 4 "ai_direct_extraction"   the model reads anonymised rows;
//                                    every answer verified here
//
// Every stage fails on its own: its message joins `stage_attempts` and the
// next stage runs. Once the proxy could not be reached at all (no answer,
// time-out), the stages left are not tried again: each is recorded with
// that same message, so a request never waits for the time-out more than
// once. Nothing is stored here; the endpoint keeps the result as a pending
// result for the teacher to confirm.
//
// Blocks on the proxy calls; shares nothing, so requests may run at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "agent/core/json.h"

namespace agent::analyzer {

struct CourseExtractionRequest {
  std::filesystem::path file;  // the stored course file
  Json student_records;        // the project's student records
  Json curriculum;             // the curriculum snapshot
  int64_t grade = 2;           // the completed grade, or the target grade
  bool applied = false;        // the applied-course file (else a completed one)
  Json matrix_detection;       // the upload's inspection, narrowing the sample
  Json ai_settings;            // proxy URL and ticket
};

inline constexpr std::string_view COMPLETED_STAGES_FAILED = "모든 자동 인식 단계가 실패했습니다. ";
inline constexpr std::string_view APPLIED_STAGES_FAILED = "신청과목 구조를 자동으로 변환하지 못했습니다. ";

// Runs the stages. Answers {extraction_stage (2 to 4), extraction_method,
// candidate {records, unknown_course_headers, unmatched_rows}, inspection
// (the validation that accepted the records), structure (the stage's
// summary), stage_attempts [{stage, method, error}]}.
//
// Fails, before any stage, with the sample builder's message or the leak
// check's (AiLeakFailure); after all stages, with COMPLETED_STAGES_FAILED or
// APPLIED_STAGES_FAILED and "<n>단계: <error>" per stage, joined by " / ".
Json run_ai_course_extraction(const CourseExtractionRequest& request);

// Verified course records of direct extraction (학번, 이름, 과목) grouped
// into editable course records per student, in order of first sight; each
// course once.
Json group_direct_completed_records(const Json& verified_records);

}  // namespace agent::analyzer
