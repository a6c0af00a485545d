/*
 * Loads the prerequisite rules of courses from JSON and looks them up by course name and admission
 * year. load_hierarchy reads the file, and load_hierarchy_document decides between the flat and
 * the by-year form and fills either `common` or `by_year`. Each rule set keeps its entries in a
 * vector, with two maps of indexes into it for exact and for normalized names.
 */
#include "agent/analyzer/rules/hierarchy.h"

#include <system_error>

#include "agent/platform/atomic_file.h"
#include "agent/core/failure.h"
#include "agent/core/text_forms.h"

namespace agent::analyzer {
namespace {

// Null means no prerequisites; `course` serves only the error message.
std::vector<std::string> prerequisite_list(const Json& value, std::string_view course) {
  std::vector<std::string> names;
  if (value.is_null()) return names;
  if (!value.is_array()) {
    throw Failure("과목 위계 파일의 " + std::string(course) + " 선수과목은 목록이어야 합니다.");
  }
  for (const Json& item : value) {
    std::string name = display_text(item);
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

PrerequisiteRules load_rules(const Json& rules) {
  PrerequisiteRules loaded;
  for (const auto& [course, prerequisites] : rules.items()) {
    loaded.set(display_text(course), prerequisite_list(prerequisites, course));
  }
  return loaded;
}

}  // namespace

// Entries are never removed or reordered, so the indexes held by both maps stay valid as the
// vector grows.
void PrerequisiteRules::set(std::string course, std::vector<std::string> prerequisites) {
  if (auto found = by_name_.find(course); found != by_name_.end()) {
    entries_[found->second].second = std::move(prerequisites);
    // Points the shared form back at this entry. After setting "A B", "AB" and "A B" again, a
    // lookup finds the first entry, since it was set last.
    by_comparison_[normalize_text(course)] = found->second;
    return;
  }
  const size_t index = entries_.size();
  by_name_.emplace(course, index);
  by_comparison_[normalize_text(course)] = index;
  // Comes last because it moves `course`, which both maps need as a key first.
  entries_.emplace_back(std::move(course), std::move(prerequisites));
}

const std::vector<std::string>* PrerequisiteRules::find(std::string_view course_name) const {
  auto found = by_comparison_.find(normalize_text(course_name));
  return found == by_comparison_.end() ? nullptr : &entries_[found->second].second;
}

// A year with its own rule set never falls back to the common rules for a course it lacks. The
// pointer refers into this object.
const PrerequisiteRules* LoadedHierarchy::rules_for_year(int64_t admission_year) const {
  if (auto found = by_year.find(admission_year); found != by_year.end()) return &found->second;
  return common ? &*common : nullptr;
}

LoadedHierarchy load_hierarchy_document(const Json& document) {
  LoadedHierarchy hierarchy;
  // An empty list is as empty a document as {}: no rules, not a failure.
  if (document.is_null() || (document.is_array() && document.empty())) return hierarchy;
  if (!document.is_object()) throw Failure("과목 위계 파일은 객체여야 합니다.");
  if (document.empty()) return hierarchy;
  // begin() needs a non-empty document, which the check above ensures. Only the first value picks
  // the form; later values are checked by the loader of that form.
  if (document.begin()->is_array()) {
    hierarchy.common = load_rules(document);
    return hierarchy;
  }
  for (const auto& [year_key, rules] : document.items()) {
    std::optional<int64_t> year = read_integer_text(year_key);
    if (!year) throw Failure("과목 위계 파일의 입학년도 키가 정수가 아닙니다: " + year_key);
    if (!rules.is_object()) throw Failure("과목 위계 파일의 " + year_key + "학년도 값이 객체가 아닙니다.");
    hierarchy.by_year[*year] = load_rules(rules);
  }
  return hierarchy;
}

LoadedHierarchy load_hierarchy(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return {};
  const std::string bytes = read_file_bytes(file);
  if (is_blank_text(bytes)) return {};
  return load_hierarchy_document(parse_json(bytes));
}

}  // namespace agent::analyzer
