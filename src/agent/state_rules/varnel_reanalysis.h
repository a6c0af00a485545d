// What a change of Varnel registrations does to the school's projects
// between analyses: the students concerned are marked for re-analysis
// (`analysis_pending_students` of each project state), and the Varnel
// course list ("바넬과목정보") of their stored result rows is updated, so the
// exports show the changed courses before the next analysis.
#pragma once

#include <string_view>

#include "agent/core/json.h"

namespace agent {
class ProjectStore;
}

namespace agent::state_rules {

// The element of a result row's "바넬과목정보" for one registration.
Json varnel_result_record(const Json& registration);

// Marks the students of `registrations` (an array) in every project of the
// school that has them, with `reason`, and puts the registrations' result
// records into their stored overall result rows. A registration that knows its
// student's admission year (`student_admission_year`) marks only the
// student of that year. Each project state is changed under its lock and
// saved once, only when a student of it is marked. Writes the bracketed
// console lines of the marking. Projects that cannot be loaded are passed
// over.
void mark_varnel_students_for_reanalysis(ProjectStore& store, std::string_view school_id, const Json& registrations,
                                         std::string_view reason);

// Takes every "바넬과목정보" element of the registration out of the stored
// result rows of the school's projects; saves only the projects changed.
void remove_varnel_from_analysis_results(ProjectStore& store, std::string_view school_id,
                                         std::string_view registration_id);

}  // namespace agent::state_rules
