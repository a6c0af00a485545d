// Zip containers in memory (libzip behind a small interface of ours): a
// writer that DEFLATEs named entries into bytes, and a reader that lists the
// entries of bytes and streams them out under a byte budget.
//
// A zip from another computer is not trusted. The reader reports what the
// zip says of an entry (its name, the Unix file type it declares, the size it
// declares) and leaves the policy to the caller; the bytes of an entry are
// counted as they come out of the decompressor, never taken from what the zip
// declares. Failures throw ZipError, which says which step failed with
// libzip's own reason, so that callers name the failure in their own words.
// A writer or reader is used by one thread at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct zip;
struct zip_source;

namespace agent::platform {

class ZipError : public std::runtime_error {
 public:
  enum class Step {
    make,         // creating the zip in memory or closing it
    add,          // adding an entry (entry() names it)
    compress,     // choosing DEFLATE for an entry
    open,         // the bytes are no zip
    list,         // an entry's name, attributes or sizes cannot be read
    read,         // an entry's content cannot be read or decompressed
    over_budget,  // an entry gives more bytes than the budget allows
  };

  ZipError(Step step, std::string reason, std::string entry = "");

  Step step() const { return step_; }
  // libzip's words for what went wrong; empty when it gave none.
  const std::string& reason() const { return reason_; }
  const std::string& entry() const { return entry_; }

 private:
  Step step_;
  std::string reason_;
  std::string entry_;
};

// A zip being written in memory. Contents handed to add() stay owned here
// until finish(), because libzip reads them only when the archive is closed.
class ZipWriter {
 public:
  ZipWriter();
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Adds an entry named `name` (UTF-8, "/" separated), DEFLATE compressed.
  void add(const std::string& name, std::string content);

  // The bytes of the zip. The writer takes no more entries afterwards.
  std::string finish();

 private:
  zip_source* buffer_ = nullptr;
  zip* zip_ = nullptr;
  std::deque<std::string> contents_;  // a deque never moves what it holds
};

// The file type an entry declares in Unix external attributes.
enum class ZipFileType {
  unspecified,  // made elsewhere than on Unix, or no type given
  regular,
  folder,
  other,  // a link, device or pipe
};

// A zip read from bytes in memory, which must outlive the reader.
class ZipReader {
 public:
  // Throws ZipError(open) when `bytes` are no readable zip.
  explicit ZipReader(std::string_view bytes);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // The number of entries; ZipError(list) when the zip cannot say.
  uint64_t entry_count() const;

  // The stored name of entry `index` (< entry_count()): UTF-8 when the zip
  // says so or the name is ASCII, else read as CP437. ZipError(list) when
  // it cannot be read.
  std::string name(uint64_t index) const;

  // The file type entry `index` declares. ZipError(list) when it cannot be
  // read.
  ZipFileType file_type(uint64_t index) const;

  // The uncompressed size entry `index` declares, nullopt when it declares
  // none. Cheap and not to be trusted. ZipError(list) when it cannot be read.
  std::optional<uint64_t> declared_size(uint64_t index) const;

  // Streams entry `index` to `sink` in pieces, counting the bytes as they
  // come out of the decompressor: `budget` shrinks by each piece, and the
  // read stops with ZipError(over_budget) as soon as a piece would take it
  // below zero, whatever size the entry declares. ZipError(read) when the
  // content is damaged.
  void read(uint64_t index, uint64_t& budget, const std::function<void(const char*, size_t)>& sink) const;

 private:
  zip* zip_ = nullptr;
};

}  // namespace agent::platform
