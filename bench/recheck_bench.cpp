// A teacher's correction loop on the sample school: one edit of a student's
// applications, a re-analysis of that student, and whole runs, each timed
// with the agent's fast paths (parsed states kept in memory, unchanged
// normalised workbooks left in place, the saved text answered, the saved
// texts of members and result rows left alone kept, a run of some students
// reading their rows only, unchanged steps not validated again) and with them
// switched off (every request reads and parses the state, every run writes
// every workbook), in the same run, against the floor: reading the run's
// input workbooks once, and parsing plus writing the state once.
//
// Goals at 600 students: edit <= 60 ms, one-student re-analysis <= 80 ms,
// whole run <= 150 ms; whole run of 5,000 <= 1.0 s.
//
//   build/bench/recheck_bench [STUDENTS...]      default: 600 5000
//
// Needs /usr/bin/python3 with openpyxl (examples/make_sample_school.py).
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "agent/platform/atomic_file.h"
#include "agent/core/json.h"
#include "agent/platform/spreadsheet/workbook_reader.h"
#include "agent/server/http/agent_server.h"
#include "agent/server/agent_services.h"

#include "served_agent.h"

namespace fs = std::filesystem;
using agent::Json;

namespace {

double median_ms(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

double time_ms(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct Agent {
  httplib::Client client;
  explicit Agent(int port) : client("127.0.0.1", port) { client.set_read_timeout(600, 0); }

  Json post_json(const std::string& path, const Json& body) {
    return agent::parse_json(post(path, body));
  }
  // The answer's text, unparsed: what the front end receives, without the
  // bench's own parsing in the figure.
  std::string post(const std::string& path, const Json& body) {
    auto result = client.Post(path.c_str(), agent::dump_compact_json(body), "application/json");
    check_status(path, result);
    return result->body;
  }
  Json put_json(const std::string& path, const Json& body) {
    return check(path, client.Put(path.c_str(), agent::dump_compact_json(body), "application/json"));
  }
  Json upload(const std::string& path, const fs::path& file, httplib::MultipartFormDataItems extra = {}) {
    extra.push_back({"file", agent::read_file_bytes(file), file.filename().string(), "application/octet-stream"});
    return check(path, client.Post(path.c_str(), extra));
  }
  static Json check(const std::string& path, const httplib::Result& result) {
    check_status(path, result);
    return agent::parse_json(result->body);
  }
  static void check_status(const std::string& path, const httplib::Result& result) {
    if (!result || result->status != 200) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), result ? result->body.substr(0, 400).c_str() : "no answer");
      std::exit(1);
    }
  }
};

// A project of the sample school with `students` students, analysed once.
std::string set_up_school(Agent& agent, const fs::path& sample) {
  const Json created = agent.post_json("/api/projects", {{"name", "벤치"}, {"school_name", "솔마루고등학교"},
                                                         {"admission_year", 2025}});
  const std::string id = created["state"]["project"]["id"];
  const std::string base = "/api/projects/" + id;
  agent.put_json(base, {{"target_grade", 3}});
  agent.post_json(base + "/bundle", agent::parse_json(agent::read_file_bytes(sample / "bundle.json")));
  const Json roster = agent.upload(base + "/files/career", sample / "roster.xlsx");
  const Json& best = roster["header_detection"]["best_candidate"];
  agent.post_json(base + "/files/career/confirm", {{"sheet_name", best["sheet_name"]},
                                                   {"header_row", best["header_row"]},
                                                   {"column_mapping", best["suggested_mapping"]}});
  for (const char* field : {"completed_1", "completed_2", "applied"}) {
    agent.upload(base + "/files/" + field, sample / (std::string(field) + ".xlsx"));
  }
  agent.upload(base + "/recommendation", sample / "recommendation_db.xlsx", {{"source", "local", "", ""}});
  agent.post_json(base + "/analyze", Json::object());
  return id;
}

void run_size(agent::server::AgentServices& services, Agent& agent, const fs::path& scratch, int students) {
  const fs::path sample = scratch / ("school-" + std::to_string(students));
  const std::string command = "/usr/bin/python3 '" AGENT_SOURCE_DIR "/examples/make_sample_school.py' --classes " +
                              std::to_string((students + 29) / 30) + " --out '" + sample.string() + "' >/dev/null";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "could not make the sample school (%s)\n", command.c_str());
    std::exit(1);
  }
  const std::string id = set_up_school(agent, sample);
  const std::string base = "/api/projects/" + id;
  const Json state = services.store.load_state(id);
  const Json& first = state["editable_data"]["applied"][0];
  const std::string student = first["student_id"];
  Json courses = first["courses"];

  struct Figures {
    double edit = 0, one = 0, all = 0;
  };
  auto measure = [&](bool fast) {
    services.store.state_cache().set_limits(fast ? agent::StateCacheLimits{} : agent::StateCacheLimits::disabled());
    services.store.set_reuse_unchanged_workbooks(fast);
    services.store.set_reuse_member_texts(fast);
    services.store.set_narrow_partial_runs(fast);
    services.validation_memo.set_enabled(fast);
    agent.post_json(base + "/analyze", Json::object());  // settles the workbooks and the cache
    std::vector<double> edits, ones, alls;
    for (int round = 0; round < 7; ++round) {
      // The same valid selection, in another order: a real change of the record.
      std::rotate(courses.begin(), courses.begin() + 1, courses.end());
      edits.push_back(time_ms([&] {
        agent.post(base + "/editable", {{"action", "course_update"}, {"field", "applied"},
                                             {"student_id", student}, {"data", {{"courses", courses}}}});
      }));
      ones.push_back(time_ms([&] { agent.post(base + "/analyze", {{"student_ids", {student}}}); }));
      if (round < 3) alls.push_back(time_ms([&] { agent.post(base + "/analyze", Json::object()); }));
    }
    return Figures{median_ms(edits), median_ms(ones), median_ms(alls)};
  };
  const Figures today = measure(false);
  const Figures fast = measure(true);

  // The floors.
  const fs::path normalized = services.store.project_dir(id) / "normalized";
  const double read_inputs = time_ms([&] {
    for (const auto& entry : fs::directory_iterator(normalized)) {
      if (entry.path().extension() == ".xlsx") agent::platform::read_sheet(entry.path(), 0);
    }
    agent::platform::read_sheet(*services.store.file_path(id, "recommendation"), 0);
  });
  const fs::path state_file = services.store.state_path(id);
  const double state_once = time_ms([&] {
    Json parsed = agent::parse_json(agent::read_file_bytes(state_file));
    agent::write_file_atomically(scratch / "state-copy.json", agent::dump_stored_json(parsed));
  });
  const auto state_bytes = fs::file_size(state_file);

  std::printf("%d students (state %.1f MB); floor: reading the inputs %.0f ms, parsing + writing the state %.0f ms\n",
              students, state_bytes / 1e6, read_inputs, state_once);
  auto line = [](const char* what, double now, double before, double goal, double floor) {
    std::printf("  %-26s %7.0f ms   today's path %7.0f ms (%.1fx faster)   goal %5.0f ms (%s)   %.1fx the floor\n",
                what, now, before, before / now, goal, now <= goal ? "met" : "not met", now / floor);
  };
  const double per_student = 600.0 / students;
  if (students <= 1000) {
    line("edit (one course_update)", fast.edit, today.edit, 60 / per_student, state_once);
    line("re-analysis of one student", fast.one, today.one, 80 / per_student, state_once + read_inputs);
    line("whole run", fast.all, today.all, 150 / per_student, state_once + read_inputs);
  } else {
    line("edit (one course_update)", fast.edit, today.edit, 1e9, state_once);
    line("re-analysis of one student", fast.one, today.one, 1e9, state_once + read_inputs);
    line("whole run", fast.all, today.all, 1000, state_once + read_inputs);
  }
  std::printf("  whole run per student: %.3f ms (today's path %.3f ms)\n", fast.all / students, today.all / students);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<int> sizes = bench::sizes_from_args(argc, argv, {600, 5000});
  bench::ServedAgent served("recheck-bench-");
  Agent agent(served.port);
  std::printf("teacher's correction loop over HTTP: fast paths on, against today's path (off) and the floor\n");
  for (int size : sizes) run_size(served.services, agent, served.scratch.path(), size);
  return 0;
}
