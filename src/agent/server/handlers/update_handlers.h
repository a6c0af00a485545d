// Endpoints of the engine update: a check on request, and a forced apply
// that installs the published engine even when it is the active one. Both
// answer 200 with {"ok": true} and the update status, also when the check
// failed (the status then carries "warning").
#pragma once

#include "agent/server/route_table.h"

namespace agent::server {

void check_update(AgentServices& services, const ApiRequest& request, httplib::Response& response);
void apply_update(AgentServices& services, const ApiRequest& request, httplib::Response& response);

}  // namespace agent::server
