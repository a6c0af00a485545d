// The analysis driver: every student of a grade checked against the school's
// rules, answered as the five result tables.
//
// For each student the driver checks the courses recommended for the wished
// university and department against what the student applied for or
// already has (the recommendation rate), the prerequisites of each applied
// course, the credits so far, still to come and in total with the
// 국어·수학·영어 cap and, for students entering grade 3, the graduation
// minimums, and the selection groups of the target grade. It writes one
// overall row per student with a verdict ("정상", "확인 필요", "교육과정 미등록",
// "추천자료 없음", "해당 학년 추천과목 없음") and the reasons text, plus rows for
// hierarchy errors, recommendation details and problems.
//
// A run reads every input first, so that a bad file fails it before any
// student is looked at; then evaluates each student and writes that
// student's rows from the evaluation (student_evaluation.h), the verdict
// decided by one rule (verdict.h); then sorts the overall rows. The tables
// and their columns are those of schema/result_tables.h.
//
// The inputs are the normalised workbooks the agent writes itself; the
// course files are read as the vertical lists they are (one course per row),
// so a file that happens to hold a single course row is never mistaken for a
// check table.
//
// analyze keeps no state between calls except the match cache file. One
// call runs on its caller's thread; calls may run on several threads at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/analyzer/courses/course_file.h"
#include "agent/analyzer/engine.h"
#include "agent/analyzer/roster/student.h"
#include "agent/core/json.h"

namespace agent::analyzer {

// The options of one analysis, as AnalyzerEngine::analyze describes them.
struct AnalysisOptions {
  Json ai_settings;         // null: no AI matching
  Json target_grade;        // null: each student's current grade + 1
  Json graduation_credits;  // null: none
  bool mini = false;        // "mini" mode: no recommendations
  // Null: every student; else the student numbers to re-analyse.
  std::optional<std::vector<std::string>> student_ids;
};

// The options of an options object (see engine.h). Unknown keys are
// ignored; a mode other than "mini" (trimmed, any case) is "full".
AnalysisOptions analysis_options_from_json(const Json& options);

// Analyses the students of `files` and answers the five result tables (see
// AnalyzerEngine::analyze). Throws Failure(input) when a file cannot be read
// ("추천과목 DB가 없습니다." without a database outside mini mode, "재분석할 학생을
// 찾지 못했습니다." when no requested student is in the roster, and the
// readers' messages).
Json analyze(const AnalysisFiles& files, const AnalysisOptions& options, const AnalysisProgress& progress = {});

// The target grade that `value` asks for: a number or text (a trailing
// "학년" removed), the first element of an array, or an object's
// target_grade (else grade); nullopt when it names none.
std::optional<int64_t> requested_target_grade(const Json& value);

// Adds the courses of a normalised course list (first sheet, headers 학번,
// 이름, 과목명, one course per row) to the chosen set of the students it
// names, and answers its student numbers that are not in `students`,
// distinct and sorted. Throws Failure(input) when the file cannot be read,
// has no 학번 or 과목명 column, or yields no students or no courses (the
// structural messages of course files); no student is changed then.
std::vector<std::string> attach_course_list(StudentMap& students, const std::filesystem::path& file,
                                            CourseSet which);

// Appends each row of a joint-curriculum (바넬) analysis workbook to its
// student's `varnel` records and answers the student numbers of the file
// that are not in `students`, in file order, repeats included. A null path
// or a missing file adds nothing. Throws Failure(input) when the file cannot
// be read or has no student-number or course column.
std::vector<std::string> attach_varnel_courses(StudentMap& students,
                                               const std::optional<std::filesystem::path>& file);

}  // namespace agent::analyzer
