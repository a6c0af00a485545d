// Builders of small workbook files for the reader tests: zip packages with
// hand-written SpreadsheetML parts, and compound files holding hand-written
// BIFF8 records. Each test states exactly the bytes a producer would write,
// including ones no program at hand writes (phonetic runs, split strings,
// hostile chains).
#pragma once

#include <zip.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "agent/core/utf8.h"
#include "support/temp_folder.h"
#include "agent/core/utf8_paths.h"

namespace agent::testing {

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using Parts = std::vector<std::pair<std::string, std::string>>;

inline void write_zip(const std::filesystem::path& path, const Parts& parts) {
  int error = 0;
  // libzip reads a file name as UTF-8 (on Windows too).
  zip_t* archive = zip_open(agent::utf8_of(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("zip_open failed");
  for (const auto& [name, data] : parts) {
    zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
    if (!source || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
      throw std::runtime_error("zip_file_add failed");
    }
  }
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
}

inline const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline const char* kPackageRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";

inline std::string worksheet_xml(const std::string& body) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"") + kMainNs +
         "\" xmlns:r=\"" + kRelNs + "\">" + body + "</worksheet>";
}

inline std::string shared_strings_xml(const std::vector<std::string>& items) {
  std::string out = std::string("<?xml version=\"1.0\"?><sst xmlns=\"") + kMainNs + "\">";
  for (const auto& item : items) out += "<si>" + item + "</si>";
  return out + "</sst>";
}

// A package with the given sheets (name, worksheet part body), in order, as
// xl/worksheets/sheetN.xml, plus optional shared strings and styles parts.
inline Parts xlsx_parts(const std::vector<std::pair<std::string, std::string>>& sheets,
                        const std::vector<std::string>& shared_items = {}, const std::string& styles_xml = "") {
  Parts parts;
  parts.emplace_back("_rels/.rels", std::string("<?xml version=\"1.0\"?><Relationships xmlns=\"") + kPackageRelNs +
                                        "\"><Relationship Id=\"rId1\" Type=\"" + kRelNs +
                                        "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
  std::string workbook = std::string("<?xml version=\"1.0\"?><workbook xmlns=\"") + kMainNs + "\" xmlns:r=\"" +
                         kRelNs + "\"><sheets>";
  std::string rels = std::string("<?xml version=\"1.0\"?><Relationships xmlns=\"") + kPackageRelNs + "\">";
  for (size_t i = 0; i < sheets.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    workbook += "<sheet name=\"" + sheets[i].first + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + kRelNs + "/worksheet\" Target=\"worksheets/sheet" + n +
            ".xml\"/>";
    parts.emplace_back("xl/worksheets/sheet" + n + ".xml", worksheet_xml(sheets[i].second));
  }
  workbook += "</sheets></workbook>";
  if (!shared_items.empty()) {
    rels += std::string("<Relationship Id=\"rIdS\" Type=\"") + kRelNs +
            "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
    parts.emplace_back("xl/sharedStrings.xml", shared_strings_xml(shared_items));
  }
  if (!styles_xml.empty()) {
    rels += std::string("<Relationship Id=\"rIdT\" Type=\"") + kRelNs + "/styles\" Target=\"styles.xml\"/>";
    parts.emplace_back("xl/styles.xml", styles_xml);
  }
  rels += "</Relationships>";
  parts.emplace_back("xl/workbook.xml", workbook);
  parts.emplace_back("xl/_rels/workbook.xml.rels", rels);
  return parts;
}

// ---- little-endian bytes and BIFF8 records ----------------------------------

inline std::string le16(uint32_t v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)}; }
inline std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
inline std::string le64(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  return le32(static_cast<uint32_t>(bits)) + le32(static_cast<uint32_t>(bits >> 32));
}

inline std::string record(uint16_t type, const std::string& data) { return le16(type) + le16(data.size()) + data; }

// UTF-16LE of UTF-8 text.
inline std::string utf16(const std::string& text) {
  std::string out;
  for (char32_t c : agent::utf8_decode(text)) {
    if (c >= 0x10000) {
      c -= 0x10000;
      out += le16(0xD800 + (c >> 10)) + le16(0xDC00 + (c & 0x3FF));
    } else {
      out += le16(c);
    }
  }
  return out;
}

inline size_t utf16_units(const std::string& text) { return utf16(text).size() / 2; }

// XLUnicodeString: 16-bit count, option byte, then one byte per character
// (Latin-1 text only) or two.
inline std::string xl_string(const std::string& text, bool wide = true) {
  if (wide) return le16(utf16_units(text)) + "\x01" + utf16(text);
  return le16(text.size()) + std::string(1, '\0') + text;
}

inline std::string bof(uint16_t kind, uint16_t version = 0x0600) {
  return record(0x0809, le16(version) + le16(kind) + le16(0) + le16(0) + le32(0) + le32(0));
}
inline std::string eof() { return record(0x000A, ""); }

inline std::string cell_header(uint16_t row, uint16_t column, uint16_t xf = 0) {
  return le16(row) + le16(column) + le16(xf);
}

struct BiffSheet {
  std::string name;
  std::string records;  // between the sheet's BOF and EOF
  uint8_t kind = 0;     // BOUNDSHEET sheet type: 0 worksheet, 1 macro sheet, 2 chart, 6 module
};

// A Workbook stream: globals (BOF, `globals`, one BOUNDSHEET per sheet, EOF)
// followed by each sheet's substream.
inline std::string biff_workbook(const std::string& globals, const std::vector<BiffSheet>& sheets) {
  auto bound_sheet = [](uint32_t offset, const BiffSheet& sheet) {
    return record(0x0085, le32(offset) + std::string(1, '\0') + std::string(1, char(sheet.kind)) +
                              std::string(1, char(utf16_units(sheet.name))) + "\x01" + utf16(sheet.name));
  };
  size_t globals_size = bof(0x0005).size() + globals.size() + eof().size();
  for (const auto& sheet : sheets) globals_size += bound_sheet(0, sheet).size();
  std::string out = bof(0x0005) + globals;
  size_t offset = globals_size;
  std::string substreams;
  for (const auto& sheet : sheets) {
    out += bound_sheet(static_cast<uint32_t>(offset), sheet);
    const std::string substream = bof(0x0010) + sheet.records + eof();
    substreams += substream;
    offset += substream.size();
  }
  return out + eof() + substreams;
}

// ---- compound files ---------------------------------------------------------

// A version 3 compound file holding top-level streams. Streams are padded to
// 4096 bytes so that all live in regular sectors (no mini stream).
inline std::string compound_file(std::vector<std::pair<std::string, std::string>> streams) {
  constexpr uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFatSect = 0xFFFFFFFD;
  for (auto& [name, data] : streams) {
    if (data.size() < 4096) data.resize(4096, '\0');
  }
  std::vector<uint32_t> data_sectors;
  uint32_t total_data = 0;
  for (const auto& [name, data] : streams) {
    data_sectors.push_back(static_cast<uint32_t>((data.size() + 511) / 512));
    total_data += data_sectors.back();
  }
  const uint32_t dir_sectors = static_cast<uint32_t>((streams.size() + 1 + 3) / 4);
  uint32_t fat_sectors = 1;
  while (fat_sectors * 128 < fat_sectors + dir_sectors + total_data) ++fat_sectors;
  if (fat_sectors > 109) throw std::runtime_error("too large for this builder");

  std::vector<uint32_t> fat(fat_sectors * 128, kFree);
  for (uint32_t i = 0; i < fat_sectors; ++i) fat[i] = kFatSect;
  uint32_t next = fat_sectors;
  const uint32_t dir_start = next;
  for (uint32_t i = 0; i < dir_sectors; ++i, ++next) fat[next] = i + 1 < dir_sectors ? next + 1 : kEnd;
  std::vector<uint32_t> starts;
  for (uint32_t count : data_sectors) {
    starts.push_back(next);
    for (uint32_t i = 0; i < count; ++i, ++next) fat[next] = i + 1 < count ? next + 1 : kEnd;
  }

  std::string header = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + std::string(16, '\0') + le16(0x3E) + le16(3) +
                       le16(0xFFFE) + le16(9) + le16(6) + std::string(6, '\0') + le32(0) + le32(fat_sectors) +
                       le32(dir_start) + le32(0) + le32(4096) + le32(kEnd) + le32(0) + le32(kEnd) + le32(0);
  for (uint32_t i = 0; i < 109; ++i) header += le32(i < fat_sectors ? i : kFree);

  std::string out = header;
  for (uint32_t v : fat) out += le32(v);
  auto entry = [](const std::string& name, uint8_t type, uint32_t right, uint32_t child, uint32_t start,
                  uint32_t size) {
    std::string name16 = utf16(name) + le16(0);
    std::string e = name16 + std::string(64 - name16.size(), '\0');
    e += le16(name16.size()) + std::string(1, char(type)) + "\x01" + le32(0xFFFFFFFF) + le32(right) + le32(child);
    e += std::string(16 + 4 + 16, '\0');  // class id, state bits, times
    e += le32(start) + le32(size) + le32(0);
    return e;
  };
  std::string directory = entry("Root Entry", 5, 0xFFFFFFFF, streams.empty() ? 0xFFFFFFFF : 1, kEnd, 0);
  for (size_t i = 0; i < streams.size(); ++i) {
    const uint32_t right = i + 1 < streams.size() ? static_cast<uint32_t>(i + 2) : 0xFFFFFFFF;
    directory += entry(streams[i].first, 2, right, 0xFFFFFFFF, starts[i], static_cast<uint32_t>(streams[i].second.size()));
  }
  directory.resize(dir_sectors * 512, '\0');
  out += directory;
  for (size_t i = 0; i < streams.size(); ++i) {
    std::string data = streams[i].second;
    data.resize(data_sectors[i] * 512, '\0');
    out += data;
  }
  return out;
}

}  // namespace agent::testing
