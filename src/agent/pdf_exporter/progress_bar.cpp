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
  // The track only shows where the amounts leave it free.
  if (s.current_width + s.planned_width < width_ - 1e-9) {
    canvas.fill_rounded_rectangle(x, y, width_, height_, s.radius, rgb(colour::BAR_TRACK));
  }
  if (s.planned_width > 0) {
    // A plain rectangle from the end of the current part, except where it
    // reaches into the track's rounded ends: there it follows them. It
    // starts under the current part's rounded end so that no gap shows
    // between the two.
    const double from = s.current_width > 0 ? std::max(0.0, s.current_width - s.radius) : 0.0;
    canvas.fill_pill_slice(x, y, width_, height_, from, s.current_width + s.planned_width,
                           rgb(colour::PLANNED_YELLOW));
  }
  if (s.current_width >= 2 * s.radius) {
    canvas.fill_rounded_rectangle(x, y, s.current_width, height_, s.radius, rgb(colour::CURRENT_GREEN));
  } else if (s.current_width > 0) {
    // Narrower than its two rounded ends: the left end of the track, cut.
    canvas.fill_pill_slice(x, y, width_, height_, 0, s.current_width, rgb(colour::CURRENT_GREEN));
  }
}

}  // namespace agent::pdf
