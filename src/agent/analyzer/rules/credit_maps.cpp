/*
 * Turns curriculum details into credits and subject groups keyed by normalized subject name, and
 * sums credits per subject group into the graduation groups. Both build_credit_maps overloads end
 * in one reader of the details, and both aggregations start from zeroed totals and add through one
 * helper. Input that is not of the expected JSON type gives empty maps or zero totals, not an
 * error.
 */
#include "agent/analyzer/rules/credit_maps.h"

#include <initializer_list>
#include <utility>
#include <vector>

#include "agent/analyzer/rules/curriculum.h"
#include "agent/core/text_forms.h"

namespace agent::analyzer {
namespace {

struct GroupRule {
  std::string_view group;
  std::vector<std::string_view> words;
};

// Order matters: "외국어" must reach 교양 before the test for "국어" sees it.
const std::vector<GroupRule>& group_rules() {
  static const std::vector<GroupRule> rules = {
      {"교양", {"제2외국어", "외국어", "한문", "기술", "가정", "정보", "교양"}},
      {"한국사", {"한국사"}},
      {"국어", {"국어"}},
      {"수학", {"수학"}},
      {"영어", {"영어"}},
      {"사회", {"사회", "역사", "도덕"}},
      {"과학", {"과학"}},
      {"체육", {"체육"}},
      {"예술", {"예술", "음악", "미술"}},
  };
  return rules;
}

// The first rule with a word anywhere in the text wins, so "수학·과학" gives 수학. The pointer refers to
// the static rule table and outlives the call.
const std::string_view* graduation_group_of(std::string_view subject_group) {
  for (const GroupRule& rule : group_rules()) {
    for (std::string_view word : rule.words) {
      if (subject_group.find(word) != std::string_view::npos) return &rule.group;
    }
  }
  return nullptr;
}

// Starting each group at 0 keeps groups without credits in the answer.
Json empty_graduation_credits() {
  Json out = Json::object();
  for (std::string_view group : GRADUATION_GROUPS) out[std::string(group)] = 0;
  return out;
}

void add_credits(Json& out, const std::string& subject_group, int64_t credits) {
  if (subject_group.empty()) return;
  if (const std::string_view* group = graduation_group_of(subject_group)) {
    // The rule's group has to be among GRADUATION_GROUPS: for another name this would create a
    // null slot, and reading it as an integer would throw. Credits of a subject group that no rule
    // matches are left out.
    Json& slot = out[std::string(*group)];
    slot = slot.get<int64_t>() + credits;
  }
}

CreditMaps credit_maps_of_details(const Json& details) {
  CreditMaps maps;
  if (!details.is_array()) return maps;
  for (const Json& detail : details) {
    if (!detail.is_object()) continue;
    std::string name = display_text(json_member(detail, "과목"));
    if (name.empty()) continue;
    const std::string key = normalize_text(name);
    const int64_t credits = read_whole_number(json_member(detail, "학점")).value_or(0);
    // A repeated subject keeps its highest credits, whatever the order: 3, then 4, then 2 leaves
    // 4. Its group follows another rule, the last non-empty one winning.
    auto [slot, inserted] = maps.credits.emplace(key, credits);
    if (!inserted && credits > slot->second) slot->second = credits;
    std::string group = display_text(json_member(detail, "교과군"));
    if (!group.empty()) maps.groups[key] = std::move(group);
  }
  return maps;
}

}  // namespace

CreditMaps build_credit_maps(const Json& curriculum) {
  if (!curriculum.is_object()) return {};
  auto details = curriculum.find("details");
  if (details == curriculum.end()) return {};
  return credit_maps_of_details(*details);
}

CreditMaps build_credit_maps(const LoadedCurriculum* curriculum) {
  if (curriculum == nullptr) return {};
  return credit_maps_of_details(curriculum->details);
}

Json aggregate_graduation_group_credits(const Json& credits_by_subject_group) {
  Json out = empty_graduation_credits();
  if (!credits_by_subject_group.is_object()) return out;
  for (const auto& [group, credits] : credits_by_subject_group.items()) {
    add_credits(out, display_text(group), read_whole_number(credits).value_or(0));
  }
  return out;
}

Json aggregate_graduation_group_credits(const std::map<std::string, int64_t>& credits_by_subject_group) {
  Json out = empty_graduation_credits();
  for (const auto& [group, credits] : credits_by_subject_group) add_credits(out, display_text(group), credits);
  return out;
}

}  // namespace agent::analyzer
