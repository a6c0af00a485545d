// Career recommendations: the courses that universities recommend for the
// department a student wishes to enter.
//
// The recommendation database is a workbook with one row per university,
// department and recommended course. For one student the analysis asks for
// the rows that fit the wish:
// - rows of exactly that university and department ("대학+학과");
// - rows of that department that hold for every university ("공통+학과"):
//   the university is a common value (COMMON_UNIVERSITY_VALUES, in
//   ai/university_matching.h) or "자료구분" contains "공통" or "학과별";
// - when neither exists and AI matching is on, the rows of the entry that the
//   language model judges to mean the same wish, if it is confident enough.
// With them comes the match basis, a short text telling how they were found.
//
// The match cache keeps the model's answers per wish ("{university}||
// {department}" in comparison forms), so students with the same wish cost
// one request. An analysis run loads it once, passes it to every student and
// saves it at the end; the cache object and the circuit are the run's own and
// are not shared between threads by these functions.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/analyzer/ai/ai_gateway.h"
#include "agent/analyzer/ai/university_matching.h"
#include "agent/analyzer/reading/header_table.h"
#include "agent/core/json.h"

namespace agent::analyzer {

// Course names that name subject groups rather than courses ("수학", "과학");
// database rows whose course has one of these comparison forms are dropped.
inline constexpr std::array<std::string_view, 2> IGNORE_RECOMMEND_SUBJECTS = {"수학", "과학"};

// The sheet read first, and the columns of the database. The three required
// columns must be present; the optional ones are added empty when missing.
inline constexpr std::string_view RECOMMENDATION_SHEET = "추천과목DB";
inline constexpr std::array<std::string_view, 3> RECOMMENDATION_REQUIRED_COLUMNS = {"대학명", "학과명", "추천과목"};
inline constexpr std::array<std::string_view, 5> RECOMMENDATION_OPTIONAL_COLUMNS = {"구분", "권장수강학년", "자료구분",
                                                                                   "원문", "비고"};
// The column added to a student's rows: "대학+학과", "공통+학과" or
// "AI매칭 {confidence}점".
inline constexpr std::string_view MATCH_SOURCE_COLUMN = "추천매칭출처";

// Match bases.
inline constexpr std::string_view MATCH_BASIS_UNIVERSITY = "대학+학과";
inline constexpr std::string_view MATCH_BASIS_COMMON = "공통+학과";
inline constexpr std::string_view MATCH_BASIS_BOTH = "대학+학과 + 공통+학과";
inline constexpr std::string_view MATCH_BASIS_AI_DISABLED = "AI매칭 사용 안 함";
inline constexpr std::string_view MATCH_BASIS_UNMATCHED = "미매칭";

// The confidence an AI answer needs when the settings give none.
inline constexpr int DEFAULT_AI_CONFIDENCE_THRESHOLD = 70;

// Reads the recommendation database: the sheet "추천과목DB", or the first sheet
// when that cannot be read, with the header row detected. Missing optional
// columns are appended (empty) after the file's own columns, which are all
// kept; rows whose course is an ignored subject or empty are dropped.
// Throws Failure(input) "추천과목 DB에 '{col}' 열이 없습니다." for the first missing
// required column, and the reader's Failure when the file is not a readable
// workbook.
HeaderTable load_recommendation_df(const std::filesystem::path& path);

// A student's recommendation rows and how they were found.
struct StudentRecommendations {
  // The database's columns plus "추천매칭출처" (set in place when the database
  // already has such a column); one row per course (comparison form).
  HeaderTable rows;
  // "대학+학과", "공통+학과", "대학+학과 + 공통+학과",
  // "AI매칭: {university} {department} ({confidence}점[, {reason}])",
  // "AI매칭 사용 안 함" or "미매칭".
  std::string match_basis;
  // The message of a failed AI request for this wish (the basis is then
  // "미매칭"); empty otherwise. Never holds the ticket.
  std::string ai_error;
};

// A database prepared for many look-ups: the comparison forms of every row,
// the rows of each department and the distinct entries offered to the model,
// computed once. An analysis of many students builds one index and asks it
// for every student; a look-up then costs the rows of the wished department
// only. The index refers to `table`, which must stay alive and unchanged
// while the index is used. Threads may share an index for reading.
class RecommendationIndex {
 public:
  explicit RecommendationIndex(const HeaderTable& table);
  ~RecommendationIndex();
  RecommendationIndex(const RecommendationIndex&) = delete;
  RecommendationIndex& operator=(const RecommendationIndex&) = delete;

  const HeaderTable& table() const;

 private:
  friend StudentRecommendations get_recommendations_for_student(const RecommendationIndex&, std::string_view,
                                                                std::string_view, const Json&, Json*,
                                                                AiRunCircuit*, const StudentLeakGuard&);
  struct Rep;
  std::unique_ptr<Rep> rep_;
};

// The rows of `table` (as load_recommendation_df gives it) for a student's
// wished university and department, as written in the roster. An empty
// department gives no rows and "미매칭" without any AI request.
//
// Direct rows come first; only when there are none is AI matching tried:
// the cache entry for the wish when `cache` (an object, or null for no
// cache) holds one, else, when is_ai_matching_enabled(ai_settings), one
// request through ai_match_university_department with up to 40 candidates.
// A usable answer (no `error`, not empty) is stored in `cache`. The answer
// counts when `matched` is true, its confidence reaches the settings'
// `confidence_threshold` (70 when absent or not a number) and the database
// holds rows of the named university and department. `ai_settings` may be
// null. `circuit`, when given, is the run's circuit (see ai_gateway.h);
// `guard` holds the run's students, whom no wish sent may name.
//
// Never throws for AI failures: a failed request gives "미매칭" for this
// student and is not cached.
StudentRecommendations get_recommendations_for_student(const HeaderTable& table, std::string_view university,
                                                       std::string_view department, const Json& ai_settings,
                                                       Json* cache, AiRunCircuit* circuit = nullptr,
                                                       const StudentLeakGuard& guard = StudentLeakGuard::nobody());
// The same over a prepared index (the form to use in a loop over students).
StudentRecommendations get_recommendations_for_student(const RecommendationIndex& index,
                                                       std::string_view university, std::string_view department,
                                                       const Json& ai_settings, Json* cache,
                                                       AiRunCircuit* circuit = nullptr,
                                                       const StudentLeakGuard& guard = StudentLeakGuard::nobody());

// The cache key of a wish: "{university}||{department}", both in comparison
// form.
std::string make_ai_cache_key(std::string_view university, std::string_view department);

// The cache file used when no path is given: "config/ai_match_cache.json"
// beside the running engine (the executable's folder).
std::filesystem::path default_ai_match_cache_path();

// The cache object stored at `path` (default_ai_match_cache_path() when
// nullopt); an empty object when the file is missing, unreadable or not a
// JSON object. Never throws.
Json load_ai_match_cache(const std::optional<std::filesystem::path>& path = std::nullopt);

// Writes `cache` to `path` (or the default) as stored JSON, creating the
// folders, atomically. Any failure is ignored: the cache only saves requests.
void save_ai_match_cache(const Json& cache, const std::optional<std::filesystem::path>& path = std::nullopt);

}  // namespace agent::analyzer
