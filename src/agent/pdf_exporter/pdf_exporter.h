// PdfExporter: the printable report of stored analysis results, one section
// per student (status header, analysis basis, summary cards, credit
// dashboard, warning box, course matrix, detail tables) on A4 landscape
// pages with a footer that names the basis of the analysis and the page.
//
// An exporter holds copies of what it was given and is not changed by
// exporting: one exporter may write several reports, also from several
// threads at once. The fonts are registered once per process (see
// report_fonts.h) unless the caller hands in its own.
#pragma once

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "agent/core/json.h"
#include "agent/pdf_exporter/layout/flow.h"

namespace agent::pdf {

inline constexpr const char* PDF_TITLE = "선택과목 점검 결과";
inline constexpr const char* PDF_AUTHOR = "Merrowick";

class PdfExporter {
 public:
  // `result_tables`: result-table name to rows, as the project state keeps
  // them (schema/result_tables.h); `graduation_credits_by_year` and `curricula_by_year`:
  // admission-year text to the project's graduation credits and curriculum
  // snapshot; `analysis_basis`: the project's basis object. Null or
  // non-object arguments count as empty. The mode is read as the project's
  // (schema::read_analysis_mode: "mini" in any case leaves out the
  // recommendation parts, anything else is "full").
  // Throws Failure(internal) when no Korean font can be found.
  PdfExporter(Json result_tables, Json graduation_credits_by_year, Json curricula_by_year, Json analysis_basis,
              std::string_view analysis_mode = "full", std::shared_ptr<const layout::FontSet> fonts = nullptr);
  ~PdfExporter();
  PdfExporter(const PdfExporter&) = delete;
  PdfExporter& operator=(const PdfExporter&) = delete;

  const std::string& analysis_mode() const;
  bool mini_mode() const;
  const layout::FontSet& fonts() const;

  // The footer's analysis basis line (uncut).
  std::string analysis_basis_text() const;

  // The blocks of one overall result row, in print order.
  std::vector<layout::Block> build_student_elements(const Json& student) const;

  // The report of `students` (overall result rows in print order): each
  // student starts on a new page. Throws Failure(input) "PDF로 저장할 학생이
  // 없습니다." when `students` is not a non-empty array, before anything is
  // written; layout failures pass on as Failure(internal).
  layout::RenderedPdf render_students_pdf(const Json& students) const;

  // The same, written to a stream, or to a file that is replaced whole (a
  // failed export leaves the previous file as it was).
  void save_students_pdf(const Json& students, std::ostream& destination) const;
  void save_students_pdf(const Json& students, const std::filesystem::path& destination) const;

 private:
  struct Rep;
  std::unique_ptr<Rep> rep_;
};

}  // namespace agent::pdf
