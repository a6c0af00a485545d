// Endpoints of the analysis: the run itself and its progress.
#pragma once

#include "agent/server/route_table.h"

namespace agent::server {

void analysis_progress(AgentServices& services, const ApiRequest& request, httplib::Response& response);

}  // namespace agent::server
