// CompoundFile: the streams of an OLE compound file (the container of xls
// workbooks and of password-protected Office files).
//
// Small and strict on purpose: it reads the sector allocation table, the
// mini stream and the directory of a file held in memory, follows every
// chain with a step bound (so a looping chain cannot spin) and fails with a
// Korean message on anything it cannot account for. Only the streams at the
// top level of the file are offered, which is all a workbook needs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace agent::platform::spreadsheet {

// True when `bytes` starts with the compound-file signature D0 CF 11 E0 A1 B1 1A E1.
bool is_compound_file(std::string_view bytes);

class CompoundFile {
 public:
  // Reads the header, allocation tables and directory of `bytes`, which must
  // stay alive and unchanged while this object is used. Throws
  // Failure(input) when the file is damaged or truncated.
  explicit CompoundFile(std::string_view bytes);

  // Names of the streams at the top level, in directory order.
  std::vector<std::string> stream_names() const;

  // Whether a top-level stream of this name exists (names compare without
  // case, as the format says).
  bool has_stream(std::string_view name) const;

  // The content of a top-level stream. Throws Failure(input) when it is
  // missing, larger than `max_bytes` or damaged.
  std::string read_stream(std::string_view name, uint64_t max_bytes) const;

 private:
  struct Entry {
    std::string name;  // UTF-8
    uint8_t type = 0;  // 1 storage, 2 stream, 5 root
    uint32_t left = 0, right = 0, child = 0;
    uint32_t start = 0;
    uint64_t size = 0;
  };

  std::string read_chain(uint32_t start, uint64_t size, bool mini) const;
  const Entry* find(std::string_view name) const;

  std::string_view bytes_;
  uint32_t sector_size_ = 512;
  uint32_t mini_cutoff_ = 4096;
  std::vector<uint32_t> fat_, mini_fat_;
  std::vector<Entry> entries_;
  std::vector<uint32_t> top_level_;  // indices into entries_
  std::string mini_stream_;
};

}  // namespace agent::platform::spreadsheet
