// The results workbook of a school year against openpyxl writing the same
// sheets with the same styling.
//
// The benchmark builds a synthetic project state as an analysis leaves it
// (overall rows with the engine's 51 columns, attention rows, hierarchy
// errors, recommendation details, problem rows, a curriculum), times the whole
// export (deriving the four sheets, styling, writing the workbook in memory),
// and in the same run hands the very sheets it wrote to
// bench/results_workbook_bench.py, which writes them with python3-openpyxl:
// same cells, header fill and font, alignment, frozen panes, auto-filter,
// row height and column widths, into memory. The peer gets its sheets ready
// made, so it is timed on writing alone. Prints seconds and bytes of both and
// the ratio.
//
// Usage: results_workbook_bench [students=1000] [runs=3]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/platform/atomic_file.h"
#include "agent/core/json.h"
#include "agent/platform/random.h"
#include "agent/exports/results_workbook.h"

namespace {

using agent::Json;

// The lengths of these three arrays (8, 14 and 9) are written out as moduli and loop bounds below.
// An entry added here stays unused until those numbers change, and an entry removed would make
// them read past the end.
const char* kNames[] = {"김하늘", "이바다", "박가람", "최나래", "정다온", "강라온", "조마루", "윤보람"};
const char* kCourses[] = {"미적분Ⅰ", "물리학",    "화학", "생명과학", "지구과학",    "확률과 통계",      "세계사",
                          "중국어Ⅰ", "음악 연주", "정보", "경제",     "윤리와 사상", "영어 독해와 작문", "기하"};
const char* kGroups[] = {"국어", "수학", "영어", "한국사", "사회", "과학", "체육", "예술", "교양"};

std::string course_list(int seed, int count) {
  std::string out;
  // The step 5 shares no factor with 14, so up to 14 courses come out without a repeat. Seed 0 and
  // count 3 pick the indices 0, 5 and 10: 미적분Ⅰ, 확률과 통계, 경제.
  for (int k = 0; k < count; ++k) out += (k ? ", " : "") + std::string(kCourses[(seed + k * 5) % 14]);
  return out;
}

std::string group_credits(int seed) {
  Json map = Json::object();
  // Credits run from 0 to 11 and wrap: seed 10 gives 10, 11, 0, 1 and so on. Different seeds
  // therefore give neighbouring students different cell texts.
  for (int g = 0; g < 9; ++g) map[kGroups[g]] = (seed + g) % 12;
  // The map is returned as JSON text, so the column holds a string and not a nested object.
  return agent::dump_cell_json(map);
}

Json overall_row(int index) {
  // "2", a three-digit class part from 100 to 111 and a number from 10 to 39: index 31 gives
  // "210111". The pattern starts over after 30 × 12 = 360 students, so in a larger run the id does
  // not identify a row.
  const std::string id = "2" + std::to_string(100 + index / 30 % 12) + std::to_string(10 + index % 30);
  // Two students in three need attention. The same flag sets the match rate, the missing courses,
  // the reason and the verdict, which keeps a row consistent; make_state picks the attention rows
  // by that verdict.
  const bool attention = index % 3 != 0;
  Json row = Json::object();
  row["학번"] = id;
  row["이름"] = kNames[index % 8];
  row["입학년도"] = 2024;
  row["현재학년"] = 1;
  row["신청대상학년"] = 2;
  row["진로희망"] = "의사";
  row["희망대학"] = "한국대학교";
  row["희망학과"] = "의예과";
  row["추천자료 매칭기준"] = "대학+학과";
  row["전체 추천과목수"] = 12;
  row["해당학년 추천과목수"] = 8;
  row["충족 과목수"] = 6 + index % 3;
  row["신청 포함수"] = 6 + index % 3;
  row["이번 신청 일치율(%)"] = attention ? 75.0 : 100.0;
  row["총 이수 예정 학점"] = 116;
  row["현재까지 이수 학점"] = 58;
  row["이수 예정 추가 학점"] = 58;
  row["현재까지 국수영 학점"] = 30;
  row["이수 예정 국수영 학점"] = 24;
  // The four credit maps of a row use the seeds index, index + 3, index + 1 and index + 2, so they
  // differ from each other.
  row["현재 교과군별 학점"] = group_credits(index);
  row["이수 예정 교과군별 학점"] = group_credits(index + 3);
  row["학교지정과목학년별"] = "{\"1\": [\"공통국어1\", \"공통수학1\", \"통합사회\"], \"2\": [\"문학\"], \"3\": []}";
  row["향후학교지정이수과목"] = "문학";
  row["졸업학점 점검대상"] = "";
  row["졸업 교과 총학점 기준"] = 174;
  row["졸업 총학점 부족"] = 0;
  row["졸업학점부족"] = false;
  row["부족 교과군"] = "";
  row["졸업기준 교과군별 학점"] = group_credits(index + 1);
  row["교과군별 이수 예정 학점"] = group_credits(index + 2);
  row["과목별 이수 학점"] = "{\"미적분Ⅰ\": 4, \"물리학\": 4, \"화학\": 4, \"문학\": 4}";
  row["선택군 오류"] = index % 7 == 0;
  row["선택군 오류 상세"] = "[]";
  // Filled under the same condition as the error flag above, index % 7 == 0; change both together.
  row["선택군 오류 요약"] = index % 7 == 0 ? "과학탐구 부족 (선택 1과목 / 허용 2~3과목 / 학점 4/8)" : "";
  row["학점 정보 없는 과목"] = "";
  row["국수영 산정 기준 총학점"] = 174;
  row["국수영 이수 예정 학점"] = 54;
  row["국수영 허용 학점"] = 87;
  row["국수영 초과 학점"] = 0;
  row["미신청 추천과목"] = attention ? course_list(index, 2) : "";
  // Must follow the same rule as make_state, which adds a hierarchy row for each student with i %
  // 5 == 0.
  row["위계오류수"] = index % 5 == 0 ? 1 : 0;
  // Calls course_list with the same arguments as the missing-courses column, so the reason names
  // the very courses listed there.
  row["확인 필요 사유"] = attention ? "추천과목 미신청: " + course_list(index, 2) + " / 추천과목 일치율 75.0%" : "";
  row["판정"] = attention ? "확인 필요" : "정상";
  row["누적 추천과목 충족률(%)"] = 66.7;
  row["기존이수과목"] = course_list(index + 1, 6);
  row["이번신청과목"] = course_list(index, 7);
  row["학교지정자동이수과목"] = "공통국어1, 공통수학1, 통합사회";
  row["신청대상학년지정과목"] = "문학";
  row["바넬과목"] = index % 4 == 1 ? "(바)천문학" : "";
  row["바넬학점"] = index % 4 == 1 ? 3 : 0;
  // A real JSON array, unlike the columns above that hold JSON as text, so the export also meets a
  // nested value.
  row["바넬과목정보"] = index % 4 == 1 ? Json::array({{{"과목", "천문학"}, {"학점", 3}}}) : Json::array();
  return row;
}

// Sizes follow from the student count: 1000 students give 1000 overall rows, 666 attention rows,
// 200 hierarchy errors, 10,000 recommendation details and 20 problem rows.
Json make_state(int students) {
  Json overall = Json::array(), attention = Json::array(), hierarchy = Json::array(), details = Json::array(),
       problems = Json::array();
  for (int i = 0; i < students; ++i) {
    Json row = overall_row(i);
    // The row is copied here because it is still needed below and for the overall list.
    if (row["판정"] != "정상") attention.push_back(row);
    if (i % 5 == 0) {
      hierarchy.push_back({{"학번", row["학번"]},
                           {"이름", row["이름"]},
                           {"입학년도", 2024},
                           {"현재학년", 1},
                           {"신청과목", "물리학Ⅱ"},
                           {"필요 선수과목", "물리학, 미적분Ⅰ"},
                           {"미이수 선수과목", "물리학"},
                           {"판정", "위계 확인 필요"}});
    }
    // Ten detail rows per student make this the longest list. (i + k) % 14 walks ten neighbouring
    // courses, so a student has no course twice.
    for (int k = 0; k < 10; ++k) {
      details.push_back({{"학번", row["학번"]},
                         {"이름", row["이름"]},
                         {"입학년도", 2024},
                         {"현재학년", 1},
                         {"신청대상학년", 2},
                         {"희망대학", "한국대학교"},
                         {"희망학과", "의예과"},
                         {"추천과목", kCourses[(i + k) % 14]},
                         {"추천출처대학", "한국대학교"},
                         {"추천자료구분", "권장"},
                         {"추천매칭출처", "대학+학과"},
                         {"구분", "핵심"},
                         {"권장수강학년", "2"},
                         {"해당 교육과정 개설학년", "2, 3"},
                         {"기존이수", k % 3 == 0 ? "O" : ""},
                         {"학교지정자동이수", ""},
                         {"이번신청", k % 2 == 0 ? "O" : ""},
                         {"이번평가대상", "O"},
                         {"교육과정 이수구분", "학생선택"}});
    }
    if (i % 50 == 0) {
      problems.push_back({{"유형", "추천과목 미매칭"},
                          {"학번/값", row["학번"]},
                          {"이름", row["이름"]},
                          {"내용", "진로=의사, 대학=한국대학교, 학과=의예과"}});
    }
    // The move comes last: the lists above read the id and name from the row, and a moved-from row
    // would give them nulls.
    overall.push_back(std::move(row));
  }
  Json curriculum_details = Json::array();
  for (int c = 0; c < 40; ++c) {
    // The suffix c / 14 keeps the 40 course names distinct although only 14 base names exist: c =
    // 0 gives 미적분Ⅰ0 and c = 14 gives 미적분Ⅰ1.
    curriculum_details.push_back({{"이수구분", c % 3 == 0 ? "학생선택" : "학교지정"},
                                  {"과목", std::string(kCourses[c % 14]) + std::to_string(c / 14)},
                                  {"교과군", kGroups[c % 9]},
                                  {"학점", 4},
                                  {"개설학년", {1 + c % 3}}});
  }
  Json state = Json::object();
  state["project"] = {
      {"name", "2학년 선택과목 점검"}, {"school_name", "한빛고"}, {"admission_year", 2024}, {"target_grade", 2}};
  state["analysis_options"] = {{"mode", "full"}, {"use_ai_recommendation", false}};
  state["curriculum_snapshot"] = {{"details", curriculum_details}};
  state["graduation_credits"] = {{"국어", 8},  {"수학", 8},  {"영어", 8},  {"한국사", 6}, {"사회", 10},
                                 {"과학", 10}, {"체육", 10}, {"예술", 10}, {"교양", 16}};
  state["analysis_results"] = {{"확인필요학생", attention},
                               {"위계오류", hierarchy},
                               {"전체결과", overall},
                               {"추천과목상세", details},
                               {"미매칭자료", problems}};
  state["analysis_basis"] = {{"school_name", "한빛고"},
                             {"admission_year", 2024},
                             {"current_grade", 1},
                             {"target_grade", 2},
                             {"curriculum_version", "2024.1"},
                             {"analyzer_version", "3.1.0"},
                             {"recommendation_version", "2025-03"},
                             {"recommendation_source", "central"},
                             {"analyzed_at", "2025-03-01T09:05:07+00:00"}};
  return state;
}

// The sheets as the peer writes them: names, rows (header first), widths.
Json peer_input(const Json& state) {
  Json sheets = Json::array();
  // Runs the same deriving and styling steps as the breakdown in main, so the peer writes the
  // cells and widths that this code produces itself.
  for (auto& sheet : agent::exports::format_result_workbook(agent::exports::build_result_sheets(state))) {
    Json rows = Json::array();
    for (auto& row : sheet.rows) rows.push_back(Json(row));
    sheets.push_back({{"name", sheet.name}, {"rows", std::move(rows)}, {"widths", sheet.column_widths}});
  }
  return sheets;
}

std::filesystem::path peer_script(const char* argv0) {
  // Beside the sources (bench/), found from the build folder or the working folder.
  for (std::filesystem::path folder : {std::filesystem::path(argv0).parent_path() / ".." / ".." / "bench",
                                       std::filesystem::current_path() / "bench", std::filesystem::current_path()}) {
    // The candidates fit a start from build/bench, from the repository and from bench/ itself; the
    // first folder that holds the script wins.
    if (std::filesystem::exists(folder / "results_workbook_bench.py")) return folder / "results_workbook_bench.py";
  }
  // With no script found, the bare name makes python fail, which run_peer reports as negative
  // seconds, so the benchmark still ends normally.
  return "results_workbook_bench.py";
}

// Best seconds and bytes of the peer, or seconds < 0 when it could not run.
std::pair<double, long> run_peer(const std::filesystem::path& script, const std::filesystem::path& input, int runs) {
  // The path is fixed to the system's python3, because a distribution package such as
  // python3-openpyxl installs for that interpreter and not for another one on the PATH.
  const std::string command =
      "/usr/bin/python3 '" + script.string() + "' '" + input.string() + "' " + std::to_string(runs);
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, 0};
  double seconds = -1;
  long bytes = 0;
  // The script has to print seconds and bytes first, such as "5.250 812345". Any other output
  // leaves fewer than two values read and voids the result.
  if (std::fscanf(pipe, "%lf %ld", &seconds, &bytes) != 2) seconds = -1;
  // pclose waits for the script and returns its exit status; a failure voids the figures even if
  // they were read correctly.
  if (pclose(pipe) != 0) seconds = -1;
  return {seconds, bytes};
}

}  // namespace

int main(int argc, char** argv) {
  // Both arguments are raised to at least 1: without a run, best would stay at 1e300, and without
  // a student there would be nothing to export.
  const int students = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const Json state = make_state(students);

  double best = 1e300;
  size_t bytes = 0;
  for (int r = 0; r < runs; ++r) {
    auto start = std::chrono::steady_clock::now();
    const std::string workbook = agent::exports::build_results_workbook(state);
    // The clock is read while the workbook still exists, so freeing it is not part of the time.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, seconds);
    bytes = workbook.size();
  }
  // Where the time goes, from one more run.
  auto t0 = std::chrono::steady_clock::now();
  // These three parts come from a single run, so their sum need not match the best time printed
  // above them.
  auto derived = agent::exports::build_result_sheets(state);
  auto t1 = std::chrono::steady_clock::now();
  // derived is handed over and must not be used after this line.
  auto styled = agent::exports::format_result_workbook(std::move(derived));
  auto t2 = std::chrono::steady_clock::now();
  agent::platform::write_styled_xlsx(styled);
  auto t3 = std::chrono::steady_clock::now();
  auto secs = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };

  size_t cells = 0;
  // Built after the timed parts, so preparing the peer's input counts for neither side.
  const Json sheets = peer_input(state);
  for (const Json& sheet : sheets) {
    // Header rows are counted too. Both rates divide this one count by their own seconds, which
    // makes them comparable.
    for (const Json& row : sheet["rows"]) cells += row.size();
  }
  std::printf("results workbook: %d students, %zu sheets, %zu cells, best of %d runs\n", students, sheets.size(), cells,
              runs);
  std::printf("  ours (libxlsxwriter, whole export): %.3f s, %zu bytes, %.0f cells/s\n", best, bytes, cells / best);
  std::printf("    of which: sheets %.3f s, styling %.3f s, writing %.3f s\n", secs(t0, t1), secs(t1, t2),
              secs(t2, t3));

  const auto folder = std::filesystem::temp_directory_path() / ("results-workbook-bench-" + agent::random_hex(4));
  std::filesystem::create_directories(folder);
  const auto input = folder / "sheets.json";
  // The file must be complete before run_peer starts the script, which gets its path as an
  // argument.
  agent::write_file_atomically(input, agent::dump_compact_json(sheets));
  const auto [peer_seconds, peer_bytes] = run_peer(peer_script(argv[0]), input, runs);
  // Removed before the result is checked, so the early return below leaves no folder behind
  // either.
  std::filesystem::remove_all(folder);
  if (peer_seconds < 0) {
    std::printf("  peer (openpyxl): did not run (/usr/bin/python3 with python3-openpyxl missing?)\n");
    // The peer is optional: our own figures are already printed, so its absence is not a failure.
    return 0;
  }
  std::printf("  peer (openpyxl, writing only):      %.3f s, %ld bytes, %.0f cells/s\n", peer_seconds, peer_bytes,
              cells / peer_seconds);
  // Peer seconds over ours: 6.0 s against 0.5 s prints 12.0. The sizes divide the other way round,
  // so 450,000 bytes against 500,000 prints 0.90, and the casts keep that from becoming an integer
  // 0.
  std::printf("  ratio: ours is %.1f times as fast as the peer; file size %.2f of the peer's\n", peer_seconds / best,
              static_cast<double>(bytes) / static_cast<double>(peer_bytes));
  return 0;
}
