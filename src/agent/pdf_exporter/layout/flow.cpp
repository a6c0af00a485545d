/*
 * Lays a list of blocks out onto PDF pages and returns the finished bytes with the page count. The
 * render function opens a cairo PDF surface that writes into the result string, lets a pager place
 * the blocks in order, then closes the surface and checks for errors. The pager keeps one vertical
 * position and a flag for whether the page holds content; together they decide when a new page
 * starts. Headings look ahead to the blocks after them, and tables are collected page part by page
 * part before they are drawn.
 */
#include <cairo-pdf.h>

#include <algorithm>
#include <deque>

#include "agent/core/failure.h"
#include "agent/pdf_exporter/layout/internal.h"

namespace agent::pdf::layout {
namespace {

// Tolerance for sums of floating heights, so that a block that exactly fills the remaining room is
// not pushed to the next page by rounding.
constexpr double kEpsilon = 1e-6;
// The least room worth starting a row on that will have to be cut anyway.
constexpr double kLeastRowPiece = 24;

// Cairo hands over the PDF in chunks through this callback. `closure` is the result string, which
// has to stay alive and in place until the surface is finished.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Pours blocks into the frame of one page after another.
class Pager {
 public:
  // The page setup and callback are kept by reference, so both must outlive the pager.
  Pager(RenderContext& context, const PageSetup& page, const PageCallback& on_page)
      : context_(context), page_(page), on_page_(on_page) {
    top_ = page.top;
    bottom_ = page.height - page.bottom;
    left_ = page.left;
    width_ = page.width - page.left - page.right;
    y_ = top_;
  }

  void place_all(const std::vector<Block>& blocks) {
    blocks_ = &blocks;
    for (size_t i = 0; i < blocks.size(); ++i) place(i);
  }

  // Closes the last page, which new_page() has not emitted yet. An empty block list therefore
  // still gives one page.
  int finish() {
    end_page();
    return page_number_;
  }

 private:
  double room() const { return bottom_ - y_; }

  // The page callback runs after the page's content is drawn, so it paints over it. The save and
  // restore keep its colours, clipping or transforms from leaking into the next page.
  void end_page() {
    if (on_page_) {
      CairoCanvas canvas(context_);
      cairo_save(context_.cairo());
      on_page_(canvas, page_number_);
      cairo_restore(context_.cairo());
    }
    cairo_show_page(context_.cairo());
  }

  void new_page() {
    end_page();
    ++page_number_;
    y_ = top_;
    has_content_ = false;
  }

  void place(size_t index) {
    const Block& block = (*blocks_)[index];
    if (std::holds_alternative<PageBreak>(block)) {
      // A break on a page without content is ignored, so two breaks in a row leave no blank page
      // between them.
      if (has_content_) new_page();
    } else if (const auto* spacer = std::get_if<Spacer>(&block)) {
      // Space at the top of a page, or space that runs past its end, is
      // not carried over.
      if (!has_content_) return;
      if (spacer->height > room() + kEpsilon) {
        new_page();
        return;
      }
      y_ += spacer->height;
    } else if (const auto* drawing = std::get_if<std::shared_ptr<const Drawing>>(&block)) {
      if (*drawing == nullptr) return;
      // On a page without content a drawing is placed even when it is too tall, since another page
      // would offer no more room.
      if ((*drawing)->height() > room() + kEpsilon && has_content_) new_page();
      CairoCanvas canvas(context_);
      (*drawing)->draw(canvas, left_, y_);
      y_ += (*drawing)->height();
      has_content_ = true;
    } else if (const auto* paragraph = std::get_if<Paragraph>(&block)) {
      place_paragraph(*paragraph, index);
    } else if (const auto* table = std::get_if<Table>(&block)) {
      place_table(*table);
    }
  }

  // The least height that the blocks from `index` on need together at the
  // top of what is left of a page: a block's first line, first row or whole
  // drawing; spacers and further headings kept with what follows them.
  double least_height(size_t index) {
    // The recursion runs through headings, spacers and unstyled paragraphs and ends at the first
    // other block, or at the end of the list.
    if (index >= blocks_->size()) return 0;
    const Block& block = (*blocks_)[index];
    if (const auto* paragraph = std::get_if<Paragraph>(&block)) {
      if (paragraph->style == nullptr) return least_height(index + 1);
      auto laid = context_.lay_out(paragraph->markup, *paragraph->style, width_);
      if (paragraph->style->keep_with_next) {
        return paragraph->style->space_before + laid->height(0, laid->lines.size()) +
               paragraph->style->space_after + least_height(index + 1);
      }
      return paragraph->style->space_before + laid->height(0, std::min<size_t>(1, laid->lines.size()));
    }
    if (const auto* spacer = std::get_if<Spacer>(&block)) return spacer->height + least_height(index + 1);
    if (const auto* drawing = std::get_if<std::shared_ptr<const Drawing>>(&block)) {
      return *drawing ? (*drawing)->height() : 0;
    }
    if (const auto* table = std::get_if<Table>(&block)) {
      const LaidTable& laid = prepared(*table);
      return header_height(laid) + first_body_need(laid);
    }
    // A page break adds nothing: a heading directly before it has nothing to stay with.
    return 0;
  }

  void place_paragraph(const Paragraph& paragraph, size_t index) {
    if (paragraph.style == nullptr) return;
    const ParagraphStyle& style = *paragraph.style;
    auto laid = context_.lay_out(paragraph.markup, style, width_);
    // The space before a paragraph is dropped at the top of a page.
    if (has_content_) {
      y_ += style.space_before;
      if (room() < 0) new_page();
    }
    if (style.keep_with_next && index + 1 < blocks_->size() && has_content_) {
      // With a heading of 20, 6 after it and a first table row of 30, the need is 56: at a room of
      // 40 the heading moves to the next page with the row. A group taller than a whole page
      // stays, because moving it would not keep it together. The space before is already in `y_`.
      const double need = laid->height(0, laid->lines.size()) + style.space_after + least_height(index + 1);
      if (need > room() + kEpsilon && need <= bottom_ - top_) new_page();
    }
    size_t first = 0;
    const size_t count = laid->lines.size();
    while (first < count) {
      size_t fitting = laid->lines_fitting(first, room());
      if (fitting == 0) {
        // Retrying on a new page clears has_content_, so a second failure reaches the forced
        // single line below and the loop ends.
        if (has_content_) {
          new_page();
          continue;
        }
        fitting = 1;  // a line taller than a page: print it rather than loop
      }
      context_.draw_lines(*laid, first, first + fitting, left_, y_);
      y_ += laid->height(first, first + fitting);
      has_content_ = true;
      first += fitting;
      if (first < count) new_page();
    }
    y_ += style.space_after;
  }

  // ---- Tables ----

  LaidTable& prepared(const Table& table) {
    // The layout is cached by the table's address, so a heading's look-ahead and the later placing
    // share one layout. This relies on the block list not moving while the pager runs.
    if (prepared_for_ != &table) {
      prepared_table_ = lay_out_table(context_, table);
      prepared_for_ = &table;
    }
    return prepared_table_;
  }

  static double header_height(const LaidTable& laid) {
    double height = 0;
    for (int i = 0; i < laid.repeat_rows; ++i) height += laid.rows[static_cast<size_t>(i)].height;
    return height;
  }

  // The room for body rows on a fresh page below the repeated header; a taller row can never fit
  // whole.
  double body_capacity(const LaidTable& laid) const { return bottom_ - top_ - header_height(laid); }

  // The room the first body row needs: all of it, or a first piece when it
  // will have to be cut anyway.
  double first_body_need(const LaidTable& laid) const {
    const size_t first = static_cast<size_t>(laid.repeat_rows);
    if (first >= laid.rows.size()) return 0;
    const double height = laid.rows[first].height;
    return height <= body_capacity(laid) ? height : kLeastRowPiece;
  }

  void place_table(const Table& table) {
    // Takes the layout out of the cache, since rows are cut in place below. The key must be reset
    // with it, or a later lookup of the same table would get the moved-out layout.
    LaidTable laid = std::move(prepared(table));
    prepared_for_ = nullptr;
    if (laid.rows.empty() || laid.column_count == 0) return;

    double x = left_;
    if (table.align == Align::centre) x = left_ + (width_ - laid.width) / 2;
    if (table.align == Align::right) x = left_ + width_ - laid.width;

    const int headers = laid.repeat_rows;
    const double capacity = body_capacity(laid);
    {
      const double need = header_height(laid) + first_body_need(laid);
      // Moves the table on when the header and the start of the first body row do not fit, so that
      // no header is left alone at the foot of a page.
      if (has_content_ && need > room() + kEpsilon) new_page();
    }

    // A deque, because `part` holds pointers to these pieces and push_back on a deque leaves
    // existing elements where they are.
    std::deque<LaidRow> pieces;  // cut rows of the current part
    std::vector<const LaidRow*> part;
    std::vector<double> tops;
    bool part_has_body = false;
    auto start_part = [&]() {
      part.clear();
      tops.clear();
      part_has_body = false;
      for (int i = 0; i < headers; ++i) {
        part.push_back(&laid.rows[static_cast<size_t>(i)]);
        tops.push_back(y_);
        y_ += laid.rows[static_cast<size_t>(i)].height;
      }
      has_content_ = true;
    };
    auto end_part = [&]() {
      // Drawing waits until the part is complete. The pointers in `part` to cut pieces are dead
      // after the clear, so start_part() must empty it before further use.
      draw_table_part(context_, laid, part, tops, x);
      pieces.clear();
    };
    auto push = [&](const LaidRow* row) {
      part.push_back(row);
      tops.push_back(y_);
      y_ += row->height;
      part_has_body = true;
    };

    // A table without body rows is only its header.
    if (headers >= laid.row_count) {
      start_part();
      end_part();
      return;
    }

    start_part();
    for (size_t index = static_cast<size_t>(headers); index < laid.rows.size(); ++index) {
      LaidRow& row = laid.rows[index];
      while (true) {
        if (row.height <= room() + kEpsilon) {
          push(&row);
          break;
        }
        // With a capacity of 700, a row of 1000 is cut here if 30 is left, but waits for the next
        // page if 10 is left below other rows. A row of 600 is never cut, only moved.
        const bool too_tall = row.height > capacity + kEpsilon;
        if (too_tall && (room() >= kLeastRowPiece || !part_has_body)) {
          // Cut the row to what is left of this page; the rest goes on.
          pieces.push_back(row.take(room()));
          const LaidRow& piece = pieces.back();
          if (!piece.empty()) {
            push(&piece);
          } else if (!part_has_body) {
            // Nothing of the row fits even an empty page (a drawing taller
            // than the page): print it whole rather than never end.
            pieces.back() = row;
            push(&pieces.back());
            break;
          }
          if (row.empty()) break;
        }
        // The order matters: the part is drawn on the old page, new_page() resets `y_`, and only
        // then does start_part() record the header's positions.
        end_part();
        new_page();
        start_part();
      }
    }
    end_part();
  }

  RenderContext& context_;
  const PageSetup& page_;
  const PageCallback& on_page_;
  const std::vector<Block>* blocks_ = nullptr;
  double top_ = 0, bottom_ = 0, left_ = 0, width_ = 0;
  // The top edge of the next block, measured downwards from the page's top.
  double y_ = 0;
  int page_number_ = 1;
  // Whether anything was drawn on the current page. It keeps blank pages from being emitted and
  // stops the retry loops.
  bool has_content_ = false;
  const Table* prepared_for_ = nullptr;
  LaidTable prepared_table_;
};

}  // namespace

// Throws Failure when the surface cannot be created or ends in an error; exceptions from the
// layout pass through after the cairo objects are released.
RenderedPdf render_pdf(const std::vector<Block>& blocks, const PageSetup& page, const DocumentInfo& info,
                       const FontSet& fonts, const PageCallback& on_page) {
  RenderedPdf result;
  cairo_surface_t* surface =
      cairo_pdf_surface_create_for_stream(append_bytes, &result.bytes, page.width, page.height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    // Cairo returns an object even on failure, and it still has to be destroyed.
    cairo_surface_destroy(surface);
    throw Failure(FailureKind::internal, "PDF 문서를 만들지 못했습니다.");
  }
  if (!info.title.empty()) cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, info.title.c_str());
  if (!info.author.empty()) {
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_AUTHOR, info.author.c_str());
  }
  cairo_t* cairo = cairo_create(surface);
  // The context and pager live inside this block, so they are gone before the cairo context they
  // use is destroyed.
  try {
    RenderContext context(fonts, cairo);
    Pager pager(context, page, on_page);
    pager.place_all(blocks);
    result.page_count = pager.finish();
  } catch (...) {
    cairo_destroy(cairo);
    cairo_surface_destroy(surface);
    throw;
  }
  // Read before the context is destroyed, as its error state goes with it.
  const cairo_status_t drawing_status = cairo_status(cairo);
  cairo_destroy(cairo);
  // Finishing writes out the rest of the document, so the bytes are complete and write errors are
  // known only after this call. The status has to be read between it and the destroy.
  cairo_surface_finish(surface);
  const cairo_status_t status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (drawing_status != CAIRO_STATUS_SUCCESS || status != CAIRO_STATUS_SUCCESS) {
    throw Failure(FailureKind::internal, std::string("PDF 문서를 만들지 못했습니다: ") +
                                             cairo_status_to_string(drawing_status != CAIRO_STATUS_SUCCESS
                                                                        ? drawing_status
                                                                        : status));
  }
  return result;
}

}  // namespace agent::pdf::layout
