// The xls reader: BIFF8 records of the "Workbook" stream of a compound file.
//
// The workbook globals come first (sheet list, shared strings, formats and
// cell styles, date system); each sheet is a substream starting at the
// offset its BOUNDSHEET record gives. Records longer than 8224 bytes go on in
// CONTINUE records, and a string whose characters cross into a CONTINUE
// record restarts there with a fresh option byte (its characters may switch
// between one and two bytes each at that point).
#include <cstring>
#include <unordered_map>

#include "agent/platform/atomic_file.h"
#include "agent/core/failure.h"
#include "agent/platform/spreadsheet/cell_text.h"
#include "agent/platform/spreadsheet/compound_file.h"
#include "agent/platform/spreadsheet/grid_builder.h"
#include "agent/platform/spreadsheet/workbook_source.h"

namespace agent::platform::spreadsheet {
namespace {

enum Record : uint16_t {
  kFormula = 0x0006,
  kEof = 0x000A,
  kFilePass = 0x002F,
  kDateMode = 0x0022,
  kContinue = 0x003C,
  kBoundSheet = 0x0085,
  kMulRk = 0x00BD,
  kRString = 0x00D6,
  kXf = 0x00E0,
  kMergedCells = 0x00E5,
  kSst = 0x00FC,
  kLabelSst = 0x00FD,
  kNumber = 0x0203,
  kLabel = 0x0204,
  kBoolErr = 0x0205,
  kString = 0x0207,
  kRk = 0x027E,
  kFormat = 0x041E,
  kBof = 0x0809,
};

constexpr size_t kMaxBiffRows = 65536;
constexpr size_t kMaxBiffColumns = 256;

[[noreturn]] void fail_damaged(const std::string& detail) {
  throw Failure(FailureKind::input,
                "xls 파일이 손상되었거나 끝까지 저장되지 않았습니다: " + detail +
                    ". 엑셀에서 파일을 열어 다시 저장해 주세요.");
}

[[noreturn]] void fail_encrypted() {
  throw Failure(FailureKind::input,
                "암호로 보호된 파일입니다. 엑셀에서 암호를 해제하고 저장한 뒤 다시 올려 주세요.");
}

[[noreturn]] void fail_old_format() {
  throw Failure(FailureKind::input,
                "Excel 5.0/95 이전 형식의 xls 파일은 읽을 수 없습니다. 엑셀에서 'Excel 통합 문서(xlsx)'로 "
                "다시 저장해 올려 주세요.");
}

uint16_t u16(std::string_view bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}

uint32_t u32(std::string_view bytes, size_t at) {
  return static_cast<uint32_t>(u16(bytes, at)) | static_cast<uint32_t>(u16(bytes, at + 2)) << 16;
}

double f64(std::string_view bytes, size_t at) {
  uint64_t bits = uint64_t{u32(bytes, at)} | uint64_t{u32(bytes, at + 4)} << 32;
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

double rk_value(uint32_t rk) {
  double value;
  if (rk & 2) {
    value = static_cast<double>(static_cast<int32_t>(rk) >> 2);
  } else {
    const uint64_t bits = uint64_t{rk & 0xFFFFFFFCu} << 32;
    std::memcpy(&value, &bits, sizeof value);
  }
  return (rk & 1) ? value / 100 : value;
}

// Walks the records of a stream from an offset.
class RecordCursor {
 public:
  RecordCursor(std::string_view stream, size_t offset) : stream_(stream), next_(offset) {}

  // Moves to the next record; false at the end of the stream.
  bool next() {
    if (next_ + 4 > stream_.size()) return false;
    type_ = u16(stream_, next_);
    const size_t length = u16(stream_, next_ + 2);
    if (next_ + 4 + length > stream_.size()) fail_damaged("기록이 중간에 끊겼습니다");
    data_ = stream_.substr(next_ + 4, length);
    next_ += 4 + length;
    return true;
  }

  // The type of the record after the current one, or 0 at the end.
  uint16_t peek_type() const { return next_ + 4 <= stream_.size() ? u16(stream_, next_) : 0; }

  uint16_t type() const { return type_; }
  std::string_view data() const { return data_; }

  // The current record with the CONTINUE records that follow it.
  std::vector<std::string_view> with_continues() {
    std::vector<std::string_view> fragments{data_};
    while (peek_type() == kContinue) {
      next();
      fragments.push_back(data_);
    }
    return fragments;
  }

 private:
  std::string_view stream_;
  size_t next_;
  uint16_t type_ = 0;
  std::string_view data_;
};

// Reads across the fragments of a record and its CONTINUE records.
class FragmentReader {
 public:
  explicit FragmentReader(std::vector<std::string_view> fragments) : fragments_(std::move(fragments)) {}

  bool at_end() {
    skip_exhausted();
    return index_ >= fragments_.size();
  }

  uint8_t byte() {
    skip_exhausted();
    if (index_ >= fragments_.size()) throw Truncated();
    return static_cast<uint8_t>(fragments_[index_][pos_++]);
  }
  uint16_t u16() { return static_cast<uint16_t>(byte() | byte() << 8); }
  uint32_t u32() { return static_cast<uint32_t>(u16()) | static_cast<uint32_t>(u16()) << 16; }
  void skip(uint64_t count) {
    while (count > 0) {
      skip_exhausted();
      if (index_ >= fragments_.size()) throw Truncated();
      const uint64_t take = std::min<uint64_t>(count, fragments_[index_].size() - pos_);
      pos_ += static_cast<size_t>(take);
      count -= take;
    }
  }

  // `count` characters, one or two bytes each as `wide` says at first and
  // as the option byte opening each further fragment says after that.
  std::string characters(size_t count, bool wide) {
    std::string out;
    out.reserve(count);
    uint32_t pending_high = 0;
    while (count > 0) {
      if (index_ >= fragments_.size()) throw Truncated();
      if (pos_ >= fragments_[index_].size()) {
        ++index_;
        pos_ = 0;
        if (index_ >= fragments_.size()) throw Truncated();
        wide = (byte() & 1) != 0;
        continue;
      }
      const std::string_view fragment = fragments_[index_];
      if (!wide) {
        append_utf8(out, static_cast<uint8_t>(fragment[pos_++]));
        --count;
        continue;
      }
      if (pos_ + 2 > fragment.size()) {
        pos_ = fragment.size();  // half a character: nothing sound to make of it
        continue;
      }
      const uint32_t unit = agent::platform::spreadsheet::u16(fragment, pos_);
      pos_ += 2;
      --count;
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        if (pending_high) append_utf8(out, 0xFFFD);
        pending_high = unit;
        continue;
      }
      if (unit >= 0xDC00 && unit <= 0xDFFF && pending_high) {
        append_utf8(out, 0x10000 + ((pending_high - 0xD800) << 10) + (unit - 0xDC00));
        pending_high = 0;
        continue;
      }
      if (pending_high) append_utf8(out, 0xFFFD);
      pending_high = 0;
      append_utf8(out, unit);
    }
    if (pending_high) append_utf8(out, 0xFFFD);
    return out;
  }

  // An XLUnicodeString (16-bit count) or, with `short_count`, a
  // ShortXLUnicodeString (8-bit count); rich-text and phonetic data skipped.
  std::string unicode_string(bool short_count = false) {
    const size_t count = short_count ? byte() : u16();
    const uint8_t options = byte();
    uint16_t runs = 0;
    uint32_t phonetic_bytes = 0;
    if (options & 0x08) runs = u16();
    if (options & 0x04) phonetic_bytes = u32();
    std::string text = characters(count, (options & 1) != 0);
    skip(uint64_t{runs} * 4);
    skip(phonetic_bytes);
    return text;
  }

  struct Truncated {};

 private:
  void skip_exhausted() {
    while (index_ < fragments_.size() && pos_ >= fragments_[index_].size()) {
      ++index_;
      pos_ = 0;
    }
  }

  std::vector<std::string_view> fragments_;
  size_t index_ = 0, pos_ = 0;
};

struct SheetInfo {
  std::string name;
  uint32_t offset;
  uint8_t kind;  // 0 worksheet (the only kind listed), 1 macro sheet, 2 chart, 6 module
};

class XlsSource : public WorkbookSource {
 public:
  XlsSource(const std::filesystem::path& file, const ReadLimits& limits) : limits_(limits) {
    std::error_code size_error;
    const auto file_size = std::filesystem::file_size(file, size_error);
    if (size_error) throw Failure(FailureKind::input, "파일을 열 수 없습니다. 파일이 있는지 확인해 주세요.");
    if (file_size > limits.max_part_bytes) {
      throw Failure(FailureKind::input, "xls 파일이 너무 큽니다: " + std::to_string(limits.max_part_bytes >> 20) +
                                            "MiB를 넘습니다.");
    }
    try {
      bytes_ = read_file_bytes(file);
    } catch (const Failure&) {
      throw Failure(FailureKind::input, "파일을 열 수 없습니다. 다른 프로그램이 쓰고 있지 않은지 확인해 주세요.");
    }
    CompoundFile container(bytes_);
    if (container.has_stream("EncryptionInfo") || container.has_stream("EncryptedPackage")) fail_encrypted();
    if (!container.has_stream("Workbook")) {
      if (container.has_stream("Book")) fail_old_format();
      throw Failure(FailureKind::input,
                    "엑셀 통합 문서가 아닙니다: Office 파일이지만 엑셀 시트가 들어 있지 않습니다 "
                    "(한글이나 워드 문서일 수 있습니다). xlsx나 xls 파일을 올려 주세요.");
    }
    stream_ = container.read_stream("Workbook", limits.max_part_bytes);
    bytes_.clear();
    bytes_.shrink_to_fit();
    read_globals();
  }

  const std::vector<std::string>& sheet_names() const override { return names_; }

  SheetGrid read_sheet(size_t position, uint64_t workbook_cells_left) override {
    const SheetInfo& sheet = sheets_.at(position);
    GridBuilder builder(sheet.name, limits_, workbook_cells_left);
    read_cells(sheet, builder);
    return builder.finish();
  }

 private:
  void read_globals() {
    RecordCursor cursor(stream_, 0);
    if (!cursor.next() || cursor.type() != kBof) {
      const uint16_t type = cursor.type();
      if (type == 0x0009 || type == 0x0209 || type == 0x0409) fail_old_format();
      fail_damaged("통합 문서의 시작 기록이 없습니다");
    }
    check_bof(cursor.data());
    while (cursor.next()) {
      const std::string_view data = cursor.data();
      switch (cursor.type()) {
        case kEof:
          finish_globals();
          return;
        case kFilePass:
          fail_encrypted();
        case kBoundSheet:
          read_bound_sheet(data);
          break;
        case kDateMode:
          if (data.size() >= 2) date1904_ = u16(data, 0) == 1;
          break;
        case kFormat:
          read_format(cursor.with_continues());
          break;
        case kXf:
          if (data.size() >= 4) xf_formats_.push_back(u16(data, 2));
          break;
        case kSst:
          read_shared_strings(cursor.with_continues());
          break;
        default:
          break;
      }
    }
    fail_damaged("통합 문서 정보가 끝나지 않고 끊겼습니다");
  }

  static void check_bof(std::string_view data) {
    if (data.size() < 4) fail_damaged("시작 기록이 짧습니다");
    if (u16(data, 0) != 0x0600) fail_old_format();
  }

  void read_bound_sheet(std::string_view data) {
    if (data.size() < 8) fail_damaged("시트 목록 기록이 짧습니다");
    SheetInfo sheet;
    sheet.offset = u32(data, 0);
    sheet.kind = static_cast<uint8_t>(data[5]);
    // Only worksheets are listed, as spreadsheet programs and their libraries
    // count sheets: chart sheets (2), Excel 4 macro sheets (1) and Visual
    // Basic modules (6) hold no cells of ours and would shift every index.
    if (sheet.kind != 0) return;
    try {
      FragmentReader reader({data.substr(6)});
      sheet.name = reader.unicode_string(true);
    } catch (const FragmentReader::Truncated&) {
      fail_damaged("시트 이름이 잘려 있습니다");
    }
    names_.push_back(sheet.name);
    sheets_.push_back(std::move(sheet));
  }

  void read_format(std::vector<std::string_view> fragments) {
    try {
      FragmentReader reader(std::move(fragments));
      const uint16_t id = reader.u16();
      format_codes_[id] = reader.unicode_string();
    } catch (const FragmentReader::Truncated&) {
      // A damaged format only costs the date reading of its cells.
    }
  }

  void read_shared_strings(std::vector<std::string_view> fragments) {
    FragmentReader reader(std::move(fragments));
    try {
      reader.u32();  // total references
      const uint32_t unique = reader.u32();
      // The count is only a claim: strings are read while data lasts, so a
      // lying count cannot make us reserve or loop beyond the record.
      for (uint32_t i = 0; i < unique && !reader.at_end(); ++i) shared_strings_.push_back(reader.unicode_string());
    } catch (const FragmentReader::Truncated&) {
      // Strings up to the damage stay usable; a cell pointing past them fails.
    }
  }

  void finish_globals() {
    for (uint16_t format : xf_formats_) {
      auto code = format_codes_.find(format);
      styles_.push_back(code == format_codes_.end() ? builtin_number_style(format) : format_code_style(code->second));
    }
  }

  std::string number_cell(uint16_t xf, double value) const {
    const NumberStyle style = xf < styles_.size() ? styles_[xf] : NumberStyle::plain;
    return style == NumberStyle::plain ? number_text(value) : serial_date_text(value, style, date1904_);
  }

  void read_cells(const SheetInfo& sheet, GridBuilder& builder) {
    if (sheet.offset >= stream_.size()) fail_damaged("시트 '" + sheet.name + "'의 위치가 파일 밖입니다");
    RecordCursor cursor(stream_, sheet.offset);
    if (!cursor.next() || cursor.type() != kBof) fail_damaged("시트 '" + sheet.name + "'의 시작 기록이 없습니다");
    check_bof(cursor.data());
    if (u16(cursor.data(), 2) != 0x0010) return;  // a chart or macro sheet: no cells
    size_t depth = 1;  // embedded charts bring BOF..EOF substreams of their own
    bool pending_string = false;
    size_t pending_row = 0, pending_column = 0;

    auto place = [&](size_t row, size_t column, std::string text) {
      if (row >= kMaxBiffRows || column >= kMaxBiffColumns) return;
      builder.set_cell(row, column, std::move(text));
    };
    auto need = [&](std::string_view data, size_t size) {
      if (data.size() < size) fail_damaged("시트 '" + sheet.name + "'의 셀 기록이 짧습니다");
    };

    while (cursor.next()) {
      const uint16_t type = cursor.type();
      const std::string_view data = cursor.data();
      // Many sheets may name one offset: each walk counts.
      walked_ += 4 + data.size();
      if (walked_ > limits_.max_workbook_bytes) {
        throw Failure(FailureKind::input, "xls 파일에서 읽을 시트 내용이 모두 합쳐 " +
                                              std::to_string(limits_.max_workbook_bytes >> 20) +
                                              "MiB를 넘습니다. 필요한 시트만 남겨 다시 저장해 주세요.");
      }
      if (type == kBof) {
        ++depth;
        continue;
      }
      if (type == kEof) {
        if (--depth == 0) return;
        continue;
      }
      if (depth > 1) continue;
      if (type == kString) {
        if (pending_string) {
          std::string text;
          try {
            FragmentReader reader(cursor.with_continues());
            text = reader.unicode_string();
          } catch (const FragmentReader::Truncated&) {
            fail_damaged("시트 '" + sheet.name + "'의 수식 결과 문자열이 잘려 있습니다");
          }
          place(pending_row, pending_column, std::move(text));
          pending_string = false;
        }
        continue;
      }
      switch (type) {
        case kLabelSst: {
          need(data, 10);
          const uint32_t index = u32(data, 6);
          if (index >= shared_strings_.size()) {
            fail_damaged("시트 '" + sheet.name + "'의 셀이 없는 공유 문자열(" + std::to_string(index) + "번)을 가리킵니다");
          }
          place(u16(data, 0), u16(data, 2), shared_strings_[index]);
          break;
        }
        case kLabel:
        case kRString: {
          need(data, 6);
          const size_t row = u16(data, 0), column = u16(data, 2);
          std::vector<std::string_view> fragments = cursor.with_continues();
          fragments[0] = fragments[0].substr(6);
          try {
            FragmentReader reader(std::move(fragments));
            // RSTRING carries its runs after the text, outside the string's options.
            place(row, column, reader.unicode_string());
          } catch (const FragmentReader::Truncated&) {
            fail_damaged("시트 '" + sheet.name + "'의 문자열 셀이 잘려 있습니다");
          }
          break;
        }
        case kNumber:
          need(data, 14);
          place(u16(data, 0), u16(data, 2), number_cell(u16(data, 4), f64(data, 6)));
          break;
        case kRk:
          need(data, 10);
          place(u16(data, 0), u16(data, 2), number_cell(u16(data, 4), rk_value(u32(data, 6))));
          break;
        case kMulRk: {
          need(data, 6);
          const size_t row = u16(data, 0);
          const size_t first = u16(data, 2);
          const size_t count = (data.size() - 6) / 6;
          for (size_t k = 0; k < count; ++k) {
            const size_t at = 4 + 6 * k;
            place(row, first + k, number_cell(u16(data, at), rk_value(u32(data, at + 2))));
          }
          break;
        }
        case kBoolErr:
          need(data, 8);
          // Error values (#DIV/0!, #N/A, ...) read as empty cells.
          place(u16(data, 0), u16(data, 2), data[7] != 0 ? std::string() : (data[6] != 0 ? "True" : "False"));
          break;
        case kFormula: {
          need(data, 14);
          const size_t row = u16(data, 0), column = u16(data, 2);
          pending_string = false;
          if (u16(data, 12) != 0xFFFF) {
            place(row, column, number_cell(u16(data, 4), f64(data, 6)));
            break;
          }
          switch (static_cast<uint8_t>(data[6])) {
            case 0:  // text: the STRING record that follows holds it
              pending_string = true;
              pending_row = row;
              pending_column = column;
              break;
            case 1:
              place(row, column, data[8] != 0 ? "True" : "False");
              break;
            default:  // an error or the empty text
              place(row, column, std::string());
              break;
          }
          break;
        }
        case kMergedCells: {
          need(data, 2);
          const size_t count = std::min<size_t>(u16(data, 0), (data.size() - 2) / 8);
          for (size_t k = 0; k < count; ++k) {
            const size_t at = 2 + 8 * k;
            builder.add_merged_range(MergedRange{u16(data, at), u16(data, at + 4), u16(data, at + 2), u16(data, at + 6)});
          }
          break;
        }
        default:
          break;
      }
    }
    fail_damaged("시트 '" + sheet.name + "'이(가) 끝나지 않고 끊겼습니다");
  }

  ReadLimits limits_;
  std::string bytes_, stream_;
  std::vector<std::string> names_;
  std::vector<SheetInfo> sheets_;
  std::vector<std::string> shared_strings_;
  std::unordered_map<uint16_t, std::string> format_codes_;
  std::vector<uint16_t> xf_formats_;
  std::vector<NumberStyle> styles_;
  bool date1904_ = false;
  uint64_t walked_ = 0;  // record bytes of all sheets read so far
};

}  // namespace

std::unique_ptr<WorkbookSource> open_xls(const std::filesystem::path& file, const ReadLimits& limits) {
  return std::make_unique<XlsSource>(file, limits);
}

}  // namespace agent::platform::spreadsheet
