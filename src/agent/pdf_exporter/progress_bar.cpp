#include "agent/pdf_exporter/progress_bar.h"

#include <algorithm>

#include "agent/pdf_exporter/styles.h"
#include "agent/pdf_exporter/text.h"

namespace agent::pdf {

StackedProgressBar::StackedProgressBar(const Json& current, const Json& planned, const Json& required,
                                       double width, double height)
    : StackedProgressBar(number_value(current), number_value(planned), number_value(required), width, height) {}

StackedProgressBar::StackedProgressBar(double current, double planned, double required, double width,
                                       double height)
    : current_(std::max(0.0, current)),
      planned_(std::max(0.0, planned)),
      required_(std::max(0.0, required)),
      width_(width),
      height_(height) {}

StackedProgressBar::Segments StackedProgressBar::segments() const {
  Segments out;
  out.scale = std::max({current_ + planned_, required_, 1.0});
  out.current_width = width_ * current_ / out.scale;
  out.planned_width = width_ * planned_ / out.scale;
  out.radius = height_ / 2;
  return out;
}

void StackedProgressBar::draw(layout::Canvas& canvas, double x, double y) const {
  const Segments s = segments();
  canvas.fill_rounded_rectangle(x, y, width_, height_, s.radius, rgb(colour::BAR_TRACK));
  // Both parts stay inside the track's rounded ends; a sliver of current
  // credits narrower than the ends becomes a thinner pill.
  canvas.push_rounded_clip(x, y, width_, height_, s.radius);
  if (s.current_width > 0) {
    canvas.fill_rounded_rectangle(x, y, s.current_width, height_, s.radius, rgb(colour::CURRENT_GREEN));
  }
  if (s.planned_width > 0) {
    canvas.fill_rectangle(x + s.current_width, y, s.planned_width, height_, rgb(colour::PLANNED_YELLOW));
  }
  canvas.pop_clip();
}

}  // namespace agent::pdf
