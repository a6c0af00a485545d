// Time stamps as every stored document writes them.
#pragma once

#include <chrono>
#include <string>

namespace agent {

// The current UTC time as ISO 8601 text with whole seconds and the offset
// written +00:00, e.g. 2025-03-01T09:05:07+00:00.
std::string utc_now();

// The same form for a given instant (fractions of a second are dropped).
std::string utc_time_stamp(std::chrono::system_clock::time_point instant);

}  // namespace agent
