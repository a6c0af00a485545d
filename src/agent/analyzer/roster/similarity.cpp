#include "agent/analyzer/roster/similarity.h"

#include <string>
#include <vector>

#include "agent/core/utf8.h"

namespace agent::analyzer {
namespace {

struct Block {
  size_t first_start, second_start, size;
};

// The longest common run of a[alo, ahi) and b[blo, bhi). Walking a forwards
// and b forwards and keeping only strictly longer runs gives the earliest
// start in a, then in b, among runs of equal length.
Block longest_block(std::u32string_view a, std::u32string_view b, size_t alo, size_t ahi, size_t blo, size_t bhi,
                    std::vector<size_t>& previous, std::vector<size_t>& current) {
  Block best{alo, blo, 0};
  // previous[j + 1]: length of the common run ending at a[i - 1] and b[j].
  std::fill(previous.begin() + static_cast<std::ptrdiff_t>(blo),
            previous.begin() + static_cast<std::ptrdiff_t>(bhi) + 1, 0);
  for (size_t i = alo; i < ahi; ++i) {
    current[blo] = 0;
    for (size_t j = blo; j < bhi; ++j) {
      const size_t run = a[i] == b[j] ? previous[j] + 1 : 0;
      current[j + 1] = run;
      if (run > best.size) best = {i + 1 - run, j + 1 - run, run};
    }
    std::swap(previous, current);
  }
  return best;
}

size_t matched_characters(std::u32string_view a, std::u32string_view b, size_t alo, size_t ahi, size_t blo,
                          size_t bhi, std::vector<size_t>& previous, std::vector<size_t>& current) {
  if (alo >= ahi || blo >= bhi) return 0;
  const Block block = longest_block(a, b, alo, ahi, blo, bhi, previous, current);
  if (block.size == 0) return 0;
  return block.size +
         matched_characters(a, b, alo, block.first_start, blo, block.second_start, previous, current) +
         matched_characters(a, b, block.first_start + block.size, ahi, block.second_start + block.size, bhi,
                            previous, current);
}

}  // namespace

double similarity_ratio(std::u32string_view first, std::u32string_view second) {
  const size_t total = first.size() + second.size();
  if (total == 0) return 1.0;
  std::vector<size_t> previous(second.size() + 1, 0), current(second.size() + 1, 0);
  const size_t matched = matched_characters(first, second, 0, first.size(), 0, second.size(), previous, current);
  return 2.0 * static_cast<double>(matched) / static_cast<double>(total);
}

double similarity_ratio(std::string_view first, std::string_view second) {
  return similarity_ratio(utf8_decode(first), utf8_decode(second));
}

}  // namespace agent::analyzer
