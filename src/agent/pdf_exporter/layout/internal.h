// Inside the flow layout: the pango and cairo objects of one render, laid-out
// paragraphs and tables, and the placing of blocks on pages. Nothing outside
// pdf_exporter/layout includes this file.
#pragma once

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "agent/pdf_exporter/layout/flow.h"

namespace agent::pdf::layout {

struct FontSet::Rep {
  FcConfig* config = nullptr;  // holds exactly the two faces
  std::filesystem::path regular_file, bold_file;
  std::string regular_family, bold_family;
  ~Rep();
};

// One line of a laid-out paragraph, in points relative to the paragraph.
struct LineInfo {
  PangoLayoutLine* line = nullptr;  // owned by the paragraph's layout
  double x = 0;       // left edge of the line's logical box (alignment applied)
  double width = 0;   // logical width
  double ascent = 0;  // baseline below the logical top
  double height = 0;  // logical height
};

// A paragraph wrapped at one width. Shared between the places that show the
// same text in the same style at the same width.
struct LaidParagraph {
  PangoLayout* layout = nullptr;
  const ParagraphStyle* style = nullptr;
  double wrap_width = 0;  // the width the text wraps at (padding excluded)
  std::vector<LineInfo> lines;
  ~LaidParagraph();

  double chip_padding() const { return style->background ? style->border_padding : 0; }
  // Height of lines [first, last).
  double height(size_t first, size_t last) const {
    return static_cast<double>(last - first) * style->leading + 2 * chip_padding();
  }
  // How many lines from `first` fit into `available` (0 when none).
  size_t lines_fitting(size_t first, double available) const;
};

// The pango and cairo state of one render_pdf call.
class RenderContext {
 public:
  RenderContext(const FontSet& fonts, cairo_t* cairo);
  ~RenderContext();
  RenderContext(const RenderContext&) = delete;
  RenderContext& operator=(const RenderContext&) = delete;

  cairo_t* cairo() const { return cairo_; }

  // `markup` wrapped at `width` (the full width available to the
  // paragraph, chip padding included).
  std::shared_ptr<const LaidParagraph> lay_out(const std::string& markup, const ParagraphStyle& style,
                                               double width);

  // Draws lines [first, last) with the paragraph's top left corner at (x, y);
  // a chip also paints its background.
  void draw_lines(const LaidParagraph& paragraph, size_t first, size_t last, double x, double y);

  // One line of plain text; see Canvas::draw_text.
  void draw_text(std::string_view text, double x, double baseline, Weight weight, double size,
                 const Colour& colour, Align anchor);
  double text_width(std::string_view text, Weight weight, double size);

 private:
  // A one-line layout of plain text (control characters as spaces); the
  // caller unrefs it.
  PangoLayout* plain_line_layout(std::string_view text, Weight weight, double size);

  const PangoFontDescription* font(Weight weight, double size);

  cairo_t* cairo_;
  PangoFontMap* font_map_ = nullptr;
  PangoContext* pango_ = nullptr;
  const FontSet& fonts_;
  std::map<std::pair<int, double>, PangoFontDescription*> fonts_by_size_;
  std::unordered_map<std::string, std::shared_ptr<const LaidParagraph>> cache_;
};

class CairoCanvas final : public Canvas {
 public:
  explicit CairoCanvas(RenderContext& context) : context_(context) {}
  void fill_rectangle(double x, double y, double width, double height, const Colour& colour) override;
  void fill_rounded_rectangle(double x, double y, double width, double height, double radius,
                              const Colour& colour) override;
  void fill_pill_slice(double x, double y, double width, double height, double from, double to,
                       const Colour& colour) override;
  void draw_text(std::string_view text, double x, double baseline, Weight weight, double size,
                 const Colour& colour, Align anchor) override;
  double text_width(std::string_view text, Weight weight, double size) override;

 private:
  RenderContext& context_;
};

void rounded_rectangle_path(cairo_t* cairo, double x, double y, double width, double height, double radius);
void pill_slice_path(cairo_t* cairo, double x, double y, double width, double height, double from, double to);
void set_colour(cairo_t* cairo, const Colour& colour);

// ---- Laid-out content of a cell (or of any column of blocks) -----------------

// One item of a column of blocks: a gap, a run of paragraph lines, or a
// drawing.
struct ContentItem {
  enum class Kind { gap, lines, drawing } kind = Kind::gap;
  double gap = 0;
  std::shared_ptr<const LaidParagraph> paragraph;
  size_t first = 0, last = 0;
  std::shared_ptr<const Drawing> drawing;

  double height() const;
};

// A column of items: the content of one table cell.
struct Content {
  std::vector<ContentItem> items;
  double height() const;
  bool empty() const { return items.empty(); }
  // Moves into the answer what fits into `available`; what is left stays
  // here (gaps at the cut are dropped). Paragraphs are cut between lines.
  Content take(double available);
  void draw(RenderContext& context, double x, double y) const;
};

// ---- Tables ------------------------------------------------------------------

struct LaidCell {
  bool covered = false;  // inside a span, drawn by the span's first cell
  int span = 1;          // columns joined by this cell
  double x = 0, width = 0;
  double pad_left = 0, pad_right = 0, pad_top = 0, pad_bottom = 0;
  VAlign valign = VAlign::top;
  std::optional<Colour> background;
  Content content;
};

struct LaidRow {
  int source = 0;  // row index in the table
  std::vector<LaidCell> cells;
  double height = 0;
  void measure();
  // The row cut to `available`: the answer holds what fits, *this the rest.
  LaidRow take(double available);
  bool empty() const;
};

// A line command of the table with its range resolved to indices.
struct LineRule {
  enum class Kind { box, inner, below } kind = Kind::box;
  int col0 = 0, row0 = 0, col1 = 0, row1 = 0;
  double width = 0;
  Colour colour;
};

struct LaidTable {
  int row_count = 0, column_count = 0;
  int repeat_rows = 0;  // header rows, clamped to the rows there are
  double width = 0;
  std::vector<double> column_x;      // left edge of each column, table-relative
  std::vector<double> column_width;
  std::vector<LaidRow> rows;
  std::vector<LineRule> rules;
};

LaidTable lay_out_table(RenderContext& context, const Table& table);

// Draws rows with the table's left edge at x; `tops` are page positions.
void draw_table_part(RenderContext& context, const LaidTable& table, const std::vector<const LaidRow*>& rows,
                     const std::vector<double>& tops, double x);

// Content of a list of cell blocks laid out at `width`.
Content lay_out_cell(RenderContext& context, const Cell& cell, double width);

}  // namespace agent::pdf::layout
