/*
 * Turns a table description into measured rows, cuts content to a given height and paints chosen
 * rows through cairo. lay_out_table resolves the table's commands into per-cell properties and
 * line rules, lays out the blocks of each cell and measures the rows. LaidRow::take can then split
 * a row: it hands back the top part and leaves the rest in place, with both heights measured
 * again. draw_table_part paints backgrounds, content and lines, in that order, at the positions it
 * is given. Rows carry their source index throughout, because line rules are matched to rows by
 * that index and not by position.
 */
#include <algorithm>
#include <cmath>
#include <map>

#include "agent/pdf_exporter/layout/internal.h"

namespace agent::pdf::layout {
namespace {

// Tolerance for sums of doubles. Without it, content that fills the room exactly could be pushed
// out by rounding, and edges that touch would not be joined.
constexpr double kEpsilon = 1e-6;

// ---- Content ------------------------------------------------------------------

void drop_leading_gaps(std::vector<ContentItem>& items) {
  size_t count = 0;
  while (count < items.size() && items[count].kind == ContentItem::Kind::gap) ++count;
  items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(count));
}

void drop_trailing_gaps(std::vector<ContentItem>& items) {
  while (!items.empty() && items.back().kind == ContentItem::Kind::gap) items.pop_back();
}

// ---- Ranges -----------------------------------------------------------------

struct Resolved {
  // Both ends are inclusive, so a single cell has col0 == col1 and row0 == row1.
  int col0, row0, col1, row1;
  bool empty() const { return col0 > col1 || row0 > row1; }
  bool contains(int col, int row) const { return col >= col0 && col <= col1 && row >= row0 && row <= row1; }
};

// Turns a range that may count from the end into plain indices. With 9 columns and 4 rows, {0, 1,
// 0, -1} becomes column 0, rows 1 to 3.
Resolved resolve(const CellRange& range, int columns, int rows) {
  auto index = [](int value, int count) { return value < 0 ? count + value : value; };
  Resolved out{index(range.col0, columns), index(range.row0, rows), index(range.col1, columns),
               index(range.row1, rows)};
  // A start is only raised to 0 and an end only lowered to the last index. A range wholly outside
  // the table therefore ends up with its start past its end, which empty() reports, instead of
  // being moved onto an edge cell.
  out.col0 = std::max(out.col0, 0);
  out.row0 = std::max(out.row0, 0);
  out.col1 = std::min(out.col1, columns - 1);
  out.row1 = std::min(out.row1, rows - 1);
  return out;
}

// What the commands have set for one cell, with the defaults for a cell that no command touches. A
// covered cell lies under a span that starts further left in its row.
struct CellProperties {
  double pad_left = 6, pad_right = 6, pad_top = 3, pad_bottom = 3;
  VAlign valign = VAlign::top;
  std::optional<Colour> background;
  int span = 1;
  bool covered = false;
};

}  // namespace

double ContentItem::height() const {
  switch (kind) {
    case Kind::gap: return gap;
    case Kind::lines: return paragraph->height(first, last);
    case Kind::drawing: return drawing->height();
  }
  return 0;
}

double Content::height() const {
  double total = 0;
  for (const ContentItem& item : items) total += item.height();
  return total;
}

// Moves what fits in `available` from the front of this content into the result; the rest stays
// here. Gaps at the cut are dropped on both sides, so neither part ends or begins with blank
// space. If nothing fits, the result is empty and only leading gaps are lost here.
Content Content::take(double available) {
  Content taken;
  double used = 0;
  size_t index = 0;
  for (; index < items.size(); ++index) {
    ContentItem& item = items[index];
    const double height = item.height();
    if (used + height <= available + kEpsilon) {
      taken.items.push_back(item);
      used += height;
      continue;
    }
    if (item.kind == ContentItem::Kind::lines) {
      // Only text can be divided; a gap or a drawing that does not fit ends the loop whole.
      const size_t count = item.paragraph->lines_fitting(item.first, available - used);
      if (count > 0) {
        ContentItem piece = item;
        piece.last = item.first + count;
        taken.items.push_back(piece);
        item.first += count;
      }
    }
    break;
  }
  // A divided item is not counted in index, so its remaining lines survive this erase.
  items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(index));
  drop_leading_gaps(items);
  drop_trailing_gaps(taken.items);
  return taken;
}

// Paints the items downward from y, advancing by the same heights that height() sums, so drawing
// and measuring agree.
void Content::draw(RenderContext& context, double x, double y) const {
  CairoCanvas canvas(context);
  for (const ContentItem& item : items) {
    switch (item.kind) {
      case ContentItem::Kind::gap: break;
      case ContentItem::Kind::lines: context.draw_lines(*item.paragraph, item.first, item.last, x, y); break;
      case ContentItem::Kind::drawing: item.drawing->draw(canvas, x, y); break;
    }
    y += item.height();
  }
}

// Builds the items of a cell from its blocks. Paragraph spacing is held in pending_gap until
// another block follows, so the space after the last paragraph never becomes an item.
Content lay_out_cell(RenderContext& context, const Cell& cell, double width) {
  Content content;
  double pending_gap = 0;
  bool first = true;
  for (const CellBlock& block : cell) {
    if (const auto* paragraph = std::get_if<Paragraph>(&block)) {
      // Skipped before `first` is cleared, so the next block still counts as the cell's first.
      if (paragraph->style == nullptr) continue;
      // The spacing of neighbours adds up rather than collapsing to the larger: 4 after one
      // paragraph and 6 before the next give a gap of 10. The first block's own space before is
      // left out.
      if (!first) pending_gap += paragraph->style->space_before;
      if (pending_gap > 0) content.items.push_back({ContentItem::Kind::gap, pending_gap, nullptr, 0, 0, nullptr});
      auto laid = context.lay_out(paragraph->markup, *paragraph->style, width);
      content.items.push_back({ContentItem::Kind::lines, 0, laid, 0, laid->lines.size(), nullptr});
      pending_gap = paragraph->style->space_after;
    } else if (const auto* spacer = std::get_if<Spacer>(&block)) {
      // An explicit spacer keeps its height; the paragraph spacing around it
      // is dropped, as at a cell's edges.
      content.items.push_back({ContentItem::Kind::gap, spacer->height, nullptr, 0, 0, nullptr});
      pending_gap = 0;
    } else if (const auto* drawing = std::get_if<std::shared_ptr<const Drawing>>(&block)) {
      if (*drawing == nullptr) continue;
      if (!first && pending_gap > 0) {
        content.items.push_back({ContentItem::Kind::gap, pending_gap, nullptr, 0, 0, nullptr});
      }
      content.items.push_back({ContentItem::Kind::drawing, 0, nullptr, 0, 0, *drawing});
      pending_gap = 0;
    }
    first = false;
  }
  return content;
}

// ---- Rows --------------------------------------------------------------------

void LaidRow::measure() {
  height = 0;
  for (const LaidCell& cell : cells) {
    if (cell.covered) continue;
    height = std::max(height, cell.content.height() + cell.pad_top + cell.pad_bottom);
  }
}

bool LaidRow::empty() const {
  for (const LaidCell& cell : cells) {
    if (!cell.covered && !cell.content.empty()) return false;
  }
  return true;
}

// Splits every cell at the same height and returns the upper part; this row keeps the remainder.
// Each cell loses its own padding from the room first, because both parts are drawn with full
// padding.
LaidRow LaidRow::take(double available) {
  LaidRow piece;
  // Draws the piece under the same line rules as the whole row, since rules test the source index.
  piece.source = source;
  piece.cells.reserve(cells.size());
  for (LaidCell& cell : cells) {
    LaidCell part = cell;
    // The copy is wanted for its geometry and colours only; a covered cell stays without content.
    part.content.items.clear();
    if (!cell.covered) part.content = cell.content.take(available - cell.pad_top - cell.pad_bottom);
    piece.cells.push_back(std::move(part));
  }
  // Both parts have changed, so both heights must be measured again before either is placed or
  // drawn.
  piece.measure();
  measure();
  return piece;
}

// ---- Tables ------------------------------------------------------------------

LaidTable lay_out_table(RenderContext& context, const Table& table) {
  LaidTable laid;
  laid.column_count = static_cast<int>(table.column_widths.size());
  laid.row_count = static_cast<int>(table.rows.size());
  const int columns = laid.column_count;
  const int rows = laid.row_count;
  laid.repeat_rows = std::clamp(table.repeat_rows, 0, rows);
  double x = 0;
  for (double width : table.column_widths) {
    laid.column_x.push_back(x);
    laid.column_width.push_back(width);
    x += width;
  }
  laid.width = x;
  // Leaves before any range is resolved, so every rule that gets stored has indices valid for
  // column_x and column_width.
  if (columns == 0 || rows == 0) return laid;

  // One flat array, row after row: with 9 columns, column 2 of row 1 is at 1 * 9 + 2 = 11.
  std::vector<CellProperties> properties(static_cast<size_t>(columns * rows));
  auto at = [&](int col, int row) -> CellProperties& { return properties[static_cast<size_t>(row * columns + col)]; };
  auto for_each = [&](const CellRange& range, auto&& apply) {
    const Resolved r = resolve(range, columns, rows);
    if (r.empty()) return;
    for (int row = r.row0; row <= r.row1; ++row) {
      for (int col = r.col0; col <= r.col1; ++col) apply(at(col, row));
    }
  };
  for (const TableCommand& command : table.commands) {
    if (const auto* c = std::get_if<Background>(&command)) {
      for_each(c->range, [&](CellProperties& p) { p.background = c->colour; });
    } else if (const auto* c = std::get_if<Padding>(&command)) {
      for_each(c->range, [&](CellProperties& p) {
        p.pad_left = c->left;
        p.pad_right = c->right;
        p.pad_top = c->top;
        p.pad_bottom = c->bottom;
      });
    } else if (const auto* c = std::get_if<VerticalAlign>(&command)) {
      for_each(c->range, [&](CellProperties& p) { p.valign = c->align; });
    } else if (const auto* c = std::get_if<Span>(&command)) {
      // Spans join columns only. A range over several rows gives each of them its own span, and a
      // range one column wide has nothing to join.
      const Resolved r = resolve(c->range, columns, rows);
      if (r.empty() || r.col0 == r.col1) continue;
      for (int row = r.row0; row <= r.row1; ++row) {
        at(r.col0, row).span = r.col1 - r.col0 + 1;
        for (int col = r.col0 + 1; col <= r.col1; ++col) at(col, row).covered = true;
      }
    } else {
      LineRule rule;
      CellRange range;
      if (const auto* b = std::get_if<Box>(&command)) {
        rule = {LineRule::Kind::box, 0, 0, 0, 0, b->width, b->colour};
        range = b->range;
      } else if (const auto* g = std::get_if<InnerGrid>(&command)) {
        rule = {LineRule::Kind::inner, 0, 0, 0, 0, g->width, g->colour};
        range = g->range;
      } else if (const auto* g = std::get_if<Grid>(&command)) {
        // A grid is a box plus inner lines. The box is set here and the same rule is pushed again
        // as inner once its range is known.
        rule = {LineRule::Kind::box, 0, 0, 0, 0, g->width, g->colour};
        range = g->range;
      } else if (const auto* l = std::get_if<LineBelow>(&command)) {
        rule = {LineRule::Kind::below, 0, 0, 0, 0, l->width, l->colour};
        range = l->range;
      }
      const Resolved r = resolve(range, columns, rows);
      if (r.empty()) continue;
      rule.col0 = r.col0;
      rule.row0 = r.row0;
      rule.col1 = r.col1;
      rule.row1 = r.row1;
      laid.rules.push_back(rule);
      if (std::holds_alternative<Grid>(command)) {
        rule.kind = LineRule::Kind::inner;
        laid.rules.push_back(rule);
      }
    }
  }

  laid.rows.resize(static_cast<size_t>(rows));
  for (int row = 0; row < rows; ++row) {
    LaidRow& laid_row = laid.rows[static_cast<size_t>(row)];
    laid_row.source = row;
    laid_row.cells.resize(static_cast<size_t>(columns));
    const std::vector<Cell>& source_row = table.rows[static_cast<size_t>(row)];
    for (int col = 0; col < columns; ++col) {
      const CellProperties& p = at(col, row);
      LaidCell& cell = laid_row.cells[static_cast<size_t>(col)];
      cell.covered = p.covered;
      // Keeps the width sum below inside column_width.
      cell.span = std::min(p.span, columns - col);
      cell.x = laid.column_x[static_cast<size_t>(col)];
      cell.width = 0;
      for (int joined = col; joined < col + cell.span; ++joined) cell.width += laid.column_width[static_cast<size_t>(joined)];
      cell.pad_left = p.pad_left;
      cell.pad_right = p.pad_right;
      cell.pad_top = p.pad_top;
      cell.pad_bottom = p.pad_bottom;
      cell.valign = p.valign;
      cell.background = p.background;
      // A source row may be shorter than the table is wide; its last cells then stay without
      // content but keep padding and background. Content given for a covered cell is not laid out.
      if (!cell.covered && static_cast<size_t>(col) < source_row.size()) {
        cell.content = lay_out_cell(context, source_row[static_cast<size_t>(col)],
                                    cell.width - cell.pad_left - cell.pad_right);
      }
    }
    laid_row.measure();
  }
  return laid;
}

// Paints the given rows, with tops[i] as the top edge of rows[i]; the two vectors must run in
// parallel. Lines come last so that backgrounds do not hide them.
void draw_table_part(RenderContext& context, const LaidTable& table, const std::vector<const LaidRow*>& rows,
                     const std::vector<double>& tops, double x) {
  cairo_t* cairo = context.cairo();
  // Backgrounds, joined across neighbouring cells of one colour: a panel is
  // one rectangle, not one per cell.
  struct Fill {
    Colour colour;
    double x0, x1, y0, y1;
  };
  std::vector<Fill> fills;
  for (size_t i = 0; i < rows.size(); ++i) {
    const double top = tops[i], bottom = tops[i] + rows[i]->height;
    std::vector<Fill> row_fills;
    for (const LaidCell& cell : rows[i]->cells) {
      if (cell.covered || !cell.background) continue;
      const double left = x + cell.x, right = x + cell.x + cell.width;
      // Joins to the left within the row first. The row's finished rectangles are then matched
      // with those above, which works only when both x edges, the colour and the touching y edge
      // agree.
      if (!row_fills.empty() && row_fills.back().colour == *cell.background &&
          std::abs(row_fills.back().x1 - left) < kEpsilon) {
        row_fills.back().x1 = right;
      } else {
        row_fills.push_back({*cell.background, left, right, top, bottom});
      }
    }
    for (const Fill& fill : row_fills) {
      auto above = std::find_if(fills.begin(), fills.end(), [&](const Fill& f) {
        return f.colour == fill.colour && std::abs(f.x0 - fill.x0) < kEpsilon && std::abs(f.x1 - fill.x1) < kEpsilon &&
               std::abs(f.y1 - fill.y0) < kEpsilon;
      });
      if (above != fills.end()) {
        above->y1 = fill.y1;
      } else {
        fills.push_back(fill);
      }
    }
  }
  for (const Fill& fill : fills) {
    set_colour(cairo, fill.colour);
    cairo_rectangle(cairo, fill.x0, fill.y0, fill.x1 - fill.x0, fill.y1 - fill.y0);
    cairo_fill(cairo);
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    const LaidRow& row = *rows[i];
    for (const LaidCell& cell : row.cells) {
      if (cell.covered || cell.content.empty()) continue;
      const double free = row.height - cell.pad_top - cell.pad_bottom - cell.content.height();
      // With a row height of 40, padding of 3 and 3 and content 14 high, free is 20: middle moves
      // the content down by 10, bottom by 20. The max below keeps content from rising into the top
      // padding.
      const double offset = cell.valign == VAlign::middle ? free / 2 : cell.valign == VAlign::bottom ? free : 0;
      cell.content.draw(context, x + cell.x + cell.pad_left, tops[i] + cell.pad_top + std::max(0.0, offset));
    }
  }

  // Lines of one width and colour are gathered and joined where they meet,
  // so that a grid is a few long strokes rather than one per cell edge.
  struct Pen {
    double width;
    Colour colour;
    // The keys are exact coordinates, so spans can only be joined when they were filed under the
    // same x or y value.
    std::map<double, std::vector<std::pair<double, double>>> vertical, horizontal;  // at x / y: spans
  };
  std::vector<Pen> pens;
  // The reference returned is valid until the next call, since adding a pen may move the others.
  // The loop below asks once per rule.
  auto pen_for = [&](const LineRule& rule) -> Pen& {
    for (Pen& pen : pens) {
      if (pen.width == rule.width && pen.colour == rule.colour) return pen;
    }
    pens.push_back({rule.width, rule.colour, {}, {}});
    return pens.back();
  };
  for (const LineRule& rule : table.rules) {
    Pen& pen = pen_for(rule);
    const double left = x + table.column_x[static_cast<size_t>(rule.col0)];
    const double right =
        x + table.column_x[static_cast<size_t>(rule.col1)] + table.column_width[static_cast<size_t>(rule.col1)];
    // Tests the source index, so both parts of a split row fall under the rule.
    auto in_range = [&](size_t i) { return rows[i]->source >= rule.row0 && rows[i]->source <= rule.row1; };
    for (size_t i = 0; i < rows.size(); ++i) {
      if (!in_range(i)) continue;
      const double top = tops[i];
      const double bottom = tops[i] + rows[i]->height;
      // Neighbours are those of the drawn list, not of the table. At the first and last drawn row
      // there is none, so a frame is closed there even when its range goes on.
      const bool above_in = i > 0 && in_range(i - 1);
      const bool below_in = i + 1 < rows.size() && in_range(i + 1);
      switch (rule.kind) {
        case LineRule::Kind::box:
          // A frame around each run of neighbouring rows of the range.
          pen.vertical[left].push_back({top, bottom});
          pen.vertical[right].push_back({top, bottom});
          if (!above_in) pen.horizontal[top].push_back({left, right});
          if (!below_in) pen.horizontal[bottom].push_back({left, right});
          break;
        case LineRule::Kind::inner:
          for (int col = rule.col0; col < rule.col1; ++col) {
            // No line runs through a span.
            int anchor = col;
            while (anchor > 0 && rows[i]->cells[static_cast<size_t>(anchor)].covered) --anchor;
            const LaidCell& cell = rows[i]->cells[static_cast<size_t>(anchor)];
            if (anchor + cell.span - 1 > col) continue;
            pen.vertical[x + table.column_x[static_cast<size_t>(col + 1)]].push_back({top, bottom});
          }
          // Drawn from the upper row only, so a shared edge is not filed twice, and not after the
          // last row, where the box has its line.
          if (below_in) pen.horizontal[bottom].push_back({left, right});
          break;
        case LineRule::Kind::below:
          pen.horizontal[bottom].push_back({left, right});
          break;
      }
    }
  }
  // Square caps reach half a line width past each end, which fills the corners where strokes meet.
  cairo_set_line_cap(cairo, CAIRO_LINE_CAP_SQUARE);
  auto join = [](std::vector<std::pair<double, double>>& spans) {
    // Sorting lets one pass do the joining: {0, 20}, {20, 35}, {50, 60} become {0, 35}, {50, 60}.
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<double, double>> joined;
    for (const auto& span : spans) {
      if (!joined.empty() && span.first <= joined.back().second + kEpsilon) {
        joined.back().second = std::max(joined.back().second, span.second);
      } else {
        joined.push_back(span);
      }
    }
    spans = std::move(joined);
  };
  for (Pen& pen : pens) {
    bool any = false;
    for (auto& [at, spans] : pen.vertical) {
      join(spans);
      for (const auto& [from, to] : spans) {
        cairo_move_to(cairo, at, from);
        cairo_line_to(cairo, at, to);
        any = true;
      }
    }
    for (auto& [at, spans] : pen.horizontal) {
      join(spans);
      for (const auto& [from, to] : spans) {
        cairo_move_to(cairo, from, at);
        cairo_line_to(cairo, to, at);
        any = true;
      }
    }
    // A pen stays empty when none of its rules gave a line among the drawn rows.
    if (!any) continue;
    cairo_set_line_width(cairo, pen.width);
    set_colour(cairo, pen.colour);
    // One stroke paints all the segments gathered for this pen and clears the path, so the next
    // pen starts with none.
    cairo_stroke(cairo);
  }
}

}  // namespace agent::pdf::layout
