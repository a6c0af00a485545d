#include "agent/platform/spreadsheet/compound_file.h"

#include <cstring>

#include "agent/core/failure.h"
#include "agent/platform/spreadsheet/cell_text.h"

namespace agent::platform::spreadsheet {
namespace {

constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFreeSector = 0xFFFFFFFF;
constexpr uint32_t kNoStream = 0xFFFFFFFF;
constexpr char kSignature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

[[noreturn]] void fail_damaged(const std::string& detail) {
  throw Failure(FailureKind::input,
                "xls 파일이 손상되었거나 끝까지 저장되지 않았습니다: " + detail +
                    ". 엑셀에서 파일을 열어 다시 저장해 주세요.");
}

uint16_t u16(std::string_view bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}

uint32_t u32(std::string_view bytes, size_t at) {
  return static_cast<uint32_t>(u16(bytes, at)) | static_cast<uint32_t>(u16(bytes, at + 2)) << 16;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

bool is_compound_file(std::string_view bytes) {
  return bytes.size() >= 8 && std::memcmp(bytes.data(), kSignature, 8) == 0;
}

CompoundFile::CompoundFile(std::string_view bytes) : bytes_(bytes) {
  if (bytes.size() < 512 || !is_compound_file(bytes)) fail_damaged("파일 머리 부분이 없습니다");
  if (u16(bytes, 0x1C) != 0xFFFE) fail_damaged("파일 머리 부분이 올바르지 않습니다");
  const uint16_t shift = u16(bytes, 0x1E);
  if (shift != 9 && shift != 12) fail_damaged("섹터 크기가 올바르지 않습니다");
  sector_size_ = 1u << shift;
  mini_cutoff_ = u32(bytes, 0x38);
  if (u16(bytes, 0x20) != 6) fail_damaged("작은 섹터 크기가 올바르지 않습니다");

  // Sectors that the file holds, counting a last partial one.
  const uint64_t sector_count = bytes.size() <= sector_size_ ? 0 : (bytes.size() - sector_size_ + sector_size_ - 1) / sector_size_;
  const uint32_t per_sector = sector_size_ / 4;
  auto sector = [&](uint32_t n) -> std::string_view {
    if (n >= sector_count) fail_damaged("파일이 중간에 끊겼습니다");
    const uint64_t offset = (uint64_t{n} + 1) * sector_size_;
    return bytes_.substr(offset, sector_size_);
  };

  // The FAT sectors are listed by the header's 109 slots, then by a chain of
  // DIFAT sectors whose last slot names the next one.
  std::vector<uint32_t> fat_sectors;
  const uint32_t fat_sector_count = u32(bytes, 0x2C);
  if (fat_sector_count > sector_count) fail_damaged("할당표 크기가 파일보다 큽니다");
  for (uint32_t i = 0; i < 109 && fat_sectors.size() < fat_sector_count; ++i) {
    const uint32_t n = u32(bytes, 0x4C + 4 * i);
    if (n == kFreeSector) break;
    fat_sectors.push_back(n);
  }
  uint32_t difat = u32(bytes, 0x44);
  for (uint64_t steps = 0; fat_sectors.size() < fat_sector_count && difat != kEndOfChain && difat != kFreeSector;
       ++steps) {
    if (steps > sector_count) fail_damaged("할당표 목록이 끝없이 이어집니다");
    const std::string_view data = sector(difat);
    if (data.size() < sector_size_) fail_damaged("파일이 중간에 끊겼습니다");
    for (uint32_t i = 0; i + 1 < per_sector && fat_sectors.size() < fat_sector_count; ++i) {
      const uint32_t n = u32(data, 4 * i);
      if (n == kFreeSector) continue;
      fat_sectors.push_back(n);
    }
    difat = u32(data, sector_size_ - 4);
  }
  fat_.reserve(fat_sectors.size() * per_sector);
  for (uint32_t n : fat_sectors) {
    const std::string_view data = sector(n);
    if (data.size() < sector_size_) fail_damaged("파일이 중간에 끊겼습니다");
    for (uint32_t i = 0; i < per_sector; ++i) fat_.push_back(u32(data, 4 * i));
  }
  if (fat_.empty()) fail_damaged("할당표가 없습니다");

  // The directory is a chain of unknown length: follow it to its end.
  std::string directory;
  uint32_t next = u32(bytes, 0x30);
  for (uint64_t steps = 0; next != kEndOfChain; ++steps) {
    if (next >= fat_.size() || steps > fat_.size()) fail_damaged("디렉터리 연결이 올바르지 않습니다");
    const std::string_view data = sector(next);
    directory.append(data);
    directory.resize(directory.size() + (sector_size_ - data.size()), '\0');
    next = fat_[next];
  }
  for (size_t at = 0; at + 128 <= directory.size(); at += 128) {
    const std::string_view raw(directory.data() + at, 128);
    Entry entry;
    const uint16_t name_bytes = std::min<uint16_t>(u16(raw, 0x40), 64);
    for (size_t k = 0; k + 1 < name_bytes; k += 2) {
      uint32_t unit = u16(raw, k);
      if (unit == 0) break;
      if (unit >= 0xD800 && unit <= 0xDBFF && k + 3 < name_bytes) {
        const uint32_t low = u16(raw, k + 2);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          k += 2;
        }
      }
      append_utf8(entry.name, unit);
    }
    entry.type = static_cast<uint8_t>(raw[0x42]);
    entry.left = u32(raw, 0x44);
    entry.right = u32(raw, 0x48);
    entry.child = u32(raw, 0x4C);
    entry.start = u32(raw, 0x74);
    // Version 3 files leave the high half of the size undefined.
    entry.size = shift == 9 ? u32(raw, 0x78) : (uint64_t{u32(raw, 0x78)} | uint64_t{u32(raw, 0x7C)} << 32);
    entries_.push_back(std::move(entry));
  }
  if (entries_.empty() || entries_[0].type != 5) fail_damaged("루트 디렉터리가 없습니다");

  // The root's children form a binary tree through left/right siblings.
  std::vector<bool> seen(entries_.size(), false);
  std::vector<uint32_t> pending{entries_[0].child};
  while (!pending.empty()) {
    const uint32_t n = pending.back();
    pending.pop_back();
    if (n == kNoStream) continue;
    if (n >= entries_.size() || seen[n]) fail_damaged("디렉터리 구조가 올바르지 않습니다");
    seen[n] = true;
    top_level_.push_back(n);
    pending.push_back(entries_[n].right);
    pending.push_back(entries_[n].left);
  }

  // The mini stream lives in the root entry's chain; its table in a chain of its own.
  const Entry& root = entries_[0];
  if (root.size > 0 && root.start != kEndOfChain) {
    if (root.size > bytes.size()) fail_damaged("작은 스트림 크기가 파일보다 큽니다");
    mini_stream_ = read_chain(root.start, root.size, false);
  }
  std::string mini_table;
  next = u32(bytes, 0x3C);
  for (uint64_t steps = 0; next != kEndOfChain && next != kFreeSector; ++steps) {
    if (next >= fat_.size() || steps > fat_.size()) fail_damaged("작은 할당표 연결이 올바르지 않습니다");
    const std::string_view data = sector(next);
    mini_table.append(data);
    mini_table.resize(mini_table.size() + (sector_size_ - data.size()), '\0');
    next = fat_[next];
  }
  for (size_t at = 0; at + 4 <= mini_table.size(); at += 4) mini_fat_.push_back(u32(mini_table, at));
}

std::string CompoundFile::read_chain(uint32_t start, uint64_t size, bool mini) const {
  const uint32_t unit = mini ? 64 : sector_size_;
  const std::vector<uint32_t>& table = mini ? mini_fat_ : fat_;
  const std::string_view source = mini ? std::string_view(mini_stream_) : bytes_;
  if (size > uint64_t{table.size()} * unit) fail_damaged("스트림 크기가 파일보다 큽니다");
  std::string out;
  out.reserve(static_cast<size_t>(size));
  uint32_t n = start;
  for (uint64_t steps = 0; out.size() < size; ++steps) {
    if (n >= table.size() || steps > table.size()) fail_damaged("스트림 연결이 중간에 끊겼습니다");
    const uint64_t offset = mini ? uint64_t{n} * unit : (uint64_t{n} + 1) * unit;
    const uint64_t want = std::min<uint64_t>(unit, size - out.size());
    if (offset >= source.size()) fail_damaged("파일이 중간에 끊겼습니다");
    const std::string_view data = source.substr(static_cast<size_t>(offset), static_cast<size_t>(want));
    out.append(data);
    // A last sector cut short by the file's end reads as zeros, as Excel does.
    if (data.size() < want) {
      if (out.size() + (want - data.size()) < size) fail_damaged("파일이 중간에 끊겼습니다");
      out.resize(out.size() + static_cast<size_t>(want - data.size()), '\0');
    }
    n = table[n];
  }
  return out;
}

const CompoundFile::Entry* CompoundFile::find(std::string_view name) const {
  const std::string wanted = lower_ascii(name);
  for (uint32_t n : top_level_) {
    if (lower_ascii(entries_[n].name) == wanted) return &entries_[n];
  }
  return nullptr;
}

std::vector<std::string> CompoundFile::stream_names() const {
  std::vector<std::string> names;
  for (uint32_t n : top_level_) {
    if (entries_[n].type == 2) names.push_back(entries_[n].name);
  }
  return names;
}

bool CompoundFile::has_stream(std::string_view name) const {
  const Entry* entry = find(name);
  return entry && entry->type == 2;
}

std::string CompoundFile::read_stream(std::string_view name, uint64_t max_bytes) const {
  const Entry* entry = find(name);
  if (!entry || entry->type != 2) fail_damaged("'" + std::string(name) + "' 스트림이 없습니다");
  if (entry->size > max_bytes) {
    throw Failure(FailureKind::input, "xls 파일의 '" + std::string(name) + "' 스트림이 너무 큽니다: " +
                                          std::to_string(max_bytes >> 20) + "MiB를 넘습니다.");
  }
  return read_chain(entry->start, entry->size, entry->size < mini_cutoff_);
}

}  // namespace agent::platform::spreadsheet
