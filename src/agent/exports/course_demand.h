// Course demand for timetable planning: how many of the counted students
// applied for each course of the target grade, class by class, as the
// results workbook's sheet "과목별 신청 현황".
//
// Counted are the project's student records (editable_data "students")
// whose number is not among the ignored students; their applications are
// the applied records the analysis reads (editable_data "applied"); records
// of other numbers count nothing, as the analysis leaves them unmatched.
// A course is named as the curriculum names it whenever its comparison form
// (normalize_text) is the curriculum's. Pure and thread-safe.
#pragma once

#include "agent/core/json.h"

namespace agent::exports {

inline constexpr const char* COURSE_DEMAND_SHEET = "과목별 신청 현황";
inline constexpr const char* OUTSIDE_CURRICULUM = "교육과정 외";
inline constexpr const char* UNKNOWN_CLASS = "기타";

// A student's class: the whole number under "class", "class_number" or
// "반" of the student record when one is given (above 0), else the class
// that decompose_student_number reads from the student number (20524 is
// class 5); 0 when neither tells it.
long long student_class(const Json& student_record);

// The rows of "과목별 신청 현황", each an object with the same keys in order:
// "교과군", "과목", "선택군", "학점", "신청 인원", one key per class ("1반",
// "2반", ... in class order, then "기타" when some student's class is not
// known), "신청 비율(%)".
//   - First one row per course of the target grade (`target_grade`) in the
//     curriculum's order: `all_by_grade`, then the `details` taught in that
//     grade, then `selectable_by_grade`, each course once. A course that the
//     curriculum designates in that grade (analyzer::
//     school_designated_courses, the analysis's own rule) is taken by every
//     counted student; any other course counts its applicants. "선택군" names the course's selection
//     group of that grade (empty when none).
//   - Then one row per applied course outside those, sorted by name, its
//     "교과군" "교육과정 외", "학점" empty.
//   - Last the row "합계": "신청 인원" the students counted, each class the
//     applications of its students (every course counted once per student).
// "신청 비율(%)" is applicants over students counted × 100 at one decimal
// (null with no student counted, and in "합계"). Counts are integers.
// A curriculum of another shape than an object counts no course.
Json build_course_demand_rows(const Json& state, long long target_grade);

}  // namespace agent::exports
