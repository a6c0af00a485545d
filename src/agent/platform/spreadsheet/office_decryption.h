// Office document decryption: the workbook inside a password-protected xlsx.
//
// Excel saves a workbook "encrypted with a password" as a compound file with
// two streams: EncryptionInfo says how the package was encrypted and holds
// what is needed to check a password; EncryptedPackage holds the ordinary
// xlsx zip, encrypted whole. Two schemes are read:
//
// - agile (Excel 2010 and later): an XML description, a password key derived
//   with a spin count, the package encrypted in 4096-byte segments with a key
//   and IV of their own, and an HMAC over the encrypted stream that is checked
//   before anything is decrypted (the format lets a file leave the HMAC out;
//   such a file is decrypted unchecked, as Excel does). AES with 128-, 192- or 256-bit keys in CBC
//   mode; SHA-1, SHA-256, SHA-384, SHA-512 or MD5 as the hash.
// - standard (Excel 2007): a binary header, a SHA-1 key derivation, AES in ECB
//   mode with 128-, 192- or 256-bit keys, and the password verifier checked.
//
// Everything happens in memory. Sizes and counts read from the file are
// checked against the file's own size, so a damaged or hostile file fails
// with a clear message and never asks for more memory than the file could
// hold. The password and every key derived from it are wiped when a call
// returns or throws; neither is ever logged. Both functions may be called
// from several threads at once.
#pragma once

#include <string>
#include <string_view>

namespace agent::platform {

// True when `bytes` is a compound file holding both the EncryptionInfo and the
// EncryptedPackage streams, that is a password-protected Office document.
// Never throws: a damaged compound file is simply not one.
bool is_encrypted_office_file(std::string_view bytes);

// The decrypted package of the encrypted Office document `bytes` (for a
// workbook, the xlsx zip), in memory. Throws agent::Failure:
// - FailureKind::permission when `password` is empty ("암호화된 파일의
//   비밀번호를 입력해 주세요.") or wrong ("비밀번호가 올바르지 않습니다. ...");
// - FailureKind::input when the file is not an encrypted Office document, is
//   damaged or truncated, fails its integrity check, or uses an encryption
//   this reader does not support (each with a Korean message saying which);
// - FailureKind::internal only when OpenSSL itself fails.
// The password is tried as given (UTF-8, turned into UTF-16 as Office does).
std::string decrypt_office_file(std::string_view bytes, std::string_view password);

}  // namespace agent::platform
