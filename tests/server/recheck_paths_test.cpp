// The fast paths of the correction loop (parsed states kept in memory,
// unchanged normalised workbooks left in place, answers made from the saved
// text, saved texts of members left alone kept) change no byte of what is answered or stored: the sample school run
// through edits and re-analyses on an agent with them and on one without.
#include <gtest/gtest.h>

#include <regex>

#include "agent/platform/atomic_file.h"
#include "agent/platform/spreadsheet/workbook_reader.h"
#include "support/agent_test_server.h"

namespace agent::testing {
namespace {

const std::filesystem::path SAMPLE = std::filesystem::path(AGENT_SOURCE_DIR) / "examples" / "sample_school";

class CorrectionLoop {
 public:
  explicit CorrectionLoop(bool fast_paths) {
    if (!fast_paths) {
      server.store().state_cache().set_limits(StateCacheLimits::disabled());
      server.store().set_reuse_unchanged_workbooks(false);
      server.store().set_reuse_member_texts(false);
      server.store().set_narrow_partial_runs(false);
      server.services().validation_memo.set_enabled(false);
    } else {
      // A member said to be left alone that was changed fails the save.
      server.store().set_check_unchanged_members(true);
    }
  }

  // The answer's text with what differs between any two agents put in words:
  // the project id, the time stamps, and the time the failed engine update
  // check took to fail ("... after 0 ms").
  std::string request(const std::string& method, const std::string& path, const std::string& body = "",
                      const httplib::MultipartFormDataItems& form = {}) {
    auto client = server.client();
    client->set_read_timeout(120, 0);
    httplib::Result result = method == "GET"     ? client->Get(path.c_str())
                             : method == "PUT"   ? client->Put(path.c_str(), body, "application/json")
                             : !form.empty()     ? client->Post(path.c_str(), form)
                                                 : client->Post(path.c_str(), body, "application/json");
    if (!result) return "no answer";
    return std::to_string(result->status) + " " + comparable(result->body);
  }

  std::string comparable(std::string text) const {
    static const std::regex time_stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00)");
    static const std::regex elapsed(R"(after \d+ ms)");
    text = std::regex_replace(text, time_stamp, "<time>");
    text = std::regex_replace(text, elapsed, "after <n> ms");
    if (!id.empty()) text = std::regex_replace(text, std::regex(id), "<project>");
    return text;
  }

  httplib::MultipartFormDataItems file_part(const std::string& name) {
    return {{"file", read_file_bytes(SAMPLE / name), name, "application/octet-stream"}};
  }

  // Every request of the loop, with its answer.
  std::vector<std::string> run() {
    std::vector<std::string> answers;
    auto keep = [&](std::string answer) {
      EXPECT_EQ(answer.substr(0, 4), "200 ") << answer.substr(0, 300);
      answers.push_back(std::move(answer));
    };
    id = server.create_project({{"name", "솔마루"}, {"school_name", "솔마루고등학교"}, {"admission_year", 2025}});
    const std::string base = "/api/projects/" + id;
    keep(request("PUT", base, R"({"target_grade": 3})"));
    keep(request("POST", base + "/bundle", read_file_bytes(SAMPLE / "bundle.json")));
    const Json roster = parse_json(server.post_form(base + "/files/career", file_part("roster.xlsx")).body.dump());
    const Json& best = roster["header_detection"]["best_candidate"];
    keep(request("POST", base + "/files/career/confirm",
                 dump_compact_json({{"sheet_name", best["sheet_name"]},
                                    {"header_row", best["header_row"]},
                                    {"column_mapping", best["suggested_mapping"]}})));
    for (const char* field : {"completed_1", "completed_2", "applied"}) {
      keep(request("POST", base + "/files/" + field, "", file_part(std::string(field) + ".xlsx")));
    }
    auto database = file_part("recommendation_db.xlsx");
    database.push_back({"source", "local", "", ""});
    keep(request("POST", base + "/recommendation", "", database));
    keep(request("POST", base + "/analyze", "{}"));

    // The teacher corrects two students, re-checking each, then runs all.
    const Json applied = server.store().load_state(id)["editable_data"]["applied"];
    for (int k : {0, 7}) {
      const Json& record = applied[k];
      Json courses = record["courses"];
      std::rotate(courses.begin(), courses.begin() + 1, courses.end());
      keep(request("POST", base + "/editable",
                   dump_compact_json({{"action", "course_update"}, {"field", "applied"},
                                      {"student_id", record["student_id"]}, {"data", {{"courses", courses}}}})));
      keep(request("POST", base + "/analyze", dump_compact_json({{"student_ids", {record["student_id"]}}})));
      keep(request("GET", base));
    }
    // Two students re-checked at once.
    keep(request("POST", base + "/analyze",
                 dump_compact_json({{"student_ids", {applied[3]["student_id"], applied[7]["student_id"]}}})));
    keep(request("POST", base + "/analyze", "{}"));
    keep(request("GET", base));
    return answers;
  }

  std::string stored_state() { return comparable(read_file_bytes(server.store().state_path(id))); }

  std::map<std::string, std::string> normalised_workbooks() {
    std::map<std::string, std::string> grids;
    for (const auto& entry : std::filesystem::directory_iterator(server.store().project_dir(id) / "normalized")) {
      std::string text;
      for (const auto& row : platform::read_sheet(entry.path(), 0).rows) {
        for (const auto& cell : row) text += cell + "\t";
        text += "\n";
      }
      grids[entry.path().filename().string()] = text;
    }
    return grids;
  }

  AgentTestServer server;
  std::string id;
};

TEST(CorrectionLoopTest, FastPathsAnswerAndStoreTheSameBytes) {
  CorrectionLoop fast(true), plain(false);
  const std::vector<std::string> with = fast.run();
  const std::vector<std::string> without = plain.run();
  ASSERT_EQ(with.size(), without.size());
  for (size_t i = 0; i < with.size(); ++i) {
    size_t at = 0;
    while (at < with[i].size() && at < without[i].size() && with[i][at] == without[i][at]) ++at;
    EXPECT_TRUE(with[i] == without[i]) << "request " << i << " answers differ at " << at << ": "
                                       << with[i].substr(at > 80 ? at - 80 : 0, 200) << " / "
                                       << without[i].substr(at > 80 ? at - 80 : 0, 200);
  }
  EXPECT_TRUE(fast.stored_state() == plain.stored_state());
  EXPECT_EQ(fast.normalised_workbooks(), plain.normalised_workbooks());
  EXPECT_GT(fast.server.store().state_cache().size(), 0u);
}

}  // namespace
}  // namespace agent::testing
