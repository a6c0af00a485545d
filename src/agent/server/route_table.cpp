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

constexpr FailureKind input = FailureKind::input;
constexpr FailureKind internal = FailureKind::internal;

// How each endpoint answers what escapes it, beyond the kinds' statuses.
// Most only name their operation for the log line. The exceptions, as the
// endpoints are described: a missing project is bad input to the project
// update, the bundle, the archive export and the analysis (and anything not
// found to an archive import); the analysis, the upload, the archive import
// and the grade reports answer a failed save or file 400; an edit answers
// every failure but its own refusals 500 after its sentence; a few
// endpoints put their sentence before internal failures (the AI extractions
// before bad input too).
constexpr FailureRule CREATE_PROJECT{.operation = "project creation failed"};
constexpr FailureRule UPDATE_PROJECT{.operation = "project update failed", .not_found_as = input};
constexpr FailureRule ANALYSIS_OPTIONS{.operation = "Analysis options update failed"};
constexpr FailureRule BUNDLE{.operation = "bundle application failed", .not_found_as = input};
constexpr FailureRule RULES{.operation = "project rules save failed"};
constexpr FailureRule RECOMMENDATION{.operation = "recommendation database save failed",
                                     .prefix = "추천과목 DB를 저장하지 못했습니다: "};
constexpr FailureRule UPLOAD{.operation = "file upload failed", .internal_as = input};
constexpr FailureRule ROSTER_CONFIRM{.operation = "student column confirmation failed",
                                     .prefix = "학생정보 열을 확정하지 못했습니다: "};
constexpr FailureRule GRADE_REPORT_LIST{.operation = "completed grade report list failed", .internal_as = input};
constexpr FailureRule GRADE_REPORT_DELETE{.operation = "completed grade report delete failed", .internal_as = input};
constexpr FailureRule GRADE_REPORT_PREVIEW{.operation = "completed grade report preview failed", .internal_as = input};
constexpr FailureRule GRADE_REPORT_CONFIRM{.operation = "completed grade report confirm failed", .internal_as = input};
constexpr FailureRule APPLIED_AI_EXTRACT{.operation = "applied AI extraction failed",
                                         .prefix = "신청과목 AI 구조 분석에 실패했습니다: ", .prefix_input = true};
constexpr FailureRule COMPLETED_AI_EXTRACT{.operation = "completed AI extraction failed",
                                           .prefix = "AI 기이수 과목 추출에 실패했습니다: ", .prefix_input = true};
constexpr FailureRule APPLIED_AI_CONFIRM{.operation = "applied AI confirm failed",
                                         .prefix = "신청과목 AI 분석 결과 반영에 실패했습니다: ", .prefix_input = true};
constexpr FailureRule COMPLETED_AI_CONFIRM{.operation = "completed AI confirm failed",
                                           .prefix = "AI 분석 결과를 반영하지 못했습니다: ", .prefix_input = true};
constexpr FailureRule ANALYSIS{.operation = "analysis failed", .not_found_as = input, .internal_as = input};
constexpr FailureRule RESULTS_WORKBOOK{.operation = "Excel result export failed"};
constexpr FailureRule RESULTS_PDF{.operation = "PDF result export failed"};
constexpr FailureRule PROJECT_EXPORT{.operation = "project export failed", .not_found_as = input};
constexpr FailureRule PROJECT_IMPORT{.operation = "project import failed", .not_found_as = input, .internal_as = input};
constexpr FailureRule EDIT{.operation = "editable data update failed", .prefix = "수정 내용을 저장하지 못했습니다: ",
                           .not_found_as = internal, .input_as = internal};
constexpr FailureRule VARNEL_IMPORT{.operation = "Varnel roster import failed"};
constexpr FailureRule VARNEL_CATALOG{.operation = "varnel catalog options failed"};
constexpr FailureRule VARNEL_UPDATE{.operation = "Varnel registration update failed"};
constexpr FailureRule VARNEL_DELETE{.operation = "Varnel registration delete failed"};
constexpr FailureRule VARNEL_CREATE{.operation = "Varnel manual registration failed",
                                    .prefix = "바넬 과목을 등록하지 못했습니다: "};
constexpr FailureRule VARNEL_COMPLETIONS{.operation = "Varnel completion import failed"};
constexpr FailureRule VARNEL_GRADE_PREVIEW{.operation = "Varnel grade preview failed"};
constexpr FailureRule VARNEL_GRADE_CONFIRM{.operation = "Varnel grade confirmation failed"};

ApiRouter build_api_router() {
  ApiRouter router;
  // Method           Path                                                Handler, failure rule
  // (OPTIONS below /api/ is answered by the frame's preflight.)
  router.add("GET",  "/api/health",                                       health);
  router.add("GET",  "/api/projects",                                     list_projects);
  router.add("POST", "/api/projects",                                     {create_project, CREATE_PROJECT});
  router.add("GET",  "/api/projects/<project_id>",                        get_project);
  router.add("PUT",  "/api/projects/<project_id>",                        {update_project, UPDATE_PROJECT});
  router.add("PUT",  "/api/projects/<project_id>/analysis-options",       {update_analysis_options, ANALYSIS_OPTIONS});
  router.add("POST", "/api/projects/<project_id>/analysis-options",       {update_analysis_options, ANALYSIS_OPTIONS});
  router.add("POST", "/api/projects/<project_id>/bundle",                 {apply_bundle, BUNDLE});
  router.add("PUT",  "/api/projects/<project_id>/rules",                  {save_project_rules, RULES});
  router.add("POST", "/api/projects/<project_id>/recommendation",         {save_project_recommendation, RECOMMENDATION});
  router.add("POST", "/api/projects/<project_id>/files/<field>",          {upload_file, UPLOAD});
  router.add("POST", "/api/projects/<project_id>/files/career/confirm",   {confirm_student_file_columns, ROSTER_CONFIRM});
  router.add("POST", "/api/projects/<project_id>/files/applied/ai-extract", {extract_applied_file_with_ai, APPLIED_AI_EXTRACT});
  router.add("POST", "/api/projects/<project_id>/files/<field>/ai-extract", {extract_completed_file_with_ai, COMPLETED_AI_EXTRACT});
  router.add("POST", "/api/projects/<project_id>/files/applied/ai-confirm", {confirm_applied_ai_result, APPLIED_AI_CONFIRM});
  router.add("POST", "/api/projects/<project_id>/files/<field>/ai-confirm", {confirm_completed_ai_result, COMPLETED_AI_CONFIRM});
  router.add("GET",  "/api/projects/<project_id>/analysis-progress",      analysis_progress);
  router.add("POST", "/api/projects/<project_id>/analyze",                {run_analysis, ANALYSIS});
  router.add("GET",  "/api/projects/<project_id>/results.xlsx",           {download_analysis_excel, RESULTS_WORKBOOK});
  router.add("GET",  "/api/projects/<project_id>/results.pdf",            {download_analysis_pdf, RESULTS_PDF});
  router.add("POST", "/api/projects/<project_id>/export",                 {export_project, PROJECT_EXPORT});
  router.add("POST", "/api/projects/import",                              {import_project, PROJECT_IMPORT});
  router.add("POST", "/api/update/check",                                 check_update);
  router.add("POST", "/api/update/apply",                                 apply_update);
  router.add("POST", "/api/projects/<project_id>/editable",               {edit_project_data, EDIT});
  router.add("GET",    "/api/projects/<project_id>/completed-grade-reports",               {list_completed_grade_reports, GRADE_REPORT_LIST});
  router.add("DELETE", "/api/projects/<project_id>/completed-grade-reports/<period_key>",  {delete_completed_grade_report, GRADE_REPORT_DELETE});
  router.add("POST",   "/api/projects/<project_id>/completed-grade-report/preview",        {preview_completed_grade_report, GRADE_REPORT_PREVIEW});
  router.add("POST",   "/api/projects/<project_id>/completed-grade-report/confirm",        {confirm_completed_grade_report, GRADE_REPORT_CONFIRM});
  router.add("POST",   "/api/varnel/import",                              {import_varnel_roster, VARNEL_IMPORT});
  router.add("GET",    "/api/varnel",                                     get_varnel_records);
  router.add("GET",    "/api/varnel/catalog-options",                     {get_varnel_catalog_options, VARNEL_CATALOG});
  router.add("PATCH",  "/api/varnel/registrations/<registration_id>",     {update_varnel_registration, VARNEL_UPDATE});
  router.add("DELETE", "/api/varnel/registrations/<registration_id>",     {delete_varnel_registration, VARNEL_DELETE});
  router.add("POST",   "/api/varnel/registrations",                       {create_varnel_registration, VARNEL_CREATE});
  router.add("POST",   "/api/varnel/completions/import",                  {import_varnel_completions, VARNEL_COMPLETIONS});
  router.add("POST",   "/api/varnel/grade-completions/preview",           {preview_varnel_grade_completions, VARNEL_GRADE_PREVIEW});
  router.add("POST",   "/api/varnel/grade-completions/confirm",           {confirm_varnel_grade_completions, VARNEL_GRADE_CONFIRM});
  return router;
}

}  // namespace

const ApiRouter& api_router() {
  static const ApiRouter router = build_api_router();
  return router;
}

}  // namespace agent::server
