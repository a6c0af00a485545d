// Completed-course inspection: what an uploaded file of a finished grade's
// courses says about the project's students.
//
// A project keeps one completed-course file per finished grade (1 and 2).
// On upload the file is read for every student of the roster and checked
// against that grade's curriculum; the answer's records become the project's
// editable completed-course records and its `valid` flag the grade's
// confirmation. The file is first read strictly as a course matrix
// (course_matrix.h), and that reading is kept only when it is certain;
// otherwise the general course-file reader (course_file.h) reads it. When
// neither yields students with courses, the answer asks for the AI-assisted
// structure recognition instead.
//
// Row-level problems are issues of the answer, never failures.
#pragma once

#include <filesystem>

#include "agent/analyzer/courses/course_matrix.h"
#include "agent/core/json.h"

namespace agent::analyzer {

// Inspects the completed-course file at `completed_path` for grade
// `completed_grade` against the students of the standard roster at
// `student_path` (headers 학번, 이름, 입학년도, 현재학년, ... as the project
// writes it from its editable student records) and the curriculum snapshot
// `curriculum` (its `details` and `all_by_grade`).
//
// Answers the inspection object {editable, format ("wide_marker_matrix",
// "vertical" or "wide"), records (roster students first, in roster order,
// then the file's students that are not on the roster, with matched false),
// valid, completed_grade, student_count, students_with_courses,
// missing_student_count, unmatched_student_count, total_course_count,
// average_course_count, unknown_course_count, error_count, warning_count,
// errors, warnings, unmatched_student_ids, missing_students,
// unknown_courses, preview (the first max(1, preview_limit) records)}, or,
// when the file yields no students or no courses, the failure object
// {valid: false, editable: false, ..., requires_ai_structure: true,
// structure_confidence: 0, structure_reasons}.
//
// Throws Failure(input) when the roster cannot be read or lacks a standard
// header, "학생 정보 파일에서 학생을 찾지 못했습니다." when it holds no student,
// and the course-file reader's failures for a file that is no workbook, has
// no 학번 header or, as a check table, no course names.
Json inspect_completed_courses(const std::filesystem::path& student_path, const std::filesystem::path& completed_path,
                               const Json& curriculum, int completed_grade, int preview_limit = 30);

}  // namespace agent::analyzer
