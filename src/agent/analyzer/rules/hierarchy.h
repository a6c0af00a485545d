// The course hierarchy: which courses must come before a course.
//
// The hierarchy file is either by year ({"2025": {"미적분Ⅱ": ["미적분Ⅰ"]}})
// or flat ({"미적분Ⅱ": ["미적분Ⅰ"]}), the flat form holding for every
// admission year. The form is told by the document's first value: a list
// means flat. A flat file loads as the one rule set `common` ("공통").
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/core/json.h"

namespace agent::analyzer {

// The prerequisites of each course of one rule set. Names are display
// forms; empty prerequisites are dropped.
class PrerequisiteRules {
 public:
  using Entry = std::pair<std::string, std::vector<std::string>>;

  // Sets the prerequisites of a course; a course already present keeps its
  // place and takes the new list.
  void set(std::string course, std::vector<std::string> prerequisites);

  // The prerequisites of the course whose comparison form is that of
  // `course_name`, or nullptr. Where two courses share a comparison form,
  // the later one counts.
  const std::vector<std::string>* find(std::string_view course_name) const;

  const std::vector<Entry>& entries() const { return entries_; }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<Entry> entries_;
  std::map<std::string, size_t, std::less<>> by_name_;        // display form -> entry
  std::map<std::string, size_t, std::less<>> by_comparison_;  // comparison form -> entry
};

inline constexpr std::string_view COMMON_HIERARCHY_KEY = "공통";

struct LoadedHierarchy {
  std::map<int64_t, PrerequisiteRules> by_year;
  std::optional<PrerequisiteRules> common;  // the flat form, under "공통"

  bool empty() const { return by_year.empty() && !common; }
  // The rules of an admission year, else the common rules, else nullptr.
  const PrerequisiteRules* rules_for_year(int64_t admission_year) const;
};

// The hierarchy of a file. A missing file, or an empty document (white
// space, null, {} or []), gives an empty hierarchy. Throws Failure(input) when
// the file is not JSON, when a year key is not an integer, or when a rule
// set is not an object or a prerequisite list not a list.
LoadedHierarchy load_hierarchy(const std::filesystem::path& file);
LoadedHierarchy load_hierarchy_document(const Json& document);

}  // namespace agent::analyzer
