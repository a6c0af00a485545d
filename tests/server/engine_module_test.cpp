/*
 * Feeds engine files, sound and broken, to the form check and the loader, then runs the engines
 * that load. Tables pair an input with the exact failure text expected, and failure_of turns a
 * thrown exception into that text so success and failure compare alike. Loaded engines are then
 * checked for their tables, progress calls and error texts, and the analyzer engine library is
 * held to the same failure as the built-in engine.
 */
#include "agent/server/engine/engine_module.h"

#include <gtest/gtest.h>

#include "agent/analyzer/builtin_engine.h"
#include "agent/platform/atomic_file.h"
#include "agent/core/failure.h"
#include "support/engine_files.h"
#include "support/temp_folder.h"

namespace agent::server {
namespace {

using agent::testing::analyzer_engine_library;
using agent::testing::TempFolder;
using agent::testing::test_engine_library;

// Gives the what() text of a std::exception, or the marker "(no failure)" when the action returns,
// so a table can list success as one more expected string. Exceptions of other types pass through
// and fail the test.
std::string failure_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(no failure)";
}

TEST(EngineModuleTest, TheFormCheckNamesWhatIsMissing) {
  TempFolder folder;
  struct Case {
    std::string what;
    std::string bytes;
    std::string failure;
  };
  // The truncated case keeps the first 4096 bytes of a working library, so its beginning is
  // genuine and the check must notice that the rest is gone.
  const Case cases[] = {
      {"the analyzer engine", read_file_bytes(analyzer_engine_library()), "(no failure)"},
      {"a test engine", read_file_bytes(test_engine_library("fixed_tables")), "(no failure)"},
      {"no analyze function", read_file_bytes(test_engine_library("without_analyze")), ENGINE_NO_ANALYZE_MESSAGE},
      {"a script", "print('hello')\n", ENGINE_FORMAT_MESSAGE},
      {"nothing", "", ENGINE_FORMAT_MESSAGE},
      {"half a library", read_file_bytes(analyzer_engine_library()).substr(0, 4096), ENGINE_FORMAT_MESSAGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(failure_of([&] { check_engine_file_form(c.bytes); }), c.failure);
  }
}

TEST(EngineModuleTest, LoadFailuresComeBackWithTheirMessages) {
  TempFolder folder;
  write_file_atomically(folder / "script.so", "not a library");
  struct Case {
    std::string what;
    std::filesystem::path path;
    std::string failure;
  };
  // The create_fails text is the test engine's own and must come through unchanged. An interface
  // version mismatch, a text file and a missing path share one general message instead.
  const Case cases[] = {
      {"no analyze function", test_engine_library("without_analyze"), ENGINE_NO_ANALYZE_MESSAGE},
      {"create fails with a message", test_engine_library("create_fails"), "테스트 엔진을 준비하지 못했습니다."},
      {"another interface version", test_engine_library("abi_version_2"), ENGINE_CREATE_MESSAGE},
      {"not a library", folder / "script.so", ENGINE_CREATE_MESSAGE},
      {"no such file", folder / "missing.so", ENGINE_CREATE_MESSAGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(failure_of([&] { load_engine_module(c.path); }), c.failure);
  }
}

TEST(EngineModuleTest, ALoadedEngineRelaysProgressTablesAndFailures) {
  auto engine = load_engine_module(test_engine_library("fixed_tables"));
  auto again = load_engine_module(test_engine_library("fixed_tables"));
  EXPECT_NE(engine, again);  // each load is an instance of its own

  analyzer::AnalysisFiles files;
  files.roster = "roster.xlsx";
  std::vector<std::tuple<int64_t, int64_t, std::string>> calls;
  // The hook appends to a local vector by reference, which works because the calls are compared
  // after analyze has returned.
  const Json tables = engine->analyze(files, Json::object(), [&](int64_t current, int64_t total, const std::string& m) {
    calls.emplace_back(current, total, m);
  });
  EXPECT_EQ(tables["전체결과"], Json::parse(R"([{"학번": "10101", "판정": "정상"}])"));
  EXPECT_EQ(calls, (std::vector<std::tuple<int64_t, int64_t, std::string>>{{0, 2, "첫 학생 분석 중..."}, {2, 2, ""}}));
  // Without a progress hook too.
  EXPECT_EQ(engine->analyze(files, Json::object(), {}).size(), 5u);

  // This roster name makes the test engine refuse, which shows an engine's own error text reaching
  // the caller as an exception.
  files.roster = "fail";
  EXPECT_EQ(failure_of([&] { engine->analyze(files, Json::object(), {}); }), "테스트 엔진이 분석을 거절했습니다.");

  // A failing progress hook ends the analysis with its failure, raised once
  // the engine has returned.
  files.roster = "roster.xlsx";
  int hook_calls = 0;
  EXPECT_EQ(failure_of([&] {
              engine->analyze(files, Json::object(), [&](int64_t, int64_t, const std::string&) {
                ++hook_calls;
                throw Failure("진행 상황을 기록하지 못했습니다.");
              });
            }),
            "진행 상황을 기록하지 못했습니다.");
  // The same engine reported progress twice in the successful run above, so a count of 1 shows
  // that the hook is not called again after it throws.
  EXPECT_EQ(hook_calls, 1);
}

TEST(EngineModuleTest, TheAnalyzerEngineFailsAsTheBuiltInOneDoes) {
  TempFolder folder;
  analyzer::AnalysisFiles files;
  files.roster = folder / "없는 명단.xlsx";
  files.curricula = folder / "curricula.json";
  files.hierarchy = folder / "hierarchy.json";
  const std::string builtin =
      failure_of([&] { analyzer::builtin_analyzer_engine()->analyze(files, Json::object(), {}); });
  // Without this stop, two engines that both succeeded would compare equal as "(no failure)" and
  // the test would prove nothing.
  ASSERT_NE(builtin, "(no failure)");
  auto loaded = load_engine_module(analyzer_engine_library());
  EXPECT_EQ(failure_of([&] { loaded->analyze(files, Json::object(), {}); }), builtin);
}

}  // namespace
}  // namespace agent::server
