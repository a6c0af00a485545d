// The archive endpoints over real HTTP: download and upload of project
// archives, with and without a password, and the statuses of refusals.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "agent/platform/atomic_file.h"
#include "project_store/archive_fixture.h"
#include "support/agent_test_server.h"
#include "support/file_tree.h"

namespace fs = std::filesystem;

namespace agent::testing {
namespace {

// Sends projects out through the export route and back in through the import route, then compares
// headers, archive bytes and stored files. Tests plant an upload straight into the store of the
// fixture's server, export that project over HTTP, and read the imported copy from the store
// again. Refusal tests list the data folder before and after, so a half-made project would show.
// The roster's name has Korean letters, which takes a non-ASCII entry name through the whole trip.
const std::string ROSTER_NAME = "uploads/career_명단.xlsx";

// A missing header reads as an empty string, so the caller's comparison fails with a message
// instead of reading past the end of the map.
std::string header(const httplib::Headers& headers, const std::string& name) {
  auto it = headers.find(name);
  return it == headers.end() ? "" : it->second;
}

// The Content-Disposition line of an export exactly as it crossed the wire:
// httplib's client percent-decodes header values, so it cannot show whether
// the UTF-8 name was encoded.
std::string raw_disposition(int port, const std::string& id) {
  CURL* curl = curl_easy_init();
  std::string found;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/projects/" + id + "/export";
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  // The plus sign turns the lambda into a plain function pointer. curl_easy_setopt is variadic and
  // would otherwise be handed the closure object itself. A plain function can capture nothing, so
  // the result string travels through the user pointer.
  auto on_header = +[](char* data, size_t size, size_t count, void* user) -> size_t {
    std::string line(data, size * count);
    if (line.rfind("Content-Disposition:", 0) == 0) *static_cast<std::string*>(user) = line;
    // Any other number than the bytes received makes libcurl abort the transfer with a write
    // error.
    return size * count;
  };
  // With no write function set, libcurl prints the body to standard output.
  auto ignore_body = +[](char*, size_t size, size_t count, void*) -> size_t { return size * count; };
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Setting the fields also makes the request a POST. libcurl keeps only the pointer, which is
  // enough for a literal.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "{}");
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &found);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, ignore_body);
  const CURLcode code = curl_easy_perform(curl);
  // The list must outlive the transfer, because libcurl does not copy it.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // The reason is returned in place of the header, so the caller's failed expectation prints it.
  if (code != CURLE_OK) return std::string("curl failed: ") + curl_easy_strerror(code);
  while (!found.empty() && (found.back() == '\r' || found.back() == '\n')) found.pop_back();
  return found;
}

class ArchiveApiTest : public ::testing::Test {
 protected:
  // A project with one stored upload beside its state.
  std::string project_with_upload(const std::string& name) {
    const std::string id = server.create_project({{"name", name}});
    // Going through u8string makes the path read the bytes as UTF-8 on every platform; a plain
    // std::string would be taken in the platform's own narrow encoding.
    const fs::path path = server.store().project_dir(id) / fs::path(std::u8string(ROSTER_NAME.begin(), ROSTER_NAME.end()));
    // The length is given because of the zero byte: 6 + 1 + 5 = 12. Built from the literal alone,
    // the string would end after "roster".
    write_file_atomically(path, std::string("roster\0bytes", 12));
    return id;
  }

  // The result is empty when no answer arrived, so callers assert on it before they dereference
  // it.
  httplib::Result export_project(const std::string& id, const Json& body = Json::object()) {
    return server.client()->Post(("/api/projects/" + id + "/export").c_str(), dump_compact_json(body),
                                 "application/json");
  }

  AgentTestServer::Answer import_file(const std::string& bytes, std::optional<std::string> password = {},
                                      const std::string& file_name = "작업.zrkproj") {
    httplib::MultipartFormDataItems items = {{"file", bytes, file_name, "application/octet-stream"}};
    // No value sends no password part at all, while an empty string sends a part with empty
    // content. The refusal test needs both forms.
    if (password) items.push_back({"password", *password, "", ""});
    return server.post_form("/api/projects/import", items);
  }

  std::string roster_of(const Json& state) {
    const std::string id = state["project"]["id"].get<std::string>();
    return read_file_bytes(server.store().project_dir(id) / fs::path(std::u8string(ROSTER_NAME.begin(), ROSTER_NAME.end())));
  }

  // GoogleTest builds a new fixture for each test, so project counts start from this test's own
  // projects.
  AgentTestServer server;
};

TEST_F(ArchiveApiTest, PlainRoundTrip) {
  const std::string id = project_with_upload("2학년 점검");
  auto exported = export_project(id);
  ASSERT_TRUE(exported);
  ASSERT_EQ(exported->status, 200) << exported->body;
  EXPECT_EQ(header(exported->headers, "Content-Type"), "application/octet-stream");
  // "2학년 점검.zrkproj" in the UTF-8 form of the header, with an ASCII
  // stand-in for clients that know only the plain form.
  const std::string disposition = raw_disposition(server.port(), id);
  EXPECT_EQ(disposition.rfind("Content-Disposition: attachment;", 0), 0u) << disposition;
  // 학 is the three UTF-8 bytes ED 95 99 and the space is 20, each written with a percent sign; the
  // digit 2 stays as it is.
  EXPECT_NE(disposition.find("filename*=UTF-8''2%ED%95%99%EB%85%84%20%EC%A0%90%EA%B2%80.zrkproj"), std::string::npos)
      << disposition;
  EXPECT_NE(disposition.find("filename=\""), std::string::npos) << disposition;

  const std::string& archive = exported->body;
  // Eight signature bytes and one flag byte come before the zip data. More than 9 bytes are needed
  // for the reads of byte 8 and of the part from 9 on.
  ASSERT_GT(archive.size(), 9u);
  EXPECT_EQ(archive.substr(0, 8), "ZRKPROJ3");
  EXPECT_EQ(archive[8], '\0');
  const auto entries = read_zip(std::string_view(archive).substr(9));
  EXPECT_EQ(entries.front().first, "manifest.json");
  EXPECT_EQ(parse_json(entries.front().second)["encrypted"], false);

  // Exported and imported twice: two new projects beside the first.
  const auto first = import_file(archive);
  const auto second = import_file(archive);
  ASSERT_EQ(first.status, 200) << first.body;
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(first.body["ok"], true);
  const Json& state = first.body["state"];
  EXPECT_NE(state["project"]["id"], id);
  EXPECT_NE(state["project"]["id"], second.body["state"]["project"]["id"]);
  EXPECT_EQ(state["project"]["name"], "2학년 점검");
  EXPECT_TRUE(state["project"]["imported_at"].is_string());
  EXPECT_EQ(roster_of(state), std::string("roster\0bytes", 12));
  // The exported project plus two imports makes three.
  EXPECT_EQ(server.get("/api/projects").body["projects"].size(), 3u);
  // The state in the import answer must equal the one a later request loads, so a client can use
  // it without asking again.
  EXPECT_EQ(server.get("/api/projects/" + state["project"]["id"].get<std::string>()).body["state"], state);
}

TEST_F(ArchiveApiTest, PasswordRoundTripAndRefusals) {
  const std::string id = project_with_upload("암호 작업");
  // An absent, null or empty password exports a plain archive.
  for (const Json& body : {Json::object(), Json{{"password", nullptr}}, Json{{"password", ""}}}) {
    auto plain = export_project(id, body);
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->status, 200);
    EXPECT_EQ(plain->body[8], '\0') << body;
  }

  auto exported = export_project(id, {{"password", "선생님암호!"}});
  ASSERT_TRUE(exported);
  ASSERT_EQ(exported->status, 200) << exported->body;
  const std::string archive = exported->body;
  // The flag byte is 1 for an archive with a password and 0 for a plain one.
  EXPECT_EQ(archive[8], '\x01');

  const auto opened = import_file(archive, "선생님암호!");
  ASSERT_EQ(opened.status, 200) << opened.body;
  EXPECT_EQ(opened.body["state"]["project"]["name"], "암호 작업");
  EXPECT_NE(opened.body["state"]["project"]["id"], id);
  EXPECT_EQ(roster_of(opened.body["state"]), std::string("roster\0bytes", 12));

  // Taken after the successful import, so that only the refused ones below could change it.
  const std::set<std::string> before = tree(server.data_root());
  const auto wrong = import_file(archive, "다른암호");
  EXPECT_EQ(wrong.status, 401);
  // One text covers a wrong password and a damaged file; a password left out or empty gets a text
  // of its own.
  EXPECT_EQ(wrong.body, (Json{{"ok", false}, {"error", "암호가 틀리거나 프로젝트 파일이 손상되었습니다."}}));
  for (const std::optional<std::string>& none : {std::optional<std::string>(), std::optional<std::string>("")}) {
    const auto missing = import_file(archive, none);
    EXPECT_EQ(missing.status, 401);
    EXPECT_EQ(missing.body, (Json{{"ok", false}, {"error", "이 프로젝트는 암호가 필요합니다."}}));
  }
  EXPECT_EQ(tree(server.data_root()), before);
}

TEST_F(ArchiveApiTest, ImportRefusalsAnswer400AndCreateNothing) {
  // With one project already there, the final count of 1 shows that the refusals neither added nor
  // removed any.
  server.create_project({{"name", "기존"}});
  const std::string state = minimal_state_text();
  // Manifest and state are acceptable here, which leaves the third entry's name as the only ground
  // for refusal.
  auto zip_with = [&](const std::string& name) {
    return plain_archive(make_zip({{"manifest.json", "{}", {}}, {"state.json", state, {}}, {name, "evil", {}}}));
  };
  const std::set<std::string> before = tree(server.data_root());

  struct Case {
    const char* label;
    httplib::MultipartFormDataItems items;
    std::string message;
  };
  // In the "flag 2" row the signature is right and the byte after it is neither 0 nor 1, so the
  // answer speaks of the version and not of the file type.
  const Case cases[] = {
      {"no file part", {{"password", "x", "", ""}}, "불러올 프로젝트 파일이 없습니다."},
      {"file part without a file name", {{"file", zip_with("a.txt"), "", ""}}, "불러올 프로젝트 파일이 없습니다."},
      {"not an archive", {{"file", "PK\x03\x04", "a.zrkproj", ""}}, "솔다린 프로젝트 파일이 아닙니다."},
      {"flag 2", {{"file", "ZRKPROJ3\x02rest", "a.zrkproj", ""}}, "지원하지 않는 프로젝트 파일 버전입니다."},
      {"parent folder", {{"file", zip_with("../evil.txt"), "a.zrkproj", ""}},
       "프로젝트 안에 안전하지 않은 경로가 있습니다."},
      {"absolute name", {{"file", zip_with("/tmp/evil.txt"), "a.zrkproj", ""}},
       "프로젝트 안에 안전하지 않은 경로가 있습니다."},
      {"drive letter", {{"file", zip_with("C:\\evil.txt"), "a.zrkproj", ""}},
       "프로젝트 안에 안전하지 않은 경로가 있습니다."},
  };
  for (const Case& c : cases) {
    const auto answer = server.post_form("/api/projects/import", c.items);
    EXPECT_EQ(answer.status, 400) << c.label;
    EXPECT_EQ(answer.body, (Json{{"ok", false}, {"error", c.message}})) << c.label;
  }
  EXPECT_EQ(tree(server.data_root()), before);
  EXPECT_EQ(server.get("/api/projects").body["projects"].size(), 1u);
}

TEST_F(ArchiveApiTest, ExportFailuresAnswer400AndNamesAreCleaned) {
  // This ID has the right form but no project behind it, while "bad.id" already fails on its form.
  // Both answer 400, told apart by their text.
  auto missing = export_project("0123456789abcdef0123456789abcdef");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 400);
  EXPECT_EQ(parse_answer_body(missing->body), (Json{{"ok", false}, {"error", "프로젝트를 찾지 못했습니다."}}));
  auto invalid = export_project("bad.id");
  ASSERT_TRUE(invalid);
  EXPECT_EQ(invalid->status, 400);
  EXPECT_EQ(parse_answer_body(invalid->body)["error"], "올바르지 않은 프로젝트 ID입니다.");

  const std::string id = server.create_project({{"name", "a/b"}});
  auto exported = export_project(id);
  ASSERT_TRUE(exported);
  ASSERT_EQ(exported->status, 200);
  const std::string disposition = header(exported->headers, "Content-Disposition");
  // The slash is dropped from the suggested file name, so "a/b" becomes "ab".
  EXPECT_NE(disposition.find("filename=\"ab.zrkproj\""), std::string::npos) << disposition;
}

}  // namespace
}  // namespace agent::testing
