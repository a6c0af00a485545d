#include "agent/platform/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace agent::platform {
namespace {

// OpenSSL takes int lengths; large buffers go through in pieces.
constexpr size_t CIPHER_CHUNK_BYTES = 1 << 20;

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }
unsigned char* bytes_of(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

struct CipherDeleter {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

[[noreturn]] void library_failure(const char* what) { throw CryptoLibraryFailure(what); }

void check_key(std::string_view key) {
  if (key.size() != AES_256_GCM_KEY_BYTES) throw std::invalid_argument("AES-256-GCM needs a 32-byte key");
}

// A context for AES-256-GCM under `key` and `nonce`, encrypting or decrypting.
CipherContext gcm_context(std::string_view key, std::string_view nonce, bool encrypt) {
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context) library_failure("EVP_CIPHER_CTX_new");
  const int ok =
      EVP_CipherInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
      EVP_CipherInit_ex(context.get(), nullptr, nullptr, bytes_of(key), bytes_of(nonce), encrypt ? 1 : 0) == 1;
  if (!ok) library_failure("AES-256-GCM set-up");
  return context;
}

}  // namespace

void wipe_bytes(void* data, size_t size) {
  if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

void wipe_secret(std::string& text) {
  wipe_bytes(text.data(), text.size());
  text.clear();
}

SecretBytes::SecretBytes(std::string_view bytes) : bytes_(bytes.begin(), bytes.end()) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    wipe();
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

SecretBytes SecretBytes::resized(size_t size, unsigned char fill) const {
  SecretBytes out(size);
  const size_t keep = std::min(size, bytes_.size());
  if (keep > 0) std::memcpy(out.data(), bytes_.data(), keep);
  if (size > keep) std::memset(out.data() + keep, fill, size - keep);
  return out;
}

std::string aes256_gcm_seal(std::string_view plain, std::string_view key, std::string_view nonce,
                            std::string_view associated) {
  check_key(key);
  const CipherContext context = gcm_context(key, nonce, true);
  int written = 0;
  if (EVP_EncryptUpdate(context.get(), nullptr, &written, bytes_of(associated), static_cast<int>(associated.size())) !=
      1) {
    library_failure("AES-256-GCM associated data");
  }
  std::string sealed(plain.size() + AES_256_GCM_TAG_BYTES, '\0');
  size_t out = 0;
  for (size_t at = 0; at < plain.size(); at += CIPHER_CHUNK_BYTES) {
    const size_t piece = std::min(CIPHER_CHUNK_BYTES, plain.size() - at);
    if (EVP_EncryptUpdate(context.get(), bytes_of(sealed) + out, &written, bytes_of(plain) + at,
                          static_cast<int>(piece)) != 1) {
      library_failure("AES-256-GCM encryption");
    }
    out += static_cast<size_t>(written);
  }
  if (EVP_EncryptFinal_ex(context.get(), bytes_of(sealed) + out, &written) != 1) {
    library_failure("AES-256-GCM encryption");
  }
  out += static_cast<size_t>(written);
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(AES_256_GCM_TAG_BYTES),
                          bytes_of(sealed) + out) != 1) {
    library_failure("AES-256-GCM tag");
  }
  sealed.resize(out + AES_256_GCM_TAG_BYTES);
  return sealed;
}

std::optional<std::string> aes256_gcm_open(std::string_view sealed, std::string_view key, std::string_view nonce,
                                           std::string_view associated) {
  check_key(key);
  if (sealed.size() < AES_256_GCM_TAG_BYTES) return std::nullopt;
  const std::string_view ciphertext = sealed.substr(0, sealed.size() - AES_256_GCM_TAG_BYTES);
  std::string tag(sealed.substr(ciphertext.size()));

  const CipherContext context = gcm_context(key, nonce, false);
  int written = 0;
  if (EVP_DecryptUpdate(context.get(), nullptr, &written, bytes_of(associated), static_cast<int>(associated.size())) !=
      1) {
    return std::nullopt;
  }
  std::string plain(ciphertext.size(), '\0');
  size_t out = 0;
  for (size_t at = 0; at < ciphertext.size(); at += CIPHER_CHUNK_BYTES) {
    const size_t piece = std::min(CIPHER_CHUNK_BYTES, ciphertext.size() - at);
    if (EVP_DecryptUpdate(context.get(), bytes_of(plain) + out, &written, bytes_of(ciphertext) + at,
                          static_cast<int>(piece)) != 1) {
      wipe_secret(plain);
      return std::nullopt;
    }
    out += static_cast<size_t>(written);
  }
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()), tag.data()) != 1 ||
      EVP_DecryptFinal_ex(context.get(), bytes_of(plain) + out, &written) != 1) {
    // Unauthenticated plaintext must not linger.
    wipe_secret(plain);
    return std::nullopt;
  }
  plain.resize(out + static_cast<size_t>(written));
  return plain;
}

SecretBytes pbkdf2_hmac_sha256(std::string_view password, std::string_view salt, int iterations, size_t key_bytes) {
  SecretBytes key(key_bytes);
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), bytes_of(salt),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(), static_cast<int>(key.size()),
                        key.data()) != 1) {
    library_failure("PBKDF2-HMAC-SHA256");
  }
  return key;
}

}  // namespace agent::platform
