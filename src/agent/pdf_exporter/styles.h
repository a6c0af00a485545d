// The colours and paragraph styles of the PDF report. Every block of the
// report takes its look from here, so that a student's pages, the course
// matrix and the footer stay one design.
#pragma once

#include "agent/pdf_exporter/layout/flow.h"

namespace agent::pdf {

namespace colour {
inline constexpr const char* BLUE = "#315EFB";            // table headers, applied-course chips
inline constexpr const char* DARK = "#17233F";            // main text
inline constexpr const char* MUTED = "#6F7B91";           // secondary text, footer
inline constexpr const char* LINE = "#DDE4EE";            // borders and grid lines
inline constexpr const char* PANEL = "#F7F9FC";           // panel backgrounds
inline constexpr const char* CURRENT_GREEN = "#19A463";   // completed credits, "정상"
inline constexpr const char* CURRENT_LIGHT = "#DDF7E9";   // designated chips, "정상" badge
inline constexpr const char* PLANNED_YELLOW = "#F5C451";  // planned credits in bars
inline constexpr const char* PLANNED_LIGHT = "#FFF2BF";   // planned designated chips
inline constexpr const char* APPLIED_BLUE = "#DDE8FF";    // applied-course chips
inline constexpr const char* VARNEL_PURPLE = "#EFE3FF";   // Varnel chips
inline constexpr const char* ERROR_RED = "#D93654";       // any status but "정상", warning box
inline constexpr const char* ERROR_LIGHT = "#FFF0F2";     // backgrounds of those
inline constexpr const char* BAR_TRACK = "#DFE5EC";
inline constexpr const char* CHIP_CURRENT_TEXT = "#157A4D";
inline constexpr const char* CHIP_PLANNED_TEXT = "#896100";
inline constexpr const char* CHIP_VARNEL_TEXT = "#7040A0";
inline constexpr const char* PLANNED_LEGEND = "#A87400";
inline constexpr const char* WHITE = "#FFFFFF";
}  // namespace colour

inline layout::Colour rgb(const char* hex) { return layout::Colour::from_hex(hex); }

// The paragraph styles, by the keys the report code uses.
struct ReportStyles {
  layout::ParagraphStyle title, subtitle, section, body, small, small_center, table_header;
  layout::ParagraphStyle chip_current, chip_planned, chip_applied, chip_varnel;
  // `small`, kept on one page with what follows (a line that introduces a
  // table).
  layout::ParagraphStyle small_lead;

  ReportStyles();
};

}  // namespace agent::pdf
