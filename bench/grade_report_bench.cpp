// grade_report_bench: an official grade list of a year group imported over
// HTTP, preview and confirmation, against reading the list's workbook alone.
//
// The list has STUDENTS students (default 600) and 14 courses with title
// rows, 평균 and 석차 columns, scores, pass marks and achievement letters, and
// two pairs of students sharing a name. The project holds the same students
// with grade-1 records from an earlier file. One import is the preview
// (upload, parse, match, state saved) and the confirmation (import stored,
// the grade's records rebuilt and validated, pending students marked, state
// saved) of the same period, so every run after the first replaces it. The
// floor is our reader reading the uploaded workbook into cell grids
// (read_all_sheets), which the preview starts with. Goal: the whole import
// within 2 times the floor. Beside it the bench prints what the store's
// design costs every request, a load and a save of the whole project state,
// and the import's ratio to two of them. Each time is the best of RUNS runs
// after one warm-up run.
//
// usage: grade_report_bench [STUDENTS=600] [RUNS=10]
#include <httplib.h>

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
#include "agent/platform/spreadsheet/workbook_reader.h"
#include "agent/platform/xlsx_writer.h"
#include "agent/server/http/agent_server.h"
#include "agent/server/agent_services.h"

#include "best_time.h"

namespace fs = std::filesystem;
using agent::Json;

namespace {

const char* const COURSES[] = {"공통국어1", "공통수학1", "공통영어1", "통합사회1", "통합과학1", "한국사1", "과학탐구실험1",
                               "기술·가정", "정보", "체육1", "음악", "미술", "진로와 직업", "제2외국어"};

std::string student_name(int i) {
  const char* family[] = {"김", "이", "박", "최", "정", "강", "조", "윤", "장", "임"};
  const char* given[] = {"하늘", "바다", "가람", "나래", "다온", "라온", "마루", "보람", "새봄", "아라"};
  // Students 0 and 1, 2 and 3 share their names; the rest are unique.
  const int k = i < 4 ? i / 2 : i;
  return std::string(family[k % 10]) + given[k / 10 % 10] + (k >= 100 ? std::to_string(k / 100) : "");
}

std::string student_id(int i) { return std::to_string(20101 + i / 30 * 100 + i % 30); }

void write_list(const fs::path& file, int students) {
  std::vector<std::vector<Json>> rows = {{"2025학년도 1학기 전과목 성적 일람표"}, {"톨베인고등학교 1학년"}, {}};
  std::vector<Json> header = {"반", "번호", "성명"};
  for (const char* course : COURSES) header.push_back(std::string(course) + "(2)");
  header.push_back("평균");
  header.push_back("석차");
  rows.push_back(header);
  for (int i = 0; i < students; ++i) {
    std::vector<Json> row = {1 + i / 30, 1 + i % 30, student_name(i)};
    for (int c = 0; c < 14; ++c) {
      if (c == 9 || c == 10 || c == 11) {
        row.push_back(std::string(1, "ABC"[(i + c) % 3]));
      } else if (c == 12) {
        row.push_back("P");
      } else if ((i + c) % 17 == 0) {
        row.push_back("-");
      } else {
        row.push_back(50 + (i * 7 + c * 13) % 50 + 0.5 * (c % 2));
      }
    }
    row.push_back(80.5);
    row.push_back(1 + i);
    rows.push_back(std::move(row));
  }
  agent::platform::write_xlsx_workbook(file, {{"성적일람표", rows}});
}

}  // namespace

int main(int argc, char** argv) {
  const int students = argc > 1 ? std::atoi(argv[1]) : 600;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 10;
  const fs::path scratch = fs::temp_directory_path() / ("grade-report-bench-" + agent::random_hex(6));
  fs::create_directories(scratch);
  const fs::path list = scratch / "list.xlsx";
  write_list(list, students);
  const std::string bytes = agent::read_file_bytes(list);
  {
    agent::server::AgentSettings settings;
    settings.central_web_url = "https://central.invalid";
    agent::server::AgentServices services(settings, scratch / "data", scratch / "engine");
    agent::server::AgentServer server(services);
    const int port = server.start_in_background();
    agent::ProjectStore& store = services.store;
    const std::string id = store.create_project(Json("성능"), Json(""), Json(""), Json(2025))["project"]["id"];
    store.update_state(id, [&](Json& state) {
      Json all1 = Json::array();
      for (const char* course : COURSES) all1.push_back(course);
      state["curriculum_snapshot"] = {{"all_by_grade", {{"1", all1}}}};
      Json roster = Json::array(), completed = Json::array();
      for (int i = 0; i < students; ++i) {
        roster.push_back({{"student_id", student_id(i)}, {"name", student_name(i)}, {"admission_year", 2025},
                          {"current_grade", 1}, {"career", ""}, {"university", "가나대학교"}, {"major", "의예과"}});
        completed.push_back({{"student_id", student_id(i)}, {"name", student_name(i)}, {"courses", {"한국사1"}},
                             {"matched", true}, {"source_rows", {i + 2}}});
      }
      state["editable_data"] = {{"students", roster}, {"completed_1", completed}, {"completed_2", Json::array()},
                                {"applied", Json::array()}};
    });

    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(120, 0);
    const std::string base = "/api/projects/" + id + "/completed-grade-report/";
    // The shared names: each row of both pairs goes to the student of its row.
    const Json selections = {{"2025-1-1:5", student_id(0)}, {"2025-1-1:6", student_id(1)},
                             {"2025-1-1:7", student_id(2)}, {"2025-1-1:8", student_id(3)}};
    const std::string confirm_body = Json{{"period_key", "2025-1-1"}, {"selections", selections}}.dump();
    bool failed = false;
    std::string last_answer;
    double preview_best = 1e300, confirm_best = 1e300;
    const double import = bench::best_seconds(runs, [&] {
      const auto start = std::chrono::steady_clock::now();
      auto previewed = client.Post((base + "preview").c_str(),
                                   httplib::MultipartFormDataItems{{"file", bytes, "list.xlsx", "application/octet-stream"}});
      const auto middle = std::chrono::steady_clock::now();
      auto confirmed = client.Post((base + "confirm").c_str(), confirm_body, "application/json");
      preview_best = std::min(preview_best, std::chrono::duration<double>(middle - start).count());
      confirm_best = std::min(confirm_best, std::chrono::duration<double>(std::chrono::steady_clock::now() - middle).count());
      if (!previewed || previewed->status != 200 || !confirmed || confirmed->status != 200) {
        if (!failed) {
          std::printf("import failed: %s %s\n", previewed ? previewed->body.substr(0, 300).c_str() : "no answer",
                      confirmed ? confirmed->body.substr(0, 300).c_str() : "no answer");
        }
        failed = true;
        return;
      }
      last_answer = std::move(confirmed->body);
    });
    if (failed) return 1;
    const size_t matched = agent::parse_json(last_answer)["matched_student_count"].get<size_t>();
    size_t cells = 0;
    const double floor = bench::best_seconds(runs, [&] {
      cells = 0;
      for (const auto& sheet : agent::platform::read_all_sheets(list)) {
        for (const auto& row : sheet.rows) cells += row.size();
      }
    });
    // What every request of the store's design pays: a load and a save of
    // the whole project state.
    const double state_round = bench::best_seconds(runs, [&] { store.update_state(id, [](Json&) {}); });
    const size_t state_size = fs::file_size(store.state_path(id));
    std::printf("grade list of %d students x 14 courses (%zu cells, %zu matched), project state %.1f MB\n", students,
                cells, matched, state_size / 1e6);
    std::printf("  preview + confirm over HTTP %8.2f ms (preview %.2f ms, confirm %.2f ms)\n", import * 1000,
                preview_best * 1000, confirm_best * 1000);
    std::printf("  one load and save of the project state %8.2f ms\n", state_round * 1000);
    std::printf("  floor: reading the list alone %8.2f ms (read_all_sheets)\n", floor * 1000);
    std::printf("  import / floor %.2fx (goal: at most 2x)\n", import / floor);
    std::printf("  import / two loads and saves of the state %.2fx (each request loads and saves it whole)\n",
                import / (2 * state_round));
  }
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return 0;
}
