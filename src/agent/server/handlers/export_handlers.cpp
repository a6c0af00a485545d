#include "agent/server/handlers/export_handlers.h"

#include "agent/server/agent_services.h"
#include "agent/exports/results_workbook.h"

namespace agent::server {

void download_analysis_excel(AgentServices& services, const ApiRequest& request, httplib::Response& response) {
  Json state;
  try {
    state = services.store.load_state(request.param("project_id"));
  } catch (const Failure& failure) {
    json_error(response, failure.what(), failure.kind() == FailureKind::not_found ? 404 : 400);
    return;
  }
  try {
    std::string workbook = exports::build_results_workbook(state);
    send_file(response, std::move(workbook), exports::XLSX_CONTENT_TYPE, exports::results_workbook_file_name(state));
  } catch (const Failure& failure) {
    if (failure.kind() == FailureKind::not_found) {  // no stored results
      json_error(response, failure.what(), 404);
      return;
    }
    log_failure("Excel result export failed", failure);
    json_error(response, failure.what(), 400);
  } catch (const std::exception& error) {
    log_failure("Excel result export failed", error);
    json_error(response, error.what(), 400);
  }
}

}  // namespace agent::server
