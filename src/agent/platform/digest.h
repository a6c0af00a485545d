// Digests and hex text (OpenSSL libcrypto).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace agent {

// Lower-case hex of arbitrary bytes.
std::string hex_lower(std::string_view bytes);

// SHA-256 of `bytes` as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

// SHA-256 of a file's content, read in pieces (a large file is never held
// whole). Throws Failure(internal) when the file cannot be read.
std::string sha256_file_hex(const std::filesystem::path& path);

}  // namespace agent
