#include "agent/platform/random.h"

#include <openssl/rand.h>

#include "agent/platform/digest.h"
#include "agent/core/failure.h"

namespace agent {

std::string random_bytes(size_t count) {
  std::string bytes(count, '\0');
  if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    throw Failure(FailureKind::internal, "난수를 만들지 못했습니다.");
  }
  return bytes;
}

std::string random_hex(size_t byte_count) { return hex_lower(random_bytes(byte_count)); }

std::string random_uuid_hex() {
  std::string bytes = random_bytes(16);
  bytes[6] = static_cast<char>((static_cast<unsigned char>(bytes[6]) & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<char>((static_cast<unsigned char>(bytes[8]) & 0x3F) | 0x80);  // RFC 4122 variant
  return hex_lower(bytes);
}

}  // namespace agent
