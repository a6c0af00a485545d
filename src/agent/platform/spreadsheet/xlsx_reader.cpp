// The xlsx reader: SpreadsheetML parts streamed from the zip through expat.
//
// The workbook part is found through the package relationships, the sheets
// through the workbook's relationships, so files whose parts have unusual
// names (or whose sheet order differs from their part numbering) read the
// same as Excel's own. Shared strings and styles are read once, when the
// first sheet is read.
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "agent/core/failure.h"
#include "agent/platform/spreadsheet/cell_text.h"
#include "agent/platform/spreadsheet/grid_builder.h"
#include "agent/platform/spreadsheet/workbook_source.h"
#include "agent/platform/spreadsheet/xml_part_reader.h"

namespace agent::platform::spreadsheet {
namespace {

[[noreturn]] void fail_not_workbook() {
  throw Failure(FailureKind::input,
                "엑셀 통합 문서가 아닙니다: Office 파일이지만 엑셀 시트가 들어 있지 않습니다 "
                "(워드나 파워포인트 문서일 수 있습니다). xlsx나 xls 파일을 올려 주세요.");
}

[[noreturn]] void fail_structure(const std::string& detail) {
  throw Failure(FailureKind::input, "xlsx 파일의 구조가 올바르지 않습니다: " + detail + ". 파일이 손상되었을 수 있습니다.");
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// ---- relationships -------------------------------------------------------

struct Relationship {
  std::string id, type, target;
  bool external = false;
};

class RelationshipsHandler : public XmlHandler {
 public:
  std::vector<Relationship> relationships;

  void start_element(std::string_view name, const char** attributes) override {
    if (name != "Relationship") return;
    Relationship rel;
    if (const char* v = find_attribute(attributes, "Id")) rel.id = v;
    if (const char* v = find_attribute(attributes, "Type")) rel.type = v;
    if (const char* v = find_attribute(attributes, "Target")) rel.target = v;
    if (const char* v = find_attribute(attributes, "TargetMode")) rel.external = std::strcmp(v, "External") == 0;
    relationships.push_back(std::move(rel));
  }
  void end_element(std::string_view) override {}
  void characters(std::string_view) override {}
};

// "xl/_rels/workbook.xml.rels" for "xl/workbook.xml".
std::string relationships_part(std::string_view part) {
  const size_t slash = part.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? std::string_view() : part.substr(0, slash + 1);
  const std::string_view file = slash == std::string_view::npos ? part : part.substr(slash + 1);
  return std::string(folder) + "_rels/" + std::string(file) + ".rels";
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int value = 0;
      auto [ptr, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
      if (ec == std::errc() && ptr == text.data() + i + 3) {
        out += static_cast<char>(value);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The part a relationship target names, relative to the source part's
// folder unless it starts with "/". "." and ".." segments are resolved and
// never climb above the package root.
std::string resolve_target(std::string_view source_part, std::string_view target) {
  std::string path;
  const std::string decoded = percent_decode(target);
  if (!decoded.empty() && decoded[0] == '/') {
    path = decoded.substr(1);
  } else {
    const size_t slash = source_part.rfind('/');
    path = (slash == std::string_view::npos ? std::string() : std::string(source_part.substr(0, slash + 1))) + decoded;
  }
  std::vector<std::string> segments;
  size_t begin = 0;
  while (begin <= path.size()) {
    size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    const std::string segment = path.substr(begin, end - begin);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    begin = end + 1;
  }
  std::string out;
  for (const auto& segment : segments) {
    if (!out.empty()) out += '/';
    out += segment;
  }
  return out;
}

// ---- workbook --------------------------------------------------------------

struct SheetEntry {
  std::string name, relationship_id;
};

class WorkbookHandler : public XmlHandler {
 public:
  std::vector<SheetEntry> sheets;
  bool date1904 = false;

  void start_element(std::string_view name, const char** attributes) override {
    // The package's main document may be a Word or PowerPoint document,
    // which is a zip of the same kind: only a <workbook> root is one of ours.
    if (!root_seen_) {
      root_seen_ = true;
      if (name != "workbook") fail_not_workbook();
    }
    if (name == "sheet") {
      SheetEntry entry;
      const char* sheet_name = find_attribute(attributes, "name");
      const char* id = find_attribute(attributes, "id");
      if (!sheet_name || !id) fail_structure("시트 목록에 이름이나 연결 정보가 없는 시트가 있습니다");
      entry.name = sheet_name;
      entry.relationship_id = id;
      sheets.push_back(std::move(entry));
    } else if (name == "workbookPr") {
      if (const char* v = find_attribute(attributes, "date1904")) {
        date1904 = std::strcmp(v, "1") == 0 || std::strcmp(v, "true") == 0;
      }
    }
  }
  void end_element(std::string_view) override {}
  void characters(std::string_view) override {}

 private:
  bool root_seen_ = false;
};

// ---- styles ----------------------------------------------------------------

class StylesHandler : public XmlHandler {
 public:
  std::vector<uint32_t> cell_format_ids;             // per cellXfs entry
  std::unordered_map<uint32_t, std::string> codes;  // numFmts entries

  void start_element(std::string_view name, const char** attributes) override {
    ++depth_;
    if (depth_ == 2 && name == "numFmts") in_formats_ = true;
    if (depth_ == 2 && name == "cellXfs") in_cell_xfs_ = true;
    if (in_formats_ && depth_ == 3 && name == "numFmt") {
      const char* id = find_attribute(attributes, "numFmtId");
      const char* code = find_attribute(attributes, "formatCode");
      if (id && code) codes[parse_id(id)] = code;
    } else if (in_cell_xfs_ && depth_ == 3 && name == "xf") {
      const char* id = find_attribute(attributes, "numFmtId");
      cell_format_ids.push_back(id ? parse_id(id) : 0);
    }
  }
  void end_element(std::string_view) override {
    if (depth_ == 2) in_formats_ = in_cell_xfs_ = false;
    --depth_;
  }
  void characters(std::string_view) override {}

 private:
  static uint32_t parse_id(const char* text) {
    uint32_t value = 0;
    std::from_chars(text, text + std::strlen(text), value);
    return value;
  }
  size_t depth_ = 0;
  bool in_formats_ = false, in_cell_xfs_ = false;
};

// ---- shared strings --------------------------------------------------------

// Each <si> is plain <t> text or rich-text runs <r><t>; the runs are joined.
// Phonetic runs <rPh> (furigana over Japanese text) are not part of the value.
class SharedStringsHandler : public XmlHandler {
 public:
  std::vector<std::string> strings;

  void start_element(std::string_view name, const char**) override {
    if (name == "si") {
      in_item_ = true;
      current_.clear();
    } else if (name == "rPh") {
      ++phonetic_depth_;
    } else if (name == "t" && in_item_ && phonetic_depth_ == 0) {
      in_text_ = true;
    }
  }
  void end_element(std::string_view name) override {
    if (name == "t") {
      in_text_ = false;
    } else if (name == "rPh") {
      --phonetic_depth_;
    } else if (name == "si") {
      decode_ooxml_escapes(current_);
      strings.push_back(std::move(current_));
      current_.clear();
      in_item_ = false;
    }
  }
  void characters(std::string_view text) override {
    if (in_text_) current_.append(text);
  }

 private:
  std::string current_;
  bool in_item_ = false, in_text_ = false;
  int phonetic_depth_ = 0;
};

// ---- cell references -------------------------------------------------------

// Parses "B12" into 0-based (row, column); false when it is no cell reference
// inside Excel's sheet size.
bool parse_cell_reference(std::string_view ref, size_t& row, size_t& column) {
  size_t i = 0;
  size_t col = 0;
  while (i < ref.size() && ref[i] == '$') ++i;
  const size_t letters_begin = i;
  while (i < ref.size()) {
    char c = ref[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') break;
    col = col * 26 + static_cast<size_t>(c - 'A' + 1);
    if (col > kMaxSheetColumns) return false;
    ++i;
  }
  if (i == letters_begin) return false;
  if (i < ref.size() && ref[i] == '$') ++i;
  size_t r = 0;
  const size_t digits_begin = i;
  while (i < ref.size() && ref[i] >= '0' && ref[i] <= '9') {
    r = r * 10 + static_cast<size_t>(ref[i] - '0');
    if (r > kMaxSheetRows) return false;
    ++i;
  }
  if (i == digits_begin || i != ref.size() || r == 0) return false;
  row = r - 1;
  column = col - 1;
  return true;
}

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' || text.front() == '\r')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// ---- worksheet ---------------------------------------------------------------

struct SheetContext {
  const std::vector<std::string>* shared_strings;
  const std::vector<NumberStyle>* styles;  // per cellXfs index
  bool date1904;
};

class WorksheetHandler : public XmlHandler {
 public:
  WorksheetHandler(GridBuilder& builder, const SheetContext& context, const std::string& part)
      : builder_(builder), context_(context), part_(part) {}

  void start_element(std::string_view name, const char** attributes) override {
    if (in_cell_) {
      if (name == "v") {
        in_value_ = true;
      } else if (name == "is") {
        in_inline_ = true;
      } else if (in_inline_) {
        if (name == "rPh") ++phonetic_depth_;
        else if (name == "t" && phonetic_depth_ == 0) in_inline_text_ = true;
      }
      return;
    }
    if (name == "c") {
      start_cell(attributes);
    } else if (name == "row") {
      const char* r = find_attribute(attributes, "r");
      if (r) {
        size_t number = 0;
        auto [ptr, ec] = std::from_chars(r, r + std::strlen(r), number);
        if (ec != std::errc() || number == 0 || number > kMaxSheetRows) {
          fail_structure(part_ + "의 행 번호가 올바르지 않습니다 (" + std::string(r) + ")");
        }
        row_ = number - 1;
      } else {
        row_ = next_row_;
      }
      next_row_ = row_ + 1;
      next_column_ = 0;
    } else if (name == "mergeCell") {
      add_merge(find_attribute(attributes, "ref"));
    }
  }

  void end_element(std::string_view name) override {
    if (!in_cell_) return;
    if (name == "c") {
      finish_cell();
    } else if (name == "v") {
      in_value_ = false;
    } else if (name == "is") {
      in_inline_ = false;
    } else if (name == "rPh") {
      --phonetic_depth_;
    } else if (name == "t") {
      in_inline_text_ = false;
    }
  }

  void characters(std::string_view text) override {
    if (in_value_) value_.append(text);
    else if (in_inline_text_) inline_.append(text);
  }

 private:
  enum class CellType { number, shared, inline_string, formula_string, boolean, error, date };

  void start_cell(const char** attributes) {
    in_cell_ = true;
    value_.clear();
    inline_.clear();
    type_ = CellType::number;
    style_ = 0;
    const char* ref = nullptr;
    for (size_t i = 0; attributes[i]; i += 2) {
      // The hot path: one-letter names without a prefix, compared directly.
      const char* raw = attributes[i];
      const char letter = raw[0] != '\0' && raw[1] == '\0' ? raw[0] : local_name(raw).size() == 1 ? local_name(raw)[0] : '\0';
      const char* value = attributes[i + 1];
      if (letter == 'r') {
        ref = value;
      } else if (letter == 's') {
        style_ = style_index(value);
      } else if (letter == 't') {
        if (std::strcmp(value, "s") == 0) type_ = CellType::shared;
        else if (std::strcmp(value, "inlineStr") == 0) type_ = CellType::inline_string;
        else if (std::strcmp(value, "str") == 0) type_ = CellType::formula_string;
        else if (std::strcmp(value, "b") == 0) type_ = CellType::boolean;
        else if (std::strcmp(value, "e") == 0) type_ = CellType::error;
        else if (std::strcmp(value, "d") == 0) type_ = CellType::date;
      }
    }
    if (ref) {
      size_t length = 0;  // a few bytes: counted here, not by strlen
      while (ref[length] != '\0') ++length;
      if (!parse_cell_reference(std::string_view(ref, length), cell_row_, cell_column_)) {
        fail_structure(part_ + "의 셀 위치가 올바르지 않습니다 (" + std::string(ref) + ")");
      }
    } else {
      // Cells without a reference follow the previous cell of their row.
      cell_row_ = row_;
      cell_column_ = next_column_;
      if (cell_column_ >= kMaxSheetColumns) fail_structure(part_ + "의 한 행에 열이 너무 많습니다");
    }
    next_column_ = cell_column_ + 1;
  }

  // The style index of s="..": its leading digits, 0 when there are none or
  // too many (as from_chars leaves it).
  static size_t style_index(const char* value) {
    size_t index = 0;
    for (const char* p = value; *p >= '0' && *p <= '9'; ++p) {
      const size_t digit = static_cast<size_t>(*p - '0');
      if (index > (SIZE_MAX - digit) / 10) return 0;
      index = index * 10 + digit;
    }
    return index;
  }

  void finish_cell() {
    in_cell_ = in_value_ = in_inline_ = in_inline_text_ = false;
    phonetic_depth_ = 0;
    std::string text;
    switch (type_) {
      case CellType::shared: {
        const std::string_view v = trim_ascii(value_);
        if (v.empty()) break;
        size_t index = 0;
        auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), index);
        const auto& strings = *context_.shared_strings;
        if (ec != std::errc() || ptr != v.data() + v.size() || index >= strings.size()) {
          fail_structure(part_ + "의 셀이 없는 공유 문자열(" + std::string(v) + "번)을 가리킵니다");
        }
        builder_.set_cell(cell_row_, cell_column_, std::string_view(strings[index]));
        return;
      }
      case CellType::inline_string:
        text = std::move(inline_);
        decode_ooxml_escapes(text);
        break;
      case CellType::formula_string:
        text = std::move(value_);
        decode_ooxml_escapes(text);
        break;
      case CellType::boolean: {
        const std::string_view v = trim_ascii(value_);
        if (v == "1" || v == "true") text = "True";
        else if (v == "0" || v == "false") text = "False";
        break;
      }
      case CellType::error:
        break;
      case CellType::date:
        text = iso_date_text(trim_ascii(value_));
        break;
      case CellType::number: {
        std::string_view v = trim_ascii(value_);
        // xsd:double allows a leading "+", which from_chars does not.
        if (v.size() > 1 && v[0] == '+' && v[1] != '-' && v[1] != '+') v.remove_prefix(1);
        if (v.empty()) break;
        const auto& styles = *context_.styles;
        const NumberStyle style = style_ < styles.size() ? styles[style_] : NumberStyle::plain;
        if (style == NumberStyle::plain && is_number_text(v)) {
          builder_.set_cell(cell_row_, cell_column_, v);  // most stored numbers: already their cell text
          return;
        }
        double number = 0;
        auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), number);
        if (ec != std::errc() || ptr != v.data() + v.size()) {
          text = std::string(v);  // not a number after all: keep what is stored
          break;
        }
        text = style == NumberStyle::plain ? number_text(number) : serial_date_text(number, style, context_.date1904);
        break;
      }
    }
    builder_.set_cell(cell_row_, cell_column_, std::move(text));
  }

  void add_merge(const char* ref) {
    if (!ref) return;
    const std::string_view text(ref);
    const size_t colon = text.find(':');
    MergedRange range{};
    const std::string_view first = text.substr(0, colon);
    const std::string_view last = colon == std::string_view::npos ? first : text.substr(colon + 1);
    if (!parse_cell_reference(first, range.first_row, range.first_column) ||
        !parse_cell_reference(last, range.last_row, range.last_column)) {
      fail_structure(part_ + "의 병합 범위가 올바르지 않습니다 (" + std::string(text) + ")");
    }
    builder_.add_merged_range(range);
  }

  GridBuilder& builder_;
  const SheetContext& context_;
  const std::string& part_;
  size_t row_ = 0, next_row_ = 0, next_column_ = 0;
  size_t cell_row_ = 0, cell_column_ = 0;
  bool in_cell_ = false, in_value_ = false, in_inline_ = false, in_inline_text_ = false;
  int phonetic_depth_ = 0;
  CellType type_ = CellType::number;
  size_t style_ = 0;
  std::string value_, inline_;
};

// ---- the source ------------------------------------------------------------

class XlsxSource : public WorkbookSource {
 public:
  XlsxSource(const std::filesystem::path& file, const ReadLimits& limits) : package_(file, limits), limits_(limits) {
    open();
  }
  XlsxSource(std::string_view bytes, const ReadLimits& limits) : package_(bytes, limits), limits_(limits) { open(); }

 private:
  void open() {
    workbook_part_ = find_workbook_part();
    const size_t dot = workbook_part_.rfind('.');
    std::string extension = dot == std::string::npos ? std::string() : workbook_part_.substr(dot);
    for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (extension == ".bin") {
      throw Failure(FailureKind::input,
                    "Excel 바이너리 통합 문서(xlsb)는 읽을 수 없습니다. 엑셀에서 'Excel 통합 문서(xlsx)'로 "
                    "다시 저장해 올려 주세요.");
    }
    WorkbookHandler workbook;
    package_.parse_part(workbook_part_, workbook);
    date1904_ = workbook.date1904;

    const std::string rels_part = relationships_part(workbook_part_);
    std::vector<Relationship> rels;
    if (package_.has_part(rels_part)) {
      RelationshipsHandler handler;
      package_.parse_part(rels_part, handler);
      rels = std::move(handler.relationships);
    }
    for (const auto& rel : rels) {
      if (rel.external) continue;
      if (ends_with(rel.type, "/sharedStrings")) shared_strings_part_ = resolve_target(workbook_part_, rel.target);
      if (ends_with(rel.type, "/styles")) styles_part_ = resolve_target(workbook_part_, rel.target);
    }
    // Only worksheets are listed, as spreadsheet programs and their libraries
    // count sheets: chart sheets, dialog sheets and macro sheets stand in the
    // same <sheets> list under relationships of other types, and would shift
    // every index. A sheet without its relationship stays listed, so that
    // reading it says what is missing.
    for (const auto& sheet : workbook.sheets) {
      std::string part;
      bool worksheet = true;
      for (const auto& rel : rels) {
        if (rel.id != sheet.relationship_id || rel.external) continue;
        part = resolve_target(workbook_part_, rel.target);
        worksheet = ends_with(rel.type, "/worksheet");
      }
      if (!worksheet) continue;
      names_.push_back(sheet.name);
      sheet_parts_.push_back(std::move(part));
    }
  }

 public:
  const std::vector<std::string>& sheet_names() const override { return names_; }

  SheetGrid read_sheet(size_t position, uint64_t workbook_cells_left) override {
    load_shared_parts();
    const std::string& part = sheet_parts_.at(position);
    if (part.empty() || !package_.has_part(part)) {
      fail_structure("시트 '" + names_[position] + "'의 내용이 파일에 없습니다");
    }
    GridBuilder builder(names_[position], limits_, workbook_cells_left);
    const SheetContext context{&shared_strings_, &styles_, date1904_};
    WorksheetHandler handler(builder, context, part);
    package_.parse_part(part, handler, ZipPackage::PartReader::scanner);
    return builder.finish();
  }

 private:
  std::string find_workbook_part() {
    if (package_.has_part("_rels/.rels")) {
      RelationshipsHandler handler;
      package_.parse_part("_rels/.rels", handler);
      for (const auto& rel : handler.relationships) {
        if (!rel.external && ends_with(rel.type, "/officeDocument")) {
          std::string part = resolve_target("", rel.target);
          if (package_.has_part(part)) return part;
        }
      }
    }
    if (package_.has_part("xl/workbook.xml")) return "xl/workbook.xml";
    throw Failure(FailureKind::input,
                  "엑셀 통합 문서가 아닙니다: zip 파일 안에 통합 문서(xl/workbook.xml)가 없습니다. "
                  "xlsx나 xls로 저장한 파일을 올려 주세요.");
  }

  void load_shared_parts() {
    if (loaded_) return;
    if (!shared_strings_part_.empty() && package_.has_part(shared_strings_part_)) {
      SharedStringsHandler handler;
      package_.parse_part(shared_strings_part_, handler, ZipPackage::PartReader::scanner);
      shared_strings_ = std::move(handler.strings);
    }
    if (!styles_part_.empty() && package_.has_part(styles_part_)) {
      StylesHandler handler;
      package_.parse_part(styles_part_, handler);
      for (uint32_t id : handler.cell_format_ids) {
        auto code = handler.codes.find(id);
        styles_.push_back(code == handler.codes.end() ? builtin_number_style(id) : format_code_style(code->second));
      }
    }
    loaded_ = true;
  }

  ZipPackage package_;
  ReadLimits limits_;
  std::string workbook_part_, shared_strings_part_, styles_part_;
  std::vector<std::string> names_, sheet_parts_;
  bool date1904_ = false;
  bool loaded_ = false;
  std::vector<std::string> shared_strings_;
  std::vector<NumberStyle> styles_;
};

}  // namespace

std::unique_ptr<WorkbookSource> open_xlsx(const std::filesystem::path& file, const ReadLimits& limits) {
  return std::make_unique<XlsxSource>(file, limits);
}

std::unique_ptr<WorkbookSource> open_xlsx_in_memory(std::string_view bytes, const ReadLimits& limits) {
  return std::make_unique<XlsxSource>(bytes, limits);
}

}  // namespace agent::platform::spreadsheet
