/*
 * Serves the endpoints that import, list, edit, add and delete Varnel registrations and mark them
 * completed. Input is checked and parsed first; a handler that writes takes the varnel_records
 * lock, loads the whole document, edits it in memory and saves it, so a refusal before the save
 * leaves the stored records as they were. After a save the students concerned are marked for
 * reanalysis in services.store. A registration is addressed by school, period key and
 * registration_id. Completions from grade reports take two calls: a preview that stores nothing
 * and a confirmation that writes.
 */
#include "agent/server/handlers/varnel_handlers.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "agent/core/failure.h"
#include "agent/core/text_forms.h"
#include "agent/core/text_lists.h"
#include "agent/core/time_stamps.h"
#include "agent/server/agent_services.h"
#include "agent/varnel/catalog.h"
#include "agent/varnel/completion_report.h"
#include "agent/varnel/grade_report.h"
#include "agent/state_rules/school_students.h"
#include "agent/state_rules/varnel_reanalysis.h"
#include "agent/varnel/records.h"
#include "agent/varnel/roster.h"
#include "agent/varnel/students.h"
#include "agent/varnel/varnel_text.h"

namespace agent::server {
namespace {

using namespace agent::varnel;

// Refusal texts shared by more than one handler; a text that belongs to a single check stands at
// that check.
constexpr const char* SCHOOL_UNKNOWN_MESSAGE = "로그인한 학교 정보를 확인하지 못했습니다.";
constexpr const char* XLSX_ONLY_MESSAGE = "XLSX 파일만 등록할 수 있습니다.";
constexpr const char* NO_ROSTER_YET_MESSAGE = "먼저 바넬 학생 명단을 등록해 주세요.";
constexpr const char* PERIOD_KEY_INVALID_MESSAGE = "학년도·학기 정보가 올바르지 않습니다.";
constexpr const char* COURSE_NOT_FOUND_MESSAGE = "선택한 바넬 개설과목을 찾지 못했습니다.";

// Judges the name alone, not the content. The part from the last dot is compared without regard to
// case: "list.v2.XLSX" gives ".xlsx" and passes, "list.xlsx.zip" gives ".zip" and fails, and a
// name without a dot fails.
bool has_xlsx_extension(std::string_view file_name) {
  const size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string extension(file_name.substr(dot));
  // std::tolower is undefined for negative values, which a plain char can hold for the bytes of a
  // non-ASCII name, hence the cast to unsigned char first.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".xlsx";
}

// A missing form field and a blank one both come back as an empty string, so callers need one
// empty() test for the two cases.
std::string trimmed_form(const ApiRequest& request, std::string_view name) {
  return display_text(request.form_value(name).value_or(""));
}

// Returns the school's entry for writing, creating it when absent and replacing parts of the wrong
// type, so callers can index "periods" without further checks. The reference points into
// `document`: the document must outlive it, and the change is kept only if the caller saves that
// document.
Json& school_entry(Json& document, const std::string& school_id) {
  Json& schools = document["schools"];
  if (!schools.is_object()) schools = Json::object();
  Json& school = schools[school_id];
  if (!school.is_object()) {
    school = Json{{"school_id", school_id}, {"school_name", ""}, {"periods", Json::object()}};
  }
  // An entry that already existed may still lack a usable "periods" object; indexing a null or
  // missing value is fine here, while a string key on an array would throw later on.
  if (!school["periods"].is_object()) school["periods"] = Json::object();
  return school;
}

// The catalog period of a period key "2025-1".
std::pair<int64_t, int64_t> period_of_key(const std::string& period_key) {
  // The key must have passed is_varnel_period_key or come from our own code, since nothing is
  // checked here. For "2025-1" the first four characters give 2025, and the character at index 5
  // is '1', whose distance from '0' is 1.
  return {std::stoll(period_key.substr(0, 4)), period_key[5] - '0'};
}

// Returns the first course whose catalog key equals `key`, or null when there is none or the
// catalog has no course array. The pointer is into `catalog`, so the catalog has to stay alive and
// unchanged while the course is read.
const Json* find_catalog_course(const Json& catalog, const std::string& key) {
  if (auto courses = catalog.find("courses"); courses != catalog.end() && courses->is_array()) {
    for (const Json& course : *courses) {
      if (course.is_object() && varnel_catalog_key(course) == key) return &course;
    }
  }
  return nullptr;
}

// A catalog course with a blank status counts as open, so the stored course_status and the offered
// options have a text to show.
std::string status_or_open(const Json& course) {
  std::string status = display_text(json_member(course, "status"));
  return status.empty() ? "개설" : status;
}

// Copies a period's own fields for the import's answer and leaves out the registrations, which are
// the bulk of it; the caller's period is not changed.
Json without_registrations(const Json& period) {
  Json copy = Json::object();
  for (const auto& [key, value] : period.items()) {
    if (key != "registrations") copy[key] = value;
  }
  return copy;
}

}  // namespace

// ---- Roster import -------------------------------------------------------

void import_varnel_roster(AgentServices& services, const ApiRequest& request, httplib::Response& response) {
  // An absent password field becomes an empty text and is handed to the roster parser like any
  // other.
  const RequestPassword password(request.form_value("password").value_or(""));
  const std::string school_id = trimmed_form(request, "school_id");
  const std::string school_name = trimmed_form(request, "school_name");
  // An absent or blank field means its default, "{}".
  auto json_field = [&](std::string_view name) {
    std::string text = request.form_value(name).value_or("");
    return parse_json(is_blank_text(text) ? std::string("{}") : text);
  };
  // Fields that are not JSON are refused with their own messages below.
  Json student_matches, curricula;
  // The exception is swallowed on purpose: student_matches then stays null, and the object test
  // below refuses it. That one test thus covers both text that is not JSON and JSON of another
  // kind, such as a list.
  try {
    student_matches = json_field("student_matches");
  } catch (const std::exception&) {
  }
  if (!student_matches.is_object()) return json_error(response, "동명이인 선택정보가 올바르지 않습니다.");
  try {
    // Only a parse failure is refused at this point; the parsed value goes unchecked to
    // build_varnel_curriculum_indexes further down.
    curricula = json_field("curricula");
  } catch (const std::exception&) {
    return json_error(response, "학교 교육과정 정보가 올바르지 않습니다.");
  }
  const std::optional<UploadedFile> file = request.form_file("file");
  if (!file) return json_error(response, "바넬 학생 명단 파일을 선택해 주세요.");
  if (school_id.empty() || school_name.empty()) return json_error(response, SCHOOL_UNKNOWN_MESSAGE);
  if (!has_xlsx_extension(file->filename)) return json_error(response, XLSX_ONLY_MESSAGE);

  // Parsing and the catalog fetch come before the lock is taken, so other requests can use the
  // records during this work. The roster itself tells the school year and semester; the request
  // does not name them.
  Json roster = parse_varnel_roster(file->content, password.text(), file->filename, school_name);
  const int64_t school_year = roster["academic_year"].get<int64_t>();
  const int64_t semester = roster["semester"].get<int64_t>();
  const std::string period_key = roster["period_key"].get<std::string>();
  const Json catalog = fetch_varnel_catalog(services.settings.central_web_url, school_year, semester);
  // Counted now because the registrations are moved out of the roster below. It is reported as
  // parsed_count, next to the smaller or equal number that ends up registered.
  const size_t parsed_count = roster["registrations"].size();

  // Excel rows of the parsed registrations, by roster number and key.
  std::unordered_map<std::string, int64_t> rows;
  // registrations and registration_rows run in parallel, so index i means the same roster line in
  // both. If two lines share number and key, the later row number overwrites the earlier one.
  for (size_t i = 0; i < parsed_count; ++i) {
    const Json& registration = roster["registrations"][i];
    rows[varnel_text_of(registration, "student_id") + "|" + varnel_text_of(registration, "match_key")] =
        roster["registration_rows"][i].get<int64_t>();
  }
  // Moves the registrations out of `roster`, so nothing after this may read them there; sheet_name
  // and skipped_rows stay usable.
  Json matched_catalog = match_varnel_registrations(std::move(roster["registrations"]), catalog);

  const Json students = state_rules::collect_school_students(services.store, school_id);
  if (students.empty()) {
    return json_error(response, "현재 학교의 학생정보가 없습니다. 먼저 학생정보 파일을 등록해 주세요.");
  }
  // Splits the registrations three ways: matched records, ambiguities with several candidates, and
  // unmatched names. Unmatched ones are not stored, they are only reported in the answer.
  Json by_name = match_varnel_students_by_name(std::move(matched_catalog["records"]), students);
  Json matched = std::move(by_name["records"]);
  Json open = Json::array();
  // Each ambiguity is settled by the student number that student_matches holds under its
  // ambiguity_id. Both sides are normalized before the comparison, so a number written differently
  // can still meet its candidate.
  for (Json& ambiguity : by_name["ambiguities"]) {
    const std::string chosen =
        normalize_student_id_value(student_matches.value(ambiguity["ambiguity_id"].get<std::string>(), Json()));
    const Json* candidate = nullptr;
    if (!chosen.empty()) {
      for (const Json& c : ambiguity["candidates"]) {
        if (normalize_student_id_value(c.value("student_id", Json())) == chosen) {
          candidate = &c;
          break;
        }
      }
    }
    // No choice, or a choice that is not among this ambiguity's candidates, leaves it open. A
    // client therefore cannot attach a registration to a student who was not offered for it.
    if (candidate == nullptr) {
      open.push_back(std::move(ambiguity));
      continue;
    }
    // The chosen student's number and admission year replace what the roster line carried, so from
    // here on the registration is treated like one that was matched by name.
    Json registration = std::move(ambiguity["registration"]);
    registration["student_id"] = candidate->value("student_id", Json(""));
    registration["student_admission_year"] = candidate->value("admission_year", Json(""));
    registration["student_match_method"] = "동명이인 사용자 선택";
    matched.push_back(std::move(registration));
  }
  // One open ambiguity is enough to stop the import before anything is stored. With three
  // ambiguities and two choices, one is sent back and the two settled ones are listed under
  // "records". No state is kept between calls, so the next request has to bring the file again
  // together with all the choices.
  if (!open.empty()) {
    return send_json(response, Json{{"ok", true},
                                    {"requires_student_confirmation", true},
                                    {"period", {{"academic_year", school_year},
                                                {"semester", semester},
                                                {"period_key", period_key}}},
                                    {"records", std::move(matched)},
                                    {"ambiguities", std::move(open)},
                                    {"unmatched_students", by_name["unmatched"]}});
  }

  // Maps an admission year to the normalized course names of that year's curriculum; the loop
  // below looks courses up in it to find duplicates of the school's own teaching.
  const VarnelCurriculumIndex curriculum = build_varnel_curriculum_indexes(curricula);
  Json skipped = roster["skipped_rows"];
  Json stored_period;
  {
    // The lock has to cover the load as well as the save. With a load outside it, a change saved
    // by another request in between would be overwritten by this older copy.
    auto lock = services.varnel_records.lock();
    Json document = services.varnel_records.load();
    Json& school = school_entry(document, school_id);
    school["school_name"] = school_name;
    // Registrations of the period's last import by id, used to carry over what was recorded since.
    // The pointers lead into old_period, a copy, so it must be declared in this scope and left
    // unmodified until the loop is done.
    std::unordered_map<std::string, const Json*> previous;
    Json old_period;
    if (auto it = school["periods"].find(period_key); it != school["periods"].end() && it->is_object()) {
      old_period = *it;
      if (auto list = old_period.find("registrations"); list != old_period.end() && list->is_array()) {
        for (const Json& registration : *list) {
          const std::string id = varnel_text_of(registration, "registration_id");
          // Entries without an id cannot be recognized again and are passed over; if an id occurs
          // twice, emplace keeps the first.
          if (!id.empty()) previous.emplace(id, &registration);
        }
      }
    }
    Json registrations = Json::array();
    std::unordered_set<std::string> ids;
    for (Json& registration : matched) {
      registration["academic_year"] = school_year;
      registration["semester"] = semester;
      registration["period_key"] = period_key;
      registration["school_id"] = school_id;
      // The id is derived from period, student and course, so importing the same roster again
      // yields the same ids. That is what lets `previous` find the earlier record of a
      // registration.
      const std::string id = make_varnel_registration_id(period_key, varnel_text_of(registration, "student_id"),
                                                         varnel_text_of(registration, "match_key"));
      // insert reports false when the id has been seen in this import. The row number is looked up
      // with source_student_id, because the map was filled with the numbers from the file, while
      // student_id may by now be that of the chosen student. A row that is not found is reported
      // as null.
      if (!ids.insert(id).second) {
        // Two roster rows (students of one name) led to the same student
        // and course: the first stays, the other is reported.
        const auto row = rows.find(varnel_text_of(registration, "source_student_id") + "|" +
                                   varnel_text_of(registration, "match_key"));
        skipped.push_back(Json{{"row", row == rows.end() ? Json() : Json(row->second)},
                               {"reason", "앞 행과 같은 학생·강좌로 연결되어 제외했습니다: " +
                                              varnel_text_of(registration, "name") + " " +
                                              varnel_text_of(registration, "course_name")}});
        continue;
      }
      const auto prior = previous.find(id);
      // An admission year that cannot be read as a whole number becomes 0. The duplicate flag then
      // depends on whether the curriculum index has an entry for year 0, and without one it stays
      // false.
      const std::optional<int64_t> year = read_whole_number(registration.value("student_admission_year", Json()));
      const int64_t admission_year = year.value_or(0);
      bool duplicate = false;
      if (auto names = curriculum.find(admission_year); names != curriculum.end()) {
        // Course names are compared in normalized form, and only within the curriculum of the
        // student's own admission year: the same course can be a duplicate for one year and not
        // for another.
        duplicate = names->second.count(normalize_varnel_value(registration.value("course_name", Json()))) > 0;
      }
      // A result of 0 stands for no computed grade. In that case the grade from the roster stays
      // in "grade" and is copied to "actual_grade" too; otherwise the computed grade goes into
      // both fields.
      const int actual = calculate_varnel_actual_grade(Json(school_year), Json(admission_year));
      const Json roster_grade = registration.value("grade", Json());
      if (actual != 0) registration["grade"] = actual;
      registration["registration_id"] = id;
      registration["student_admission_year"] = admission_year;
      registration["curriculum_duplicate"] = duplicate;
      bool exception = false;
      // A registration that is new to the period starts as attending with no exception. For a
      // known one both values come from the earlier record, so a repeated import does not undo
      // completions or exceptions. A stored status other than the two known texts falls back to
      // attending.
      std::string status = "수강중";
      if (prior != previous.end()) {
        const Json& old = *prior->second;
        exception = old.contains("curriculum_exception") && old["curriculum_exception"].is_boolean() &&
                    old["curriculum_exception"].get<bool>();
        const std::string old_status = varnel_text_of(old, "completion_status");
        if (old_status == "이수" || old_status == "수강중") status = old_status;
      }
      registration["curriculum_exception"] = exception;
      registration["completion_status"] = status;
      registration["actual_grade"] = actual != 0 ? Json(actual) : roster_grade;
      // A completion that comes again keeps where it came from.
      if (prior != previous.end() && status == "이수") {
        // Copies just the keys the earlier record has, so a completion that was set by hand does
        // not gain empty source fields.
        for (const char* key : {"completion_updated_at", "completion_source_file", "completion_source_row",
                                "completion_source_status", "completion_source_type", "completion_source_sheet",
                                "completion_score"}) {
          if (prior->second->contains(key)) registration[key] = (*prior->second)[key];
        }
      }
      registrations.push_back(std::move(registration));
    }
    // The new period replaces the old one as a whole. An earlier registration that this roster
    // does not lead to, even one added by hand, is gone after the save; only the values carried
    // over above survive.
    Json period = {{"academic_year", school_year},
                   {"semester", semester},
                   {"period_key", period_key},
                   {"source_file", file->filename},
                   {"source_sheet", roster["sheet_name"]},
                   {"catalog_version", display_text(catalog.value("version", Json()))},
                   {"imported_at", utc_now()},
                   {"skipped_count", static_cast<int64_t>(skipped.size())},
                   {"skipped_rows", skipped},
                   {"registrations", std::move(registrations)}};
    // The summary is computed from the registrations, so it is refreshed once the list is complete
    // and before the period is copied into the document.
    refresh_varnel_period_summary(period);
    school["periods"][period_key] = period;
    services.varnel_records.save(document);
    // The period is moved out for the answer and the marking, which run after the block has ended;
    // the document already holds its own copy.
    stored_period = std::move(period);
  }
  state_rules::mark_varnel_students_for_reanalysis(services.store, school_id, stored_period["registrations"], "바넬 학생 명단 등록");

  // Counts students rather than registrations: a student with two courses adds 2 to
  // registered_count but 1 to registered_student_count, since the set keeps each number once.
  std::set<std::string> student_numbers;
  for (const Json& registration : stored_period["registrations"]) {
    student_numbers.insert(varnel_text_of(registration, "student_id"));
  }
  send_json(response, Json{{"ok", true},
                           {"message", std::to_string(school_year) + "학년도 " + std::to_string(semester) +
                                           "학기 바넬 학생 명단을 등록했습니다."},
                           {"period", without_registrations(stored_period)},
                           {"summary",
                            {{"parsed_count", static_cast<int64_t>(parsed_count)},
                             {"registered_count", static_cast<int64_t>(stored_period["registrations"].size())},
                             {"registered_student_count", static_cast<int64_t>(student_numbers.size())},
                             {"unmatched_count", static_cast<int64_t>(by_name["unmatched"].size())},
                             {"skipped_count", static_cast<int64_t>(skipped.size())}}},
                           {"unmatched_students", by_name["unmatched"]},
                           {"skipped_rows", skipped}});
}

// ---- Records and catalog -------------------------------------------------

void get_varnel_records(AgentServices& services, const ApiRequest& request, httplib::Response& response) {
  // A school without records is no error: the answer then has an entry of the same shape with an
  // empty name and no periods, so a client can treat both cases alike.
  const std::string school_id = display_text(request.query("school_id").value_or(""));
  if (school_id.empty()) return json_error(response, "학교 ID가 필요합니다.");
  const Json document = services.varnel_records.load();
  const Json* school = find_varnel_school(document, school_id);
  send_json(response,
            Json{{"ok", true},
                 {"school", school != nullptr ? *school
                                              : Json{{"school_id", school_id},
                                                     {"school_name", ""},
                                                     {"periods", Json::object()}}}});
}

void get_varnel_catalog_options(AgentServices& services, const ApiRequest& request, httplib::Response& response) {
  const std::string period_key = display_text(request.query("period_key").value_or(""));
  const std::string center_school = display_text(request.query("center_school").value_or(""));
  // Must come before period_of_key, which reads fixed positions of the key and would throw or give
  // nonsense on a shorter or different text.
  if (!is_varnel_period_key(period_key)) return json_error(response, PERIOD_KEY_INVALID_MESSAGE);
  const auto [year, semester] = period_of_key(period_key);
  const Json catalog = fetch_varnel_catalog(services.settings.central_web_url, year, semester);
  // The school filter compares normalized names, and an empty center_school switches it off, so
  // that the courses of all schools are returned.
  const std::string wanted = normalize_varnel_value(center_school);
  std::vector<Json> courses;
  for (const Json& course : catalog["courses"]) {
    if (!course.is_object()) continue;
    if (!center_school.empty() && normalize_varnel_value(json_member(course, "school_name")) != wanted) continue;
    // match_key is the value a client sends back as catalog_match_key when it creates or changes a
    // registration; find_catalog_course compares against the same varnel_catalog_key.
    courses.push_back(Json{{"match_key", varnel_catalog_key(course)},
                           {"school_name", display_text(json_member(course, "school_name"))},
                           {"course_type", json_member_or(course, "course_type", Json(""))},
                           {"course_name", json_member_or(course, "course_name", Json(""))},
                           {"credits", json_member(course, "credits")},
                           {"subject_group", json_member_or(course, "subject_group", Json(""))},
                           {"target_grade", json_member_or(course, "target_grade", Json(""))},
                           {"class_hours", json_member(course, "class_hours")},
                           {"status", status_or_open(course)}});
  }
  // Orders by school name and then by course name, comparing the strings byte by byte. Courses
  // equal in both keep the catalog's order because the sort is stable.
  std::stable_sort(courses.begin(), courses.end(), [](const Json& a, const Json& b) {
    const std::string a_school = a["school_name"].get<std::string>(), b_school = b["school_name"].get<std::string>();
    if (a_school != b_school) return a_school < b_school;
    return varnel_text_of(a, "course_name") < varnel_text_of(b, "course_name");
  });
  send_json(response, Json{{"ok", true}, {"period_key", period_key}, {"courses", Json(std::move(courses))}});
}

// ---- Single registrations ------------------------------------------------

void update_varnel_registration(AgentServices& services, const ApiRequest& request, httplib::Response& response) {
  // Changes just the fields the body carries; a missing or null completion_status or
  // curriculum_exception leaves the stored value alone. The registration is found by school,
  // period and id together.
  const Json body = request.json_body();
  const std::string registration_id = display_text(request.param("registration_id"));
  const std::string school_id = display_text(json_member(body, "school_id"));
  const std::string period_key = display_text(json_member(body, "period_key"));
  if (school_id.empty() || period_key.empty()) return json_error(response, "학교 또는 학기 정보가 없습니다.");
  Json changed;
  {
    // The lock is held from the load to the marking, so no other writer can come between reading
    // the registration and saving its new form.
    auto lock = services.varnel_records.lock();
    Json document = services.varnel_records.load();
    FoundRegistration found = find_varnel_registration(document, school_id, period_key, registration_id);
    if (found.registration == nullptr) throw Refusal(FailureKind::not_found, "수정할 바넬 수강정보를 찾지 못했습니다.");
    // Edits go straight into the loaded document, not into the store. If the status is accepted
    // but the course key further down is refused, the function returns before save and the
    // accepted status is dropped as well, so a request takes effect wholly or not at all.
    Json& registration = *found.registration;
    if (auto it = body.find("completion_status"); it != body.end() && !it->is_null()) {
      const std::string status = display_text(*it);
      if (status != "이수" && status != "수강중") return json_error(response, "이수 여부가 올바르지 않습니다.");
      registration["completion_status"] = status;
    }
    if (auto it = body.find("curriculum_exception"); it != body.end() && !it->is_null()) {
      if (!it->is_boolean()) return json_error(response, "예외처리 값이 올바르지 않습니다.");
      // Switching the exception on needs a registration already flagged as a curriculum duplicate,
      // and a missing or non-boolean flag counts as no duplicate. Switching it off is allowed in
      // either case.
      const bool duplicate = registration.contains("curriculum_duplicate") &&
                             registration["curriculum_duplicate"].is_boolean() &&
                             registration["curriculum_duplicate"].get<bool>();
      if (it->get<bool>() && !duplicate) {
        return json_error(response, "우리 학교 교육과정과 중복된 과목만 예외처리할 수 있습니다.");
      }
      registration["curriculum_exception"] = it->get<bool>();
    }
    const std::string key = display_text(json_member(body, "catalog_match_key"));
    // A blank key means that the course stays. Otherwise the course fields are rewritten together
    // from one catalog entry, so that they do not mix two courses; registration_id is left alone,
    // and the caller's id still finds the record.
    if (!key.empty()) {
      if (!is_varnel_period_key(period_key)) return json_error(response, PERIOD_KEY_INVALID_MESSAGE);
      // A catalog that cannot be fetched refuses the change with its own
      // message (400), unlike a failure to save it.
      const Json catalog = refused_on_failure([&] {
        const auto [year, semester] = period_of_key(period_key);
        return fetch_varnel_catalog(services.settings.central_web_url, year, semester);
      });
      const Json* course = find_catalog_course(catalog, key);
      if (course == nullptr) return json_error(response, COURSE_NOT_FOUND_MESSAGE);
      registration["center_school"] = display_text(json_member(*course, "school_name"));
      registration["course_type"] = display_text(json_member(*course, "course_type"));
      registration["course_name"] = display_text(json_member(*course, "course_name"));
      registration["match_key"] = key;
      registration["credits"] = json_member(*course, "credits");
      registration["subject_group"] = json_member(*course, "subject_group");
      registration["target_grade"] = json_member(*course, "target_grade");
      registration["class_hours"] = json_member(*course, "class_hours");
      registration["course_status"] = status_or_open(*course);
      registration["matched"] = true;
    }
    registration["updated_at"] = utc_now();
    // Copied after the last edit, updated_at included, because the marking and the answer should
    // carry the final state and the document ends with this block.
    changed = registration;
    refresh_varnel_period_summary(*found.period);
    services.varnel_records.save(document);
    // The stored result rows lose the old course; the marking below puts
    // the changed one in.
    state_rules::remove_varnel_from_analysis_results(services.store, school_id, registration_id);
    state_rules::mark_varnel_students_for_reanalysis(services.store, school_id, Json::array({changed}), "바넬 수강정보 변경");
  }
  send_json(response, Json{{"ok", true}, {"message", "바넬 수강정보를 수정했습니다."}, {"registration", changed}});
}

// Removes a registration from its period, saves, and then brings the analysis state in line with
// the records.
void delete_varnel_registration(AgentServices& services, const ApiRequest& request, httplib::Response& response) {
  const Json body = request.json_body();
  const std::string registration_id = display_text(request.param("registration_id"));
  const std::string school_id = display_text(json_member(body, "school_id"));
  const std::string period_key = display_text(json_member(body, "period_key"));
  Json removed;
  {
    auto lock = services.varnel_records.lock();
    Json document = services.varnel_records.load();
    FoundRegistration found = find_varnel_registration(document, school_id, period_key, registration_id);
    if (found.registration == nullptr) throw Refusal(FailureKind::not_found, "삭제할 바넬 수강정보를 찾지 못했습니다.");
    // The copy is taken before the list is rebuilt: the loop moves the entries out, after which
    // found.registration no longer leads to usable data. Name and course for the answer and the
    // marking come from this copy.
    removed = *found.registration;
    Json& list = (*found.period)["registrations"];
    Json kept = Json::array();
    // Builds the list anew without the entries that carry this id. Entries that are not objects
    // are kept as they are, since they have no id to compare.
    for (Json& registration : list) {
      if (registration.is_object() && varnel_text_of(registration, "registration_id") == registration_id) continue;
      kept.push_back(std::move(registration));
    }
    list = std::move(kept);
    // found.period is still valid here, because only the list inside the period was replaced, and
    // the summary must be computed from the shortened list.
    refresh_varnel_period_summary(*found.period);
    services.varnel_records.save(document);
    state_rules::mark_varnel_students_for_reanalysis(services.store, school_id, Json::array({removed}), "바넬 수강정보 삭제");
    // The deleted course leaves the stored result rows at once.
    state_rules::remove_varnel_from_analysis_results(services.store, school_id, registration_id);
  }
  send_json(response, Json{{"ok", true},
                           {"message", varnel_text_of(removed, "name") + " 학생의 " +
                                           varnel_text_of(removed, "course_name") + " 수강정보를 삭제했습니다."}});
}

void create_varnel_registration(AgentServices& services, const ApiRequest& request, httplib::Response& response) {
  const Json body = request.json_body();
  const std::string school_id = display_text(json_member(body, "school_id"));
  // Normalized in the same way as the stored numbers in the search below; comparing raw texts
  // could miss a student whose number is written differently.
  const std::string student_id = normalize_student_id_value(json_member(body, "student_id"));
  // A school year or semester that is no whole number counts as none.
  auto whole = [&](const char* key) { return read_whole_number(json_member(body, key)).value_or(0); };
  const int64_t school_year = whole("academic_year");
  const int64_t semester = whole("semester");
  const std::string key = display_text(json_member(body, "catalog_match_key"));
  std::string status = display_text(json_member(body, "completion_status"));
  // A missing status means attending. This is filled in before the check of allowed texts, which
  // would otherwise refuse the blank.
  if (status.empty()) status = "수강중";
  if (school_id.empty()) return json_error(response, "학교 정보가 없습니다.");
  if (student_id.empty()) return json_error(response, "학생을 선택해 주세요.");
  // Also catches the 0 that `whole` returns for an unreadable value. The upper bound keeps the
  // year within four digits, the width that period_of_key reads back: 9999 passes, 10000 is
  // refused.
  if (school_year <= 0 || school_year > 9999 || (semester != 1 && semester != 2)) {
    return json_error(response, "운영 학년도와 학기를 확인해 주세요.");
  }
  if (key.empty()) return json_error(response, "바넬 과목을 선택해 주세요.");
  if (status != "이수" && status != "수강중") return json_error(response, "이수 상태가 올바르지 않습니다.");
  // The catalog and the student are looked up before the lock is taken, so the locked part below
  // is limited to the records themselves.
  const Json catalog = fetch_varnel_catalog(services.settings.central_web_url, school_year, semester);
  // The catalog options offer each course under its catalog key (its own
  // match key, or the one computed for a course without), so a course is
  // found by that key here too.
  const Json* course = find_catalog_course(catalog, key);
  if (course == nullptr) return json_error(response, COURSE_NOT_FOUND_MESSAGE);
  // The student has to be known to the school already; name and admission year are taken from that
  // entry and not from the request.
  const Json students = state_rules::collect_school_students(services.store, school_id);
  const Json* student = nullptr;
  for (const Json& candidate : students) {
    if (normalize_student_id_value(candidate.value("student_id", Json())) == student_id) {
      student = &candidate;
      break;
    }
  }
  if (student == nullptr) return json_error(response, "현재 학교 학생 명단에서 학생을 찾지 못했습니다.");
  const std::string period_key = varnel_period_key(school_year, semester);
  // Uses the number as stored with the student, not the normalized one from the request, so the id
  // is built from the school's own form. The value has to be a string, as get throws on another
  // type.
  const std::string student_number = student->value("student_id", Json("")).get<std::string>();
  const std::string registration_id = make_varnel_registration_id(period_key, student_number, key);
  const Json admission_year = student->value("admission_year", Json(""));
  const int actual = calculate_varnel_actual_grade(Json(school_year), admission_year);
  // Has the fields an imported registration gets, so later readers need not tell the two apart.
  // source_grade is blank because no roster line gave one, and student_match_method records that
  // the entry was made by hand.
  Json registration = {{"registration_id", registration_id},
                       {"student_id", student_number},
                       {"name", student->value("name", Json(""))},
                       {"student_admission_year", display_text(admission_year)},
                       {"academic_year", school_year},
                       {"semester", semester},
                       {"period_key", period_key},
                       {"school_id", school_id},
                       {"center_school", display_text(json_member(*course, "school_name"))},
                       {"course_type", json_member_or(*course, "course_type", Json(""))},
                       {"course_name", json_member_or(*course, "course_name", Json(""))},
                       {"match_key", key},
                       {"credits", json_member(*course, "credits")},
                       {"subject_group", json_member_or(*course, "subject_group", Json(""))},
                       {"target_grade", json_member_or(*course, "target_grade", Json(""))},
                       {"class_hours", json_member(*course, "class_hours")},
                       {"course_status", status_or_open(*course)},
                       {"matched", true},
                       {"completion_status", status},
                       {"curriculum_duplicate", false},
                       {"curriculum_exception", false},
                       {"student_match_method", "사용자 직접 등록"},
                       {"grade", actual},
                       {"actual_grade", actual},
                       {"source_grade", ""}};
  {
    auto lock = services.varnel_records.lock();
    Json document = services.varnel_records.load();
    Json& school = school_entry(document, school_id);
    // Indexing adds a null value for a period that does not exist yet, and the object test then
    // fills it in. A school can thus get its first registration by hand, without a roster;
    // source_file says so for the period.
    Json& period = school["periods"][period_key];
    if (!period.is_object()) {
      period = Json{{"academic_year", school_year},
                    {"semester", semester},
                    {"period_key", period_key},
                    {"source_file", "사용자 직접 등록"},
                    {"source_sheet", ""},
                    {"catalog_version", display_text(catalog.value("version", Json()))},
                    {"imported_at", utc_now()},
                    {"registrations", Json::array()}};
    }
    // A stored period may lack a usable list, and push_back on an object would throw.
    if (!period["registrations"].is_array()) period["registrations"] = Json::array();
    // The id stands for period, student and course, so an equal id means the student already has
    // this course in this semester. The throw comes before save, so the period created above is
    // not stored either.
    for (const Json& existing : period["registrations"]) {
      if (varnel_text_of(existing, "registration_id") == registration_id) {
        throw Refusal(FailureKind::conflict, "이미 등록된 학생·과목입니다.");
      }
    }
    period["registrations"].push_back(registration);
    // Has to follow the push_back, or the summary would miss the new registration.
    refresh_varnel_period_summary(period);
    services.varnel_records.save(document);
    state_rules::mark_varnel_students_for_reanalysis(services.store, school_id, Json::array({registration}),
                                        "바넬 과목 직접 등록");
  }
  send_json(response, Json{{"ok", true},
                           {"message", varnel_text_of(registration, "name") + " 학생에게 " +
                                           varnel_text_of(registration, "course_name") + " 과목을 등록했습니다."},
                           {"registration", registration}});
}

// ---- Completion reports --------------------------------------------------

void import_varnel_completions(AgentServices& services, const ApiRequest& request, httplib::Response& response) {
  // Applies a completion report in one step, without a preview. The file is parsed before the lock
  // is taken, and an unreadable one ends the request there.
  const RequestPassword password(request.form_value("password").value_or(""));
  const std::optional<UploadedFile> file = request.form_file("file");
  const std::string school_id = trimmed_form(request, "school_id");
  if (!file) return json_error(response, "바넬 이수 결과 파일을 선택해 주세요.");
  if (school_id.empty()) return json_error(response, SCHOOL_UNKNOWN_MESSAGE);
  if (!has_xlsx_extension(file->filename)) return json_error(response, XLSX_ONLY_MESSAGE);
  const Json records = parse_varnel_completion_report(file->content, password.text());
  Json applied;
  {
    auto lock = services.varnel_records.lock();
    Json document = services.varnel_records.load();
    // Unlike create_varnel_registration, this does not add a missing school: a report can only
    // complete registrations that exist, so the user is told to import the roster first.
    Json* school = find_varnel_school(document, school_id);
    if (school == nullptr) return json_error(response, NO_ROSTER_YET_MESSAGE);
    // Works on the school inside `document`, which is why the document is saved right after it.
    // The result lists what changed, the counts and what found no registration; only the changed
    // ones are marked for reanalysis.
    applied = apply_varnel_completion_report(*school, records, file->filename);
    services.varnel_records.save(document);
    state_rules::mark_varnel_students_for_reanalysis(services.store, school_id, applied["changed"], "바넬 이수 결과 반영");
  }
  const int64_t updated = applied["summary"]["updated_count"].get<int64_t>();
  send_json(response, Json{{"ok", true},
                           {"message", "바넬 이수 결과를 반영했습니다. " + std::to_string(updated) + "건 변경"},
                           {"summary", applied["summary"]},
                           {"unmatched", applied["unmatched"]}});
}

// ---- Grade-report completions --------------------------------------------

void preview_varnel_grade_completions(AgentServices& services, const ApiRequest& request,
                                      httplib::Response& response) {
  // Reads one or more grade reports and proposes which registrations they complete. Nothing is
  // stored, so it can be repeated freely; confirm_varnel_grade_completions does the writing.
  const RequestPassword password(request.form_value("password").value_or(""));
  const std::string school_id = trimmed_form(request, "school_id");
  if (school_id.empty()) return json_error(response, SCHOOL_UNKNOWN_MESSAGE);
  std::vector<UploadedFile> uploads;
  // The form may hold several parts named "files", which the multimap keeps as one range. A part
  // with neither name nor content is what a browser sends for a file field left empty, so it is
  // skipped and not reported as a bad file.
  const auto range = request.http().files.equal_range("files");
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second.filename.empty() && it->second.content.empty()) continue;
    uploads.push_back(UploadedFile{it->second.filename, it->second.content});
  }
  if (uploads.empty()) return json_error(response, "바넬 성적표를 선택해 주세요.");
  Json files = Json::array(), errors = Json::array(), records = Json::array();
  std::vector<std::string> messages;
  // Each upload ends up either in `files` or in `errors`. `messages` repeats the error texts for
  // the one case in which no file could be read.
  for (const UploadedFile& upload : uploads) {
    if (upload.filename.empty() || !has_xlsx_extension(upload.filename)) {
      errors.push_back(Json{{"filename", upload.filename}, {"error", "XLSX 파일만 사용할 수 있습니다."}});
      messages.push_back("XLSX 파일만 사용할 수 있습니다.");
      continue;
    }
    try {
      Json parsed = parse_varnel_grade_report(upload.content, upload.filename, password.text());
      files.push_back(Json{{"filename", parsed["filename"]},
                           {"report", parsed["report"]},
                           {"student_count", parsed["student_count"]},
                           {"course_count", parsed["course_count"]}});
      for (Json& record : parsed["records"]) records.push_back(std::move(record));
    } catch (const std::exception& error) {
      // One unreadable report does not fail the others: it is listed.
      errors.push_back(Json{{"filename", upload.filename}, {"error", error.what()}});
      messages.push_back(error.what());
    }
  }
  // Reached with an empty list only if every upload failed. With two uploads of which one is
  // readable, the request goes on and the other is shown under "errors".
  if (files.empty()) {
    return json_error(response, "분석할 수 있는 바넬 성적표가 없습니다: " + join_texts(messages, " / "));
  }
  // Merging runs over the records of all files together, so the same result found in two reports
  // can be brought together before sorting and matching.
  records = merge_varnel_grade_records(records);
  std::vector<Json> sorted(records.begin(), records.end());
  // A missing or non-integer value counts as 0 and so sorts ahead of the real numbers.
  auto number = [](const Json& record, const char* key) { return stored_integer(record.value(key, Json())).value_or(0); };
  // Sorts by year, semester, grade, class, student number and then course name. The first five
  // compare as numbers, so class 2 comes before class 10, which a text comparison would turn
  // round.
  std::stable_sort(sorted.begin(), sorted.end(), [&](const Json& a, const Json& b) {
    for (const char* key : {"academic_year", "semester", "grade", "class_number", "student_number"}) {
      if (number(a, key) != number(b, key)) return number(a, key) < number(b, key);
    }
    return varnel_text_of(a, "course_name") < varnel_text_of(b, "course_name");
  });
  // Put back before the matching, so that the matching and the answer both use the merged and
  // sorted records.
  records = Json(std::move(sorted));
  const Json document = services.varnel_records.load();
  const Json* school = find_varnel_school(document, school_id);
  if (school == nullptr) return json_error(response, NO_ROSTER_YET_MESSAGE);
  Json matching = match_varnel_grade_records(*school, records);
  // The counts are taken before the answer moves `files`, `records` and `matching` away.
  // record_count is the number after merging and can be lower than the number of rows read.
  Json summary = {{"file_count", static_cast<int64_t>(files.size())},
                  {"record_count", static_cast<int64_t>(records.size())},
                  {"automatic_count", static_cast<int64_t>(matching["automatic"].size())},
                  {"ambiguity_count", static_cast<int64_t>(matching["ambiguities"].size())},
                  {"unmatched_count", static_cast<int64_t>(matching["unmatched"].size())},
                  {"already_completed_count", static_cast<int64_t>(matching["already_completed"].size())}};
  send_json(response, Json{{"ok", true},
                           {"files", std::move(files)},
                           {"errors", std::move(errors)},
                           {"records", std::move(records)},
                           {"matching", std::move(matching)},
                           {"summary", std::move(summary)}});
}

void confirm_varnel_grade_completions(AgentServices& services, const ApiRequest& request,
                                      httplib::Response& response) {
  // Completes the registrations a client confirms. Every match is checked again against the
  // current records, since these may have changed after the preview and the body comes from the
  // client.
  const Json body = request.json_body();
  const std::string school_id = display_text(json_member(body, "school_id"));
  if (school_id.empty()) return json_error(response, SCHOOL_UNKNOWN_MESSAGE);
  auto matches = body.find("matches");
  if (matches == body.end() || !matches->is_array()) return json_error(response, "성적 반영 자료가 올바르지 않습니다.");
  Json updated_ids = Json::array(), failed = Json::array(), changed = Json::array();
  int64_t already = 0;
  {
    auto lock = services.varnel_records.lock();
    Json document = services.varnel_records.load();
    Json* school = find_varnel_school(document, school_id);
    if (school == nullptr) throw Refusal(FailureKind::not_found, "바넬 등록자료를 찾지 못했습니다.");
    // Period and id pairs already dealt with. A repeated pair is passed over without an entry in
    // the answer, so one registration is not counted twice.
    std::set<std::pair<std::string, std::string>> handled;
    std::set<std::string> touched;
    // Taken once, so all registrations completed by this request carry the same time.
    const std::string now = utc_now();
    for (const Json& match : *matches) {
      if (!match.is_object()) continue;
      const std::string id = display_text(json_member(match, "registration_id"));
      const std::string period_key = display_text(json_member(match, "period_key"));
      const Json report = json_member_or(match, "report", Json::object());
      // Notes a refused match and lets the loop go on, so one bad match does not hold up the
      // others. The name is added when the registration was found, as the id alone tells a user
      // little.
      auto fail = [&](const char* reason, const Json* registration = nullptr) {
        Json entry = {{"registration_id", id}, {"reason", reason}};
        if (registration != nullptr) entry["name"] = registration->value("name", Json(""));
        failed.push_back(std::move(entry));
      };
      if (id.empty() || period_key.empty()) {
        fail("등록ID 또는 학기 정보가 없습니다.");
        continue;
      }
      if (!handled.emplace(period_key, id).second) continue;
      // Checked apart from the registration so that the answer can tell a missing semester from a
      // missing student. The pointer stays null if the school has no "periods", which avoids
      // adding one by indexing.
      const Json* periods = school->contains("periods") ? &(*school)["periods"] : nullptr;
      if (periods == nullptr || !periods->is_object() || !periods->contains(period_key)) {
        fail("해당 학기의 등록자료가 없습니다.");
        continue;
      }
      FoundRegistration found = find_varnel_registration(document, school_id, period_key, id);
      if (found.registration == nullptr) {
        fail("학생의 바넬 수강정보를 찾지 못했습니다.");
        continue;
      }
      Json& registration = *found.registration;
      // Both course names go through the same two normalizations, or differences in spelling would
      // look like different courses. A report that is not an object yields an empty name and is
      // refused just below.
      const std::string report_course = normalize_varnel_value(
          normalize_varnel_grade_course(display_text(report.is_object() ? report.value("course_name", Json()) : Json())));
      const std::string own_course =
          normalize_varnel_value(normalize_varnel_grade_course(display_text(registration.value("course_name", Json()))));
      if (report_course.empty()) {
        // Only a report row of a course can complete one.
        fail("성적표 과목 정보가 없습니다.", &registration);
        continue;
      }
      // A registration without a course name of its own cannot contradict the report and is
      // accepted; the two names have to agree when both are present.
      if (!own_course.empty() && report_course != own_course) {
        fail("성적표 과목과 등록 과목이 다릅니다.", &registration);
        continue;
      }
      // An existing completion is counted but not touched, so its time, source file and score stay
      // those of the first confirmation.
      if (varnel_text_of(registration, "completion_status") == "이수") {
        ++already;
        continue;
      }
      // The source fields are the ones that import_varnel_roster carries over for a completed
      // registration; a new field of this kind has to be added to its key list as well, or the
      // next roster import drops it.
      registration["completion_status"] = "이수";
      registration["completion_updated_at"] = now;
      registration["completion_source_type"] = "성적 파일";
      registration["completion_source_file"] = varnel_text_of(report, "source_file");
      registration["completion_source_sheet"] = varnel_text_of(report, "sheet_name");
      registration["completion_source_row"] = json_member(report, "excel_row");
      registration["completion_score"] = json_member(report, "score");
      registration["updated_at"] = now;
      updated_ids.push_back(id);
      // Copied after the last field is set, so the marking gets the completed state.
      changed.push_back(registration);
      touched.insert(period_key);
    }
    // Without a change neither the records nor the analysis state are written. Each touched period
    // is refreshed once, however many of its registrations were completed.
    if (!changed.empty()) {
      for (const std::string& key : touched) refresh_varnel_period_summary((*school)["periods"][key]);
      services.varnel_records.save(document);
      state_rules::mark_varnel_students_for_reanalysis(services.store, school_id, changed, "바넬 성적 파일 반영");
    }
  }
  // requested_count is the length of the list as sent, so it can exceed the sum of the others. Of
  // five matches with two completed, one already complete, one refused and one repeated, the
  // counts are 5, 2, 1 and 1; the repeated one appears in none of the last three.
  send_json(response, Json{{"ok", true},
                           {"message", std::to_string(updated_ids.size()) + "건의 바넬 과목을 이수 처리했습니다."},
                           {"summary",
                            {{"requested_count", static_cast<int64_t>(matches->size())},
                             {"updated_count", static_cast<int64_t>(updated_ids.size())},
                             {"already_completed_count", already},
                             {"failed_count", static_cast<int64_t>(failed.size())}}},
                           {"updated_registration_ids", std::move(updated_ids)},
                           {"failed", std::move(failed)}});
}

}  // namespace agent::server
