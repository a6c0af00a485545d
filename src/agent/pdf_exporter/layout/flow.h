// A small flow layout for printable reports, over cairo's PDF surface and
// pango.
//
// A document is a list of blocks poured into one frame per page: paragraphs
// in pango markup, fixed spacers, page breaks, drawings of the caller's own
// and tables. Paragraphs wrap (Korean breaks between syllables, long words
// anywhere) and split between lines when a page ends; tables split between
// rows, repeat their header rows on every page they run onto, and split a
// row that is taller than what is left of a page between the lines of its
// cells, so that nothing is ever drawn off the page. A footer callback draws
// on every page after its content.
//
// Every text is set in the two faces of one FontSet; the PDF embeds subsets
// of them. Lengths are PDF points (1/72 inch); y grows downwards from the
// top edge of the page.
//
// Threads: render_pdf may run on several threads at once; each call has its
// own pango and cairo objects. A FontSet is immutable and may be shared.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace agent::pdf::layout {

inline constexpr double MM = 72.0 / 25.4;  // points per millimetre

struct Colour {
  double red = 0, green = 0, blue = 0;  // 0 to 1

  // "#RRGGBB" (the "#" optional). Malformed text gives black.
  static Colour from_hex(std::string_view hex);
  // "#RRGGBB", upper-case, as pango markup takes it.
  std::string hex() const;
  bool operator==(const Colour&) const = default;
};

// The two faces of a document. Bold text uses the bold face; when both come
// from one file, bold text is set in the regular face (never smeared into a
// fake bold).
class FontSet {
 public:
  // Loads the faces from TrueType (or OpenType) files. Throws
  // agent::Failure(internal) when a file cannot be read as a font.
  static std::shared_ptr<const FontSet> from_files(const std::filesystem::path& regular,
                                                   const std::filesystem::path& bold);
  ~FontSet();

  const std::filesystem::path& regular_file() const;
  const std::filesystem::path& bold_file() const;
  // The family names that pango knows the faces by.
  const std::string& regular_family() const;
  const std::string& bold_family() const;

  struct Rep;
  const Rep& rep() const { return *rep_; }

 private:
  explicit FontSet(std::unique_ptr<Rep> rep);
  std::unique_ptr<Rep> rep_;
};

enum class Weight { regular, bold };
enum class Align { left, centre, right };
enum class VAlign { top, middle, bottom };

struct ParagraphStyle {
  std::string name;
  Weight weight = Weight::regular;
  double size = 10;     // font size
  double leading = 12;  // baseline to baseline
  Colour colour;
  Align align = Align::left;
  double space_before = 0;  // dropped at the top of a page or a cell
  double space_after = 0;   // dropped at the bottom of a cell
  // A chip: the background is painted behind the text lines, grown by the
  // border padding on every side; the padding takes room in the flow, so
  // stacked chips never overlap.
  std::optional<Colour> background;
  double border_padding = 0;
  // Moves the paragraph to the next page rather than leave it as the last
  // thing on a page (headings).
  bool keep_with_next = false;
};

// Text in pango markup (<b>, <span foreground="#..." size="...">, entities);
// line feeds break lines. The style must outlive the render.
struct Paragraph {
  std::string markup;
  const ParagraphStyle* style = nullptr;
};

struct Spacer {
  double height = 0;
};

struct PageBreak {};

// Painting primitives handed to drawings and to the footer callback.
class Canvas {
 public:
  virtual ~Canvas() = default;
  virtual void fill_rectangle(double x, double y, double width, double height, const Colour& colour) = 0;
  // Corners rounded with `radius` (cut to half the shorter side).
  virtual void fill_rounded_rectangle(double x, double y, double width, double height, double radius,
                                      const Colour& colour) = 0;
  // The part between x + from and x + to of a pill (a rectangle with fully
  // rounded ends) of the given size: plain where the pill is straight,
  // following its ends where the part reaches into them.
  virtual void fill_pill_slice(double x, double y, double width, double height, double from, double to,
                               const Colour& colour) = 0;
  // One line of plain text (no markup) on the baseline `baseline`, starting
  // at x (left), centred on x, or ending at x (right).
  virtual void draw_text(std::string_view text, double x, double baseline, Weight weight, double size,
                         const Colour& colour, Align anchor) = 0;
  // The width draw_text would give the same line.
  virtual double text_width(std::string_view text, Weight weight, double size) = 0;
};

// A fixed-size element that paints itself. It is placed with its top left
// corner at (x, y) and must stay inside its width and height.
class Drawing {
 public:
  virtual ~Drawing() = default;
  virtual double width() const = 0;
  virtual double height() const = 0;
  virtual void draw(Canvas& canvas, double x, double y) const = 0;
};

using CellBlock = std::variant<Paragraph, Spacer, std::shared_ptr<const Drawing>>;
using Cell = std::vector<CellBlock>;

// A rectangle of table cells: columns col0..col1 and rows row0..row1,
// inclusive; negative indices count from the end (-1 is the last).
struct CellRange {
  int col0 = 0, row0 = 0, col1 = -1, row1 = -1;
};

struct Background { CellRange range; Colour colour; };
// A frame around the whole range (drawn on every page the range runs onto).
struct Box { CellRange range; double width; Colour colour; };
// The lines between the cells of the range.
struct InnerGrid { CellRange range; double width; Colour colour; };
// Box plus InnerGrid.
struct Grid { CellRange range; double width; Colour colour; };
// A line under every row of the range.
struct LineBelow { CellRange range; double width; Colour colour; };
struct Padding { CellRange range; double left, right, top, bottom; };
struct VerticalAlign { CellRange range; VAlign align; };
// The cells of the range become one cell holding the first cell's blocks.
// Spans join columns of one row only (row0 == row1).
struct Span { CellRange range; };

using TableCommand =
    std::variant<Background, Box, InnerGrid, Grid, LineBelow, Padding, VerticalAlign, Span>;

struct Table {
  std::vector<double> column_widths;
  std::vector<std::vector<Cell>> rows;  // rows[r][c]; short rows are padded with empty cells
  int repeat_rows = 0;                  // header rows repeated on every page
  std::vector<TableCommand> commands;   // applied in order; later commands win
  Align align = Align::centre;          // within the frame
};

using Block = std::variant<Paragraph, Spacer, PageBreak, std::shared_ptr<const Drawing>, Table>;

struct PageSetup {
  double width = 297 * MM, height = 210 * MM;
  double left = 10 * MM, right = 10 * MM, top = 10 * MM, bottom = 14 * MM;
};

struct DocumentInfo {
  std::string title;
  std::string author;
};

// Called after the content of every page, the first included.
using PageCallback = std::function<void(Canvas& canvas, int page_number)>;

struct RenderedPdf {
  std::string bytes;
  int page_count = 0;
};

// Lays out `blocks` and writes the whole PDF into memory. Throws
// agent::Failure(internal) when cairo or pango fail, or when a paragraph's
// markup is malformed; nothing is returned half-made.
RenderedPdf render_pdf(const std::vector<Block>& blocks, const PageSetup& page, const DocumentInfo& info,
                       const FontSet& fonts, const PageCallback& on_page = {});

// `text` made safe for markup: & < > escaped, carriage returns folded into
// line feeds, other control characters and invalid UTF-8 replaced, so that
// any text prints literally.
std::string escape_markup(std::string_view text);

}  // namespace agent::pdf::layout
