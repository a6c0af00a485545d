#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "agent/core/failure.h"
#include "agent/core/utf8.h"
#include "agent/pdf_exporter/layout/internal.h"

namespace agent::pdf::layout {
namespace {

constexpr double kScale = PANGO_SCALE;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool needs_markup_parser(const std::string& markup) {
  return markup.find_first_of("<&") != std::string::npos;
}

// Text origins on a quarter-point grid: invisible on paper, and the PDF's
// text matrices get short numbers instead of six decimals each.
double snap(double value) { return std::round(value * 4) / 4; }

}  // namespace

Colour Colour::from_hex(std::string_view hex) {
  if (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
  if (hex.size() != 6) return {};
  int v[6];
  for (int i = 0; i < 6; ++i) {
    v[i] = hex_digit(hex[i]);
    if (v[i] < 0) return {};
  }
  return {(v[0] * 16 + v[1]) / 255.0, (v[2] * 16 + v[3]) / 255.0, (v[4] * 16 + v[5]) / 255.0};
}

std::string Colour::hex() const {
  auto channel = [](double c) { return static_cast<int>(std::lround(std::clamp(c, 0.0, 1.0) * 255)); };
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", channel(red), channel(green), channel(blue));
  return text;
}

std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  const std::u32string code_points = utf8_decode(text);
  for (size_t i = 0; i < code_points.size(); ++i) {
    const char32_t c = code_points[i];
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\r':
        out += '\n';
        if (i + 1 < code_points.size() && code_points[i + 1] == '\n') ++i;
        break;
      case '\n': out += '\n'; break;
      case '\t': out += ' '; break;
      default:
        // Characters XML does not allow (and pango's parser refuses) print as
        // a replacement mark rather than failing the whole report.
        if (c < 0x20 || c == 0x7F || (c >= 0xFFFE && c <= 0xFFFF) || (c >= 0xD800 && c <= 0xDFFF)) {
          utf8_append(out, U'\uFFFD');
        } else {
          utf8_append(out, c);
        }
    }
  }
  return out;
}

LaidParagraph::~LaidParagraph() {
  if (layout != nullptr) g_object_unref(layout);
}

size_t LaidParagraph::lines_fitting(size_t first, double available) const {
  available -= 2 * chip_padding();
  if (available < style->leading) return 0;
  const double count = std::floor((available + 1e-6) / style->leading);
  return std::min(lines.size() - first, static_cast<size_t>(count));
}

RenderContext::RenderContext(const FontSet& fonts, cairo_t* cairo) : cairo_(cairo), fonts_(fonts) {
  font_map_ = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
  if (font_map_ == nullptr) throw Failure(FailureKind::internal, "PDF 글꼴을 준비하지 못했습니다.");
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(font_map_), fonts.rep().config);
  pango_ = pango_font_map_create_context(font_map_);
  // One PDF point is one layout unit; glyph positions and metrics are kept
  // exact (hinting is for screens, and would make widths depend on it).
  pango_cairo_context_set_resolution(pango_, 72);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(pango_, options);
  cairo_font_options_destroy(options);
  pango_context_set_round_glyph_positions(pango_, FALSE);
}

RenderContext::~RenderContext() {
  cache_.clear();
  for (auto& entry : fonts_by_size_) pango_font_description_free(entry.second);
  if (pango_ != nullptr) g_object_unref(pango_);
  if (font_map_ != nullptr) g_object_unref(font_map_);
}

const PangoFontDescription* RenderContext::font(Weight weight, double size) {
  const auto key = std::make_pair(static_cast<int>(weight), size);
  auto found = fonts_by_size_.find(key);
  if (found != fonts_by_size_.end()) return found->second;
  PangoFontDescription* description = pango_font_description_new();
  pango_font_description_set_family(
      description, (weight == Weight::bold ? fonts_.bold_family() : fonts_.regular_family()).c_str());
  pango_font_description_set_weight(description,
                                    weight == Weight::bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_size(description, static_cast<int>(std::lround(size * kScale)));
  fonts_by_size_.emplace(key, description);
  return description;
}

std::shared_ptr<const LaidParagraph> RenderContext::lay_out(const std::string& markup,
                                                            const ParagraphStyle& style, double width) {
  // Headers, labels and "-" repeat on every page: lay each out once.
  std::string key;
  key.reserve(markup.size() + 32);
  key.append(reinterpret_cast<const char*>(&width), sizeof width);
  const ParagraphStyle* style_address = &style;
  key.append(reinterpret_cast<const char*>(&style_address), sizeof style_address);
  key += markup;
  auto found = cache_.find(key);
  if (found != cache_.end()) return found->second;

  auto laid = std::make_shared<LaidParagraph>();
  laid->style = &style;
  const double padding = style.background ? style.border_padding : 0;
  laid->wrap_width = std::max(1.0, width - 2 * padding);
  laid->layout = pango_layout_new(pango_);
  PangoLayout* layout = laid->layout;
  pango_layout_set_font_description(layout, font(style.weight, style.size));
  pango_layout_set_width(layout, static_cast<int>(laid->wrap_width * kScale));
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_alignment(layout, style.align == Align::centre  ? PANGO_ALIGN_CENTER
                                     : style.align == Align::right ? PANGO_ALIGN_RIGHT
                                                                   : PANGO_ALIGN_LEFT);
  if (needs_markup_parser(markup)) {
    PangoAttrList* attributes = nullptr;
    char* text = nullptr;
    GError* error = nullptr;
    if (!pango_parse_markup(markup.c_str(), static_cast<int>(markup.size()), 0, &attributes, &text, nullptr,
                            &error)) {
      std::string message = error != nullptr ? error->message : "";
      if (error != nullptr) g_error_free(error);
      throw Failure(FailureKind::internal, "PDF 문단 서식을 읽지 못했습니다: " + message);
    }
    pango_layout_set_text(layout, text, -1);
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);
    g_free(text);
  } else {
    pango_layout_set_text(layout, markup.c_str(), static_cast<int>(markup.size()));
  }

  PangoLayoutIter* iter = pango_layout_get_iter(layout);
  do {
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(iter, nullptr, &logical);
    LineInfo info;
    info.line = pango_layout_iter_get_line_readonly(iter);
    info.x = logical.x / kScale;
    info.width = logical.width / kScale;
    info.ascent = (pango_layout_iter_get_baseline(iter) - logical.y) / kScale;
    info.height = logical.height / kScale;
    laid->lines.push_back(info);
  } while (pango_layout_iter_next_line(iter));
  pango_layout_iter_free(iter);

  cache_.emplace(std::move(key), laid);
  return laid;
}

void RenderContext::draw_lines(const LaidParagraph& paragraph, size_t first, size_t last, double x, double y) {
  if (first >= last) return;
  const ParagraphStyle& style = *paragraph.style;
  const double padding = paragraph.chip_padding();
  if (style.background) {
    double left = paragraph.wrap_width, right = 0;
    for (size_t i = first; i < last; ++i) {
      left = std::min(left, paragraph.lines[i].x);
      right = std::max(right, paragraph.lines[i].x + paragraph.lines[i].width);
    }
    if (right < left) left = right = 0;
    set_colour(cairo_, *style.background);
    cairo_rectangle(cairo_, x + left, y, right - left + 2 * padding, paragraph.height(first, last));
    cairo_fill(cairo_);
  }
  set_colour(cairo_, style.colour);
  for (size_t i = first; i < last; ++i) {
    const LineInfo& line = paragraph.lines[i];
    // Each line sits centred in its slot of one leading.
    const double slot_top = y + padding + static_cast<double>(i - first) * style.leading;
    const double baseline = slot_top + (style.leading - line.height) / 2 + line.ascent;
    cairo_move_to(cairo_, snap(x + padding + line.x), snap(baseline));
    pango_cairo_show_layout_line(cairo_, line.line);
  }
}

PangoLayout* RenderContext::plain_line_layout(std::string_view text, Weight weight, double size) {
  PangoLayout* layout = pango_layout_new(pango_);
  pango_layout_set_font_description(layout, font(weight, size));
  std::string safe;
  for (char32_t c : utf8_decode(text)) utf8_append(safe, (c < 0x20 || c == 0x7F) ? U' ' : c);
  pango_layout_set_text(layout, safe.c_str(), static_cast<int>(safe.size()));
  return layout;
}

double RenderContext::text_width(std::string_view text, Weight weight, double size) {
  PangoLayout* layout = plain_line_layout(text, weight, size);
  double width = 0;
  if (PangoLayoutLine* line = pango_layout_get_line_readonly(layout, 0)) {
    PangoRectangle logical;
    pango_layout_line_get_extents(line, nullptr, &logical);
    width = logical.width / kScale;
  }
  g_object_unref(layout);
  return width;
}

void RenderContext::draw_text(std::string_view text, double x, double baseline, Weight weight, double size,
                              const Colour& colour, Align anchor) {
  PangoLayout* layout = plain_line_layout(text, weight, size);
  PangoLayoutLine* line = pango_layout_get_line_readonly(layout, 0);
  if (line != nullptr) {
    PangoRectangle logical;
    pango_layout_line_get_extents(line, nullptr, &logical);
    double left = x;
    if (anchor == Align::centre) left = x - logical.width / kScale / 2;
    if (anchor == Align::right) left = x - logical.width / kScale;
    set_colour(cairo_, colour);
    cairo_move_to(cairo_, snap(left), snap(baseline));
    pango_cairo_show_layout_line(cairo_, line);
  }
  g_object_unref(layout);
}

void set_colour(cairo_t* cairo, const Colour& colour) {
  cairo_set_source_rgb(cairo, colour.red, colour.green, colour.blue);
}

void rounded_rectangle_path(cairo_t* cairo, double x, double y, double width, double height, double radius) {
  radius = std::max(0.0, std::min({radius, width / 2, height / 2}));
  cairo_new_sub_path(cairo);
  if (radius <= 0) {
    cairo_rectangle(cairo, x, y, width, height);
    return;
  }
  constexpr double kQuarter = M_PI / 2;
  cairo_arc(cairo, x + width - radius, y + radius, radius, -kQuarter, 0);
  cairo_arc(cairo, x + width - radius, y + height - radius, radius, 0, kQuarter);
  cairo_arc(cairo, x + radius, y + height - radius, radius, kQuarter, 2 * kQuarter);
  cairo_arc(cairo, x + radius, y + radius, radius, 2 * kQuarter, 3 * kQuarter);
  cairo_close_path(cairo);
}

void pill_slice_path(cairo_t* cairo, double x, double y, double width, double height, double from, double to) {
  const double r = std::min(height, width) / 2;
  const double cy = y + r;
  const double left_centre = x + r, right_centre = x + width - r;
  const double a = x + from, b = x + to;
  // Angles of the points of the end circles above (top) and below (bottom)
  // a given x; cairo's angles grow clockwise on the page.
  auto cosine = [&](double px, double centre) { return std::clamp((px - centre) / r, -1.0, 1.0); };
  auto top = [&](double px, double centre) { return 2 * M_PI - std::acos(cosine(px, centre)); };
  auto bottom = [&](double px, double centre) { return std::acos(cosine(px, centre)); };
  cairo_new_sub_path(cairo);
  if (r <= 0) {
    cairo_rectangle(cairo, a, y, b - a, height);
    return;
  }
  const double bottom_y = y + 2 * r;
  // Along the top, left to right.
  if (a < left_centre) {
    cairo_arc(cairo, left_centre, cy, r, top(a, left_centre), top(std::min(b, left_centre), left_centre));
  } else if (a <= right_centre) {
    cairo_move_to(cairo, a, y);
  }
  if (std::min(b, right_centre) > std::max(a, left_centre)) cairo_line_to(cairo, std::min(b, right_centre), y);
  if (b > right_centre) {
    cairo_arc(cairo, right_centre, cy, r, top(std::max(a, right_centre), right_centre), top(b, right_centre));
  }
  // Down the cut at b, then back along the bottom, right to left.
  if (b > right_centre) {
    cairo_arc(cairo, right_centre, cy, r, bottom(b, right_centre), bottom(std::max(a, right_centre), right_centre));
  } else if (b >= left_centre) {
    cairo_line_to(cairo, b, bottom_y);
  }
  if (std::max(a, left_centre) < std::min(b, right_centre)) cairo_line_to(cairo, std::max(a, left_centre), bottom_y);
  if (a < left_centre) {
    cairo_arc(cairo, left_centre, cy, r, bottom(std::min(b, left_centre), left_centre), bottom(a, left_centre));
  }
  cairo_close_path(cairo);
}

void CairoCanvas::fill_rectangle(double x, double y, double width, double height, const Colour& colour) {
  if (width <= 0 || height <= 0) return;
  set_colour(context_.cairo(), colour);
  cairo_rectangle(context_.cairo(), x, y, width, height);
  cairo_fill(context_.cairo());
}

void CairoCanvas::fill_rounded_rectangle(double x, double y, double width, double height, double radius,
                                         const Colour& colour) {
  if (width <= 0 || height <= 0) return;
  set_colour(context_.cairo(), colour);
  rounded_rectangle_path(context_.cairo(), x, y, width, height, radius);
  cairo_fill(context_.cairo());
}

void CairoCanvas::fill_pill_slice(double x, double y, double width, double height, double from, double to,
                                  const Colour& colour) {
  from = std::max(0.0, from);
  to = std::min(width, to);
  if (to <= from || height <= 0) return;
  set_colour(context_.cairo(), colour);
  pill_slice_path(context_.cairo(), x, y, width, height, from, to);
  cairo_fill(context_.cairo());
}

void CairoCanvas::draw_text(std::string_view text, double x, double baseline, Weight weight, double size,
                            const Colour& colour, Align anchor) {
  context_.draw_text(text, x, baseline, weight, size, colour, anchor);
}

double CairoCanvas::text_width(std::string_view text, Weight weight, double size) {
  return context_.text_width(text, weight, size);
}

}  // namespace agent::pdf::layout
