// The PDF report download: the printable report of a project's stored
// results for all students, one student, a grade, a class or a search.
#pragma once

#include "agent/server/route_table.h"

namespace agent::server {

inline constexpr const char* PDF_CONTENT_TYPE = "application/pdf";

// GET /api/projects/<project_id>/results.pdf?scope=&student_id=&grade=&class_number=&query=
// The report is built in memory from the stored state; nothing is saved.
void download_analysis_pdf(AgentServices& services, const ApiRequest& request, httplib::Response& response);

}  // namespace agent::server
