// AnalyzerEngine: the analysis of a grade's students as a replaceable part.
//
// The analysis rules change more often than the agent is reinstalled, so the
// analysis sits behind this one narrow interface: files in, a JSON options
// object in, the five result tables out as JSON, with a progress callback
// on the way. The built-in engine (builtin_engine.h) implements it; an
// engine loaded at run time through the C ABI of engines/ can take its
// place, and the analysis run never knows which one it talks to.
//
// Everything an engine needs arrives here; it keeps no state between calls
// except what its options name (the AI match cache file). Every other
// operation of the analyzer (inspections, validations, text forms, AI
// extraction) always comes from the built-in code, whichever engine is
// active.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/core/json.h"

namespace agent::analyzer {

// The files of one analysis. The roster and course files are the normalised
// workbooks the project store writes (sheets of 학번, 이름, ... and of 학번,
// 이름, 과목명, one course per row); the curriculum and hierarchy files are
// JSON documents keyed by admission year.
struct AnalysisFiles {
  std::filesystem::path roster;
  std::vector<std::filesystem::path> completed;         // grade 1 before grade 2; may be empty
  std::optional<std::filesystem::path> applied;
  std::optional<std::filesystem::path> recommendation;  // required unless the mode is "mini"
  std::filesystem::path curricula;
  std::filesystem::path hierarchy;
  std::optional<std::filesystem::path> varnel;          // the joint-curriculum workbook
  // The university/department match cache; without one the engine uses
  // its own default file.
  std::optional<std::filesystem::path> ai_cache;
};

// The files as a JSON object {"roster", "completed" (array), "applied",
// "recommendation", "curricula", "hierarchy", "varnel", "ai_cache"}, paths
// as UTF-8 texts and absent ones null: the form the C ABI carries.
Json analysis_files_to_json(const AnalysisFiles& files);
// The reverse; a missing or null key gives an absent path, a single text
// under "completed" counts as one file. Throws Failure(input) when a
// present value is neither a text nor (for "completed") an array of texts.
AnalysisFiles analysis_files_from_json(const Json& files);

// Called before each student with (students done, students to analyse,
// "{name} 학생 분석 중...") and once at the end with (total, total, "분석 결과
// 정리 중..."). It runs on the analysing thread; an exception it throws ends
// the analysis with that failure.
using AnalysisProgress = std::function<void(int64_t current, int64_t total, const std::string& message)>;

class AnalyzerEngine {
 public:
  virtual ~AnalyzerEngine() = default;

  // Analyses the students of `files` and answers the result tables: an
  // object with the keys of schema::RESULT_TABLES, in that order, each an
  // array of row objects whose keys are the table's columns in order
  // (schema/result_tables.h; an empty table is an empty array).
  //
  // `options` is an object; every key is optional:
  //   ai_settings         the AI connection ({"enabled", "provider",
  //                       "proxy_url", "access_token", "model",
  //                       "confidence_threshold"}) or null
  //   target_grade        a number or text ("3", "3학년"), an array whose
  //                       first element counts, an object with
  //                       target_grade or grade; null: each student's
  //                       current grade + 1
  //   graduation_credits  graduation group to required credits, or null
  //   analysis_mode       "full" (the default) or "mini"
  //   student_ids         null to analyse everyone, or the student numbers
  //                       to re-analyse
  // `progress` may be empty.
  //
  // Throws Failure(input) with a Korean message for the teacher when an
  // input cannot be read or the analysis cannot be made; no partial tables
  // are answered then. A failed AI request never fails the analysis.
  // Threads may call analyze on one engine at the same time.
  virtual Json analyze(const AnalysisFiles& files, const Json& options, const AnalysisProgress& progress) const = 0;
};

}  // namespace agent::analyzer
