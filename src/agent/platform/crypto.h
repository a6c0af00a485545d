// Cryptography for the agent: sealing data with a password-derived key and
// keeping secrets out of memory once they are used (OpenSSL's libcrypto
// behind a small interface of ours).
//
// - AES-256-GCM seals and opens bytes, authenticating associated data beside
//   them; opening tells only "authentic" or "not", never why.
// - PBKDF2-HMAC-SHA256 derives a key from a password and a salt.
// - wipe_bytes, wipe_secret and SecretBytes overwrite passwords, keys and
//   decrypted bytes so that no copy lingers in freed memory; the compiler may
//   not leave the writes out.
//
// A failure of the library itself (out of memory, a broken installation),
// never of the data, throws CryptoLibraryFailure; callers say in their own
// words what could not be done. Every function may be called from several
// threads at once.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace agent::platform {

class CryptoLibraryFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Overwrites `size` bytes at `data` with zeros.
void wipe_bytes(void* data, size_t size);

// Overwrites every byte of `text` with zeros and leaves it empty.
void wipe_secret(std::string& text);

// Bytes that hold a password or a key: wiped when they go. The size is fixed
// at construction, so no reallocation leaves a copy behind, and the bytes
// live on the heap (a vector has no small-string buffer that a move would
// copy and leave behind).
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(size_t size) : bytes_(size, 0) {}
  // A copy of `bytes`; the caller wipes its own.
  explicit SecretBytes(std::string_view bytes);
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes() { wipe(); }

  unsigned char* data() { return bytes_.data(); }
  const unsigned char* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }

  // The first `size` bytes, or the bytes padded with `fill` up to `size`.
  SecretBytes resized(size_t size, unsigned char fill) const;

 private:
  void wipe() {
    if (!bytes_.empty()) wipe_bytes(bytes_.data(), bytes_.size());
  }
  std::vector<unsigned char> bytes_;
};

inline constexpr size_t AES_256_GCM_KEY_BYTES = 32;
inline constexpr size_t AES_256_GCM_TAG_BYTES = 16;

// `plain` encrypted with AES-256-GCM under the 32-byte `key` and `nonce`,
// with `associated` authenticated but not encrypted: the ciphertext (as long
// as `plain`) followed by the 16-byte tag. A nonce must never be used twice
// with one key. Throws std::invalid_argument for a key of another size.
std::string aes256_gcm_seal(std::string_view plain, std::string_view key, std::string_view nonce,
                            std::string_view associated);

// The plaintext of `sealed` (ciphertext followed by the tag), or nullopt when
// it is not authentic: a wrong key, altered bytes or associated data, or too
// short to hold a tag. No unauthenticated plaintext is returned or left in
// memory. Throws std::invalid_argument for a key of another size.
std::optional<std::string> aes256_gcm_open(std::string_view sealed, std::string_view key, std::string_view nonce,
                                           std::string_view associated);

// PBKDF2-HMAC-SHA256 of the password bytes and the salt with `iterations`
// rounds: a key of `key_bytes` bytes.
SecretBytes pbkdf2_hmac_sha256(std::string_view password, std::string_view salt, int iterations, size_t key_bytes);

}  // namespace agent::platform
