#include "agent/state_rules/revalidation.h"

#include <functional>
#include <optional>
#include <utility>

#include "agent/analyzer/validation/editable_validation.h"
#include "agent/core/failure.h"
#include "agent/core/text_forms.h"
#include "agent/schema/project_state.h"

namespace agent::state_rules {
namespace {

constexpr const char* NO_ADMISSION_YEAR_MESSAGE = "프로젝트의 입학년도가 설정되어 있지 않습니다.";

// The object under `key`, made an object when it is absent or not one.
Json& object_at(Json& parent, std::string_view key) {
  Json& value = parent[std::string(key)];
  if (!value.is_object()) value = Json::object();
  return value;
}

bool has_stored_file(const Json& state, std::string_view field) {
  return json_member(json_member(state, "files"), field).is_object();
}

}  // namespace

const Json& course_step_inspection(const Json& state, std::string_view field) {
  if (field == "applied") return json_member(state, "applied_inspection");
  return json_member(json_member(state, "completed_inspections"), field);
}

bool inspection_refuses_edits(const Json& inspection) { return json_member(inspection, "editable") == false; }

void revalidate_editable_state(Json& state, analyzer::ValidationMemo* memo, std::string_view project_id,
                               std::vector<std::string>* left_equal) {
  const std::optional<int64_t> admission_year = schema::admission_year(state);
  if (!admission_year) throw Failure(FailureKind::input, NO_ADMISSION_YEAR_MESSAGE);
  const int64_t target_grade = schema::target_grade(state);
  const bool mini_mode = schema::is_mini_mode(state);
  const Json curriculum = json_member(state, "curriculum_snapshot");
  // Each step validated once more, or taken from the memo when its
  // arguments are those of its last validation.
  auto validated = [&](std::string_view step, const std::vector<const Json*>& arguments,
                       const std::function<Json()>& validate) {
    return memo ? memo->validate(project_id, step, arguments, validate) : validate();
  };
  const Json year_and_grade = Json::array({*admission_year, target_grade, mini_mode});

  // Members of the state move when a key is added beside them, so every
  // store below looks its parent up again.
  auto editable = [&]() -> Json& { return object_at(state, "editable_data"); };
  auto confirm = [&](std::string_view step, const Json& valid) { schema::set_step_confirmation(state, step, valid); };

  Json students = validated("students", {&json_member(editable(), "students"), &year_and_grade}, [&] {
    return analyzer::validate_editable_students(json_member(editable(), "students"), *admission_year,
                                                target_grade - 1, mini_mode);
  });
  const Json cleaned_students = students["records"];
  editable()["students"] = cleaned_students;
  confirm(schema::step_key::CAREER, students["valid"]);
  if (left_equal && json_member(state, "student_inspection") == students) left_equal->push_back("student_inspection");
  state["student_inspection"] = std::move(students);
  bool completed_equal = json_member(state, "completed_inspections").is_object();

  for (const auto& grade_field : {std::pair<const char*, int64_t>{"completed_1", 1}, {"completed_2", 2}}) {
    // Named copies, not structured bindings: the lambda below captures them,
    // which clang before 16 (the sanitizer and fuzzer builds) refuses.
    const char* const field = grade_field.first;
    const int64_t grade = grade_field.second;
    // An empty array (as every new project has for both grades) is no entry:
    // validating it would give every student an empty record of that grade.
    const Json& records = json_member(editable(), field);
    if (!has_stored_file(state, field) && !(records.is_array() && !records.empty())) continue;
    if (inspection_refuses_edits(course_step_inspection(state, field))) {
      confirm(field, false);
      continue;
    }
    const Json grade_value = grade;
    Json result =
        validated(field, {&cleaned_students, &json_member(editable(), field), &curriculum, &grade_value}, [&] {
          return analyzer::validate_editable_courses(cleaned_students, json_member(editable(), field), curriculum,
                                                     grade);
        });
    editable()[field] = result["records"];
    confirm(field, result["valid"]);
    completed_equal = completed_equal && json_member(json_member(state, "completed_inspections"), field) == result;
    object_at(state, "completed_inspections")[field] = std::move(result);
  }

  if (left_equal && completed_equal) left_equal->push_back("completed_inspections");

  if (has_stored_file(state, "applied") || editable().contains("applied")) {
    if (inspection_refuses_edits(json_member(state, "applied_inspection"))) {
      confirm("applied", false);
    } else {
      const Json grade_value = target_grade;
      Json result = validated(
          "applied", {&cleaned_students, &json_member(editable(), "applied"), &curriculum, &grade_value}, [&] {
            return analyzer::validate_editable_applied_courses(cleaned_students, json_member(editable(), "applied"),
                                                               curriculum, target_grade);
          });
      editable()["applied"] = result["records"];
      confirm("applied", result["valid"]);
      state["applied_inspection"] = std::move(result);
    }
  }

  if (!state.contains("analysis_results")) state["analysis_results"] = Json::object();
  if (!state.contains("analysis_summary")) state["analysis_summary"] = Json::object();
}

std::set<std::string> collect_inspection_error_student_ids(const Json& inspection) {
  std::set<std::string> ids;
  if (!inspection.is_object()) return ids;
  auto add = [&](const Json& value) {
    std::string id = normalize_student_id_value(value);
    if (!id.empty()) ids.insert(std::move(id));
  };
  for (const char* key : {"errors", "warnings", "selection_errors"}) {
    const Json& issues = json_member(inspection, key);
    if (!issues.is_array()) continue;
    for (const Json& issue : issues) {
      if (!issue.is_object()) continue;
      if (issue.contains("student_id")) add(issue["student_id"]);
      const Json& listed = json_member(issue, "student_ids");
      if (listed.is_array()) {
        for (const Json& id : listed) add(id);
      }
      const Json& students = json_member(issue, "students");
      if (students.is_array()) {
        for (const Json& student : students) add(json_member(student, "student_id"));
      }
    }
  }
  return ids;
}

}  // namespace agent::state_rules
