// The course matrix of a student's report pages: one row per school grade,
// one column per broad subject area, and in each cell the student's courses
// as chips that tell whether a course is school-designated and done,
// designated and still to come, applied for now, taken in the Varnel joint
// curriculum, or completed.
//
// Placing is a pure function of the student's overall-result row and the
// curriculum of the student's admission year; building the table is
// separate so that the placing rules can be checked on their own.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "agent/core/json.h"
#include "agent/pdf_exporter/layout/flow.h"
#include "agent/pdf_exporter/styles.h"

namespace agent::pdf {

inline constexpr std::array<std::string_view, 8> MATRIX_AREAS = {
    "국어", "수학", "영어", "사회", "과학", "체육·예술", "생활·교양", "기타"};

// Ordered by nothing; the priority decides which kind a course shows as when
// it is added to one cell twice.
enum class CourseKind { fixed, planned_fixed, applied, varnel, completed };

int course_kind_priority(CourseKind kind);

struct MatrixEntry {
  std::string name;  // as first seen
  CourseKind kind;
  bool operator==(const MatrixEntry&) const = default;
};

struct CourseMatrix {
  // cells[grade - 1][area index], entries in the order they were added.
  std::array<std::array<std::vector<MatrixEntry>, MATRIX_AREAS.size()>, 3> cells;

  // The entries of a grade (1 to 3) and area name; empty for an unknown one.
  const std::vector<MatrixEntry>& at(int grade, std::string_view area) const;
};

// The curriculum of the student's admission year in `curricula_by_year`
// (looked up by the year's text, then by the year as an integer), or null.
const Json* curriculum_for_student(const Json& curricula_by_year, const Json& student);

// The matrix column of a course: its group and name joined, in comparison
// form, tested against keyword lists ("중국어" lands in 생활·교양, not 국어).
std::string_view course_area(std::string_view group, std::string_view name);

// Places the courses of one overall result row (schema::OVERALL_TABLE). `curriculum` may be null. Which
// courses are school-designated comes from the row, where the analysis put
// them by the curriculum module's rule; the curriculum gives each course's
// group and the grades it is taught in (analyzer::taught_grades).
CourseMatrix place_student_courses(const Json& student, const Json* curriculum);

// The table "이수·신청 과목표" of a placed matrix; `styles` must outlive
// the render.
layout::Table build_course_matrix_table(const CourseMatrix& matrix, const ReportStyles& styles);

}  // namespace agent::pdf
