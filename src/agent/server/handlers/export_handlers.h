// Endpoints that hand a project's stored analysis results out as files.
#pragma once

#include "agent/server/route_table.h"

namespace agent::server {

// GET /api/projects/<project_id>/results.xlsx: the results workbook, built in
// memory from the stored state; nothing is saved.
void download_analysis_excel(AgentServices& services, const ApiRequest& request, httplib::Response& response);

}  // namespace agent::server
