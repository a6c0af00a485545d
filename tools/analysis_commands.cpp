#include "analysis_commands.h"

#include <cstdio>
#include <filesystem>
#include <optional>

#include "agent/analyzer/builtin_engine.h"
#include "agent/core/failure.h"
#include "agent/core/text_forms.h"
#include "command_arguments.h"
#include "course_commands.h"

namespace agent::tools {
namespace {

constexpr const char* USAGE =
    "사용법: agent_tool analyze ROSTER --curricula JSON_FILE [--hierarchy JSON_FILE] [--completed FILE]... "
    "[--applied FILE] [--recommendation FILE] [--varnel FILE] [--target-grade G] "
    "[--graduation-credits JSON_FILE] [--mode full|mini] [--students ID,ID,...] [--ai-cache FILE] [--progress]";

std::filesystem::path path_argument(const std::string& text) { return std::filesystem::u8path(text); }

std::optional<std::filesystem::path> optional_path(std::vector<std::string>& arguments, const std::string& name) {
  const std::optional<std::string> value = take_option(arguments, name);
  if (!value) return std::nullopt;
  return path_argument(*value);
}

}  // namespace

Json analyze_command(const std::vector<std::string>& given) {
  std::vector<std::string> arguments = given;
  analyzer::AnalysisFiles files;
  while (const std::optional<std::string> completed = take_option(arguments, "--completed")) {
    files.completed.push_back(path_argument(*completed));
  }
  const std::optional<std::filesystem::path> curricula = optional_path(arguments, "--curricula");
  files.hierarchy = optional_path(arguments, "--hierarchy").value_or(std::filesystem::path());
  files.applied = optional_path(arguments, "--applied");
  files.recommendation = optional_path(arguments, "--recommendation");
  files.varnel = optional_path(arguments, "--varnel");
  files.ai_cache = optional_path(arguments, "--ai-cache");
  const std::optional<std::string> target_grade = take_option(arguments, "--target-grade");
  const std::optional<std::string> graduation = take_option(arguments, "--graduation-credits");
  const std::optional<std::string> mode = take_option(arguments, "--mode");
  const std::optional<std::string> students = take_option(arguments, "--students");
  const bool show_progress = take_flag(arguments, "--progress");
  if (arguments.size() != 1 || !curricula) throw Failure(USAGE);
  for (const std::string& argument : arguments) {
    if (argument.rfind("--", 0) == 0) throw Failure("알 수 없는 옵션입니다: " + argument + "\n" + USAGE);
  }
  files.roster = path_argument(arguments[0]);
  files.curricula = *curricula;

  Json options = Json::object();
  options["target_grade"] = target_grade ? Json(*target_grade) : Json();
  options["graduation_credits"] = graduation ? read_json_file(*graduation) : Json();
  options["analysis_mode"] = mode.value_or("full");
  if (students) {
    Json ids = Json::array();
    for (const std::string& id : split_courses(*students)) ids.push_back(id);
    options["student_ids"] = std::move(ids);
  }

  analyzer::AnalysisProgress progress;
  if (show_progress) {
    progress = [](int64_t current, int64_t total, const std::string& message) {
      std::fprintf(stderr, "[%lld/%lld] %s\n", static_cast<long long>(current), static_cast<long long>(total),
                   message.c_str());
    };
  }
  return analyzer::builtin_analyzer_engine()->analyze(files, options, progress);
}

}  // namespace agent::tools
