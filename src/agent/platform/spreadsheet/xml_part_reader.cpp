#include "agent/platform/spreadsheet/xml_part_reader.h"

#include <expat.h>
#include <zip.h>

#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "agent/core/failure.h"
#include "agent/platform/spreadsheet/xml_scanner.h"

namespace agent::platform::spreadsheet {
namespace {

constexpr size_t kChunkBytes = 256 * 1024;
// Parts at least this large are decompressed ahead, on a thread of their own.
constexpr uint64_t kReadAheadBytes = 1 << 20;

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

[[noreturn]] void fail_damaged(const std::string& detail) {
  throw Failure(FailureKind::input,
                "xlsx 파일이 손상되었거나 끝까지 저장되지 않았습니다: " + detail +
                    ". 엑셀에서 파일을 열어 다시 저장해 주세요.");
}

Failure part_too_large(const std::string& part, uint64_t max_bytes) {
  return Failure(FailureKind::input, "xlsx 파일의 " + part + " 부분이 너무 큽니다: 압축을 풀면 " +
                                         std::to_string(max_bytes >> 20) +
                                         "MiB를 넘습니다. 필요한 시트만 남겨 다시 저장해 주세요.");
}

[[noreturn]] void fail_encrypted() {
  throw Failure(FailureKind::input,
                "암호로 보호된 파일입니다. 엑셀에서 암호를 해제하고 저장한 뒤 다시 올려 주세요.");
}

// Expat calls back into C++ here. Exceptions must not unwind through expat's
// C frames, so they are parked and rethrown once XML_Parse has returned.
struct ParseState {
  XML_Parser parser = nullptr;
  XmlHandler* handler = nullptr;
  size_t depth = 0;
  size_t max_depth = 0;
  bool too_deep = false;
  bool has_doctype = false;
  std::exception_ptr error;

  void stop() { XML_StopParser(parser, XML_FALSE); }
};

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* state = static_cast<ParseState*>(data);
  if (++state->depth > state->max_depth) {
    state->too_deep = true;
    state->stop();
    return;
  }
  try {
    state->handler->start_element(local_name(name), attributes);
  } catch (...) {
    state->error = std::current_exception();
    state->stop();
  }
}

void XMLCALL on_end(void* data, const XML_Char* name) {
  auto* state = static_cast<ParseState*>(data);
  --state->depth;
  try {
    state->handler->end_element(local_name(name));
  } catch (...) {
    state->error = std::current_exception();
    state->stop();
  }
}

void XMLCALL on_characters(void* data, const XML_Char* text, int length) {
  auto* state = static_cast<ParseState*>(data);
  try {
    state->handler->characters(std::string_view(text, static_cast<size_t>(length)));
  } catch (...) {
    state->error = std::current_exception();
    state->stop();
  }
}

void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto* state = static_cast<ParseState*>(data);
  state->has_doctype = true;
  state->stop();
}

struct ParserGuard {
  XML_Parser parser;
  ~ParserGuard() { XML_ParserFree(parser); }
};

// Whether the XML declaration at the start of a part leaves it in UTF-8.
bool declared_utf8(std::string_view head) {
  if (head.substr(0, 3) == "\xEF\xBB\xBF") head.remove_prefix(3);
  if (head.substr(0, 2) == "\xFE\xFF" || head.substr(0, 2) == "\xFF\xFE") return false;
  if (head.substr(0, 5) != "<?xml") return !head.empty() && head[0] == '<';
  const std::string_view declaration = head.substr(0, head.find("?>"));
  const size_t at = declaration.find("encoding");
  if (at == std::string_view::npos) return true;
  const size_t open = declaration.find_first_of("\"'", at);
  if (open == std::string_view::npos) return false;
  const size_t close = declaration.find(declaration[open], open + 1);
  if (close == std::string_view::npos) return false;
  const std::string encoding = lower_ascii(declaration.substr(open + 1, close - open - 1));
  return encoding == "utf-8" || encoding == "utf8";
}

struct ZipFileGuard {
  zip_file_t* file;
  ~ZipFileGuard() { zip_fclose(file); }
};

// The decompressed bytes of one part, chunk by chunk. Inflating is a good
// part of reading a large sheet, so a large part is inflated on a thread of
// its own, a few chunks ahead of the parser, and the two overlap. That thread
// touches only the zip_file_t, which nothing else uses until the stream is
// gone, and the slots it fills, each handed over under the mutex. It stops
// at the part's end, at the first error (which the parser then meets in the
// place of the next chunk, as the same Failure) or when the stream is
// destroyed, whichever comes first; the destructor waits for it.
class PartStream {
 public:
  // `too_large` is thrown once more than `max_bytes` come out.
  PartStream(zip_file_t* file, std::string part, uint64_t max_bytes, Failure too_large, bool read_ahead)
      : file_(file), part_(std::move(part)), max_bytes_(max_bytes), too_large_(std::move(too_large)) {
    slots_[0].bytes = std::make_unique<char[]>(kChunkBytes + kCarryBytes);
    if (!read_ahead) return;
    for (auto& slot : slots_) {
      if (!slot.bytes) slot.bytes = std::make_unique<char[]>(kChunkBytes + kCarryBytes);
    }
    try {
      worker_ = std::thread([this] { inflate_ahead(); });
    } catch (const std::system_error&) {
      // No thread to be had: read in step with the parser instead.
    }
  }

  ~PartStream() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

  PartStream(const PartStream&) = delete;
  PartStream& operator=(const PartStream&) = delete;

  // The next bytes of the part, valid until the next call; empty at its end.
  // Throws Failure(input) when the part is damaged or too large.
  std::string_view next() {
    if (!worker_.joinable()) {
      Slot& slot = slots_[0];
      fill(slot, 0);
      if (slot.error) std::rethrow_exception(slot.error);
      given_ += slot.size;
      return std::string_view(slot.bytes.get(), slot.size);
    }
    if (ended_) return {};
    std::unique_lock lock(mutex_);
    if (holding_) {
      ++consumed_;
      holding_ = false;
      changed_.notify_all();
    }
    changed_.wait(lock, [this] { return produced_ > consumed_; });
    const Slot& slot = slots_[consumed_ % kSlots];
    lock.unlock();
    if (slot.error) std::rethrow_exception(slot.error);
    ended_ = slot.last;
    holding_ = true;
    given_ += slot.size;
    return std::string_view(slot.bytes.get(), slot.size);
  }

  // The bytes next() has handed out so far.
  uint64_t given() const { return given_; }

 private:
  // A start tag rarely runs longer than this; a chunk that would end inside
  // one gives its tail to the next chunk, so the parser seldom carries a
  // token over from one chunk to the next.
  static constexpr size_t kCarryBytes = 4096;
  static constexpr size_t kSlots = 4;

  struct Slot {
    std::unique_ptr<char[]> bytes;
    size_t size = 0;
    bool last = false;
    std::exception_ptr error;
  };

  // Decompresses the next chunk into `slot`, after `carried` bytes already there.
  void fill(Slot& slot, size_t carried) {
    const zip_int64_t got = zip_fread(file_, slot.bytes.get() + carried, kChunkBytes);
    slot.size = carried;
    slot.last = false;
    slot.error = nullptr;
    try {
      if (got < 0) fail_damaged(part_ + " 부분의 압축을 풀 수 없습니다");
      total_ += static_cast<uint64_t>(got);
      if (total_ > max_bytes_) throw too_large_;
    } catch (...) {
      slot.error = std::current_exception();
      return;
    }
    slot.size += static_cast<size_t>(got);
    slot.last = got == 0;
  }

  void inflate_ahead() {
    char carry[kCarryBytes];
    size_t carried = 0;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return stop_ || produced_ - consumed_ < kSlots; });
        if (stop_) return;
      }
      // Until produced_ moves on, the parser has no business with this slot.
      Slot& slot = slots_[produced_ % kSlots];
      std::memcpy(slot.bytes.get(), carry, carried);
      fill(slot, carried);
      carried = 0;
      if (!slot.last && !slot.error) {
        const size_t gt = std::string_view(slot.bytes.get(), slot.size).rfind('>');
        const size_t keep = gt == std::string_view::npos ? slot.size : gt + 1;
        if (slot.size - keep <= kCarryBytes) {
          carried = slot.size - keep;
          std::memcpy(carry, slot.bytes.get() + keep, carried);
          slot.size = keep;
        }
      }
      const bool done = slot.last || slot.error;
      {
        std::lock_guard lock(mutex_);
        ++produced_;
      }
      changed_.notify_all();
      if (done) return;
    }
  }

  zip_file_t* file_;
  const std::string part_;
  const uint64_t max_bytes_;
  const Failure too_large_;
  uint64_t total_ = 0;  // the inflating side's
  Slot slots_[kSlots];
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t produced_ = 0, consumed_ = 0;  // slots handed over and given back, under mutex_
  bool stop_ = false;                     // under mutex_
  bool holding_ = false, ended_ = false;  // the parser's
  uint64_t given_ = 0;                    // the parser's
  std::thread worker_;
};

}  // namespace

std::string_view local_name(const char* name) {
  const char* colon = std::strrchr(name, ':');
  return colon ? std::string_view(colon + 1) : std::string_view(name);
}

const char* find_attribute(const char** attributes, std::string_view name) {
  for (size_t i = 0; attributes[i]; i += 2) {
    if (local_name(attributes[i]) == name) return attributes[i + 1];
  }
  return nullptr;
}

ZipPackage::ZipPackage(const std::filesystem::path& file, const ReadLimits& limits) : limits_(limits) {
  const std::u8string name = file.u8string();
  int error = 0;
  archive_ = zip_open(reinterpret_cast<const char*>(name.c_str()), ZIP_RDONLY, &error);
  if (!archive_) {
    if (error == ZIP_ER_OPEN || error == ZIP_ER_NOENT || error == ZIP_ER_READ) {
      throw Failure(FailureKind::input, "파일을 열 수 없습니다. 파일이 있는지, 다른 프로그램이 쓰고 있지 않은지 확인해 주세요.");
    }
    fail_damaged("압축(zip) 구조를 읽을 수 없습니다");
  }
  index_entries();
}

ZipPackage::ZipPackage(std::string_view bytes, const ReadLimits& limits) : limits_(limits) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source != nullptr) {
    archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive_) zip_source_free(source);
  }
  zip_error_fini(&error);
  if (!archive_) fail_damaged("압축(zip) 구조를 읽을 수 없습니다");
  index_entries();
}

void ZipPackage::index_entries() {
  const zip_int64_t count = zip_get_num_entries(archive_, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* entry = zip_get_name(archive_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (entry) index_.emplace(lower_ascii(entry), static_cast<uint64_t>(i));
  }
}

ZipPackage::~ZipPackage() {
  if (archive_) zip_discard(archive_);
}

std::optional<uint64_t> ZipPackage::find(std::string_view name) const {
  auto it = index_.find(lower_ascii(name));
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

bool ZipPackage::has_part(std::string_view name) const { return find(name).has_value(); }

void ZipPackage::parse_part(std::string_view name, XmlHandler& handler, PartReader reader) const {
  const std::string part(name);
  const auto entry = find(name);
  if (!entry) fail_damaged("필요한 부분(" + part + ")이 없습니다");

  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive_, *entry, 0, &stat) == 0) {
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE) fail_encrypted();
    if ((stat.valid & ZIP_STAT_SIZE) && stat.size > limits_.max_part_bytes) {
      throw part_too_large(part, limits_.max_part_bytes);
    }
  }
  // Parts read before this one (a sheet's part may be read again for every
  // sheet that names it) leave this much of the workbook's budget.
  const uint64_t workbook_left = limits_.max_workbook_bytes > inflated_ ? limits_.max_workbook_bytes - inflated_ : 0;
  const Failure workbook_too_large(FailureKind::input,
                                   "xlsx 파일에서 압축을 풀어 읽을 내용이 모두 합쳐 " +
                                       std::to_string(limits_.max_workbook_bytes >> 20) +
                                       "MiB를 넘습니다. 필요한 시트만 남겨 다시 저장해 주세요.");
  if ((stat.valid & ZIP_STAT_SIZE) && stat.size > workbook_left) throw workbook_too_large;
  zip_file_t* file = zip_fopen_index(archive_, *entry, 0);
  if (!file) {
    if (zip_error_code_zip(zip_get_error(archive_)) == ZIP_ER_NOPASSWD) fail_encrypted();
    fail_damaged(part + " 부분을 열 수 없습니다");
  }
  ZipFileGuard file_guard{file};
  // Destroyed before file_guard closes the file.
  const bool workbook_bound = workbook_left < limits_.max_part_bytes;
  PartStream stream(file, part, workbook_bound ? workbook_left : limits_.max_part_bytes,
                    workbook_bound ? workbook_too_large : part_too_large(part, limits_.max_part_bytes),
                    (stat.valid & ZIP_STAT_SIZE) && stat.size >= kReadAheadBytes);
  const std::string too_deep = "xlsx 파일의 " + part + " 부분은 XML 요소가 " + std::to_string(limits_.max_xml_depth) +
                               "단계보다 깊게 겹쳐 있어 읽지 않습니다. 파일이 손상되었을 수 있습니다.";
  const std::string doctype =
      "xlsx 파일의 " + part + " 부분에 엑셀 파일에 없는 문서 형식 선언(DTD)이 있어 읽지 않습니다.";
  auto malformed = [&](const std::string& where, const std::string& reason) {
    return Failure(FailureKind::input, "xlsx 파일의 XML이 올바르지 않습니다 (" + part + ", " + where + ": " + reason +
                                           "). 파일이 손상되었을 수 있습니다.");
  };

  std::string_view chunk = stream.next();
  if (reader == PartReader::scanner && declared_utf8(chunk)) {
    XmlScanner scanner(handler, limits_.max_xml_depth);
    if (chunk.substr(0, 3) == "\xEF\xBB\xBF") chunk.remove_prefix(3);
    try {
      scanner.feed(chunk, chunk.empty());
      while (!chunk.empty()) {
        chunk = stream.next();
        scanner.feed(chunk, chunk.empty());
      }
    } catch (const XmlScanError& error) {
      if (error.too_deep) throw Failure(FailureKind::input, too_deep);
      if (error.doctype) throw Failure(FailureKind::input, doctype);
      throw malformed(std::to_string(error.offset + 1) + "번째 바이트", error.reason);
    }
    inflated_ += stream.given();
    return;
  }

  ParseState state;
  state.parser = XML_ParserCreate(nullptr);
  if (!state.parser) throw std::bad_alloc();
  ParserGuard parser_guard{state.parser};
  state.handler = &handler;
  state.max_depth = limits_.max_xml_depth;
  XML_SetUserData(state.parser, &state);
  XML_SetElementHandler(state.parser, on_start, on_end);
  XML_SetCharacterDataHandler(state.parser, on_characters);
  XML_SetStartDoctypeDeclHandler(state.parser, on_doctype);
  for (;;) {
    const bool last = chunk.empty();
    if (XML_Parse(state.parser, chunk.data(), static_cast<int>(chunk.size()), last) != XML_STATUS_OK) {
      if (state.error) std::rethrow_exception(state.error);
      if (state.too_deep) throw Failure(FailureKind::input, too_deep);
      if (state.has_doctype) throw Failure(FailureKind::input, doctype);
      throw malformed(std::to_string(XML_GetCurrentLineNumber(state.parser)) + "번째 줄",
                      XML_ErrorString(XML_GetErrorCode(state.parser)));
    }
    if (last) break;
    chunk = stream.next();
  }
  inflated_ += stream.given();
}

}  // namespace agent::platform::spreadsheet
