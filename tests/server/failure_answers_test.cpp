// How failures become answers: the kinds' statuses, refusals, the rules the
// route table gives the endpoints (a sentence before the message, kinds
// answered as others), the one log line of an internal failure, and
// failures of real operations over HTTP.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "agent/analyzer/ai/leak_guard.h"
#include "agent/platform/atomic_file.h"
#include "agent/server/http/http_answers.h"
#include "agent/server/route_table.h"
#include "support/agent_test_server.h"

namespace agent::testing {
namespace {

using server::FailureRule;
using server::Refusal;

// Feeds made-up exceptions to the answering functions and reads back the status and message they
// leave in a response. The helper answered() does this for one exception and one rule, and the
// table tests loop their cases through it. The tables keep exceptions as exception_ptr and rethrow
// them, so the real type, a Failure, a Refusal or some other exception, survives until the answer
// is chosen. The route table test takes its rules from the real router without running a handler;
// the last test sends a request to a running agent. Internal failures also write to stderr, which
// is captured where the log matters.
struct Answered {
  int status;
  std::string error;
};

// The static type is std::exception, so the real type decides which answering function runs. With
// the default rule no operation is named, and the log line falls back to the "TEST /x" passed
// here.
Answered answered(const std::exception& error, const FailureRule& rule = {}) {
  httplib::Response response;
  // Casting a pointer gives null for another type where casting a reference would throw, so a
  // plain runtime_error simply takes the else branch.
  if (const auto* failure = dynamic_cast<const Failure*>(&error)) {
    server::answer_failure(response, *failure, rule, "TEST /x");
  } else {
    server::answer_unexpected(response, error, rule, "TEST /x");
  }
  const Json body = parse_json(response.body);
  // Being in the helper, this check covers the cases of all the tables below. It is an EXPECT so
  // that the function can go on and return its value.
  EXPECT_EQ(body["ok"], false);
  return {response.status, body["error"].get<std::string>()};
}

TEST(FailureAnswers, KindsBecomeStatusesWithTheirOwnMessages) {
  const std::pair<FailureKind, int> kinds[] = {{FailureKind::input, 400},    {FailureKind::not_found, 404},
                                               {FailureKind::conflict, 409}, {FailureKind::permission, 401},
                                               {FailureKind::internal, 500}};
  for (const auto& [kind, status] : kinds) {
    const Answered answer = answered(Failure(kind, "메시지"));
    EXPECT_EQ(answer.status, status);
    EXPECT_EQ(answer.error, "메시지");
    // The bare mapping function is held to the same table, so it cannot drift from the status that
    // a real answer carries.
    EXPECT_EQ(http_status_for(kind), status);
  }
  // An exception that is no Failure is an internal failure of the frame's own wording.
  const Answered unexpected = answered(std::logic_error("boom"));
  EXPECT_EQ(unexpected.status, 500);
  // This sentence is what an unexpected exception gets when the rule brings no wording. Under a
  // rule with a prefix, such as saving below, the rule's sentence stands in its place.
  EXPECT_EQ(unexpected.error, "처리하지 못한 오류가 발생했습니다: boom");
}

TEST(FailureAnswers, RulesAddTheirSentenceAndAnswerKindsAsOthersButNeverTouchRefusals) {
  // Both not_found and input are turned into internal, so a missing project answers 500 with the
  // prefix. Conflict is not remapped: it stays 409 and gets no prefix, because without
  // prefix_input the sentence goes to internal failures alone.
  const FailureRule saving{.operation = "saving failed", .prefix = "저장하지 못했습니다: ",
                           .not_found_as = FailureKind::internal, .input_as = FailureKind::internal};
  // Remapping internal to input also covers exceptions that are no Failure: a runtime_error("원인")
  // becomes 400 with the bare message. Permission has no remapping here and stays 401.
  const FailureRule lenient{.operation = "reading failed", .not_found_as = FailureKind::input,
                            .internal_as = FailureKind::input};
  // prefix_input extends the sentence to input failures without changing their status: bad input
  // is 400 and a failed write 500, both with the prefix, while not_found is 404 without it.
  const FailureRule extraction{.operation = "extraction failed", .prefix = "추출 실패: ", .prefix_input = true};
  struct Case {
    const char* name;
    const FailureRule* rule;
    // An exception_ptr lets one table hold exceptions of different classes without slicing them to
    // a common base.
    std::exception_ptr error;
    int status;
    std::string message;
  };
  // The two makers differ in class and message, so cases of the same kind show what the class
  // alone changes. Under saving, a not_found Failure becomes 500 with the prefix, while a
  // not_found Refusal stays 404 with its own words.
  auto failure = [](FailureKind kind) { return std::make_exception_ptr(Failure(kind, "원인")); };
  auto refusal = [](FailureKind kind) { return std::make_exception_ptr(Refusal(kind, "거절")); };
  const Case cases[] = {
      {"saving: missing project", &saving, failure(FailureKind::not_found), 500, "저장하지 못했습니다: 원인"},
      {"saving: bad state", &saving, failure(FailureKind::input), 500, "저장하지 못했습니다: 원인"},
      {"saving: failed write", &saving, failure(FailureKind::internal), 500, "저장하지 못했습니다: 원인"},
      {"saving: conflict stays", &saving, failure(FailureKind::conflict), 409, "원인"},
      {"saving: own refusal 404", &saving, refusal(FailureKind::not_found), 404, "거절"},
      {"saving: own refusal 400", &saving, refusal(FailureKind::input), 400, "거절"},
      {"saving: unexpected", &saving, std::make_exception_ptr(std::runtime_error("원인")), 500,
       "저장하지 못했습니다: 원인"},
      {"lenient: missing project", &lenient, failure(FailureKind::not_found), 400, "원인"},
      {"lenient: failed write", &lenient, failure(FailureKind::internal), 400, "원인"},
      {"lenient: unexpected", &lenient, std::make_exception_ptr(std::runtime_error("원인")), 400, "원인"},
      {"lenient: permission stays", &lenient, failure(FailureKind::permission), 401, "원인"},
      {"extraction: bad input", &extraction, failure(FailureKind::input), 400, "추출 실패: 원인"},
      {"extraction: failed write", &extraction, failure(FailureKind::internal), 500, "추출 실패: 원인"},
      {"extraction: not found", &extraction, failure(FailureKind::not_found), 404, "원인"},
      {"extraction: refusal", &extraction, refusal(FailureKind::input), 400, "거절"},
  };
  for (const Case& c : cases) {
    try {
      // Rethrowing is the way to get from an exception_ptr back to a reference; the handler below
      // then receives the original object with its full type.
      std::rethrow_exception(c.error);
    } catch (const std::exception& error) {
      const Answered answer = answered(error, *c.rule);
      EXPECT_EQ(answer.status, c.status) << c.name;
      EXPECT_EQ(answer.error, c.message) << c.name;
    }
  }
}

// Failures of what an endpoint called are logged once, under its operation;
// its own refusals (which may name a student) are not, and the leak check's
// message never reaches the log.
TEST(FailureAnswers, FailuresBelowTheEndpointAreLoggedOnceAndRefusalsNot) {
  // Internal failures are answered as input under this rule, yet the first two cases still expect
  // a log line: what is logged does not follow the status of the answer.
  const FailureRule rule{.operation = "analysis failed", .internal_as = FailureKind::input};
  struct Case {
    std::exception_ptr error;
    // The whole of stderr for the case, newline included. An empty string means that nothing may
    // be written at all.
    std::string log;
  };
  // The fourth case appends a name to the leak message and expects a fixed sentence in the log, so
  // the name must be dropped together with the message. The last case shows that a Refusal of kind
  // input is silent where a Failure of the same kind is logged.
  const Case cases[] = {
      {std::make_exception_ptr(Failure(FailureKind::internal, "디스크 오류")), "analysis failed: 디스크 오류\n"},
      {std::make_exception_ptr(std::runtime_error("boom")), "analysis failed: boom\n"},
      {std::make_exception_ptr(Failure(FailureKind::input, "입학년도 없음")), "analysis failed: 입학년도 없음\n"},
      {std::make_exception_ptr(Failure(FailureKind::input, std::string(analyzer::LEAK_FOUND_MESSAGE) + "김하나")),
       "analysis failed: the payload named a student; nothing was sent\n"},
      {std::make_exception_ptr(Refusal(FailureKind::input, "김하나 학생의 동명이인 연결을 완료해 주세요.")), ""},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    try {
      std::rethrow_exception(c.error);
    } catch (const std::exception& error) {
      // The returned answer is ignored, since this test is about what goes to stderr.
      answered(error, rule);
    }
    // Reading the text also ends the capture, so each case is compared with its own output.
    // Comparing the full text makes a second log line fail as well.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.log);
  }
  ::testing::internal::CaptureStderr();
  answered(Failure(FailureKind::internal, "x"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "TEST /x: x\n") << "without a rule: the method and path";
}

TEST(FailureAnswers, RefusedStepsTurnFailuresIntoRefusals) {
  try {
    // The return type is spelled out because a body that just throws would be deduced as void, and
    // the step is meant to stand for one that yields a value.
    server::refused_on_failure([]() -> int { throw Failure(FailureKind::internal, "중앙 서버 오류"); });
    // Reached when nothing was thrown. An exception other than a Refusal is not caught below and
    // fails the test by escaping it.
    ADD_FAILURE();
  } catch (const Refusal& refusal) {
    // An internal kind turns into input, so the step's failure reads as a refused request, with
    // the message unchanged.
    EXPECT_EQ(refusal.kind(), FailureKind::input);
    EXPECT_STREQ(refusal.what(), "중앙 서버 오류");
  }
  try {
    server::refused_on_failure([]() -> int { throw Failure(FailureKind::not_found, "없음"); });
    ADD_FAILURE();
  } catch (const Refusal& refusal) {
    // Kinds that already describe the request are kept: not_found is not flattened to input.
    EXPECT_EQ(refusal.kind(), FailureKind::not_found);
  }
  // Without an exception the step's value passes through untouched.
  EXPECT_EQ(server::refused_on_failure([] { return 7; }), 7);
}

// The rules of the real route table: each endpoint answers a failure of the
// operations it calls as its description says. A failed write or an
// unexpected exception is 500 except where the description names it 400.
TEST(FailureAnswers, EveryEndpointAnswersAsItsDescriptionSays) {
  struct Case {
    const char* method;
    const char* path;
    FailureKind kind;  // of a Failure with the message "원인"
    int status;
    std::string message;
  };
  // Shared by two cases: the sentence is the same for bad input and for a failed write, and the
  // status, 400 or 500, tells them apart.
  const std::string applied_ai = "신청과목 AI 구조 분석에 실패했습니다: 원인";
  // The same path can follow different rules by method and kind. A missing project is 404 for GET
  // /api/projects/p1 but 400 for PUT, so a changed rule has to be checked for each method.
  const Case cases[] = {
      {"POST", "/api/projects", FailureKind::internal, 500, "원인"},
      {"GET", "/api/projects/p1", FailureKind::not_found, 404, "원인"},
      {"GET", "/api/projects/p1", FailureKind::input, 400, "원인"},
      {"PUT", "/api/projects/p1", FailureKind::not_found, 400, "원인"},
      {"PUT", "/api/projects/p1", FailureKind::internal, 500, "원인"},
      {"PUT", "/api/projects/p1/analysis-options", FailureKind::not_found, 404, "원인"},
      {"POST", "/api/projects/p1/analysis-options", FailureKind::internal, 500, "원인"},
      {"POST", "/api/projects/p1/bundle", FailureKind::not_found, 400, "원인"},
      {"POST", "/api/projects/p1/bundle", FailureKind::internal, 500, "원인"},
      {"PUT", "/api/projects/p1/rules", FailureKind::not_found, 404, "원인"},
      {"PUT", "/api/projects/p1/rules", FailureKind::internal, 500, "원인"},
      {"POST", "/api/projects/p1/recommendation", FailureKind::input, 400, "원인"},
      {"POST", "/api/projects/p1/recommendation", FailureKind::internal, 500, "추천과목 DB를 저장하지 못했습니다: 원인"},
      {"POST", "/api/projects/p1/files/applied", FailureKind::not_found, 404, "원인"},
      {"POST", "/api/projects/p1/files/applied", FailureKind::internal, 400, "원인"},
      {"POST", "/api/projects/p1/files/career/confirm", FailureKind::input, 400, "원인"},
      {"POST", "/api/projects/p1/files/career/confirm", FailureKind::internal, 500,
       "학생정보 열을 확정하지 못했습니다: 원인"},
      {"POST", "/api/projects/p1/files/applied/ai-extract", FailureKind::not_found, 404, "원인"},
      {"POST", "/api/projects/p1/files/applied/ai-extract", FailureKind::conflict, 409, "원인"},
      {"POST", "/api/projects/p1/files/applied/ai-extract", FailureKind::input, 400, applied_ai},
      {"POST", "/api/projects/p1/files/applied/ai-extract", FailureKind::internal, 500, applied_ai},
      {"POST", "/api/projects/p1/files/completed_1/ai-extract", FailureKind::internal, 500,
       "AI 기이수 과목 추출에 실패했습니다: 원인"},
      {"POST", "/api/projects/p1/files/applied/ai-confirm", FailureKind::input, 400,
       "신청과목 AI 분석 결과 반영에 실패했습니다: 원인"},
      {"POST", "/api/projects/p1/files/completed_2/ai-confirm", FailureKind::internal, 500,
       "AI 분석 결과를 반영하지 못했습니다: 원인"},
      {"POST", "/api/projects/p1/analyze", FailureKind::not_found, 400, "원인"},
      {"POST", "/api/projects/p1/analyze", FailureKind::internal, 400, "원인"},
      {"GET", "/api/projects/p1/results.xlsx", FailureKind::not_found, 404, "원인"},
      {"GET", "/api/projects/p1/results.xlsx", FailureKind::internal, 500, "원인"},
      {"GET", "/api/projects/p1/results.pdf", FailureKind::internal, 500, "원인"},
      {"POST", "/api/projects/p1/export", FailureKind::not_found, 400, "원인"},
      {"POST", "/api/projects/p1/export", FailureKind::internal, 500, "원인"},
      {"POST", "/api/projects/import", FailureKind::permission, 401, "원인"},
      {"POST", "/api/projects/import", FailureKind::internal, 400, "원인"},
      {"POST", "/api/projects/import", FailureKind::not_found, 400, "원인"},
      {"POST", "/api/projects/p1/editable", FailureKind::not_found, 500, "수정 내용을 저장하지 못했습니다: 원인"},
      {"POST", "/api/projects/p1/editable", FailureKind::input, 500, "수정 내용을 저장하지 못했습니다: 원인"},
      {"GET", "/api/projects/p1/completed-grade-reports", FailureKind::not_found, 404, "원인"},
      {"POST", "/api/projects/p1/completed-grade-report/confirm", FailureKind::internal, 400, "원인"},
      {"DELETE", "/api/projects/p1/completed-grade-reports/2025-1", FailureKind::internal, 400, "원인"},
      {"POST", "/api/varnel/import", FailureKind::permission, 401, "원인"},
      {"POST", "/api/varnel/import", FailureKind::internal, 500, "원인"},
      {"GET", "/api/varnel/catalog-options", FailureKind::internal, 500, "원인"},
      {"PATCH", "/api/varnel/registrations/r1", FailureKind::internal, 500, "원인"},
      {"POST", "/api/varnel/registrations", FailureKind::input, 400, "원인"},
      {"POST", "/api/varnel/registrations", FailureKind::internal, 500, "바넬 과목을 등록하지 못했습니다: 원인"},
      {"POST", "/api/varnel/completions/import", FailureKind::permission, 401, "원인"},
      {"POST", "/api/varnel/grade-completions/confirm", FailureKind::internal, 500, "원인"},
  };
  for (const Case& c : cases) {
    const auto match = server::api_router().match(c.method, c.path);
    // An ASSERT, because the handler of the match is used next and a path that was not found has
    // none to offer. It ends the test at the first such path.
    ASSERT_EQ(match.outcome, server::ApiRouter::Match::Outcome::found) << c.method << " " << c.path;
    ::testing::internal::CaptureStderr();  // the log lines of internal failures
    // The handler is not called; its failures rule is applied to a Failure made here. That is why
    // p1 and r1 need not exist.
    const Answered answer = answered(Failure(c.kind, "원인"), match.handler->failures);
    ::testing::internal::GetCapturedStderr();
    // The kind is a scoped enum with no text form of its own, so its number is printed to tell
    // apart cases with the same method and path.
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path << " " << static_cast<int>(c.kind);
    EXPECT_EQ(answer.error, c.message) << c.method << " " << c.path << " " << static_cast<int>(c.kind);
  }
}

// A project that cannot be created because its folder cannot be made is
// the agent's failure, not the request's: 500 (it was answered 400).
TEST(FailureAnswersOverHttp, AProjectFolderThatCannotBeMadeIs500) {
  AgentTestServer server;
  const auto projects = server.data_root() / "projects";
  // The folder has to go first, since a file cannot be written over a directory.
  std::filesystem::remove_all(projects);
  // With a regular file at the path of the projects folder, no folder can be made beneath it, so
  // creating a project must fail on the file system.
  write_file_atomically(projects, "not a folder");
  const auto answer = server.post_json("/api/projects", {{"name", "새 작업"}});
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body["ok"], false);
  // rfind with position 0 asks whether the message starts with this text. The remainder is left
  // open, and the body is printed if the check fails.
  EXPECT_EQ(answer.body["error"].get<std::string>().rfind("폴더를 만들지 못했습니다: ", 0), 0u) << answer.body.dump();
}

}  // namespace
}  // namespace agent::testing
