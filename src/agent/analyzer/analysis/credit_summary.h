// Credit summary: the credits of one set of a student's courses, checked
// against the 174-credit standard, the cap on 국어·수학·영어 credits and the
// school's graduation minimums.
//
// The analysis sums three sets per student (what is completed, what is
// still to come, the whole plan). Each course's credits and subject group
// come from the curriculum; the joint-curriculum (바넬) records that the
// curriculum does not already count add their own credits and raise the
// standard total by one and the cap by one half per credit (rounded down
// over the total of such credits).
//
// A course is counted once per comparison form: "공통 국어1" from a file
// beside the curriculum's "공통국어1", or "기술ㆍ가정" beside "기술·가정", is
// one course, as the 바넬 records already are.
//
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/analyzer/rules/credit_maps.h"
#include "agent/core/json.h"

namespace agent::analyzer {

struct LoadedCurriculum;

inline constexpr int64_t STANDARD_TOTAL_CREDITS = 174;
inline constexpr int64_t KME_CREDIT_CAP = 81;

// The cap on 국어·수학·영어 credits for a standard total: 81 plus half of
// what the total exceeds 174 by, rounded down.
int64_t allowed_kme_credits(int64_t standard_total_credits);

// Whether a course's credits count toward the 국어·수학·영어 cap: the
// comparison form of the subject group (of the course name when the group is
// empty) holds "국어", "수학" or "영어" and neither "외국어" nor "한문" (so
// "제2외국어" never counts).
bool is_korean_math_english_group(std::string_view subject_group, std::string_view course_name = {});

// A course name with its comparison form, for callers that already hold the
// form (the analysis computes each name's form once per run).
struct NamedCourse {
  std::string_view name;
  std::string_view form;
};

// The credit summary of a set of courses, an object with the keys, in order:
// total_credits, standard_total_credits, extra_credits, kme_credits,
// allowed_kme_credits, kme_excess, exceeded, missing_credit_courses,
// course_credit_details ({과목, 교과군, 학점} and, for a 바넬 record, 구분
// "바넬"), group_credits, graduation_check_applicable,
// graduation_group_credits (the nine graduation groups),
// required_total_credits (174), total_credit_shortage,
// missing_group_credits, graduation_shortage.
//
// Courses are visited in the given order; a course whose comparison form was
// already counted is skipped. A course the curriculum does not list counts 0
// credits in group "미분류" and is named in missing_credit_courses.
// `extra_records` are 바넬 records read for their 과목, 교과군 and 학점; a
// record without a course, or whose course is already counted, adds nothing.
// `graduation_credits` (graduation group to required credits; anything but
// an object counts as none) is checked only when `check_graduation` is true;
// shortages are reported only then.
Json calculate_credit_summary(std::span<const NamedCourse> courses, const CreditMaps& credit_maps,
                              std::span<const Json> extra_records = {}, const Json& graduation_credits = Json(),
                              bool check_graduation = false);

// The same for plain course names, with the maps built from `curriculum`
// (nullptr: no curriculum, every course unknown).
Json calculate_credit_summary(const std::vector<std::string>& courses, const LoadedCurriculum* curriculum,
                              std::span<const Json> extra_records = {}, const Json& graduation_credits = Json(),
                              bool check_graduation = false);

}  // namespace agent::analyzer
