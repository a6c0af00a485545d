/*
 * Checks and cleans the rules sent for a project, then hands them to the store and answers with
 * the new state. Graduation credits and the course hierarchy are both rebuilt through
 * NamedEntries, which merges names that become equal after trimming. Both are cleaned before the
 * single save, so a Failure thrown by either leaves the stored rules untouched. The curriculum
 * bundle is passed on as it came, while a recommendation file has its source and version checked
 * first.
 */
#include "agent/server/handlers/rules_handlers.h"

#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "agent/core/text_forms.h"
#include "agent/core/utf8.h"
#include "agent/server/agent_services.h"
#include "agent/schema/project_state.h"

namespace agent::server {
namespace {

// A credit value as a whole number: integers as they are, other numbers cut
// toward zero, texts holding an optionally signed decimal integer.
std::optional<long long> whole_credit_number(const Json& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) {
      // is_number_integer is also true for unsigned values. One above the long long maximum could
      // turn negative in a cast and look like another number, so it is held at the maximum, which
      // the caller's range check refuses.
      uint64_t number = value.get<uint64_t>();
      return number > static_cast<uint64_t>(std::numeric_limits<long long>::max())
                 ? std::numeric_limits<long long>::max()
                 : static_cast<long long>(number);
    }
    return value.get<long long>();
  }
  if (value.is_number_float()) {
    double number = std::trunc(value.get<double>());
    if (std::isnan(number)) return std::nullopt;
    // The bounds come before the cast because casting a double outside the range of long long is
    // undefined; infinities end here too. Within them 14.7 gives 14 and -0.5 gives 0.
    if (number > 1e18) return std::numeric_limits<long long>::max();
    if (number < -1e18) return std::numeric_limits<long long>::min();
    return static_cast<long long>(number);
  }
  if (value.is_string()) {
    const std::string text = trim_whitespace(value.get_ref<const std::string&>());
    // start steps over one sign. Empty text and a lone sign then have no digits left and give no
    // number, and at most 18 digits reach stoll, which always fit a long long.
    size_t start = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    if (start >= text.size() || text.size() - start > 18) {
      // Too long for a credit: any such number is out of range anyway.
      if (start < text.size() && text.find_first_not_of("0123456789", start) == std::string::npos) {
        return text[0] == '-' ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
      }
      return std::nullopt;
    }
    if (text.find_first_not_of("0123456789", start) != std::string::npos) return std::nullopt;
    return std::stoll(text);
  }
  return std::nullopt;
}

// Entries by name in the order their names first came; a later entry of a
// name replaces the earlier one in its place. The ordered Json object finds
// a name by walking all of them, which a body of many thousand names turns
// into minutes of work; this finds it through a hash.
class NamedEntries {
 public:
  void set(std::string name, Json value) {
    // The map gets its own copy of the name, so the original can still be moved into entries_. The
    // index passed is the position the new entry is about to take; for a known name it is ignored.
    auto [place, inserted] = places_.try_emplace(name, entries_.size());
    if (inserted) {
      entries_.emplace_back(std::move(name), std::move(value));
    } else {
      entries_[place->second].second = std::move(value);
    }
  }
  bool empty() const { return entries_.empty(); }
  // Moves the names and values out of entries_, so it is called once, after the last set.
  Json to_json() {
    Json object = Json::object();
    Json::object_t& members = object.get_ref<Json::object_t&>();
    members.reserve(entries_.size());
    for (auto& [name, value] : entries_) {
      // The qualified call reaches the vector beneath the ordered object and skips its search for
      // an equal key. That is only valid because places_ has already kept the names unique.
      members.Json::object_t::Container::emplace_back(std::move(name), std::move(value));
    }
    return object;
  }

 private:
  std::vector<std::pair<std::string, Json>> entries_;
  std::unordered_map<std::string, size_t> places_;
};

}  // namespace

// Keeps whole numbers from 0 to 100 under trimmed names and stops at the first bad value. For
// example, {" 국어 ": "12", "국어": 14.7} becomes {"국어": 14}: both names trim to the same one and the
// later value wins.
Json clean_graduation_credits(const Json& credits) {
  NamedEntries cleaned;
  for (auto it = credits.begin(); it != credits.end(); ++it) {
    std::string group = trim_whitespace(it.key());
    if (group.empty()) continue;
    std::optional<long long> number = whole_credit_number(it.value());
    if (!number) throw Failure(FailureKind::input, group + " 졸업학점을 숫자로 입력해 주세요.");
    if (*number < 0 || *number > 100) throw Failure(FailureKind::input, group + " 졸업학점이 올바르지 않습니다.");
    cleaned.set(std::move(group), Json(*number));
  }
  if (cleaned.empty()) throw Failure(FailureKind::input, "졸업 필수학점을 한 개 이상 입력해 주세요.");
  return cleaned.to_json();
}

// Maps each course to the list of courses required before it. Unlike the credits, the result may
// be empty: a school can have no hierarchy.
Json clean_hierarchy(const Json& hierarchy) {
  NamedEntries cleaned;
  for (auto it = hierarchy.begin(); it != hierarchy.end(); ++it) {
    std::string next_course = trim_whitespace(it.key());
    if (next_course.empty()) continue;
    // A single value counts as a list of one, and null as an empty list.
    Json values = it.value().is_array() ? it.value() : Json::array();
    if (!it.value().is_array() && !it.value().is_null()) values.push_back(it.value());
    Json prerequisites = Json::array();
    std::unordered_set<std::string> added;
    for (const Json& value : values) {
      std::string prerequisite = display_text(value);
      if (prerequisite.empty()) continue;
      if (prerequisite == next_course) {
        throw Failure(FailureKind::input,
                      "'" + next_course + "' 과목은 자기 자신을 선이수과목으로 지정할 수 없습니다.");
      }
      // insert copies the text before push_back moves it away. Repeated prerequisites are dropped,
      // and the first one keeps its place.
      if (added.insert(prerequisite).second) prerequisites.push_back(std::move(prerequisite));
    }
    // A course left without prerequisites is omitted, so it also does not replace an earlier entry
    // with the same trimmed name.
    if (!prerequisites.empty()) cleaned.set(std::move(next_course), std::move(prerequisites));
  }
  return cleaned.to_json();
}

void apply_bundle(AgentServices& services, const ApiRequest& request, httplib::Response& response) {
  Json state = services.store.apply_bundle(request.param("project_id"), request.json_body());
  send_json(response, Json{{"ok", true}, {"state", state}});
}

void save_project_rules(AgentServices& services, const ApiRequest& request, httplib::Response& response) {
  const Json body = request.json_body();
  if (body.contains("graduation_credits") && !body["graduation_credits"].is_object()) {
    return json_error(response, "졸업 필수학점 정보가 올바르지 않습니다.");
  }
  if (body.contains("hierarchy") && !body["hierarchy"].is_object()) {
    return json_error(response, "과목 위계 정보가 올바르지 않습니다.");
  }
  // A key missing from the body becomes an empty object. For the credits that ends in a Failure,
  // since at least one group is required; for the hierarchy it means saving none.
  const Json credits = clean_graduation_credits(body.value("graduation_credits", Json::object()));
  const Json hierarchy = clean_hierarchy(body.value("hierarchy", Json::object()));
  Json state = services.store.save_local_rules(request.param("project_id"), credits, hierarchy);
  send_json(response, Json{{"ok", true},
                           {"message", "졸업 필수학점과 과목 위계를 현재 프로젝트에 저장했습니다."},
                           {"state", state}});
}

void save_project_recommendation(AgentServices& services, const ApiRequest& request, httplib::Response& response) {
  const std::optional<UploadedFile> file = request.form_file("file");
  if (!file) return json_error(response, "추천과목 DB 파일이 없습니다.");
  std::string source = trim_whitespace(request.form_value("source").value_or("local"));
  // tolower is undefined for negative char values, which bytes of non-ASCII text can be, hence the
  // cast.
  for (char& c : source) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The form value may be present but blank; it then counts as local, just like an absent one.
  if (source.empty()) source = "local";
  if (source != "local" && source != "central") return json_error(response, "추천과목 DB 출처가 올바르지 않습니다.");
  const std::string version = trim_whitespace(request.form_value("version").value_or(""));
  if (source == "central" && version.empty()) return json_error(response, "중앙 추천과목 DB 버전이 없습니다.");
  Json state = services.store.save_recommendation_database(
      request.param("project_id"), *file, source, version, trim_whitespace(request.form_value("notes").value_or("")),
      trim_whitespace(request.form_value("sha256").value_or("")));
  const char* source_name = source == "central" ? "중앙 추천과목 DB" : "로컬 추천과목 DB";
  send_json(response, Json{{"ok", true},
                           {"message", std::string(source_name) + "를 적용했습니다."},
                           {"database", state[schema::state_key::RECOMMENDATION_DATABASE]},
                           {"state", state}});
}

}  // namespace agent::server
