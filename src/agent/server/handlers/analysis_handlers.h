// Endpoints of the analysis: the run itself and its progress.
//
// A run checks that the project has every input it needs, writes the
// normalised input workbooks, hands them to the active engine, and stores
// the five result tables with the basis and a summary. The request stays
// open until the run ends; the front end polls the progress endpoint
// meanwhile.
#pragma once

#include "agent/server/route_table.h"

namespace agent::server {

void run_analysis(AgentServices& services, const ApiRequest& request, httplib::Response& response);
void analysis_progress(AgentServices& services, const ApiRequest& request, httplib::Response& response);

}  // namespace agent::server
