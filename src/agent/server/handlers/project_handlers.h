// Endpoints of the service itself and of projects: health, list, create,
// read and update.
#pragma once

#include "agent/server/route_table.h"

namespace agent::server {

void health(AgentServices& services, const ApiRequest& request, httplib::Response& response);
void list_projects(AgentServices& services, const ApiRequest& request, httplib::Response& response);
void create_project(AgentServices& services, const ApiRequest& request, httplib::Response& response);
void get_project(AgentServices& services, const ApiRequest& request, httplib::Response& response);
void update_project(AgentServices& services, const ApiRequest& request, httplib::Response& response);

}  // namespace agent::server
