/*
 * Loads the project's stored state and answers a results workbook built from it, with the
 * attachment's file name taken from that same state.
 */
#include "agent/server/handlers/export_handlers.h"

#include "agent/server/agent_services.h"
#include "agent/exports/results_workbook.h"

namespace agent::server {

void download_analysis_excel(AgentServices& services, const ApiRequest& request, httplib::Response& response) {
  const Json state = services.store.load_state(request.param("project_id"));
  std::string workbook = exports::build_results_workbook(state);
  send_file(response, std::move(workbook), exports::XLSX_CONTENT_TYPE, exports::results_workbook_file_name(state));
}

}  // namespace agent::server
