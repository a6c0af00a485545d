#include "agent/server/handlers/pdf_handlers.h"

#include "agent/pdf_exporter/pdf_download.h"
#include "agent/server/agent_services.h"

namespace agent::server {

void download_analysis_pdf(AgentServices& services, const ApiRequest& request, httplib::Response& response) {
  Json state;
  try {
    state = services.store.load_state(request.param("project_id"));
  } catch (const Failure& failure) {
    json_error(response, failure.what(), failure.kind() == FailureKind::not_found ? 404 : 400);
    return;
  }
  pdf::PdfDownloadQuery query;
  query.scope = request.query("scope").value_or("");
  query.student_id = request.query("student_id").value_or("");
  query.grade = request.query("grade").value_or("");
  query.class_number = request.query("class_number").value_or("");
  query.query = request.query("query").value_or("");
  try {
    pdf::PdfDownload download = pdf::build_results_pdf(state, query);
    send_file(response, std::move(download.bytes), PDF_CONTENT_TYPE, download.file_name);
  } catch (const Failure& failure) {
    // The selection's own refusals: no results, nobody selected (404), a
    // missing choice or an unknown scope (400).
    if (failure.kind() == FailureKind::not_found || failure.kind() == FailureKind::input) {
      json_error(response, failure.what(), failure.kind() == FailureKind::not_found ? 404 : 400);
      return;
    }
    log_failure("PDF result export failed", failure);
    json_error(response, failure.what(), 400);
  } catch (const std::exception& error) {
    log_failure("PDF result export failed", error);
    json_error(response, error.what(), 400);
  }
}

}  // namespace agent::server
