// University and department matching with a language model.
//
// Career recommendations look courses up by the university and department a
// student wishes to enter. When the recommendation database holds no entry
// for that exact pair, the model is asked which database entry means the same
// ("인공지능학과" and "AI학과", a university's Korean and English names). Only
// the wish and at most 40 database entries, picked by string similarity, are
// sent; no student is named. The caller (recommendations.h) applies its own
// confidence threshold and caches the answers per wish.
//
// Pure functions apart from the proxy call; thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "agent/analyzer/ai/ai_gateway.h"
#include "agent/analyzer/reading/header_table.h"
#include "agent/core/json.h"

namespace agent::analyzer {

// University names that stand for every university, compared in their
// comparison forms (normalize_text).
inline constexpr std::array<std::string_view, 5> COMMON_UNIVERSITY_VALUES = {"", "공통", "전체", "학과별",
                                                                              "공통학과"};

// True when the comparison form of `university` is that of a common value.
bool is_common_university(std::string_view university);

// At most this many database entries are offered to the model.
inline constexpr std::size_t AI_CANDIDATE_LIMIT = 40;

// The Ratcliff/Obershelp ratio of the comparison forms of two texts, in
// [0, 1]; 1 when both forms are empty.
double simple_similarity(std::string_view first, std::string_view second);

// The database entries worth offering for a wish, best first: a JSON array
// of at most `limit` objects {"university", "department"} (display texts of
// the table's "대학명" and "학과명"; rows without a department are skipped).
// Score = department similarity × 0.75 + university similarity × 0.25
// (0 for an empty wished university) + 0.15 when the row's university is a
// common value. One entry per university and department (comparison forms)
// is kept, the best-scoring, the earlier row on a tie; equal scores keep the
// order in which their entries first appeared.
Json build_ai_candidate_pairs(const HeaderTable& table, std::string_view university,
                              std::string_view department, std::size_t limit = AI_CANDIDATE_LIMIT);

// One distinct university and department of a database: the display texts of
// its first row and their comparison forms. Scores depend on the comparison
// forms only, so a run that ranks candidates for many wishes reads the table
// once with distinct_candidate_entries and ranks these.
struct CandidateEntry {
  std::string university;
  std::string department;
  std::string university_key;
  std::string department_key;
};

// The distinct entries of the table's rows that have a department, in the
// order of their first rows.
std::vector<CandidateEntry> distinct_candidate_entries(const HeaderTable& table);

// build_ai_candidate_pairs over entries made by distinct_candidate_entries.
Json build_ai_candidate_pairs(const std::vector<CandidateEntry>& entries, std::string_view university,
                              std::string_view department, std::size_t limit = AI_CANDIDATE_LIMIT);

// The prompt of the task "recommendation_match" for a wish (inserted as
// given; student data for the leak check) and the candidate array
// (reference).
AiPrompt build_recommendation_match_ai_prompt(std::string_view university, std::string_view department,
                                              const Json& candidates);
// Its text.
std::string build_recommendation_match_prompt(std::string_view university, std::string_view department,
                                              const Json& candidates);

// Asks the proxy which candidate means the wished university and department.
// Answers:
// - {} when AI matching is not enabled (is_ai_matching_enabled) or
//   `candidates` is empty; nothing is sent;
// - the proxy's result object unchanged (`matched`, `university`,
//   `department`, `confidence`, `reason`, and whatever else it sends);
// - {"matched": false, "error": message} when the request fails. The failure
//   opens `circuit` when one is given; while the circuit is open, nothing is
//   sent and the answer carries the circuit's first message;
// - {"matched": false, "error": the leak message} when the wish names a
//   student of `guard` (the run's students): nothing is sent and the
//   circuit stays as it was.
// Never throws.
Json ai_match_university_department(const Json& ai_settings, std::string_view university,
                                    std::string_view department, const Json& candidates,
                                    AiRunCircuit* circuit = nullptr,
                                    const StudentLeakGuard& guard = StudentLeakGuard::nobody());

}  // namespace agent::analyzer
