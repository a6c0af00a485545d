#include "agent/core/digest.h"

#include <openssl/evp.h>

#include "agent/core/failure.h"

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

}  // namespace agent
