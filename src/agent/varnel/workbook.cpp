#include "agent/varnel/workbook.h"

#include <fstream>
#include <string>

#include "agent/core/failure.h"
#include "agent/platform/scratch_folder.h"

#include "agent/platform/crypto.h"
#include "agent/platform/spreadsheet/office_decryption.h"

namespace agent::varnel {
namespace {

constexpr const char* PASSWORD_NEEDED_MESSAGE = "암호화된 파일의 비밀번호를 입력해 주세요.";
constexpr const char* PASSWORD_WRONG_MESSAGE = "비밀번호가 틀리거나 지원하지 않는 Excel 파일입니다.";

// The reader reads files; the bytes go to a scratch file of their own that
// is removed, whatever happens, before this returns.
std::vector<platform::SheetGrid> read_workbook_bytes(std::string_view bytes) {
  ScratchFolder folder("varnel-");
  const auto path = folder / "workbook.xlsx";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) throw Failure(FailureKind::internal, "바넬 파일을 임시 폴더에 쓰지 못했습니다.");
  }
  return platform::read_all_sheets(path);
}

// Decrypted bytes, wiped when they go.
struct WipedBytes {
  std::string bytes;
  ~WipedBytes() { platform::wipe_secret(bytes); }
};

}  // namespace

std::vector<platform::SheetGrid> open_varnel_workbook(std::string_view payload, std::string_view password) {
  if (payload.empty()) throw Failure(FailureKind::input, "바넬 학생 명단 파일이 비어 있습니다.");
  if (payload.size() > VARNEL_MAX_WORKBOOK_BYTES) {
    throw Failure(FailureKind::input, "바넬 학생 명단은 30MB를 넘을 수 없습니다.");
  }
  try {
    return read_workbook_bytes(payload);
  } catch (const Failure& failure) {
    if (failure.kind() == FailureKind::internal) throw;
    // Not a readable workbook: taken for a password-protected Office file.
  }
  if (password.empty()) throw Failure(FailureKind::permission, PASSWORD_NEEDED_MESSAGE);
  WipedBytes plain;
  try {
    plain.bytes = platform::decrypt_office_file(payload, password);
    // The decrypted workbook is read where it is, in memory.
    return platform::read_all_xlsx_sheets_in_memory(plain.bytes);
  } catch (const std::exception&) {
    throw Failure(FailureKind::permission, PASSWORD_WRONG_MESSAGE);
  }
}

}  // namespace agent::varnel
