// Zip containers made and read directly with libzip, for tests of project
// archives: hand-made archives that the agent's own exporter would never
// write (escaping names, links, sizes that lie) and a reader that checks an
// exported archive without going through the importer.
#pragma once

#include <zip.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/core/json.h"
#include "agent/project_store/archive.h"

namespace agent::testing {

struct ZipFixtureEntry {
  std::string name;
  std::string content;
  std::optional<uint32_t> unix_mode;  // e.g. 0120777 for a link
};

inline std::string make_zip(const std::vector<ZipFixtureEntry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* zip = zip_open_from_source(buffer, ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (zip == nullptr) throw std::runtime_error("zip_open_from_source failed");
  zip_source_keep(buffer);
  for (const ZipFixtureEntry& entry : entries) {
    zip_source_t* source = zip_source_buffer(zip, entry.content.data(), entry.content.size(), 0);
    const zip_int64_t index = zip_file_add(zip, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error("zip_file_add failed: " + entry.name);
    if (entry.unix_mode) {
      zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       *entry.unix_mode << 16);
    }
  }
  if (zip_close(zip) != 0) throw std::runtime_error("zip_close failed");
  zip_source_open(buffer);
  zip_source_seek(buffer, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(buffer);
  zip_source_seek(buffer, 0, SEEK_SET);
  std::string bytes(static_cast<size_t>(size), '\0');
  zip_source_read(buffer, bytes.data(), bytes.size());
  zip_source_close(buffer);
  zip_source_free(buffer);
  return bytes;
}

// Rewrites the uncompressed size that the zip declares for `name`, in its
// local header and its central directory record, leaving the data as it is.
inline void declare_size(std::string& zip, std::string_view name, uint32_t size) {
  auto read16 = [&](size_t at) {
    uint16_t value;
    std::memcpy(&value, zip.data() + at, 2);
    return value;
  };
  for (size_t at = 0; at + 46 <= zip.size(); ++at) {
    uint32_t signature;
    std::memcpy(&signature, zip.data() + at, 4);
    if (signature == 0x04034b50 && std::string_view(zip).substr(at + 30, read16(at + 26)) == name) {
      std::memcpy(zip.data() + at + 22, &size, 4);
    } else if (signature == 0x02014b50 && std::string_view(zip).substr(at + 46, read16(at + 28)) == name) {
      std::memcpy(zip.data() + at + 24, &size, 4);
    }
  }
}

// A plain archive file around a zip.
inline std::string plain_archive(std::string_view zip) {
  std::string archive(PROJECT_MAGIC, PROJECT_MAGIC_BYTES);
  archive += '\0';
  archive += zip;
  return archive;
}

inline std::string minimal_state_text(std::string_view name = "보관 작업") {
  Json state = {{"schema_version", "1.0"},
                {"project", {{"id", "0123456789abcdef0123456789abcdef"}, {"name", name}}},
                {"files", Json::object()}};
  return dump_stored_json(state);
}

// The entries of a zip, in order, with their contents.
inline std::vector<std::pair<std::string, std::string>> read_zip(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (zip == nullptr) {
    zip_source_free(source);
    throw std::runtime_error(std::string("not a zip: ") + zip_error_strerror(&error));
  }
  std::vector<std::pair<std::string, std::string>> entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &stat);
    if ((stat.valid & ZIP_STAT_COMP_METHOD) && stat.comp_method != ZIP_CM_DEFLATE && stat.size > 0) {
      throw std::runtime_error(std::string("entry not deflated: ") + stat.name);
    }
    std::string content(static_cast<size_t>(stat.size), '\0');
    zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
    if (!content.empty()) zip_fread(file, content.data(), content.size());
    zip_fclose(file);
    entries.emplace_back(zip_get_name(zip, static_cast<zip_uint64_t>(i), 0), std::move(content));
  }
  zip_discard(zip);
  return entries;
}

}  // namespace agent::testing
