#include "agent/server/route_table.h"

#include "agent/server/handlers/ai_extraction_handlers.h"
#include "agent/server/handlers/analysis_handlers.h"
#include "agent/server/handlers/archive_handlers.h"
#include "agent/server/handlers/editing_handlers.h"
#include "agent/server/handlers/export_handlers.h"
#include "agent/server/handlers/grade_report_handlers.h"
#include "agent/server/handlers/pdf_handlers.h"
#include "agent/server/handlers/project_handlers.h"
#include "agent/server/handlers/rules_handlers.h"
#include "agent/server/handlers/update_handlers.h"
#include "agent/server/handlers/upload_handlers.h"
#include "agent/server/handlers/varnel_handlers.h"

namespace agent::server {
namespace {

ApiRouter build_api_router() {
  ApiRouter router;
  // Method           Path                                                Handler
  // (OPTIONS below /api/ is answered by the frame's preflight.)
  router.add("GET",  "/api/health",                                       health);
  router.add("GET",  "/api/projects",                                     list_projects);
  router.add("POST", "/api/projects",                                     create_project);
  router.add("GET",  "/api/projects/<project_id>",                        get_project);
  router.add("PUT",  "/api/projects/<project_id>",                        update_project);
  router.add("PUT",  "/api/projects/<project_id>/analysis-options",       update_analysis_options);
  router.add("POST", "/api/projects/<project_id>/analysis-options",       update_analysis_options);
  router.add("POST", "/api/projects/<project_id>/bundle",                 apply_bundle);
  router.add("PUT",  "/api/projects/<project_id>/rules",                  save_project_rules);
  router.add("POST", "/api/projects/<project_id>/recommendation",         save_project_recommendation);
  router.add("POST", "/api/projects/<project_id>/files/<field>",          upload_file);
  router.add("POST", "/api/projects/<project_id>/files/career/confirm",   confirm_student_file_columns);
  router.add("POST", "/api/projects/<project_id>/files/applied/ai-extract", extract_applied_file_with_ai);
  router.add("POST", "/api/projects/<project_id>/files/<field>/ai-extract", extract_completed_file_with_ai);
  router.add("POST", "/api/projects/<project_id>/files/applied/ai-confirm", confirm_applied_ai_result);
  router.add("POST", "/api/projects/<project_id>/files/<field>/ai-confirm", confirm_completed_ai_result);
  router.add("GET",  "/api/projects/<project_id>/analysis-progress",      analysis_progress);
  router.add("POST", "/api/projects/<project_id>/analyze",                run_analysis);
  router.add("GET",  "/api/projects/<project_id>/results.xlsx",           download_analysis_excel);
  router.add("GET",  "/api/projects/<project_id>/results.pdf",            download_analysis_pdf);
  router.add("POST", "/api/projects/<project_id>/export",                 export_project);
  router.add("POST", "/api/projects/import",                              import_project);
  router.add("POST", "/api/update/check",                                 check_update);
  router.add("POST", "/api/update/apply",                                 apply_update);
  router.add("POST", "/api/projects/<project_id>/editable",               edit_project_data);
  router.add("GET",    "/api/projects/<project_id>/completed-grade-reports",               list_completed_grade_reports);
  router.add("DELETE", "/api/projects/<project_id>/completed-grade-reports/<period_key>",  delete_completed_grade_report);
  router.add("POST",   "/api/projects/<project_id>/completed-grade-report/preview",        preview_completed_grade_report);
  router.add("POST",   "/api/projects/<project_id>/completed-grade-report/confirm",        confirm_completed_grade_report);
  router.add("POST",   "/api/varnel/import",                              import_varnel_roster);
  router.add("GET",    "/api/varnel",                                     get_varnel_records);
  router.add("GET",    "/api/varnel/catalog-options",                     get_varnel_catalog_options);
  router.add("PATCH",  "/api/varnel/registrations/<registration_id>",     update_varnel_registration);
  router.add("DELETE", "/api/varnel/registrations/<registration_id>",     delete_varnel_registration);
  router.add("POST",   "/api/varnel/registrations",                       create_varnel_registration);
  router.add("POST",   "/api/varnel/completions/import",                  import_varnel_completions);
  router.add("POST",   "/api/varnel/grade-completions/preview",           preview_varnel_grade_completions);
  router.add("POST",   "/api/varnel/grade-completions/confirm",           confirm_varnel_grade_completions);
  return router;
}

}  // namespace

const ApiRouter& api_router() {
  static const ApiRouter router = build_api_router();
  return router;
}

}  // namespace agent::server
