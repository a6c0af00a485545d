// The sample school's whole walk-through, compared with the digests of a run
// recorded before the code's last restructuring.
//
// Every answer, the project state after each analysis, every cell of the
// results workbook and the text of the PDF reports are normalised (the
// project's random id and the time stamps of the run replaced by
// placeholders) and digested one document at a time, so that a difference
// names the document it is in. The documents themselves are written to
// <build>/golden-actual/; to see what changed, run the test on the earlier
// commit too and compare the two folders.
//
// AGENT_GOLDEN_UPDATE=1 rewrites the digest file instead of comparing: only
// after a change that is meant to change these bytes, named in its commit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "agent/platform/atomic_file.h"
#include "agent/platform/digest.h"
#include "agent/core/json.h"
#include "agent/core/text_forms.h"
#include "agent/platform/spreadsheet/workbook_reader.h"
#include "pdf_exporter/pdf_probe.h"
#include "support/agent_test_server.h"
#include "support/sample_school.h"
#include "support/temp_folder.h"

namespace agent::testing {
namespace {

const std::filesystem::path DIGEST_FILE =
    std::filesystem::path(AGENT_SOURCE_DIR) / "tests" / "golden" / "sample_walkthrough.digests";

// The run's own values: time stamps (with or without their offset), the
// random project id and the seconds an analysis took.
std::string normalised(std::string text, const std::string& project_id) {
  static const std::regex TIME_STAMP(R"(\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}:\d{2}(\.\d+)?(\+00:00|Z)?)");
  static const std::regex CONNECT_TIME(R"(after \d+ ms)");
  text = std::regex_replace(text, TIME_STAMP, "<time>");
  text = std::regex_replace(text, CONNECT_TIME, "after <n> ms");
  size_t at = 0;
  while (!project_id.empty() && (at = text.find(project_id, at)) != std::string::npos) {
    text.replace(at, project_id.size(), "<project>");
  }
  return text;
}

void drop_run_values(Json& value) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      static const std::set<std::string> RUN_VALUES = {"elapsed_seconds", "duration_seconds", "elapsed_ms",
                                                       "duration_ms", "elapsed"};
      const bool clock_reading = it.key().ends_with("_at") && it.value().is_number();
      if (RUN_VALUES.contains(it.key()) || clock_reading) {
        it.value() = "<run value>";
      } else {
        drop_run_values(it.value());
      }
    }
  } else if (value.is_array()) {
    for (Json& item : value) drop_run_values(item);
  }
}

class Walkthrough {
 public:
  explicit Walkthrough(AgentTestServer& server) : server_(server) {
    folder_ = std::filesystem::path(AGENT_BINARY_DIR) / "golden-actual";
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }

  void set_project(const std::string& id) { project_id_ = id; }
  std::string base() const { return "/api/projects/" + project_id_; }

  // Keeps one document under `name`.
  void keep(const std::string& name, const std::string& text) {
    const std::string document = normalised(text, project_id_);
    write_file_atomically(folder_ / name, document);
    digests_[name] = sha256_hex(document);
  }
  void keep_json(const std::string& name, Json value) {
    drop_run_values(value);
    keep(name + ".json", value.dump(2, ' ', false, Json::error_handler_t::strict));
  }

  // One JSON request that must answer 200.
  Json call(const std::string& name, const std::string& method, const std::string& path, const Json& body = {}) {
    AgentTestServer::Answer answer;
    if (method == "GET") answer = server_.get(path);
    if (method == "POST") answer = server_.post_json(path, body.is_null() ? Json::object() : body);
    if (method == "PUT") answer = server_.put_json(path, body);
    EXPECT_EQ(answer.status, 200) << name << ": " << answer.body.dump().substr(0, 500);
    keep_json(name, answer.body);
    return answer.body;
  }

  Json upload(const std::string& name, const std::string& path, const std::string& file, const std::string& file_name,
              httplib::MultipartFormDataItems items = {}) {
    items.push_back({"file", read_file_bytes(sample_school_folder() / file), file_name, "application/octet-stream"});
    const auto answer = server_.post_form(path, items);
    EXPECT_EQ(answer.status, 200) << name << ": " << answer.body.dump().substr(0, 500);
    keep_json(name, answer.body);
    return answer.body;
  }

  // The stored project state.
  void keep_state(const std::string& name) {
    keep_json(name, parse_json(read_file_bytes(server_.data_root() / "projects" / project_id_ / "state.json")));
  }

  // Every cell of every sheet of results.xlsx, one line per row.
  void keep_workbook(const std::string& name, const std::string& query = "") {
    auto client = server_.client();
    const auto answer = client->Get((base() + "/results.xlsx" + query).c_str());
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200) << answer->body.substr(0, 300);
    const std::filesystem::path file = folder_ / (name + ".xlsx");
    write_file_atomically(file, answer->body);
    std::ostringstream cells;
    cells << "Content-Disposition: " << answer->get_header_value("Content-Disposition") << "\n";
    for (const platform::SheetGrid& sheet : platform::read_all_sheets(file)) {
      cells << "== " << sheet.name << "\n";
      for (const auto& row : sheet.rows) {
        for (size_t c = 0; c < row.size(); ++c) cells << (c ? "\t" : "") << row[c];
        cells << "\n";
      }
      for (const auto& merged : sheet.merged_ranges) {
        cells << "merged " << merged.first_row << "," << merged.first_column << " " << merged.last_row << ","
              << merged.last_column << "\n";
      }
    }
    std::filesystem::remove(file);
    keep(name + ".cells.txt", cells.str());
  }

  // The text of a PDF report, page by page, and its page count.
  void keep_pdf(const std::string& name, const std::string& query) {
    auto client = server_.client();
    const auto answer = client->Get((base() + "/results.pdf" + query).c_str());
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200) << answer->body.substr(0, 300);
    const pdf::testing::PdfProbe probe(answer->body);
    keep(name + ".txt", "Content-Disposition: " + answer->get_header_value("Content-Disposition") + "\npages " +
                            std::to_string(probe.pages()) + "\n" + probe.text(0, true));
  }

  std::string digest_text() const {
    std::string text;
    for (const auto& [name, digest] : digests_) text += digest + "  " + name + "\n";
    return text;
  }
  const std::map<std::string, std::string>& digests() const { return digests_; }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  AgentTestServer& server_;
  std::filesystem::path folder_;
  std::string project_id_;
  std::map<std::string, std::string> digests_;
};

std::map<std::string, std::string> recorded_digests() {
  std::map<std::string, std::string> digests;
  std::ifstream in(DIGEST_FILE);
  std::string digest, name;
  while (in >> digest >> name) digests[name] = digest;
  return digests;
}

TEST(SampleWalkthroughGoldenTest, EveryAnswerStateWorkbookAndReportAsRecorded) {
  AgentTestServer server;
  Walkthrough walk(server);

  walk.call("01_health", "GET", "/api/health");
  const Json created = walk.call("02_create_project", "POST", "/api/projects",
                                 Json{{"name", "솔마루고 2학년 선택과목 점검 (예시)"},
                                      {"school_id", "SAMPLE-SOLMARU-HS"},
                                      {"school_name", "솔마루고등학교"},
                                      {"admission_year", 2025}});
  walk.set_project(created["state"]["project"]["id"].get<std::string>());
  walk.keep_json("02_create_project", created);
  const std::string base = walk.base();

  walk.call("03_target_grade", "PUT", base, Json{{"target_grade", 3}});
  walk.call("04_bundle", "POST", base + "/bundle", parse_json(read_file_bytes(sample_school_folder() / "bundle.json")));
  const Json roster = walk.upload("05_upload_career", base + "/files/career", "roster.xlsx", "2학년_진로희망_조사.xlsx");
  const Json& best = roster["header_detection"]["best_candidate"];
  walk.call("06_confirm_career", "POST", base + "/files/career/confirm",
            Json{{"sheet_name", best["sheet_name"]}, {"header_row", best["header_row"]},
                 {"column_mapping", best["suggested_mapping"]}});
  walk.upload("07_upload_completed_1", base + "/files/completed_1", "completed_1.xlsx", "1학년_교과이수현황.xlsx");
  walk.upload("08_upload_completed_2", base + "/files/completed_2", "completed_2.xlsx", "2학년_과목이수_체크표.xlsx");
  walk.upload("09_upload_applied", base + "/files/applied", "applied.xlsx", "3학년_수강신청_결과.xlsx");
  walk.upload("10_recommendation", base + "/recommendation", "recommendation_db.xlsx", "추천과목_DB.xlsx",
              {{"source", "local", "", ""}, {"version", "예시 2026-11", "", ""},
               {"notes", "가상의 대학·학과 권장과목 (예시 자료)", "", ""}});
  const Json analysis = walk.call("11_analyze", "POST", base + "/analyze");
  walk.call("12_analysis_progress", "GET", base + "/analysis-progress");
  walk.keep_state("12_state");
  walk.keep_workbook("13_results");
  walk.keep_pdf("14_results_pdf", "");
  const Json& attention = analysis["results"]["확인필요학생"];
  ASSERT_FALSE(attention.empty());
  const std::string first = normalize_student_id_value(attention[0]["학번"]);
  walk.keep_pdf("15_results_pdf_student", "?scope=student&student_id=" + first);
  walk.keep_pdf("16_results_pdf_class", "?scope=class&class_number=03");

  // The correction loop: one student's applications edited and that student
  // analysed again, then the project in mini mode.
  const Json& row = analysis["results"]["전체결과"][0];
  const std::string edited = normalize_student_id_value(row["학번"]);
  // The edited student takes over the applications of the last student
  // (a plan that meets the selection groups).
  const Json project = walk.call("16_project_before_edit", "GET", base);
  const Json& applied = project["state"]["editable_data"]["applied"];
  ASSERT_GT(applied.size(), 1u);
  walk.call("17_edit_applied", "POST", base + "/editable",
            Json{{"action", "course_update"}, {"field", "applied"}, {"student_id", edited},
                 {"data", {{"courses", applied.back()["courses"]}}}});
  walk.call("18_edit_student", "POST", base + "/editable",
            Json{{"action", "student_update"}, {"student_id", edited},
                 {"data", {{"university", "가람대학교"}, {"major", "컴퓨터공학과"}}}});
  walk.call("19_analyze_one", "POST", base + "/analyze", Json{{"student_ids", {edited}}});
  walk.keep_state("19_state");
  walk.call("20_mini_mode", "PUT", base + "/analysis-options", Json{{"mode", "mini"}});
  walk.call("21_analyze_mini", "POST", base + "/analyze");
  walk.keep_state("21_state");
  walk.keep_workbook("22_results_mini");
  walk.keep_pdf("23_results_pdf_mini_student", "?scope=student&student_id=" + edited);
  walk.call("24_project", "GET", base);
  walk.call("25_projects", "GET", "/api/projects");

  if (const char* update = std::getenv("AGENT_GOLDEN_UPDATE"); update && std::string(update) == "1") {
    write_file_atomically(DIGEST_FILE, walk.digest_text());
    GTEST_SKIP() << "digests rewritten: " << DIGEST_FILE;
  }
  const auto recorded = recorded_digests();
  ASSERT_FALSE(recorded.empty()) << "no recorded digests in " << DIGEST_FILE;
  for (const auto& [name, digest] : walk.digests()) {
    const auto it = recorded.find(name);
    EXPECT_TRUE(it != recorded.end() && it->second == digest)
        << name << " differs from the recorded run (actual documents in " << walk.folder() << ")";
  }
  for (const auto& [name, digest] : recorded) {
    EXPECT_TRUE(walk.digests().contains(name)) << name << " was recorded but not produced";
  }
}

}  // namespace
}  // namespace agent::testing
