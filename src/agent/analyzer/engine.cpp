#include "agent/analyzer/engine.h"

#include <string>

#include "agent/core/failure.h"
#include "agent/core/utf8_paths.h"

namespace fs = std::filesystem;

namespace agent::analyzer {
namespace {

Json optional_path(const std::optional<fs::path>& path) { return path ? Json(utf8_of(*path)) : Json(); }

std::optional<fs::path> read_optional(const Json& files, const char* key) {
  auto found = files.find(key);
  if (found == files.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) throw Failure("분석 파일 목록의 '" + std::string(key) + "' 값이 경로가 아닙니다.");
  return path_from_utf8(found->get<std::string>());
}

}  // namespace

Json analysis_files_to_json(const AnalysisFiles& files) {
  Json completed = Json::array();
  for (const fs::path& path : files.completed) completed.push_back(utf8_of(path));
  return {{"roster", utf8_of(files.roster)},
          {"completed", std::move(completed)},
          {"applied", optional_path(files.applied)},
          {"recommendation", optional_path(files.recommendation)},
          {"curricula", utf8_of(files.curricula)},
          {"hierarchy", utf8_of(files.hierarchy)},
          {"varnel", optional_path(files.varnel)},
          {"ai_cache", optional_path(files.ai_cache)}};
}

AnalysisFiles analysis_files_from_json(const Json& files) {
  if (!files.is_object()) throw Failure("분석 파일 목록이 올바르지 않습니다.");
  AnalysisFiles out;
  out.roster = read_optional(files, "roster").value_or(fs::path());
  out.curricula = read_optional(files, "curricula").value_or(fs::path());
  out.hierarchy = read_optional(files, "hierarchy").value_or(fs::path());
  out.applied = read_optional(files, "applied");
  out.recommendation = read_optional(files, "recommendation");
  out.varnel = read_optional(files, "varnel");
  out.ai_cache = read_optional(files, "ai_cache");
  auto completed = files.find("completed");
  if (completed != files.end() && !completed->is_null()) {
    if (completed->is_string()) {
      out.completed.push_back(path_from_utf8(completed->get<std::string>()));
    } else if (completed->is_array()) {
      for (const Json& item : *completed) {
        if (!item.is_string()) throw Failure("분석 파일 목록의 'completed' 값이 경로가 아닙니다.");
        out.completed.push_back(path_from_utf8(item.get<std::string>()));
      }
    } else {
      throw Failure("분석 파일 목록의 'completed' 값이 경로가 아닙니다.");
    }
  }
  return out;
}

}  // namespace agent::analyzer
