// Streaming XML over the parts of a zip archive, for the xlsx reader.
//
// A ZipPackage opens an xlsx file with libzip and feeds one part at a time
// through expat into an XmlHandler, never holding a whole part in memory.
// The limits of ReadLimits are enforced here: decompressed bytes per part,
// element nesting depth, and no DTDs at all (OOXML has none, and a DTD is
// the door to entity expansion). Worksheet parts, where the time goes, may
// be read by our own XmlScanner instead of expat (see xml_scanner.h), and
// parts of a megabyte or more are decompressed on a helper thread while they
// are parsed. A ZipPackage itself is used by one thread at a time.
// Internal to the spreadsheet readers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "agent/platform/spreadsheet/workbook_reader.h"

struct zip;

namespace agent::platform::spreadsheet {

// Receives the events of one part. Names are local names (any namespace
// prefix stripped); `attributes` is expat's null-ended name/value array.
// Handlers may throw; the exception reaches the caller of parse_part.
class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  virtual void start_element(std::string_view name, const char** attributes) = 0;
  virtual void end_element(std::string_view name) = 0;
  virtual void characters(std::string_view text) = 0;
};

// The local name of an attribute or element name ("r:id" gives "id").
std::string_view local_name(const char* name);

// The value of the attribute whose local name is `name`, or null.
const char* find_attribute(const char** attributes, std::string_view name);

class ZipPackage {
 public:
  // Throws Failure(input) when the file is not a readable zip archive.
  ZipPackage(const std::filesystem::path& file, const ReadLimits& limits);
  // The same over bytes in memory, which must outlive the package.
  ZipPackage(std::string_view bytes, const ReadLimits& limits);
  ~ZipPackage();
  ZipPackage(const ZipPackage&) = delete;
  ZipPackage& operator=(const ZipPackage&) = delete;

  // Part names compare without case, as the package format says.
  bool has_part(std::string_view name) const;

  // Streams the part through `handler`. Throws Failure(input) when the part
  // is missing, damaged, encrypted, too large, too deep or not well-formed.
  // Large parts (worksheets) go through our XmlScanner when declared as
  // UTF-8; every other part, and any part in another encoding, through expat.
  enum class PartReader { expat, scanner };
  void parse_part(std::string_view name, XmlHandler& handler, PartReader reader = PartReader::expat) const;

 private:
  std::optional<uint64_t> find(std::string_view name) const;
  void index_entries();

  zip* archive_ = nullptr;
  ReadLimits limits_;
  std::unordered_map<std::string, uint64_t> index_;  // lower-case name -> entry
  mutable uint64_t inflated_ = 0;                     // bytes of all parts read so far
};

}  // namespace agent::platform::spreadsheet
