// ValidationMemo: the last validation of each step of a few projects, so that
// revalidating a whole project after an edit of one step's records repeats
// the validation of that step only.
//
// A validation is a pure function of its arguments (the records, the
// curriculum, the grade and the like). A step's kept result is handed back
// only when every argument equals, value for value, the one it was made from
// (compared in full, never by a digest), so a memo hit answers exactly what
// validating again would. Entries of at most `max_projects` projects are
// kept; the one used longest ago is dropped first. Request threads may share
// a memo.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "agent/core/json.h"

namespace agent::analyzer {

class ValidationMemo {
 public:
  explicit ValidationMemo(size_t max_projects = 2) : max_projects_(max_projects) {}
  ValidationMemo(const ValidationMemo&) = delete;
  ValidationMemo& operator=(const ValidationMemo&) = delete;

  // The result of `validate` for `step` of `project_id` from `arguments`
  // (which `validate` reads): the kept one when the step was last validated
  // from equal arguments, else validate()'s, which is kept. With the memo
  // switched off, always validate()'s.
  Json validate(std::string_view project_id, std::string_view step, const std::vector<const Json*>& arguments,
                const std::function<Json()>& validate);

  // Off, nothing is kept or reused (to compare with validating every time).
  void set_enabled(bool enabled);

 private:
  struct Step {
    std::vector<Json> arguments;
    Json result;
  };
  struct Project {
    std::map<std::string, Step, std::less<>> steps;
    uint64_t last_used = 0;
  };

  std::mutex mutex_;
  size_t max_projects_;
  bool enabled_ = true;
  uint64_t clock_ = 0;
  std::map<std::string, Project, std::less<>> projects_;
};

}  // namespace agent::analyzer
