// Endpoints that give a project its rules: the central curriculum bundle,
// the school's own graduation credits and course hierarchy, and the
// recommendation database.
#pragma once

#include "agent/server/route_table.h"

namespace agent::server {

void apply_bundle(AgentServices& services, const ApiRequest& request, httplib::Response& response);
void save_project_rules(AgentServices& services, const ApiRequest& request, httplib::Response& response);
void save_project_recommendation(AgentServices& services, const ApiRequest& request, httplib::Response& response);

// The school's rules from a request body, cleaned; throws Failure(input)
// with the message the teacher sees. Exposed for tests.
Json clean_graduation_credits(const Json& credits);
Json clean_hierarchy(const Json& hierarchy);

}  // namespace agent::server
