// Endpoints of the input files: the upload of each input field with its
// inspection, and the teacher's confirmation of the roster's layout.
#pragma once

#include "agent/server/route_table.h"

namespace agent::server {

void upload_file(AgentServices& services, const ApiRequest& request, httplib::Response& response);
void confirm_student_file_columns(AgentServices& services, const ApiRequest& request, httplib::Response& response);

}  // namespace agent::server
