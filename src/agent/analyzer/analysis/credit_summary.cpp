#include "agent/analyzer/analysis/credit_summary.h"

#include <algorithm>
#include <map>
#include <unordered_set>
#include <utility>

#include "agent/analyzer/rules/curriculum.h"
#include "agent/core/text_forms.h"
#include "agent/schema/result_tables.h"

namespace agent::analyzer {
namespace {

constexpr std::string_view UNCLASSIFIED = "미분류";

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

bool kme_form(std::string_view form) {
  if (contains(form, "외국어") || contains(form, "한문")) return false;
  return contains(form, "국어") || contains(form, "수학") || contains(form, "영어");
}

Json course_detail(std::string name, const std::string& group, int64_t credit, bool varnel) {
  Json detail = object_with_room(4);
  detail["과목"] = std::move(name);
  detail["교과군"] = group;
  detail["학점"] = credit;
  if (varnel) detail["구분"] = "바넬";
  return detail;
}

// Credits by subject group in the order the groups were first met.
class GroupCredits {
 public:
  void add(const std::string& group, int64_t credits) {
    auto [slot, inserted] = index_.emplace(group, entries_.size());
    if (inserted) {
      entries_.emplace_back(group, credits);
    } else {
      entries_[slot->second].second += credits;
    }
  }
  Json to_json() const {
    Json out = object_with_room(entries_.size());
    for (const auto& [group, credits] : entries_) out[group] = credits;
    return out;
  }
  std::map<std::string, int64_t> as_map() const { return {entries_.begin(), entries_.end()}; }

 private:
  std::vector<std::pair<std::string, int64_t>> entries_;
  std::map<std::string, size_t, std::less<>> index_;
};

}  // namespace

int64_t allowed_kme_credits(int64_t standard_total_credits) {
  return KME_CREDIT_CAP + std::max<int64_t>(standard_total_credits - STANDARD_TOTAL_CREDITS, 0) / 2;
}

bool is_korean_math_english_group(std::string_view subject_group, std::string_view course_name) {
  const std::string group = normalize_text(subject_group);
  if (!group.empty()) return kme_form(group);
  return kme_form(normalize_text(course_name));
}

Json calculate_credit_summary(std::span<const NamedCourse> courses, const CreditMaps& credit_maps,
                              std::span<const Json> extra_records, const Json& graduation_credits,
                              bool check_graduation) {
  int64_t total = 0;
  int64_t extra = 0;
  int64_t kme = 0;
  Json missing_courses = Json::array();
  Json details = Json::array();
  GroupCredits groups;
  std::unordered_set<std::string> counted;

  for (const NamedCourse& course : courses) {
    // One course under two spellings with the same comparison form is one
    // course: counting it twice would double its credits.
    if (!counted.emplace(course.form).second) continue;
    auto credit_found = credit_maps.credits.find(std::string(course.form));
    const int64_t credit = credit_found == credit_maps.credits.end() ? 0 : credit_found->second;
    auto group_found = credit_maps.groups.find(std::string(course.form));
    const std::string group = (group_found == credit_maps.groups.end() || group_found->second.empty())
                                  ? std::string(UNCLASSIFIED)
                                  : group_found->second;
    if (credit <= 0) missing_courses.push_back(std::string(course.name));
    total += credit;
    groups.add(group, credit);
    details.push_back(course_detail(std::string(course.name), group, credit, false));
    if (is_korean_math_english_group(group, course.name)) kme += credit;
  }
  // An empty comparison form names no course a 바넬 record could repeat.
  counted.erase(std::string());

  for (const Json& record : extra_records) {
    const std::string name = display_text(json_member(record, schema::varnel_record::COURSE));
    if (name.empty()) continue;
    if (!counted.insert(normalize_text(name)).second) continue;
    std::string group = display_text(json_member(record, schema::varnel_record::SUBJECT_GROUP));
    if (group.empty()) group = std::string(UNCLASSIFIED);
    const int64_t credit = read_whole_number(json_member(record, schema::varnel_record::CREDITS)).value_or(0);
    if (credit <= 0) missing_courses.push_back("(바)" + name);
    extra += credit;
    total += credit;
    groups.add(group, credit);
    details.push_back(course_detail(name, group, credit, true));
    if (is_korean_math_english_group(group, name)) kme += credit;
  }

  const int64_t standard_total = STANDARD_TOTAL_CREDITS + extra;
  const int64_t allowed = allowed_kme_credits(standard_total);
  Json graduation_groups = aggregate_graduation_group_credits(groups.as_map());

  Json missing_groups = Json::object();
  int64_t total_shortage = 0;
  if (check_graduation) {
    if (graduation_credits.is_object()) {
      for (const auto& [name, required_value] : graduation_credits.items()) {
        const auto required = read_whole_number(required_value);
        if (!required) continue;
        auto have_found = graduation_groups.find(name);
        const int64_t have = have_found == graduation_groups.end() ? 0 : have_found->get<int64_t>();
        if (have < *required) missing_groups[name] = *required - have;
      }
    }
    if (total < STANDARD_TOTAL_CREDITS) total_shortage = STANDARD_TOTAL_CREDITS - total;
  }

  Json summary = object_with_room(16);
  summary["total_credits"] = total;
  summary["standard_total_credits"] = standard_total;
  summary["extra_credits"] = extra;
  summary["kme_credits"] = kme;
  summary["allowed_kme_credits"] = allowed;
  summary["kme_excess"] = std::max<int64_t>(kme - allowed, 0);
  summary["exceeded"] = kme > allowed;
  summary["missing_credit_courses"] = std::move(missing_courses);
  summary["course_credit_details"] = std::move(details);
  summary["group_credits"] = groups.to_json();
  summary["graduation_check_applicable"] = check_graduation;
  summary["graduation_group_credits"] = std::move(graduation_groups);
  summary["required_total_credits"] = STANDARD_TOTAL_CREDITS;
  summary["total_credit_shortage"] = total_shortage;
  const bool shortage = check_graduation && (total_shortage > 0 || !missing_groups.empty());
  summary["missing_group_credits"] = std::move(missing_groups);
  summary["graduation_shortage"] = shortage;
  return summary;
}

Json calculate_credit_summary(const std::vector<std::string>& courses, const LoadedCurriculum* curriculum,
                              std::span<const Json> extra_records, const Json& graduation_credits,
                              bool check_graduation) {
  const CreditMaps maps = build_credit_maps(curriculum);
  std::vector<std::string> forms;
  forms.reserve(courses.size());
  for (const std::string& course : courses) forms.push_back(normalize_text(course));
  std::vector<NamedCourse> named;
  named.reserve(courses.size());
  for (size_t i = 0; i < courses.size(); ++i) named.push_back({courses[i], forms[i]});
  return calculate_credit_summary(named, maps, extra_records, graduation_credits, check_graduation);
}

}  // namespace agent::analyzer
