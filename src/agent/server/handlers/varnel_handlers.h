// Endpoints of the joint-curriculum programme (Varnel): roster imports with
// same-name resolution, the school's records, catalog options, single
// registrations created, changed and deleted, completion reports, and
// grade-report completions (preview, then confirm).
//
// Every change is one load-change-save of the records file under its lock
// (AgentServices::varnel_records), followed by the re-analysis marking of
// the students concerned in the school's projects. A refused request
// stores nothing.
#pragma once

#include "agent/server/route_table.h"

namespace agent::server {

void import_varnel_roster(AgentServices& services, const ApiRequest& request, httplib::Response& response);
void get_varnel_records(AgentServices& services, const ApiRequest& request, httplib::Response& response);
void get_varnel_catalog_options(AgentServices& services, const ApiRequest& request, httplib::Response& response);
void update_varnel_registration(AgentServices& services, const ApiRequest& request, httplib::Response& response);
void delete_varnel_registration(AgentServices& services, const ApiRequest& request, httplib::Response& response);
void create_varnel_registration(AgentServices& services, const ApiRequest& request, httplib::Response& response);
void import_varnel_completions(AgentServices& services, const ApiRequest& request, httplib::Response& response);
void preview_varnel_grade_completions(AgentServices& services, const ApiRequest& request,
                                      httplib::Response& response);
void confirm_varnel_grade_completions(AgentServices& services, const ApiRequest& request,
                                      httplib::Response& response);

}  // namespace agent::server
