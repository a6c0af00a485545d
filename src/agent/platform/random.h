// Cryptographically secure random values (OpenSSL RAND_bytes).
#pragma once

#include <string>

namespace agent {

// `count` random bytes. Throws Failure(internal) if the source fails.
std::string random_bytes(size_t count);

// `byte_count` random bytes as 2*byte_count lower-case hex digits.
std::string random_hex(size_t byte_count);

// A random version-4 UUID as 32 lower-case hex digits without hyphens.
std::string random_uuid_hex();

}  // namespace agent
