/*
 * Walks the stored projects, keeps those of the wanted school and gathers their students into one
 * list without duplicates. `students` holds the entries in order, while `places` maps year and
 * number to an index in it.
 */
#include "agent/state_rules/school_students.h"

#include <unordered_map>
#include <vector>

#include "agent/core/text_forms.h"
#include "agent/project_store/project_store.h"
#include "agent/schema/project_state.h"

namespace agent::state_rules {

Json collect_school_students(const ProjectStore& store, std::string_view school_id) {
  const std::string wanted = display_text(school_id);
  std::vector<Json> students;
  std::unordered_map<std::string, size_t> places;
  for (const Json& listed : store.list_projects()) {
    if (!listed.is_object() || schema::school_of_project(listed).id != wanted) continue;
    const std::string project_id = display_text(listed.value("id", Json()));
    if (project_id.empty()) continue;
    Json state;
    try {
      state = store.load_state(project_id);
    } catch (const std::exception&) {
      continue;
    }
    const Json project = state.value("project", Json::object());
    // The year in the loaded state wins over the one in the project listing; a student's own year,
    // read below, wins over both.
    std::string project_year = project.is_object() ? display_text(project.value("admission_year", Json())) : "";
    if (project_year.empty()) project_year = display_text(listed.value("admission_year", Json()));
    const Json* list = nullptr;
    if (auto data = state.find(schema::state_key::EDITABLE_DATA); data != state.end() && data->is_object()) {
      if (auto found = data->find("students"); found != data->end() && found->is_array()) list = &*found;
    }
    if (list == nullptr) continue;
    for (const Json& student : *list) {
      if (!student.is_object()) continue;
      std::string number = normalize_student_id_value(student.value("student_id", Json()));
      std::string name = display_text(student.value("name", Json()));
      // A student lacking a number or a name is left out, as is one whose record is no object.
      if (number.empty() || name.empty()) continue;
      std::string year = display_text(student.value("admission_year", Json()));
      if (year.empty()) year = project_year;
      Json entry = {{"student_id", number}, {"name", std::move(name)}, {"admission_year", year},
                    {"project_id", project_id}};
      // `try_emplace` keeps an existing index. If "2024|10101" was first stored at 0, a later
      // match overwrites slot 0; the same number under 2025 gets its own slot.
      auto [place, inserted] = places.try_emplace(year + "|" + number, students.size());
      if (inserted) {
        students.push_back(std::move(entry));
      } else {
        students[place->second] = std::move(entry);
      }
    }
  }
  Json result = Json::array();
  for (Json& student : students) result.push_back(std::move(student));
  return result;
}

}  // namespace agent::state_rules
