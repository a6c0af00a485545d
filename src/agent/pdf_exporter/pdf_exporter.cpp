/*
 * Gathers the report data once in the constructor and renders it on demand. Each export goes
 * through render_students_pdf, which turns the students into one list of blocks and has it laid
 * out with a footer callback; the two save_students_pdf forms differ only in where the finished
 * bytes go. The state sits in Rep, and the const methods read it without changing it.
 */
#include "agent/pdf_exporter/pdf_exporter.h"

#include "agent/platform/atomic_file.h"
#include "agent/core/failure.h"
#include "agent/core/text_forms.h"
#include "agent/core/utf8.h"
#include "agent/pdf_exporter/report_fonts.h"
#include "agent/pdf_exporter/sections.h"
#include "agent/schema/project_state.h"
#include "agent/schema/result_tables.h"

namespace agent::pdf {
namespace {

Json object_or_empty(Json value) { return value.is_object() ? std::move(value) : Json::object(); }

}  // namespace

struct PdfExporter::Rep {
  ReportData data;
  std::shared_ptr<const layout::FontSet> fonts;
  layout::PageSetup page;
};

PdfExporter::PdfExporter(Json result_tables, Json graduation_credits_by_year, Json curricula_by_year,
                         Json analysis_basis, std::string_view analysis_mode,
                         std::shared_ptr<const layout::FontSet> fonts)
    : rep_(std::make_unique<Rep>()) {
  ReportData& data = rep_->data;
  data.result_tables = object_or_empty(std::move(result_tables));
  data.graduation_credits_by_year = object_or_empty(std::move(graduation_credits_by_year));
  data.curricula_by_year = object_or_empty(std::move(curricula_by_year));
  data.analysis_basis = object_or_empty(std::move(analysis_basis));
  // The mode is stored under its schema name and mini_mode comes from the same parsed value, so
  // the text and the flag cannot disagree.
  const schema::AnalysisMode mode = schema::read_analysis_mode(Json(std::string(analysis_mode)));
  data.analysis_mode = std::string(schema::analysis_mode_name(mode));
  data.mini_mode = mode == schema::AnalysisMode::mini;
  // A null argument means the fonts shared by the process. Choosing them can throw, and then no
  // exporter comes into being.
  rep_->fonts = fonts ? std::move(fonts) : report_font_registry().get().fonts;
}

// Defined here because unique_ptr needs the complete Rep to delete it, and the header only
// declares Rep.
PdfExporter::~PdfExporter() = default;

const std::string& PdfExporter::analysis_mode() const { return rep_->data.analysis_mode; }
bool PdfExporter::mini_mode() const { return rep_->data.mini_mode; }
const layout::FontSet& PdfExporter::fonts() const { return *rep_->fonts; }

std::string PdfExporter::analysis_basis_text() const { return pdf::analysis_basis_text(rep_->data); }

// The paragraphs in the returned blocks point at styles held in this exporter, so the blocks must
// not outlive it.
std::vector<layout::Block> PdfExporter::build_student_elements(const Json& student) const {
  const StudentRowIndex recommendations = index_rows_by_student(rep_->data.result_tables, schema::RECOMMENDATION_DETAIL_TABLE);
  const StudentRowIndex hierarchy = index_rows_by_student(rep_->data.result_tables, schema::HIERARCHY_TABLE);
  return pdf::build_student_elements(rep_->data, student, recommendations, hierarchy);
}

layout::RenderedPdf PdfExporter::render_students_pdf(const Json& students) const {
  if (!students.is_array() || students.empty()) throw Failure("PDF로 저장할 학생이 없습니다.");
  // The indexes are built once for all students, since each one walks a whole result table. They
  // hold pointers into result_tables, which stays unchanged meanwhile.
  const StudentRowIndex recommendations = index_rows_by_student(rep_->data.result_tables, schema::RECOMMENDATION_DETAIL_TABLE);
  const StudentRowIndex hierarchy = index_rows_by_student(rep_->data.result_tables, schema::HIERARCHY_TABLE);
  std::vector<layout::Block> blocks;
  for (size_t i = 0; i < students.size(); ++i) {
    // Breaks go between students: three students give two breaks, with none before the first or
    // after the last.
    if (i > 0) blocks.push_back(layout::PageBreak{});
    std::vector<layout::Block> student =
        pdf::build_student_elements(rep_->data, students[i], recommendations, hierarchy);
    for (layout::Block& block : student) blocks.push_back(std::move(block));
  }
  const std::string basis_line = analysis_basis_text();
  const layout::PageSetup& page = rep_->page;
  return layout::render_pdf(blocks, page, {PDF_TITLE, PDF_AUTHOR}, *rep_->fonts,
                            [&](layout::Canvas& canvas, int page_number) {
                              draw_page_footer(canvas, page, basis_line, page_number);
                            });
}

void PdfExporter::save_students_pdf(const Json& students, std::ostream& destination) const {
  // Rendering is complete before the first byte is written, so a layout failure leaves the stream
  // untouched.
  const layout::RenderedPdf pdf = render_students_pdf(students);
  destination.write(pdf.bytes.data(), static_cast<std::streamsize>(pdf.bytes.size()));
  if (!destination) throw Failure(FailureKind::internal, "PDF 파일을 쓰지 못했습니다.");
}

void PdfExporter::save_students_pdf(const Json& students, const std::filesystem::path& destination) const {
  const layout::RenderedPdf pdf = render_students_pdf(students);
  write_file_atomically(destination, pdf.bytes);
}

}  // namespace agent::pdf
