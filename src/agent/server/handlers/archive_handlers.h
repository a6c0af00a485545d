// Endpoints of project archives: a project downloaded as one file, and such
// a file brought in as a new project.
#pragma once

#include "agent/server/route_table.h"

namespace agent::server {

// POST /api/projects/<project_id>/export; JSON body {password?}. Answers the
// archive as an attachment, or 400 with the failure's text.
void export_project(AgentServices& services, const ApiRequest& request, httplib::Response& response);

// POST /api/projects/import; multipart form with `file` and an optional
// `password`. Answers {"ok": true, "state": ...} of the new project; 401 when
// a password is missing or wrong, 400 for every other refusal.
void import_project(AgentServices& services, const ApiRequest& request, httplib::Response& response);

}  // namespace agent::server
