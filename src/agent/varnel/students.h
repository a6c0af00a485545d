// The linking of roster registrations to the students of a school by name. A Varnel registration belongs to a school,
// not to a project: one school keeps several projects (one per admission
// year or task), and a roster names students only by school, class, number
// and name.
#pragma once

#include <string_view>

#include "agent/core/json.h"

namespace agent::varnel {

// The school ids of two texts name the same school (both trimmed).
bool same_varnel_school(std::string_view a, std::string_view b);

// Links each registration to the one school student of the same name
// (normalize_varnel_value). Every registration keeps its roster number as
// source_student_id and its grade, class and number as source_grade,
// source_class_number and source_student_number. Answers {records (matched
// registrations, with the student's student_id, student_admission_year and
// student_match_method "이름 자동 매칭"), ambiguities [{ambiguity_id,
// registration, candidates [{student_id, name, admission_year}]}], unmatched
// [{registration, reason}]}.
Json match_varnel_students_by_name(Json registrations, const Json& school_students);

}  // namespace agent::varnel
