// WorkbookSource: one opened workbook file, whatever its format.
//
// workbook_reader.cpp picks the format from the file's first bytes and asks
// the matching source for names and sheets. A source reads its file lazily
// and is used by one thread. Internal to the spreadsheet readers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/platform/spreadsheet/workbook_reader.h"

namespace agent::platform::spreadsheet {

class WorkbookSource {
 public:
  virtual ~WorkbookSource() = default;
  // Sheet names in workbook order.
  virtual const std::vector<std::string>& sheet_names() const = 0;
  // The sheet at `position`, which is below sheet_names().size(). With
  // `workbook_cells_left`, the cells that the sheets read before it leave of
  // the workbook's budget (see GridBuilder).
  virtual SheetGrid read_sheet(size_t position, uint64_t workbook_cells_left = UINT64_MAX) = 0;
};

// Opens an xlsx (zip) workbook. Throws Failure(input) when it is damaged.
std::unique_ptr<WorkbookSource> open_xlsx(const std::filesystem::path& file, const ReadLimits& limits);

// Opens an xlsx workbook held in memory; `bytes` must outlive the source.
// Nothing is written to disk. Throws Failure(input) when it is damaged.
std::unique_ptr<WorkbookSource> open_xlsx_in_memory(std::string_view bytes, const ReadLimits& limits);

// Opens an xls (OLE compound file) workbook. Throws Failure(input) when it
// is damaged, encrypted, of a format older than BIFF8 or not a workbook.
std::unique_ptr<WorkbookSource> open_xls(const std::filesystem::path& file, const ReadLimits& limits);

}  // namespace agent::platform::spreadsheet
