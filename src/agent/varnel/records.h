// The Varnel records file: every school's imported roster periods and their
// registrations, in one JSON document under the data root
// (varnel/records.json), shared by all projects of a school.
//
//   {"schema_version": "1.0",
//    "schools": {<school id>: {"school_id", "school_name",
//                              "periods": {<period key>: {..., "registrations": [...]}}}}}
//
// A VarnelRecordsFile is shared by all request threads. Reading needs no
// lock (a save replaces the file in one rename, so a reader sees the old or
// the new document). Every load-change-save holds lock() from the load to
// the save, so that concurrent imports and edits never overwrite each
// other's changes.
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>

#include "agent/core/json.h"

namespace agent::varnel {

inline constexpr const char* VARNEL_LOCAL_DIR = "varnel";
inline constexpr const char* VARNEL_RECORDS_FILE = "records.json";

class VarnelRecordsFile {
 public:
  // `path` is the records file; its folder must exist.
  explicit VarnelRecordsFile(std::filesystem::path path) : path_(std::move(path)) {}
  VarnelRecordsFile(const VarnelRecordsFile&) = delete;
  VarnelRecordsFile& operator=(const VarnelRecordsFile&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // The document. A missing file, unreadable JSON or a top level that is not
  // an object give a fresh document; a readable one gets `schema_version`
  // and `schools` when missing. Never throws for the file's content. An
  // unreadable file is remembered: the next save first moves it aside.
  Json load();

  // Replaces the file whole, atomically, under a temporary name of its own.
  // When the last load found the file damaged, that file is first renamed
  // to "records.damaged-<UTC time>.json" beside it (with a log line), so no
  // registrations are lost to a save over it. Throws Failure(internal) when
  // the file cannot be written; the previous file then stays.
  void save(const Json& document);

  // The lock of a load-change-save.
  std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mutex_); }

 private:
  std::filesystem::path path_;
  std::mutex mutex_;
  std::mutex damaged_mutex_;
  bool damaged_ = false;  // guarded by damaged_mutex_
};

// A fresh document: {"schema_version": "1.0", "schools": {}}.
Json new_varnel_document();

// Recomputes the counters of a period from its registrations, in place:
// student_count, registration_count, matched_count, unmatched_count,
// closed_count, curriculum_error_count, exception_count, completed_count.
void refresh_varnel_period_summary(Json& period);

// The school entry of a document, or nullptr.
Json* find_varnel_school(Json& document, std::string_view school_id);
const Json* find_varnel_school(const Json& document, std::string_view school_id);

// The period and the first registration of that period with the given id,
// or {nullptr, nullptr} when the school, period or registration is missing.
struct FoundRegistration {
  Json* period = nullptr;
  Json* registration = nullptr;
};
FoundRegistration find_varnel_registration(Json& document, std::string_view school_id, std::string_view period_key,
                                           std::string_view registration_id);

// A key's text: the JSON text's value, or the text form of another value
// ("" for null or a missing key).
std::string varnel_text_of(const Json& object, std::string_view key);

}  // namespace agent::varnel
