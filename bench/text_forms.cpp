// How fast the comparison and display forms are, against the obvious way and
// against copying the bytes.
//
// normalize_text runs millions of times per analysis (every course, header
// and name comparison), so it is measured against two marks on the same mixed
// Korean and ASCII texts:
//   peer:  the obvious implementation: decode to code points, drop white
//          space and the three characters, re-encode, utf8proc_map with
//          UTF8PROC_CASEFOLD (one allocation per step);
//   limit: copying each text into a new std::string.
// It also times build_header_table over a 50,000 x 20 grid (display forms of
// a million cells for the blank-row filter) and find_excel_header_row.
#include <utf8proc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent/analyzer/reading/header_table.h"
#include "agent/core/text_forms.h"
#include "agent/core/utf8.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string obvious_normalize(std::string_view text) {
  std::u32string code_points = agent::utf8_decode(agent::trim_whitespace(text));
  std::u32string kept;
  for (char32_t cp : code_points) {
    if (agent::is_unicode_whitespace(cp) || cp == U'-' || cp == 0xB7 || cp == 0x318D) continue;
    kept.push_back(cp);
  }
  std::string encoded = agent::utf8_encode(kept);
  utf8proc_uint8_t* folded = nullptr;
  utf8proc_ssize_t length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(encoded.data()),
                                         static_cast<utf8proc_ssize_t>(encoded.size()), &folded, UTF8PROC_CASEFOLD);
  std::string out = length < 0 ? std::string() : std::string(reinterpret_cast<char*>(folded), length);
  std::free(folded);
  return out;
}

}  // namespace

int main() {
  const std::vector<std::string> samples = {
      "20101", " 김철수 ", "미적분Ⅰ", "기술·가정", "Student-ID", "확률과 통계", "영어 독해와 작문",
      "서울대학교", "컴퓨터공학과", "2024", "물리학Ⅱ", "ＡＩ 기초", "course", "사회문제 탐구", "3.5", "",
  };
  std::vector<std::string> texts;
  for (int i = 0; i < 62'500; ++i) {
    for (const auto& sample : samples) texts.push_back(sample);
  }
  const double calls = static_cast<double>(texts.size());
  size_t sink = 0;

  for (const auto& text : texts) {
    if (agent::normalize_text(text) != obvious_normalize(text)) {
      std::fprintf(stderr, "normalize_text and the obvious form disagree on \"%s\"\n", text.c_str());
      return 1;
    }
  }

  auto start = Clock::now();
  for (const auto& text : texts) sink += agent::normalize_text(text).size();
  double ours = seconds_since(start);

  start = Clock::now();
  for (const auto& text : texts) sink += obvious_normalize(text).size();
  double peer = seconds_since(start);

  start = Clock::now();
  for (const auto& text : texts) sink += std::string(text.data(), text.size()).size();
  double copy = seconds_since(start);

  start = Clock::now();
  for (const auto& text : texts) sink += agent::display_text(text).size();
  double display = seconds_since(start);

  std::printf("texts: %zu (16 mixed Korean and ASCII samples)\n", texts.size());
  std::printf("normalize_text:        %7.1f ns/text\n", ours / calls * 1e9);
  std::printf("peer (obvious utf8proc): %5.1f ns/text   ratio peer/ours %.1fx\n", peer / calls * 1e9, peer / ours);
  std::printf("limit (copy the bytes): %6.1f ns/text   ratio ours/limit %.1fx\n", copy / calls * 1e9, ours / copy);
  std::printf("display_text:          %7.1f ns/text   ratio display/limit %.1fx\n", display / calls * 1e9,
              display / copy);

  // A 50,000-row grid of 20 columns behind a title row, with a header row.
  agent::analyzer::CellGrid grid;
  grid.push_back(std::vector<std::string>(20, ""));
  grid[0][0] = "2025학년도 과목 신청";
  std::vector<std::string> header = {"학번", "이름", "학년", "반", "번호"};
  while (header.size() < 20) header.push_back("과목" + std::to_string(header.size()));
  grid.push_back(header);
  for (int r = 0; r < 50'000; ++r) {
    std::vector<std::string> row;
    for (int c = 0; c < 20; ++c) row.push_back(r % 97 == 0 ? " " : samples[(r + c) % samples.size()]);
    grid.push_back(std::move(row));
  }
  start = Clock::now();
  size_t header_row = agent::analyzer::find_excel_header_row(grid);
  double detect = seconds_since(start);
  start = Clock::now();
  agent::analyzer::HeaderTable copied = agent::analyzer::build_header_table(grid);
  double build_copy = seconds_since(start);
  start = Clock::now();
  agent::analyzer::HeaderTable moved = agent::analyzer::build_header_table(std::move(grid));
  double build_move = seconds_since(start);
  std::printf("grid 50,000 x 20: header row %zu found in %.3f ms; table built in %.1f ms (copying), %.1f ms (moving)"
              ", %zu rows\n",
              header_row, detect * 1e3, build_copy * 1e3, build_move * 1e3, moved.row_count());
  return sink == 0 && copied.row_count() == 0 ? 1 : 0;
}
