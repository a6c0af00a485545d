// The flow layout on its own: wrapping and splitting paragraphs, tables that
// run over pages with their header rows, rows taller than a page, the page
// callback, and the embedded fonts.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "agent/core/failure.h"
#include "agent/pdf_exporter/layout/flow.h"
#include "agent/pdf_exporter/report_fonts.h"
#include "pdf_exporter/pdf_probe.h"

namespace agent::pdf::layout {
namespace {

using pdf::testing::count_of;
using pdf::testing::PdfProbe;
using pdf::testing::squeezed;

// Gives the renders in these tests one shared font set. The static shared_ptr is filled on the
// first call and keeps the set alive, so the returned reference stays valid for later calls.
const FontSet& fonts() {
  static const std::shared_ptr<const FontSet> set = report_font_registry().get().fonts;
  return *set;
}

// The 9 point size and 12 point leading are what the page-filling tests count on: the heading test
// divides the frame height by this leading to know how many lines fit.
ParagraphStyle body_style() {
  ParagraphStyle style;
  style.name = "Body";
  style.size = 9;
  style.leading = 12;
  return style;
}

// Escapes the text, so characters such as < and & reach the layout as plain content. The paragraph
// is given the style's address, not a copy, so the style must outlive the render; pass a named
// variable, never a temporary.
Paragraph text(const ParagraphStyle& style, const std::string& plain) { return {escape_markup(plain), &style}; }

// Every word lies inside the page, and apart from the footer inside the frame.
void expect_inside_frame(const PdfProbe& probe, const PageSetup& page, const std::string& footer_mark) {
  // The slack is 1 point sideways and 3 points up and down. A word containing the mark is skipped,
  // so a test without a footer passes "\x01", which none of its text contains, to have every word
  // checked. An empty mark would be found in every word and switch the check off.
  for (const auto& word : probe.words()) {
    if (word.text.find(footer_mark) != std::string::npos) continue;
    EXPECT_GE(word.x_min, page.left - 1) << word.text << " on page " << word.page;
    EXPECT_LE(word.x_max, page.width - page.right + 1) << word.text << " on page " << word.page;
    EXPECT_GE(word.y_min, page.top - 3) << word.text << " on page " << word.page;
    EXPECT_LE(word.y_max, page.height - page.bottom + 3) << word.text << " on page " << word.page;
  }
}

TEST(PdfLayout, MarkupCharactersPrintLiterallyAndLineFeedsBreak) {
  const ParagraphStyle style = body_style();
  const std::vector<Block> blocks = {text(style, "사유 <b>굵게</b> & \"따옴표\" 1 < 2 > 0\n둘째 줄")};
  const RenderedPdf pdf = render_pdf(blocks, PageSetup{}, {}, fonts());
  const PdfProbe probe(pdf.bytes);
  const std::string out = probe.text();
  EXPECT_NE(out.find("사유 <b>굵게</b> & \"따옴표\" 1 < 2 > 0\n둘째 줄"), std::string::npos) << out;
}

TEST(PdfLayout, MalformedMarkupIsAFailureNotAHalfDocument) {
  const ParagraphStyle style = body_style();
  // Built directly rather than with text(), which would escape the bracket and leave no unclosed
  // tag to reject.
  const std::vector<Block> blocks = {Paragraph{"<b>열린 채로", &style}};
  EXPECT_THROW(render_pdf(blocks, PageSetup{}, {}, fonts()), Failure);
}

TEST(PdfLayout, LongParagraphWrapsAndRunsOverPagesInOrder) {
  const ParagraphStyle style = body_style();
  std::string long_text;
  for (int i = 1; i <= 900; ++i) long_text += "문장" + std::to_string(i) + " 한국어 줄바꿈을 시험합니다. ";
  long_text += std::string(400, 'x');  // one word longer than a line
  for (int i = 0; i < 300; ++i) long_text += "가나다라마바사";  // Hangul without a single space
  const PageSetup page;
  std::vector<int> footer_pages;
  // The braced pair is the title and author that the document information is checked for below.
  // The callback records each page number it is handed and draws its footer 20 points above the
  // page's lower edge, marked FOOT so that the frame check can leave it out.
  const RenderedPdf pdf = render_pdf({text(style, long_text)}, page, {"제목", "Merrowick"}, fonts(),
                                     [&](Canvas& canvas, int number) {
                                       footer_pages.push_back(number);
                                       canvas.draw_text("FOOT" + std::to_string(number), page.width / 2,
                                                        page.height - 20, Weight::regular, 6, Colour{}, Align::centre);
                                     });
  const PdfProbe probe(pdf.bytes);
  ASSERT_GE(pdf.page_count, 3);
  EXPECT_EQ(probe.pages(), pdf.page_count);
  // The callback must have run once for each page, in order and counting from 1: three pages give
  // 1, 2, 3.
  std::vector<int> expected(static_cast<size_t>(pdf.page_count));
  for (int i = 0; i < pdf.page_count; ++i) expected[static_cast<size_t>(i)] = i + 1;
  EXPECT_EQ(footer_pages, expected);

  // Squeezing takes out the white space, so a phrase wrapped over two lines is still found in one
  // piece.
  const std::string all = squeezed(probe.text());
  size_t last = 0;
  for (int i = 1; i <= 900; i += 37) {
    // The word after the number keeps a short number from matching a longer one: sentence 1 would
    // otherwise also be found at the start of sentence 10. Each search begins at the top of the
    // text, so comparing with the last position is what proves the order.
    const size_t at = all.find("문장" + std::to_string(i) + "한국어");
    ASSERT_NE(at, std::string::npos) << i;
    EXPECT_GE(at, last) << i;
    last = at;
  }
  EXPECT_EQ(std::count(all.begin(), all.end(), 'x'), 400);  // cut across lines, none lost
  // Wrapped between syllables; a page break may cut one run by the footer.
  EXPECT_GE(count_of(all, "가나다라마바사"), 299);
  for (int i = 1; i <= pdf.page_count; ++i) EXPECT_NE(probe.text(i).find("FOOT" + std::to_string(i)), std::string::npos);
  expect_inside_frame(probe, page, "FOOT");

  const std::string info = probe.info();
  EXPECT_NE(info.find("Title:           제목"), std::string::npos) << info;
  EXPECT_NE(info.find("Author:          Merrowick"), std::string::npos) << info;
  // A default PageSetup is A4 in landscape, measured in points.
  EXPECT_NE(info.find("841.89 x 595.276"), std::string::npos) << info;
}

// Builds one header row, repeated on each page, and the given number of rows labelled R1, R2 and
// so on. A tall cell replaces the text of row 3 only, so it needs at least three rows to appear at
// all.
Table numbered_table(const ParagraphStyle& style, int rows, const std::string& tall_cell = "") {
  Table table;
  table.column_widths = {60, 200, 100};
  table.repeat_rows = 1;
  table.rows.push_back({{text(style, "HEAD번호")}, {text(style, "HEAD내용")}, {text(style, "HEAD비고")}});
  for (int i = 1; i <= rows; ++i) {
    table.rows.push_back({{text(style, "R" + std::to_string(i))},
                          {text(style, i == 3 && !tall_cell.empty() ? tall_cell : "내용 " + std::to_string(i))},
                          {text(style, "-")}});
  }
  // Cell ranges read first column, first row, last column, last row, counted from 0, with -1 for
  // the last one. The grid and padding therefore cover the whole table, and the background only
  // row 0, the header.
  table.commands = {Grid{{0, 0, -1, -1}, 0.4, Colour::from_hex("#DDE4EE")},
                    Background{{0, 0, -1, 0}, Colour::from_hex("#315EFB")},
                    Padding{{0, 0, -1, -1}, 5, 5, 4, 4}};
  return table;
}

TEST(PdfLayout, TableRepeatsItsHeaderOnEveryPageAndKeepsRowsWhole) {
  const ParagraphStyle style = body_style();
  const PageSetup page;
  const RenderedPdf pdf = render_pdf({text(style, "앞 문단"), numbered_table(style, 300)}, page, {}, fonts());
  const PdfProbe probe(pdf.bytes);
  ASSERT_GE(pdf.page_count, 5);
  std::map<std::string, int> page_of_row;
  for (const auto& word : probe.words()) {
    // Only the row labels begin with R, so this picks one word per table row; a row printed again
    // after a page break would show up as a second entry.
    if (word.text.rfind("R", 0) == 0) {
      EXPECT_EQ(page_of_row.count(word.text), 0u) << word.text << " printed twice";
      page_of_row[word.text] = word.page;
    }
  }
  EXPECT_EQ(page_of_row.size(), 300u);
  for (int i = 1; i <= pdf.page_count; ++i) {
    EXPECT_EQ(count_of(probe.text(i), "HEAD번호"), 1) << "page " << i;
  }
  for (int i = 2; i <= 300; ++i) {
    // Neighbouring rows may share a page, but a later row may not land on an earlier page.
    EXPECT_GE(page_of_row["R" + std::to_string(i)], page_of_row["R" + std::to_string(i - 1)]);
  }
  expect_inside_frame(probe, page, "\x01");
}

TEST(PdfLayout, RowTallerThanAPageIsCutBetweenLines) {
  const ParagraphStyle style = body_style();
  std::string tall;
  // 400 lines at 12 points of leading need 4800 points, about eight times the height of an A4
  // landscape page, so the row cannot fit on one page however it is placed.
  for (int i = 1; i <= 400; ++i) tall += "줄" + std::to_string(i) + "\n";
  const PageSetup page;
  const RenderedPdf pdf = render_pdf({numbered_table(style, 5, tall)}, page, {}, fonts());
  const PdfProbe probe(pdf.bytes);
  ASSERT_GE(pdf.page_count, 3);
  const std::string all = probe.text();
  size_t last = 0;
  for (int i = 1; i <= 400; ++i) {
    const size_t at = all.find("줄" + std::to_string(i) + "\n", last);
    ASSERT_NE(at, std::string::npos) << "line " << i << " lost";
    last = at;
  }
  EXPECT_EQ(count_of(all, "R3"), 1);  // the cut row's other cells print once
  EXPECT_NE(all.find("R5"), std::string::npos);
  for (int i = 1; i <= pdf.page_count; ++i) EXPECT_EQ(count_of(probe.text(i), "HEAD비고"), 1) << "page " << i;
  expect_inside_frame(probe, page, "\x01");
}

TEST(PdfLayout, HeadingIsNotLeftAloneAtTheEndOfAPage) {
  ParagraphStyle style = body_style();
  ParagraphStyle heading = body_style();
  // This flag is the only difference between the heading and the filler lines, and the behaviour
  // under test.
  heading.keep_with_next = true;
  std::vector<Block> blocks;
  // Fill the page up to about two lines from its end.
  const PageSetup page;
  const double frame = page.height - page.top - page.bottom;
  blocks.push_back(Spacer{0});
  // Leaves room for two lines and a fraction. A frame of 500 points would hold 41 lines, so 39 are
  // filled, 468 points are used and 32 remain: enough for the heading alone, but not for the
  // heading and the table below it.
  for (int i = 0; i < static_cast<int>(frame / style.leading) - 2; ++i) blocks.push_back(text(style, "채움"));
  blocks.push_back(text(heading, "제목줄"));
  Table table = numbered_table(style, 2);
  blocks.push_back(table);
  const RenderedPdf pdf = render_pdf(blocks, page, {}, fonts());
  const PdfProbe probe(pdf.bytes);
  ASSERT_EQ(pdf.page_count, 2);
  // The heading has to move to page 2 together with the table's header row, although it would have
  // fitted on page 1.
  EXPECT_NE(probe.text(2).find("제목줄"), std::string::npos);
  EXPECT_NE(probe.text(2).find("HEAD번호"), std::string::npos);
}

TEST(PdfLayout, SpannedCellAndPageBreaks) {
  const ParagraphStyle style = body_style();
  Table table;
  table.column_widths = {100, 100, 100};
  table.rows.push_back({{text(style, "가")}, {text(style, "나")}, {text(style, "다")}});
  // The second row has a single cell, which the Span stretches over all three columns. Its 26
  // syllables at 9 points take roughly 234 points before spaces: too wide for one column of 100,
  // but within the 300 of all three.
  table.rows.push_back({{text(style, "세 칸에 걸친 아주 긴 내용입니다 세 칸에 걸친 아주 긴 내용입니다")}});
  table.commands = {Span{{0, 1, -1, 1}}, Grid{{0, 0, -1, -1}, 0.4, Colour{}}};
  const RenderedPdf pdf = render_pdf({table, PageBreak{}, PageBreak{}, text(style, "다음 쪽")}, PageSetup{}, {}, fonts());
  const PdfProbe probe(pdf.bytes);
  EXPECT_EQ(pdf.page_count, 2);  // a second break on an empty page adds nothing
  // The spanned text wraps at the width of all three columns: one line.
  EXPECT_NE(probe.text(1).find("세 칸에 걸친 아주 긴 내용입니다 세 칸에 걸친 아주 긴 내용입니다"), std::string::npos);
  EXPECT_NE(probe.text(2).find("다음 쪽"), std::string::npos);
}

TEST(PdfLayout, FontsAreEmbeddedAsSubsets) {
  ParagraphStyle bold = body_style();
  bold.weight = Weight::bold;
  const ParagraphStyle regular = body_style();
  // Both weights are used in the text, so that a separate bold font has a reason to be in the
  // document.
  const RenderedPdf pdf = render_pdf({text(regular, "보통 글씨"), text(bold, "굵은 글씨")}, PageSetup{}, {}, fonts());
  const PdfProbe probe(pdf.bytes);
  const auto found = probe.fonts();
  // Without this the loop below would pass on a document that lists no fonts.
  ASSERT_FALSE(found.empty());
  bool has_bold = false;
  for (const auto& font : found) {
    EXPECT_TRUE(font.embedded) << font.name;
    EXPECT_TRUE(font.subset) << font.name;
    // A subset's name is six capitals and a plus before the font's own name.
    EXPECT_EQ(font.name.find('+'), 6u) << font.name;
    if (font.name.find("Bold") != std::string::npos) has_bold = true;
  }
  // The font set may use one file for both weights. Then no font named Bold is expected; with two
  // different files, one must be found.
  EXPECT_EQ(has_bold, fonts().bold_file() != fonts().regular_file());
}

TEST(PdfLayout, ColourFromHex) {
  // The leading # is optional and either case is read, while hex() writes the # and capitals. A
  // string that is too short or has a digit outside 0 to F gives the default colour instead of an
  // error.
  EXPECT_EQ(Colour::from_hex("#315EFB").hex(), "#315EFB");
  EXPECT_EQ(Colour::from_hex("dde4ee").hex(), "#DDE4EE");
  EXPECT_EQ(Colour::from_hex("#12"), Colour{});
  EXPECT_EQ(Colour::from_hex("#GG0000"), Colour{});
}

}  // namespace
}  // namespace agent::pdf::layout
