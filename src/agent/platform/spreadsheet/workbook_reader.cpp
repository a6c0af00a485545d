#include "agent/platform/spreadsheet/workbook_reader.h"

#include <cstring>
#include <fstream>

#include "agent/core/failure.h"
#include "agent/platform/spreadsheet/compound_file.h"
#include "agent/platform/spreadsheet/workbook_source.h"

namespace agent::platform {
namespace {

using spreadsheet::WorkbookSource;

std::unique_ptr<WorkbookSource> open_workbook(const std::filesystem::path& file, const ReadLimits& limits) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Failure(FailureKind::input, "파일을 열 수 없습니다. 파일이 있는지, 다른 프로그램이 쓰고 있지 않은지 확인해 주세요.");
  char head[8] = {};
  in.read(head, sizeof head);
  const std::string_view magic(head, static_cast<size_t>(in.gcount()));
  in.close();
  // An empty zip archive (PK 05 06) goes to the xlsx reader too, which then
  // says what is missing from it.
  if (magic.size() >= 4 && (std::memcmp(head, "PK\x03\x04", 4) == 0 || std::memcmp(head, "PK\x05\x06", 4) == 0)) {
    return spreadsheet::open_xlsx(file, limits);
  }
  if (spreadsheet::is_compound_file(magic)) return spreadsheet::open_xls(file, limits);
  throw Failure(FailureKind::input,
                "엑셀 파일(xlsx, xls)이 아닙니다: 파일 내용을 통합 문서로 읽을 수 없습니다. "
                "CSV나 한글 문서라면 엑셀에서 'Excel 통합 문서(xlsx)'로 저장해 올려 주세요.");
}

std::string joined_names(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

}  // namespace

std::vector<std::string> read_sheet_names(const std::filesystem::path& file, const ReadLimits& limits) {
  return open_workbook(file, limits)->sheet_names();
}

SheetGrid read_sheet(const std::filesystem::path& file, size_t position, const ReadLimits& limits) {
  auto source = open_workbook(file, limits);
  const size_t count = source->sheet_names().size();
  if (position >= count) {
    throw Failure(FailureKind::input, std::to_string(position) + "번 시트가 없습니다: 이 파일의 시트는 " +
                                          std::to_string(count) + "개입니다 (0번부터 셉니다).");
  }
  return source->read_sheet(position);
}

SheetGrid read_sheet(const std::filesystem::path& file, std::string_view name, const ReadLimits& limits) {
  auto source = open_workbook(file, limits);
  const auto& names = source->sheet_names();
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return source->read_sheet(i);
  }
  throw Failure(FailureKind::input, "'" + std::string(name) + "' 시트를 찾을 수 없습니다. 이 파일의 시트: " +
                                        (names.empty() ? std::string("(없음)") : joined_names(names)));
}

namespace {

// Every sheet of an opened workbook, the cells counted against one budget.
std::vector<SheetGrid> read_every_sheet(WorkbookSource& source, const ReadLimits& limits) {
  std::vector<SheetGrid> sheets;
  uint64_t cells = 0;
  for (size_t i = 0; i < source.sheet_names().size(); ++i) {
    const uint64_t left = limits.max_workbook_cells > cells ? limits.max_workbook_cells - cells : 0;
    sheets.push_back(source.read_sheet(i, left));
    const auto& rows = sheets.back().rows;
    cells += rows.empty() ? 0 : uint64_t{rows.size()} * rows.front().size();
  }
  return sheets;
}

}  // namespace

std::vector<SheetGrid> read_all_sheets(const std::filesystem::path& file, const ReadLimits& limits) {
  return read_every_sheet(*open_workbook(file, limits), limits);
}

std::vector<SheetGrid> read_all_xlsx_sheets_in_memory(std::string_view bytes, const ReadLimits& limits) {
  return read_every_sheet(*spreadsheet::open_xlsx_in_memory(bytes, limits), limits);
}

}  // namespace agent::platform
