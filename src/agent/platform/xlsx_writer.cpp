/*
 * Writes rows of JSON values to an xlsx file without any formatting. write_workbook_file() opens
 * the workbook, sends each value through write_cell() and closes it, and write_xlsx_workbook()
 * decides which path it writes to: the target itself, or on Windows a temporary neighbour that
 * then replaces the target. A failing libxlsxwriter call ends in a Failure, and the workbook is
 * closed once on every path after it opens.
 */
#include "agent/platform/xlsx_writer.h"

#include <xlsxwriter.h>

#include "agent/core/failure.h"
#include "agent/platform/random.h"
#include "agent/core/utf8_paths.h"
#include "agent/platform/file_system.h"

namespace agent::platform {
namespace {

void write_cell(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t column, const Json& value) {
  lxw_error error = LXW_NO_ERROR;
  // Null and the empty text leave no cell in the file at all, as there is no format to keep.
  if (value.is_null()) return;
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (text.empty()) return;
    // Text is not shortened here: beyond a cell's 32,767 characters libxlsxwriter returns an
    // error, which is thrown below.
    error = worksheet_write_string(sheet, row, column, text.c_str(), nullptr);
  } else if (value.is_boolean()) {
    error = worksheet_write_boolean(sheet, row, column, value.get<bool>(), nullptr);
  } else if (value.is_number()) {
    error = worksheet_write_number(sheet, row, column, value.get<double>(), nullptr);
  } else {
    error = worksheet_write_string(sheet, row, column, dump_cell_json(value).c_str(), nullptr);
  }
  if (error != LXW_NO_ERROR) {
    throw Failure(FailureKind::internal,
                  std::string("엑셀 파일에 값을 쓰지 못했습니다: ") + lxw_strerror(error));
  }
}

}  // namespace

namespace {

void write_workbook_file(const std::filesystem::path& file, const std::vector<XlsxSheet>& sheets) {
  lxw_workbook_options options{};
  options.constant_memory = LXW_FALSE;
  // With no folder given, libxlsxwriter puts its scratch files in the system's temporary folder.
  options.tmpdir = nullptr;
  lxw_workbook* workbook = workbook_new_opt(platform::path_for_c_library(file).c_str(), &options);
  if (workbook == nullptr) {
    throw Failure(FailureKind::internal, "엑셀 파일을 만들지 못했습니다: " + utf8_file_name(file));
  }
  try {
    for (const XlsxSheet& sheet_data : sheets) {
      lxw_worksheet* sheet = workbook_add_worksheet(workbook, sheet_data.name.c_str());
      if (sheet == nullptr) {
        throw Failure(FailureKind::internal, "엑셀 시트를 만들지 못했습니다: " + sheet_data.name);
      }
      for (size_t r = 0; r < sheet_data.rows.size(); ++r) {
        const auto& cells = sheet_data.rows[r];
        for (size_t c = 0; c < cells.size(); ++c) {
          write_cell(sheet, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c), cells[c]);
        }
      }
    }
  } catch (...) {
    // Closing is how libxlsxwriter frees a workbook. Its result is ignored so that the first error
    // reaches the caller; a partial file may be left at `file`.
    workbook_close(workbook);
    throw;
  }
  // Kept outside the try block: a failed close has already freed the workbook, and the handler
  // would close it a second time.
  lxw_error error = workbook_close(workbook);
  if (error != LXW_NO_ERROR) {
    throw Failure(FailureKind::internal,
                  std::string("엑셀 파일을 저장하지 못했습니다: ") + lxw_strerror(error));
  }
}

}  // namespace

#ifdef _WIN32

// libxlsxwriter creates its file by narrow name, which cannot spell a Korean file name where the
// system code page lacks Hangul: the workbook is written under an ASCII name beside the target
// and renamed to it with the wide file calls.
void write_xlsx_workbook(const std::filesystem::path& file, const std::vector<XlsxSheet>& sheets) {
  // The temporary file sits in the target's own folder so that the rename stays on one volume, and
  // the random part keeps simultaneous writers apart.
  const std::filesystem::path ascii = file.parent_path() / path_from_utf8("xlsx-" + random_hex(8) + ".tmp");
  try {
    write_workbook_file(ascii, sheets);
    replace_file(ascii, file);
  } catch (...) {
    // Runs for a failed write and a failed replace alike. The error_code form of remove does not
    // throw on a file that cannot be deleted, so the original exception survives.
    std::error_code ignored;
    std::filesystem::remove(ascii, ignored);
    throw;
  }
}

#else

void write_xlsx_workbook(const std::filesystem::path& file, const std::vector<XlsxSheet>& sheets) {
  write_workbook_file(file, sheets);
}

#endif

}  // namespace agent::platform
