// Editing the project's data on screen and the analysis options.
//
// One endpoint carries every edit the teacher makes to the editable records
// (add, rename or delete a student, replace or delete a student's courses of
// a step, remove the students a step flagged). Each edit is recorded in the
// edit history and followed by state_rules::revalidate_editable_state, so
// that the inspections and the step confirmations always describe the data
// as it now stands. The analysis options live here too: a change of mode changes how
// student records are judged. Every load-change-save runs under the
// project's lock, so two edits of one project never lose each other.
#pragma once

#include "agent/server/route_table.h"

namespace agent::server {

// POST /api/projects/<project_id>/editable
void edit_project_data(AgentServices& services, const ApiRequest& request, httplib::Response& response);

// PUT or POST /api/projects/<project_id>/analysis-options
void update_analysis_options(AgentServices& services, const ApiRequest& request, httplib::Response& response);

}  // namespace agent::server
