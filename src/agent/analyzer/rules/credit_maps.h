// Credits per course and per graduation group.
//
// The credit summary sums the credits of a student's courses by subject
// group (교과군) and folds the subject groups into the nine graduation
// groups whose minimums the school sets.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "agent/core/json.h"

namespace agent::analyzer {

struct LoadedCurriculum;

// The graduation groups, in the order they are reported.
inline constexpr std::array<std::string_view, 9> GRADUATION_GROUPS = {
    "국어", "수학", "영어", "한국사", "사회", "과학", "체육", "예술", "교양"};

// Maps keyed by the comparison form of a course name.
struct CreditMaps {
  std::map<std::string, int64_t> credits;     // the largest credit listed for the course
  std::map<std::string, std::string> groups;  // the last non-empty subject group listed
};

// The credit and subject-group maps of a curriculum's `details`. Accepts the
// raw curriculum object (null, or anything without a `details` list, gives
// empty maps) or a loaded curriculum (nullptr gives empty maps).
CreditMaps build_credit_maps(const Json& curriculum);
CreditMaps build_credit_maps(const LoadedCurriculum* curriculum);

// The credits of the nine graduation groups (an object in GRADUATION_GROUPS
// order, every group present) from credits by subject group. Each subject
// group goes to the first graduation group whose rule matches its display
// text, by plain substring tests in this order: 교양 (제2외국어, 외국어, 한문,
// 기술, 가정, 정보, 교양), 한국사, 국어, 수학, 영어, 사회 (사회, 역사, 도덕),
// 과학, 체육, 예술 (예술, 음악, 미술); a subject group matching none is
// dropped. The JSON form reads each credit as a whole number (0 when it is
// not one).
Json aggregate_graduation_group_credits(const Json& credits_by_subject_group);
Json aggregate_graduation_group_credits(const std::map<std::string, int64_t>& credits_by_subject_group);

}  // namespace agent::analyzer
