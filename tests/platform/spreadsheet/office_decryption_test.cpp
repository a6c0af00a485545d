// Decryption of password-protected xlsx files. The fixtures in
// tests/fixtures/office_encryption are made by the encryptor script beside
// them (and proven there with msoffcrypto); encrypted.xlsx of the
// spreadsheet fixtures was saved by LibreOffice. Damaged and hostile files
// are made here from the fixtures' own streams.
#include "agent/platform/spreadsheet/office_decryption.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "agent/core/failure.h"
#include "agent/platform/spreadsheet/compound_file.h"
#include "agent/platform/spreadsheet/workbook_reader.h"
#include "platform/spreadsheet/workbook_files.h"
#include "support/temp_folder.h"

namespace agent::platform {
namespace {

using testing::compound_file;
using testing::le32;
using testing::read_bytes;

const std::filesystem::path kFixtures = std::filesystem::path(AGENT_SOURCE_DIR) / "tests" / "fixtures";

std::string fixture(const std::string& name) {
  const std::string bytes = read_bytes(kFixtures / "office_encryption" / name);
  if (bytes.empty()) ADD_FAILURE() << "fixture missing: " << name;
  return bytes;
}

struct Streams {
  std::string info, package;
};

Streams streams_of(const std::string& file) {
  const spreadsheet::CompoundFile container(file);
  return {container.read_stream("EncryptionInfo", 1 << 20), container.read_stream("EncryptedPackage", 1 << 26)};
}

// A compound file of the two streams. The test builder keeps every stream in
// regular sectors of at least 4096 bytes, so EncryptionInfo is lengthened
// with trailing spaces, which neither scheme reads (after the XML's root
// element, after the standard verifier).
std::string rewrap(std::string info, const std::string& package) {
  if (info.size() < 4096) info.resize(4096, ' ');
  return compound_file({{"EncryptionInfo", info}, {"EncryptedPackage", package}});
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at == std::string::npos) {
    ADD_FAILURE() << "not found: " << from;
    return text;
  }
  return text.replace(at, from.size(), to);
}

// The XML attribute `name` of the first element that has it.
std::string attribute(const std::string& xml, const std::string& name) {
  const size_t at = xml.find(" " + name + "=\"");
  if (at == std::string::npos) return "";
  const size_t start = at + name.size() + 3;
  return xml.substr(start, xml.find('"', start) - start);
}

struct Caught {
  bool thrown = false;
  FailureKind kind = FailureKind::internal;
  std::string message;
};

Caught catch_failure(const std::function<void()>& action) {
  Caught caught;
  try {
    action();
  } catch (const Failure& failure) {
    caught = {true, failure.kind(), failure.what()};
  }
  return caught;
}

// ---- the right password ----------------------------------------------------

struct Fixture {
  const char* file;
  const char* password;
};

const Fixture kOurFixtures[] = {
    {"agile_sha512_aes256.xlsx", "바넬2025!"},
    {"agile_sha1_aes128.xlsx", "1234"},
    {"agile_sha384_aes192.xlsx", "Varnel-pw"},
    {"standard_aes128.xlsx", "1234"},
};

TEST(OfficeDecryption, EveryFixtureDecryptsToThePlainWorkbook) {
  const std::string plain = fixture("roster.xlsx");
  ASSERT_GT(plain.size(), 8192u) << "the workbook should span several segments";
  ASSERT_NE(plain.size() % 16, 0u) << "the last block should be partial";
  for (const Fixture& f : kOurFixtures) {
    SCOPED_TRACE(f.file);
    const std::string file = fixture(f.file);
    EXPECT_TRUE(is_encrypted_office_file(file));
    const std::string decrypted = decrypt_office_file(file, f.password);
    EXPECT_EQ(decrypted.size(), plain.size());
    EXPECT_TRUE(decrypted == plain);
  }
}

// LibreOffice's own standard encryption: the result is a workbook our reader opens.
TEST(OfficeDecryption, WorkbookSavedByLibreOfficeOpensAfterDecryption) {
  const std::string file = read_bytes(kFixtures / "spreadsheets" / "encrypted.xlsx");
  ASSERT_TRUE(is_encrypted_office_file(file));
  const std::string decrypted = decrypt_office_file(file, "1234");
  ASSERT_EQ(decrypted.substr(0, 4), std::string("PK\x03\x04", 4));
  testing::TempFolder folder;
  testing::write_bytes(folder.path() / "plain.xlsx", decrypted);
  EXPECT_FALSE(read_sheet_names(folder.path() / "plain.xlsx").empty());
}

TEST(OfficeDecryption, DecryptedRosterReadsAsAWorkbook) {
  testing::TempFolder folder;
  testing::write_bytes(folder.path() / "roster.xlsx", decrypt_office_file(fixture("agile_sha512_aes256.xlsx"), "바넬2025!"));
  const SheetGrid sheet = read_sheet(folder.path() / "roster.xlsx", 0);
  EXPECT_EQ(sheet.name, "명단");
  ASSERT_GE(sheet.rows.size(), 4u);
  EXPECT_EQ(sheet.rows[2][0], "유형");
  EXPECT_EQ(sheet.rows[3][7], "학생001");
}

TEST(OfficeDecryption, OnlyCompoundFilesWithBothStreamsCountAsEncrypted) {
  const std::string agile = fixture("agile_sha512_aes256.xlsx");
  const Streams streams = streams_of(agile);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"plain xlsx", fixture("roster.xlsx")},
      {"xls workbook", read_bytes(kFixtures / "spreadsheets" / "libreoffice.xls")},
      {"empty", ""},
      {"signature alone", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)},
      {"compound file cut short", agile.substr(0, 1024)},
      {"EncryptionInfo alone", compound_file({{"EncryptionInfo", streams.info}})},
      {"EncryptedPackage alone", compound_file({{"EncryptedPackage", streams.package}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(is_encrypted_office_file(c.bytes));
    const Caught caught = catch_failure([&] { decrypt_office_file(c.bytes, "1234"); });
    EXPECT_TRUE(caught.thrown);
    EXPECT_EQ(caught.kind, FailureKind::input) << caught.message;
  }
}

// ---- wrong and missing passwords --------------------------------------------

TEST(OfficeDecryption, WrongOrMissingPasswordIsAPermissionFailure) {
  const std::string wrong = "비밀번호가 올바르지 않습니다. 암호화된 Excel 파일의 비밀번호를 확인해 주세요.";
  for (const Fixture& f : kOurFixtures) {
    SCOPED_TRACE(f.file);
    const std::string file = fixture(f.file);
    const std::string password = f.password;
    const struct {
      std::string password;
      std::string message;
    } cases[] = {
        {"", "암호화된 파일의 비밀번호를 입력해 주세요."},
        {"00000", wrong},
        {password + " ", wrong},
        {password.substr(0, password.size() - 1), wrong},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.password);
      const Caught caught = catch_failure([&] { decrypt_office_file(file, c.password); });
      EXPECT_TRUE(caught.thrown);
      EXPECT_EQ(caught.kind, FailureKind::permission);
      EXPECT_EQ(caught.message, c.message);
    }
  }
}

// ---- damaged, lying and unsupported files ------------------------------------

struct Damage {
  const char* name;
  std::function<std::string()> make;
  FailureKind kind;
  const char* message_part;
};

void expect_failures(const std::vector<Damage>& cases, const char* password) {
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = c.make();
    const Caught caught = catch_failure([&] { decrypt_office_file(file, password); });
    EXPECT_TRUE(caught.thrown);
    EXPECT_EQ(caught.kind, c.kind) << caught.message;
    EXPECT_NE(caught.message.find(c.message_part), std::string::npos) << caught.message;
  }
}

TEST(OfficeDecryption, DamagedAgileFilesFailClearly) {
  const std::string file = fixture("agile_sha512_aes256.xlsx");
  const Streams s = streams_of(file);
  const std::string xml = s.info.substr(8);
  auto with_xml = [&](const std::string& changed) { return rewrap(s.info.substr(0, 8) + changed, s.package); };
  auto flipped_package = [&](size_t at) {
    std::string package = s.package;
    package[at] = static_cast<char>(package[at] ^ 0x01);
    return rewrap(s.info, package);
  };
  // The first base64 character of the encrypted HMAC value, changed.
  const std::string hmac = attribute(xml, "encryptedHmacValue");
  std::string other_hmac = hmac;
  other_hmac[0] = other_hmac[0] == 'A' ? 'B' : 'A';
  const size_t integrity = xml.find("<dataIntegrity");
  const std::string without_integrity = xml.substr(0, integrity) + xml.substr(xml.find("/>", integrity) + 2);

  const std::vector<Damage> cases = {
      {"file cut in half", [&] { return file.substr(0, file.size() / 2); }, FailureKind::input, "손상되었거나"},
      {"one byte of the package changed", [&] { return flipped_package(s.package.size() / 2); }, FailureKind::input,
       "무결성 검사(HMAC)"},
      {"last byte of the package changed", [&] { return flipped_package(s.package.size() - 1); }, FailureKind::input,
       "무결성 검사(HMAC)"},
      {"size field changed", [&] { return flipped_package(0); }, FailureKind::input, "무결성 검사(HMAC)"},
      {"package cut short", [&] { return rewrap(s.info, s.package.substr(0, s.package.size() - 4096)); },
       FailureKind::input, "무결성 검사(HMAC)"},
      {"package cut short, no HMAC to check",
       [&] { return rewrap(s.info.substr(0, 8) + without_integrity, s.package.substr(0, s.package.size() - 4096)); },
       FailureKind::input, "선언된 크기보다"},
      {"HMAC value altered", [&] { return with_xml(replaced(xml, hmac, other_hmac)); }, FailureKind::input,
       "무결성 검사(HMAC)"},
      {"XML cut short", [&] { return with_xml(xml.substr(0, xml.size() / 2)); }, FailureKind::input, "XML"},
      {"document type declared",
       [&] { return with_xml(replaced(xml, "<encryption ", "<!DOCTYPE encryption [<!ENTITY a \"aaaa\">]><encryption ")); },
       FailureKind::input, "DOCTYPE"},
      {"spin count above the format's bound",
       [&] { return with_xml(replaced(xml, "spinCount=\"100000\"", "spinCount=\"10000001\"")); }, FailureKind::input,
       "spinCount"},
      {"spin count of 4 billion",
       [&] { return with_xml(replaced(xml, "spinCount=\"100000\"", "spinCount=\"4294967295\"")); },
       FailureKind::input, "spinCount"},
      {"salt size that does not match the salt",
       [&] { return with_xml(replaced(xml, "<keyData saltSize=\"16\"", "<keyData saltSize=\"65536\"")); },
       FailureKind::input, "saltSize"},
      {"hash size that does not match the hash",
       [&] { return with_xml(replaced(xml, "hashSize=\"64\"", "hashSize=\"20\"")); }, FailureKind::input, "hashSize"},
      {"reserved value changed", [&] { return rewrap(s.info.substr(0, 4) + le32(0x41) + xml, s.package); },
       FailureKind::input, "예약 값"},
      {"cipher feedback chaining", [&] { return with_xml(replaced(xml, "ChainingModeCBC", "ChainingModeCFB")); },
       FailureKind::input, "지원하지 않는"},
      {"DES cipher", [&] { return with_xml(replaced(xml, "cipherAlgorithm=\"AES\"", "cipherAlgorithm=\"DES\"")); },
       FailureKind::input, "지원하지 않는"},
      {"WHIRLPOOL hash", [&] { return with_xml(replaced(xml, "hashAlgorithm=\"SHA512\"", "hashAlgorithm=\"WHIRLPOOL\"")); },
       FailureKind::input, "지원하지 않는"},
      {"certificate key encryptor only",
       [&] { return with_xml(replaced(xml, "keyEncryptor/password\">", "keyEncryptor/certificate\">")); },
       FailureKind::input, "인증서"},
      {"extensible encryption", [&] { return rewrap(testing::le16(4) + testing::le16(3) + s.info.substr(4), s.package); },
       FailureKind::input, "확장 암호화"},
  };
  // Rewrapping alone keeps the file good, so each failure comes from its change;
  // zero bytes after the XML, as some writers leave them, are no damage either.
  EXPECT_TRUE(decrypt_office_file(rewrap(s.info, s.package), "바넬2025!") == fixture("roster.xlsx"));
  EXPECT_TRUE(decrypt_office_file(rewrap(s.info + std::string(4096, '\0'), s.package), "바넬2025!") ==
              fixture("roster.xlsx"));
  // A file may leave the integrity element out; it is then decrypted unchecked.
  EXPECT_TRUE(decrypt_office_file(with_xml(without_integrity), "바넬2025!") == fixture("roster.xlsx"));
  expect_failures(cases, "바넬2025!");
}

TEST(OfficeDecryption, DamagedStandardFilesFailClearly) {
  const std::string file = fixture("standard_aes128.xlsx");
  const Streams s = streams_of(file);
  auto with_size = [&](uint64_t size) {
    return rewrap(s.info, le32(static_cast<uint32_t>(size)) + le32(static_cast<uint32_t>(size >> 32)) + s.package.substr(8));
  };
  auto with_info_u32 = [&](size_t at, uint32_t value) {
    std::string info = s.info;
    info.replace(at, 4, le32(value));
    return rewrap(info, s.package);
  };
  EXPECT_TRUE(decrypt_office_file(rewrap(s.info, s.package), "1234") == fixture("roster.xlsx"));
  const std::vector<Damage> cases = {
      {"file cut in half", [&] { return file.substr(0, file.size() / 2); }, FailureKind::input, "손상되었거나"},
      {"declared size beyond the stream", [&] { return with_size(s.package.size()); }, FailureKind::input,
       "선언된 크기보다"},
      {"declared size of 2^62 bytes", [&] { return with_size(uint64_t{1} << 62); }, FailureKind::input, "선언된 크기보다"},
      {"declared size of 2^64 - 1 bytes", [&] { return with_size(~uint64_t{0}); }, FailureKind::input, "선언된 크기보다"},
      {"header size beyond the stream", [&] { return with_info_u32(8, 0x7FFFFFFF); }, FailureKind::input,
       "머리 부분의 크기"},
      // The rewrapped stream is 4096 bytes long: a header this long leaves 30 bytes for the verifier.
      {"verifier cut off", [&] { return with_info_u32(8, 4096 - 12 - 30); }, FailureKind::input, "비밀번호 확인 정보가 짧습니다"},
      {"RC4 instead of AES", [&] { return with_info_u32(4, 0x04); }, FailureKind::input, "AES가 아닌"},
      {"external encryption module", [&] { return with_info_u32(4, 0x34); }, FailureKind::input, "외부 암호화"},
      {"AES-128 with a 256-bit key size", [&] { return with_info_u32(12 + 16, 256); }, FailureKind::input, "키 길이"},
      {"MD5 as the hash", [&] { return with_info_u32(12 + 12, 0x8003); }, FailureKind::input, "SHA-1이 아닌"},
      {"version 1.2", [&] { return rewrap(testing::le16(1) + s.info.substr(2), s.package); }, FailureKind::input,
       "버전 1.2"},
  };
  expect_failures(cases, "1234");
}

// Many threads decrypt at once without sharing anything.
TEST(OfficeDecryption, ThreadsDecryptAtOnce) {
  const std::string plain = fixture("roster.xlsx");
  const std::string file = fixture("agile_sha1_aes128.xlsx");
  std::vector<std::thread> threads;
  std::vector<int> matches(4, 0);
  for (size_t i = 0; i < matches.size(); ++i) {
    threads.emplace_back([&, i] { matches[i] = decrypt_office_file(file, "1234") == plain; });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(matches, std::vector<int>(4, 1));
}

}  // namespace
}  // namespace agent::platform
