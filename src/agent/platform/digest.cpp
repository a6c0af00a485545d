#include "agent/platform/digest.h"

#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <vector>

#include "agent/core/failure.h"
#include "agent/core/utf8_paths.h"

namespace agent {

std::string hex_lower(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw Failure(FailureKind::internal, "SHA-256 값을 계산하지 못했습니다.");
  }
  return hex_lower(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string sha256_file_hex(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure(FailureKind::internal, "파일을 열지 못했습니다: " + utf8_file_name(path));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    throw Failure(FailureKind::internal, "SHA-256 값을 계산하지 못했습니다.");
  }
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::streamsize got = in.gcount();
    if (got > 0 && EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(got)) != 1) {
      throw Failure(FailureKind::internal, "SHA-256 값을 계산하지 못했습니다.");
    }
  }
  if (in.bad()) throw Failure(FailureKind::internal, "파일을 읽지 못했습니다: " + utf8_file_name(path));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
    throw Failure(FailureKind::internal, "SHA-256 값을 계산하지 못했습니다.");
  }
  return hex_lower(std::string_view(reinterpret_cast<const char*>(digest), length));
}

}  // namespace agent
