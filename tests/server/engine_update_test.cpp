// The engine update against the stand-in central web service: every status
// form, the failures, installation, restoring at the next start, the
// throttle, the lock, and the redirect rule for code that will run.
#include "agent/server/engine/engine_update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "agent/analyzer/builtin_engine.h"
#include "agent/platform/atomic_file.h"
#include "agent/platform/digest.h"
#include "agent/platform/dynamic_library.h"
#include "support/agent_test_server.h"
#include "support/central_stub_server.h"
#include "support/engine_files.h"

namespace agent::server {
namespace {

namespace fs = std::filesystem;
using agent::testing::AgentTestServer;
using agent::testing::analyzer_engine_library;
using agent::testing::CentralStubServer;
using agent::testing::StubResponse;
using agent::testing::TempFolder;
using agent::testing::test_engine_library;

// Read from disk once per process and kept, so the tests can use the returned reference freely and
// compare installed files against the same bytes.
const std::string& analyzer_engine_bytes() {
  static const std::string bytes = read_file_bytes(analyzer_engine_library());
  return bytes;
}

// The general message of a failed check. The particular reason travels separately in the status's
// warning field.
const char* const FAILED_MESSAGE = "업데이트 서버에 연결하지 못해 현재 엔진을 사용합니다.";

// The complete status of a failed check. Comparing it as a whole also proves that no "latest" or
// "notes" key slipped in.
Json failed_status(const std::string& current, const std::string& warning) {
  return {{"updated", false}, {"current", current}, {"message", FAILED_MESSAGE}, {"warning", warning}};
}

// Runs an agent against a local stub of the central service, with a temporary engine root and a
// hand-moved clock. A test publishes a manifest and engine bytes, calls check, then looks at the
// returned status, the health answer, the engine folder and the requests the stub recorded.
class EngineUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override { start_agent(); }

  // A fresh agent over the same engine root: what a restart sees.
  void start_agent(std::string manifest_url = "") {
    // The old agent must be gone before the new one is built. Assigning alone would construct the
    // new agent first, leaving two alive over the same engine root.
    agent.reset();
    AgentSettings settings = AgentTestServer::default_settings();
    // An empty argument selects the stub's own manifest address; a test passes a URL to try
    // another host.
    settings.update_manifest_url = manifest_url.empty() ? central.base_url() + "/api/updates/latest" : manifest_url;
    agent = std::make_unique<AgentTestServer>(settings, engine_root);
    // The clock belongs to the fixture, so a restart does not set the time back. It is atomic
    // because agent threads may read it while the test moves it.
    agent->services().engine.set_clock([this] { return clock.load(); });
  }

  fs::path engine_dir() const { return engine_root / "engines"; }
  fs::path state_path() const { return engine_dir() / "engine_state.json"; }

  // Publishes `bytes` as engine `version`, with their digest unless another is given.
  void publish(const std::string& version, const std::string& bytes, const std::string& sha256 = "") {
    // The stub's earlier file and manifest are replaced, so a test can publish repeatedly. The
    // notes carry spaces on both sides on purpose: statuses are expected to show them trimmed.
    central.set_file("/files/engine", bytes);
    central.set_update_manifest({{"ok", true},
                                 {"analyzer_version", version},
                                 {"download_url", central.base_url() + "/files/engine"},
                                 {"sha256", sha256.empty() ? sha256_hex(bytes) : sha256},
                                 {"notes", " 새 규칙 "}});
  }

  // Runs the check directly in the test's thread. With force false, a recent successful check may
  // answer from its stored status; with force true the service is asked again.
  Json check(bool force = false) { return check_and_apply_engine_update(agent->services(), force); }

  // Names are sorted because directory iteration has no fixed order. The iterator throws when the
  // folder is missing, so an expected empty list also requires that the folder exists.
  std::vector<std::string> engine_files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(engine_dir())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Rebuilds the expected file name independently of the updater. Version 3.2.0 gives
  // analyzer_3_2_0_, the first 12 hex digits of the digest, and the platform's library extension.
  std::string installed_name(const std::string& version, const std::string& bytes) const {
    std::string name = "analyzer_" + version + "_" + sha256_hex(bytes).substr(0, 12) +
                       platform::shared_library_extension();
    // Offset 9 skips "analyzer_", and the range covers just the version's characters, so the dot
    // of the extension is kept.
    std::replace(name.begin() + 9, name.begin() + 9 + static_cast<long>(version.size()), '.', '_');
    return name;
  }

  Json health() { return agent->get("/api/health").body; }

  // Declaration order matters. engine_root is built from folder, and members are destroyed in
  // reverse, so the agent goes first while the stub, the folder and the clock it uses still exist.
  CentralStubServer central;
  TempFolder folder;
  fs::path engine_root = folder / "engine-root";
  std::atomic<double> clock{1000};
  std::unique_ptr<AgentTestServer> agent;
};

// Each case spoils one thing about the manifest or its transport and expects the same outcome: a
// warning in the status, version 3.1.0 still active and an empty engine folder.
TEST_F(EngineUpdateTest, FailuresLeaveTheActiveEngineAndStateAsTheyWere) {
  const std::string engine = analyzer_engine_bytes();
  const std::string digest = sha256_hex(engine);
  // Starts from a manifest that would install and overwrites the given keys, so a case fails
  // because of its changed field and nothing else.
  auto manifest = [&](Json changes) {
    Json document = {{"ok", true},
                     {"analyzer_version", "3.2.0"},
                     {"download_url", central.base_url() + "/files/engine"},
                     {"sha256", digest}};
    document.update(changes);
    return StubResponse::json(document);
  };
  StubResponse not_json;
  not_json.body = "<html>점검 중</html>";
  struct Case {
    std::string what;
    StubResponse answer;
    std::string warning;  // empty: any text
  };
  // The oversized manifest has notes of 1048576 characters, which is 1 MiB before the surrounding
  // JSON is counted. The wrong digest has the proper length of 64 hex digits, so it fails by
  // comparison and not by its form.
  const std::vector<Case> cases = {
      {"ok false with a message", StubResponse::json({{"ok", false}, {"message", "점검 중입니다."}}), "점검 중입니다."},
      {"ok false without one", StubResponse::json({{"ok", false}}), "업데이트 정보를 확인할 수 없습니다."},
      {"ok as text", StubResponse::json({{"ok", "true"}, {"analyzer_version", "3.2.0"}}),
       "업데이트 정보를 확인할 수 없습니다."},
      {"not an object", StubResponse::json(Json::array({1})), "업데이트 정보를 확인할 수 없습니다."},
      {"no version", manifest({{"analyzer_version", "  "}}), "최신 분석 엔진 버전이 지정되지 않았습니다."},
      {"not JSON", not_json, ""},
      {"an error status", StubResponse::json({{"ok", true}}, 503), ""},
      {"a manifest over 1 MiB", StubResponse::json({{"ok", true}, {"notes", std::string(1048576, 'x')}}),
       "분석 엔진 파일의 크기가 너무 큽니다."},
      {"plain http to another host", manifest({{"download_url", "http://engines.example/engine.so"}}),
       "분석 엔진은 HTTPS 서버에서만 받을 수 있습니다."},
      {"a digest that differs", manifest({{"sha256", std::string(64, 'a')}}),
       "분석 엔진 파일의 SHA-256 값이 일치하지 않습니다."},
      {"a version that is a path", manifest({{"analyzer_version", "3.2/../../x"}}),
       "최신 분석 엔진 버전에 쓸 수 없는 문자가 있습니다."},
      {"a version naming a stream", manifest({{"analyzer_version", "3.2:zone"}}),
       "최신 분석 엔진 버전에 쓸 수 없는 문자가 있습니다."},
  };
  // The engine is really on offer during the loop, so a failure cannot be put down to a missing
  // download.
  central.set_file("/files/engine", engine);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    central.set_update_manifest_response(c.answer);
    // Forgetting the previous case's requests makes the counts below belong to this case alone.
    central.clear_requests();
    const Json status = check();
    EXPECT_EQ(status["updated"], false);
    EXPECT_EQ(status["current"], "3.1.0");
    EXPECT_EQ(status["message"], FAILED_MESSAGE);
    EXPECT_FALSE(status.contains("latest"));
    ASSERT_TRUE(status["warning"].is_string());
    if (c.warning.empty()) {
      EXPECT_FALSE(status["warning"].get<std::string>().empty());
    } else {
      EXPECT_EQ(status["warning"], c.warning);
    }
    // The status returned to the caller is also the one stored for later readers such as the
    // health answer.
    EXPECT_EQ(agent->services().engine.update_status(), status);
    EXPECT_EQ(health()["analyzer_version"], "3.1.0");
    EXPECT_EQ(engine_files(), std::vector<std::string>{});  // no state file, no engine, no candidate
    // A failed check is not throttled: the next one asks again at once.
    check();
    // The clock stands still during the loop, so two requests mean that the second check was not
    // answered from a stored status.
    EXPECT_EQ(central.requests_to("/api/updates/latest").size(), 2u);
    // Selects cases partly by their description: those with "version" in the text must be refused
    // before a download. Renaming such a case silently drops this assertion.
    if (c.warning == "분석 엔진은 HTTPS 서버에서만 받을 수 있습니다." || c.what.find("version") != std::string::npos) {
      EXPECT_TRUE(central.requests_to("/files/engine").empty());  // nothing downloaded
    }
  }
  // A manifest URL that is plain http to another host is not even asked.
  start_agent("http://central.example/api/updates/latest");
  central.clear_requests();
  EXPECT_EQ(check(), failed_status("3.1.0", "분석 엔진은 HTTPS 서버에서만 받을 수 있습니다."));
  // The refusal comes from the URL itself, so the stub has nothing recorded after the restart.
  EXPECT_TRUE(central.requests().empty());
}

TEST_F(EngineUpdateTest, NoPublishedEngineInstallsNothing) {
  EXPECT_EQ(health()["update_status"],
            (Json{{"updated", false}, {"message", "아직 업데이트를 확인하지 않았습니다."}}));
  // The first manifest has neither address nor digest, the second an address with an empty digest.
  // Both announce 3.2.0, newer than the active 3.1.0, yet count as nothing to install.
  for (const Json& manifest : {Json{{"ok", true}, {"analyzer_version", " 3.2.0 "}, {"notes", " 새 규칙 "}},
                               Json{{"ok", true}, {"analyzer_version", "3.2.0"}, {"notes", "새 규칙"},
                                    {"download_url", central.base_url() + "/files/engine"}, {"sha256", ""}}}) {
    central.set_update_manifest(manifest);
    // Forced because the first round succeeds and the clock does not move; an unforced second
    // round would be answered from the stored status without reading the second manifest.
    const Json status = check(true);
    // The first manifest's version and notes have spaces around them, and the expected values are
    // trimmed. "latest" may thus differ from "current" although the message calls the engine up to
    // date.
    EXPECT_EQ(status, (Json{{"updated", false},
                            {"current", "3.1.0"},
                            {"latest", "3.2.0"},
                            {"message", "현재 배포된 분석 엔진이 최신 버전입니다."},
                            {"notes", "새 규칙"}}));
    EXPECT_EQ(health()["update_status"], status);
  }
  EXPECT_TRUE(central.requests_to("/files/engine").empty());
  EXPECT_EQ(engine_files(), std::vector<std::string>{});
}

TEST_F(EngineUpdateTest, InstallsRecordsAndRestoresAtTheNextStart) {
  const std::string engine = analyzer_engine_bytes();
  const std::string digest = sha256_hex(engine);
  // The manifest's digest in upper case matches.
  std::string upper = digest;
  // The lambda takes unsigned char because std::toupper is undefined for negative char values.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  publish("3.2.0", engine, upper);

  ::testing::internal::CaptureStdout();
  const Json status = check();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, (Json{{"updated", true},
                          {"current", "3.2.0"},
                          {"latest", "3.2.0"},
                          {"message", "분석 엔진이 3.2.0 버전으로 업데이트되었습니다."},
                          {"notes", "새 규칙"}}));
  EXPECT_EQ(printed, "[Agent] 분석 엔진이 3.2.0 버전으로 업데이트되었습니다.\n");
  const std::string installed = installed_name("3.2.0", engine);
  EXPECT_EQ(engine_files(), (std::vector<std::string>{installed, "engine_state.json"}));
  EXPECT_EQ(read_file_bytes(engine_dir() / installed), engine);
  // Compares the file byte for byte: key order, two-space indentation and no final newline. The
  // digest is recorded in lower case although the manifest gave it in upper case.
  EXPECT_EQ(read_file_bytes(state_path()),
            "{\n  \"version\": \"3.2.0\",\n  \"sha256\": \"" + digest + "\",\n  \"filename\": \"" + installed + "\"\n}");
  Json shown = health();
  EXPECT_EQ(shown["analyzer_version"], "3.2.0");
  EXPECT_EQ(shown["update_status"], status);
  EXPECT_EQ(agent->services().engine.current_engine_sha256(), digest);

  // Within a minute of a successful check: the same status, no request.
  clock = clock + 59;
  // The clock is at 1059 here, 59 seconds after the check. The stored status still says updated
  // true, since it is repeated and not worked out anew.
  EXPECT_EQ(check(), status);
  EXPECT_EQ(central.requests_to("/api/updates/latest").size(), 1u);
  // After it: asked again, and the published engine is the active one.
  clock = clock + 2;
  // At 1061 the minute is over. Version and digest now match the active engine, so the manifest is
  // fetched a second time but the engine file is not.
  EXPECT_EQ(check(), (Json{{"updated", false},
                           {"current", "3.2.0"},
                           {"latest", "3.2.0"},
                           {"message", "현재 분석 엔진이 최신 버전입니다."},
                           {"notes", "새 규칙"}}));
  EXPECT_EQ(central.requests_to("/api/updates/latest").size(), 2u);
  EXPECT_EQ(central.requests_to("/files/engine").size(), 1u);

  // The next start restores it, with the initial status.
  start_agent();
  // The version and digest survive the restart through the state file, while the last update
  // status does not and starts over.
  shown = health();
  EXPECT_EQ(shown["analyzer_version"], "3.2.0");
  EXPECT_EQ(shown["update_status"], (Json{{"updated", false}, {"message", "아직 업데이트를 확인하지 않았습니다."}}));
  EXPECT_EQ(agent->services().engine.current_engine_sha256(), digest);
  EXPECT_NE(agent->services().engine.get_analyzer_engine(), analyzer::builtin_analyzer_engine());
  // ... and its check finds nothing to do.
  EXPECT_EQ(check()["message"], "현재 분석 엔진이 최신 버전입니다.");
}

TEST_F(EngineUpdateTest, AForcedApplyInstallsTheActiveEngineAgain) {
  const std::string engine = analyzer_engine_bytes();
  publish("3.2.0", engine);
  ASSERT_EQ(check()["updated"], true);
  // Holding this pointer keeps the first instance alive, so the later inequality cannot be spoiled
  // by a new engine reusing its address.
  const auto first = agent->services().engine.get_analyzer_engine();
  const std::string state = read_file_bytes(state_path());

  const auto answer = agent->post_json("/api/update/apply", Json::object());
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, (Json{{"ok", true},
                               {"updated", true},
                               {"current", "3.2.0"},
                               {"latest", "3.2.0"},
                               {"message", "분석 엔진이 3.2.0 버전으로 업데이트되었습니다."},
                               {"notes", "새 규칙"}}));
  // The clock has not moved since the first check, so a second download shows that apply goes past
  // both the throttle and the up-to-date comparison.
  EXPECT_EQ(central.requests_to("/files/engine").size(), 2u);
  // A new instance from the file already in place; nothing piles up.
  EXPECT_NE(agent->services().engine.get_analyzer_engine(), first);
  EXPECT_EQ(engine_files(), (std::vector<std::string>{installed_name("3.2.0", engine), "engine_state.json"}));
  EXPECT_EQ(read_file_bytes(state_path()), state);

#ifndef _WIN32
  // A file of the installed name with other bytes is replaced. (Windows
  // keeps a loaded library's file from being changed, and this process has
  // loaded it.)
  write_file_atomically(engine_dir() / installed_name("3.2.0", engine), "damaged");
  // Must be forced, as the successful apply just before would otherwise answer from the throttle
  // and leave the damaged file in place.
  EXPECT_EQ(check(true)["updated"], true);
  EXPECT_EQ(read_file_bytes(engine_dir() / installed_name("3.2.0", engine)), engine);
  EXPECT_EQ(engine_files().size(), 2u);
#endif

  // POST /api/update/check answers the same way, here from the throttle.
  const auto checked = agent->post_json("/api/update/check", Json::object());
  EXPECT_EQ(checked.status, 200);
  EXPECT_EQ(checked.body["ok"], true);
  // True is the stored result of the forced install above. A fresh check would find the engine
  // already active and report false.
  EXPECT_EQ(checked.body["updated"], true);
}

TEST_F(EngineUpdateTest, EnginesThatDoNotLoadAreNotInstalled) {
  // A working engine goes in first, so that the failures below have a previous engine, state and
  // file list to preserve.
  publish("3.2.0", analyzer_engine_bytes());
  ASSERT_EQ(check()["updated"], true);
  const std::string state = read_file_bytes(state_path());
  const std::vector<std::string> files = engine_files();
  struct Case {
    std::string variant;
    std::string warning;
  };
  const Case cases[] = {
      {"without_analyze", "업데이트 파일에 analyze 함수가 없습니다."},
      {"create_fails", "테스트 엔진을 준비하지 못했습니다."},
      {"abi_version_2", "분석 엔진 모듈을 생성할 수 없습니다."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    // Six letters of the variant make each version distinct, such as 3.3.0-create. publish adds
    // the matching digest, so the file passes that comparison and fails on loading.
    publish("3.3.0-" + c.variant.substr(0, 6), read_file_bytes(test_engine_library(c.variant)));
    ::testing::internal::CaptureStdout();
    // Force is needed because the successful 3.2.0 check started the throttle and the clock stays
    // put.
    EXPECT_EQ(check(true), failed_status("3.2.0", c.warning));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[Agent] 분석 엔진 업데이트 확인 실패: " + c.warning + "\n");
    // No candidate and no installed file remain; the state and the active
    // engine are the previous ones.
    EXPECT_EQ(engine_files(), files);
    EXPECT_EQ(read_file_bytes(state_path()), state);
    EXPECT_EQ(health()["analyzer_version"], "3.2.0");
  }
}

TEST_F(EngineUpdateTest, TheSizeLimitIsTenMebibytesExactly) {
  std::string padded = analyzer_engine_bytes();
  // Guards the resize below, which would cut the library short instead of padding it if the file
  // were larger than the limit.
  ASSERT_LT(padded.size(), 10485760u);
  padded.resize(10485760, '\0');  // still the same library to the loader
  // One byte over, 10485761 in all, with a digest that matches, so size is the sole reason to
  // refuse it.
  publish("3.2.0", padded + "x");
  EXPECT_EQ(check(), failed_status("3.1.0", "분석 엔진 파일의 크기가 너무 큽니다."));
  publish("3.2.0", padded);
  // Exactly 10485760 bytes are accepted. No force is needed, because the failed check before it
  // did not start the throttle.
  EXPECT_EQ(check()["updated"], true);
  EXPECT_EQ(fs::file_size(engine_dir() / installed_name("3.2.0", padded)), 10485760u);
}

TEST_F(EngineUpdateTest, EveryRedirectHopMustBeHttpsOrThisComputer) {
  CentralStubServer elsewhere("127.0.0.2");  // plain http to a host other than the loopback names
  const std::string engine = analyzer_engine_bytes();
  // The other host offers the genuine engine, so following the redirect would have led to a
  // successful install. The failure can come from the redirect rule alone.
  elsewhere.set_file("/engine", engine);
  publish("3.2.0", engine);
  central.set_response("GET", "/files/engine", StubResponse::redirect(elsewhere.base_url() + "/engine"));
  EXPECT_EQ(check(), failed_status("3.1.0", "분석 엔진은 HTTPS 서버에서만 받을 수 있습니다."));
  // The same for the manifest, even after a first hop on this computer.
  central.set_response("GET", "/api/updates/latest", StubResponse::redirect("/hop"));
  // The first hop is a relative address on the stub and is allowed; the second leaves for the
  // other host. Checking just the starting URL or the first hop would miss it.
  central.set_response("GET", "/hop", StubResponse::redirect(elsewhere.base_url() + "/api/updates/latest"));
  EXPECT_EQ(check(), failed_status("3.1.0", "분석 엔진은 HTTPS 서버에서만 받을 수 있습니다."));
  // Refused before connecting: the other host never saw a request.
  EXPECT_TRUE(elsewhere.requests().empty());

  // Redirects that stay within the rule are followed.
  central.set_response("GET", "/hop", StubResponse::redirect(central.base_url() + "/api/manifest"));
  central.set_response("GET", "/api/manifest",
                       StubResponse::json({{"ok", true},
                                           {"analyzer_version", "3.2.0"},
                                           {"download_url", central.base_url() + "/files/moved"},
                                           {"sha256", sha256_hex(engine)}}));
  central.set_response("GET", "/files/moved", StubResponse::redirect("/files/real"));
  central.set_file("/files/real", engine);
  // Both the manifest and the engine arrive through redirects here: /hop leads to /api/manifest,
  // and /files/moved to /files/real.
  EXPECT_EQ(check()["updated"], true);
}

#ifndef _WIN32
// (Windows keeps the file of a library loaded by this process from being
// altered, so the case cannot be made within one test process there.)
TEST_F(EngineUpdateTest, AnInstalledFileAlteredOnDiskIsNotLoadedAtTheNextStart) {
  const std::string engine = analyzer_engine_bytes();
  publish("3.2.0", engine);
  ASSERT_EQ(check()["updated"], true);
  std::string altered = engine;
  // Flips a single bit in the middle byte. The length and the file name stay as they were, so the
  // digest is what gives the change away.
  altered[altered.size() / 2] ^= 1;
  write_file_atomically(engine_dir() / installed_name("3.2.0", engine), altered);

  ::testing::internal::CaptureStdout();
  start_agent();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[Agent] 저장된 분석 엔진을 불러오지 못했습니다: 분석 엔진 파일의 SHA-256 값이 일치하지 않습니다.\n");
  EXPECT_EQ(health()["analyzer_version"], "3.1.0");
  // An empty digest goes with the built-in engine. It cannot equal the published digest, which is
  // why the next check installs again.
  EXPECT_EQ(agent->services().engine.current_engine_sha256(), "");
  // The next check finds the difference and installs the published engine again.
  EXPECT_EQ(check()["updated"], true);
  EXPECT_EQ(read_file_bytes(engine_dir() / installed_name("3.2.0", engine)), engine);

  // A state naming a file that is not there, or one outside the folder,
  // leaves the built-in engine without a word.
  for (const std::string& name : {std::string("analyzer_missing.so"), std::string("../engine-root/engines/") +
                                                                         installed_name("3.2.0", engine)}) {
    save_engine_state(state_path(), {"3.2.0", sha256_hex(engine), name});
    ::testing::internal::CaptureStdout();
    start_agent();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    // The state file records 3.2.0, but health reports the version of the engine actually in use.
    EXPECT_EQ(health()["analyzer_version"], "3.1.0");
  }
}

#endif

TEST_F(EngineUpdateTest, AbsentOrUnreadableStateReadsAsTheOldDefault) {
  // Reading a missing file gives defaults instead of throwing. The default version 3.0.0 is not
  // the built-in engine's 3.1.0, so it must not be taken for the running version.
  const EngineState absent = read_engine_state(state_path());
  EXPECT_EQ(absent.version, "3.0.0");
  EXPECT_EQ(absent.sha256, "");
  EXPECT_EQ(absent.filename, "");
  write_file_atomically(state_path(), "{not json");
  EXPECT_EQ(read_engine_state(state_path()).version, "3.0.0");
  // Fields are read one by one: the number 3.5 becomes the text "3.5", the absent digest becomes
  // empty, and the file name is still used.
  write_file_atomically(state_path(), R"({"version": 3.5, "filename": "a.so"})");
  const EngineState partial = read_engine_state(state_path());
  EXPECT_EQ(partial.version, "3.5");
  EXPECT_EQ(partial.sha256, "");
  EXPECT_EQ(partial.filename, "a.so");
}

TEST_F(EngineUpdateTest, LeftoversOfAnInterruptedInstallationAreRemoved) {
  publish("3.2.0", analyzer_engine_bytes());
  ASSERT_EQ(check()["updated"], true);
  const std::vector<std::string> installed = engine_files();
  write_file_atomically(engine_dir() / "candidate_1766000000000000000.so", "half");
  write_file_atomically(engine_dir() / "engine_state.json.tmp", "{");
  // The return value counts removed files: one candidate library and one unfinished state file. A
  // folder that does not exist counts as zero and is no error.
  EXPECT_EQ(remove_leftover_engine_candidates(engine_dir()), 2u);
  EXPECT_EQ(engine_files(), installed);  // the installed engine and its state stay
  EXPECT_EQ(remove_leftover_engine_candidates(engine_dir() / "missing"), 0u);
}

TEST_F(EngineUpdateTest, AnalysisRunsCheckFirstAtMostOnceAMinute) {
  // With no download address nothing is installed, but the check counts as successful and so
  // starts the throttle.
  central.set_update_manifest({{"ok", true}, {"analyzer_version", "3.2.0"}});
  for (int run = 0; run < 2; ++run) {
    // The project does not exist: the run fails after its update check.
    const auto answer = agent->post_json("/api/projects/p_missing/analyze", Json::object());
    EXPECT_EQ(answer.status, 400);
  }
  // Both runs happen at clock 1000, so the second run's check is answered from the first one's
  // result.
  EXPECT_EQ(central.requests_to("/api/updates/latest").size(), 1u);
  EXPECT_EQ(health()["update_status"]["message"], "현재 배포된 분석 엔진이 최신 버전입니다.");
}

TEST_F(EngineUpdateTest, TheStartUpCheckRunsOnItsOwnThreadAndHoldsTheLock) {
  StubResponse slow = StubResponse::json({{"ok", true}, {"analyzer_version", "3.2.0"}});
  // The delay keeps the check in progress long enough for the health request to meet it.
  slow.delay = std::chrono::milliseconds(300);
  central.set_update_manifest_response(slow);
  // The caller owns the returned thread and must join it; destroying a joinable std::thread ends
  // the program. Waiting for the stub to record the request makes sure the check is under way
  // before health is asked.
  std::thread startup = start_update_check_thread(agent->services());
  while (central.requests_to("/api/updates/latest").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // /api/health waits for the running check and shows its result.
  EXPECT_EQ(health()["update_status"]["message"], "현재 배포된 분석 엔진이 최신 버전입니다.");
  startup.join();
  // Still one request: asking for health waits for a check but does not start one.
  EXPECT_EQ(central.requests_to("/api/updates/latest").size(), 1u);
}

}  // namespace
}  // namespace agent::server
