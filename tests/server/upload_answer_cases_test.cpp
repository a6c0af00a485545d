// Upload answers over real HTTP: the keys every answer carries, in the
// order the front end reads them, and a confirmation whose stored roster is
// no longer on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent/platform/atomic_file.h"
#include "agent/platform/xlsx_writer.h"
#include "support/agent_test_server.h"

namespace agent::testing {
namespace {

using Rows = std::vector<std::vector<Json>>;
using Keys = std::vector<std::string>;

// Uploads small workbooks to a project over HTTP and compares the top-level keys of each answer,
// in order, with a fixed list. This helper collects the keys as the Json object iterates them, so
// a changed order fails just as a missing key does. The fixture makes workbooks in a temporary
// folder and sends their bytes, and confirm accepts the roster's columns, which the tests do only
// after a roster upload. The second test deletes the stored roster before confirming and checks
// that the state stays as it was.
Keys keys_of(const Json& object) {
  Keys keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

class UploadAnswerCases : public ::testing::Test {
 protected:
  AgentTestServer server;
  std::string id = server.create_project({{"name", "응답"}, {"admission_year", 2025}});
  std::string base = "/api/projects/" + id;
  TempFolder files;

  // The writer needs a file, so the workbook goes through the temporary folder and only its bytes
  // are returned.
  std::string workbook(const std::string& name, const Rows& rows) {
    const auto path = files / name;
    platform::write_xlsx_workbook(path, {{"Sheet1", rows}});
    return read_file_bytes(path);
  }
  AgentTestServer::Answer upload(const std::string& field, const std::string& bytes) {
    // The file is named after the field with .xlsx whatever the bytes are, so text that is no
    // workbook arrives under a workbook's name.
    return server.post_form(base + "/files/" + field, {{"file", bytes, field + ".xlsx", "application/octet-stream"}});
  }
  std::string roster() {
    return workbook("roster.xlsx", {{"학번", "이름", "입학년도", "현재학년"}, {10101, "김하나", 2025, 1}, {10102, "이두리", 2025, 1}});
  }
  AgentTestServer::Answer confirm() {
    // Row 0 and columns 0 and 1 are the header, 학번 and 이름 of the roster above.
    return server.post_json(base + "/files/career/confirm",
                            {{"header_row", 0}, {"column_mapping", {{"student_id", 0}, {"name", 1}}}});
  }
};

TEST_F(UploadAnswerCases, AnswersListTheFileAndTheStateBeforeTheInspection) {
  const std::string courses = workbook("c.xlsx", {{"학번", "이름", "과목명"}, {10101, "김하나", "문학"}, {10102, "이두리", "대수"}});

  // Sent before any roster exists: the upload is still accepted and inspected.
  auto early = upload("completed_1", courses);
  ASSERT_EQ(early.status, 200) << early.body.dump();
  EXPECT_EQ(keys_of(early.body), (Keys{"ok", "file", "state", "inspection"}));

  // An unreadable roster is still answered with 200. It asks for header confirmation but has no
  // header_detection key, which the readable roster below adds.
  auto failed_detection = upload("career", "no workbook");
  ASSERT_EQ(failed_detection.status, 200);
  EXPECT_EQ(keys_of(failed_detection.body), (Keys{"ok", "file", "state", "inspection", "requires_header_confirmation"}));

  auto career = upload("career", roster());
  ASSERT_EQ(career.status, 200);
  EXPECT_EQ(keys_of(career.body),
            (Keys{"ok", "file", "state", "inspection", "requires_header_confirmation", "header_detection"}));
  EXPECT_EQ(career.body["state"]["student_inspection"], career.body["inspection"]);

  // The roster is confirmed first, so the applied courses are uploaded against known students.
  ASSERT_EQ(confirm().status, 200);
  auto applied = upload("applied", courses);
  ASSERT_EQ(applied.status, 200);
  EXPECT_EQ(keys_of(applied.body),
            (Keys{"ok", "file", "state", "inspection", "requires_ai_structure", "applied_structure_detection"}));
  EXPECT_EQ(applied.body["state"]["applied_inspection"], applied.body["inspection"]);

  // This field gets no inspection, so its answer ends with the state.
  auto varnel = upload("varnel", "v");
  EXPECT_EQ(keys_of(varnel.body), (Keys{"ok", "file", "state"}));
}

TEST_F(UploadAnswerCases, ConfirmationOfARosterGoneFromDiskIsNotFound) {
  ASSERT_EQ(upload("career", roster()).status, 200);
  const Json before = server.store().load_state(id);
  // If no career file were recorded, value() would throw and the test would fail here instead of
  // passing without having removed anything.
  std::filesystem::remove(server.store().file_path(id, "career").value());

  // The body is checked first: a bad header row is still a bad request.
  auto bad_row = server.post_json(base + "/files/career/confirm",
                                  {{"header_row", "첫 행"}, {"column_mapping", {{"student_id", 0}, {"name", 1}}}});
  EXPECT_EQ(bad_row.status, 400);
  EXPECT_EQ(bad_row.body["error"], "헤더 행이 올바르지 않습니다.");

  // The same body is valid while the file exists, so the 404 comes from the missing roster alone.
  auto answer = confirm();
  EXPECT_EQ(answer.status, 404) << answer.body.dump();
  EXPECT_EQ(answer.body["ok"], false);
  // The default "" makes an answer without an error key fail like one with an empty message.
  EXPECT_FALSE(answer.body.value("error", "").empty());
  EXPECT_EQ(server.store().load_state(id), before) << "nothing saved";
}

}  // namespace
}  // namespace agent::testing
