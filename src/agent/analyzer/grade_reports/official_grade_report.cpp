#include "agent/analyzer/grade_reports/official_grade_report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "agent/core/failure.h"
#include "agent/core/text_forms.h"
#include "agent/core/utf8.h"
#include "agent/platform/spreadsheet/workbook_reader.h"

namespace agent::analyzer {
namespace {

constexpr size_t HEADER_SEARCH_ROWS = 30;
constexpr size_t TITLE_ROWS = 15;

// The comparison forms of the header words of the three student columns.
constexpr std::string_view CLASS_HEADERS[] = {"반", "학급"};
constexpr std::string_view NUMBER_HEADERS[] = {"번호", "출석번호"};
constexpr std::string_view NAME_HEADERS[] = {"성명", "이름", "학생명"};

template <size_t N>
bool is_one_of(const std::string& text, const std::string_view (&words)[N]) {
  return std::find(std::begin(words), std::end(words), text) != std::end(words);
}

bool is_excluded_header(const std::string& normalized) {
  return std::find(OFFICIAL_GRADE_REPORT_EXCLUDED_HEADERS.begin(), OFFICIAL_GRADE_REPORT_EXCLUDED_HEADERS.end(),
                   normalized) != OFFICIAL_GRADE_REPORT_EXCLUDED_HEADERS.end();
}

// ---- The title area --------------------------------------------------------

// Whether `word` stands in `text` at `at`.
bool has_word_at(const std::u32string& text, size_t at, std::u32string_view word) {
  return at <= text.size() && text.compare(at, word.size(), word) == 0;
}

size_t skip_whitespace(const std::u32string& text, size_t at) {
  while (at < text.size() && is_unicode_whitespace(text[at])) ++at;
  return at;
}

// "2025학년도": four digits starting 20, optional white space, 학년도.
std::optional<int64_t> find_academic_year(const std::u32string& title) {
  for (size_t i = 0; i + 4 <= title.size(); ++i) {
    if (title[i] != U'2' || title[i + 1] != U'0') continue;
    if (unicode_digit_value(title[i + 2]) < 0 || unicode_digit_value(title[i + 3]) < 0) continue;
    if (!has_word_at(title, skip_whitespace(title, i + 4), U"학년도")) continue;
    return 2000 + unicode_digit_value(title[i + 2]) * 10 + unicode_digit_value(title[i + 3]);
  }
  return std::nullopt;
}

// "1학기", "제 2 학기": 1 or 2, optional white space, 학기.
std::optional<int64_t> find_semester(const std::u32string& title) {
  for (size_t i = 0; i < title.size(); ++i) {
    if (title[i] != U'1' && title[i] != U'2') continue;
    if (has_word_at(title, skip_whitespace(title, i + 1), U"학기")) return title[i] - U'0';
  }
  return std::nullopt;
}

// "2학년", but not the "학년" that starts "학년도" (so 2023학년도 gives no
// grade 3).
std::optional<int64_t> find_grade(const std::u32string& title) {
  for (size_t i = 0; i < title.size(); ++i) {
    if (title[i] < U'1' || title[i] > U'3') continue;
    const size_t word = skip_whitespace(title, i + 1);
    if (has_word_at(title, word, U"학년") && !has_word_at(title, word, U"학년도")) return title[i] - U'0';
  }
  return std::nullopt;
}

// ---- One sheet ----------------------------------------------------------------

struct StudentColumns {
  size_t header_row, class_column, number_column, name_column;
};

std::optional<StudentColumns> find_student_columns(const std::vector<std::vector<std::string>>& rows) {
  std::string normalized;
  for (size_t r = 0; r < rows.size() && r < HEADER_SEARCH_ROWS; ++r) {
    std::optional<size_t> class_column, number_column, name_column;
    for (size_t c = 0; c < rows[r].size(); ++c) {
      normalized.clear();
      append_normalized_text(rows[r][c], normalized);
      if (!class_column && is_one_of(normalized, CLASS_HEADERS)) class_column = c;
      if (!number_column && is_one_of(normalized, NUMBER_HEADERS)) number_column = c;
      if (!name_column && is_one_of(normalized, NAME_HEADERS)) name_column = c;
    }
    if (class_column && number_column && name_column) return StudentColumns{r, *class_column, *number_column, *name_column};
  }
  return std::nullopt;
}

struct CourseColumn {
  size_t column;
  std::string name;
};

struct StudentRow {
  size_t excel_row;
  int64_t class_number, number;
  std::string name;
  std::vector<const std::string*> courses;  // into the sheet's course columns
};

struct SheetReading {
  const platform::SheetGrid* sheet = nullptr;
  StudentColumns columns{};
  int64_t academic_year = 0, semester = 0, completed_grade = 0;
  std::vector<CourseColumn> course_columns;
  std::vector<StudentRow> records;
};

// Reads one sheet, or nullopt when it is no grade list (no header row, no
// course columns). Throws when the header row is there but the title lacks
// the period.
std::optional<SheetReading> read_sheet(const platform::SheetGrid& sheet) {
  const auto& rows = sheet.rows;
  const std::optional<StudentColumns> columns = find_student_columns(rows);
  if (!columns) return std::nullopt;

  std::string title;
  const size_t title_rows = std::min(TITLE_ROWS, columns->header_row);
  for (size_t r = 0; r < title_rows; ++r) {
    for (const std::string& cell : rows[r]) {
      const std::string_view text = display_text_view(cell);
      if (text.empty()) continue;
      if (!title.empty()) title += ' ';
      title += text;
    }
  }
  const std::u32string title_points = utf8_decode(title);
  const std::optional<int64_t> year = find_academic_year(title_points);
  if (!year) throw Failure(FailureKind::input, "성적표에서 학년도를 찾지 못했습니다.");
  const std::optional<int64_t> semester = find_semester(title_points);
  if (!semester) throw Failure(FailureKind::input, "성적표에서 학기를 찾지 못했습니다.");
  const std::optional<int64_t> grade = find_grade(title_points);
  if (!grade) throw Failure(FailureKind::input, "성적표에서 이수 학년을 찾지 못했습니다.");

  SheetReading reading;
  reading.sheet = &sheet;
  reading.columns = *columns;
  reading.academic_year = *year;
  reading.semester = *semester;
  reading.completed_grade = *grade;

  // The class, number and name columns are never courses, wherever they
  // stand: a layout 성명 | 반 | 번호 | 국어 must not make 반 a course.
  const std::vector<std::string>& header = rows[columns->header_row];
  std::string normalized;
  for (size_t c = columns->name_column + 1; c < header.size(); ++c) {
    if (c == columns->class_column || c == columns->number_column) continue;
    if (display_text_view(header[c]).empty()) continue;
    normalized.clear();
    append_normalized_text(header[c], normalized);
    if (is_excluded_header(normalized)) continue;
    std::string name = normalize_official_grade_course_name(header[c]);
    if (!name.empty()) reading.course_columns.push_back({c, std::move(name)});
  }
  if (reading.course_columns.empty()) return std::nullopt;

  for (size_t r = columns->header_row + 1; r < rows.size(); ++r) {
    const std::vector<std::string>& row = rows[r];
    const std::optional<int64_t> class_number = official_grade_report_number(row[columns->class_column]);
    const std::optional<int64_t> number = official_grade_report_number(row[columns->number_column]);
    const std::string_view name = display_text_view(row[columns->name_column]);
    if (!class_number || !number || name.empty()) continue;
    StudentRow student{r + 1, *class_number, *number, std::string(name), {}};
    for (const CourseColumn& course : reading.course_columns) {
      if (!official_grade_report_has_score(row[course.column])) continue;
      const bool repeated = std::any_of(student.courses.begin(), student.courses.end(),
                                        [&](const std::string* taken) { return *taken == course.name; });
      if (!repeated) student.courses.push_back(&course.name);
    }
    reading.records.push_back(std::move(student));
  }
  return reading;
}

std::string period_key_of(int64_t year, int64_t semester, int64_t grade) {
  return std::to_string(year) + "-" + std::to_string(semester) + "-" + std::to_string(grade);
}

Json courses_json(const StudentRow& row) {
  Json courses = Json::array();
  for (const std::string* course : row.courses) courses.push_back(*course);
  return courses;
}

// ---- Matching -------------------------------------------------------------

// The first member of `keys` that `record` has and is not null.
const Json* first_present(const Json& record, std::initializer_list<const char*> keys) {
  if (!record.is_object()) return nullptr;
  for (const char* key : keys) {
    const auto found = record.find(key);
    if (found != record.end() && !found->is_null()) return &*found;
  }
  return nullptr;
}

Json first_present_or_empty(const Json& record, std::initializer_list<const char*> keys) {
  const Json* value = first_present(record, keys);
  return value ? *value : Json("");
}

Json current_candidate(const std::string& id, const std::string& name, const Json& record) {
  Json candidate = Json::object();
  candidate["student_id"] = id;
  candidate["name"] = name;
  candidate["grade"] = first_present_or_empty(record, {"grade", "학년", "current_grade", "현재학년"});
  candidate["class"] = first_present_or_empty(record, {"class", "반"});
  candidate["number"] = first_present_or_empty(record, {"number", "번호"});
  candidate["admission_year"] = first_present_or_empty(record, {"admission_year", "입학년도"});
  return candidate;
}

}  // namespace

std::optional<int64_t> official_grade_report_number(std::string_view cell) {
  const std::string_view text = display_text_view(cell);
  if (text.empty()) return std::nullopt;
  // A decimal number: optional sign, digits with an optional fraction, an
  // optional exponent (integral numbers never need one, but the text of a
  // number cell may carry it). from_chars alone would also take "inf".
  size_t i = 0;
  if (text[i] == '+' || text[i] == '-') ++i;
  size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    const size_t exponent_start = j;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    if (j == exponent_start) return std::nullopt;
    i = j;
  }
  if (i != text.size()) return std::nullopt;
  const size_t start = text[0] == '+' ? 1 : 0;
  double value = 0;
  const auto parsed = std::from_chars(text.data() + start, text.data() + text.size(), value);
  if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) return std::nullopt;
  if (!std::isfinite(value) || value != std::trunc(value) || std::fabs(value) > 9.0e15) return std::nullopt;
  return static_cast<int64_t>(value);
}

bool official_grade_report_has_score(std::string_view cell) {
  const std::string_view text = display_text_view(cell);
  if (text.empty()) return false;
  // A pass mark, or an achievement letter alone (arts and physical education
  // are graded A, B, C without a score): the course was taken. F is not.
  if (text.size() == 1) {
    const char mark = static_cast<char>(text[0] & ~0x20);
    if (mark == 'P' || (mark >= 'A' && mark <= 'E')) return true;
  }
  size_t i = 0;
  if (text[i] == '-') ++i;
  const size_t integer_start = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == integer_start) return false;
  if (i < text.size() && text[i] == '.') {
    const size_t fraction_start = ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == fraction_start) return false;
  }
  if (i == text.size()) return true;
  // The reader writes very small and very large numbers of number cells in
  // exponent form ("1e-05", "1.5e+16"); they are scores as well.
  if (text[i] != 'e') return false;
  ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const size_t exponent_start = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  return i != exponent_start && i == text.size();
}

std::string normalize_official_grade_course_name(std::string_view header) {
  const std::string_view name = display_text_view(header);
  const std::u32string points = utf8_decode(name);
  // Walk back over a credit mark: ")", digits, optionally "." and digits
  // before them, "(", then the white space before it. Anything else leaves
  // the name as it is.
  auto digits_back = [&](size_t at) {
    while (at > 0 && unicode_digit_value(points[at - 1]) >= 0) --at;
    return at;
  };
  size_t at = points.size();
  if (at == 0 || points[at - 1] != U')') return std::string(name);
  --at;
  size_t start = digits_back(at);
  if (start == at) return std::string(name);
  if (start > 0 && points[start - 1] == U'.') {
    const size_t integer_end = start - 1;
    start = digits_back(integer_end);
    if (start == integer_end) return std::string(name);
  }
  if (start == 0 || points[start - 1] != U'(') return std::string(name);
  at = start - 1;
  while (at > 0 && is_unicode_whitespace(points[at - 1])) --at;
  return utf8_encode(std::u32string_view(points).substr(0, at));
}

Json parse_official_grade_report_locally(const std::filesystem::path& path) {
  const std::vector<platform::SheetGrid> sheets = platform::read_all_sheets(path);
  if (sheets.empty()) throw Failure(FailureKind::input, "성적표에서 Excel 시트를 찾지 못했습니다.");

  std::vector<SheetReading> candidates;
  for (const platform::SheetGrid& sheet : sheets) {
    if (sheet.rows.empty()) continue;
    std::optional<SheetReading> reading = read_sheet(sheet);
    if (reading && !reading->records.empty()) candidates.push_back(std::move(*reading));
  }
  if (candidates.empty()) throw Failure(FailureKind::input, "전과목 성적 일람표 구조를 찾지 못했습니다.");

  size_t chosen = 0;
  for (size_t i = 1; i < candidates.size(); ++i) {
    if (candidates[i].records.size() > candidates[chosen].records.size()) chosen = i;
  }
  const SheetReading& reading = candidates[chosen];

  Json report = Json::object();
  report["sheet_name"] = reading.sheet->name;
  report["header_row"] = reading.columns.header_row + 1;
  report["academic_year"] = reading.academic_year;
  report["semester"] = reading.semester;
  report["completed_grade"] = reading.completed_grade;
  Json headers = Json::array();
  for (const CourseColumn& course : reading.course_columns) headers.push_back(course.name);
  report["course_headers"] = std::move(headers);
  Json records = Json::array();
  for (const StudentRow& row : reading.records) {
    Json record = Json::object();
    record["source_excel_row"] = row.excel_row;
    record["source_class"] = row.class_number;
    record["source_number"] = row.number;
    record["source_name"] = row.name;
    record["courses"] = courses_json(row);
    records.push_back(std::move(record));
  }
  report["records"] = std::move(records);
  report["period_key"] = period_key_of(reading.academic_year, reading.semester, reading.completed_grade);
  Json others = Json::array();
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (i == chosen) continue;
    others.push_back(Json{{"sheet_name", candidates[i].sheet->name}, {"record_count", candidates[i].records.size()}});
  }
  report["other_sheets"] = std::move(others);
  return report;
}

Json match_official_grade_report_students(const Json& report, const Json& student_records) {
  const std::string period_key = display_text(json_member(report, "period_key"));

  // Project students by normalised name, in roster order.
  struct Student {
    std::string id, name;
    const Json* record;
  };
  std::map<std::string, std::vector<Student>> students_by_name;
  if (student_records.is_array()) {
    for (const Json& record : student_records) {
      const Json* id_value = first_present(record, {"student_id", "학번"});
      const Json* name_value = first_present(record, {"name", "이름", "성명"});
      std::string id = id_value ? normalize_student_id_value(*id_value) : std::string();
      std::string name = name_value ? display_text(*name_value) : std::string();
      if (id.empty() || name.empty()) continue;
      students_by_name[normalize_text(name)].push_back({std::move(id), std::move(name), &record});
    }
  }

  // Report rows by normalised name, in report order; walking the map walks
  // the names in code-point order (UTF-8 byte order is code-point order).
  std::map<std::string, std::vector<const Json*>> rows_by_name;
  const Json& records = json_member(report, "records");
  size_t source_count = 0;
  if (records.is_array()) {
    source_count = records.size();
    for (const Json& row : records) {
      const std::string name = display_text(json_member(row, "source_name"));
      if (!name.empty()) rows_by_name[normalize_text(name)].push_back(&row);
    }
  }

  Json auto_matches = Json::array();
  Json ambiguous = Json::array();
  Json unmatched = Json::array();
  size_t ambiguous_sources = 0;
  for (const auto& [normalized, rows] : rows_by_name) {
    const auto found = students_by_name.find(normalized);
    if (found == students_by_name.end()) {
      for (const Json* row : rows) {
        Json entry = Json::object();
        entry["source_excel_row"] = json_member(*row, "source_excel_row");
        entry["source_name"] = json_member(*row, "source_name");
        entry["source_class"] = json_member(*row, "source_class");
        entry["source_number"] = json_member(*row, "source_number");
        entry["courses"] = json_member(*row, "courses");
        entry["reason"] = OFFICIAL_GRADE_REPORT_UNMATCHED_REASON;
        unmatched.push_back(std::move(entry));
      }
      continue;
    }
    const std::vector<Student>& candidates = found->second;
    if (rows.size() == 1 && candidates.size() == 1) {
      const Json& row = *rows.front();
      Json match = Json::object();
      match["student_id"] = candidates.front().id;
      match["student_name"] = candidates.front().name;
      match["source_excel_row"] = json_member(row, "source_excel_row");
      match["source_class"] = json_member(row, "source_class");
      match["source_number"] = json_member(row, "source_number");
      match["courses"] = json_member(row, "courses");
      match["match_method"] = "unique_name";
      auto_matches.push_back(std::move(match));
      continue;
    }
    Json group = Json::object();
    group["ambiguity_id"] = period_key + ":" + normalized;
    group["name"] = display_text(json_member(*rows.front(), "source_name"));
    Json sources = Json::array();
    for (const Json* row : rows) {
      Json source = Json::object();
      source["source_key"] = period_key + ":" + display_text(json_member(*row, "source_excel_row"));
      source["source_excel_row"] = json_member(*row, "source_excel_row");
      source["source_class"] = json_member(*row, "source_class");
      source["source_number"] = json_member(*row, "source_number");
      source["courses"] = json_member(*row, "courses");
      sources.push_back(std::move(source));
    }
    ambiguous_sources += rows.size();
    group["source_records"] = std::move(sources);
    Json current = Json::array();
    for (const Student& student : candidates) current.push_back(current_candidate(student.id, student.name, *student.record));
    group["current_candidates"] = std::move(current);
    group["reason"] = OFFICIAL_GRADE_REPORT_AMBIGUOUS_REASON;
    ambiguous.push_back(std::move(group));
  }

  // Only one sheet is imported at a time: the teacher must know about the
  // others (a workbook of one class per sheet), or those classes would go
  // missing without a word.
  Json warnings = Json::array();
  const Json& others = json_member(report, "other_sheets");
  if (others.is_array() && !others.empty()) {
    std::string names;
    Json sheet_names = Json::array();
    for (const Json& other : others) {
      const std::string name = display_text(json_member(other, "sheet_name"));
      if (!names.empty()) names += ", ";
      names += name;
      sheet_names.push_back(name);
    }
    warnings.push_back(Json{{"type", "other_sheets"},
                            {"sheets", std::move(sheet_names)},
                            {"message", "'" + display_text(json_member(report, "sheet_name")) +
                                            "' 시트의 학생만 읽었습니다. 다른 시트(" + names +
                                            ")에도 학생 행이 있으니 그 시트는 따로 나누어 등록해 주세요."}});
  }

  Json result = Json::object();
  result["period_key"] = period_key;
  result["academic_year"] = json_member(report, "academic_year");
  result["semester"] = json_member(report, "semester");
  result["completed_grade"] = json_member(report, "completed_grade");
  result["sheet_name"] = json_member(report, "sheet_name");
  const size_t auto_count = auto_matches.size();
  const size_t group_count = ambiguous.size();
  const size_t unmatched_count = unmatched.size();
  result["auto_matches"] = std::move(auto_matches);
  result["ambiguous_groups"] = std::move(ambiguous);
  result["unmatched_records"] = std::move(unmatched);
  result["summary"] = Json{{"source_student_count", source_count},
                           {"auto_matched_count", auto_count},
                           {"ambiguous_name_count", group_count},
                           {"ambiguous_source_count", ambiguous_sources},
                           {"unmatched_count", unmatched_count}};
  result["warnings"] = std::move(warnings);
  return result;
}

}  // namespace agent::analyzer
