// The whole analysis run over HTTP (normalised workbooks written, engine,
// results stored) for 1,000 and 5,000 synthetic students, against the
// floor: the time our reader alone needs to read the run's input
// workbooks. Prints time, time per student and peak memory of each size.
//
//   build/bench/analysis_run_bench [SIZES...]     default: 1000 5000
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "agent/core/json.h"
#include "agent/platform/spreadsheet/workbook_reader.h"
#include "agent/platform/xlsx_writer.h"
#include "agent/server/http/agent_server.h"
#include "agent/server/agent_services.h"

#include "served_agent.h"

namespace fs = std::filesystem;
using agent::Json;

namespace {

const char* const GRADE1[] = {"공통국어1", "공통국어2", "공통수학1", "공통수학2", "공통영어1", "공통영어2",
                              "통합사회1", "통합사회2", "통합과학1", "통합과학2", "한국사1", "한국사2"};
const char* const GRADE2[] = {"문학", "대수", "미적분Ⅰ", "확률과 통계", "영어Ⅰ", "영어Ⅱ", "물리학", "화학",
                              "생명과학", "지구과학", "세계시민과 지리", "사회와 문화", "현대사회와 윤리", "정보"};
const char* const MAJORS[] = {"컴퓨터공학과", "경제학과", "의예과", "국어교육과", "기계공학과", "화학과"};
const char* const UNIVERSITIES[] = {"가나대학교", "다라대학교", "마바대학교"};

Json curriculum() {
  Json details = Json::array();
  Json all1 = Json::array(), all2 = Json::array(), selectable = Json::array();
  for (const char* course : GRADE1) {
    details.push_back({{"과목", course}, {"교과군", "공통"}, {"학점", 4}, {"이수구분", "학교지정"}, {"개설학년", {1}}});
    all1.push_back(course);
  }
  for (const char* course : GRADE2) {
    details.push_back({{"과목", course}, {"교과군", "선택"}, {"학점", 4}, {"이수구분", "학생선택"}, {"개설학년", {2}}});
    all2.push_back(course);
    selectable.push_back(course);
  }
  return {{"selectable_by_grade", {{"2", selectable}}}, {"all_by_grade", {{"1", all1}, {"2", all2}}}, {"details", details}};
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Peak resident memory of this process so far, in MiB.
double peak_memory_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

void run_size(agent::server::AgentServices& services, int port, const fs::path& scratch, int students) {
  agent::ProjectStore& store = services.store;
  const std::string id = store.create_project(Json("성능"), Json(""), Json(""), Json(2025))["project"]["id"];
  for (const char* field : {"career", "completed_1", "applied"}) store.save_upload(id, field, {"x.xlsx", "stored"});

  std::vector<std::vector<Json>> database = {{"대학명", "학과명", "추천과목", "구분"}};
  for (const char* university : UNIVERSITIES) {
    for (const char* major : MAJORS) {
      for (int c = 0; c < 5; ++c) database.push_back({university, major, GRADE2[(c * 3) % 14], c % 2 ? "권장" : "핵심"});
    }
  }
  const fs::path db = scratch / "db.xlsx";
  agent::platform::write_xlsx_workbook(db, {{"추천과목DB", database}});
  std::ifstream in(db, std::ios::binary);
  store.save_recommendation_database(id, {"db.xlsx", std::string((std::istreambuf_iterator<char>(in)), {})}, "local");

  store.update_state(id, [&](Json& state) {
    state["curriculum_snapshot"] = curriculum();
    state["wizard_confirmations"].update({{"career", true}, {"completed_1", true}, {"applied", true}});
    Json roster = Json::array(), completed = Json::array(), applied = Json::array();
    for (int i = 0; i < students; ++i) {
      const std::string sid = std::to_string(10001 + i);
      const std::string name = "학생" + std::to_string(i);
      roster.push_back({{"student_id", sid}, {"name", name}, {"admission_year", 2025}, {"current_grade", 1},
                        {"career", "진로"}, {"university", UNIVERSITIES[i % 3]}, {"major", MAJORS[i % 6]}});
      Json taken = Json::array();
      for (const char* course : GRADE1) taken.push_back(course);
      completed.push_back({{"student_id", sid}, {"name", name}, {"courses", taken}});
      Json chosen = Json::array();
      for (int c = 0; c < 6; ++c) chosen.push_back(GRADE2[(i + c * 2) % 14]);
      applied.push_back({{"student_id", sid}, {"name", name}, {"courses", chosen}});
    }
    state["editable_data"] = {{"students", roster}, {"completed_1", completed}, {"completed_2", Json::array()},
                              {"applied", applied}};
  });

  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(600, 0);
  const auto start = std::chrono::steady_clock::now();
  auto answer = client.Post(("/api/projects/" + id + "/analyze").c_str(), "{}", "application/json");
  const double run = seconds_since(start);
  if (!answer || answer->status != 200) {
    std::printf("%d students: run failed: %s\n", students, answer ? answer->body.substr(0, 300).c_str() : "no answer");
    return;
  }

  // The floor: our reader reading the inputs the run read. The paths are
  // found first: finding a stored file's path loads the project state, which
  // now holds every result of the run.
  const fs::path normalized = store.project_dir(id) / "normalized";
  const std::vector<fs::path> inputs = {normalized / "student_information.xlsx", normalized / "completed_1.xlsx",
                                        normalized / "applied_courses.xlsx", *store.file_path(id, "recommendation")};
  const auto read_start = std::chrono::steady_clock::now();
  size_t cells = 0;
  for (const fs::path& file : inputs) {
    for (const auto& row : agent::platform::read_sheet(file, 0).rows) cells += row.size();
  }
  const double floor = seconds_since(read_start);

  std::printf("%5d students: run %7.3f s (%6.3f ms per student), reading the inputs alone %6.3f s (%zu cells), "
              "run / floor %.1fx, peak memory so far %.0f MiB\n",
              students, run, run * 1000 / students, floor, cells, run / floor, peak_memory_mib());
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<int> sizes = bench::sizes_from_args(argc, argv, {1000, 5000});
  bench::ServedAgent served("analysis-bench-");
  std::printf("whole analysis run over HTTP; floor = our reader reading the run's input workbooks\n");
  for (int size : sizes) run_size(served.services, served.port, served.scratch.path(), size);
  return 0;
}
