#include "agent/pdf_exporter/styles.h"

namespace agent::pdf {
namespace {

using layout::Align;
using layout::MM;
using layout::ParagraphStyle;
using layout::Weight;

ParagraphStyle style(const char* name, Weight weight, double size, double leading, const char* text_colour) {
  ParagraphStyle out;
  out.name = name;
  out.weight = weight;
  out.size = size;
  out.leading = leading;
  out.colour = rgb(text_colour);
  return out;
}

ParagraphStyle chip(const char* name, const char* text_colour, const char* background) {
  ParagraphStyle out = style(name, Weight::regular, 6, 8, text_colour);
  out.background = rgb(background);
  out.border_padding = 3;
  out.space_after = 2;
  return out;
}

}  // namespace

ReportStyles::ReportStyles() {
  title = style("PdfTitle", Weight::bold, 17, 22, colour::DARK);
  title.space_after = 2 * MM;
  subtitle = style("PdfSubtitle", Weight::regular, 8, 11, colour::MUTED);
  section = style("PdfSection", Weight::bold, 11, 15, colour::DARK);
  section.space_before = 2 * MM;
  section.space_after = 2 * MM;
  section.keep_with_next = true;  // a heading never ends a page alone
  body = style("PdfBody", Weight::regular, 7.5, 11, colour::DARK);
  small = style("PdfSmall", Weight::regular, 6.5, 9, colour::MUTED);
  small_lead = small;
  small_lead.keep_with_next = true;
  small_center = style("PdfSmallCenter", Weight::regular, 6.5, 9, colour::DARK);
  small_center.align = Align::centre;
  table_header = style("PdfTableHeader", Weight::bold, 6.5, 9, colour::WHITE);
  table_header.align = Align::centre;
  chip_current = chip("ChipCurrent", colour::CHIP_CURRENT_TEXT, colour::CURRENT_LIGHT);
  chip_planned = chip("ChipPlanned", colour::CHIP_PLANNED_TEXT, colour::PLANNED_LIGHT);
  chip_applied = chip("ChipApplied", colour::BLUE, colour::APPLIED_BLUE);
  chip_varnel = chip("ChipVarnel", colour::CHIP_VARNEL_TEXT, colour::VARNEL_PURPLE);
}

}  // namespace agent::pdf
