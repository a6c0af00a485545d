// Timing shared by the benchmarks that report the best of several runs.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>

namespace bench {

// The shortest wall-clock time in seconds of `runs` runs of `action`, after
// one warm-up run that is not counted.
inline double best_seconds(int runs, const std::function<void()>& action) {
  action();
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    action();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace bench
