// roster_bench: layout detection and inspection of a large student roster.
//
// A roster must answer at once however long it is: detection scores only
// the first rows of each sheet, and inspection walks the rows once. The
// benchmark writes a roster of ROWS students (title and note above the
// header, 학년/반/번호 split numbers and a 학번 column, wishes; plus a cover
// sheet), then times
//   - the limit that cannot be beaten: reading every sheet into cell grids
//     (read_all_sheets), which both operations start with,
//   - detect_student_upload_layout,
//   - inspect_student_base with the confirmed layout,
// and prints each time, its ratio to the reading alone, and the time the
// operation adds on top of the reading. Goal: detection within 1.2 times the
// reading, inspection within 2 times, both under 1 s for 10,000 students.
// Each time is the best of RUNS runs after one warm-up run.
//
// usage: roster_bench [ROWS=10000] [RUNS=5]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/analyzer/roster/layout_detection.h"
#include "agent/analyzer/roster/student_base.h"
#include "agent/platform/random.h"
#include "agent/platform/spreadsheet/workbook_reader.h"
#include "agent/platform/xlsx_writer.h"

#include "best_time.h"

namespace {

using agent::Json;

void write_roster(const std::filesystem::path& file, int rows) {
  const char* family[] = {"김", "이", "박", "최", "정", "강", "조", "윤", "장", "임"};
  const char* given[] = {"하늘", "바다", "가람", "나래", "다온", "라온", "마루", "보람", "새봄", "아라"};
  const char* universities[] = {"가나대학교", "다라대학교", "마바대학교", ""};
  const char* majors[] = {"의예과", "컴퓨터공학과", "경영학과", "국어교육과", ""};
  std::vector<std::vector<Json>> roster = {
      {"2025학년도 2학년 진로 희망 조사"},
      {"※ 담임 확인 후 제출"},
      {},
      {"학년", "반", "번호", "학번", "이름", "입학년도", "현재학년", "진로희망", "희망대학", "희망학과"}};
  for (int i = 0; i < rows; ++i) {
    const int class_number = 1 + i / 40 % 99, number = 1 + i % 40;
    const std::string id = "2" + std::string(class_number < 10 ? "0" : "") + std::to_string(class_number) +
                           (number < 10 ? "0" : "") + std::to_string(number);
    roster.push_back({2, class_number, number, id, std::string(family[i % 10]) + given[i / 10 % 10], 2024, 2,
                      "진로 " + std::to_string(i % 7), universities[i % 4], majors[i % 5]});
  }
  agent::platform::write_xlsx_workbook(file, {{"표지", {{"진로 희망 조사"}, {"교무부"}}}, {"명단", roster}});
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const auto folder = std::filesystem::temp_directory_path() / ("roster-bench-" + agent::random_hex(8));
  std::filesystem::create_directories(folder);
  const auto file = folder / "roster.xlsx";
  write_roster(file, rows);

  agent::analyzer::StudentInspectionOptions options;
  options.expected_admission_year = 2024;
  options.expected_grade = 2;
  options.sheet = std::string("명단");
  options.header_row = 3;
  options.column_mapping = agent::parse_json(R"({"id_mode": "single", "student_id": 3, "name": 4})");

  size_t cells = 0;
  Json detection, inspection;
  const double read = bench::best_seconds(runs, [&] {
    cells = 0;
    for (const auto& sheet : agent::platform::read_all_sheets(file)) {
      cells += sheet.rows.size() * (sheet.rows.empty() ? 0 : sheet.rows[0].size());
    }
  });
  const double detect = bench::best_seconds(runs, [&] { detection = agent::analyzer::detect_student_upload_layout(file); });
  const double inspect = bench::best_seconds(runs, [&] { inspection = agent::analyzer::inspect_student_base(file, options); });
  std::filesystem::remove_all(folder);

  std::printf("roster of %d students (%zu cells), best of %d runs\n", rows, cells, runs);
  std::printf("  limit  read_all_sheets            %8.1f ms\n", read * 1e3);
  std::printf("  detect_student_upload_layout      %8.1f ms  ratio %.2f  (+%.1f ms over reading)\n", detect * 1e3,
              detect / read, (detect - read) * 1e3);
  std::printf("  inspect_student_base              %8.1f ms  ratio %.2f  (+%.1f ms over reading)\n", inspect * 1e3,
              inspect / read, (inspect - read) * 1e3);
  std::printf("  best candidate: sheet %s, row %d, score %.2f, mode %s; %d students inspected\n",
              detection["best_candidate"]["sheet_name"].get<std::string>().c_str(),
              detection["best_candidate"]["excel_header_row"].get<int>(),
              detection["best_candidate"]["score"].get<double>(),
              detection["best_candidate"]["suggested_mapping"]["id_mode"].get<std::string>().c_str(),
              inspection["student_count"].get<int>());
  return 0;
}
