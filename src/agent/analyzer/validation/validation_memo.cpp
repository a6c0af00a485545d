#include "agent/analyzer/validation/validation_memo.h"

#include <algorithm>

namespace agent::analyzer {

Json ValidationMemo::validate(std::string_view project_id, std::string_view step,
                              const std::vector<const Json*>& arguments, const std::function<Json()>& validate) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!enabled_) return validate();
    auto project = projects_.find(project_id);
    if (project != projects_.end()) {
      project->second.last_used = ++clock_;
      auto kept = project->second.steps.find(step);
      if (kept != project->second.steps.end() && kept->second.arguments.size() == arguments.size() &&
          std::equal(arguments.begin(), arguments.end(), kept->second.arguments.begin(),
                     [](const Json* given, const Json& was) { return *given == was; })) {
        return kept->second.result;
      }
    }
  }
  Json result = validate();
  Step made;
  made.arguments.reserve(arguments.size());
  for (const Json* argument : arguments) made.arguments.push_back(*argument);
  made.result = result;
  std::lock_guard<std::mutex> guard(mutex_);
  if (!enabled_) return result;
  Project& project = projects_[std::string(project_id)];
  project.last_used = ++clock_;
  project.steps[std::string(step)] = std::move(made);
  while (projects_.size() > max_projects_) {
    projects_.erase(std::min_element(projects_.begin(), projects_.end(), [](const auto& a, const auto& b) {
      return a.second.last_used < b.second.last_used;
    }));
  }
  return result;
}

void ValidationMemo::set_enabled(bool enabled) {
  std::lock_guard<std::mutex> guard(mutex_);
  enabled_ = enabled;
  if (!enabled) projects_.clear();
}

}  // namespace agent::analyzer
