// Progress hook calls with figures far outside a school's size, as an
// engine loaded at run time may report them: the record still moves between
// 10 and 100 percent.
#include <gtest/gtest.h>

#include <limits>

#include "agent/server/analysis_progress.h"

namespace agent::server {
namespace {

TEST(AnalysisProgressExtremesTest, HugeRatiosReadAsDoneNotAsZero) {
  constexpr int64_t most = std::numeric_limits<int64_t>::max();
  struct Case {
    int64_t current, total, percent;
  };
  const Case cases[] = {{most, 1, 100}, {most, 0, 100}, {most, most, 95}, {1, most, 10}, {-most, 5, 10}};
  AnalysisProgress progress;
  for (const Case& c : cases) {
    progress.report_engine_progress("p", c.current, c.total, "");
    EXPECT_EQ(progress.get("p")["percent"], c.percent) << c.current << " of " << c.total;
  }
}

}  // namespace
}  // namespace agent::server
