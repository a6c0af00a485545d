#include "agent/varnel/completion_report.h"

#include <set>

#include "agent/core/failure.h"
#include "agent/core/text_forms.h"
#include "agent/core/time_stamps.h"
#include "agent/varnel/records.h"
#include "agent/varnel/varnel_text.h"
#include "agent/varnel/workbook.h"

namespace agent::varnel {
namespace {

struct CompletionAliases {
  CompletionField field;
  std::vector<std::string_view> aliases;
  bool required;
};

const std::vector<CompletionAliases>& completion_aliases() {
  static const std::vector<CompletionAliases> table = {
      {CompletionField::center_school, {"기관명", "타학교", "중심학교", "기관명타학교"}, true},
      {CompletionField::class_number, {"반", "학급"}, true},
      {CompletionField::student_number, {"번호", "출석번호"}, true},
      {CompletionField::name, {"성명", "이름", "학생명"}, true},
      {CompletionField::start_date, {"시작일자", "교육시작일", "교육시작일자"}, true},
      {CompletionField::end_date, {"종료일자", "교육종료일", "교육종료일자"}, false},
      {CompletionField::status, {"상태", "자료상태"}, true},
  };
  return table;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<CompletionColumns> varnel_completion_header_map(const std::vector<std::string>& row) {
  CompletionColumns columns;
  for (size_t c = 0; c < row.size(); ++c) {
    if (row[c].empty()) continue;
    const std::string header = normalize_varnel_roster_header(row[c]);
    if (header.empty()) continue;
    bool found = false;
    for (const CompletionAliases& entry : completion_aliases()) {
      for (std::string_view alias : entry.aliases) {
        if (header == alias) {
          columns[static_cast<size_t>(entry.field)] = c;
          found = true;
          break;
        }
      }
      if (found) break;
    }
  }
  for (const CompletionAliases& entry : completion_aliases()) {
    if (entry.required && !columns[static_cast<size_t>(entry.field)]) return std::nullopt;
  }
  return columns;
}

std::string_view varnel_completion_value(const std::vector<std::string>& row, const CompletionColumns& columns,
                                         CompletionField field) {
  const std::optional<size_t> column = columns[static_cast<size_t>(field)];
  if (!column || *column >= row.size()) return {};
  return row[*column];
}

std::pair<int64_t, int64_t> varnel_completion_period(std::string_view start_date) {
  // The first run of four digits, then one or more non-digits, then one or
  // two digits: year and month.
  const std::string_view text = start_date;
  for (size_t start = 0; start + 4 <= text.size(); ++start) {
    if (!(is_digit(text[start]) && is_digit(text[start + 1]) && is_digit(text[start + 2]) &&
          is_digit(text[start + 3]))) {
      continue;
    }
    size_t at = start + 4;
    const size_t gap = at;
    while (at < text.size() && !is_digit(text[at])) ++at;
    if (at == gap || at >= text.size()) continue;
    int month = text[at] - '0';
    if (at + 1 < text.size() && is_digit(text[at + 1])) month = month * 10 + (text[at + 1] - '0');
    const int64_t year = std::stoll(std::string(text.substr(start, 4)));
    if (month == 1 || month == 2) return {year - 1, 2};
    if (month >= 3 && month <= 8) return {year, 1};
    return {year, 2};
  }
  throw Failure(FailureKind::input, "교육 시작일을 확인할 수 없습니다: " + std::string(display_text_view(start_date)));
}

Json parse_varnel_completion_report(std::string_view payload, std::string_view password) {
  const std::vector<platform::SheetGrid> sheets = open_varnel_workbook(payload, password);
  Json records = Json::array();
  for (const platform::SheetGrid& sheet : sheets) {
    std::optional<CompletionColumns> columns;
    for (size_t r = 0; r < sheet.rows.size(); ++r) {
      const auto& row = sheet.rows[r];
      if (std::optional<CompletionColumns> header = varnel_completion_header_map(row)) {
        columns = header;
        continue;
      }
      if (!columns) continue;
      const std::string center = display_text(varnel_completion_value(row, *columns, CompletionField::center_school));
      const std::string name = display_text(varnel_completion_value(row, *columns, CompletionField::name));
      const std::string status = display_text(varnel_completion_value(row, *columns, CompletionField::status));
      if (center.empty() || name.empty() || (status != "자료도착" && status != "자료미도착")) continue;
      const auto class_number =
          read_varnel_integer(varnel_completion_value(row, *columns, CompletionField::class_number));
      const auto student_number =
          read_varnel_integer(varnel_completion_value(row, *columns, CompletionField::student_number));
      if (!class_number || !student_number) continue;
      std::pair<int64_t, int64_t> period;
      try {
        period = varnel_completion_period(varnel_completion_value(row, *columns, CompletionField::start_date));
      } catch (const Failure&) {
        continue;
      }
      records.push_back(Json{{"excel_row", static_cast<int64_t>(r + 1)},
                             {"center_school", center},
                             {"class_number", *class_number},
                             {"student_number", *student_number},
                             {"name", name},
                             {"academic_year", period.first},
                             {"semester", period.second},
                             {"period_key", varnel_period_key(period.first, period.second)},
                             {"status", status}});
    }
  }
  if (records.empty()) throw Failure(FailureKind::input, "이수 결과 파일에서 학생 자료를 찾지 못했습니다.");
  return records;
}

namespace {

bool is_empty_value(const Json& value) {
  return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty()) ||
         (value.is_number() && value == 0);
}

// The grade a registration is attended in: actual_grade, or grade.
int64_t registration_grade(const Json& registration) {
  Json grade = registration.value("actual_grade", Json());
  if (is_empty_value(grade)) grade = registration.value("grade", Json());
  return stored_integer(grade).value_or(0);
}

}  // namespace

Json apply_varnel_completion_report(Json& school, const Json& records, std::string_view file_name) {
  int64_t matched = 0, already = 0, not_arrived = 0;
  std::vector<std::string> updated_ids;
  std::set<std::string> updated_set;
  std::set<std::string> touched;
  Json unmatched = Json::array();
  Json changed = Json::array();
  Json& periods = school["periods"];
  if (!periods.is_object()) periods = Json::object();
  const std::string now = utc_now();
  for (const Json& record : records) {
    if (varnel_text_of(record, "status") == "자료미도착") {
      ++not_arrived;
      continue;
    }
    const std::string period_key = varnel_text_of(record, "period_key");
    auto period = periods.find(period_key);
    if (period == periods.end() || !period->is_object()) {
      Json entry = record;
      entry["reason"] = "해당 학년도·학기의 바넬 명단이 없습니다.";
      unmatched.push_back(std::move(entry));
      continue;
    }
    const int64_t class_number = record.value("class_number", int64_t{0});
    const int64_t student_number = record.value("student_number", int64_t{0});
    const std::string name = normalize_varnel_value(record.value("name", Json()));
    const std::string center = normalize_varnel_value(record.value("center_school", Json()));
    std::vector<Json*> candidates;
    Json& registrations = (*period)["registrations"];
    if (!registrations.is_array()) registrations = Json::array();
    for (Json& registration : registrations) {
      if (!registration.is_object()) continue;
      const int64_t grade = registration_grade(registration);
      const std::string number = normalize_student_id_value(registration.value("student_id", Json()));
      if (number.empty() || number != compose_student_number(grade, class_number, student_number)) continue;
      if (normalize_varnel_value(registration.value("name", Json())) != name) continue;
      if (normalize_varnel_value(registration.value("center_school", Json())) != center) continue;
      candidates.push_back(&registration);
    }
    if (candidates.empty()) {
      Json entry = record;
      entry["reason"] = "학생 또는 중심학교가 일치하지 않습니다.";
      unmatched.push_back(std::move(entry));
      continue;
    }
    ++matched;
    for (Json* registration : candidates) {
      if (varnel_text_of(*registration, "completion_status") == "이수") {
        ++already;
        continue;
      }
      (*registration)["completion_status"] = "이수";
      (*registration)["completion_updated_at"] = now;
      (*registration)["completion_source_file"] = std::string(file_name);
      (*registration)["completion_source_status"] = record.value("status", Json(""));
      (*registration)["completion_source_row"] = record.value("excel_row", Json(0));
      (*registration)["updated_at"] = now;
      const std::string id = varnel_text_of(*registration, "registration_id");
      if (updated_set.insert(id).second) updated_ids.push_back(id);
      changed.push_back(*registration);
      touched.insert(period_key);
    }
  }
  for (const std::string& key : touched) refresh_varnel_period_summary(periods[key]);
  return Json{{"summary",
               {{"report_count", static_cast<int64_t>(records.size())},
                {"matched_report_count", matched},
                {"updated_count", static_cast<int64_t>(updated_ids.size())},
                {"already_completed_count", already},
                {"not_arrived_count", not_arrived},
                {"unmatched_count", static_cast<int64_t>(unmatched.size())}}},
              {"unmatched", std::move(unmatched)},
              {"changed", std::move(changed)}};
}

}  // namespace agent::varnel
