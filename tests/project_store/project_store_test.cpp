// The project store: ids, the skeleton, listing, loading and saving.
#include "agent/project_store/project_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "agent/core/failure.h"
#include "agent/core/file_names.h"
#include "agent/core/time_stamps.h"
#include "support/temp_folder.h"
#include "support/failure_message.h"

namespace agent {
namespace {

using agent::testing::failure_message;
using testing::TempFolder;

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(ProjectStoreTest, IdsAreCheckedAfterTrimming) {
  TempFolder folder;
  ProjectStore store(folder.path());
  for (const char* bad : {"..", "a/b", "a b", "", "   ", "a\\b", "한글", "a.b"}) {
    EXPECT_EQ(failure_message([&] { store.project_dir(bad); }), "올바르지 않은 프로젝트 ID입니다.") << bad;
  }
  EXPECT_EQ(store.project_dir("  abc-DEF_09 ").filename(), "abc-DEF_09");
  EXPECT_EQ(store.state_path("abc").filename(), "state.json");
}

TEST(ProjectStoreTest, CreateWritesTheSkeletonInOrder) {
  TempFolder folder;
  ProjectStore store(folder.path());
  Json state = store.create_project(Json("  "), Json(" S1 "), Json(), Json(2025));
  std::vector<std::string> keys;
  for (auto it = state.begin(); it != state.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "schema_version", "project", "analysis_options", "recommendation_database", "files",
                      "curriculum_snapshot", "student_inspection", "completed_inspections",
                      "central_hierarchy_snapshot", "central_graduation_credits", "hierarchy_snapshot",
                      "graduation_credits", "wizard_confirmations", "analysis_results", "analysis_summary",
                      "editable_data", "edit_history", "applied_inspection"}));
  const Json& project = state["project"];
  EXPECT_TRUE(std::regex_match(project["id"].get<std::string>(), std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(project["name"], "새 작업");
  EXPECT_EQ(project["school_id"], "S1");
  EXPECT_EQ(project["school_name"], "");
  EXPECT_EQ(project["admission_year"], 2025);
  EXPECT_EQ(project["target_grade"], 2);
  EXPECT_EQ(project["analyzer_version"], "3.0.0");
  const std::string id = project["id"];
  EXPECT_TRUE(std::filesystem::is_directory(store.project_dir(id) / "uploads"));
  EXPECT_TRUE(std::filesystem::is_directory(store.project_dir(id) / "config"));
  EXPECT_EQ(store.load_state(id), state);
  // Stored form: two-space indentation, Korean unescaped.
  std::ifstream in(store.state_path(id));
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("\n  \"project\": {\n    \"id\""), std::string::npos);
  EXPECT_NE(text.find("새 작업"), std::string::npos);
}

TEST(ProjectStoreTest, ListIsNewestFirstAndSkipsUnreadableStates) {
  TempFolder folder;
  ProjectStore store(folder.path());
  EXPECT_EQ(store.list_projects(), Json::array());
  auto write_project = [&](const std::string& id, const Json& updated_at) {
    Json project = {{"id", id}};
    if (!updated_at.is_null()) project["updated_at"] = updated_at;
    write_text(store.state_path(id), dump_stored_json(Json{{"project", project}}));
  };
  write_project("old", "2024-01-01T00:00:00+00:00");
  write_project("new", "2025-01-01T00:00:00+00:00");
  write_project("none", Json());
  write_text(store.state_path("broken"), "{ not json");
  std::filesystem::create_directories(store.project_dir("empty-folder"));
  Json listed = store.list_projects();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]["id"], "new");
  EXPECT_EQ(listed[1]["id"], "old");
  EXPECT_EQ(listed[2]["id"], "none");
  EXPECT_FALSE(failure_message([&] { store.load_state("broken"); }).empty());
  EXPECT_EQ(failure_message([&] { store.load_state("missing"); }), "프로젝트를 찾지 못했습니다.");
}

TEST(ProjectStoreTest, LoadNormalisesAnalysisOptions) {
  TempFolder folder;
  ProjectStore store(folder.path());
  struct Case {
    Json options;
    Json expected;
  };
  const Case cases[] = {
      {Json{{"mode", " MINI "}, {"use_ai_recommendation", true}}, Json{{"mode", "mini"}, {"use_ai_recommendation", false}}},
      {Json{{"mode", "Fast"}}, Json{{"mode", "full"}, {"use_ai_recommendation", false}}},
      {Json{{"mode", "FULL"}, {"use_ai_recommendation", true}}, Json{{"mode", "full"}, {"use_ai_recommendation", true}}},
      {Json(), Json{{"mode", "full"}, {"use_ai_recommendation", false}}},
  };
  for (const Case& c : cases) {
    Json state = {{"project", {{"id", "p"}}}};
    if (!c.options.is_null()) state["analysis_options"] = c.options;
    write_text(store.state_path("p"), dump_stored_json(state));
    EXPECT_EQ(store.load_state("p")["analysis_options"], c.expected) << c.options.dump();
  }
}

TEST(ProjectStoreTest, SaveStampsAndReplacesWhole) {
  TempFolder folder;
  ProjectStore store(folder.path());
  Json state = {{"value", 1}};
  store.save_state("p1", state);
  EXPECT_EQ(state["schema_version"], "1.0");
  EXPECT_TRUE(state["project"]["updated_at"].is_string());
  Json loaded = store.load_state("p1");
  EXPECT_EQ(loaded["value"], 1);
  // No temporary file is left beside the state.
  size_t files = 0;
  for (auto& entry : std::filesystem::directory_iterator(store.project_dir("p1"))) files += entry.is_regular_file();
  EXPECT_EQ(files, 1u);
}

TEST(ProjectStoreTest, ConcurrentUpdatesOfOneProjectLoseNothing) {
  TempFolder folder;
  ProjectStore store(folder.path());
  const std::string id = store.create_project(Json("동시"))["project"]["id"];
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        store.update_state(id, [&](Json& state) { state["counter"] = state.value("counter", 0) + 1; });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(store.load_state(id)["counter"], 40);
}

TEST(ProjectStoreTest, FailedSaveLeavesThePreviousStateIntact) {
  TempFolder folder;
  ProjectStore store(folder.path());
  Json state = {{"value", "first"}};
  store.save_state("p", state);
  // A folder where the state file should be renamed to makes the rename fail.
  std::filesystem::remove(store.state_path("p"));
  std::filesystem::create_directories(store.state_path("p") / "blocker");
  Json second = {{"value", "second"}};
  EXPECT_THROW(store.save_state("p", second), Failure);
  size_t leftovers = 0;
  for (auto& entry : std::filesystem::directory_iterator(store.project_dir("p"))) leftovers += entry.is_regular_file();
  EXPECT_EQ(leftovers, 0u) << "a failed save leaves no temporary file";
  std::filesystem::remove_all(store.state_path("p"));
  store.save_state("p", state);
  // A change that fails saves nothing.
  EXPECT_THROW(store.update_state("p", [&](Json&) { throw Failure("변경 실패"); }), Failure);
  EXPECT_EQ(store.load_state("p")["value"], "first");
}

TEST(FileNamesTest, SafeFilename) {
  struct Case {
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {"a<b>:c?.xlsx", "abc.xlsx"},
      {"   ", "file"},
      {"", "file"},
      {std::string(200, 'x'), std::string(120, 'x')},
      {"명단\r\n\"x\".xlsx", "명단x.xlsx"},
      {"tab\there\x7f.xlsx", "tabhere.xlsx"},
      {" 학생 명단/2025|*.xlsx ", "학생 명단2025.xlsx"},
  };
  for (const Case& c : cases) EXPECT_EQ(safe_filename(c.name), c.expected) << c.name;
  // 120 characters, not bytes.
  std::string korean;
  for (int i = 0; i < 130; ++i) korean += "가";
  EXPECT_EQ(safe_filename(korean).size(), 120u * 3);
}

TEST(TimeStampsTest, UtcNowHasWholeSecondsAndUtcOffset) {
  EXPECT_TRUE(std::regex_match(utc_now(), std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\+00:00)")));
  EXPECT_EQ(utc_time_stamp(std::chrono::system_clock::from_time_t(1740819907)), "2025-03-01T09:05:07+00:00");
}

}  // namespace
}  // namespace agent
