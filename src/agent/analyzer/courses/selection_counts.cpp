#include "agent/analyzer/courses/selection_counts.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "agent/core/text_forms.h"

namespace agent::analyzer {

const Json& curriculum_grade_entry(const Json& curriculum, std::string_view key, int64_t grade) {
  return json_member(json_object_member(curriculum, key), std::to_string(grade));
}

SelectionGroups snapshot_selection_groups(const Json& curriculum, int64_t grade) {
  SelectionGroups groups;
  const Json& entry = curriculum_grade_entry(curriculum, "selection_requirements", grade);
  if (!entry.is_object()) return groups;
  for (const auto& [name, group] : entry.items()) {
    if (!group.is_object()) continue;
    const auto courses = group.find("courses");
    if (courses == group.end() || !courses->is_object()) continue;
    SelectionGroup selection = selection_group_limits(group);
    for (const auto& [course, credits] : courses->items()) {
      selection.courses.emplace_back(course, read_whole_number(credits).value_or(0));
    }
    groups.emplace_back(name, std::move(selection));
  }
  return groups;
}

Json check_selection_groups(const std::vector<std::string>& applied, const SelectionGroups& groups) {
  Json shortages = Json::array();
  std::unordered_set<std::string> applied_forms;
  for (const std::string& name : applied) {
    std::string form = normalize_text(name);
    if (!form.empty()) applied_forms.insert(std::move(form));
  }

  for (const auto& [group_name, group] : groups) {
    std::vector<std::string> chosen;
    int64_t chosen_credits = 0;
    for (const auto& [course, credits] : group.courses) {
      if (!applied_forms.count(normalize_text(course))) continue;
      chosen.push_back(course);
      chosen_credits += credits;
    }
    const int64_t selected = static_cast<int64_t>(chosen.size());
    const bool count_fine = group.minimum <= selected && selected <= group.maximum;
    const bool credits_fine = group.total_credits <= 0 || chosen_credits == group.total_credits;
    if (count_fine && credits_fine) continue;

    std::sort(chosen.begin(), chosen.end());
    Json shortage = Json::object();
    shortage["group"] = group_name;
    shortage["minimum"] = group.minimum;
    shortage["maximum"] = group.maximum;
    shortage["selected"] = selected;
    shortage["required_credits"] = group.total_credits;
    shortage["selected_credits"] = chosen_credits;
    shortage["status"] = selected < group.minimum   ? SELECTION_TOO_FEW
                         : selected > group.maximum ? SELECTION_TOO_MANY
                                                    : SELECTION_CREDITS_DIFFER;
    shortage["selected_courses"] = std::move(chosen);
    shortages.push_back(std::move(shortage));
  }
  return shortages;
}

Json check_course_selection_counts(const std::vector<std::string>& applied, const Json& curriculum,
                                   int64_t target_grade) {
  return check_selection_groups(applied, snapshot_selection_groups(curriculum, target_grade));
}

Json check_course_selection_counts(const Json& applied, const Json& curriculum, int64_t target_grade) {
  std::vector<std::string> names;
  if (applied.is_array()) {
    for (const Json& name : applied) names.push_back(display_text(name));
  }
  return check_course_selection_counts(names, curriculum, target_grade);
}

Json check_course_selection_counts(const std::vector<std::string>& applied, const LoadedCurriculum* curriculum,
                                   int64_t target_grade) {
  const SelectionGroups* groups = curriculum ? curriculum->selection_groups(target_grade) : nullptr;
  if (!groups) return Json::array();
  return check_selection_groups(applied, *groups);
}

Json check_course_selection_counts(const std::set<std::string>& applied, const LoadedCurriculum* curriculum,
                                   int64_t target_grade) {
  return check_course_selection_counts(std::vector<std::string>(applied.begin(), applied.end()), curriculum,
                                       target_grade);
}

}  // namespace agent::analyzer
