// Applied-course inspection: what an uploaded file of applied courses says
// about the project's students.
//
// The upload of the applied-course file hands the file to
// inspect_applied_courses together with the project's confirmed student
// records; the answer's records become the editable applied-course records
// and its `valid` flag the step's confirmation. The answer also tells
// whether the file's structure was recognised well enough, or should go to
// the AI-assisted structure recognition: most of the file's students not
// being the project's, most courses not being offered in the grade, or no
// course at all each give a reason.
//
// Row-level problems are issues of the answer, never failures.
#pragma once

#include <filesystem>

#include "agent/analyzer/courses/course_file.h"
#include "agent/core/json.h"

namespace agent::analyzer {

// Inspects the applied-course file at `file` for the project students
// `students` (an array of objects with "student_id" and "name") against the
// curriculum snapshot `curriculum` (its `selectable_by_grade` and
// `selection_requirements` of `target_grade`).
//
// Answers the inspection object: valid, editable, format, target_grade,
// the counts, errors and warnings, records (project students first, in their
// order, then the file's other students in file order), selection_errors,
// preview (the first max(1, preview_limit) records) and the structure check
// (requires_ai_structure, structure_confidence, structure_reasons,
// student_match_rate, course_match_rate). A file that yields no students or
// no courses answers the failure object instead (valid and editable false,
// the file's structural errors, no records).
//
// Throws the Failure of the course-file reader for a file that is no
// workbook, has no 학번 header or, as a check table, no course names.
Json inspect_applied_courses(const Json& students, const std::filesystem::path& file, const Json& curriculum,
                             int target_grade, int preview_limit = 30);

// The same inspection of a course file already read (by parse_course_file,
// or records gathered another way), without touching any file.
Json inspect_applied_parse(const Json& students, const CourseFileParse& parse, const Json& curriculum,
                           int target_grade, int preview_limit = 30);

}  // namespace agent::analyzer
