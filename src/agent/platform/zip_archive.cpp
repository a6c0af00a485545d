/*
 * Builds zip archives in memory and reads them back through libzip, turning its error codes into
 * ZipError. The writer queues entries over a memory buffer, and finish() makes libzip compress
 * them into it and copies the result out. The reader works directly on the caller's bytes and
 * hands an entry's content to a callback piece by piece. Most of the care goes into ownership:
 * libzip takes over a source only when the call that receives it succeeds.
 */
#include "agent/platform/zip_archive.h"

#include <zip.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace agent::platform {
namespace {

// The largest piece a sink receives in one call, 64 KiB.
constexpr size_t CHUNK_BYTES = 1 << 16;

// Unix file types as zip's external attributes carry them (mode << 16).
constexpr uint32_t UNIX_TYPE_MASK = 0170000;
constexpr uint32_t UNIX_TYPE_REGULAR = 0100000;
constexpr uint32_t UNIX_TYPE_DIRECTORY = 0040000;

// Copies the text, which belongs to the archive and would not outlive it.
std::string reason_of(zip_t* archive) { return zip_error_strerror(zip_get_error(archive)); }

// The text of a zip_error_t, which is released here.
std::string reason_of(zip_error_t& error) {
  std::string reason = zip_error_strerror(&error);
  zip_error_fini(&error);
  return reason;
}

}  // namespace

// The base class is initialised before `reason` is moved from, so the test and the copy see it
// intact. what() falls back to a fixed text, while reason() stays empty.
ZipError::ZipError(Step step, std::string reason, std::string entry)
    : std::runtime_error(reason.empty() ? "zip failure" : reason),
      step_(step),
      reason_(std::move(reason)),
      entry_(std::move(entry)) {}

// --- Writing ----------------------------------------------------------------

ZipWriter::ZipWriter() {
  zip_error_t error;
  zip_error_init(&error);
  buffer_ = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (buffer_ != nullptr) zip_ = zip_open_from_source(buffer_, ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (zip_ == nullptr) {
    // A failed open leaves the buffer with us. It must be freed here, because the destructor does
    // not run when a constructor throws.
    if (buffer_ != nullptr) zip_source_free(buffer_);
    buffer_ = nullptr;
    throw ZipError(ZipError::Step::make, reason_of(error));
  }
  zip_error_fini(&error);
  // Keep the buffer alive past zip_close, which would otherwise free it.
  zip_source_keep(buffer_);
}

ZipWriter::~ZipWriter() {
  // Discarding drops an unfinished archive without writing it. The buffer has a reference of its
  // own from the constructor and is released separately.
  if (zip_ != nullptr) zip_discard(zip_);
  if (buffer_ != nullptr) zip_source_free(buffer_);
}

void ZipWriter::add(const std::string& name, std::string content) {
  if (zip_ == nullptr) throw ZipError(ZipError::Step::make, "", name);
  // libzip gets a bare pointer to these bytes and makes no copy. In a vector, growth would move
  // short strings, whose characters lie inside the string object, and leave that pointer dangling.
  const std::string& stored = contents_.emplace_back(std::move(content));
  zip_source_t* source = zip_source_buffer(zip_, stored.data(), stored.size(), 0);
  if (source == nullptr) throw ZipError(ZipError::Step::make, reason_of(zip_), name);
  const zip_int64_t index = zip_file_add(zip_, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    // The archive owns the source only after a successful add, so on failure it is freed here.
    zip_source_free(source);
    throw ZipError(ZipError::Step::add, reason_of(zip_), name);
  }
  // The 0 selects the default compression level.
  if (zip_set_file_compression(zip_, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0) {
    throw ZipError(ZipError::Step::compress, reason_of(zip_), name);
  }
}

std::string ZipWriter::finish() {
  if (zip_ == nullptr) throw ZipError(ZipError::Step::make, "");
  // A failed close leaves the archive open, so its reason can still be read and the destructor
  // discards it. The pointer and the contents are given up only after success, since libzip reads
  // the contents during the close.
  if (zip_close(zip_) != 0) throw ZipError(ZipError::Step::make, reason_of(zip_));
  zip_ = nullptr;
  contents_.clear();
  std::string bytes;
  if (zip_source_open(buffer_) != 0) throw ZipError(ZipError::Step::make, "");
  // The size is found by seeking to the end; the position must return to the start before the
  // read.
  zip_source_seek(buffer_, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(buffer_);
  zip_source_seek(buffer_, 0, SEEK_SET);
  if (size > 0) {
    bytes.resize(static_cast<size_t>(size));
    const zip_int64_t got = zip_source_read(buffer_, bytes.data(), bytes.size());
    if (got != size) {
      zip_source_close(buffer_);
      throw ZipError(ZipError::Step::make, "");
    }
  }
  zip_source_close(buffer_);
  return bytes;
}

// --- Reading ----------------------------------------------------------------

ZipReader::ZipReader(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The bytes are not copied, and the 0 tells libzip not to free them.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source != nullptr) {
    zip_ = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (zip_ == nullptr) zip_source_free(source);
  }
  if (zip_ == nullptr) throw ZipError(ZipError::Step::open, reason_of(error));
  zip_error_fini(&error);
}

// Never null here, as the constructor throws instead. Discarding also frees the source, which the
// archive took over when it opened.
ZipReader::~ZipReader() { zip_discard(zip_); }

uint64_t ZipReader::entry_count() const {
  const zip_int64_t count = zip_get_num_entries(zip_, 0);
  if (count < 0) throw ZipError(ZipError::Step::list, reason_of(zip_));
  return static_cast<uint64_t>(count);
}

std::string ZipReader::name(uint64_t index) const {
  const char* raw = zip_get_name(zip_, index, ZIP_FL_ENC_GUESS);
  if (raw == nullptr) throw ZipError(ZipError::Step::list, reason_of(zip_));
  return raw;
}

ZipFileType ZipReader::file_type(uint64_t index) const {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(zip_, index, 0, &system, &attributes) != 0) {
    throw ZipError(ZipError::Step::list, reason_of(zip_));
  }
  // The Unix mode sits in the upper 16 bits: 0x81A40000 gives 0100644, whose type bits are
  // 0100000, a regular file. A symbolic link, 0120777, ends as `other`.
  const uint32_t type = (attributes >> 16) & UNIX_TYPE_MASK;
  if (system != ZIP_OPSYS_UNIX || type == 0) return ZipFileType::unspecified;
  if (type == UNIX_TYPE_DIRECTORY) return ZipFileType::folder;
  if (type == UNIX_TYPE_REGULAR) return ZipFileType::regular;
  return ZipFileType::other;
}

std::optional<uint64_t> ZipReader::declared_size(uint64_t index) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(zip_, index, 0, &stat) != 0) throw ZipError(ZipError::Step::list, reason_of(zip_));
  // libzip marks which fields it filled in, and `size` means nothing without its bit.
  if ((stat.valid & ZIP_STAT_SIZE) == 0) return std::nullopt;
  return stat.size;
}

void ZipReader::read(uint64_t index, uint64_t& budget, const std::function<void(const char*, size_t)>& sink) const {
  zip_file_t* file = zip_fopen_index(zip_, index, 0);
  if (file == nullptr) throw ZipError(ZipError::Step::read, reason_of(zip_));
  // Closes the entry on every way out, including an exception thrown by `sink`.
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> guard(file, zip_fclose);
  std::vector<char> chunk(CHUNK_BYTES);
  for (;;) {
    const zip_int64_t got = zip_fread(file, chunk.data(), chunk.size());
    if (got < 0) throw ZipError(ZipError::Step::read, zip_file_strerror(file));
    if (got == 0) break;
    // Tested before subtracting, because the unsigned budget would wrap around. With a budget of
    // 100,000 and full pieces, the first leaves 34,464 and the second throws before `sink` sees
    // it; earlier pieces have already been delivered. As the budget is the caller's variable, one
    // can span several entries.
    if (static_cast<uint64_t>(got) > budget) throw ZipError(ZipError::Step::over_budget, "");
    budget -= static_cast<uint64_t>(got);
    sink(chunk.data(), static_cast<size_t>(got));
  }
}

}  // namespace agent::platform
