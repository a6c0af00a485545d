#include "agent/server/analysis_handlers.h"

#include "agent/server/agent_services.h"

namespace agent::server {

void analysis_progress(AgentServices& services, const ApiRequest& request, httplib::Response& response) {
  // The id is not validated: the record is only ever read from memory.
  Json answer = {{"ok", true}};
  answer.update(services.analysis_progress.get(request.param("project_id")));
  send_json(response, answer);
}

}  // namespace agent::server
