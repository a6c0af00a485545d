// The Varnel catalog: the courses that centre schools run in one school
// year and semester, published by the central web service and fetched
// whenever needed (never kept locally), and the linking of registrations to
// catalog courses through their match keys.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>

#include "agent/core/json.h"

namespace agent::varnel {

// The catalog of a period: GET <central_web_url>/api/varnel/catalogs/<year>/<semester>
// (15 s, at most 10 MiB), the answer's `catalog` object with a non-empty
// `courses` array. Throws Failure:
//   input     "중앙 서버에 2025학년도 1학기 바넬 개설과목 DB가 등록되어 있지 않습니다." (404),
//             the answer's `error` (or "바넬 DB를 불러오지 못했습니다.") when its `ok` is not true,
//             "중앙 바넬 DB에 개설과목이 없습니다." when it has no course;
//   internal  "중앙 바넬 DB를 가져오지 못했습니다." (another error status),
//             "중앙 서버의 바넬 DB에 연결하지 못했습니다." (no connection, time-out, too
//             long, not JSON).
Json fetch_varnel_catalog(const std::string& central_web_url, int64_t school_year, int64_t semester);

// A catalog course's key: its `match_key`, trimmed, or when that is empty
// make_varnel_match_key of its school_name, course_type and course_name.
std::string varnel_catalog_key(const Json& course);

// Links each registration to the catalog course under its `match_key` (the
// first "개설" one, else the first), extending it with matched, credits,
// subject_group, target_grade, class_hours and course_status. Answers
// {records (the registrations, in order), matched_count, unmatched
// [{student_id, name, center_school, course_type, course_name}], closed
// [{student_id, name, course_name}]}.
Json match_varnel_registrations(Json registrations, const Json& catalog);

// Admission year -> comparison forms (normalize_varnel_value) of the course
// names of that year's school curriculum, from the `curricula` value of a
// roster import (admission year -> curriculum bundle). Anything unusable
// gives an empty index.
using VarnelCurriculumIndex = std::map<int64_t, std::unordered_set<std::string>>;
VarnelCurriculumIndex build_varnel_curriculum_indexes(const Json& curricula);

}  // namespace agent::varnel
