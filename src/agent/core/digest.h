// Digests and hex text (OpenSSL libcrypto).
#pragma once

#include <string>
#include <string_view>

namespace agent {

// Lower-case hex of arbitrary bytes.
std::string hex_lower(std::string_view bytes);

// SHA-256 of `bytes` as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace agent
