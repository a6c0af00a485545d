// The analysis run of the sample school (examples/sample_school, 300
// students) over HTTP through the analyzer loaded as an engine library
// (build/engines/analyzer_engine.so), against the same run through the
// built-in engine: what crossing the C interface costs (files and options
// as JSON text in, the five result tables as JSON text out and parsed
// again). Best of several runs each.
//
//   build/bench/loaded_engine_bench [RUNS]     default: 5
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "agent/analyzer/builtin_engine.h"
#include "agent/platform/atomic_file.h"
#include "agent/platform/digest.h"
#include "agent/core/json.h"
#include "agent/platform/random.h"
#include "agent/platform/dynamic_library.h"
#include "agent/server/http/agent_server.h"
#include "agent/server/agent_services.h"
#include "agent/server/engine/engine_module.h"

namespace fs = std::filesystem;
using agent::Json;

namespace {

// The source tree and the build folder, found from this program's place
// (build/bench/loaded_engine_bench).
const fs::path BUILD = fs::canonical("/proc/self/exe").parent_path().parent_path();
const fs::path SAMPLE = BUILD.parent_path() / "examples" / "sample_school";

Json checked(const httplib::Result& result, const char* step) {
  if (!result || result->status != 200) {
    std::fprintf(stderr, "%s failed: %s\n", step, result ? result->body.substr(0, 300).c_str() : "no answer");
    std::exit(1);
  }
  return agent::parse_json(result->body);
}

httplib::MultipartFormDataItems file_form(const std::string& name) {
  return {{"file", agent::read_file_bytes(SAMPLE / name), name, "application/octet-stream"}};
}

// The sample school as the walk-through sets it up; returns the project path.
std::string set_up_sample(httplib::Client& client) {
  const Json created = checked(client.Post("/api/projects",
                                           agent::dump_compact_json({{"name", "예시"},
                                                                     {"school_name", "솔마루고등학교"},
                                                                     {"admission_year", 2025}}),
                                           "application/json"),
                               "project");
  const std::string base = "/api/projects/" + created["state"]["project"]["id"].get<std::string>();
  checked(client.Put(base.c_str(), R"({"target_grade": 3})", "application/json"), "target grade");
  checked(client.Post((base + "/bundle").c_str(), agent::read_file_bytes(SAMPLE / "bundle.json"), "application/json"),
          "bundle");
  const Json roster = checked(client.Post((base + "/files/career").c_str(), file_form("roster.xlsx")), "roster");
  const Json& best = roster["header_detection"]["best_candidate"];
  checked(client.Post((base + "/files/career/confirm").c_str(),
                      agent::dump_compact_json({{"sheet_name", best["sheet_name"]},
                                                {"header_row", best["header_row"]},
                                                {"column_mapping", best["suggested_mapping"]}}),
                      "application/json"),
          "confirmation");
  for (const char* field : {"completed_1", "completed_2", "applied"}) {
    checked(client.Post((base + "/files/" + field).c_str(), file_form(std::string(field) + ".xlsx")), field);
  }
  httplib::MultipartFormDataItems database = file_form("recommendation_db.xlsx");
  database.push_back({"source", "local", "", ""});
  database.push_back({"sha256", agent::sha256_hex(database[0].content), "", ""});
  checked(client.Post((base + "/recommendation").c_str(), database), "recommendation database");
  return base;
}

double best_run(httplib::Client& client, const std::string& base, int runs, std::string& tables) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const Json answer = checked(client.Post((base + "/analyze").c_str(), "{}", "application/json"), "analysis");
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    tables = agent::dump_compact_json(answer["results"]);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const fs::path scratch = fs::temp_directory_path() / ("loaded-engine-bench-" + agent::random_hex(6));
  fs::create_directories(scratch);
  {
    agent::server::AgentSettings settings;  // no manifest URL: every update check fails at once, offline
    agent::server::AgentServices services(settings, scratch / "data", scratch / "engine");
    agent::server::AgentServer server(services);
    const int port = server.start_in_background();
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(600, 0);
    const std::string base = set_up_sample(client);

    std::string builtin_tables, loaded_tables;
    const double builtin = best_run(client, base, runs, builtin_tables);
    const fs::path library = BUILD / "engines" / (std::string("analyzer_engine") + agent::platform::shared_library_extension());
    services.engine.set_active_engine(agent::server::load_engine_module(library), "bench", "");
    const double loaded = best_run(client, base, runs, loaded_tables);

    std::printf("sample school (300 students), whole run over HTTP, best of %d: loaded engine %.3f s, "
                "built-in engine %.3f s, loaded / built-in %.2fx; same tables: %s (%zu bytes)\n",
                runs, loaded, builtin, loaded / builtin, loaded_tables == builtin_tables ? "yes" : "NO",
                loaded_tables.size());
  }
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return 0;
}
