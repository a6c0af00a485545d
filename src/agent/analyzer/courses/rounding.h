// Rounding of the figures that inspections report (rates, averages,
// confidences).
//
// A figure is rounded to n decimals from its exact double value with ties
// to even, the way the figures are shown everywhere in the agent: 7.25
// gives 7.2 at one decimal (7.25 is exact in binary), 0.125 gives 0.12 at
// two, while 2.675 gives 2.67 because its double lies below the tie.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace agent::analyzer {

// `value` rounded to `decimals` decimals (0 to 17), ties to even. The C
// libraries we build with (glibc, and the Universal CRT on Windows) print
// the exact binary value correctly rounded, to nearest with ties to even,
// which is the rule itself.
inline double round_to_decimals(double value, int decimals) {
  char text[400];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return std::strtod(text, nullptr);
}

}  // namespace agent::analyzer
