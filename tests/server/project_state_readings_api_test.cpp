// One reading of the project's mode and target grade over real HTTP: the
// roster confirmation, the uploads, the edits and the run judge a project
// alike, whatever form the stored value has.
#include <gtest/gtest.h>

#include <string>

#include "support/upload_project.h"

namespace agent::testing {
namespace {

// Runs a project through roster confirmation, uploads, an edit and an analysis over HTTP, and
// checks that a stored mode or target grade is read the same way at each step. Odd values get in
// by two routes: store_on_disk rewrites the state file directly, while the grade test sends them
// through the project PUT. The fixture takes the server, project id and base path from
// UploadProject and adds the roster confirmation both tests need. What each step made of the value
// is then read from warnings, error texts and the bytes of the state file.
const char* const CURRICULUM = R"({
  "all_by_grade": {"1": ["공통국어1", "공통수학1"], "2": ["문학", "물리학"]},
  "selectable_by_grade": {"2": ["문학", "물리학"]},
  "details": [{"과목": "문학", "교과군": "국어", "학점": 4, "개설학년": [2]},
              {"과목": "물리학", "교과군": "과학", "학점": 4, "개설학년": [2]}]
})";

class ProjectStateReadingsApiTest : public ::testing::Test, protected UploadProject {
 protected:
  // The admission year 2025 matches the 입학년도 given for both roster students.
  ProjectStateReadingsApiTest()
      : UploadProject({{"name", "읽기"}, {"admission_year", 2025}}, parse_json(CURRICULUM)) {}

  // Uploads a roster whose second student wishes no university and confirms
  // its suggested columns; answers the confirmation.
  AgentTestServer::Answer confirm_roster() {
    auto uploaded = upload("career",
                           workbook("roster.xlsx", {{"학번", "이름", "입학년도", "현재학년", "진로희망", "희망대학", "희망학과"},
                                                    {10101, "김하나", 2025, 1, "의사", "한국대", "의예과"},
                                                    {10102, "이두리", 2025, 1, "교사", "", ""}}),
                           "roster.xlsx");
    // A failed upload is handed back as it is, so the caller's check for 200 prints the upload's
    // own error and the detection below is not read from an answer without it.
    if (uploaded.status != 200) return uploaded;
    const Json& best = uploaded.body["header_detection"]["best_candidate"];
    // The detector's own sheet, header row and mapping are sent back unchanged, as if the user
    // accepted the suggestion.
    return server.post_json(base + "/files/career/confirm", {{"sheet_name", best["sheet_name"]},
                                                             {"header_row", best["header_row"]},
                                                             {"column_mapping", best["suggested_mapping"]}});
  }

  // Writes a value into the stored state file as another program might.
  void store_on_disk(const char* parent, const char* key, const Json& value) {
    const auto path = server.store().state_path(id);
    Json state = parse_json(read_file_bytes(path));
    // Only this one member changes; the rest of the state is written back as it was read.
    state[parent][key] = value;
    write_file_atomically(path, dump_stored_json(state));
  }

  std::string state_bytes() { return read_file_bytes(server.store().state_path(id)); }
};

size_t university_warnings(const Json& inspection) {
  size_t count = 0;
  // The comparison adds 1 or 0, so other fields' warnings do not count.
  for (const Json& warning : inspection["warnings"]) count += warning["field"] == "희망대학";
  return count;
}

TEST_F(ProjectStateReadingsApiTest, AModeStoredInAnyCaseIsMiniForTheRosterAsForTheRun) {
  // The first element spells out the pair type, which the shorter ones are then built to. "Full"
  // is the counter-case: there the second student's blank university gives one warning.
  for (const auto& [stored, mini] : {std::pair<Json, bool>{" Mini ", true}, {"MINI", true}, {"Full", false}}) {
    store_on_disk("analysis_options", "mode", stored);
    const auto confirmed = confirm_roster();
    ASSERT_EQ(confirmed.status, 200) << confirmed.body.dump();
    // Mini mode does not ask for the wished university.
    EXPECT_EQ(university_warnings(confirmed.body["inspection"]), mini ? 0u : 1u) << stored.dump();
    // The run asks for the recommendation database outside mini mode only.
    const auto run = server.post_json(base + "/analyze", Json::object());
    // The run is refused in both modes, so the mode shows only in what the error text lists as
    // missing.
    ASSERT_EQ(run.status, 400) << run.body.dump();
    const std::string missing = run.body["error"].get<std::string>();
    EXPECT_EQ(missing.find("추천과목 DB") == std::string::npos, mini) << stored.dump() << " " << missing;
  }
}

TEST_F(ProjectStateReadingsApiTest, ATargetGradeThatIsNoGradeIsRefusedAlikeAndNothingIsSaved) {
  ASSERT_EQ(confirm_roster().status, 200);
  // Two texts that are not numbers and one number outside 2 to 3, so both refusal messages are
  // covered.
  for (const Json& target : {Json("3학년"), Json("x"), Json(4)}) {
    ASSERT_EQ(server.put_json(base, {{"target_grade", target}}).status, 200);  // stored as sent
    const std::string message = target.is_number()
                                    ? "프로젝트의 신청 대상 학년(target_grade)은 2 또는 3이어야 합니다: " + json_to_text(target)
                                    : "프로젝트의 신청 대상 학년(target_grade)이 숫자가 아닙니다: " + json_to_text(target);
    // Taken after the PUT has stored the bad grade, so the comparison at the end covers just the
    // four refused requests.
    const std::string before = state_bytes();

    auto applied = upload("applied", workbook("a.xlsx", {{"학번", "이름", "과목명"}, {10101, "김하나", "문학"}}), "a.xlsx");
    EXPECT_EQ(applied.status, 400) << applied.body.dump();
    EXPECT_EQ(applied.body["error"], message);

    auto confirmed = server.post_json(base + "/files/career/confirm",
                                      {{"sheet_name", 0},
                                       {"header_row", 0},
                                       {"column_mapping", {{"id_mode", "single"}, {"student_id", "학번"}, {"name", "이름"}}}});
    EXPECT_EQ(confirmed.status, 400) << confirmed.body.dump();
    EXPECT_EQ(confirmed.body["error"], message);

    auto edited = server.post_json(base + "/editable",
                                   {{"action", "student_add"}, {"data", {{"student_id", "10103"}, {"name", "박세나"}}}});
    EXPECT_EQ(edited.status, 500) << edited.body.dump();
    // An edit reports the same message behind its own prefix and with status 500, where the other
    // three steps answer 400.
    EXPECT_EQ(edited.body["error"], "수정 내용을 저장하지 못했습니다: " + message);

    auto run = server.post_json(base + "/analyze", Json::object());
    EXPECT_EQ(run.status, 400) << run.body.dump();
    EXPECT_EQ(run.body["error"], message);

    EXPECT_EQ(state_bytes(), before) << target.dump();
  }
  // A grade again: the same steps go through.
  ASSERT_EQ(server.put_json(base, {{"target_grade", "3"}}).status, 200);
  auto applied = upload("applied", workbook("a.xlsx", {{"학번", "이름", "과목명"}, {10101, "김하나", "문학"}}), "a.xlsx");
  ASSERT_EQ(applied.status, 200) << applied.body.dump();
  // The grade was sent as the text "3" and the inspection gives it as the number 3.
  EXPECT_EQ(applied.body["inspection"]["target_grade"], 3);
}

}  // namespace
}  // namespace agent::testing
