// Project archives through the store: the file layout, round trips, and
// every refusal of an archive from elsewhere leaving the data root as it was.
//
// A key derivation costs a few tenths of a second, so the encrypted archive
// is built once for the suite and each test derives at most once.
#include "agent/project_store/archive.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "agent/platform/atomic_file.h"
#include "agent/core/failure.h"
#include "project_store/archive_fixture.h"
#include "support/file_tree.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace agent::testing {
namespace {

const std::string ROSTER_NAME = "uploads/career_명단.xlsx";
const std::string RECOMMENDATION_NAME = "config/recommendation_추천과목_DB.xlsx";
const std::string NORMALIZED_NAME = "normalized/student_information.xlsx";

// Going through u8string makes the path read the bytes as UTF-8 on every platform; a plain
// std::string would be read in the native narrow encoding, which on Windows need not be UTF-8.
fs::path utf8_path(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

// The map drops the order of the entries and keeps only one of several with the same name, so
// tests that care about order or duplicates look at the vector itself.
std::map<std::string, std::string> entry_map(const std::vector<std::pair<std::string, std::string>>& entries) {
  return std::map<std::string, std::string>(entries.begin(), entries.end());
}

// Opens a sealed archive with OpenSSL directly, so that the layout is
// checked independently of the importer.
std::optional<std::string> open_independently(const std::string& archive, const std::string& password) {
  // The layout is 8 bytes of magic, 1 flag byte, 16 of salt (9 to 24), 12 of nonce (25 to 36),
  // then the ciphertext from 37 and a 16-byte tag at the end. The archive must hold at least 53
  // bytes, or the lengths computed here would wrap around.
  const std::string salt = archive.substr(9, 16);
  const std::string nonce = archive.substr(25, 12);
  const std::string ciphertext = archive.substr(37, archive.size() - 37 - 16);
  std::string tag = archive.substr(archive.size() - 16);
  // The key comes from the code under test; ArchiveKeyTest checks that derivation against an
  // outside value.
  const std::string key = derive_key(password, salt);
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  std::string plain(ciphertext.size(), '\0');
  int length = 0;
  int final_length = 0;
  auto u = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  // The order matters to GCM: key and nonce, then the associated data (an update with a null
  // output), then the ciphertext, then the expected tag. Only the final call tells whether the tag
  // matches, so plain must not be used before it returns 1. The associated data is the 8 magic
  // bytes without the flag byte. The && chain stops at the first call that fails.
  bool ok = EVP_DecryptInit_ex(context, EVP_aes_256_gcm(), nullptr, u(key), u(nonce)) == 1 &&
            EVP_DecryptUpdate(context, nullptr, &length, u(std::string("ZRKPROJ3")), 8) == 1 &&
            EVP_DecryptUpdate(context, reinterpret_cast<unsigned char*>(plain.data()), &length, u(ciphertext),
                              static_cast<int>(ciphertext.size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(context, reinterpret_cast<unsigned char*>(plain.data()) + length, &final_length) == 1;
  EVP_CIPHER_CTX_free(context);
  if (!ok) return std::nullopt;
  return plain;
}

// Gives each test a fresh store with one project that has three files and a filled state. The
// store lives in "data" below the temporary folder, so tests can place files beside it and notice
// anything written outside it. folder is declared before store because the store is built from its
// path, and members are initialised in the order of declaration.
class ArchiveTest : public ::testing::Test {
 protected:
  ArchiveTest() : store(folder / "data") {
    const Json state = store.create_project(Json("2학년 선택과목 점검"), Json("S1"), Json("솔다린고"), Json(2024));
    id = state["project"]["id"].get<std::string>();
    const fs::path dir = store.project_dir(id);
    // The explicit length of 14 is needed because the literal contains a zero byte, where a
    // std::string made from the pointer alone would end. The zero and the 0xFF show that contents
    // travel as raw bytes.
    files = {{ROSTER_NAME, std::string("PK\x03\x04 roster \x00\xff", 14)},
             {RECOMMENDATION_NAME, std::string(5000, 'r')},
             {NORMALIZED_NAME, "normalised"}};
    for (const auto& [name, content] : files) {
      fs::create_directories((dir / utf8_path(name)).parent_path());
      write_file_atomically(dir / utf8_path(name), content);
    }
    // The path kept here is relative to the project folder, which lets a copy under a new ID find
    // its own roster through file_path.
    store.update_state(id, [](Json& state) {
      state["files"]["career"] = {{"name", "명단.xlsx"}, {"path", ROSTER_NAME}, {"size", 14}};
      state["editable_data"]["students"] = Json::array({{{"student_id", "20101"}, {"name", "김하늘"}}});
    });
  }

  // Imports the archive, expects a Failure of the given kind, and compares the listing of the
  // store root before and after. Only the beginning of the message is compared, as some messages
  // end in a colon followed by details that the test does not fix.
  void import_expecting_failure(const std::string& archive, const std::string& password, FailureKind kind,
                                const std::string& message, const ArchiveLimits& limits = ArchiveLimits()) {
    const std::set<std::string> before = tree(store.root());
    try {
      import_archive(store, archive, password, limits);
      ADD_FAILURE() << "import succeeded; expected: " << message;
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), kind) << message;
      EXPECT_EQ(std::string(failure.what()).substr(0, message.size()), message);
    }
    EXPECT_EQ(tree(store.root()), before) << "a rejected import left something behind: " << message;
  }

  TempFolder folder;
  ProjectStore store;
  std::string id;
  std::map<std::string, std::string> files;
};

TEST_F(ArchiveTest, PlainArchiveHoldsTheManifestFirstThenTheWholeFolder) {
  // A link inside the folder must not carry an outside file into the archive.
  write_file_atomically(folder / "outside.txt", "secret");
  fs::create_symlink(folder / "outside.txt", store.project_dir(id) / "uploads" / "link.txt");
  fs::create_directory_symlink(folder.path(), store.project_dir(id) / "config" / "linked_folder");

  const std::string archive = build_archive(store, id);
  ASSERT_GT(archive.size(), 9u);
  EXPECT_EQ(archive.substr(0, 8), "ZRKPROJ3");
  EXPECT_EQ(archive[8], '\0');

  // The zip begins at offset 9, after the 8 magic bytes and the flag.
  const auto entries = read_zip(std::string_view(archive).substr(9));
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.front().first, "manifest.json");
  const std::string& manifest_text = entries.front().second;
  EXPECT_NE(manifest_text.find("\n  \"format\": \"Merrowick Project\""), std::string::npos) << manifest_text;
  EXPECT_NE(manifest_text.find("2학년 선택과목 점검"), std::string::npos) << "non-ASCII must stay unescaped";
  const Json manifest = parse_json(manifest_text);
  EXPECT_EQ(manifest["format"], "Merrowick Project");
  EXPECT_EQ(manifest["schema_version"], "1.0");
  EXPECT_EQ(manifest["project_id"], id);
  EXPECT_EQ(manifest["project_name"], "2학년 선택과목 점검");
  EXPECT_EQ(manifest["encrypted"], false);
  const std::string exported_at = manifest["exported_at"].get<std::string>();
  // The form is like 2024-01-01T00:00:00+00:00: 19 characters of date and time and 6 of offset
  // make 25, so there are no fractions of a second.
  EXPECT_EQ(exported_at.size(), 25u);
  EXPECT_EQ(exported_at.substr(19), "+00:00");

  // The maps must be equal, so a link carried along would show up as an extra name just as a lost
  // file would as a missing one. state.json is compared byte for byte with the one on disk.
  std::map<std::string, std::string> expected = files;
  expected["manifest.json"] = manifest_text;
  expected["state.json"] = read_file_bytes(store.state_path(id));
  EXPECT_EQ(entry_map(entries), expected);
}

TEST_F(ArchiveTest, ImportMakesANewProjectWithTheSameContent) {
  const Json original = store.load_state(id);
  const std::string archive = build_archive(store, id);

  // Importing the same archive twice shows that the new ID is not taken from the archive: both
  // copies and the original stand side by side, which makes three projects.
  const Json first = import_archive(store, archive);
  const Json second = import_archive(store, archive);
  const std::string first_id = first["project"]["id"].get<std::string>();
  const std::string second_id = second["project"]["id"].get<std::string>();
  EXPECT_NE(first_id, id);
  EXPECT_NE(first_id, second_id);
  EXPECT_EQ(first_id.size(), 32u);
  EXPECT_EQ(store.list_projects().size(), 3u);

  EXPECT_EQ(first, store.load_state(first_id)) << "the answered state is the stored one";
  EXPECT_EQ(first["project"]["name"], "2학년 선택과목 점검");
  EXPECT_EQ(first["project"]["imported_at"].get<std::string>().substr(19), "+00:00");
  // An import counts as an update, so both times are equal, while created_at keeps the time of the
  // original project.
  EXPECT_EQ(first["project"]["updated_at"], first["project"]["imported_at"]);
  EXPECT_EQ(first["project"]["created_at"], original["project"]["created_at"]);
  Json rest = first;
  Json original_rest = original;
  // The project object differs by design in its ID and times and was checked above; it is taken
  // out of both states so that the rest can be compared whole.
  rest.erase("project");
  original_rest.erase("project");
  EXPECT_EQ(rest, original_rest) << "every other key comes over unchanged";

  const fs::path dir = store.project_dir(first_id);
  for (const auto& [name, content] : files) EXPECT_EQ(read_file_bytes(dir / utf8_path(name)), content) << name;
  EXPECT_TRUE(fs::is_regular_file(dir / "manifest.json")) << "the manifest is extracted with the rest";
  EXPECT_EQ(store.file_path(first_id, "career"), dir / utf8_path(ROSTER_NAME));
  for (const std::string& path : tree(store.root())) {
    EXPECT_EQ(path.find("import-"), std::string::npos) << "temporary folder left: " << path;
  }

  // Exporting the imported project again must not carry its old manifest
  // beside the new one.
  const auto entries = read_zip(std::string_view(build_archive(store, first_id)).substr(9));
  // Counted over the vector, because a map would merge two manifests into one and hide the
  // duplicate.
  size_t manifests = 0;
  for (const auto& [name, content] : entries) {
    if (name == "manifest.json") {
      ++manifests;
      EXPECT_EQ(parse_json(content)["project_id"], first_id);
    }
  }
  EXPECT_EQ(manifests, 1u);
  EXPECT_EQ(entries.front().first, "manifest.json");
}

TEST_F(ArchiveTest, ImportedNameFallsBackWhenTheArchiveHasNone) {
  struct Case {
    Json project;
    Json expected_name;
  };
  // A missing, null or blank name gives the default one; a real name is kept as it is.
  const Case cases[] = {
      {Json::object(), "불러온 작업"},
      {{{"name", nullptr}}, "불러온 작업"},
      {{{"name", "  "}}, "불러온 작업"},
      {{{"name", "가져온 이름"}}, "가져온 이름"},
  };
  for (const Case& c : cases) {
    // This state has no schema_version, so the "1.0" expected below has to come from the import,
    // while the unknown key "custom" must survive it.
    const Json state = {{"project", c.project}, {"custom", {1, 2}}};
    const std::string archive = plain_archive(
        make_zip({{"manifest.json", "{}", {}}, {"state.json", dump_stored_json(state), {}}}));
    const Json imported = import_archive(store, archive);
    EXPECT_EQ(imported["project"]["name"], c.expected_name) << c.project;
    EXPECT_EQ(imported["schema_version"], "1.0");
    EXPECT_EQ(imported["custom"], Json({1, 2}));
  }
}

TEST(ArchiveKeyTest, DerivesPbkdf2HmacSha256WithSixHundredThousandRounds) {
  // Expected value from Python's hashlib.pbkdf2_hmac("sha256", ..., 600000, 32).
  std::string salt;
  // The salt is the sixteen bytes 0 to 15, the first of them zero, so it must be handled by length
  // and not as a C string.
  for (int i = 0; i < 16; ++i) salt += static_cast<char>(i);
  const std::string key = derive_key("비밀번호1234", salt);
  static const char* digits = "0123456789abcdef";
  std::string hex;
  // Each byte gives two digits, high half first: 0xb0 gives "b0". c must be unsigned, since a
  // negative char would shift to a negative index.
  for (unsigned char c : key) hex += {digits[c >> 4], digits[c & 15]};
  EXPECT_EQ(hex, "b0c4f4edea6f434021c80536f3597da5f61ae299c3ab97916b27aed8f9e8e4dd");
  // The archive layout does not store the number of rounds. Another value would derive another
  // key, and encrypted archives made before the change would no longer open.
  EXPECT_EQ(PBKDF2_ITERATIONS, 600000);
}

TEST_F(ArchiveTest, EncryptedArchiveSealsTheZipWithTheMagicAsAssociatedData) {
  const std::string password = "올바른 암호";
  const std::string archive = build_archive(store, id, password);
  const std::string again = build_archive(store, id, password);
  EXPECT_EQ(archive.substr(0, 8), "ZRKPROJ3");
  EXPECT_EQ(archive[8], '\x01');
  // A GCM nonce must not be used twice with one key, so two exports with the same password have to
  // differ in both fields.
  EXPECT_NE(archive.substr(9, 16), again.substr(9, 16)) << "a new salt for every export";
  EXPECT_NE(archive.substr(25, 12), again.substr(25, 12)) << "a new nonce for every export";

  const std::optional<std::string> zip = open_independently(archive, password);
  ASSERT_TRUE(zip.has_value()) << "AES-256-GCM with the derived key and the magic as associated data";
  const auto entries = read_zip(*zip);
  EXPECT_EQ(entries.front().first, "manifest.json");
  EXPECT_EQ(parse_json(entries.front().second)["encrypted"], true);
  EXPECT_EQ(entry_map(entries).at(ROSTER_NAME), files.at(ROSTER_NAME));

  // One altered byte anywhere in the ciphertext fails authentication.
  std::string altered = archive;
  // The index is the middle of all that follows the 37-byte header. For an archive of 1,037 bytes
  // it is 537, well before the 16 bytes of the tag.
  altered[37 + (archive.size() - 37) / 2] ^= 0x01;
  // A wrong password and a damaged file both show only as a tag that does not match, so they share
  // one message.
  import_expecting_failure(altered, password, FailureKind::permission,
                           "암호가 틀리거나 프로젝트 파일이 손상되었습니다.");
  import_expecting_failure(archive, "", FailureKind::permission, "이 프로젝트는 암호가 필요합니다.");
}

TEST_F(ArchiveTest, RefusesWhatIsNotACompleteArchive) {
  const std::string state = minimal_state_text();
  const std::string magic = "ZRKPROJ3";
  // A valid zip for the cases that must be refused for their magic or flag alone.
  const std::string good_zip = make_zip({{"manifest.json", "{}", {}}, {"state.json", state, {}}});
  struct Case {
    const char* label;
    std::string archive;
    std::string password;
    FailureKind kind;
    std::string message;
  };
  // The encrypted cases probe the lengths: 28 bytes after the flag are just salt and nonce with
  // nothing sealed, which counts as damage; 28 + 15 is one byte short of a tag and fails as a
  // wrong password would. Names that differ only in case are refused because on a file system that
  // ignores case the second file would replace the first.
  const Case cases[] = {
      {"empty file", "", "", FailureKind::input, "솔다린 프로젝트 파일이 아닙니다."},
      {"magic only", magic, "", FailureKind::input, "솔다린 프로젝트 파일이 아닙니다."},
      {"other magic", "ZRKPROJ2" + std::string(1, '\0') + good_zip, "", FailureKind::input,
       "솔다린 프로젝트 파일이 아닙니다."},
      {"flag 2", magic + '\x02' + good_zip, "", FailureKind::input, "지원하지 않는 프로젝트 파일 버전입니다."},
      {"encrypted, no password", magic + '\x01' + std::string(100, 'x'), "", FailureKind::permission,
       "이 프로젝트는 암호가 필요합니다."},
      {"encrypted, 28 bytes", magic + '\x01' + std::string(28, 'x'), "pw", FailureKind::input,
       "프로젝트 파일이 손상되었습니다."},
      {"encrypted, no room for the tag", magic + '\x01' + std::string(28 + 15, 'x'), "pw",
       FailureKind::permission, "암호가 틀리거나 프로젝트 파일이 손상되었습니다."},
      {"not a zip", magic + '\0' + "this is not a zip", "", FailureKind::input,
       "프로젝트 파일의 압축을 풀지 못했습니다: "},
      {"no state", plain_archive(make_zip({{"manifest.json", "{}", {}}})), "", FailureKind::input,
       "프로젝트 필수 정보가 없습니다."},
      {"no manifest", plain_archive(make_zip({{"state.json", state, {}}})), "", FailureKind::input,
       "프로젝트 필수 정보가 없습니다."},
      {"state is not JSON", plain_archive(make_zip({{"manifest.json", "{}", {}}, {"state.json", "{nope", {}}})),
       "", FailureKind::input, "프로젝트 상태 정보를 읽지 못했습니다: "},
      {"state without project",
       plain_archive(make_zip({{"manifest.json", "{}", {}}, {"state.json", R"({"schema_version": "1.0"})", {}}})),
       "", FailureKind::input, "프로젝트 필수 정보가 없습니다."},
      {"project is not an object",
       plain_archive(make_zip({{"manifest.json", "{}", {}}, {"state.json", R"({"project": "x"})", {}}})), "",
       FailureKind::input, "프로젝트 필수 정보가 없습니다."},
      {"names equal but for case",
       plain_archive(make_zip({{"manifest.json", "{}", {}},
                               {"state.json", state, {}},
                               {"uploads/A.xlsx", "1", {}},
                               {"uploads/a.xlsx", "2", {}}})),
       "", FailureKind::input, "프로젝트 파일이 손상되었습니다."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    import_expecting_failure(c.archive, c.password, c.kind, c.message);
  }
}

TEST_F(ArchiveTest, RefusesEntriesThatWouldLandOutsideTheNewFolder) {
  const std::string state = minimal_state_text();
  struct Case {
    std::string name;
    std::optional<uint32_t> mode;
  };
  // The names cover parent steps, absolute paths, backslashes, drive letters, a colon that names a
  // stream on Windows, the device names CON and lpt1, a folder name ending in a dot, and empty or
  // "." parts. Nothing here depends on the platform, so the Windows forms must be refused
  // everywhere. The last two have plain names and are refused for their file type alone.
  const Case cases[] = {
      {"../evil.txt", {}},
      {"uploads/../../evil.txt", {}},
      {"/tmp/evil.txt", {}},
      {"uploads\\..\\..\\evil.txt", {}},
      {"C:evil.txt", {}},
      {"C:/Windows/evil.txt", {}},
      {"uploads/명단.xlsx:hidden", {}},
      {"uploads/CON.xlsx", {}},
      {"uploads/lpt1", {}},
      {"uploads./evil.txt", {}},
      {"uploads//evil.txt", {}},
      {"./evil.txt", {}},
      {"uploads/link.txt", 0120777},  // a link to anywhere
      {"uploads/fifo", 0010644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The manifest and the state are valid, so only the third entry can cause the refusal.
    const std::string archive = plain_archive(
        make_zip({{"manifest.json", "{}", {}}, {"state.json", state, {}}, {c.name, "/etc/passwd", c.mode}}));
    import_expecting_failure(archive, "", FailureKind::input, "프로젝트 안에 안전하지 않은 경로가 있습니다.");
  }
  // The listing compared for each case covers only the store root; this looks one level above it,
  // where a single step out of the root would land.
  EXPECT_FALSE(fs::exists(folder / "evil.txt"));
  EXPECT_FALSE(fs::exists(folder / "data" / "evil.txt"));

  // Folder entries and nested names that stay inside are fine.
  const Json imported = import_archive(
      store, plain_archive(make_zip({{"manifest.json", "{}", {}},
                                     {"state.json", state, {}},
                                     {"extra/", "", {}},
                                     {"uploads/깊은/폴더/파일.xlsx", "ok", 0100644}})));
  const fs::path dir = store.project_dir(imported["project"]["id"].get<std::string>());
  // A name ending in a slash becomes a folder even when it is empty. The nested file below has no
  // folder entries of its own, so its parents must be made on the way.
  EXPECT_TRUE(fs::is_directory(dir / "extra"));
  EXPECT_EQ(read_file_bytes(dir / utf8_path("uploads/깊은/폴더/파일.xlsx")), "ok");
}

TEST_F(ArchiveTest, BoundsWhatAnImportMayWrite) {
  const std::string state = minimal_state_text();
  // The bounds are small so that the archives stay small: four entries, 1 MiB in all and 4 KiB of
  // state.
  ArchiveLimits limits;
  limits.max_entries = 4;
  limits.max_extracted_bytes = 1 << 20;
  limits.max_state_bytes = 4096;

  // Two megabytes of zeros compress to a few kilobytes.
  const std::string zeros(2 << 20, '\0');
  // This one declares its true size, 2 MiB against a limit of 1 MiB.
  std::string honest = make_zip({{"manifest.json", "{}", {}}, {"state.json", state, {}}, {"uploads/bomb", zeros, {}}});
  import_expecting_failure(plain_archive(honest), "", FailureKind::input, "프로젝트 파일의 내용이 너무 큽니다.",
                           limits);

  // The same bomb declaring ten bytes is caught by counting what comes out,
  // midway through the extraction; the temporary folder goes with it.
  std::string lying = honest;
  declare_size(lying, "uploads/bomb", 10);
  import_expecting_failure(plain_archive(lying), "", FailureKind::input, "프로젝트 파일의 내용이 너무 큽니다.",
                           limits);

  // A state too large to parse safely, even though it declares little.
  std::string big_state = make_zip(
      {{"manifest.json", "{}", {}}, {"state.json", state + std::string(8192, ' '), {}}});
  // The added spaces leave the JSON valid and the total is far below 1 MiB, so the 4,096-byte
  // limit on the state is the one exceeded.
  declare_size(big_state, "state.json", 10);
  import_expecting_failure(plain_archive(big_state), "", FailureKind::input, "프로젝트 파일의 내용이 너무 큽니다.",
                           limits);

  std::vector<ZipFixtureEntry> many = {{"manifest.json", "{}", {}}, {"state.json", state, {}}};
  // Two required entries and three more make five, one above the limit.
  for (int i = 0; i < 3; ++i) many.push_back({"uploads/f" + std::to_string(i), "x", {}});
  import_expecting_failure(plain_archive(make_zip(many)), "", FailureKind::input,
                           "프로젝트 파일에 들어 있는 파일이 너무 많습니다.", limits);

  // The default bounds refuse a declared size of gigabytes at once.
  std::string huge = make_zip({{"manifest.json", "{}", {}}, {"state.json", state, {}}, {"uploads/x", "x", {}}});
  // 0xF0000000 is 4,026,531,840 bytes, about 3.75 GiB, and still fits the 32-bit size field. The
  // entry really holds one byte, so the refusal rests on the declared size.
  declare_size(huge, "uploads/x", 0xF0000000u);
  import_expecting_failure(plain_archive(huge), "", FailureKind::input, "프로젝트 파일의 내용이 너무 큽니다.");

  // Within the bounds the same kinds of archive import.
  limits.max_extracted_bytes = 4 << 20;
  // Four entries are left, which is exactly max_entries, so the limit itself is still allowed. The
  // lying archive also imports now: a wrong declared size is no reason for refusal as long as the
  // real bytes fit.
  many.pop_back();
  EXPECT_NO_THROW(import_archive(store, plain_archive(lying), "", limits));
  EXPECT_NO_THROW(import_archive(store, plain_archive(make_zip(many)), "", limits));
}

TEST(ArchiveFileNameTest, CleansTheProjectName) {
  struct Case {
    Json state;
    std::string expected;
  };
  // Characters such as "/", ":" and "?" are removed and not replaced, and outer spaces are
  // trimmed. A missing name gives the default title, but a name that is present and empty gives
  // "file".
  const Case cases[] = {
      {{{"project", {{"name", "a/b"}}}}, "ab.zrkproj"},
      {{{"project", {{"name", "  2학년: 점검?  "}}}}, "2학년 점검.zrkproj"},
      {{{"project", Json::object()}}, "솔다린작업.zrkproj"},
      {Json::object(), "솔다린작업.zrkproj"},
      {{{"project", {{"name", ""}}}}, "file.zrkproj"},
  };
  for (const Case& c : cases) EXPECT_EQ(archive_file_name(c.state), c.expected) << c.state;
}

TEST_F(ArchiveTest, ExportNamesItsFailures) {
  // The inner catch checks the kind and the message and throws again, so that EXPECT_THROW still
  // sees the Failure; with no exception at all, EXPECT_THROW itself fails.
  EXPECT_THROW(
      {
        try {
          build_archive(store, "../x");
        } catch (const Failure& failure) {
          EXPECT_EQ(failure.kind(), FailureKind::input);
          EXPECT_STREQ(failure.what(), "올바르지 않은 프로젝트 ID입니다.");
          throw;
        }
      },
      Failure);
  try {
    // "0000" passes as an ID but names no project, so the failure is not_found, whereas "../x"
    // above is refused for its form.
    build_archive(store, "0000");
    ADD_FAILURE() << "exported a missing project";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), FailureKind::not_found);
    EXPECT_STREQ(failure.what(), "프로젝트를 찾지 못했습니다.");
  }
}

}  // namespace
}  // namespace agent::testing
