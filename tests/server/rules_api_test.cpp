// Bundle, school rules and recommendation database endpoints over real HTTP.
#include <gtest/gtest.h>

#include "agent/platform/digest.h"
#include "support/agent_test_server.h"

namespace agent::testing {
namespace {

// Checks three endpoints that feed a project's rules: the school's own rules, the central bundle
// and the recommendation database. Each test sends a request, then reads the returned state or
// loads it from the store to see what was kept. Rules and bundle meet in the same fields: a bundle
// fills the working rules until the school saves its own, and after that only the central copies
// follow it. The database uploads use these bytes, which start with the ZIP signature but hold no
// workbook, so acceptance rests on name, size and digest rather than on readable sheets.
const char* const FAKE_XLSX = "PK\x03\x04 not really a workbook, but stored as given";

// GoogleTest builds a new fixture for each test, so no test sees another's project. The members
// are initialised in the order declared: the project needs the running server, and the path needs
// the id.
class RulesApiTest : public ::testing::Test {
 protected:
  AgentTestServer server;
  std::string id = server.create_project();
  std::string base = "/api/projects/" + id;
};

TEST_F(RulesApiTest, SchoolRulesAreCleanedAndStored) {
  // Each entry tries one cleaning rule: blanks around a name or a number, an empty name, a
  // fraction, a negative zero, and prerequisites given as a repeated name, a plain text, an empty
  // list or null.
  auto answer = server.put_json(base + "/rules",
                                {{"graduation_credits", {{" 공통 ", " 12 "}, {"", 5}, {"수학", 12.5}, {"국어", -0.0}}},
                                 {"hierarchy",
                                  {{"A", {"B", " B ", ""}},
                                   {"C", "D"},
                                   {"E", Json::array()},
                                   {"F", nullptr},
                                   {" ", {"X"}}}}});
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  EXPECT_EQ(answer.body["message"], "졸업 필수학점과 과목 위계를 현재 프로젝트에 저장했습니다.");
  const Json& state = answer.body["state"];
  // " 12 " is read as 12, the number 12.5 is kept as 12 and -0.0 as 0, while the credit without a
  // name is dropped.
  EXPECT_EQ(state["graduation_credits"], (Json{{"공통", 12}, {"수학", 12}, {"국어", 0}}));
  // "B" and " B " become one entry and the single text "D" becomes a list. E and F have no
  // prerequisites left and the last name is blank, so all three disappear.
  EXPECT_EQ(state["hierarchy_snapshot"], (Json{{"A", {"B"}}, {"C", {"D"}}}));
  EXPECT_EQ(state["wizard_confirmations"]["rules"], true);
}

TEST_F(RulesApiTest, SchoolRuleRefusals) {
  struct Case {
    Json body;
    std::string error;
  };
  // Credits of 101 and -1 are both out of range. The text "12.5" is refused although the number
  // 12.5 is accepted above, and true does not pass for 1. A blank name is dropped first, which
  // leaves no credits at all. The self-reference is found after trimming, as " 미적분 " against
  // "미적분".
  const Case cases[] = {
      {{{"graduation_credits", {1, 2}}}, "졸업 필수학점 정보가 올바르지 않습니다."},
      {{{"graduation_credits", {{"a", 1}}}, {"hierarchy", "x"}}, "과목 위계 정보가 올바르지 않습니다."},
      {{{"graduation_credits", {{"공통", 101}}}}, "공통 졸업학점이 올바르지 않습니다."},
      {{{"graduation_credits", {{"공통", -1}}}}, "공통 졸업학점이 올바르지 않습니다."},
      {{{"graduation_credits", {{"공통", "12.5"}}}}, "공통 졸업학점을 숫자로 입력해 주세요."},
      {{{"graduation_credits", {{"공통", true}}}}, "공통 졸업학점을 숫자로 입력해 주세요."},
      {{{"graduation_credits", {{" ", 3}}}}, "졸업 필수학점을 한 개 이상 입력해 주세요."},
      {Json::object(), "졸업 필수학점을 한 개 이상 입력해 주세요."},
      {{{"graduation_credits", {{"공통", 1}}}, {"hierarchy", {{" 미적분 ", {"수학", "미적분"}}}}},
       "'미적분' 과목은 자기 자신을 선이수과목으로 지정할 수 없습니다."},
  };
  for (const Case& c : cases) {
    auto answer = server.put_json(base + "/rules", c.body);
    EXPECT_EQ(answer.status, 400) << c.body.dump();
    EXPECT_EQ(answer.body["error"], c.error) << c.body.dump();
  }
  // The project was new, so an empty object shows that none of the refused bodies left a partial
  // save.
  EXPECT_EQ(server.store().load_state(id)["graduation_credits"], Json::object()) << "nothing saved";
  // The body is checked before the project: an invalid body for a missing
  // project is reported as invalid, a valid one as missing.
  const std::string missing = "/api/projects/ffffffffffffffffffffffffffffffff/rules";
  EXPECT_EQ(server.put_json(missing, {{"graduation_credits", "x"}}).status, 400);
  EXPECT_EQ(server.put_json(missing, {{"graduation_credits", {{"a", 1}}}}).status, 404);
}

TEST_F(RulesApiTest, BundleKeepsSchoolRulesOnceSaved) {
  const Json bundle = {{"school_id", "S-1"},
                       {"school_name", "한빛고"},
                       {"curriculum_version", "2025.1"},
                       {"curriculum", {{"2025", {{"courses", Json::array()}}}}},
                       {"hierarchy", {{"수학Ⅱ", {"수학Ⅰ"}}}},
                       {"graduation_credits", {{"국어", 8}}}};
  // The school has not saved rules yet, so the bundle's hierarchy and credits also become the
  // working ones.
  auto applied = server.post_json(base + "/bundle", bundle);
  ASSERT_EQ(applied.status, 200);
  const Json& state = applied.body["state"];
  EXPECT_EQ(state["project"]["school_name"], "한빛고");
  EXPECT_EQ(state["project"]["curriculum_version"], "2025.1");
  EXPECT_EQ(state["curriculum_snapshot"], bundle["curriculum"]);
  EXPECT_EQ(state["hierarchy_snapshot"], bundle["hierarchy"]);
  EXPECT_EQ(state["graduation_credits"], bundle["graduation_credits"]);

  // This body has no hierarchy, so saving it also sets the school's hierarchy to empty, and the
  // next bundle must leave that alone too.
  ASSERT_EQ(server.put_json(base + "/rules", {{"graduation_credits", {{"국어", 10}}}}).status, 200);
  // A hierarchy that is not an object does not refuse the bundle; it is taken as empty.
  auto second = server.post_json(base + "/bundle", {{"graduation_credits", {{"국어", 6}}}, {"hierarchy", "bad"}});
  ASSERT_EQ(second.status, 200);
  const Json& after = second.body["state"];
  EXPECT_EQ(after["central_graduation_credits"], (Json{{"국어", 6}}));
  EXPECT_EQ(after["central_hierarchy_snapshot"], Json::object());
  // The school's 10 stands against the bundle's 6, which reaches only the central copy.
  EXPECT_EQ(after["graduation_credits"], (Json{{"국어", 10}}));
  EXPECT_EQ(after["hierarchy_snapshot"], Json::object());  // as the school saved it
  EXPECT_EQ(after["project"]["school_name"], "한빛고");  // kept when the bundle has none
  // Unlike the school name, the version is not carried over: a bundle without one leaves it blank.
  EXPECT_EQ(after["project"]["curriculum_version"], "");
  // A bundle for a missing project answers 400, where the rules endpoint answers 404.
  EXPECT_EQ(server.post_json("/api/projects/ffffffffffffffffffffffffffffffff/bundle", bundle).status, 400);
}

TEST_F(RulesApiTest, RecommendationDatabase) {
  const std::string bytes = FAKE_XLSX;
  const std::string digest = sha256_hex(bytes);
  std::string upper_digest = digest;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char may hold.
  for (char& c : upper_digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Puts a result in place first, so that the empty analysis_results checked below shows the
  // upload cleared it.
  server.store().update_state(id, [](Json& state) { state["analysis_results"] = {{"전체결과", Json::array()}}; });

  // The source, version and notes carry blanks, the source and digest are in capitals and the
  // extension is .XLSX, yet the upload has to pass.
  auto answer = server.post_form(base + "/recommendation", {{"file", bytes, "db.XLSX", "application/octet-stream"},
                                                            {"source", " CENTRAL ", "", ""},
                                                            {"version", " 2025-03 ", "", ""},
                                                            {"notes", " 중앙 ", "", ""},
                                                            {"sha256", upper_digest, "", ""}});
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  EXPECT_EQ(answer.body["message"], "중앙 추천과목 DB를 적용했습니다.");
  const Json& database = answer.body["database"];
  EXPECT_EQ(database["name"], "db.XLSX");
  EXPECT_EQ(database["path"], "config/recommendation_db.XLSX");
  EXPECT_EQ(database["size"], bytes.size());
  EXPECT_EQ(database["source"], "central");
  EXPECT_EQ(database["version"], "2025-03");
  EXPECT_EQ(database["notes"], "중앙");
  // The digest is compared without regard to case and answered in lower case.
  EXPECT_EQ(database["sha256"], digest);
  EXPECT_EQ(answer.body["state"]["wizard_confirmations"]["recommendation"], true);
  EXPECT_EQ(answer.body["state"]["analysis_results"], Json::object());
  EXPECT_EQ(answer.body["state"]["files"]["recommendation"]["path"], "config/recommendation_db.XLSX");
  // Both sides must have the same canonical form, or a symbolic link in the temporary path would
  // make equal files look different.
  EXPECT_EQ(*server.store().file_path(id, "recommendation"),
            std::filesystem::weakly_canonical(server.store().project_dir(id) / "config/recommendation_db.XLSX"));

  // Without a source field the database counts as local, and a local one needs no version.
  auto local = server.post_form(base + "/recommendation", {{"file", bytes, "학교 DB.xlsx", ""}});
  ASSERT_EQ(local.status, 200);
  EXPECT_EQ(local.body["message"], "로컬 추천과목 DB를 적용했습니다.");
  // Only the latest database stays in the config folder.
  size_t stored = 0;
  for (auto& entry : std::filesystem::directory_iterator(server.store().project_dir(id) / "config")) {
    stored += 1;
    EXPECT_EQ(entry.path().filename().string(), "recommendation_학교 DB.xlsx");
  }
  EXPECT_EQ(stored, 1u);

  struct Case {
    httplib::MultipartFormDataItems items;
    std::string error;
  };
  // Each case breaks one rule and differs otherwise little from an accepted upload. The last sends
  // 64 letters a, a digest of the right length that does not belong to the bytes.
  const Case cases[] = {
      {{{"source", "local", "", ""}}, "추천과목 DB 파일이 없습니다."},
      {{{"file", bytes, "db.xlsx", ""}, {"source", "web", "", ""}}, "추천과목 DB 출처가 올바르지 않습니다."},
      {{{"file", bytes, "db.xlsx", ""}, {"source", "central", "", ""}}, "중앙 추천과목 DB 버전이 없습니다."},
      {{{"file", bytes, "db.xls", ""}}, "추천과목 DB는 XLSX 파일만 사용할 수 있습니다."},
      {{{"file", "", "db.xlsx", ""}}, "추천과목 DB 파일이 비어 있습니다."},
      {{{"file", bytes, "db.xlsx", ""}, {"sha256", std::string(64, 'a'), "", ""}},
       "추천과목 DB의 SHA-256 값이 일치하지 않습니다."},
  };
  for (const Case& c : cases) {
    auto refused = server.post_form(base + "/recommendation", c.items);
    EXPECT_EQ(refused.status, 400) << c.error;
    EXPECT_EQ(refused.body["error"], c.error);
  }
  // The name is still that of the last accepted upload, so no refusal replaced the record.
  EXPECT_EQ(server.store().load_state(id)["recommendation_database"]["name"], "학교 DB.xlsx") << "nothing changed";
  EXPECT_EQ(server.post_form("/api/projects/ffffffffffffffffffffffffffffffff/recommendation",
                             {{"file", bytes, "db.xlsx", ""}})
                .status,
            404);
}

}  // namespace
}  // namespace agent::testing
