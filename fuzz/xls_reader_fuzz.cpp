// The compound-file reader and the xls (BIFF8) reader on damaged files: the
// container's streams first, then the whole workbook.
#include "agent/platform/spreadsheet/compound_file.h"
#include "agent/platform/spreadsheet/workbook_reader.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  agent::fuzz::expect_only_failures("compound file", [&] {
    if (!agent::platform::spreadsheet::is_compound_file(input)) return;
    agent::platform::spreadsheet::CompoundFile container(input);
    for (const std::string& name : container.stream_names()) {
      container.has_stream(name);
      try {
        container.read_stream(name, 16u << 20);
      } catch (const agent::Failure&) {
        // A damaged stream is refused; the others may still be read.
      }
    }
  });
  const auto file = agent::fuzz::write_scratch_file("input.xls", input);
  agent::platform::ReadLimits limits;
  limits.max_grid_cells = limits.max_workbook_cells = 4'000'000;
  agent::fuzz::expect_only_failures("xls reader", [&] { agent::platform::read_all_sheets(file, limits); });
  return 0;
}
