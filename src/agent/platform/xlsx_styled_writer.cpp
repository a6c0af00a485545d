/*
 * Turns styled sheets into the bytes of an xlsx file. All sheet names are checked first, then a
 * workbook is opened in a scratch folder, each sheet gets its two formats and its cells, and the
 * closed file is read back. libxlsxwriter's error codes become Failure exceptions, and cleanup
 * rests on destructors: OpenWorkbook closes the workbook and ScratchFolder owns the folder. The
 * file is complete only once the workbook is closed, so closing has to come before reading.
 */
#include "agent/platform/xlsx_styled_writer.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "agent/platform/atomic_file.h"
#include "agent/core/failure.h"
#include "agent/platform/scratch_folder.h"
#include "agent/core/text_forms.h"
#include "agent/core/utf8.h"
#include "agent/platform/file_system.h"

namespace agent::platform {
namespace {

namespace fs = std::filesystem;

// Excel's sheet size and the longest text a cell holds, in UTF-16 units.
constexpr size_t MAX_ROWS = 1'048'576;
constexpr size_t MAX_COLUMNS = 16'384;
constexpr size_t MAX_CELL_UNITS = 32'767;


// Closes the workbook exactly once; a workbook dropped on an error path is
// still closed so that libxlsxwriter frees it (the file is thrown away).
class OpenWorkbook {
 public:
  // Takes ownership of the workbook. Null is accepted, so the caller can test get() after
  // construction.
  explicit OpenWorkbook(lxw_workbook* workbook) : workbook_(workbook) {}
  ~OpenWorkbook() {
    if (workbook_ != nullptr) workbook_close(workbook_);
  }
  OpenWorkbook(const OpenWorkbook&) = delete;
  OpenWorkbook& operator=(const OpenWorkbook&) = delete;

  lxw_workbook* get() const { return workbook_; }
  lxw_error close() {
    lxw_workbook* workbook = workbook_;
    // workbook_close frees the workbook even when it reports an error, so the pointer is cleared
    // first and the destructor cannot close it again. Call close() once, on a workbook that is not
    // null.
    workbook_ = nullptr;
    return workbook_close(workbook);
  }

 private:
  lxw_workbook* workbook_;
};

// `text` cut to what one cell holds. Excel counts UTF-16 units; a code point
// beyond U+FFFF takes two.
std::string fit_cell_text(const std::string& text) {
  if (text.size() <= MAX_CELL_UNITS) return text;  // a byte never makes more than one unit
  std::u32string points = utf8_decode(text);
  size_t units = 0;
  size_t kept = 0;
  // Stops before the code point that would pass the limit, so a surrogate pair is never split:
  // with 32,766 units used, an emoji would make 32,768 and is left out whole.
  for (; kept < points.size(); ++kept) {
    units += points[kept] > 0xFFFF ? 2 : 1;
    if (units > MAX_CELL_UNITS) break;
  }
  // Many bytes need not mean many units: 20,000 Hangul syllables take 60,000 bytes but 20,000
  // units, and come back uncut.
  if (kept == points.size()) return text;
  points.resize(kept);
  return utf8_encode(points);
}

// The format belongs to the workbook and is freed with it, so callers must not free it or use it
// after the close.
lxw_format* make_format(lxw_workbook* workbook, const XlsxCellStyle& style) {
  lxw_format* format = workbook_add_format(workbook);
  if (format == nullptr) throw Failure(FailureKind::internal, "엑셀 서식을 만들지 못했습니다.");
  if (style.bold) format_set_bold(format);
  if (style.font_color) format_set_font_color(format, *style.font_color);
  if (style.fill_color) {
    format_set_pattern(format, LXW_PATTERN_SOLID);
    format_set_bg_color(format, *style.fill_color);
  }
  // `general` and `bottom` are Excel's defaults and need no call. libxlsxwriter keeps horizontal
  // and vertical alignment apart, so the second switch does not undo the first.
  switch (style.horizontal) {
    case XlsxCellStyle::Horizontal::general:
      break;
    case XlsxCellStyle::Horizontal::left:
      format_set_align(format, LXW_ALIGN_LEFT);
      break;
    case XlsxCellStyle::Horizontal::center:
      format_set_align(format, LXW_ALIGN_CENTER);
      break;
    case XlsxCellStyle::Horizontal::right:
      format_set_align(format, LXW_ALIGN_RIGHT);
      break;
  }
  switch (style.vertical) {
    case XlsxCellStyle::Vertical::bottom:
      break;
    case XlsxCellStyle::Vertical::top:
      format_set_align(format, LXW_ALIGN_VERTICAL_TOP);
      break;
    case XlsxCellStyle::Vertical::center:
      format_set_align(format, LXW_ALIGN_VERTICAL_CENTER);
      break;
  }
  if (style.wrap) format_set_text_wrap(format);
  return format;
}

// `row` counts from 0 and the message from 1, so row 0 is reported as row 1. Throwing is enough on
// failure, because OpenWorkbook closes the workbook during unwinding.
void check(lxw_error error, const std::string& sheet, size_t row) {
  if (error == LXW_NO_ERROR) return;
  throw Failure(FailureKind::internal, "엑셀 시트 '" + sheet + "'의 " + std::to_string(row + 1) +
                                           "행을 쓰지 못했습니다: " + lxw_strerror(error));
}

void write_cell(lxw_worksheet* worksheet, const std::string& sheet, size_t row, size_t column, const Json& value,
                lxw_format* format) {
  const auto r = static_cast<lxw_row_t>(row);
  const auto c = static_cast<lxw_col_t>(column);
  lxw_error error = LXW_NO_ERROR;
  // An empty string fails this test and ends in the last branch together with null, so both become
  // a blank cell that still carries its format.
  if (value.is_string() && !value.get_ref<const std::string&>().empty()) {
    const std::string& text = value.get_ref<const std::string&>();
    // Short texts are passed on without a copy. For a longer one, the temporary from fit_cell_text
    // lives until the write call has returned.
    error = text.size() <= MAX_CELL_UNITS
                ? worksheet_write_string(worksheet, r, c, text.c_str(), format)
                : worksheet_write_string(worksheet, r, c, fit_cell_text(text).c_str(), format);
  } else if (value.is_boolean()) {
    error = worksheet_write_boolean(worksheet, r, c, value.get<bool>(), format);
  } else if (value.is_number()) {
    // A number cell holds a double, so integers are exact up to 2^53 in size.
    error = worksheet_write_number(worksheet, r, c, value.get<double>(), format);
  } else if (value.is_array() || value.is_object()) {
    // The JSON text is cut like other text, so a very large array or object may end in the middle
    // of its JSON.
    error = worksheet_write_string(worksheet, r, c, fit_cell_text(dump_cell_json(value)).c_str(), format);
  } else if (format != nullptr) {
    error = worksheet_write_blank(worksheet, r, c, format);
  }
  check(error, sheet, row);
}

// `keys` collects the names accepted so far and must be shared by all sheets of one workbook.
// `refuse` always throws, so each check can rely on the earlier ones: front() and back() need the
// name not to be empty.
void check_sheet_name(const std::string& name, std::set<std::string>& keys) {
  auto refuse = [&](const std::string& why) {
    throw Failure(FailureKind::input, "엑셀 시트 이름 '" + name + "'을(를) 쓸 수 없습니다: " + why);
  };
  if (name.empty()) refuse("이름이 비어 있습니다.");
  std::u32string points = utf8_decode(name);
  // The length is counted in code points, not bytes: 31 Hangul syllables take 93 bytes and pass.
  if (points.size() > XLSX_SHEET_NAME_MAX) refuse("31자를 넘습니다.");
  for (char32_t cp : points) {
    if (cp < 0x20 || cp == 0x7F) refuse("제어 문자가 들어 있습니다.");
    // The range test must come before the narrowing to char: U+012A would otherwise shrink to
    // 0x2A, which is "*", and be refused.
    if (cp < 0x80 && XLSX_SHEET_NAME_FORBIDDEN.find(static_cast<char>(cp)) != std::string_view::npos) {
      refuse("[ ] : * ? / \\ 문자는 쓸 수 없습니다.");
    }
  }
  if (points.front() == U'\'' || points.back() == U'\'') refuse("작은따옴표로 시작하거나 끝날 수 없습니다.");
  if (!keys.insert(xlsx_sheet_name_key(name)).second) refuse("같은 이름의 시트가 이미 있습니다.");
}

void write_sheet(lxw_workbook* workbook, const StyledXlsxSheet& data, lxw_format* header, lxw_format* body) {
  size_t width = 0;
  for (const auto& row : data.rows) width = std::max(width, row.size());
  // Checked before the sheet is created, and also what lets the row and column indexes below be
  // cast to libxlsxwriter's narrower types without loss.
  if (data.rows.size() > MAX_ROWS || width > MAX_COLUMNS) {
    throw Failure(FailureKind::input, "엑셀 시트 '" + data.name + "'에 담을 수 있는 행이나 열의 수를 넘었습니다.");
  }
  lxw_worksheet* worksheet = workbook_add_worksheet(workbook, data.name.c_str());
  if (worksheet == nullptr) {
    throw Failure(FailureKind::internal, "엑셀 시트 '" + data.name + "'을(를) 만들지 못했습니다.");
  }
  for (size_t r = 0; r < data.rows.size(); ++r) {
    lxw_format* format = r < data.header_rows ? header : body;
    const auto& cells = data.rows[r];
    // Runs to the width of the widest row, not of this one: in a sheet five columns wide, a row of
    // two cells gets three blank ones in its format. That keeps fills unbroken to the right edge.
    for (size_t c = 0; c < width; ++c) {
      static const Json empty_cell;
      write_cell(worksheet, data.name, r, c, c < cells.size() ? cells[c] : empty_cell, format);
    }
  }
  if (data.header_row_height) {
    for (size_t r = 0; r < data.header_rows; ++r) {
      // The null format leaves the row without a default of its own; the header cells keep the
      // format they were written with.
      check(worksheet_set_row(worksheet, static_cast<lxw_row_t>(r), *data.header_row_height, nullptr), data.name, r);
    }
  }
  for (size_t c = 0; c < data.column_widths.size() && c < MAX_COLUMNS; ++c) {
    const auto column = static_cast<lxw_col_t>(c);
    check(worksheet_set_column(worksheet, column, column, data.column_widths[c], nullptr), data.name, 0);
  }
  if (data.freeze_rows > 0 || data.freeze_columns > 0) {
    worksheet_freeze_panes(worksheet, static_cast<lxw_row_t>(data.freeze_rows),
                           static_cast<lxw_col_t>(data.freeze_columns));
  }
  // The filter's corners are zero-based and inclusive: 10 rows by 3 columns give (0,0) to (9,2).
  // Without the tests for emptiness, the subtractions would wrap around at zero.
  if (data.auto_filter && !data.rows.empty() && width > 0) {
    check(worksheet_autofilter(worksheet, 0, 0, static_cast<lxw_row_t>(data.rows.size() - 1),
                               static_cast<lxw_col_t>(width - 1)),
          data.name, 0);
  }
}

}  // namespace

std::string xlsx_sheet_name_key(std::string_view name) { return fold_case_composed(name); }

std::string write_styled_xlsx(const std::vector<StyledXlsxSheet>& sheets) {
  // Names are checked before anything is written: libxlsxwriter would take
  // "Result" beside "result", and Excel would call the file damaged.
  std::set<std::string> keys;
  for (const StyledXlsxSheet& sheet : sheets) check_sheet_name(sheet.name, keys);

  // Declared before the workbook, so it is destroyed after it: on an error the workbook is still
  // closed into an existing folder before that folder goes.
  ScratchFolder scratch("agent-xlsx-");
  const fs::path file = scratch.path() / "workbook.xlsx";
  const std::string scratch_dir = path_for_c_library(scratch.path());
  const std::string file_name = path_for_c_library(file);
  lxw_workbook_options options{};
  options.constant_memory = LXW_FALSE;
  options.tmpdir = const_cast<char*>(scratch_dir.c_str());
  options.use_zip64 = LXW_FALSE;
  OpenWorkbook workbook(workbook_new_opt(file_name.c_str(), &options));
  if (workbook.get() == nullptr) throw Failure(FailureKind::internal, "엑셀 파일을 만들지 못했습니다.");

  for (const StyledXlsxSheet& sheet : sheets) {
    // Formats are made anew for each sheet, since each brings its own two styles.
    lxw_format* header = make_format(workbook.get(), sheet.header_style);
    lxw_format* body = make_format(workbook.get(), sheet.body_style);
    write_sheet(workbook.get(), sheet, header, body);
  }
  // libxlsxwriter assembles and writes the file at this point, so disk errors appear here. The
  // close is explicit because the destructor would drop the error code.
  lxw_error error = workbook.close();
  if (error != LXW_NO_ERROR) {
    throw Failure(FailureKind::internal, std::string("엑셀 파일을 저장하지 못했습니다: ") + lxw_strerror(error));
  }
  // The bytes are read while `scratch` is still alive; its folder goes when the function returns.
  return read_file_bytes(file);
}

}  // namespace agent::platform
