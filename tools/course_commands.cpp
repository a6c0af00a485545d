#include "course_commands.h"

#include <filesystem>
#include <optional>

#include "agent/analyzer/courses/applied_inspection.h"
#include "agent/analyzer/courses/course_file.h"
#include "agent/core/failure.h"
#include "agent/core/text_forms.h"
#include "command_arguments.h"

namespace agent::tools {
namespace {

constexpr const char* kParseUsage = "사용법: agent_tool parse-courses FILE";
constexpr const char* kInspectAppliedUsage =
    "사용법: agent_tool inspect-applied STUDENTS_JSON FILE --curriculum JSON_FILE --grade G [--preview-limit N]";

}  // namespace

Json curriculum_snapshot(Json document) {
  static const char* const kSnapshotKeys[] = {"selectable_by_grade", "all_by_grade", "details",
                                              "selection_requirements"};
  if (!document.is_object() || document.size() != 1) return document;
  for (const char* key : kSnapshotKeys) {
    if (document.contains(key)) return document;
  }
  const auto only = document.begin();
  if (!read_integer_text(only.key()) || !only.value().is_object()) return document;
  return only.value();
}

Json parse_courses_command(const std::vector<std::string>& arguments) {
  if (arguments.size() != 1) throw Failure(kParseUsage);
  return analyzer::parse_course_file(std::filesystem::u8path(arguments[0])).to_json();
}

Json inspect_applied_command(const std::vector<std::string>& given) {
  std::vector<std::string> arguments = given;
  const std::optional<std::string> curriculum = take_option(arguments, "--curriculum");
  const std::optional<std::string> grade = take_option(arguments, "--grade");
  const std::optional<std::string> preview = take_option(arguments, "--preview-limit");
  if (arguments.size() != 2 || !curriculum || !grade) throw Failure(kInspectAppliedUsage);

  const Json students = read_json_file(arguments[0]);
  if (!students.is_array()) throw Failure("STUDENTS_JSON 파일은 학생 기록의 배열이어야 합니다.");
  return analyzer::inspect_applied_courses(students, std::filesystem::u8path(arguments[1]),
                                           curriculum_snapshot(read_json_file(*curriculum)),
                                           static_cast<int>(integer_argument(*grade, "--grade")),
                                           preview ? static_cast<int>(integer_argument(*preview, "--preview-limit"))
                                                   : 30);
}

}  // namespace agent::tools
