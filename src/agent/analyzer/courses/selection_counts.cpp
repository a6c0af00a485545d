#include "agent/analyzer/courses/selection_counts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_set>

#include "agent/core/text_forms.h"

namespace agent::analyzer {
namespace {

// A group's count or credit rule as an integer: integers stay, floats are cut
// toward zero, texts must spell an integer; anything else is 0.
int64_t group_integer(const Json& group, const char* key) {
  const auto found = group.find(key);
  if (found == group.end()) return 0;
  const Json& value = *found;
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (!std::isfinite(number) || std::fabs(number) >= 9.2e18) return 0;
    return static_cast<int64_t>(number);
  }
  if (value.is_string()) return read_integer_text(value.get_ref<const std::string&>()).value_or(0);
  return 0;
}

}  // namespace

const Json& curriculum_grade_entry(const Json& curriculum, std::string_view key, int grade) {
  static const Json none;
  if (!curriculum.is_object()) return none;
  const auto entries = curriculum.find(std::string(key));
  if (entries == curriculum.end() || !entries->is_object()) return none;
  const auto entry = entries->find(std::to_string(grade));
  return entry == entries->end() ? none : *entry;
}

Json check_selection_groups(const std::vector<std::string>& applied, const Json& groups) {
  Json shortages = Json::array();
  if (!groups.is_object()) return shortages;

  std::unordered_set<std::string> applied_forms;
  for (const std::string& name : applied) {
    std::string form = normalize_text(name);
    if (!form.empty()) applied_forms.insert(std::move(form));
  }

  for (const auto& [group_name, group] : groups.items()) {
    if (!group.is_object()) continue;
    const auto courses = group.find("courses");
    if (courses == group.end() || !courses->is_object()) continue;
    const int64_t minimum = group_integer(group, "minimum");
    const int64_t maximum = group_integer(group, "maximum");
    const int64_t total_credits = group_integer(group, "total_credits");

    std::vector<std::string> chosen;
    int64_t chosen_credits = 0;
    for (const auto& [course, credits] : courses->items()) {
      if (!applied_forms.count(normalize_text(course))) continue;
      chosen.push_back(course);
      chosen_credits += read_whole_number(credits).value_or(0);
    }
    const int64_t selected = static_cast<int64_t>(chosen.size());
    const bool count_fine = minimum <= selected && selected <= maximum;
    const bool credits_fine = total_credits <= 0 || chosen_credits == total_credits;
    if (count_fine && credits_fine) continue;

    std::sort(chosen.begin(), chosen.end());
    Json shortage = Json::object();
    shortage["group"] = group_name;
    shortage["minimum"] = minimum;
    shortage["maximum"] = maximum;
    shortage["selected"] = selected;
    shortage["required_credits"] = total_credits;
    shortage["selected_credits"] = chosen_credits;
    shortage["status"] = selected < minimum   ? SELECTION_TOO_FEW
                         : selected > maximum ? SELECTION_TOO_MANY
                                              : SELECTION_CREDITS_DIFFER;
    shortage["selected_courses"] = std::move(chosen);
    shortages.push_back(std::move(shortage));
  }
  return shortages;
}

Json check_course_selection_counts(const std::vector<std::string>& applied, const Json& curriculum, int target_grade) {
  return check_selection_groups(applied, curriculum_grade_entry(curriculum, "selection_requirements", target_grade));
}

Json check_course_selection_counts(const Json& applied, const Json& curriculum, int target_grade) {
  std::vector<std::string> names;
  if (applied.is_array()) {
    for (const Json& name : applied) names.push_back(display_text(name));
  }
  return check_course_selection_counts(names, curriculum, target_grade);
}

}  // namespace agent::analyzer
