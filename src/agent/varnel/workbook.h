// Opening the workbooks of the programme (rosters, completion reports,
// grade reports), which centre schools often send password-protected.
#pragma once

#include <string_view>
#include <vector>

#include "agent/platform/spreadsheet/workbook_reader.h"

namespace agent::varnel {

// Largest workbook accepted, in bytes (30 MiB).
inline constexpr size_t VARNEL_MAX_WORKBOOK_BYTES = 31457280;

// Every sheet of the workbook in `payload`, as cell texts (formula cells as
// their last saved results). A payload that opens as a workbook is read as
// it is, whatever `password` says; any other is taken for a password-
// protected Office file and decrypted with `password` in memory. Throws
// Failure:
//   input       "바넬 학생 명단 파일이 비어 있습니다." (empty payload),
//               "바넬 학생 명단은 30MB를 넘을 수 없습니다." (too large);
//   permission  "암호화된 파일의 비밀번호를 입력해 주세요." (no password),
//               "비밀번호가 틀리거나 지원하지 않는 Excel 파일입니다." (the
//               decryption or the decrypted workbook failed).
// The decrypted bytes are wiped before returning. Nothing is kept.
std::vector<platform::SheetGrid> open_varnel_workbook(std::string_view payload, std::string_view password);

}  // namespace agent::varnel
