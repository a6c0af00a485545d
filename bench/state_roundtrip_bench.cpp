// Load, change one key and save a project state of about 7 MB (the stored
// results of 1,000 students), against python3's json module doing the same
// with the same file in the same run.
//
//   build/bench/state_roundtrip_bench [ROUNDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "agent/platform/atomic_file.h"
#include "agent/core/json.h"
#include "agent/platform/random.h"
#include "agent/project_store/project_store.h"

namespace fs = std::filesystem;
using agent::Json;

namespace {

Json synthetic_state(int students) {
  Json state = {{"schema_version", "1.0"}, {"project", {{"id", "bench"}, {"name", "성능 측정"}}}};
  Json overall = Json::array();
  Json details = Json::array();
  Json attention = Json::array();
  const char* courses[] = {"문학", "대수", "미적분Ⅰ", "영어Ⅰ", "물리학", "화학", "생명과학", "지구과학", "한국사", "정보"};
  for (int i = 0; i < students; ++i) {
    const std::string id = std::to_string(20101 + i);
    Json taken = Json::array();
    for (const char* course : courses) taken.push_back(course);
    overall.push_back({{"학번", id},
                       {"이름", "학생" + std::to_string(i)},
                       {"진로희망", "소프트웨어 개발자"},
                       {"희망대학", "한국대학교"},
                       {"희망학과", "컴퓨터공학과"},
                       {"판정", i % 7 == 0 ? "확인필요" : "적합"},
                       {"이수학점", 120 + i % 30},
                       {"계획학점", 54},
                       {"추천과목충족률", 75.0},
                       {"사유", "선택과목 수가 부족합니다. 추천과목 중 미적분Ⅱ, 기하를 신청하지 않았습니다."},
                       {"이수과목", agent::dump_cell_json(taken)},
                       {"신청과목", agent::dump_cell_json(taken)}});
    for (int d = 0; d < 24; ++d) {
      details.push_back({{"학번", id},
                         {"이름", "학생" + std::to_string(i)},
                         {"대학", "한국대학교"},
                         {"학과", "컴퓨터공학과"},
                         {"추천과목", courses[d % 10]},
                         {"구분", d % 2 ? "핵심" : "권장"},
                         {"이수여부", d % 3 ? "이수" : "미이수"},
                         {"비고", "2학년 2학기 개설"}});
    }
    if (i % 7 == 0) attention.push_back({{"학번", id}, {"사유", "선이수 과목을 이수하지 않았습니다."}});
  }
  state["analysis_results"] = {{"확인필요학생", attention}, {"위계오류", Json::array()}, {"전체결과", overall},
                               {"추천과목상세", details}, {"미매칭자료", Json::array()}};
  state["analysis_summary"] = {{"students", students}};
  return state;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  const fs::path root = fs::temp_directory_path() / ("state-bench-" + agent::random_hex(6));
  agent::ProjectStore store(root);
  Json state = synthetic_state(1000);
  store.save_state("bench", state);
  const fs::path state_file = store.state_path("bench");
  const double megabytes = static_cast<double>(fs::file_size(state_file)) / (1024.0 * 1024.0);

  auto start = std::chrono::steady_clock::now();
  for (int round = 0; round < rounds; ++round) {
    Json loaded = store.load_state("bench");
    loaded["analysis_summary"]["round"] = round;
    store.save_state("bench", loaded);
  }
  const double ours = seconds_since(start) / rounds;

  // Where the time goes: parsing into the document, and writing it out.
  const std::string text = agent::read_file_bytes(state_file);
  start = std::chrono::steady_clock::now();
  for (int round = 0; round < rounds; ++round) agent::parse_json(text);
  const double parse = seconds_since(start) / rounds;
  const Json document = agent::parse_json(text);
  start = std::chrono::steady_clock::now();
  for (int round = 0; round < rounds; ++round) agent::dump_stored_json(document);
  const double dump = seconds_since(start) / rounds;

  // The peer: python3's json module, load + change + dump + atomic rename.
  const fs::path script = root / "peer.py";
  std::ofstream(script) << "import json, os, sys, time\n"
                           "path = sys.argv[1]; rounds = int(sys.argv[2])\n"
                           "start = time.perf_counter()\n"
                           "for r in range(rounds):\n"
                           "    with open(path, encoding='utf-8') as f: state = json.load(f)\n"
                           "    state['analysis_summary']['round'] = r\n"
                           "    tmp = path + '.tmp'\n"
                           "    with open(tmp, 'w', encoding='utf-8') as f: json.dump(state, f, ensure_ascii=False, indent=2)\n"
                           "    os.replace(tmp, path)\n"
                           "print((time.perf_counter() - start) / rounds)\n";
  const std::string command = "python3 '" + script.string() + "' '" + state_file.string() + "' " + std::to_string(rounds);
  double peer = 0;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    if (std::fscanf(pipe, "%lf", &peer) != 1) peer = 0;
    pclose(pipe);
  }

  std::printf("project state: %.1f MB, %d rounds of load + change one key + save\n", megabytes, rounds);
  std::printf("  local agent (simdjson -> ordered_json, atomic save): %8.1f ms per round\n", ours * 1000);
  std::printf("    of which parse %.1f ms, serialise %.1f ms, the rest file writes\n", parse * 1000, dump * 1000);
  if (peer > 0) {
    std::printf("  python3 json module (same file, same steps):        %8.1f ms per round\n", peer * 1000);
    std::printf("  ratio python / agent: %.2fx\n", peer / ours);
  } else {
    std::printf("  python3 peer did not run\n");
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
