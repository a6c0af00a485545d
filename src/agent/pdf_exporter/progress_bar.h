// StackedProgressBar: the credit bar of the report. A grey track stands for
// the larger of the required amount and the student's own total; the
// completed amount fills it green from the left and the planned amount
// continues it in yellow. No marker shows the requirement itself: a student
// who reaches it exactly fills the track, one below it leaves grey at the
// right.
#pragma once

#include "agent/core/json.h"
#include "agent/pdf_exporter/layout/flow.h"

namespace agent::pdf {

class StackedProgressBar final : public layout::Drawing {
 public:
  // Amounts are read with number_value; negative amounts count as 0.
  StackedProgressBar(const Json& current, const Json& planned, const Json& required,
                     double width = 60 * layout::MM, double height = 5 * layout::MM);
  StackedProgressBar(double current, double planned, double required, double width = 60 * layout::MM,
                     double height = 5 * layout::MM);

  double current() const { return current_; }
  double planned() const { return planned_; }
  double required() const { return required_; }

  // The painted lengths: the scale is the largest of current + planned,
  // required and 1.
  struct Segments {
    double scale, current_width, planned_width, radius;
  };
  Segments segments() const;

  double width() const override { return width_; }
  double height() const override { return height_; }
  void draw(layout::Canvas& canvas, double x, double y) const override;

 private:
  double current_, planned_, required_, width_, height_;
};

}  // namespace agent::pdf
