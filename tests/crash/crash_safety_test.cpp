// Crash safety of the real program: the agent is killed with SIGKILL at
// random moments while requests save states, upload files, run analyses,
// import archives and edit records, then started again on the same data
// root. After every restart each project state parses, every edit that was
// answered is there, and what the killed run left half-done is gone.
//
// AGENT_CRASH_ROUNDS sets the number of kills (default 3; make test-crash
// runs many more).
#ifndef _WIN32

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "agent/platform/atomic_file.h"
#include "agent/core/json.h"
#include "support/agent_process.h"
#include "support/sample_school.h"
#include "support/temp_folder.h"

namespace agent::testing {
namespace {

namespace fs = std::filesystem;


std::unique_ptr<httplib::Client> client_for(int port) {
  auto client = std::make_unique<httplib::Client>("127.0.0.1", port);
  client->set_connection_timeout(2, 0);
  client->set_read_timeout(60, 0);
  return client;
}

Json body_of(const httplib::Result& answer) {
  if (!answer) return Json();
  try {
    return parse_json(answer->body);
  } catch (const std::exception&) {
    return Json();
  }
}

// Names that interrupted work leaves: scratch folders under the data root
// and temporary files beside documents.
std::vector<fs::path> leftovers(const fs::path& data_root) {
  static const std::regex scratch("[a-z][a-z_-]*-[0-9a-f]{16}(\\.tmp)?");
  static const std::regex temporary(".*\\.[0-9a-f]{16}\\.tmp(\\.[A-Za-z0-9]+)?");
  std::vector<fs::path> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(data_root, error)) {
    if (entry.is_directory() && std::regex_match(entry.path().filename().string(), scratch)) found.push_back(entry);
  }
  for (auto it = fs::recursive_directory_iterator(data_root / "projects", error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file() && std::regex_match(it->path().filename().string(), temporary)) found.push_back(*it);
  }
  return found;
}

class CrashSafetyTest : public ::testing::Test {
 protected:
  TempFolder folder;
  AgentProcess agent{folder.path(), free_port()};

};

TEST_F(CrashSafetyTest, KilledAtRandomMomentsLosesNothingAnswered) {
  const char* rounds_text = std::getenv("AGENT_CRASH_ROUNDS");
  const int rounds = rounds_text != nullptr ? std::max(1, std::atoi(rounds_text)) : 3;
  ASSERT_TRUE(agent.start()) << "the agent did not start";
  auto setup = client_for(agent.port());
  const std::string sample = create_sample_project(*setup);
  const std::string sample_base = "/api/projects/" + sample;
  Json edited = body_of(setup->Post("/api/projects", R"({"name": "편집", "admission_year": 2025})", "application/json"));
  const std::string edits_base = "/api/projects/" + std::string(edited["state"]["project"]["id"]) + "/editable";
  auto exported = setup->Post((sample_base + "/export").c_str(), "{}", "application/json");
  ASSERT_TRUE(exported && exported->status == 200);
  const std::string archive = exported->body;

  std::mt19937 random(20261221);
  std::set<std::string> answered_students;
  std::mutex answered_guard;
  int next_student = 30000;
  size_t leftovers_seen = 0, analyses_done = 0, imports_done = 0, edits_done = 0;

  for (int round = 0; round < rounds; ++round) {
    if (round > 0) ASSERT_TRUE(agent.start()) << "the agent did not start again after kill " << round;
    std::atomic<bool> stop{false};
    std::atomic<size_t> analyses{0}, imports{0};
    std::vector<std::thread> workers;
    const int port = agent.port();
    // Edits of one project, each answered one remembered.
    for (int w = 0; w < 2; ++w) {
      workers.emplace_back([&, port] {
        auto client = client_for(port);
        while (!stop) {
          std::string id;
          {
            std::lock_guard<std::mutex> lock(answered_guard);
            id = std::to_string(next_student++);
          }
          Json edit = {{"action", "student_add"}, {"data", {{"student_id", id}, {"name", "학생" + id}}}};
          auto answer = client->Post(edits_base.c_str(), edit.dump(), "application/json");
          if (answer && answer->status == 200) {
            std::lock_guard<std::mutex> lock(answered_guard);
            answered_students.insert(id);
          }
        }
      });
    }
    // Saves, uploads, analyses and imports of the sample project.
    workers.emplace_back([&, port] {
      auto client = client_for(port);
      for (int n = 0; !stop; ++n) {
        client->Put(sample_base.c_str(), Json{{"name", "솔마루고 " + std::to_string(n)}}.dump(), "application/json");
      }
    });
    workers.emplace_back([&, port] {
      auto client = client_for(port);
      const std::string bytes = read_file_bytes(sample_school_folder() / "completed_2.xlsx");
      while (!stop) client->Post((sample_base + "/files/completed_2").c_str(), {{"file", bytes, "2학년.xlsx", ""}});
    });
    workers.emplace_back([&, port] {
      auto client = client_for(port);
      while (!stop) {
        auto answer = client->Post((sample_base + "/analyze").c_str(), "{}", "application/json");
        if (answer && answer->status == 200) ++analyses;
      }
    });
    workers.emplace_back([&, port] {
      auto client = client_for(port);
      // A few per round: every import is one more state for the checks to parse.
      for (int n = 0; n < 3 && !stop; ++n) {
        auto answer = client->Post("/api/projects/import", {{"file", archive, "솔마루고.zrkproj", ""}});
        if (answer && answer->status == 200) ++imports;
      }
    });

    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 2000)(random)));
    agent.kill_hard();
    stop = true;
    for (auto& worker : workers) worker.join();
    analyses_done += analyses;
    imports_done += imports;

    const fs::path root = agent.data_root();
    if (round == 0) {
      // Leftovers of a kill in the middle of a write, planted where the
      // agent's own writes put theirs.
      write_file_atomically(root / "projects" / sample / "state.0123456789abcdef.tmp", "{\"half\": ");
      fs::create_directories(root / "import-0123456789abcdef.tmp" / "uploads");
      fs::create_directories(root / "analysis-fedcba9876543210");
    }
    leftovers_seen += leftovers(root).size();

    // Every state on disk parses, before the agent touches anything.
    for (const auto& entry : fs::directory_iterator(root / "projects")) {
      const fs::path state = entry.path() / "state.json";
      if (!fs::exists(state)) continue;
      Json parsed;
      ASSERT_NO_THROW(parsed = parse_json(read_file_bytes(state))) << state << " after kill " << round + 1;
      EXPECT_TRUE(parsed.is_object() && parsed["project"].is_object()) << state;
    }

    ASSERT_TRUE(agent.start()) << "the agent did not start after kill " << round + 1;
    auto check = client_for(agent.port());
    EXPECT_TRUE(leftovers(root).empty()) << "leftovers still there after the restart " << round + 1;
    Json listed = body_of(check->Get("/api/projects"));
    ASSERT_TRUE(listed["ok"] == true) << listed.dump();
    // An import may finish on disk just before the kill without being
    // answered; every project folder is a whole project either way.
    size_t folders = 0;
    for (const auto& entry : fs::directory_iterator(root / "projects")) folders += fs::exists(entry.path() / "state.json");
    EXPECT_EQ(listed["projects"].size(), folders);
    EXPECT_GE(listed["projects"].size(), 2 + imports_done);
    auto sample_state = check->Get(sample_base.c_str());
    EXPECT_TRUE(sample_state && sample_state->status == 200);
    Json students = body_of(check->Get(edits_base.substr(0, edits_base.size() - 9).c_str()));
    std::set<std::string> present;
    for (const Json& student : students["state"]["editable_data"]["students"]) {
      present.insert(student["student_id"].get<std::string>());
    }
    {
      std::lock_guard<std::mutex> lock(answered_guard);
      for (const std::string& id : answered_students) {
        EXPECT_EQ(present.count(id), 1u) << "answered edit of student " << id << " lost after kill " << round + 1;
      }
      edits_done = answered_students.size();
    }
    agent.kill_hard();
  }
  std::printf("%d kills: %zu answered edits kept, %zu analyses and %zu imports finished in between, "
              "%zu leftover temporaries found and removed at restart\n",
              rounds, edits_done, analyses_done, imports_done, leftovers_seen);
  EXPECT_GT(edits_done, 0u);
}

}  // namespace
}  // namespace agent::testing

#endif  // _WIN32
