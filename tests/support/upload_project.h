// A project over real HTTP that has a curriculum, with helpers that upload
// workbooks made in the test: the common ground of the upload tests.
#pragma once

#include <string>
#include <vector>

#include "agent/platform/atomic_file.h"
#include "agent/platform/xlsx_writer.h"
#include "support/agent_test_server.h"

namespace agent::testing {

class UploadProject {
 public:
  using Rows = std::vector<std::vector<Json>>;

  // Creates the project and applies a bundle holding `curriculum`.
  UploadProject(const Json& project, const Json& curriculum)
      : id(server.create_project(project)), base("/api/projects/" + id) {
    auto applied = server.post_json(base + "/bundle", {{"curriculum", curriculum}});
    if (applied.status != 200) throw std::runtime_error("bundle refused: " + applied.body.dump());
  }

  // The bytes of a one-sheet workbook of `rows`.
  std::string workbook(const std::string& name, const Rows& rows) {
    const auto path = files / name;
    platform::write_xlsx_workbook(path, {{"Sheet1", rows}});
    return read_file_bytes(path);
  }

  AgentTestServer::Answer upload(const std::string& field, const std::string& bytes, const std::string& name) {
    return server.post_form(base + "/files/" + field, {{"file", bytes, name, "application/octet-stream"}});
  }

  AgentTestServer server;
  std::string id;
  std::string base;
  TempFolder files;
};

}  // namespace agent::testing
