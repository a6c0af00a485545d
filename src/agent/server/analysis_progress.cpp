#include "agent/server/analysis_progress.h"

#include <algorithm>
#include <chrono>

namespace agent::server {

void AnalysisProgress::set(std::string_view project_id, std::string_view status, int64_t current, int64_t total,
                           int64_t percent, std::string_view message) {
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  Json record = {{"status", std::string(status)},
                 {"current", current},
                 {"total", total},
                 {"percent", std::clamp<int64_t>(percent, 0, 100)},
                 {"message", std::string(message)},
                 {"updated_at", now}};
  std::lock_guard<std::recursive_mutex> guard(lock_);
  records_[std::string(project_id)] = std::move(record);
}

Json AnalysisProgress::get(std::string_view project_id) const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto it = records_.find(project_id);
  if (it != records_.end()) return it->second;
  return {{"status", "idle"}, {"current", 0}, {"total", 0}, {"percent", 0}, {"message", "분석 대기 중"}};
}

void AnalysisProgress::report_engine_progress(std::string_view project_id, int64_t current, int64_t total,
                                              std::string_view message) {
  total = std::max<int64_t>(total, 1);
  current = std::max<int64_t>(current, 0);
  // An engine loaded at run time may report any figures; beyond the whole
  // run the share is cut before it becomes an integer, which a huge double
  // cannot (the record would read 0 % instead of done).
  const double share = std::min(static_cast<double>(current) / static_cast<double>(total), 2.0);
  const int64_t percent = 10 + static_cast<int64_t>(share * 85.0);
  set(project_id, "running", current, total, percent, message.empty() ? "학생 자료를 분석하고 있습니다." : message);
}

}  // namespace agent::server
