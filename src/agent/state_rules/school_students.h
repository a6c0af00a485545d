// The students of one school across its projects, as the joint-curriculum
// programme (Varnel) matches roster registrations against them. A Varnel
// registration belongs to a school, not to a project: one school keeps several
// projects (one per admission year or task), so the students are gathered
// from every stored project of the school.
#pragma once

#include <string_view>

#include "agent/core/json.h"

namespace agent {
class ProjectStore;
}

namespace agent::state_rules {

// The students of every project whose `school_id` is `school_id`, as
// [{student_id (normalised), name (trimmed), admission_year (text, may be
// empty), project_id}], in order of first occurrence of admission year and
// number (a later project's student of the same year and number replaces the
// data in place). Projects that cannot be loaded are passed over.
Json collect_school_students(const ProjectStore& store, std::string_view school_id);

}  // namespace agent::state_rules
