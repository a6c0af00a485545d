// Endpoints of the official grade reports: a semester's all-subjects grade
// list imported as completed courses.
//
// An import is a two-step exchange. The preview reads the uploaded list
// (official_grade_report.h), links its rows to the project's students by name
// and keeps that matching in the state as `completed_grade_report_preview`;
// the uploaded file is removed at once and no score is kept. The confirm,
// after the teacher resolved the shared names, stores the confirmed rows as
// the import of that period (`completed_score_imports`) and rebuilds the
// grade's completed records from their base (`completed_score_base_records`,
// completed_score_base.h) plus every import of the grade, so that adding,
// replacing or deleting one semester never loses the others. Nothing of a
// report is sent anywhere.
//
// Every load-change-save runs under the project's lock; a refused request
// saves nothing.
#pragma once

#include "agent/server/route_table.h"

namespace agent::server {

// GET /api/projects/<project_id>/completed-grade-reports
void list_completed_grade_reports(AgentServices& services, const ApiRequest& request, httplib::Response& response);

// DELETE /api/projects/<project_id>/completed-grade-reports/<period_key>
void delete_completed_grade_report(AgentServices& services, const ApiRequest& request, httplib::Response& response);

// POST /api/projects/<project_id>/completed-grade-report/preview (multipart `file`)
void preview_completed_grade_report(AgentServices& services, const ApiRequest& request, httplib::Response& response);

// POST /api/projects/<project_id>/completed-grade-report/confirm ({period_key, selections})
void confirm_completed_grade_report(AgentServices& services, const ApiRequest& request, httplib::Response& response);

}  // namespace agent::server
