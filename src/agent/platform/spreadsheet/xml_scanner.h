// XmlScanner: a strict, streaming XML tokenizer for the worksheet parts.
//
// Worksheet parts are most of an xlsx file's bytes, and expat spends four to
// five times as long on them as decompressing them takes. This scanner reads
// the UTF-8 XML that spreadsheet programs write, several times faster, and
// still refuses what is not well-formed: mismatched or unclosed tags, bad
// names, unquoted attributes, unknown entities, characters outside the root
// element, more than one root, DTDs. It does not check the byte-level
// validity of UTF-8 or the absence of raw control characters in text, which
// only cost a replacement character downstream. ZipPackage hands it parts
// declared as UTF-8 and gives anything else to expat.
//
// Events go to an XmlHandler exactly as from expat: local names, attribute
// arrays null-ended, entity-decoded text with line ends normalised to "\n".
// Internal to the spreadsheet readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/platform/spreadsheet/xml_part_reader.h"

namespace agent::platform::spreadsheet {

// Thrown for malformed input; `offset` counts bytes from the part's start.
struct XmlScanError {
  std::string reason;
  uint64_t offset;
  bool doctype = false;
  bool too_deep = false;
};

class XmlScanner {
 public:
  XmlScanner(XmlHandler& handler, size_t max_depth) : handler_(handler), max_depth_(max_depth) {}

  // Feeds the next bytes of the part; `last` marks the end. Throws
  // XmlScanError, or whatever the handler throws.
  void feed(std::string_view bytes, bool last);

 private:
  // Consumes complete tokens from pos_; returns when the next token is
  // incomplete (and `last` is false).
  void scan(bool last);
  bool scan_markup(bool last);     // at '<'; false when the token is incomplete
  bool scan_start_tag(bool last);  // likewise
  void scan_end_tag(size_t end);
  bool scan_leaf_end(std::string_view name, std::string_view local);  // after a start tag
  void emit_text(std::string_view raw, bool has_special);
  void reserve_attribute_bytes(size_t more);
  void decode_into(std::string_view raw, std::string& out, bool attribute);
  std::string_view view() const { return std::string_view(data_, size_); }
  [[noreturn]] void fail(const std::string& reason, size_t at) const;

  XmlHandler& handler_;
  size_t max_depth_;
  // The bytes being scanned: the caller's chunk itself when nothing was left
  // over, else buffer_ (left-over bytes with the chunk appended).
  const char* data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
  std::string buffer_;
  // An incomplete token is scanned again only once the buffer has doubled,
  // so a giant token costs linear time, not quadratic.
  size_t rescan_at_ = 0;
  uint64_t consumed_ = 0;   // bytes of the part before data_[0]
  std::string open_names_;            // names of open elements, one after the other
  std::vector<size_t> open_starts_;   // where each begins in open_names_
  bool root_seen_ = false, root_closed_ = false;
  std::string text_;
  // The attributes of the current start tag, NUL-ended names and values.
  std::unique_ptr<char[]> attribute_bytes_;
  size_t attribute_size_ = 0, attribute_capacity_ = 0;
  std::vector<size_t> attribute_offsets_;
  std::vector<const char*> attribute_pointers_;
};

}  // namespace agent::platform::spreadsheet
