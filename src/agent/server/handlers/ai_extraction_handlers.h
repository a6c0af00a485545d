// Endpoints of AI extraction: irregular applied-course and completed-course
// files read with the language model's help, and the teacher's confirmation
// of the result.
//
// An extraction runs the stages of ai_course_extraction.h without holding
// the project's lock (it may wait minutes on the AI proxy); then, under the
// lock, it loads the state afresh and writes only its pending result
// (`pending_applied_ai`, or the field's entry of `pending_completed_ai`), so
// edits made meanwhile are kept. Every stage reads a copy of the file taken
// when the request began; if the field's file was replaced meanwhile, the
// result belongs to a file that is gone and is refused with 409.
// Nothing is stored by a failed request. A confirm validates the pending
// records again and makes them the step's records.
#pragma once

#include "agent/server/route_table.h"

namespace agent::server {

// POST /api/projects/<project_id>/files/applied/ai-extract
void extract_applied_file_with_ai(AgentServices& services, const ApiRequest& request, httplib::Response& response);
// POST /api/projects/<project_id>/files/<field>/ai-extract (completed_1, completed_2)
void extract_completed_file_with_ai(AgentServices& services, const ApiRequest& request, httplib::Response& response);
// POST /api/projects/<project_id>/files/applied/ai-confirm
void confirm_applied_ai_result(AgentServices& services, const ApiRequest& request, httplib::Response& response);
// POST /api/projects/<project_id>/files/<field>/ai-confirm
void confirm_completed_ai_result(AgentServices& services, const ApiRequest& request, httplib::Response& response);

}  // namespace agent::server
