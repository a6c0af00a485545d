#include "agent/varnel/students.h"

#include <unordered_map>
#include <vector>

#include "agent/core/digest.h"
#include "agent/core/text_forms.h"
#include "agent/project_store/project_store.h"
#include "agent/schema/project_state.h"
#include "agent/varnel/records.h"
#include "agent/varnel/varnel_text.h"

namespace agent::varnel {

bool same_varnel_school(std::string_view a, std::string_view b) { return display_text(a) == display_text(b); }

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
    std::string project_year = project.is_object() ? display_text(project.value("admission_year", Json())) : "";
    if (project_year.empty()) project_year = display_text(listed.value("admission_year", Json()));
    const Json* list = nullptr;
    if (auto data = state.find("editable_data"); data != state.end() && data->is_object()) {
      if (auto found = data->find("students"); found != data->end() && found->is_array()) list = &*found;
    }
    if (list == nullptr) continue;
    for (const Json& student : *list) {
      if (!student.is_object()) continue;
      std::string number = normalize_student_id_value(student.value("student_id", Json()));
      std::string name = display_text(student.value("name", Json()));
      if (number.empty() || name.empty()) continue;
      std::string year = display_text(student.value("admission_year", Json()));
      if (year.empty()) year = project_year;
      Json entry = {{"student_id", number}, {"name", std::move(name)}, {"admission_year", year},
                    {"project_id", project_id}};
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

Json match_varnel_students_by_name(Json registrations, const Json& school_students) {
  std::unordered_map<std::string, std::vector<const Json*>> by_name;
  if (school_students.is_array()) {
    for (const Json& student : school_students) {
      const std::string name = normalize_varnel_value(student.value("name", Json()));
      if (!name.empty()) by_name[name].push_back(&student);
    }
  }
  Json records = Json::array();
  Json ambiguities = Json::array();
  Json unmatched = Json::array();
  if (!registrations.is_array()) registrations = Json::array();
  for (Json& registration : registrations) {
    if (!registration.is_object()) continue;
    const std::string roster_number = display_text(registration.value("student_id", Json()));
    registration["source_student_id"] = roster_number;
    registration["source_grade"] = registration.value("grade", Json());
    registration["source_class_number"] = registration.value("class_number", Json());
    registration["source_student_number"] = registration.value("student_number", Json());
    const std::string name = normalize_varnel_value(registration.value("name", Json()));
    auto found = by_name.find(name);
    if (name.empty() || found == by_name.end()) {
      unmatched.push_back(Json{{"registration", std::move(registration)},
                               {"reason", "현재 프로젝트 학생 명단에서 이름이 일치하는 학생을 찾지 못했습니다."}});
      continue;
    }
    const std::vector<const Json*>& candidates = found->second;
    if (candidates.size() == 1) {
      const Json& student = *candidates.front();
      registration["student_id"] = student.value("student_id", Json(""));
      registration["student_admission_year"] = student.value("admission_year", Json(""));
      registration["student_match_method"] = "이름 자동 매칭";
      records.push_back(std::move(registration));
      continue;
    }
    const std::string digest_input = name + "|" + varnel_text_of(registration, "course_name") + "|" +
                                     varnel_text_of(registration, "center_school") + "|" + roster_number;
    Json listed = Json::array();
    for (const Json* student : candidates) {
      listed.push_back(Json{{"student_id", student->value("student_id", Json(""))},
                            {"name", student->value("name", Json(""))},
                            {"admission_year", student->value("admission_year", Json(""))}});
    }
    ambiguities.push_back(Json{{"ambiguity_id", sha256_hex(digest_input).substr(0, 20)},
                               {"registration", std::move(registration)},
                               {"candidates", std::move(listed)}});
  }
  return Json{{"records", std::move(records)}, {"ambiguities", std::move(ambiguities)},
              {"unmatched", std::move(unmatched)}};
}

}  // namespace agent::varnel
