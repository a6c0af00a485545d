// Student rosters: inspecting an uploaded roster and loading the standard
// one.
//
// inspect_student_base checks a roster after the teacher has confirmed its
// layout (sheet, header row and column mapping, see layout_detection.h) and
// answers the inspection object whose records become the project's editable
// student records. Row-level problems never fail it: each becomes an issue
// {row, student_id, field, message} among `errors` or `warnings`, in the
// order found. load_student_base reads a roster with the standard headers
// (학번, 이름, 입학년도, 현재학년, ...) into Student records for the analysis.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "agent/analyzer/roster/student.h"
#include "agent/core/json.h"

namespace agent::analyzer {

// A sheet by 0-based position or by exact name.
using SheetChoice = std::variant<size_t, std::string>;

struct StudentInspectionOptions {
  // The project's admission year and current grade; a record that differs
  // gets an error. Without a roster column the record takes these values
  // (0 counts as none).
  std::optional<int64_t> expected_admission_year;
  std::optional<int64_t> expected_grade;
  int64_t preview_limit = 30;  // the preview holds at least one record
  bool mini_mode = false;      // no warnings for a missing university or department
  SheetChoice sheet = size_t{0};
  std::optional<int64_t> header_row;  // 0-based grid row; detected when absent
  // The confirmed mapping ({"id_mode": "single" | "components", ...} of
  // 0-based columns). Null or an empty object: columns are found by their
  // header aliases.
  Json column_mapping;
};

// The inspection object {editable, records, valid, student_count,
// duplicate_count, error_count, warning_count, career_count,
// university_count, major_count, recognized_columns, errors, warnings,
// preview}. Throws Failure(input) when the file or sheet cannot be read, the
// header row is outside the sheet ("선택한 헤더 행이 올바르지 않습니다."), a chosen
// column is missing or outside the sheet, or, without a mapping, no
// student-number or name column is found.
Json inspect_student_base(const std::filesystem::path& file, const StudentInspectionOptions& options = {});

// The students of the first sheet of a standard roster (header row
// detected), by student number in order of first appearance; a later row
// with the same number replaces the earlier student. Rows without a student
// number are skipped. Throws Failure(input) when the student-number, name,
// admission-year or grade column is missing, and "{학번} 학생의 입학년도 또는
// 현재학년 값이 숫자가 아닙니다." on the first row whose year or grade is not a
// number.
StudentMap load_student_base(const std::filesystem::path& file);

}  // namespace agent::analyzer
