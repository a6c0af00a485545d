#include "agent/analyzer/reading/excel_reading.h"

#include "agent/platform/spreadsheet/workbook_reader.h"

namespace agent::analyzer {

CellGrid read_excel_raw(const std::filesystem::path& file) {
  return std::move(platform::read_sheet(file, size_t{0}).rows);
}

HeaderTable read_excel(const std::filesystem::path& file, size_t sheet_position, std::optional<int64_t> header_row) {
  return build_header_table(std::move(platform::read_sheet(file, sheet_position).rows), header_row);
}

HeaderTable read_excel(const std::filesystem::path& file, std::string_view sheet_name,
                       std::optional<int64_t> header_row) {
  return build_header_table(std::move(platform::read_sheet(file, sheet_name).rows), header_row);
}

}  // namespace agent::analyzer
