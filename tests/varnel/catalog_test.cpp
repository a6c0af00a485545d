// The catalog request against the stand-in central service, course
// matching and the curriculum index.
#include <gtest/gtest.h>

#include "agent/core/failure.h"
#include "agent/varnel/catalog.h"
#include "support/central_stub_server.h"

namespace agent::varnel {
namespace {

using testing::CentralStubServer;
using testing::StubResponse;

std::pair<FailureKind, std::string> failure_of(const std::function<void()>& run) {
  try {
    run();
  } catch (const Failure& failure) {
    return {failure.kind(), failure.what()};
  }
  return {FailureKind::internal, "no failure"};
}

TEST(VarnelCatalog, FetchAnswersAndFailures) {
  CentralStubServer central;
  const Json catalog = {{"version", "v7"}, {"courses", {{{"course_name", "심화 수학Ⅰ"}}}}};
  central.set_varnel_catalog(2025, 1, {{"ok", true}, {"catalog", catalog}});
  EXPECT_EQ(fetch_varnel_catalog(central.base_url(), 2025, 1), catalog);
  const auto requests = central.requests_to("/api/varnel/catalogs/2025/1");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("User-Agent"), "TolvaneAgent/3.0");
  EXPECT_EQ(requests[0].header("Cache-Control"), "no-cache");

  // A slow answer within the time-out is waited for.
  StubResponse slow = StubResponse::json({{"ok", true}, {"catalog", catalog}});
  slow.delay = std::chrono::milliseconds(150);
  central.set_varnel_catalog_response(2025, 2, slow);
  EXPECT_EQ(fetch_varnel_catalog(central.base_url(), 2025, 2)["version"], "v7");

  struct Case {
    int year;
    StubResponse answer;
    FailureKind kind;
    std::string message;
  } cases[] = {
      {2030, StubResponse{}, FailureKind::input, ""},  // not scripted: 404
      {2031, StubResponse::json({{"ok", false}}, 500), FailureKind::internal, "중앙 바넬 DB를 가져오지 못했습니다."},
      {2032, StubResponse::json({{"ok", false}, {"error", "학기 DB 점검 중"}}), FailureKind::input, "학기 DB 점검 중"},
      {2033, StubResponse::json({{"ok", false}}), FailureKind::input, "바넬 DB를 불러오지 못했습니다."},
      {2034, StubResponse::json({{"ok", true}, {"catalog", {{"courses", Json::array()}}}}), FailureKind::input,
       "중앙 바넬 DB에 개설과목이 없습니다."},
      {2035, StubResponse::json({{"ok", true}}), FailureKind::input, "중앙 바넬 DB에 개설과목이 없습니다."},
      {2036, StubResponse{200, "<html>", "text/html"}, FailureKind::internal, "중앙 서버의 바넬 DB에 연결하지 못했습니다."},
      {2037, StubResponse{200, std::string(10485761, ' '), "application/json"}, FailureKind::internal,
       "중앙 서버의 바넬 DB에 연결하지 못했습니다."},
  };
  for (Case& c : cases) {
    if (c.year != 2030) central.set_varnel_catalog_response(c.year, 1, c.answer);
    auto [kind, message] = failure_of([&] { fetch_varnel_catalog(central.base_url(), c.year, 1); });
    EXPECT_EQ(kind, c.kind) << c.year;
    if (c.year == 2030) {
      EXPECT_EQ(message, "중앙 서버에 2030학년도 1학기 바넬 개설과목 DB가 등록되어 있지 않습니다.");
    } else {
      EXPECT_EQ(message, c.message) << c.year;
    }
  }
  auto [kind, message] = failure_of([&] { fetch_varnel_catalog("http://127.0.0.1:1", 2025, 1); });
  EXPECT_EQ(kind, FailureKind::internal);
  EXPECT_EQ(message, "중앙 서버의 바넬 DB에 연결하지 못했습니다.");
}

TEST(VarnelCatalog, MatchingPicksTheOpenCourseOfAKey) {
  const Json catalog = {
      {"courses",
       {{{"match_key", "a|t|x"}, {"status", "폐강"}, {"credits", 2}},
        {{"match_key", " a|t|x "}, {"status", "개설"}, {"credits", 3}, {"subject_group", "수학"},
         {"target_grade", "2,3"}, {"class_hours", 34}},
        {{"match_key", "b|t|y"}, {"status", "폐강"}, {"credits", 1}},
        {{"match_key", "b|t|y"}, {"status", "폐강"}, {"credits", 9}},
        {{"school_name", "인천 고"}, {"course_type", "공동"}, {"course_name", "심화 수학Ⅰ"}, {"credits", 4}}}}};
  Json registrations = {{{"student_id", "1"}, {"name", "가"}, {"match_key", "a|t|x"}},
                        {{"student_id", "2"}, {"name", "나"}, {"match_key", "b|t|y"}, {"course_name", "y"}},
                        {{"student_id", "3"}, {"name", "다"}, {"match_key", "인천고|공동|심화수학ⅰ"}},
                        {{"student_id", "4"}, {"name", "라"}, {"match_key", "none"}, {"center_school", "c"},
                         {"course_type", "t"}, {"course_name", "z"}}};
  const Json result = match_varnel_registrations(registrations, catalog);
  const Json& records = result["records"];
  EXPECT_EQ(records[0]["credits"], 3);
  EXPECT_EQ(records[0]["course_status"], "개설");
  EXPECT_EQ(records[0]["target_grade"], "2,3");
  EXPECT_EQ(records[1]["credits"], 1) << "all closed: the first";
  EXPECT_EQ(records[1]["course_status"], "폐강");
  EXPECT_EQ(records[2]["matched"], true) << "found through the computed key";
  EXPECT_EQ(records[2]["course_status"], "확인 필요");
  EXPECT_EQ(records[2]["subject_group"], "");
  EXPECT_EQ(records[3]["matched"], false);
  EXPECT_EQ(records[3]["course_status"], "미매칭");
  EXPECT_TRUE(records[3]["credits"].is_null());
  EXPECT_EQ(result["matched_count"], 3);
  EXPECT_EQ(result["unmatched"],
            Json::array({{{"student_id", "4"}, {"name", "라"}, {"center_school", "c"}, {"course_type", "t"},
                          {"course_name", "z"}}}));
  EXPECT_EQ(result["closed"], Json::array({{{"student_id", "2"}, {"name", "나"}, {"course_name", "y"}}}));
}

TEST(VarnelCatalog, CurriculumIndexes) {
  const Json curricula = {
      {"2024", {{"curriculum_snapshot", {{"details", {{{"과목", "심화 수학Ⅰ"}}, {{"과목명", ""}, {"name", "물리학"}}}}}}}},
      {"2025", {{"curriculum", {{"all_by_grade", {{"1", {"공통 국어", {{"과목명", "화학"}}, ""}}}}}}}},
      {"abc", {{"details", {{{"과목", "x"}}}}}},
      {"2026", "not an object"},
  };
  const VarnelCurriculumIndex index = build_varnel_curriculum_indexes(curricula);
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index.at(2024), (std::unordered_set<std::string>{"심화수학ⅰ", "물리학"}));
  EXPECT_EQ(index.at(2025), (std::unordered_set<std::string>{"공통국어", "화학"}));
  EXPECT_TRUE(build_varnel_curriculum_indexes(Json::array()).empty());
}

}  // namespace
}  // namespace agent::varnel
