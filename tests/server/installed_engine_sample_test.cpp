// The sample school (examples/sample_school) analysed through the API by the
// built-in engine and then by the analyzer installed as a loadable engine
// from the stand-in central web service: the result tables are the same.
#include <gtest/gtest.h>

#include "agent/analyzer/builtin_engine.h"
#include "agent/platform/atomic_file.h"
#include "agent/platform/digest.h"
#include "support/agent_test_server.h"
#include "support/central_stub_server.h"
#include "support/engine_files.h"

namespace agent::testing {
namespace {

namespace fs = std::filesystem;

const fs::path SAMPLE = fs::path(AGENT_SOURCE_DIR) / "examples" / "sample_school";

AgentTestServer::Answer expect_ok(const AgentTestServer::Answer& answer, const std::string& step) {
  EXPECT_EQ(answer.status, 200) << step << ": " << answer.body.dump();
  EXPECT_EQ(answer.body["ok"], true) << step;
  return answer;
}

void upload_valid(const AgentTestServer& server, const std::string& base, const std::string& field,
                  const std::string& file) {
  const auto answer = expect_ok(
      server.post_form(base + "/files/" + field,
                       {{"file", read_file_bytes(SAMPLE / file), file, "application/octet-stream"}}),
      field);
  EXPECT_EQ(answer.body["inspection"]["valid"], true) << field << ": " << answer.body["inspection"].dump();
}

TEST(InstalledEngineSampleTest, TheInstalledEngineGivesTheBuiltInTablesOnTheSampleSchool) {
  CentralStubServer central;
  server::AgentSettings settings = AgentTestServer::default_settings();
  settings.update_manifest_url = central.base_url() + "/api/updates/latest";
  central.set_update_manifest({{"ok", true}, {"analyzer_version", "3.2.0"}});
  AgentTestServer server(settings);

  const std::string id = server.create_project({{"name", "솔마루고 예시"},
                                                {"school_id", "SAMPLE-SOLMARU-HS"},
                                                {"school_name", "솔마루고등학교"},
                                                {"admission_year", 2025}});
  const std::string base = "/api/projects/" + id;
  expect_ok(server.put_json(base, {{"target_grade", 3}}), "target grade");
  expect_ok(server.post_json(base + "/bundle", parse_json(read_file_bytes(SAMPLE / "bundle.json"))), "bundle");
  const auto roster = expect_ok(
      server.post_form(base + "/files/career",
                       {{"file", read_file_bytes(SAMPLE / "roster.xlsx"), "roster.xlsx", "application/octet-stream"}}),
      "roster");
  const Json& best = roster.body["header_detection"]["best_candidate"];
  expect_ok(server.post_json(base + "/files/career/confirm", {{"sheet_name", best["sheet_name"]},
                                                              {"header_row", best["header_row"]},
                                                              {"column_mapping", best["suggested_mapping"]}}),
            "roster confirmation");
  upload_valid(server, base, "completed_1", "completed_1.xlsx");
  upload_valid(server, base, "completed_2", "completed_2.xlsx");
  upload_valid(server, base, "applied", "applied.xlsx");
  const std::string database = read_file_bytes(SAMPLE / "recommendation_db.xlsx");
  expect_ok(server.post_form(base + "/recommendation", {{"file", database, "추천과목_DB.xlsx", "application/octet-stream"},
                                                        {"source", "local", "", ""},
                                                        {"version", "예시", "", ""},
                                                        {"sha256", sha256_hex(database), "", ""}}),
            "recommendation database");

  const auto builtin = expect_ok(server.post_json(base + "/analyze", Json::object()), "built-in analysis");
  EXPECT_EQ(builtin.body["summary"]["analyzer_version"], "3.1.0");
  ASSERT_EQ(builtin.body["results"]["전체결과"].size(), 300u);

  const std::string engine = read_file_bytes(analyzer_engine_library());
  central.set_file("/engines/analyzer_engine.so", engine);
  central.set_update_manifest({{"ok", true},
                               {"analyzer_version", "3.2.0"},
                               {"download_url", central.base_url() + "/engines/analyzer_engine.so"},
                               {"sha256", sha256_hex(engine)}});
  // The analysis just checked successfully, so its next check would wait a
  // minute; the forced apply installs at once.
  EXPECT_EQ(expect_ok(server.post_json("/api/update/apply", Json::object()), "apply").body["updated"], true);
  ASSERT_NE(server.services().engine.get_analyzer_engine(), analyzer::builtin_analyzer_engine());

  const auto installed = expect_ok(server.post_json(base + "/analyze", Json::object()), "installed analysis");
  EXPECT_EQ(installed.body["summary"]["analyzer_version"], "3.2.0");
  EXPECT_EQ(installed.body["analysis_basis"]["analyzer_version"], "3.2.0");
  EXPECT_EQ(installed.body["results"], builtin.body["results"]);
  EXPECT_EQ(server.get(base).body["state"]["project"]["engine_version"], "3.2.0");
}

}  // namespace
}  // namespace agent::testing
