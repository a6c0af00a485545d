/*
 * Carries changed registrations into the stored states of a school's projects. Marking groups the
 * registrations by student number, then takes the projects one at a time: lock, load, find the
 * project's students, match them by number and admission year, write the pending entries, merge
 * the records into the result rows, save. Removal takes a similar path over the result rows alone
 * and leaves the pending entries as they are. Both write back the whole state, so the lock has to
 * cover everything from load to save.
 */
#include "agent/state_rules/varnel_reanalysis.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "agent/core/text_forms.h"
#include "agent/core/text_lists.h"
#include "agent/core/time_stamps.h"
#include "agent/project_store/project_store.h"
#include "agent/schema/project_state.h"
#include "agent/schema/result_tables.h"
#include "agent/varnel/records.h"
#include "agent/varnel/students.h"
#include "agent/varnel/varnel_text.h"

namespace agent::state_rules {

using varnel::normalize_varnel_value;
using varnel::varnel_text_of;
namespace {

// Zero and false count as empty here, as do null, empty text and empty containers. The grade
// choice in varnel_result_record relies on this: a grade of 0 gives way to the next source.
bool is_empty_value(const Json& value) {
  if (value.is_null()) return true;
  if (value.is_string()) return value.get_ref<const std::string&>().empty();
  if (value.is_number()) return value == 0;
  if (value.is_boolean()) return !value.get<bool>();
  return value.empty();
}

// The "바넬과목정보" elements of a row: an array, or JSON text of one.
Json row_varnel_records(const Json& row) {
  // Text that does not parse, or that parses to something other than an array, yields an empty
  // list, so a merge starts afresh and a removal finds nothing to take out.
  auto it = row.find(schema::column::VARNEL_RECORDS);
  if (it == row.end()) return Json::array();
  if (it->is_array()) return *it;
  if (it->is_string()) {
    try {
      Json parsed = parse_json(it->get_ref<const std::string&>());
      if (parsed.is_array()) return parsed;
    } catch (const std::exception&) {
    }
  }
  return Json::array();
}

// Records with equal identity are one entry to the merge in the marking. The registration id alone
// does not decide: the same id with another period or another normalized course name makes a
// second entry.
std::string record_identity(const Json& record) {
  return varnel_text_of(record, schema::varnel_record::REGISTRATION_ID) + "|" +
         varnel_text_of(record, schema::varnel_record::PERIOD_KEY) + "|" +
         normalize_varnel_value(json_member(record, schema::varnel_record::COURSE));
}

// The project ids of the school, most recently updated first.
std::vector<std::string> school_project_ids(const ProjectStore& store, std::string_view school_id) {
  std::vector<std::string> ids;
  const std::string wanted = display_text(school_id);
  for (const Json& project : store.list_projects()) {
    if (!project.is_object() || schema::school_of_project(project).id != wanted) continue;
    std::string id = display_text(project.value("id", Json()));
    if (!id.empty()) ids.push_back(std::move(id));
  }
  return ids;
}

// The pointer leads into `state` itself, so edits made through it are what save_state later
// writes. Null means that the state has no usable overall table, and callers then skip the work on
// rows.
Json* result_rows(Json& state) {
  auto results = state.find(schema::state_key::ANALYSIS_RESULTS);
  if (results == state.end() || !results->is_object()) return nullptr;
  auto rows = results->find(schema::OVERALL_TABLE);
  if (rows == results->end() || !rows->is_array()) return nullptr;
  return &*rows;
}

// A student's admission year as a number, 0 when unknown.
int64_t known_year(const Json& value) {
  const std::optional<int64_t> year = read_whole_number(value);
  return year && *year > 0 ? *year : 0;
}

}  // namespace

Json varnel_result_record(const Json& registration) {
  const std::string course = display_text(json_member(registration, "course_name"));
  // The first filled source wins: actual grade, then grade, then target grade. With actual_grade
  // 0, no grade and target_grade 2 the result is 2; with none of them filled it is an empty text,
  // not null.
  Json grade = json_member(registration, "actual_grade");
  if (is_empty_value(grade)) grade = json_member(registration, "grade");
  if (is_empty_value(grade)) grade = json_member(registration, "target_grade");
  if (is_empty_value(grade)) grade = "";
  // This field stops at the grade; unlike the completion grade above, it does not fall back on the
  // target grade.
  std::string actual = varnel_text_of(registration, "actual_grade");
  if (actual.empty()) actual = varnel_text_of(registration, "grade");
  std::string status = varnel_text_of(registration, "completion_status");
  if (status.empty()) status = "수강중";
  auto credits = registration.find("credits");
  schema::VarnelRecord record;
  record.course = course;
  record.subject_group = varnel_text_of(registration, "subject_group");
  // Only a missing key becomes 0; a stored null is passed on as null.
  record.credits = credits == registration.end() ? Json(0) : *credits;
  record.completion_grade = std::move(grade);
  record.actual_grade = std::move(actual);
  record.semester = varnel_text_of(registration, "semester");
  record.operating_year = varnel_text_of(registration, "academic_year");
  record.status = std::move(status);
  record.course_type = varnel_text_of(registration, "course_type");
  record.centre_school = varnel_text_of(registration, "center_school");
  record.registration_id = varnel_text_of(registration, "registration_id");
  record.period_key = varnel_text_of(registration, "period_key");
  record.school_id = varnel_text_of(registration, "school_id");
  return schema::varnel_record_json(std::move(record), schema::VarnelRecordOrder::registration);
}

void mark_varnel_students_for_reanalysis(ProjectStore& store, std::string_view school_id, const Json& registrations,
                                         std::string_view reason) {
  // The registrations by student number, in the order numbers first come.
  std::vector<std::string> numbers;
  // Holds pointers into `registrations`, which must stay unchanged until the last project is done.
  // The separate `numbers` list is needed because this map keeps no order.
  std::unordered_map<std::string, std::vector<const Json*>> by_number;
  if (registrations.is_array()) {
    for (const Json& registration : registrations) {
      if (!registration.is_object()) continue;
      const std::string number = normalize_student_id_value(json_member(registration, "student_id"));
      if (number.empty()) continue;
      auto [place, inserted] = by_number.try_emplace(number);
      if (inserted) numbers.push_back(number);
      place->second.push_back(&registration);
    }
  }
  if (numbers.empty()) {
    std::printf("[재분석 대상 없음] 바넬 기록에 학번이 없습니다.\n");
    std::fflush(stdout);
    return;
  }
  std::printf("[재분석 등록 요청] %s %s\n", std::string(school_id).c_str(), join_texts(numbers, ", ").c_str());

  size_t marked_total = 0;
  for (const std::string& project_id : school_project_ids(store, school_id)) {
    // Held to the end of this pass, so that load, change and save are one step for everyone who
    // takes the same lock. Each `continue` of the project loop releases it.
    auto lock = store.lock_project(project_id);
    Json state;
    try {
      state = store.load_state(project_id);
    } catch (const std::exception& error) {
      std::printf("[재분석 프로젝트 열기 실패] %s %s\n", project_id.c_str(), error.what());
      continue;
    }
    const std::optional<int64_t> admission_year = schema::admission_year(state);
    const int64_t project_year = admission_year && *admission_year > 0 ? *admission_year : 0;

    // The project's students with their admission years (0 when unknown).
    std::unordered_map<std::string, int64_t> project_students;
    if (auto data = state.find(schema::state_key::EDITABLE_DATA); data != state.end() && data->is_object()) {
      if (auto list = data->find("students"); list != data->end() && list->is_array()) {
        for (const Json& student : *list) {
          if (!student.is_object()) continue;
          Json id = json_member(student, "student_id");
          if (id.is_null()) id = json_member(student, "학번");
          const std::string number = normalize_student_id_value(id);
          if (number.empty()) continue;
          const int64_t year = known_year(json_member(student, "admission_year"));
          // The student's own year wins over the project's. When a number is listed twice, emplace
          // keeps the first entry.
          project_students.emplace(number, year ? year : project_year);
        }
      }
    }
    // The result rows stand in only when the editable data yields no student number at all. No
    // year is read from them, so their students get the project's.
    if (project_students.empty()) {
      if (const Json* rows = result_rows(state)) {
        for (const Json& row : *rows) {
          if (!row.is_object()) continue;
          Json id = json_member(row, schema::column::STUDENT_ID);
          if (id.is_null()) id = json_member(row, "student_id");
          const std::string number = normalize_student_id_value(id);
          if (!number.empty()) project_students.emplace(number, project_year);
        }
      }
    }

    // Students to mark, with the registrations that are theirs: the same
    // number, and the same admission year wherever both sides know it.
    std::vector<std::pair<std::string, std::vector<const Json*>>> marked;
    for (const std::string& number : numbers) {
      auto student = project_students.find(number);
      if (student == project_students.end()) continue;
      std::vector<const Json*> own;
      for (const Json* registration : by_number[number]) {
        const int64_t year = known_year(json_member(*registration, "student_admission_year"));
        // An unknown year on either side does not block the match. For a student of 2024, a
        // registration with year 2024 or 0 is kept and one with 2023 is dropped.
        if (year == 0 || student->second == 0 || year == student->second) own.push_back(registration);
      }
      if (!own.empty()) marked.emplace_back(number, std::move(own));
    }
    // This has to come before the pending table is touched: a project without a student to mark is
    // neither changed nor saved.
    if (marked.empty()) continue;

    const std::string now = utc_now();
    Json& pending = state[schema::state_key::ANALYSIS_PENDING_STUDENTS];
    if (!pending.is_object()) pending = Json::object();
    // Taken after the pending key may have been inserted into `state`; nothing below adds another
    // key at that level, so the pointer and `pending` stay valid through the loop.
    Json* rows = result_rows(state);
    for (const auto& [number, own] : marked) {
      Json& entry = pending[number];
      // An existing entry is extended, so the reasons and courses of earlier marks add up.
      // Anything that is not an object is replaced by a fresh entry.
      if (!entry.is_object()) {
        entry = Json{{"student_id", number}, {"name", ""}, {"reasons", Json::array()},
                     {"course_names", Json::array()}, {"updated_at", now}};
      }
      entry["student_id"] = number;
      Json& reasons = entry["reasons"];
      // A single reason stored outside an array is kept as the first element, in text form, unless
      // that text is empty.
      if (!reasons.is_array()) {
        const std::string text = json_to_text(reasons);
        reasons = Json::array();
        if (!text.empty()) reasons.push_back(text);
      }
      // Marking again with the same reason leaves the list as it is.
      if (std::find(reasons.begin(), reasons.end(), Json(std::string(reason))) == reasons.end()) {
        reasons.push_back(std::string(reason));
      }
      Json& course_names = entry["course_names"];
      if (!course_names.is_array()) course_names = Json::array();
      for (const Json* registration : own) {
        const std::string course = display_text(json_member(*registration, "course_name"));
        if (!course.empty() && std::find(course_names.begin(), course_names.end(), Json(course)) == course_names.end()) {
          course_names.push_back(course);
        }
      }
      // `own` cannot be empty here, since students without a matching registration were kept out
      // of `marked`. Name and time are overwritten by each marking, unlike the two lists above.
      entry["name"] = display_text(json_member(*own.front(), "name"));
      entry["updated_at"] = now;

      // A project without stored results still gets its pending entries; only the merge into rows
      // is left out.
      if (rows == nullptr) continue;
      for (Json& row : *rows) {
        if (!row.is_object() || normalize_student_id_value(json_member(row, schema::column::STUDENT_ID)) != number) continue;
        std::vector<Json> merged;
        std::unordered_map<std::string, size_t> places;
        auto put = [&](Json record) {
          // An index is stored and not a pointer, because `merged` may move its elements as it
          // grows. Stored records A, B with new ones B2 (same identity as B) and C give A, B2, C:
          // a replacement keeps the old place.
          auto [place, inserted] = places.try_emplace(record_identity(record), merged.size());
          if (inserted) {
            merged.push_back(std::move(record));
          } else {
            merged[place->second] = std::move(record);
          }
        };
        for (Json& element : row_varnel_records(row)) {
          if (element.is_object()) put(std::move(element));
        }
        // The new records go in after the stored ones, so on equal identity the new one wins.
        for (const Json* registration : own) put(varnel_result_record(*registration));
        row[schema::column::VARNEL_RECORDS] = Json(std::move(merged));
        // Only the first row with this number takes the records.
        break;
      }
    }
    try {
      store.save_state(project_id, state);
    } catch (const std::exception& error) {
      std::printf("[재분석 프로젝트 저장 실패] %s %s\n", project_id.c_str(), error.what());
      // The students of a project that could not be saved are left out of the total, and the
      // remaining projects are still handled.
      continue;
    }
    std::vector<std::string> sorted;
    for (const auto& entry : marked) sorted.push_back(entry.first);
    std::sort(sorted.begin(), sorted.end());
    std::printf("[재분석 대상 저장] %s %s\n", project_id.c_str(), join_texts(sorted, ", ").c_str());
    // The total counts students per project, so one who is in two projects of the school counts
    // twice.
    marked_total += marked.size();
  }
  std::printf("[재분석 등록 완료] %zu명\n", marked_total);
  std::fflush(stdout);
}

void remove_varnel_from_analysis_results(ProjectStore& store, std::string_view school_id,
                                         std::string_view registration_id) {
  for (const std::string& project_id : school_project_ids(store, school_id)) {
    auto lock = store.lock_project(project_id);
    Json state;
    try {
      state = store.load_state(project_id);
    } catch (const std::exception&) {
      // A project that does not load is passed over without a console line.
      continue;
    }
    Json* rows = result_rows(state);
    if (rows == nullptr) continue;
    bool changed = false;
    for (Json& row : *rows) {
      if (!row.is_object() || !row.contains(schema::column::VARNEL_RECORDS)) continue;
      Json records = row_varnel_records(row);
      Json kept = Json::array();
      for (Json& element : records) {
        if (element.is_object() && varnel_text_of(element, schema::varnel_record::REGISTRATION_ID) == registration_id) continue;
        kept.push_back(std::move(element));
      }
      // Moving elements out does not shorten `records`, so the sizes differ exactly when something
      // was left out. A row without a match keeps its stored form, even JSON text; a changed row
      // gets a real array.
      if (kept.size() != records.size()) {
        row[schema::column::VARNEL_RECORDS] = std::move(kept);
        changed = true;
      }
    }
    // A failed save is not caught here, unlike in the marking: the exception ends the loop, and
    // projects saved before it keep their change.
    if (changed) store.save_state(project_id, state);
  }
}

}  // namespace agent::state_rules
