// AnalysisProgress: the in-memory progress record of each project's
// analysis, written by the analysis thread and read by the front end's
// polling. Threads may share it; readers get copies. Records live until the
// process ends.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "agent/core/json.h"

namespace agent::server {

class AnalysisProgress {
 public:
  // Stores a new record: status "idle", "running", "completed" or "failed",
  // percent cut into 0..100, stamped with the current time.
  void set(std::string_view project_id, std::string_view status, int64_t current = 0, int64_t total = 0,
           int64_t percent = 0, std::string_view message = "");

  // A copy of the record, or the idle default for a project that never ran.
  Json get(std::string_view project_id) const;

  // The engine's progress hook: before each student and when done.
  void report_engine_progress(std::string_view project_id, int64_t current, int64_t total, std::string_view message);

 private:
  mutable std::recursive_mutex lock_;
  std::map<std::string, Json, std::less<>> records_;
};

}  // namespace agent::server
