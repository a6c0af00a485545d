// roster_long_texts_bench: layout detection of a roster whose first rows are
// full of long texts.
//
// A workbook keeps a repeated text once, so a file of a few kilobytes can put
// the same long note into thousands of cells above the header. Detection
// compares each of these header texts with every alias; the comparison must
// not grow with the text's length once the text is too long to resemble an
// alias. The benchmark writes ROWS rows of COLUMNS cells holding one note of
// LENGTH characters, then the header 학번, 이름 and a few students, and times
//   - the limit that cannot be beaten: reading the sheet (read_all_sheets),
//   - detect_student_upload_layout,
// printing both times and their ratio. Goal: detection under 1 s. (It cannot
// come near the reading: every candidate carries its columns' sample texts,
// so the long note is copied once per candidate and preview row.) Each time
// is the best of RUNS runs after one warm-up run.
//
// usage: roster_long_texts_bench [ROWS=50] [COLUMNS=100] [LENGTH=8000] [RUNS=3]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/analyzer/roster/layout_detection.h"
#include "agent/platform/random.h"
#include "agent/platform/spreadsheet/workbook_reader.h"
#include "agent/platform/xlsx_writer.h"

#include "best_time.h"

namespace {

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 50;
  const int columns = argc > 2 ? std::atoi(argv[2]) : 100;
  const int length = argc > 3 ? std::atoi(argv[3]) : 8000;
  const int runs = argc > 4 ? std::atoi(argv[4]) : 3;
  const auto folder = std::filesystem::temp_directory_path() / ("roster-long-bench-" + agent::random_hex(8));
  std::filesystem::create_directories(folder);
  const auto file = folder / "roster.xlsx";

  std::string note = "학";
  while (static_cast<int>(note.size()) < length * 3) note += "가";
  std::vector<std::vector<agent::Json>> sheet(static_cast<size_t>(rows), std::vector<agent::Json>(columns, note));
  sheet.push_back({"학번", "이름"});
  for (int i = 0; i < 5; ++i) sheet.push_back({20101 + i, "김철수"});
  agent::platform::write_xlsx_workbook(file, {{"명단", sheet}});
  const auto bytes = std::filesystem::file_size(file);

  agent::Json detection;
  const double read = bench::best_seconds(runs, [&] { agent::platform::read_all_sheets(file); });
  const double detect = bench::best_seconds(runs, [&] { detection = agent::analyzer::detect_student_upload_layout(file); });
  std::filesystem::remove_all(folder);

  std::printf("%d rows of %d cells holding a %d-character note (%ju-byte file), best of %d runs\n", rows, columns,
              length, static_cast<uintmax_t>(bytes), runs);
  std::printf("  limit  read_all_sheets            %8.1f ms\n", read * 1e3);
  std::printf("  detect_student_upload_layout      %8.1f ms  ratio %.2f (goal: under 1 s)\n", detect * 1e3,
              detect / read);
  std::printf("  best candidate: row %d, score %.2f\n", detection["best_candidate"]["excel_header_row"].get<int>(),
              detection["best_candidate"]["score"].get<double>());
  return 0;
}
