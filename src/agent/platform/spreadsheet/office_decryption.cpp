/*
 * Decrypts password-protected Office files held in memory. The container supplies two streams, a
 * description of the encryption and the encrypted package, and the version numbers at the start of
 * the description choose between the standard and the agile scheme. Both schemes hash salt and
 * password many times into a key, prove the key against a stored verifier, and only then decrypt
 * the package and cut it to its declared size. The standard scheme uses the derived key on the
 * package directly, while the agile one uses it to unwrap a second key stored in the file.
 * Problems leave as Failure, its kind telling password, file and library errors apart.
 */
#include "agent/platform/spreadsheet/office_decryption.h"

#include <expat.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "agent/core/failure.h"
#include "agent/core/utf8.h"
#include "agent/platform/crypto.h"
#include "agent/platform/spreadsheet/compound_file.h"

namespace agent::platform {
namespace {

using spreadsheet::CompoundFile;

// EncryptionInfo is a header and a few kilobytes of XML; anything far larger
// is not one.
constexpr uint64_t kMaxInfoBytes = uint64_t{1} << 20;
// The format's own upper bound. Excel writes 100,000; a file asking for
// billions would hold the request for hours.
constexpr uint64_t kMaxSpinCount = 10'000'000;
// The agile scheme encrypts the package in segments of this size, each with an IV of its own.
constexpr size_t kSegmentBytes = 4096;
// Standard encryption hashes the password 50,000 times.
constexpr uint32_t kStandardSpinCount = 50'000;

// Both names are only compared as text with the names expat reports; nothing is loaded from them.
constexpr char kEncryptionNs[] = "http://schemas.microsoft.com/office/2006/encryption";
constexpr char kPasswordNs[] = "http://schemas.microsoft.com/office/2006/keyEncryptor/password";

// Block keys of the agile scheme: each derives a key or IV of its own from one hash.
constexpr unsigned char kVerifierInputBlock[8] = {0xfe, 0xa7, 0xd2, 0x76, 0x3b, 0x4b, 0x9e, 0x79};
constexpr unsigned char kVerifierValueBlock[8] = {0xd7, 0xaa, 0x0f, 0x6d, 0x30, 0x61, 0x34, 0x4e};
constexpr unsigned char kKeyValueBlock[8] = {0x14, 0x6e, 0x0b, 0xe7, 0xab, 0xac, 0xd0, 0xd6};
// The last two blocks derive the IVs for the HMAC key and the HMAC value; the three above derive
// keys that unwrap values of the password key.
constexpr unsigned char kHmacKeyBlock[8] = {0x5f, 0xb2, 0xad, 0x01, 0x0c, 0xb9, 0xe1, 0xf6};
constexpr unsigned char kHmacValueBlock[8] = {0xa0, 0x67, 0x7f, 0x02, 0xb2, 0x2c, 0x84, 0x33};

[[noreturn]] void fail_missing_password() {
  throw Failure(FailureKind::permission, "암호화된 파일의 비밀번호를 입력해 주세요.");
}

[[noreturn]] void fail_wrong_password() {
  throw Failure(FailureKind::permission, "비밀번호가 올바르지 않습니다. 암호화된 Excel 파일의 비밀번호를 확인해 주세요.");
}

[[noreturn]] void fail_damaged(const std::string& detail) {
  throw Failure(FailureKind::input, "암호화된 Excel 파일이 손상되었거나 끝까지 저장되지 않았습니다: " + detail +
                                        ". 원본 파일을 다시 받아 주세요.");
}

[[noreturn]] void fail_unsupported(const std::string& detail) {
  throw Failure(FailureKind::input, "지원하지 않는 Excel 암호화 방식입니다: " + detail +
                                        ". 엑셀에서 파일을 열어 비밀번호를 다시 지정해 저장해 주세요.");
}

// The internal kind keeps a library failure from being reported as a bad file or a wrong password.
// parse_description also uses it when no XML parser can be created.
[[noreturn]] void fail_crypto() {
  throw Failure(FailureKind::internal, "암호화된 Excel 파일을 푸는 중 암호 라이브러리가 실패했습니다.");
}

// Little-endian reads without a bounds check: the caller must know that the bytes from `at` on
// exist. The casts through uint8_t matter where char is signed, since a byte such as 0x80 would
// otherwise spread its sign bit over the upper byte.
uint16_t u16(std::string_view bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}

uint32_t u32(std::string_view bytes, size_t at) {
  return static_cast<uint32_t>(u16(bytes, at)) | static_cast<uint32_t>(u16(bytes, at + 2)) << 16;
}

uint64_t u64(std::string_view bytes, size_t at) {
  return static_cast<uint64_t>(u32(bytes, at)) | static_cast<uint64_t>(u32(bytes, at + 4)) << 32;
}

// Writes the lowest byte first whatever the machine's byte order: 258 becomes 02 01 00 00. The
// hashes below depend on exactly this layout for counters and segment numbers.
void put_u32(unsigned char* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The password as Office hashes it: UTF-16 little-endian, no terminator.
SecretBytes utf16le_password(std::string_view password) {
  // The first pass only counts UTF-16 units, so the buffer has its exact size before the second
  // pass writes through a bare pointer. Both passes must decode alike, or that pointer would leave
  // the buffer.
  size_t units = 0;
  for (size_t at = 0, length = 0; at < password.size(); at += length) {
    const char32_t cp = utf8_decode_at(password.data() + at, password.data() + password.size(), length);
    units += cp >= 0x10000 ? 2 : 1;
  }
  SecretBytes out(units * 2);
  unsigned char* p = out.data();
  auto put = [&](uint32_t unit) {
    *p++ = static_cast<unsigned char>(unit & 0xFF);
    *p++ = static_cast<unsigned char>(unit >> 8);
  };
  for (size_t at = 0, length = 0; at < password.size(); at += length) {
    const char32_t cp = utf8_decode_at(password.data() + at, password.data() + password.size(), length);
    if (cp >= 0x10000) {
      // Characters past U+FFFF become a surrogate pair. For U+1F600 the offset is 0xF600, which
      // gives 0xD83D and 0xDE00, stored as 3D D8 00 DE.
      put(0xD800 + ((cp - 0x10000) >> 10));
      put(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

// ---- hashing and ciphers ---------------------------------------------------

struct DigestDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct MdDeleter {
  void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
struct CipherDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// One hash function, reused for many short messages. The algorithm is
// fetched once: the spin count hashes up to millions of times, and an
// implicit fetch on every initialisation would double the cost.
class Hasher {
 public:
  // fetched_ is declared before md_ and so is initialised first, which md_ needs because it reads
  // it. When the fetch yields nothing, md_ falls back to the algorithm passed in.
  explicit Hasher(const EVP_MD* md)
      : fetched_(EVP_MD_fetch(nullptr, EVP_MD_get0_name(md), nullptr)), md_(fetched_ ? fetched_.get() : md),
        ctx_(EVP_MD_CTX_new()) {
    if (!ctx_) fail_crypto();
  }
  size_t size() const { return static_cast<size_t>(EVP_MD_get_size(md_)); }
  const EVP_MD* md() const { return md_; }

  // The hash of the parts joined, written to `out` (size() bytes).
  void hash(std::initializer_list<std::string_view> parts, unsigned char* out) {
    // Initialising again drops whatever the context held, so each call hashes a message of its own
    // and one Hasher can serve a whole spin loop.
    if (EVP_DigestInit_ex2(ctx_.get(), md_, nullptr) != 1) fail_crypto();
    for (std::string_view part : parts) {
      if (EVP_DigestUpdate(ctx_.get(), part.data(), part.size()) != 1) fail_crypto();
    }
    unsigned int written = 0;
    // The output is written only after every part has been taken in, so `out` may be the memory of
    // one of the parts. The spin loops use this to hash h in place.
    if (EVP_DigestFinal_ex(ctx_.get(), out, &written) != 1) fail_crypto();
  }
  SecretBytes hash(std::initializer_list<std::string_view> parts) {
    SecretBytes out(size());
    hash(parts, out.data());
    return out;
  }

 private:
  std::unique_ptr<EVP_MD, MdDeleter> fetched_;
  const EVP_MD* md_;
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> ctx_;
};

std::string_view as_view(const unsigned char* bytes, size_t size) {
  return {reinterpret_cast<const char*>(bytes), size};
}

// Chooses by key length in bytes and returns null for any other length, which AesDecryptor turns
// into a failure.
const EVP_CIPHER* aes_cipher(size_t key_bytes, bool cbc) {
  switch (key_bytes) {
    case 16: return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    case 24: return cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
    case 32: return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
    default: return nullptr;
  }
}

// AES decryption without padding, keyed once; CBC takes an IV per call.
class AesDecryptor {
 public:
  AesDecryptor(const SecretBytes& key, bool cbc) : ctx_(EVP_CIPHER_CTX_new()) {
    const EVP_CIPHER* cipher = aes_cipher(key.size(), cbc);
    if (!ctx_ || !cipher) fail_crypto();
    if (EVP_DecryptInit_ex(ctx_.get(), cipher, nullptr, key.data(), nullptr) != 1) fail_crypto();
    // The formats pad without PKCS marks and state the true length elsewhere. With padding left
    // on, OpenSSL would look for such marks in the last block and reject or shorten the data.
    EVP_CIPHER_CTX_set_padding(ctx_.get(), 0);
  }

  // Decrypts `size` bytes (a multiple of 16) from `in` to `out`, which may be the same.
  void decrypt(const unsigned char* in, size_t size, unsigned char* out, const unsigned char* iv = nullptr) {
    // Null cipher and key keep the key set in the constructor; only the IV is replaced and the
    // chaining starts afresh. Each agile segment needs that, as it is encrypted on its own. ECB
    // has no IV, so null is passed there.
    if (EVP_DecryptInit_ex(ctx_.get(), nullptr, nullptr, nullptr, iv) != 1) fail_crypto();
    int written = 0;
    size_t done = 0;
    // EVP takes int lengths; a package is decrypted segment by segment anyway.
    while (done < size) {
      // 2^30 is a multiple of 16, so cutting long input here never splits an AES block, and each
      // step must return as many bytes as it was given.
      const int step = static_cast<int>(std::min<size_t>(size - done, size_t{1} << 30));
      if (EVP_DecryptUpdate(ctx_.get(), out + done, &written, in + done, step) != 1) fail_crypto();
      done += static_cast<size_t>(written);
      if (written != step) fail_crypto();
    }
    int tail = 0;
    // With padding off this adds no bytes, so `tail` stays 0; it fails if an incomplete block is
    // left over.
    if (EVP_DecryptFinal_ex(ctx_.get(), out + done, &tail) != 1) fail_crypto();
  }

  // The output is as long as the input, block padding included; callers cut the value to its real
  // length themselves.
  SecretBytes decrypt(std::string_view in, const SecretBytes* iv = nullptr) {
    SecretBytes out(in.size());
    decrypt(reinterpret_cast<const unsigned char*>(in.data()), in.size(), out.data(), iv ? iv->data() : nullptr);
    return out;
  }

 private:
  std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter> ctx_;
};

// ---- the containers ---------------------------------------------------------

struct Streams {
  std::string info;
  std::string package;
};

// Opens the container and copies out both streams. Errors of the container reader are replaced by
// messages about encrypted files, and a readable container without the two streams counts as
// unsupported, not damaged.
Streams read_streams(std::string_view bytes) {
  std::optional<CompoundFile> file;
  try {
    file.emplace(bytes);
  } catch (const Failure&) {
    fail_damaged("파일 구조를 읽지 못했습니다");
  }
  if (!file->has_stream("EncryptionInfo") || !file->has_stream("EncryptedPackage")) {
    fail_unsupported("암호화 정보가 들어 있지 않은 파일입니다");
  }
  Streams streams;
  try {
    streams.info = file->read_stream("EncryptionInfo", kMaxInfoBytes);
    // A stream cannot hold more than the file it lies in, so the file size serves as the limit.
    streams.package = file->read_stream("EncryptedPackage", bytes.size());
  } catch (const Failure&) {
    fail_damaged("암호화된 내용을 끝까지 읽지 못했습니다");
  }
  // These minimums cover the unchecked reads that follow: version and flags in the first 8 bytes
  // of the description, and the 64-bit size in front of the package.
  if (streams.info.size() < 8) fail_damaged("암호화 정보가 짧습니다");
  if (streams.package.size() < 8) fail_damaged("암호화된 내용이 짧습니다");
  return streams;
}

// The declared size of the package and the number of encrypted bytes that
// hold it (rounded up to whole AES blocks), checked against the stream.
struct PackageLayout {
  uint64_t plain_size = 0;
  size_t encrypted_size = 0;
};

// For a declared size of 5000 the encrypted part is 5008 bytes, so the stream needs at least 5016
// with its size field. Bytes beyond that are ignored.
PackageLayout package_layout(std::string_view package) {
  PackageLayout layout;
  layout.plain_size = u64(package, 0);
  const uint64_t available = package.size() - 8;
  // This comparison has to come first: once the size is known to fit the stream, adding 15 below
  // cannot overflow.
  if (layout.plain_size > available) fail_damaged("암호화된 내용이 선언된 크기보다 짧습니다");
  const uint64_t rounded = (layout.plain_size + 15) / 16 * 16;
  if (rounded > available) fail_damaged("암호화된 내용이 블록 단위로 끝나지 않습니다");
  layout.encrypted_size = static_cast<size_t>(rounded);
  return layout;
}

// ---- the standard scheme ---------------------------------------------------

std::string decrypt_standard(const Streams& streams, const SecretBytes& password) {
  const std::string_view info = streams.info;
  // Version (4), flags (4), header size (4), then the header and the verifier.
  constexpr uint32_t kCryptoApi = 0x04, kExternal = 0x10, kAes = 0x20;
  if (info.size() < 12) fail_damaged("암호화 정보가 짧습니다");
  const uint32_t flags = u32(info, 4);
  if (flags & kExternal) fail_unsupported("외부 암호화 모듈을 쓰는 파일입니다");
  if (!(flags & kCryptoApi) || !(flags & kAes)) fail_unsupported("AES가 아닌 암호화입니다");
  const uint32_t header_size = u32(info, 8);
  // The fixed fields take 32 bytes, which covers the reads at offsets 8 to 19. The upper bound
  // keeps the header inside the stream, and 12 can be subtracted because the length was checked
  // above.
  if (header_size < 32 || header_size > info.size() - 12) fail_damaged("암호화 머리 부분의 크기가 올바르지 않습니다");
  const std::string_view header = info.substr(12, header_size);
  const uint32_t alg_id = u32(header, 8), alg_hash = u32(header, 12), key_bits = u32(header, 16);
  const std::map<uint32_t, uint32_t> aes_ids = {{0x660E, 128}, {0x660F, 192}, {0x6610, 256}};
  if (alg_id != 0 && !aes_ids.count(alg_id)) fail_unsupported("AES가 아닌 암호화입니다");
  // A named algorithm must agree with the key length: 0x660E with 256 bits is refused. An
  // algorithm of 0 leaves the choice to the key length, so 0 with 256 bits passes.
  if (alg_id != 0 ? aes_ids.at(alg_id) != key_bits : key_bits != 128 && key_bits != 192 && key_bits != 256) {
    fail_unsupported("AES 키 길이 " + std::to_string(key_bits) + "비트");
  }
  if (alg_hash != 0 && alg_hash != 0x8004) fail_unsupported("SHA-1이 아닌 해시");

  // Verifier: salt size (4), salt (16), encrypted verifier (16), hash size (4), encrypted hash (32).
  const std::string_view verifier = info.substr(12 + header_size);
  // The parts add up to 72 bytes and start at offsets 0, 4, 20, 36 and 40, which are the offsets
  // read below.
  if (verifier.size() < 4 + 16 + 16 + 4 + 32) fail_damaged("비밀번호 확인 정보가 짧습니다");
  if (u32(verifier, 0) != 16) fail_damaged("비밀번호 확인 정보의 솔트 크기가 올바르지 않습니다");
  const std::string_view salt = verifier.substr(4, 16);
  const std::string_view encrypted_verifier = verifier.substr(20, 16);
  const uint32_t verifier_hash_size = u32(verifier, 36);
  // A SHA-1 hash has 20 bytes but is stored encrypted in 32, the next whole number of AES blocks.
  // Only the first 20 are compared later.
  if (verifier_hash_size != 20) fail_damaged("비밀번호 확인 정보의 해시 크기가 올바르지 않습니다");
  const std::string_view encrypted_verifier_hash = verifier.substr(40, 32);

  // The key: SHA-1 of salt and password, hashed again 50,000 times with a
  // counter in front, once more with block number 0, then stretched through
  // the 0x36 and 0x5C pads of the CryptoAPI key derivation (40 bytes) and cut
  // to the key length.
  Hasher sha1(EVP_sha1());
  SecretBytes h = sha1.hash({salt, password.view()});
  unsigned char counter[4];
  for (uint32_t i = 0; i < kStandardSpinCount; ++i) {
    put_u32(counter, i);
    // Each round reads the previous hash from h and writes the new one over it. The counter stands
    // in front here but behind the hash in the block-number step after the loop; swapping either
    // order gives a different key.
    sha1.hash({as_view(counter, 4), h.view()}, h.data());
  }
  put_u32(counter, 0);
  const SecretBytes final_hash = sha1.hash({h.view(), as_view(counter, 4)});
  // 64 bytes is the block size of SHA-1. The 20 hash bytes change only the start of the pad, and
  // the rest stays at the fill value. The pad must be filled again before the second round, since
  // the first one has overwritten its start.
  SecretBytes pad(64);
  std::memset(pad.data(), 0x36, 64);
  for (size_t i = 0; i < final_hash.size(); ++i) pad.data()[i] ^= final_hash.data()[i];
  SecretBytes stretched(40);
  sha1.hash({pad.view()}, stretched.data());
  std::memset(pad.data(), 0x5C, 64);
  for (size_t i = 0; i < final_hash.size(); ++i) pad.data()[i] ^= final_hash.data()[i];
  sha1.hash({pad.view()}, stretched.data() + 20);
  // The 40 bytes cover every accepted key length, so this only cuts. A 16-byte key comes wholly
  // from the first digest, while a 32-byte key takes 20 bytes from it and 12 from the second.
  const SecretBytes key = stretched.resized(key_bits / 8, 0);

  // The standard scheme uses ECB, so no IV appears, and the same keyed object decrypts the
  // verifier, its hash and the package.
  AesDecryptor aes(key, false);
  const SecretBytes plain_verifier = aes.decrypt(encrypted_verifier);
  const SecretBytes plain_hash = aes.decrypt(encrypted_verifier_hash);
  const SecretBytes expected = sha1.hash({plain_verifier.view()});
  // The right key turns the two values into a random block and that block's SHA-1. A mismatch is
  // reported as a wrong password, and the package is not touched before this point.
  if (CRYPTO_memcmp(expected.data(), plain_hash.data(), 20) != 0) fail_wrong_password();

  const PackageLayout layout = package_layout(streams.package);
  std::string out(layout.encrypted_size, '\0');
  auto* target = reinterpret_cast<unsigned char*>(out.data());
  aes.decrypt(reinterpret_cast<const unsigned char*>(streams.package.data()) + 8, layout.encrypted_size, target);
  // Drops the bytes that only filled the last AES block, such as 8 of 5008 for a declared size of
  // 5000.
  out.resize(static_cast<size_t>(layout.plain_size));
  return out;
}

// ---- the agile scheme -----------------------------------------------------

using Attributes = std::map<std::string, std::string>;

// State that expat hands to the handlers while parse_description runs. The optionals stay empty
// when their element does not occur, which lets the caller tell missing from present.
struct AgileDescription {
  std::optional<Attributes> key_data;
  std::optional<Attributes> data_integrity;
  std::optional<Attributes> password_key;
  bool in_password_encryptor = false;
  // Kept here instead of being thrown, because an exception must not pass through expat's C code.
  std::string error;  // set when the XML holds something it must not
  int depth = 0;
  // Borrowed for on_doctype during parsing. parse_description frees the parser when it returns, so
  // the pointer in the returned description must not be used.
  XML_Parser parser = nullptr;
};

// Expat passes names and values in turn, ended by a null pointer. Attributes without a prefix
// carry no namespace, so plain names such as "saltSize" work as keys.
Attributes attributes_of(const XML_Char** attributes) {
  Attributes out;
  for (size_t i = 0; attributes[i] && attributes[i + 1]; i += 2) out[attributes[i]] = attributes[i + 1];
  return out;
}

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* d = static_cast<AgileDescription*>(data);
  ++d->depth;
  const std::string element = name;
  // The parser is created with '|' as separator, so names arrive as namespace, '|' and local name.
  // The prefix a writer chose in the XML plays no part.
  const std::string encryption = std::string(kEncryptionNs) + '|';
  // The root element has depth 1, so depth 2 accepts only its direct children. The count relies on
  // on_end undoing every increment.
  if (element == encryption + "keyData" && d->depth == 2) {
    d->key_data = attributes_of(attributes);
  } else if (element == encryption + "dataIntegrity" && d->depth == 2) {
    d->data_integrity = attributes_of(attributes);
  } else if (element == encryption + "keyEncryptor") {
    // Each keyEncryptor sets the flag anew by its uri, so an encryptedKey under a different kind
    // of encryptor is passed over. Among the password keys, the first one is kept.
    d->in_password_encryptor = attributes_of(attributes)["uri"] == kPasswordNs;
  } else if (element == std::string(kPasswordNs) + "|encryptedKey" && d->in_password_encryptor && !d->password_key) {
    d->password_key = attributes_of(attributes);
  }
}

void XMLCALL on_end(void* data, const XML_Char*) {
  auto* d = static_cast<AgileDescription*>(data);
  --d->depth;
}

// A document type could declare entities that expand without bound; the
// description never has one.
void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto* d = static_cast<AgileDescription*>(data);
  d->error = "암호화 설명에 문서 형식 선언(DOCTYPE)이 들어 있습니다";
  // XML_FALSE means the parse cannot be resumed, and XML_Parse then returns an error status.
  XML_StopParser(d->parser, XML_FALSE);
}

AgileDescription parse_description(std::string_view xml) {
  AgileDescription description;
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
      XML_ParserCreateNS(nullptr, '|'), &XML_ParserFree);
  if (!parser) fail_crypto();
  description.parser = parser.get();
  XML_SetUserData(parser.get(), &description);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetStartDoctypeDeclHandler(parser.get(), on_doctype);
  // The size fits an int because read_streams limits the description to 1 MiB. XML_TRUE marks this
  // as the last piece, so a document that breaks off in the middle is an error.
  const XML_Status status = XML_Parse(parser.get(), xml.data(), static_cast<int>(xml.size()), XML_TRUE);
  // Tested before the status: a stop by on_doctype also sets an error status, and the general
  // message would hide the precise one.
  if (!description.error.empty()) fail_damaged(description.error);
  if (status != XML_STATUS_OK) fail_damaged("암호화 설명(XML)을 읽지 못했습니다");
  if (!description.key_data) fail_damaged("암호화 설명에 keyData가 없습니다");
  if (!description.password_key) fail_unsupported("비밀번호로 풀 수 있는 키가 없습니다(인증서 암호화)");
  return description;
}

// Decodes base64 and skips white space, which XML writers may use to wrap long values. `field`
// only names the attribute in the error message.
std::string base64_decode(std::string_view text, const char* field) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  uint32_t buffer = 0;
  int bits = 0;
  bool ended = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      // After the first '=' only white space and further '=' may follow; another character is
      // treated as damage. The padding is not counted, because callers check the decoded length.
      ended = true;
      continue;
    }
    const int v = value(c);
    if (v < 0 || ended) fail_damaged(std::string(field) + " 값이 올바르지 않습니다");
    // Six bits enter per character and a byte leaves once eight are there. For "TWE=", 19 and 22
    // give 1238 with 12 bits, so 77 ('M') goes out and 4 bits stay; the 4 of 'E' makes 10 bits, 97
    // ('a') goes out, and the last 2 bits are dropped. Old bits pushed out at the top of the
    // buffer have already been written.
    buffer = buffer << 6 | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

// The cipher and hash settings that keyData and the password key each carry.
struct CipherSettings {
  const EVP_MD* md = nullptr;
  size_t hash_size = 0;
  size_t key_bytes = 0;
  size_t block_size = 0;
  size_t salt_size = 0;
  std::string salt;
};

// Reads a plain decimal number within `low` and `high`, both included. Signs and spaces are
// refused, and the limit of 12 digits keeps the sum far below the range of uint64_t.
uint64_t number_attribute(const Attributes& attributes, const char* name, uint64_t low, uint64_t high) {
  const auto found = attributes.find(name);
  if (found == attributes.end() || found->second.empty() || found->second.size() > 12) {
    fail_damaged(std::string(name) + " 값이 없습니다");
  }
  uint64_t value = 0;
  for (char c : found->second) {
    if (c < '0' || c > '9') fail_damaged(std::string(name) + " 값이 올바르지 않습니다");
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value < low || value > high) fail_damaged(std::string(name) + " 값이 허용 범위를 벗어났습니다");
  return value;
}

std::string text_attribute(const Attributes& attributes, const char* name) {
  const auto found = attributes.find(name);
  if (found == attributes.end()) fail_damaged(std::string(name) + " 값이 없습니다");
  return found->second;
}

// Checks one set of attributes completely before any of it is used, so the decryption code can
// rely on a known hash, a valid AES key length, 16-byte blocks and a salt of the stated length.
CipherSettings cipher_settings(const Attributes& attributes) {
  CipherSettings settings;
  const std::string cipher = text_attribute(attributes, "cipherAlgorithm");
  if (cipher != "AES") fail_unsupported("암호 알고리즘 " + cipher);
  const std::string chaining = text_attribute(attributes, "cipherChaining");
  if (chaining != "ChainingModeCBC") fail_unsupported("암호 연결 방식 " + chaining);
  const std::string hash = text_attribute(attributes, "hashAlgorithm");
  static const std::map<std::string, const EVP_MD* (*)()> hashes = {
      {"SHA1", EVP_sha1},     {"SHA-1", EVP_sha1},     {"SHA256", EVP_sha256},
      {"SHA384", EVP_sha384}, {"SHA512", EVP_sha512},  {"MD5", EVP_md5},
  };
  const auto found = hashes.find(hash);
  if (found == hashes.end()) fail_unsupported("해시 알고리즘 " + hash);
  settings.md = found->second();
  settings.hash_size = number_attribute(attributes, "hashSize", 1, 64);
  // hash_size later serves as the length for comparing and cutting digests, so it has to be the
  // real size of the chosen hash.
  if (settings.hash_size != static_cast<size_t>(EVP_MD_get_size(settings.md))) {
    fail_damaged("hashSize 값이 해시 알고리즘과 맞지 않습니다");
  }
  // The range is wide so that an odd but plausible length such as 512 reaches the next test and is
  // reported as unsupported, not as damage.
  const uint64_t key_bits = number_attribute(attributes, "keyBits", 0, 1u << 20);
  if (key_bits != 128 && key_bits != 192 && key_bits != 256) fail_unsupported("AES 키 길이 " + std::to_string(key_bits) + "비트");
  settings.key_bytes = static_cast<size_t>(key_bits / 8);
  settings.block_size = number_attribute(attributes, "blockSize", 2, 4096);
  if (settings.block_size != 16) fail_damaged("AES의 blockSize는 16이어야 합니다");
  settings.salt_size = number_attribute(attributes, "saltSize", 1, 65536);
  settings.salt = base64_decode(text_attribute(attributes, "saltValue"), "saltValue");
  if (settings.salt.size() != settings.salt_size) fail_damaged("saltValue의 길이가 saltSize와 맞지 않습니다");
  return settings;
}

// An encrypted value: whole AES blocks, at least `minimum` bytes of them.
std::string encrypted_value(const Attributes& attributes, const char* name, size_t minimum) {
  std::string value = base64_decode(text_attribute(attributes, name), name);
  // The minimum is what the caller will read from the decrypted value. A 20-byte hash needs 32
  // stored bytes, the first multiple of 16 that holds it.
  if (value.empty() || value.size() % 16 != 0 || value.size() < minimum) {
    fail_damaged(std::string(name) + " 값의 길이가 올바르지 않습니다");
  }
  return value;
}

std::string_view block_key(const unsigned char (&block)[8]) { return as_view(block, 8); }

std::string decrypt_agile(const Streams& streams, const SecretBytes& password) {
  const std::string_view info = streams.info;
  if (u32(info, 4) != 0x40) fail_damaged("암호화 정보의 예약 값이 올바르지 않습니다");
  // Some writers pad the stream with zero bytes after the XML.
  std::string_view xml = info.substr(8);
  while (!xml.empty() && xml.back() == '\0') xml.remove_suffix(1);
  const AgileDescription description = parse_description(xml);
  const Attributes& encrypted_key = *description.password_key;
  // Two independent sets: key_settings governs the password hash and the wrapped values,
  // data_settings the package and its HMAC. They may name different hashes or key lengths, so they
  // must not be interchanged.
  const CipherSettings key_settings = cipher_settings(encrypted_key);
  const CipherSettings data_settings = cipher_settings(*description.key_data);
  // The upper bound also keeps the counter within the 32 bits that put_u32 writes.
  const uint64_t spin_count = number_attribute(encrypted_key, "spinCount", 0, kMaxSpinCount);
  const std::string verifier_input = encrypted_value(encrypted_key, "encryptedVerifierHashInput", key_settings.salt_size);
  const std::string verifier_value = encrypted_value(encrypted_key, "encryptedVerifierHashValue", key_settings.hash_size);
  // The minimum comes from the data settings, because the value wrapped here is the key of the
  // package.
  const std::string key_value = encrypted_value(encrypted_key, "encryptedKeyValue", data_settings.key_bytes);

  // The password hash: salt and password hashed, then hashed again
  // spinCount times with a little-endian counter in front.
  Hasher key_hash(key_settings.md);
  SecretBytes h = key_hash.hash({key_settings.salt, password.view()});
  unsigned char counter[4];
  for (uint64_t i = 0; i < spin_count; ++i) {
    put_u32(counter, static_cast<uint32_t>(i));
    key_hash.hash({as_view(counter, 4), h.view()}, h.data());
  }
  // Each of the three values has a key of its own: the hash with the value's
  // block key, cut to (or padded with 0x36 up to) the key length.
  auto derived_key = [&](const unsigned char (&block)[8]) {
    // A 64-byte SHA-512 result is cut to 32 bytes for a 256-bit key, while a 20-byte SHA-1 result
    // gets 12 bytes of 0x36 appended.
    return key_hash.hash({h.view(), block_key(block)}).resized(key_settings.key_bytes, 0x36);
  };
  SecretBytes key_iv(key_settings.block_size);
  // The salt itself is the IV for all three wrapped values; only their keys differ. A longer salt
  // is cut to 16 bytes, and a shorter one is filled up with 0x36 below.
  std::memcpy(key_iv.data(), key_settings.salt.data(), std::min(key_settings.salt.size(), key_iv.size()));
  if (key_settings.salt.size() < key_iv.size()) {
    std::memset(key_iv.data() + key_settings.salt.size(), 0x36, key_iv.size() - key_settings.salt.size());
  }

  const SecretBytes plain_input = AesDecryptor(derived_key(kVerifierInputBlock), true).decrypt(verifier_input, &key_iv);
  const SecretBytes plain_value = AesDecryptor(derived_key(kVerifierValueBlock), true).decrypt(verifier_value, &key_iv);
  // The verifier input is as long as the salt, and anything after that only fills the AES block.
  // Hashing the filler too would make the right password fail for salts that are not a multiple of
  // 16.
  const SecretBytes expected = key_hash.hash({plain_input.view().substr(0, key_settings.salt_size)});
  if (CRYPTO_memcmp(expected.data(), plain_value.data(), key_settings.hash_size) != 0) fail_wrong_password();
  // Only cuts, since encrypted_value made sure of at least key_bytes: a 24-byte key is stored in
  // 32 bytes and loses the last 8.
  const SecretBytes secret_key = AesDecryptor(derived_key(kKeyValueBlock), true)
                                .decrypt(key_value, &key_iv)
                                .resized(data_settings.key_bytes, 0);

  // IVs of the data: the hash of keyData's salt and a block key (or the
  // segment number), cut or padded to the block size.
  Hasher data_hash(data_settings.md);
  auto data_iv = [&](std::string_view block) {
    return data_hash.hash({data_settings.salt, block}).resized(data_settings.block_size, 0x36);
  };
  // Keyed once with the package key and used for the HMAC values and for every segment; each call
  // brings its own IV.
  AesDecryptor aes(secret_key, true);

  // The HMAC over the whole encrypted stream (size field included) is
  // checked before anything is decrypted. The element is optional in the
  // format; without it there is nothing to check.
  if (description.data_integrity) {
    const std::string hmac_key_enc = encrypted_value(*description.data_integrity, "encryptedHmacKey", data_settings.hash_size);
    const std::string hmac_value_enc =
        encrypted_value(*description.data_integrity, "encryptedHmacValue", data_settings.hash_size);
    const SecretBytes hmac_key_iv = data_iv(block_key(kHmacKeyBlock));
    const SecretBytes hmac_value_iv = data_iv(block_key(kHmacValueBlock));
    // Both values are cut from whole blocks to the hash size, so for SHA-1 20 of 32 bytes remain.
    // Leftover filler in the HMAC key would change the result.
    const SecretBytes hmac_key = aes.decrypt(hmac_key_enc, &hmac_key_iv).resized(data_settings.hash_size, 0);
    const SecretBytes hmac_value = aes.decrypt(hmac_value_enc, &hmac_value_iv).resized(data_settings.hash_size, 0);
    unsigned char actual[EVP_MAX_MD_SIZE];
    unsigned int actual_size = 0;
    if (!HMAC(data_settings.md, hmac_key.data(), static_cast<int>(hmac_key.size()),
              reinterpret_cast<const unsigned char*>(streams.package.data()), streams.package.size(), actual,
              &actual_size)) {
      fail_crypto();
    }
    // The size is compared first, so the byte comparison cannot run past the end of hmac_value.
    if (actual_size != data_settings.hash_size || CRYPTO_memcmp(actual, hmac_value.data(), actual_size) != 0) {
      fail_damaged("무결성 검사(HMAC)가 맞지 않습니다");
    }
  }

  // The size field is part of what the HMAC covers, so where the file has a dataIntegrity element,
  // the field has been verified by the time it is read here.
  const PackageLayout layout = package_layout(streams.package);
  std::string out(layout.encrypted_size, '\0');
  auto* target = reinterpret_cast<unsigned char*>(out.data());
  const auto* source = reinterpret_cast<const unsigned char*>(streams.package.data()) + 8;
  unsigned char segment_number[4];
  // 10,000 encrypted bytes become segments 0, 1 and 2 of 4096, 4096 and 1808 bytes. As 4096 is a
  // multiple of 16 and the total is rounded to blocks, each piece is whole blocks. The number
  // restarts at 0 for each file and goes into the IV, so segments must be counted from the start
  // of the data, after the size field.
  for (size_t at = 0, segment = 0; at < layout.encrypted_size; at += kSegmentBytes, ++segment) {
    put_u32(segment_number, static_cast<uint32_t>(segment));
    const SecretBytes segment_iv = data_iv(as_view(segment_number, 4));
    aes.decrypt(source + at, std::min(kSegmentBytes, layout.encrypted_size - at), target + at, segment_iv.data());
  }
  out.resize(static_cast<size_t>(layout.plain_size));
  return out;
}

}  // namespace

// Looks only at the container and the two stream names, so a true result does not mean that the
// scheme is supported. A damaged container gives false instead of an exception.
bool is_encrypted_office_file(std::string_view bytes) {
  if (!spreadsheet::is_compound_file(bytes)) return false;
  try {
    const CompoundFile file(bytes);
    return file.has_stream("EncryptionInfo") && file.has_stream("EncryptedPackage");
  } catch (const Failure&) {
    return false;
  }
}

std::string decrypt_office_file(std::string_view bytes, std::string_view password) {
  if (!spreadsheet::is_compound_file(bytes)) fail_unsupported("암호화된 Office 파일이 아닙니다");
  // Runs before the password test, so a damaged or unencrypted file is reported as such even when
  // no password was given.
  const Streams streams = read_streams(bytes);
  if (password.empty()) fail_missing_password();
  const SecretBytes utf16 = utf16le_password(password);
  // The stream starts with two 16-bit numbers: 04 00 04 00 is version 4.4, the agile scheme, and
  // 03 00 02 00 is 3.2, a standard one. Each remaining version ends in a failure, so control never
  // runs off the end.
  const uint16_t major = u16(streams.info, 0), minor = u16(streams.info, 2);
  if (major == 4 && minor == 4) return decrypt_agile(streams, utf16);
  if ((major == 2 || major == 3 || major == 4) && minor == 2) return decrypt_standard(streams, utf16);
  if ((major == 3 || major == 4) && minor == 3) fail_unsupported("확장 암호화(extensible)");
  fail_unsupported("암호화 정보 버전 " + std::to_string(major) + "." + std::to_string(minor));
}

}  // namespace agent::platform
