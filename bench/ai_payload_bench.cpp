// Anonymised AI payloads of a school year and the leak check that every one
// of them must pass before it is sent, against building the payload alone.
//
// Direct extraction sends the anonymised rows of a whole course sheet: for
// 600 students with three course rows each, the builder reads the sheet,
// draws tokens, replaces every number, name and contact detail in every
// cell, and serialises the payload. The leak check then searches that text
// for all 600 numbers and names in every form. The benchmark builds the
// workbook once, then times (1) the whole builder as the extraction calls
// it, check included, (2) the payload alone (token maps, the anonymiser over
// every cell, serialisation), (3) the check alone on the built payload, and
// the structure sample with its check. Goal: the check costs at most the
// payload's own building time (ratio <= 1).
//
// Usage: ai_payload_bench [students=600] [rounds=5]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent/analyzer/ai/ai_prompt.h"
#include "agent/analyzer/ai/anonymizers.h"
#include "agent/analyzer/ai/completed_fallback_payload.h"
#include "agent/analyzer/ai/completed_structure_sample.h"
#include "agent/analyzer/ai/leak_guard.h"
#include "agent/analyzer/ai/student_tokens.h"
#include "agent/platform/scratch_folder.h"
#include "agent/core/text_forms.h"
#include "agent/platform/spreadsheet/workbook_reader.h"
#include "agent/platform/xlsx_writer.h"

namespace {

using agent::Json;
using namespace agent::analyzer;
using Clock = std::chrono::steady_clock;

double milliseconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

const char* kSurnames[] = {"김", "이", "박", "최", "정", "강", "조", "윤", "장", "임"};
const char* kGiven[] = {"하", "솔", "윤", "서", "준", "민", "지", "현", "우", "빈", "도", "아", "결", "온"};
const char* kCourses[] = {"문학", "대수", "물리학Ⅰ", "화학Ⅰ", "생명과학Ⅰ", "지구과학Ⅰ", "정보", "한문"};

}  // namespace

int main(int argc, char** argv) {
  const int students = argc > 1 ? std::atoi(argv[1]) : 600;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;

  Json records = Json::array();
  std::vector<std::vector<Json>> rows = {{"2학년 기이수 과목"}, {"학번", "이름", "과목", "학점", "비고"}};
  for (int s = 0; s < students; ++s) {
    const std::string number = std::to_string(20101 + (s / 30) * 100 + s % 30);
    const std::string name = std::string(kSurnames[s % 10]) + kGiven[(s / 10) % 14] + kGiven[(s / 140) % 14];
    records.push_back({{"student_id", number}, {"name", name}});
    for (int c = 0; c < 3; ++c) {
      // Notes name the student beyond the rows the structure sample shows
      // (a sample holding a name inside a text is refused, as it should be).
      const std::string named = s >= 20 ? " (" + name + " 전입, " + number + "번)" : "";
      const std::string note = c == 0 ? "연락 010-" + std::to_string(2000 + s) + "-5678" + named : "이수 완료";
      rows.push_back({c == 0 ? Json(number) : Json(""), c == 0 ? Json(name) : Json(""), kCourses[(s + c) % 8], 4, note});
    }
  }
  agent::ScratchFolder folder(std::filesystem::temp_directory_path(), "ai-payload-bench-");
  const auto file = folder.path() / "courses.xlsx";
  agent::platform::write_xlsx_workbook(file, {{"기이수", rows}});
  const Json curriculum = {{"details", Json::array()}};

  double whole = 0, payload_only = 0, check_only = 0, sample_with_check = 0;
  size_t payload_bytes = 0;
  for (int round = 0; round < rounds; ++round) {
    const auto t0 = Clock::now();
    const Json built = build_anonymized_completed_fallback_payload(file, records, curriculum, 2);
    const auto t1 = Clock::now();

    // The payload alone, from the cells already read: token maps, the
    // anonymiser over every cell, the JSON and its text.
    const auto grid = agent::platform::read_sheet(file, 0);
    const auto t2 = Clock::now();
    const StudentTokenMaps maps = StudentTokenMaps::create(records);
    Json out_rows = Json::array();
    for (size_t r = 2; r < grid.rows.size(); ++r) {
      Json cells = Json::array();
      for (size_t c = 2; c < grid.rows[r].size(); ++c) {
        cells.push_back({{"excel_column", agent::excel_column_label(c)},
                         {"value", anonymize_text_for_ai(grid.rows[r][c], maps)}});
      }
      out_rows.push_back({{"student_token", maps.tokens()[(r - 2) / 3]}, {"source_excel_row", r + 1}, {"cells", cells}});
    }
    const std::string text = prompt_json(Json{{"rows", out_rows}});
    const auto t3 = Clock::now();

    assert_anonymized_completed_payload(built["public_payload"], records);
    const auto t4 = Clock::now();

    const Json sample = build_completed_structure_payload(file, records, curriculum, 2, Json::object());
    assert_anonymized_completed_payload(sample["public_payload"], records);
    const auto t5 = Clock::now();

    whole += milliseconds(t0, t1);
    payload_only += milliseconds(t2, t3);
    check_only += milliseconds(t3, t4);
    sample_with_check += milliseconds(t4, t5);
    payload_bytes = prompt_json(built["public_payload"]).size();
    (void)text;
  }
  whole /= rounds;
  payload_only /= rounds;
  check_only /= rounds;
  sample_with_check /= rounds;

  std::printf("students: %d, course rows: %d, payload: %.0f KB\n", students, students * 3, payload_bytes / 1024.0);
  std::printf("stage-4 payload from the workbook, check included: %.1f ms\n", whole);
  std::printf("peer, building the payload alone (tokens, anonymiser, JSON text): %.1f ms\n", payload_only);
  std::printf("leak check of the payload (%d numbers and names in every form): %.1f ms\n", students, check_only);
  std::printf("ratio check / payload building: %.2f (goal: at most 1)\n", check_only / payload_only);
  std::printf("structure sample with its check: %.1f ms\n", sample_with_check);
  return 0;
}
