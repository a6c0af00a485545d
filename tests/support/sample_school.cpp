#include "support/sample_school.h"

#include <stdexcept>

#include "agent/platform/atomic_file.h"
#include "agent/core/json.h"

namespace agent::testing {

std::filesystem::path sample_school_folder() {
  return std::filesystem::path(AGENT_SOURCE_DIR) / "examples" / "sample_school";
}

namespace {

std::string checked(const httplib::Result& answer, const std::string& step) {
  if (!answer || answer->status != 200) {
    throw std::runtime_error("sample school: " + step + " refused: " + (answer ? answer->body.substr(0, 300) : "no answer"));
  }
  return answer->body;
}

std::string upload(httplib::Client& client, const std::string& path, const std::string& file, const std::string& name,
                   httplib::MultipartFormDataItems items = {}) {
  items.push_back({"file", read_file_bytes(sample_school_folder() / file), name, "application/octet-stream"});
  return checked(client.Post(path.c_str(), items), path);
}

}  // namespace

std::string create_sample_project(httplib::Client& client) {
  const Json created = parse_json(checked(
      client.Post("/api/projects", R"({"name": "솔마루고", "admission_year": 2025})", "application/json"), "create"));
  const std::string id = created["state"]["project"]["id"];
  const std::string base = "/api/projects/" + id;
  checked(client.Put(base.c_str(), R"({"target_grade": 3})", "application/json"), "target grade");
  checked(client.Post((base + "/bundle").c_str(), read_file_bytes(sample_school_folder() / "bundle.json"),
                      "application/json"),
          "bundle");
  const Json roster = parse_json(upload(client, base + "/files/career", "roster.xlsx", "명단.xlsx"));
  const Json& best = roster["header_detection"]["best_candidate"];
  const Json confirmation = {{"sheet_name", best["sheet_name"]}, {"header_row", best["header_row"]},
                             {"column_mapping", best["suggested_mapping"]}};
  checked(client.Post((base + "/files/career/confirm").c_str(), confirmation.dump(), "application/json"), "confirm");
  upload(client, base + "/files/completed_1", "completed_1.xlsx", "1학년.xlsx");
  upload(client, base + "/files/completed_2", "completed_2.xlsx", "2학년.xlsx");
  upload(client, base + "/files/applied", "applied.xlsx", "신청.xlsx");
  upload(client, base + "/recommendation", "recommendation_db.xlsx", "추천과목_DB.xlsx", {{"source", "local", "", ""}});
  return id;
}

}  // namespace agent::testing
