// Endpoints of the analysis: the run itself and its progress.
//
// A run checks that the project has every input it needs, writes the
// normalised input workbooks, hands them to the active engine, and stores
// the five result tables with the basis and a summary. The request stays
// open until the run ends; the front end polls the progress endpoint
// meanwhile.
#pragma once

#include <set>
#include <string>

#include "agent/server/route_table.h"

namespace agent::server {

void run_analysis(AgentServices& services, const ApiRequest& request, httplib::Response& response);
void analysis_progress(AgentServices& services, const ApiRequest& request, httplib::Response& response);

// The stored results with the rows of `student_ids` replaced by those of a
// partial run: per sheet, the previous rows of other students followed by
// the partial rows of the requested students (a row's student as
// schema::result_row_student_id reads it).
Json merge_partial_analysis_results(Json previous, const Json& partial, const std::set<std::string>& student_ids);

}  // namespace agent::server
