/*
 * Checks the cryptographic functions against known answers and for the way they fail. Sealing is
 * compared with published vectors, then a round trip over several megabytes is repeated with one
 * input changed at a time. Opening reports data that does not authenticate as an empty optional,
 * while a key of the wrong size throws. Key derivation is compared with known outputs, and the
 * last test covers wiping and moving secrets.
 */
#include "agent/platform/crypto.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace agent::platform {
namespace {

std::string to_hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  // The bytes are read as unsigned, since a negative `char` shifted right would give a negative
  // index.
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 0x0F];
  }
  return hex;
}

const std::string kKey(32, '\x11');
const std::string kNonce(12, '\x22');

// The published GCM test vectors with a zero key and a zero nonce (no
// associated data): proof that this is AES-256-GCM and nothing like it.
TEST(CryptoTest, SealsWithAes256GcmAsPublished) {
  const std::string zero_key(32, '\0');
  const std::string zero_nonce(12, '\0');
  EXPECT_EQ(to_hex(aes256_gcm_seal("", zero_key, zero_nonce, "")), "530f8afbc74536b9a963b4f1c4cb738b");
  // 16 bytes of input give 32 bytes of output: the ciphertext followed by the 16-byte tag, or 64
  // hex digits.
  EXPECT_EQ(to_hex(aes256_gcm_seal(std::string(16, '\0'), zero_key, zero_nonce, "")),
            "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
}

TEST(CryptoTest, OpensOnlyWhatWasSealedWithTheSameKeyNonceAndAssociatedData) {
  // More than one chunk of the cipher loop, so the pieces join up.
  std::string plain(3 * (1 << 20) + 5, '\0');
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i * 7);
  const std::string sealed = aes256_gcm_seal(plain, kKey, kNonce, "ZRKPROJ3");
  ASSERT_EQ(sealed.size(), plain.size() + AES_256_GCM_TAG_BYTES);
  EXPECT_NE(sealed.substr(0, 64), plain.substr(0, 64));

  const std::optional<std::string> opened = aes256_gcm_open(sealed, kKey, kNonce, "ZRKPROJ3");
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, plain);

  std::string altered_body = sealed;
  // One flipped bit is enough: each case below differs from the good call in a single input and
  // must give no plaintext at all.
  altered_body[1000] ^= 0x01;
  std::string altered_tag = sealed;
  altered_tag.back() ^= 0x80;
  std::string other_key = kKey;
  other_key[0] = '\x12';
  EXPECT_FALSE(aes256_gcm_open(altered_body, kKey, kNonce, "ZRKPROJ3"));
  EXPECT_FALSE(aes256_gcm_open(altered_tag, kKey, kNonce, "ZRKPROJ3"));
  EXPECT_FALSE(aes256_gcm_open(sealed, other_key, kNonce, "ZRKPROJ3"));
  EXPECT_FALSE(aes256_gcm_open(sealed, kKey, std::string(12, '\x23'), "ZRKPROJ3"));
  EXPECT_FALSE(aes256_gcm_open(sealed, kKey, kNonce, "ZRKPROJ4"));
  // Input shorter than the tag cannot be split into ciphertext and tag, and is refused in the same
  // way as altered data.
  EXPECT_FALSE(aes256_gcm_open(sealed.substr(0, AES_256_GCM_TAG_BYTES - 1), kKey, kNonce, "ZRKPROJ3"));
}

TEST(CryptoTest, RefusesKeysOfAnotherSize) {
  // 16 bytes would be a valid AES-128 key, but only 32 bytes are accepted here.
  EXPECT_THROW(aes256_gcm_seal("x", std::string(16, 'k'), kNonce, ""), std::invalid_argument);
  EXPECT_THROW(aes256_gcm_open(std::string(20, 'x'), std::string(31, 'k'), kNonce, ""), std::invalid_argument);
}

// The PBKDF2-HMAC-SHA256 vectors of RFC 7914 and the common ones over
// "password" and "salt".
TEST(CryptoTest, DerivesPbkdf2HmacSha256) {
  EXPECT_EQ(to_hex(pbkdf2_hmac_sha256("password", "salt", 1, 32).view()),
            "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");
  EXPECT_EQ(to_hex(pbkdf2_hmac_sha256("password", "salt", 4096, 32).view()),
            "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a");
  // 64 bytes need two blocks of SHA-256 output, so this case also covers the block counter.
  EXPECT_EQ(to_hex(pbkdf2_hmac_sha256("passwd", "salt", 1, 64).view()),
            "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
            "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
}

TEST(CryptoTest, WipedSecretsLeaveNothingBehind) {
  std::string password = "비밀번호1234";
  wipe_secret(password);
  EXPECT_TRUE(password.empty());

  std::string buffer = "secret";
  // Only the first three bytes are cleared; the string keeps its length of 6, which is why the
  // expected value is built with an explicit size.
  wipe_bytes(buffer.data(), 3);
  EXPECT_EQ(buffer, std::string("\0\0\0ret", 6));

  SecretBytes key(std::string_view("abc"));
  EXPECT_EQ(key.view(), "abc");
  // Lengthening pads with the given byte, and 0x36 is the character "6". `resized` returns a new
  // value and leaves `key` as it was, as the move below shows.
  EXPECT_EQ(key.resized(5, 0x36).view(), "abc66");
  EXPECT_EQ(key.resized(2, 0x36).view(), "ab");
  SecretBytes moved = std::move(key);
  EXPECT_EQ(moved.view(), "abc");
  EXPECT_EQ(key.size(), 0u);  // NOLINT(bugprone-use-after-move): the source is left empty
}

}  // namespace
}  // namespace agent::platform
