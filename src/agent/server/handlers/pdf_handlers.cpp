/*
 * Answers a PDF download by loading the project's stored state, turning the query string into a
 * filter and sending the rendered bytes; a parameter that is absent reaches the builder as empty
 * text.
 */
#include "agent/server/handlers/pdf_handlers.h"

#include "agent/pdf_exporter/pdf_download.h"
#include "agent/server/agent_services.h"

namespace agent::server {

void download_analysis_pdf(AgentServices& services, const ApiRequest& request, httplib::Response& response) {
  const Json state = services.store.load_state(request.param("project_id"));
  pdf::PdfDownloadQuery query;
  query.scope = request.query("scope").value_or("");
  query.student_id = request.query("student_id").value_or("");
  query.grade = request.query("grade").value_or("");
  query.class_number = request.query("class_number").value_or("");
  query.query = request.query("query").value_or("");
  pdf::PdfDownload download = pdf::build_results_pdf(state, query);
  // Only the bytes are moved out; the file name is a separate member and is still intact when the
  // same call reads it.
  send_file(response, std::move(download.bytes), PDF_CONTENT_TYPE, download.file_name);
}

}  // namespace agent::server
