/*
 * Fetches the course catalog of a semester from the central server, matches registrations against
 * it, and collects the course names of the school's curricula by year. Catalog courses and
 * registrations meet through a match key, which is read from the course or built from its school,
 * type and name. Matching copies the course's details into the registration and sets the `matched`
 * and `course_status` values that the analysis workbook later checks. Curriculum names are
 * normalized before they are stored, so lookups need the same normalization.
 */
#include "agent/varnel/catalog.h"

#include <unordered_map>
#include <vector>

#include "agent/core/failure.h"
#include "agent/core/text_forms.h"
#include "agent/platform/http_client.h"
#include "agent/varnel/records.h"
#include "agent/varnel/varnel_text.h"

namespace agent::varnel {
namespace {

constexpr const char* CONNECT_FAILED_MESSAGE = "중앙 서버의 바넬 DB에 연결하지 못했습니다.";

}  // namespace

// Returns a catalog only if it has a non-empty course array; everything else ends in a Failure.
// The input kind covers a semester that is not registered, an answer without a true `ok`, and a
// catalog without courses. The internal kind covers connection trouble, other error statuses and
// unreadable answers.
Json fetch_varnel_catalog(const std::string& central_web_url, int64_t school_year, int64_t semester) {
  platform::HttpGetOptions options;
  // The limit is 10 MiB (10 * 1024 * 1024 bytes), and the timeout below is 15 seconds.
  options.max_bytes = 10485760;
  options.timeout = std::chrono::milliseconds(15000);
  const std::string url =
      central_web_url + "/api/varnel/catalogs/" + std::to_string(school_year) + "/" + std::to_string(semester);
  const platform::HttpResult result = platform::http_get(url, options);
  // Error statuses are handled before the general test, so that a 404 can name the missing
  // semester instead of reporting a failed connection.
  if (result.kind == platform::HttpErrorKind::error_status) {
    if (result.status == 404) {
      throw Failure(FailureKind::input, "중앙 서버에 " + std::to_string(school_year) + "학년도 " +
                                            std::to_string(semester) + "학기 바넬 개설과목 DB가 등록되어 있지 않습니다.");
    }
    throw Failure(FailureKind::internal, "중앙 바넬 DB를 가져오지 못했습니다.");
  }
  if (!result.ok()) throw Failure(FailureKind::internal, CONNECT_FAILED_MESSAGE);
  Json answer;
  try {
    answer = parse_json(result.body);
  } catch (const std::exception&) {
    throw Failure(FailureKind::internal, CONNECT_FAILED_MESSAGE);
  }
  if (!answer.is_object()) throw Failure(FailureKind::internal, CONNECT_FAILED_MESSAGE);
  auto ok = answer.find("ok");
  if (ok == answer.end() || !ok->is_boolean() || !ok->get<bool>()) {
    // The server's own error text is passed on when there is one.
    std::string error = display_text(answer.value("error", Json()));
    throw Failure(FailureKind::input, error.empty() ? "바넬 DB를 불러오지 못했습니다." : error);
  }
  Json catalog = Json::object();
  if (auto it = answer.find("catalog"); it != answer.end() && it->is_object()) catalog = std::move(*it);
  auto courses = catalog.find("courses");
  if (courses == catalog.end() || !courses->is_array() || courses->empty()) {
    throw Failure(FailureKind::input, "중앙 바넬 DB에 개설과목이 없습니다.");
  }
  return catalog;
}

std::string varnel_catalog_key(const Json& course) {
  if (!course.is_object()) return {};
  // A key stored with the course wins; it is built from the three names only when the stored one
  // is missing or blank.
  std::string key = display_text(course.value("match_key", Json()));
  if (!key.empty()) return key;
  return make_varnel_match_key(display_text(course.value("school_name", Json())),
                               display_text(course.value("course_type", Json())),
                               display_text(course.value("course_name", Json())));
}

Json match_varnel_registrations(Json registrations, const Json& catalog) {
  // Holds pointers into `catalog`, which is not changed here. Courses that share a key stay in
  // catalog order, and the choice below depends on that order.
  std::unordered_map<std::string, std::vector<const Json*>> by_key;
  if (auto courses = catalog.find("courses"); courses != catalog.end() && courses->is_array()) {
    for (const Json& course : *courses) {
      if (course.is_object()) by_key[varnel_catalog_key(course)].push_back(&course);
    }
  }
  int64_t matched_count = 0;
  Json unmatched = Json::array();
  Json closed = Json::array();
  if (!registrations.is_array()) registrations = Json::array();
  for (Json& registration : registrations) {
    if (!registration.is_object()) continue;
    const Json* selected = nullptr;
    if (auto it = by_key.find(varnel_text_of(registration, "match_key")); it != by_key.end()) {
      // The first open course of the key is taken, otherwise the first one listed. A closed course
      // followed by an open one gives the open one; two closed ones give the first, and the
      // registration still counts as matched.
      for (const Json* course : it->second) {
        if (varnel_text_of(*course, "status") == "개설") {
          selected = course;
          break;
        }
      }
      if (selected == nullptr) selected = it->second.front();
    }
    registration["matched"] = selected != nullptr;
    if (selected != nullptr) {
      ++matched_count;
      registration["credits"] = json_member(*selected, "credits");
      registration["subject_group"] = json_member_or(*selected, "subject_group", "");
      registration["target_grade"] = json_member_or(*selected, "target_grade", "");
      registration["class_hours"] = json_member(*selected, "class_hours");
      const Json status = json_member(*selected, "status");
      const bool has_status = !status.is_null() && !(status.is_string() && status.get_ref<const std::string&>().empty());
      // A missing, null or empty status becomes a visible text, so a matched registration does not
      // end up with a blank status.
      registration["course_status"] = has_status ? status : Json("확인 필요");
      // A closed course is reported in addition to being matched, so such a registration is part
      // of `matched_count` too.
      if (varnel_text_of(*selected, "status") == "폐강") {
        closed.push_back(Json{{"student_id", registration.value("student_id", Json())},
                              {"name", registration.value("name", Json())},
                              {"course_name", registration.value("course_name", Json())}});
      }
    } else {
      // The fields are reset and not just left alone, so that values of an earlier match do not
      // survive when the course is no longer found.
      registration["credits"] = nullptr;
      registration["subject_group"] = "";
      registration["target_grade"] = "";
      registration["class_hours"] = nullptr;
      registration["course_status"] = "미매칭";
      unmatched.push_back(Json{{"student_id", registration.value("student_id", Json())},
                               {"name", registration.value("name", Json())},
                               {"center_school", registration.value("center_school", Json())},
                               {"course_type", registration.value("course_type", Json())},
                               {"course_name", registration.value("course_name", Json())}});
    }
  }
  // `records` keeps the given order and also any elements that are not objects; those are neither
  // matched nor counted.
  return Json{{"records", std::move(registrations)},
              {"matched_count", matched_count},
              {"unmatched", std::move(unmatched)},
              {"closed", std::move(closed)}};
}

namespace {

// Blank values are dropped, since an empty name in the set would be no course.
void add_name(std::unordered_set<std::string>& names, const Json& value) {
  const std::string name = display_text(value);
  if (!name.empty()) names.insert(normalize_varnel_value(name));
}

}  // namespace

VarnelCurriculumIndex build_varnel_curriculum_indexes(const Json& curricula) {
  VarnelCurriculumIndex index;
  if (!curricula.is_object()) return index;
  for (auto it = curricula.begin(); it != curricula.end(); ++it) {
    // Keys that do not read as a year are skipped, as are values that are not objects.
    const std::optional<int64_t> year = read_integer_text(it.key());
    if (!year || !it.value().is_object()) continue;
    const Json& bundle = it.value();
    // The curriculum may lie under `curriculum`, under `curriculum_snapshot`, or be the bundle
    // itself, tried in that order. The first key present decides: if its value is not an object,
    // the year is skipped without trying the next.
    const Json* curriculum = &bundle;
    if (auto c = bundle.find("curriculum"); c != bundle.end()) {
      curriculum = &*c;
    } else if (auto s = bundle.find("curriculum_snapshot"); s != bundle.end()) {
      curriculum = &*s;
    }
    if (!curriculum->is_object()) continue;
    std::unordered_set<std::string> names;
    if (auto details = curriculum->find("details"); details != curriculum->end() && details->is_array()) {
      for (const Json& detail : *details) {
        if (!detail.is_object()) continue;
        for (const char* key : {"과목", "과목명", "course_name", "name"}) {
          auto field = detail.find(key);
          // A blank field does not end the search here: with an empty "과목" and a filled "name",
          // the name is taken.
          if (field != detail.end() && !display_text(*field).empty()) {
            add_name(names, *field);
            break;
          }
        }
      }
    }
    // These names join those from the details in one set, so a course found in both places is held
    // once.
    if (auto by_grade = curriculum->find("all_by_grade"); by_grade != curriculum->end() && by_grade->is_object()) {
      for (const Json& list : *by_grade) {
        if (!list.is_array()) continue;
        for (const Json& element : list) {
          if (element.is_object()) {
            for (const char* key : {"과목", "과목명", "name"}) {
              auto field = element.find(key);
              // Here the first key present decides, even if its value is blank, and add_name then
              // drops the blank. Elements that are not objects are taken as names themselves.
              if (field != element.end()) {
                add_name(names, *field);
                break;
              }
            }
          } else {
            add_name(names, element);
          }
        }
      }
    }
    // A year with a curriculum but no names gets an empty set, while a skipped year has no entry,
    // so callers can tell the two apart.
    index[*year] = std::move(names);
  }
  return index;
}

}  // namespace agent::varnel
