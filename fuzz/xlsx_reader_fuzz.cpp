// The xlsx reader on damaged workbooks. An input that starts with "PK" is a
// whole file; any other input is a list of parts ("@@ <part name>" lines,
// each followed by the part's content) packed into a zip here, so that the
// fuzzer works on the XML itself rather than on compressed bytes.
#include <zip.h>

#include <string>
#include <vector>

#include "agent/platform/spreadsheet/workbook_reader.h"
#include "fuzz_support.h"

namespace {

struct Part {
  std::string name, content;
};

std::vector<Part> parts_of(std::string_view text) {
  std::vector<Part> parts;
  size_t at = 0;
  while (at < text.size()) {
    size_t line_end = text.find('\n', at);
    if (line_end == std::string_view::npos) line_end = text.size();
    const std::string_view line = text.substr(at, line_end - at);
    if (line.rfind("@@ ", 0) == 0) {
      parts.push_back({std::string(line.substr(3)), ""});
    } else if (!parts.empty()) {
      parts.back().content.append(line.data(), line.size());
      if (line_end < text.size()) parts.back().content += '\n';
    }
    at = line_end + 1;
  }
  return parts;
}

void write_zip(const std::filesystem::path& file, const std::vector<Part>& parts) {
  int error = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) return;
  for (const Part& part : parts) {
    zip_source_t* source = zip_source_buffer(archive, part.content.data(), part.content.size(), 0);
    if (source == nullptr) continue;
    const zip_int64_t index = zip_file_add(archive, part.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      continue;
    }
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  zip_close(archive);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::filesystem::path file;
  if (input.rfind("PK", 0) == 0) {
    file = agent::fuzz::write_scratch_file("input.xlsx", input);
  } else {
    file = agent::fuzz::scratch() / "input.xlsx";
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    write_zip(file, parts_of(input));
    if (!std::filesystem::exists(file)) return 0;
  }
  // Bounds a little below the defaults, so that a file asking for the
  // largest grid the reader allows stays inside libFuzzer's memory limit.
  agent::platform::ReadLimits limits;
  limits.max_grid_cells = limits.max_workbook_cells = 4'000'000;
  agent::fuzz::expect_only_failures("xlsx reader", [&] { agent::platform::read_all_sheets(file, limits); });
  return 0;
}
