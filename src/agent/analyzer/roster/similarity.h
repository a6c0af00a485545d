// How alike two texts are, for header words that are almost an alias.
//
// The ratio is the gestalt pattern-matching measure of Ratcliff and
// Obershelp: take the longest common run of characters, then do the same on
// what lies left of it and right of it in both texts, recursively; with M the
// characters matched in all runs, the ratio is 2M over the two lengths
// together. Ties between runs of equal length go to the run that starts
// earliest in the first text, then earliest in the second. No character is
// ignored as junk, however often it occurs. "학생번호" against "학번" is
// 2 × 2 / 6.
#pragma once

#include <string_view>

namespace agent::analyzer {

// The ratio of two UTF-8 texts, compared by code point: 1 for two empty
// texts, otherwise in [0, 1].
double similarity_ratio(std::string_view first, std::string_view second);
double similarity_ratio(std::u32string_view first, std::u32string_view second);

}  // namespace agent::analyzer
