// The blocks of one student's pages in the PDF report, in print order: the
// header with the status badge, the analysis basis, the summary cards, the
// credit dashboard, the warning box, the course matrix and the detail
// tables. Also the analysis basis line of the page footer.
//
// Everything here reads stored result rows (as the analysis wrote them, or
// as a teacher's edits left them) and never fails on odd values: missing
// or unreadable ones print "-" or count as 0.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "agent/core/json.h"
#include "agent/pdf_exporter/layout/flow.h"
#include "agent/pdf_exporter/styles.h"

namespace agent::pdf {

inline constexpr std::array<const char*, 9> GRADUATION_GROUPS = {
    "국어", "수학", "영어", "한국사", "사회", "과학", "체육", "예술", "교양"};

// What the sections of every student read besides the student's own row.
struct ReportData {
  Json result_tables = Json::object();
  Json graduation_credits_by_year = Json::object();
  Json curricula_by_year = Json::object();
  Json analysis_basis = Json::object();
  std::string analysis_mode = "full";
  bool mini_mode = false;
  ReportStyles styles;
};

// Rows of the detail tables by the pdf_text of their "학번", in table order.
using StudentRowIndex = std::unordered_map<std::string, std::vector<const Json*>>;
StudentRowIndex index_rows_by_student(const Json& result_tables, const char* table_name);

// "중앙 DB" for central, "직접 등록" for local, any other text as it is, "-"
// for none.
std::string recommendation_source_label(const Json& source);

// The footer's line: mode, curriculum, engine, (full mode) recommendation
// database and time of the analysis, joined by "  |  ".
std::string analysis_basis_text(const ReportData& data);

// The planned amount shown beside a current one: when nothing is planned but
// the combined amount is above the current one, the difference.
double planned_amount(double current, double planned, double combined);

// The nine graduation groups' required credits for the student's admission
// year: the defaults overlaid group by group with the stored map.
Json graduation_requirements(const Json& graduation_credits_by_year, const Json& student);

// The blocks of one student. The indexes hold the rows of the recommendation
// detail and hierarchy tables (schema/result_tables.h); `data` must outlive the render (paragraphs point at its styles).
std::vector<layout::Block> build_student_elements(const ReportData& data, const Json& student,
                                                  const StudentRowIndex& recommendations,
                                                  const StudentRowIndex& hierarchy_errors);

// Draws the footer of one page: the basis line (its first 180 characters,
// fewer where they would reach the page number) at the left, the page number
// and "쪽" at the right.
void draw_page_footer(layout::Canvas& canvas, const layout::PageSetup& page, const std::string& basis_line,
                      int page_number);

}  // namespace agent::pdf
