#include "agent/analyzer/ai/university_matching.h"

#include <gtest/gtest.h>

#include "support/central_stub_server.h"

namespace agent::analyzer {
namespace {

using agent::testing::CentralStubServer;
using agent::testing::StubResponse;

HeaderTable database(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<std::vector<std::string>> rows;
  for (const auto& [university, department] : pairs) rows.push_back({university, department, "미적분Ⅱ"});
  return HeaderTable({"대학명", "학과명", "추천과목"}, std::move(rows));
}

Json enabled_settings(const CentralStubServer& central) {
  return {{"enabled", true},
          {"provider", "CentralProxy"},
          {"proxy_url", central.ai_proxy_url()},
          {"access_token", "ticket"},
          {"model", "m"}};
}

TEST(UniversityMatching, SimilarityComparesComparisonForms) {
  struct Case {
    const char* first;
    const char* second;
    double ratio;
  };
  const Case cases[] = {
      {"", "", 1.0},
      {"컴퓨터공학과", "컴퓨터 공학과", 1.0},
      {"AI학과", "ai-학과", 1.0},
      {"학생번호", "학번", 4.0 / 6.0},
      {"abc", "xyz", 0.0},
      {"인공지능학과", "", 0.0},
      {"인공지능학과", "AI학과", 2.0 * 2 / 10},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(simple_similarity(c.first, c.second), c.ratio) << c.first << " / " << c.second;
  }
}

TEST(UniversityMatching, CandidatesAreRankedByDepartmentThenUniversityWithACommonBonus) {
  const HeaderTable table = database({
      {"나다대학교", "기계공학과"},
      {"가나대학교", "컴퓨터공학과"},
      {"공통", "컴퓨터공학과"},
      {"", "컴퓨터공학과"},
      {"가나대학교", ""},             // no department: never offered
      {"가나 대학교", "컴퓨터-공학과"},  // the same entry as row 2 once normalised
      {"라마대학교", "컴퓨터공학과"},
  });
  const Json pairs = build_ai_candidate_pairs(table, "가나대학교", "컴퓨터공학과");
  // 가나대학교 1.0; 공통 and the empty university 0.75 + 0 + 0.15 = 0.9;
  // 라마대학교 0.75 + 0.25 × 0.6 = 0.9; equal scores keep their first
  // appearance; 나다대학교 기계공학과 last.
  EXPECT_EQ(pairs, Json::parse(R"([
      {"university": "가나대학교", "department": "컴퓨터공학과"},
      {"university": "공통", "department": "컴퓨터공학과"},
      {"university": "", "department": "컴퓨터공학과"},
      {"university": "라마대학교", "department": "컴퓨터공학과"},
      {"university": "나다대학교", "department": "기계공학과"}])"));

  // Without a wished university only the department and the bonus count:
  // an exact department scores 0.75, or 0.9 under a common university.
  const Json by_department = build_ai_candidate_pairs(table, "", "컴퓨터공학과", 3);
  EXPECT_EQ(by_department, Json::parse(R"([
      {"university": "공통", "department": "컴퓨터공학과"},
      {"university": "", "department": "컴퓨터공학과"},
      {"university": "가나대학교", "department": "컴퓨터공학과"}])"));
}

TEST(UniversityMatching, CandidatesAreCutAtTheLimit) {
  for (size_t count : {size_t{100}, size_t{40}, size_t{12}, size_t{0}}) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (size_t i = 0; i < count; ++i) pairs.emplace_back("대학" + std::to_string(i), "학과" + std::to_string(i));
    EXPECT_EQ(build_ai_candidate_pairs(database(pairs), "대학1", "학과1").size(), std::min<size_t>(count, 40))
        << count;
  }
  // A table without a department column offers nothing.
  EXPECT_TRUE(build_ai_candidate_pairs(HeaderTable({"대학명"}, {{"가나대학교"}}), "", "컴퓨터공학과").empty());
}

TEST(UniversityMatching, PromptNamesTheWishAndTheCandidates) {
  const Json candidates = Json::parse(R"([{"university": "가나대학교", "department": "AI학과"}])");
  const std::string expected =
      "\n다음 학생의 희망 대학명과 학과명을 보고, 추천과목 DB 후보 중 의미상 가장 같은 항목을 하나 고르세요.\n"
      "\n"
      "[학생 희망]\n"
      "대학명: 가나 대학교\n"
      "학과명: 인공지능학과\n"
      "\n"
      "[추천과목 DB 후보]\n"
      "[\n"
      "  {\n"
      "    \"university\": \"가나대학교\",\n"
      "    \"department\": \"AI학과\"\n"
      "  }\n"
      "]\n"
      "\n"
      "판단 예시:\n"
      "- 인공지능학과와 AI학과는 같은 계열로 볼 수 있음\n"
      "- 카이스트, KAIST, 한국과학기술원은 같은 대학으로 볼 수 있음\n"
      "- 컴퓨터공학과와 소프트웨어학과는 완전히 같지는 않지만 매우 유사할 수 있음\n"
      "- 학과 의미가 다르면 억지로 연결하지 말 것\n"
      "\n"
      "반드시 아래 JSON 형식으로만 답하세요.\n"
      "{\n"
      "  \"matched\": true 또는 false,\n"
      "  \"university\": \"후보의 대학명\",\n"
      "  \"department\": \"후보의 학과명\",\n"
      "  \"confidence\": 0부터 100 사이 숫자,\n"
      "  \"reason\": \"짧은 판단 이유\"\n"
      "}\n";
  EXPECT_EQ(build_recommendation_match_prompt("가나 대학교", "인공지능학과", candidates), expected);
}

class UniversityMatchingAi : public ::testing::Test {
 protected:
  CentralStubServer central;
  const Json candidates = Json::parse(R"([{"university": "가나대학교", "department": "AI학과"}])");
};

TEST_F(UniversityMatchingAi, AsksTheProxyAndReturnsItsAnswerUnchanged) {
  const Json answer = Json::parse(R"({"matched": true, "university": "가나대학교", "department": "AI학과",
      "confidence": 88, "reason": "같은 계열", "extra": [1]})");
  central.queue_ai_result("recommendation_match", answer);

  EXPECT_EQ(ai_match_university_department(enabled_settings(central), "가나대학교", "인공지능학과", candidates),
            answer);
  const auto requests = central.requests();
  ASSERT_EQ(requests.size(), 1u);
  const Json body = requests[0].json_body();
  EXPECT_EQ(body["task"], "recommendation_match");
  EXPECT_EQ(body["prompt"], build_recommendation_match_prompt("가나대학교", "인공지능학과", candidates));
  EXPECT_FALSE(body.contains("model"));
}

TEST_F(UniversityMatchingAi, NothingIsSentWhenSwitchedOffOrWithoutCandidates) {
  Json off = enabled_settings(central);
  off["enabled"] = false;
  EXPECT_EQ(ai_match_university_department(off, "가나대학교", "인공지능학과", candidates), Json::object());
  EXPECT_EQ(ai_match_university_department(Json(), "가나대학교", "인공지능학과", candidates), Json::object());
  EXPECT_EQ(ai_match_university_department(enabled_settings(central), "가나대학교", "인공지능학과", Json::array()),
            Json::object());
  EXPECT_TRUE(central.requests().empty());
}

TEST_F(UniversityMatchingAi, FailuresBecomeNonMatchesAndOpenTheRunsCircuit) {
  central.queue_ai_response("recommendation_match", StubResponse::json({{"error", "이용권이 유효하지 않습니다."}}, 403));
  AiRunCircuit circuit;

  const Json first =
      ai_match_university_department(enabled_settings(central), "가나대학교", "인공지능학과", candidates, &circuit);
  EXPECT_EQ(first, Json::parse(R"({"matched": false, "error": "이용권이 유효하지 않습니다."})"));
  EXPECT_TRUE(circuit.is_open());

  // The rest of the run fails at once with the same message, sending nothing.
  central.queue_ai_result("recommendation_match", {{"matched", true}});
  const Json second =
      ai_match_university_department(enabled_settings(central), "나다대학교", "기계공학과", candidates, &circuit);
  EXPECT_EQ(second, first);
  EXPECT_EQ(central.requests().size(), 1u);

  // A refused URL fails the same way, before anything is sent.
  Json elsewhere = enabled_settings(central);
  elsewhere["proxy_url"] = "http://central.example/api/ai/proxy";
  const Json refused = ai_match_university_department(elsewhere, "가나대학교", "인공지능학과", candidates);
  EXPECT_EQ(refused, Json({{"matched", false}, {"error", std::string(AI_URL_REFUSED_MESSAGE)}}));
  EXPECT_EQ(central.requests().size(), 1u);
}

TEST_F(UniversityMatchingAi, AWishThatNamesAStudentIsNotSentAndLeavesTheCircuitClosed) {
  const StudentLeakGuard guard(Json::parse(R"([{"student_id": "20101", "name": "김솔"}])"));
  AiRunCircuit circuit;
  const Json named = ai_match_university_department(enabled_settings(central), "가나대학교", "김 솔 인공지능학과",
                                                    candidates, &circuit, guard);
  EXPECT_EQ(named, Json({{"matched", false}, {"error", "익명화 자료에서 개인정보가 발견되었습니다: 이름:김솔"}}));
  EXPECT_TRUE(central.requests().empty());
  EXPECT_FALSE(circuit.is_open());

  // The database entries themselves are not searched for names.
  central.queue_ai_result("recommendation_match", {{"matched", false}});
  const StudentLeakGuard course_named(Json::parse(R"([{"student_id": "20102", "name": "가나대학교"}])"));
  ai_match_university_department(enabled_settings(central), "", "인공지능학과", candidates, &circuit, course_named);
  EXPECT_EQ(central.requests().size(), 1u);
}

}  // namespace
}  // namespace agent::analyzer
