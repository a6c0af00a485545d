/*
 * Runs the validators over the editable records and writes back three things per step: cleaned
 * records, inspection and confirmation. Students come first, because their cleaned records are an
 * argument of the course validations that follow. A step whose inspection refuses edits is only
 * marked unconfirmed. The remaining functions read inspections: one finds a step's inspection, one
 * tests whether it refuses edits, and one gathers the student numbers its issues name.
 */
#include "agent/state_rules/revalidation.h"

#include <functional>
#include <optional>
#include <utility>

#include "agent/analyzer/validation/editable_validation.h"
#include "agent/core/failure.h"
#include "agent/core/text_forms.h"
#include "agent/schema/project_state.h"

namespace agent::state_rules {

using namespace schema::state_key;
namespace editable_key = schema::editable_key;
namespace step_key = schema::step_key;

namespace {

constexpr const char* NO_ADMISSION_YEAR_MESSAGE = "프로젝트의 입학년도가 설정되어 있지 않습니다.";

bool has_stored_file(const Json& state, std::string_view field) {
  return json_member(json_member(state, FILES), field).is_object();
}

}  // namespace

const Json& course_step_inspection(const Json& state, std::string_view field) {
  if (field == editable_key::APPLIED) return json_member(state, APPLIED_INSPECTION);
  return json_member(json_member(state, COMPLETED_INSPECTIONS), field);
}

// Only an explicit false refuses; an inspection without `editable`, or no inspection yet, lets
// validation go ahead.
bool inspection_refuses_edits(const Json& inspection) { return json_member(inspection, "editable") == false; }

// The admission year is checked before anything is written, so that failure leaves the state
// untouched. Later steps write as they go, so an exception from a validator can leave earlier
// steps already updated.
void revalidate_editable_state(Json& state, analyzer::ValidationMemo* memo, std::string_view project_id,
                               std::vector<std::string>* left_equal) {
  const std::optional<int64_t> admission_year = schema::admission_year(state);
  if (!admission_year) throw Failure(FailureKind::input, NO_ADMISSION_YEAR_MESSAGE);
  const int64_t target_grade = schema::target_grade(state);
  const bool mini_mode = schema::is_mini_mode(state);
  // Copied rather than referenced, since the stores below can move the members of the state while
  // the course steps still need it.
  const Json curriculum = json_member(state, CURRICULUM_SNAPSHOT);
  // Each step validated once more, or taken from the memo when its
  // arguments are those of its last validation.
  auto validated = [&](std::string_view step, const std::vector<const Json*>& arguments,
                       const std::function<Json()>& validate) {
    return memo ? memo->validate(project_id, step, arguments, validate) : validate();
  };
  // The scalar inputs travel as one value so that the memo compares them too; a changed year,
  // grade or mode must not return an old result.
  const Json year_and_grade = Json::array({*admission_year, target_grade, mini_mode});

  // Members of the state move when a key is added beside them, so every
  // store below looks its parent up again.
  auto editable = [&]() -> Json& { return json_object_at(state, EDITABLE_DATA); };
  auto confirm = [&](std::string_view step, const Json& valid) { schema::set_step_confirmation(state, step, valid); };

  // The memo's argument list has to cover whatever the lambda reads. For target grade 3 the
  // validator receives 2, which follows from the target grade held in `year_and_grade`.
  Json students = validated(editable_key::STUDENTS, {&json_member(editable(), editable_key::STUDENTS), &year_and_grade}, [&] {
    return analyzer::validate_editable_students(json_member(editable(), editable_key::STUDENTS), *admission_year,
                                                target_grade - 1, mini_mode);
  });
  // A separate copy, because `students` is moved into the state below while the course validations
  // go on using the cleaned records.
  const Json cleaned_students = students["records"];
  editable()[editable_key::STUDENTS] = cleaned_students;
  confirm(step_key::CAREER, students["valid"]);
  // The comparison has to come before the store, which overwrites the old inspection and empties
  // `students`.
  if (left_equal && json_member(state, STUDENT_INSPECTION) == students) left_equal->push_back(STUDENT_INSPECTION);
  state[STUDENT_INSPECTION] = std::move(students);
  // Starts false when there is no stored object, since the first result would then create one;
  // each validated grade can only turn it false.
  bool completed_equal = json_member(state, COMPLETED_INSPECTIONS).is_object();

  for (const auto& grade_field : {std::pair<const char*, int64_t>{editable_key::COMPLETED_1, 1}, {editable_key::COMPLETED_2, 2}}) {
    // Named copies, not structured bindings: the lambda below captures them,
    // which clang before 16 (the sanitizer and fuzzer builds) refuses.
    const char* const field = grade_field.first;
    const int64_t grade = grade_field.second;
    // An empty array (as every new project has for both grades) is no entry:
    // validating it would give every student an empty record of that grade.
    const Json& records = json_member(editable(), field);
    // A step with a stored file is validated even when its records are empty.
    if (!has_stored_file(state, field) && !(records.is_array() && !records.empty())) continue;
    // The records and inspection stay as they are, so `completed_equal` is not touched; only the
    // confirmation is withdrawn.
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
    // Compared before the move below. One differing grade is enough to keep the whole member out
    // of `left_equal`, because both grades are stored under it.
    completed_equal = completed_equal && json_member(json_member(state, COMPLETED_INSPECTIONS), field) == result;
    json_object_at(state, COMPLETED_INSPECTIONS)[field] = std::move(result);
  }

  if (left_equal && completed_equal) left_equal->push_back(COMPLETED_INSPECTIONS);

  // Unlike the completed steps, the presence of the key is enough here, even with an empty array.
  if (has_stored_file(state, editable_key::APPLIED) || editable().contains(editable_key::APPLIED)) {
    if (inspection_refuses_edits(json_member(state, APPLIED_INSPECTION))) {
      confirm(step_key::APPLIED, false);
    } else {
      const Json grade_value = target_grade;
      Json result = validated(
          editable_key::APPLIED, {&cleaned_students, &json_member(editable(), editable_key::APPLIED), &curriculum, &grade_value}, [&] {
            return analyzer::validate_editable_applied_courses(cleaned_students, json_member(editable(), editable_key::APPLIED),
                                                               curriculum, target_grade);
          });
      editable()[editable_key::APPLIED] = result["records"];
      confirm(step_key::APPLIED, result["valid"]);
      state[APPLIED_INSPECTION] = std::move(result);
    }
  }

  // Adds the two result members only where they are absent, so stored results survive
  // revalidation.
  if (!state.contains(ANALYSIS_RESULTS)) state[ANALYSIS_RESULTS] = Json::object();
  if (!state.contains(ANALYSIS_SUMMARY)) state[ANALYSIS_SUMMARY] = Json::object();
}

std::set<std::string> collect_inspection_error_student_ids(const Json& inspection) {
  std::set<std::string> ids;
  if (!inspection.is_object()) return ids;
  // Values that normalise to an empty text are dropped, and the set merges repeats: a student
  // named in both an error and a warning appears once.
  auto add = [&](const Json& value) {
    std::string id = normalize_student_id_value(value);
    if (!id.empty()) ids.insert(std::move(id));
  };
  for (const char* key : {"errors", "warnings", "selection_errors"}) {
    const Json& issues = json_member(inspection, key);
    if (!issues.is_array()) continue;
    for (const Json& issue : issues) {
      if (!issue.is_object()) continue;
      // An issue may name its students in several of these forms at once, so each form is read
      // independently of the others.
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
