// office_decryption_bench: opening a 5 MB password-protected workbook.
//
// Writes a workbook of at least 5 MB with libxlsxwriter, encrypts it the way
// Excel does (agile: SHA-512, AES-256-CBC, spin count 100,000) with the
// fixture encryptor (tests/fixtures/office_encryption/make_encrypted.py under
// /usr/bin/python3 with python3-cryptography), then times
//   - ours: decrypt_office_file on the whole file (password key derivation,
//     verifier, HMAC over the encrypted stream, segment decryption);
//   - the peer: OpenSSL's raw AES-256-CBC decryption of the same encrypted
//     bytes in one call, no key derivation, no HMAC, no segments;
// and prints both, the ratio, and how ours splits: the password check alone
// (a wrong password stops there) and the rest (HMAC and decryption), which
// is what grows with the file. That rest is also set against the least the
// format demands per byte: OpenSSL's HMAC-SHA-512 over the encrypted stream
// plus the raw decryption. Each time is the best of several runs.
//
// usage: office_decryption_bench [MEGABYTES]   (default 5)
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "agent/core/failure.h"
#include "agent/platform/spreadsheet/compound_file.h"
#include "agent/platform/spreadsheet/office_decryption.h"

namespace {

constexpr char kPassword[] = "bench-password";
constexpr int kRuns = 5;

double best_of(int runs, const std::function<void()>& action) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    action();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A workbook of unique numbers and texts, which compress poorly, so that a
// few tens of thousands of rows make megabytes.
bool write_workbook(const std::filesystem::path& file, int rows) {
  lxw_workbook* workbook = workbook_new(file.c_str());
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, "명단");
  unsigned state = 12345;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < 10; ++c) {
      state = state * 1103515245u + 12345u;
      if (c % 2 == 0) {
        worksheet_write_number(sheet, r, static_cast<lxw_col_t>(c), state % 1000003 / 7.0, nullptr);
      } else {
        const std::string text = "학생" + std::to_string(state) + " 과목" + std::to_string(state % 977);
        worksheet_write_string(sheet, r, static_cast<lxw_col_t>(c), text.c_str(), nullptr);
      }
    }
  }
  return workbook_close(workbook) == LXW_NO_ERROR;
}

std::filesystem::path encryptor(const char* argv0) {
  const std::filesystem::path relative = std::filesystem::path("tests") / "fixtures" / "office_encryption" / "make_encrypted.py";
  for (const std::filesystem::path& root : {std::filesystem::path(argv0).parent_path() / ".." / "..",
                                            std::filesystem::current_path()}) {
    if (std::filesystem::exists(root / relative)) return root / relative;
  }
  return relative;
}

// OpenSSL alone: AES-256-CBC over `bytes` (a multiple of 16) in one call.
void raw_aes_cbc(const std::string& bytes, std::string& out) {
  static const unsigned char key[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                        17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
  static const unsigned char iv[16] = {0};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int written = 0;
  EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &written,
                    reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  EVP_CIPHER_CTX_free(ctx);
}

}  // namespace

int main(int argc, char** argv) {
  const double megabytes = argc > 1 ? std::atof(argv[1]) : 5.0;
  const auto folder = std::filesystem::temp_directory_path() / ("office_decryption_bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const auto plain_path = folder / "plain.xlsx", encrypted_path = folder / "encrypted.xlsx";

  // Grow the workbook until it reaches the size asked for.
  int rows = 20000;
  for (;;) {
    if (!write_workbook(plain_path, rows)) {
      std::printf("could not write the workbook\n");
      return 1;
    }
    if (std::filesystem::file_size(plain_path) >= megabytes * 1e6) break;
    rows = static_cast<int>(rows * (megabytes * 1e6 / std::filesystem::file_size(plain_path)) * 1.05) + 1;
  }
  const std::string command = "/usr/bin/python3 '" + encryptor(argv[0]).string() + "' agile " + kPassword + " '" +
                              plain_path.string() + "' '" + encrypted_path.string() + "'";
  if (std::system(command.c_str()) != 0) {
    std::printf("could not encrypt the workbook (/usr/bin/python3 with python3-cryptography missing?)\n");
    std::filesystem::remove_all(folder);
    return 1;
  }
  const std::string plain = read_file(plain_path);
  const std::string file = read_file(encrypted_path);
  std::filesystem::remove_all(folder);

  // The right and the wrong password take turns, so that both see the same
  // load of the machine; the best of each counts.
  std::string decrypted;
  double ours = 1e9, password_check = 1e9;
  for (int i = 0; i < kRuns * 2; ++i) {
    ours = std::min(ours, best_of(1, [&] { decrypted = agent::platform::decrypt_office_file(file, kPassword); }));
    password_check = std::min(password_check, best_of(1, [&] {
      try {
        agent::platform::decrypt_office_file(file, "wrong password");
      } catch (const agent::Failure&) {
      }
    }));
  }
  if (decrypted != plain) {
    std::printf("decryption gave other bytes than the workbook\n");
    return 1;
  }

  const agent::platform::spreadsheet::CompoundFile container(file);
  std::string encrypted = container.read_stream("EncryptedPackage", file.size()).substr(8);
  encrypted.resize(encrypted.size() / 16 * 16);
  std::string out(encrypted.size(), '\0');
  const double peer = best_of(kRuns * 4, [&] { raw_aes_cbc(encrypted, out); });
  const std::string stream = container.read_stream("EncryptedPackage", file.size());
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_size = 0;
  const unsigned char mac_key[64] = {7};
  const double hmac = best_of(kRuns, [&] {
    HMAC(EVP_sha512(), mac_key, sizeof mac_key, reinterpret_cast<const unsigned char*>(stream.data()), stream.size(),
         mac, &mac_size);
  });

  std::printf("workbook: %.2f MB (%d rows), encrypted file %.2f MB, agile SHA-512 / AES-256, spin count 100000\n",
              plain.size() / 1e6, rows, file.size() / 1e6);
  std::printf("ours   decrypt_office_file:              %8.2f ms\n", ours * 1e3);
  std::printf("  of which the password check alone:     %8.2f ms (fixed: 100,000 SHA-512 rounds)\n",
              password_check * 1e3);
  std::printf("  of which HMAC and decryption:          %8.2f ms\n", (ours - password_check) * 1e3);
  std::printf("peer   OpenSSL raw AES-256-CBC, one call: %8.2f ms (%.0f MB/s)\n", peer * 1e3,
              encrypted.size() / 1e6 / peer);
  std::printf("limit  HMAC-SHA-512 + raw AES over the same bytes: %8.2f ms\n", (hmac + peer) * 1e3);
  std::printf("ratio  ours / peer: %.1fx; without the fixed password check: %.1fx; that part / limit: %.2fx\n",
              ours / peer, (ours - password_check) / peer, (ours - password_check) / (hmac + peer));
  return 0;
}
