#include "agent/varnel/records.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <system_error>

#include "agent/platform/atomic_file.h"
#include "agent/core/failure.h"
#include "agent/core/text_forms.h"
#include "agent/core/time_stamps.h"
#include "agent/core/utf8_paths.h"

namespace fs = std::filesystem;

namespace agent::varnel {

Json new_varnel_document() { return Json{{"schema_version", "1.0"}, {"schools", Json::object()}}; }

Json VarnelRecordsFile::load() {
  std::error_code error;
  if (!fs::exists(path_, error)) return new_varnel_document();
  Json document;
  bool readable = true;
  try {
    document = parse_json(read_file_bytes(path_));
    readable = document.is_object();
  } catch (const std::exception&) {
    readable = false;
  }
  if (!readable) {
    std::lock_guard<std::mutex> guard(damaged_mutex_);
    damaged_ = true;
    return new_varnel_document();
  }
  if (!document.contains("schema_version")) document["schema_version"] = "1.0";
  if (!document.contains("schools")) document["schools"] = Json::object();
  return document;
}

namespace {

// "records.damaged-20250304T050607Z.json" (with "-2", "-3", ... when taken).
fs::path damaged_copy_name(const fs::path& path) {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &now);
#else
  gmtime_r(&now, &utc);
#endif
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  const std::string base = utf8_of(path.stem()) + ".damaged-" + stamp;
  fs::path candidate = path.parent_path() / path_from_utf8(base + utf8_of(path.extension()));
  std::error_code error;
  for (int n = 2; fs::exists(candidate, error); ++n) {
    candidate = path.parent_path() / path_from_utf8(base + "-" + std::to_string(n) + utf8_of(path.extension()));
  }
  return candidate;
}

}  // namespace

void VarnelRecordsFile::save(const Json& document) {
  {
    std::lock_guard<std::mutex> guard(damaged_mutex_);
    if (damaged_) {
      std::error_code error;
      // Another request may have replaced the damaged file since it was
      // read; only a file that is still unreadable is moved aside.
      bool still_damaged = fs::exists(path_, error);
      if (still_damaged) {
        try {
          still_damaged = !parse_json(read_file_bytes(path_)).is_object();
        } catch (const std::exception&) {
          still_damaged = true;
        }
      }
      if (still_damaged) {
        const fs::path aside = damaged_copy_name(path_);
        fs::rename(path_, aside, error);
        if (error) {
          throw Failure(FailureKind::internal,
                        "손상된 바넬 기록 파일을 옮기지 못해 저장하지 않았습니다: " + error.message());
        }
        std::fprintf(stderr, "varnel records file was unreadable; moved aside to %s\n", utf8_of(aside).c_str());
      }
      damaged_ = false;
    }
  }
  write_file_atomically(path_, dump_stored_json(document));
}

std::string varnel_text_of(const Json& object, std::string_view key) {
  return value_text_form(json_member(object, key)).value_or("");
}

void refresh_varnel_period_summary(Json& period) {
  std::set<std::string> students;
  int64_t registrations = 0, matched = 0, closed = 0, curriculum_errors = 0, exceptions = 0, completed = 0;
  auto is_true = [](const Json& registration, const char* key) {
    auto it = registration.find(key);
    return it != registration.end() && it->is_boolean() && it->get<bool>();
  };
  const Json* list = nullptr;
  if (auto it = period.find("registrations"); it != period.end() && it->is_array()) list = &*it;
  if (list != nullptr) {
    for (const Json& registration : *list) {
      ++registrations;
      if (!registration.is_object()) continue;
      const std::string student = display_text(registration.value("student_id", Json()));
      if (!student.empty()) students.insert(student);
      if (is_true(registration, "matched")) ++matched;
      if (varnel_text_of(registration, "course_status") == "폐강") ++closed;
      const bool exception = is_true(registration, "curriculum_exception");
      if (is_true(registration, "curriculum_duplicate") && !exception) ++curriculum_errors;
      if (exception) ++exceptions;
      if (varnel_text_of(registration, "completion_status") == "이수") ++completed;
    }
  }
  period["student_count"] = static_cast<int64_t>(students.size());
  period["registration_count"] = registrations;
  period["matched_count"] = matched;
  period["unmatched_count"] = registrations - matched;
  period["closed_count"] = closed;
  period["curriculum_error_count"] = curriculum_errors;
  period["exception_count"] = exceptions;
  period["completed_count"] = completed;
}

const Json* find_varnel_school(const Json& document, std::string_view school_id) {
  auto schools = document.find("schools");
  if (schools == document.end() || !schools->is_object()) return nullptr;
  auto school = schools->find(school_id);
  if (school == schools->end() || !school->is_object()) return nullptr;
  return &*school;
}

Json* find_varnel_school(Json& document, std::string_view school_id) {
  return const_cast<Json*>(find_varnel_school(static_cast<const Json&>(document), school_id));
}

FoundRegistration find_varnel_registration(Json& document, std::string_view school_id, std::string_view period_key,
                                           std::string_view registration_id) {
  Json* school = find_varnel_school(document, school_id);
  if (school == nullptr) return {};
  auto periods = school->find("periods");
  if (periods == school->end() || !periods->is_object()) return {};
  auto period = periods->find(period_key);
  if (period == periods->end() || !period->is_object()) return {};
  auto list = period->find("registrations");
  if (list == period->end() || !list->is_array()) return {};
  for (Json& registration : *list) {
    if (registration.is_object() && varnel_text_of(registration, "registration_id") == registration_id) {
      return {&*period, &registration};
    }
  }
  return {};
}

}  // namespace agent::varnel
