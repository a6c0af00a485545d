// Course header mapping: pairing the course texts of a sheet that are not
// curriculum names as written (abbreviations, other spacing, extra marks)
// with the curriculum's courses, by asking the language model.
//
// Only the course texts and the curriculum's course names are sent. A text
// that names a student (a course cell holding a name or number) is dropped
// before the question is built, and the gateway's leak check looks at the
// rest again. Pairings that survive the local checks form the mapping.
//
// Pure apart from the proxy call; thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

#include "agent/core/json.h"

namespace agent::analyzer {

class StudentLeakGuard;

inline constexpr std::string_view AI_TASK_COMPLETED_COURSE_NAMES = "completed_course_names";

// The prompt text for the source texts and course names (both arrays of
// texts).
std::string build_course_header_mapping_prompt(const Json& source_texts, const Json& course_names);

// map_completed_course_headers_with_ai: answers {"mapping": {normalised
// source text: curriculum course name}, "sent": the texts sent}. Nothing is
// sent, and the mapping is empty, when no text is left or the grade has no
// curriculum course. A pairing is kept only for a text that was sent, with
// `matched` true, a confidence of at least `confidence_threshold` (a whole
// number; "85.5" counts as 0) and a curriculum course as its name. Fails
// when the proxy call fails.
Json map_completed_course_headers_with_ai(const Json& source_texts, const Json& curriculum, int64_t grade,
                                          const Json& ai_settings, const StudentLeakGuard& guard,
                                          int64_t confidence_threshold = 70);

}  // namespace agent::analyzer
