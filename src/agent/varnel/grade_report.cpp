#include "agent/varnel/grade_report.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "agent/platform/digest.h"
#include "agent/core/failure.h"
#include "agent/core/text_forms.h"
#include "agent/core/utf8.h"
#include "agent/varnel/records.h"
#include "agent/varnel/varnel_text.h"
#include "agent/varnel/workbook.h"

namespace agent::varnel {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Skips white space from `at`; returns the first position that is not.
size_t skip_space(std::string_view text, size_t at) {
  while (at < text.size()) {
    size_t length = 0;
    const char32_t cp = utf8_decode_at(text.data() + at, text.data() + text.size(), length);
    if (!is_unicode_whitespace(cp)) break;
    at += length;
  }
  return at;
}

// One piece of the title line: digits (a fixed count, or a whole run), then
// optional white space, then a word.
struct TitlePiece {
  size_t digits;          // 0: a run of one or more
  std::string_view allowed;  // allowed first digits, empty for any
  std::string_view word;
};

constexpr TitlePiece TITLE_PIECES[4] = {
    {4, "", "학년도"}, {1, "12", "학기"}, {1, "123", "학년"}, {0, "", "반"}};

// The end of the piece matched at `at`, and its digits, or npos.
size_t match_piece(std::string_view text, size_t at, const TitlePiece& piece, std::string& digits) {
  size_t end = at;
  if (piece.digits == 0) {
    while (end < text.size() && is_digit(text[end])) ++end;
    if (end == at) return std::string_view::npos;
  } else {
    if (at + piece.digits > text.size()) return std::string_view::npos;
    for (size_t i = 0; i < piece.digits; ++i) {
      if (!is_digit(text[at + i])) return std::string_view::npos;
    }
    end = at + piece.digits;
  }
  if (!piece.allowed.empty() && piece.allowed.find(text[at]) == std::string_view::npos) return std::string_view::npos;
  digits.assign(text.substr(at, end - at));
  const size_t word = skip_space(text, end);
  if (text.substr(word, piece.word.size()) != piece.word) return std::string_view::npos;
  return word + piece.word.size();
}

// Pieces 1 to 3, each after any characters that are not a line break.
bool match_rest(std::string_view text, size_t from, size_t piece, std::vector<std::string>& found) {
  if (piece == 4) return true;
  for (size_t at = from; at < text.size(); ++at) {
    std::string digits;
    const size_t end = match_piece(text, at, TITLE_PIECES[piece], digits);
    if (end != std::string_view::npos) {
      found[piece] = digits;
      if (match_rest(text, end, piece + 1, found)) return true;
    }
    if (text[at] == '\n') return false;
  }
  return false;
}

struct Title {
  int64_t year, semester, grade, class_number;
};

std::optional<Title> find_title(std::string_view text) {
  std::vector<std::string> found(4);
  for (size_t at = 0; at < text.size(); ++at) {
    std::string digits;
    const size_t end = match_piece(text, at, TITLE_PIECES[0], digits);
    if (end == std::string_view::npos) continue;
    found[0] = digits;
    if (match_rest(text, end, 1, found)) {
      const std::optional<int64_t> class_number = read_integer_text(found[3]);
      if (!class_number) return std::nullopt;
      return Title{std::stoll(found[0]), std::stoll(found[1]), std::stoll(found[2]), *class_number};
    }
  }
  return std::nullopt;
}

std::string cell_of(const std::vector<std::string>& row, std::optional<size_t> column) {
  if (!column || *column >= row.size()) return {};
  return display_text(row[*column]);
}

std::string record_key(const Json& record) {
  return varnel_text_of(record, "period_key") + "\n" + varnel_text_of(record, "student_number") + "\n" +
         normalize_varnel_value(record.value("name", Json())) + "\n" +
         normalize_varnel_value(record.value("course_name", Json()));
}

std::string course_form(const Json& value) { return normalize_varnel_value(normalize_varnel_grade_course(display_text(value))); }

}  // namespace

std::string normalize_varnel_grade_course(std::string_view text) {
  std::string value = display_text(text);
  // Leading asterisks with the white space around them.
  size_t start = 0;
  while (true) {
    const size_t after_space = skip_space(value, start);
    if (after_space < value.size() && value[after_space] == '*') {
      start = after_space + 1;
      continue;
    }
    if (start > 0) start = after_space;
    break;
  }
  value = value.substr(start);
  // A trailing "(number)" with the white space before it.
  if (!value.empty() && value.back() == ')') {
    const size_t open = value.rfind('(');
    if (open != std::string::npos) {
      std::string inside = display_text(std::string_view(value).substr(open + 1, value.size() - open - 2));
      bool number = !inside.empty();
      bool dot = false;
      for (size_t i = 0; i < inside.size() && number; ++i) {
        if (is_digit(inside[i])) continue;
        if (inside[i] == '.' && !dot && i > 0 && i + 1 < inside.size()) {
          dot = true;
          continue;
        }
        number = false;
      }
      if (number) value = value.substr(0, open);
    }
  }
  return display_text(value);
}

bool has_varnel_grade_score(std::string_view raw) {
  const std::string text = display_text(raw);
  static const std::set<std::string> none = {"", "-", ".", "·", "ㆍ", "결시", "미이수", "()", "--", "( )"};
  if (none.count(text)) return false;
  std::string s;
  for (char c : text) {
    if (c != ',' && c != ' ') s += c;
  }
  size_t at = 0;
  auto number = [&](bool sign_allowed) {
    if (sign_allowed && at < s.size() && (s[at] == '+' || s[at] == '-')) ++at;
    const size_t digits = at;
    while (at < s.size() && is_digit(s[at])) ++at;
    if (at == digits) return false;
    if (at < s.size() && s[at] == '.') {
      const size_t fraction = ++at;
      while (at < s.size() && is_digit(s[at])) ++at;
      if (at == fraction) return false;
    }
    return true;
  };
  if (!number(true)) return false;
  if (at == s.size()) return true;
  if (s[at] != '(') return false;
  ++at;
  if (!number(true)) return false;
  return at + 1 == s.size() && s[at] == ')';
}

Json parse_varnel_grade_report(std::string_view payload, std::string_view file_name, std::string_view password) {
  return parse_varnel_grade_report_sheets(open_varnel_workbook(payload, password), file_name);
}

Json parse_varnel_grade_report_sheets(const std::vector<platform::SheetGrid>& sheets, std::string_view file_name) {
  Json records = Json::array();
  Json report = Json::object();
  for (const platform::SheetGrid& sheet : sheets) {
    const auto& rows = sheet.rows;
    if (rows.size() <= 1 || rows.front().size() <= 1) continue;
    std::optional<Title> title;
    std::optional<size_t> header_row, number_column, name_column, descriptor_column;
    std::vector<std::pair<size_t, std::string>> courses;
    const size_t scan = std::min<size_t>(rows.size(), 20);
    for (size_t r = 0; r < scan && !header_row; ++r) {
      std::string joined;
      for (const std::string& cell : rows[r]) {
        if (is_blank_text(cell)) continue;
        if (!joined.empty()) joined += ' ';
        joined += cell;
      }
      if (std::optional<Title> found = find_title(joined)) title = found;
      std::optional<size_t> number, seong_myeong, ireum, descriptor;
      for (size_t c = 0; c < rows[r].size(); ++c) {
        const std::string header = normalize_varnel_roster_header(rows[r][c]);
        if (header == "번호" && !number) number = c;
        if (header == "성명" && !seong_myeong) seong_myeong = c;
        if (header == "이름" && !ireum) ireum = c;
        if (header == "교과목" && !descriptor) descriptor = c;
      }
      if ((number || seong_myeong || ireum) && descriptor) {
        header_row = r;
        number_column = number;
        name_column = seong_myeong ? seong_myeong : ireum;
        descriptor_column = descriptor;
        for (size_t c = *descriptor + 1; c < rows[r].size(); ++c) {
          std::string course = normalize_varnel_grade_course(rows[r][c]);
          if (!course.empty()) courses.emplace_back(c, std::move(course));
        }
      }
    }
    if (!title || !header_row || courses.empty()) continue;
    report = Json{{"academic_year", title->year},
                  {"semester", title->semester},
                  {"grade", title->grade},
                  {"class_number", title->class_number}};
    const std::string period_key = varnel_period_key(title->year, title->semester);
    for (size_t r = *header_row + 1; r < rows.size(); ++r) {
      if (cell_of(rows[r], descriptor_column).find("합계") == std::string::npos) continue;
      const std::optional<int64_t> number = read_whole_number(cell_of(rows[r], number_column));
      const std::string name = cell_of(rows[r], name_column);
      if (!number || name.empty()) continue;
      std::optional<size_t> achievement;
      for (size_t next = r + 1; next < rows.size() && next <= r + 5; ++next) {
        const std::string descriptor = cell_of(rows[next], descriptor_column);
        if (without_whitespace(descriptor) == "성취도") {
          achievement = next;
          break;
        }
        if (descriptor.find("합계") != std::string::npos) break;
      }
      for (const auto& [column, course] : courses) {
        const std::string& cell = column < rows[r].size() ? rows[r][column] : std::string();
        std::string score;
        if (has_varnel_grade_score(cell)) {
          score = display_text(cell);
        } else if (achievement) {
          std::string mark = cell_of(rows[*achievement], column);
          if (mark == "P" || mark == "p") score = "P";
        }
        if (score.empty()) continue;
        records.push_back(Json{{"source_file", std::string(file_name)},
                               {"sheet_name", sheet.name},
                               {"excel_row", static_cast<int64_t>(r + 1)},
                               {"academic_year", title->year},
                               {"semester", title->semester},
                               {"period_key", period_key},
                               {"grade", title->grade},
                               {"class_number", title->class_number},
                               {"student_number", *number},
                               {"student_id", compose_student_number(title->grade, title->class_number, *number)},
                               {"name", name},
                               {"course_name", course},
                               {"score", score}});
      }
    }
  }
  if (records.empty()) {
    throw Failure(FailureKind::input, std::string(file_name) + ": 성적이 있는 바넬 과목을 찾지 못했습니다.");
  }
  records = merge_varnel_grade_records(records);
  std::set<std::pair<std::string, std::string>> students;
  for (const Json& record : records) {
    students.emplace(varnel_text_of(record, "student_number"), varnel_text_of(record, "name"));
  }
  const int64_t course_count = static_cast<int64_t>(records.size());
  return Json{{"filename", std::string(file_name)},
              {"report", report},
              {"student_count", static_cast<int64_t>(students.size())},
              {"course_count", course_count},
              {"records", std::move(records)}};
}

Json merge_varnel_grade_records(const Json& records) {
  std::vector<Json> merged;
  std::unordered_map<std::string, size_t> places;
  for (const Json& record : records) {
    auto [place, inserted] = places.try_emplace(record_key(record), merged.size());
    if (inserted) {
      merged.push_back(record);
    } else {
      merged[place->second] = record;
    }
  }
  return Json(std::move(merged));
}

std::string varnel_grade_match_id(const Json& record) {
  std::string text;
  bool first = true;
  for (const char* key : {"source_file", "sheet_name", "excel_row", "period_key", "name", "course_name"}) {
    if (!first) text += '|';
    text += varnel_text_of(record, key);
    first = false;
  }
  return sha256_hex(text).substr(0, 20);
}

Json varnel_grade_candidate_info(const Json& registration) {
  auto stored = [&](const char* key) {
    auto it = registration.find(key);
    return it == registration.end() || it->is_null() ? Json("") : *it;
  };
  std::string status = varnel_text_of(registration, "completion_status");
  if (status.empty()) status = "수강중";
  return Json{{"registration_id", stored("registration_id")},
              {"student_id", stored("student_id")},
              {"name", varnel_text_of(registration, "name")},
              {"grade", stored("grade")},
              {"class_number", stored("class_number")},
              {"student_number", stored("student_number")},
              {"center_school", stored("center_school")},
              {"course_name", varnel_text_of(registration, "course_name")},
              {"completion_status", status}};
}

Json match_varnel_grade_records(const Json& school, const Json& records) {
  Json automatic = Json::array(), already = Json::array(), ambiguities = Json::array(), unmatched = Json::array();
  const Json empty = Json::object();
  const Json& periods = school.contains("periods") && school["periods"].is_object() ? school["periods"] : empty;
  auto unmatched_entry = [&](const Json& record, const std::string& id, const char* reason) {
    unmatched.push_back(Json{{"match_id", id}, {"report", record}, {"reason", reason}});
  };
  for (const Json& record : records) {
    const std::string match_id = varnel_grade_match_id(record);
    auto period = periods.find(varnel_text_of(record, "period_key"));
    if (period == periods.end() || !period->is_object()) {
      unmatched_entry(record, match_id, "해당 학년도·학기의 바넬 등록자료가 없습니다.");
      continue;
    }
    const std::string course = course_form(record.value("course_name", Json()));
    const std::string name = normalize_varnel_value(record.value("name", Json()));
    std::vector<const Json*> by_course;
    if (auto list = period->find("registrations"); list != period->end() && list->is_array()) {
      for (const Json& registration : *list) {
        if (registration.is_object() && course_form(registration.value("course_name", Json())) == course) {
          by_course.push_back(&registration);
        }
      }
    }
    if (by_course.empty()) {
      unmatched_entry(record, match_id, "같은 학기의 바넬 명단에서 해당 과목을 찾지 못했습니다.");
      continue;
    }
    std::vector<const Json*> by_name;
    std::set<std::string> ids;
    bool named = false;
    for (const Json* registration : by_course) {
      if (normalize_varnel_value(registration->value("name", Json())) != name) continue;
      named = true;
      // One candidate per registration id; a registration without an id
      // cannot be confirmed and is left out.
      const std::string id = varnel_text_of(*registration, "registration_id");
      if (!id.empty() && ids.insert(id).second) by_name.push_back(registration);
    }
    if (!named) {
      unmatched_entry(record, match_id, "같은 학기·과목의 바넬 등록자료에서 이름이 일치하는 학생을 찾지 못했습니다.");
      continue;
    }
    if (by_name.empty()) {
      unmatched_entry(record, match_id, "바넬 등록자료에 등록ID가 없어 반영할 수 없습니다.");
      continue;
    }
    if (by_name.size() > 1) {
      Json candidates = Json::array();
      for (const Json* registration : by_name) candidates.push_back(varnel_grade_candidate_info(*registration));
      ambiguities.push_back(Json{{"ambiguity_id", match_id},
                                 {"report", record},
                                 {"candidates", std::move(candidates)},
                                 {"reason", "동명이인 또는 중복 등록자료가 있어 사용자의 확인이 필요합니다."}});
      continue;
    }
    Json entry = {{"match_id", match_id}, {"report", record}, {"registration", varnel_grade_candidate_info(*by_name[0])}};
    if (varnel_text_of(*by_name[0], "completion_status") == "이수") {
      already.push_back(std::move(entry));
    } else {
      automatic.push_back(std::move(entry));
    }
  }
  return Json{{"automatic", std::move(automatic)},
              {"already_completed", std::move(already)},
              {"ambiguities", std::move(ambiguities)},
              {"unmatched", std::move(unmatched)}};
}

}  // namespace agent::varnel
