/*
 * Finds the row that heads a student-by-course table, reads the marks beneath it and rates how
 * well the reading fits. The catalog turns curriculum details into distinct course names, whose
 * comparison forms are the keys for matching header cells, so it is built before any row is
 * classified. The best header row over the sheets then fixes the sheet and the column numbers used
 * for the student rows. Those rows fill the records and the counters together, and the counters
 * become four rates, a score and a status.
 */
#include "agent/analyzer/courses/course_matrix.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "agent/analyzer/courses/course_markers.h"
#include "agent/analyzer/courses/rounding.h"
#include "agent/core/text_forms.h"

namespace agent::analyzer {
namespace {

// ---- Catalog -----------------------------------------------------------------

// Curriculum details come from several generations of export tools, so an
// absent key, null, "", 0, false or an empty list all mean "not given" and
// the next alias is asked.
bool is_given(const Json& value) {
  if (is_missing_value(value)) return false;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_float()) return value.get<double>() != 0.0;
  if (value.is_number()) return value != 0;
  if (value.is_array() || value.is_object()) return !value.empty();
  return true;
}

// The order of the keys is their priority: with 학점 = 0 and 이수학점 = 3, the zero is not given and the
// 3 is returned. The pointer leads into the detail, which must outlive it.
const Json* first_given(const Json& detail, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const auto found = detail.find(key);
    if (found != detail.end() && is_given(*found)) return &*found;
  }
  return nullptr;
}

// The first "1", "2" or "3" in a text, or 0.
int64_t first_grade_digit(std::string_view text) {
  // Scanning bytes is enough for UTF-8, where no byte of a non-ASCII character is an ASCII digit.
  // "2학년" gives 2, and "12" gives 1.
  for (char c : text) {
    if (c >= '1' && c <= '3') return c - '0';
  }
  return 0;
}

// The grade a detail names: for a list of grades (개설학년 [2, 3]) its
// elements are read in order, so the first grade taught counts.
std::optional<int64_t> detail_grade(const Json& detail) {
  // The first alias that is given decides alone: if its text or list holds no digit from 1 to 3,
  // the grade is unknown and later aliases are not asked.
  const Json* value = first_given(detail, {"학년", "개설학년", "이수학년"});
  if (!value) return std::nullopt;
  if (value->is_array()) {
    for (const Json& element : *value) {
      const std::optional<std::string> text = value_text_form(element);
      if (!text) continue;
      if (const int64_t grade = first_grade_digit(*text)) return grade;
    }
    return std::nullopt;
  }
  const std::optional<std::string> text = value_text_form(*value);
  if (!text) return std::nullopt;
  if (const int64_t grade = first_grade_digit(*text)) return grade;
  return std::nullopt;
}

// ---- Matrix ------------------------------------------------------------------

template <size_t N>
std::unordered_set<std::string> comparison_forms(const std::array<std::string_view, N>& words) {
  std::unordered_set<std::string> forms;
  for (std::string_view word : words) forms.insert(normalize_text(word));
  return forms;
}

// These are readable spellings; comparison_forms normalizes them, and classify_row normalizes each
// header cell, so both sides have to agree on that form.
constexpr std::array<std::string_view, 5> kIdHeaders = {"학번", "학생ID", "학생 ID", "student_id", "student id"};
constexpr std::array<std::string_view, 3> kNameHeaders = {"이름", "성명", "학생명"};
constexpr std::array<std::string_view, 4> kCountHeaders = {"과목수", "과목 수", "신청과목수", "이수과목수"};
// Headings that are no course. One missing here would become a potential course column and lower
// the course header rate.
constexpr std::array<std::string_view, 8> kOtherIgnoredHeaders = {"순번", "번호", "학년", "반",
                                                                 "비고", "전화번호", "생년월일", "주소"};

struct HeaderSets {
  std::unordered_set<std::string> id = comparison_forms(kIdHeaders);
  std::unordered_set<std::string> name = comparison_forms(kNameHeaders);
  std::unordered_set<std::string> count = comparison_forms(kCountHeaders);
  std::unordered_set<std::string> other_ignored = comparison_forms(kOtherIgnoredHeaders);
};

// Built on the first call and only read afterwards; the initialization of a function-local static
// is thread-safe.
const HeaderSets& header_sets() {
  static const HeaderSets sets;
  return sets;
}

struct KnownColumn {
  size_t column;
  std::string source_header;
  std::string canonical_name;
};

// What one row would mean as the header. Column numbers are 0-based. A candidate without id_column
// is never chosen, so the later code dereferences it without a check.
struct HeaderCandidate {
  size_t sheet = 0;
  size_t row = 0;
  std::optional<size_t> id_column, name_column, count_column;
  std::vector<size_t> potential_columns;  // every course-like column, known ones included
  std::vector<KnownColumn> known_columns;
  int score = 0;
};

// Each non-empty cell goes to the first kind it fits. If two cells fit the student number, name or
// count, the rightmost wins. The caller fills in sheet and row.
HeaderCandidate classify_row(const std::vector<std::string>& cells,
                             const std::unordered_map<std::string, std::string>& course_map) {
  const HeaderSets& sets = header_sets();
  HeaderCandidate row;
  std::string form;
  for (size_t column = 0; column < cells.size(); ++column) {
    const std::string_view shown = display_text_view(cells[column]);
    if (shown.empty()) continue;
    form.clear();
    append_normalized_text(shown, form);
    if (sets.id.count(form)) {
      row.id_column = column;
    } else if (sets.name.count(form)) {
      row.name_column = column;
    } else if (sets.count.count(form)) {
      row.count_column = column;
    } else if (sets.other_ignored.count(form)) {
      continue;
    } else {
      // Any other text lands here, known or not, so this list is the denominator of the course
      // header rate: 8 known among 10 such columns gives 0.8.
      row.potential_columns.push_back(column);
      const auto known = course_map.find(form);
      if (known != course_map.end()) row.known_columns.push_back({column, std::string(shown), known->second});
    }
  }
  // The 50 is the same for each row, so the name and the known courses decide. A name and 6 known
  // courses give 50 + 15 + 30 = 95.
  row.score = 50 + (row.name_column ? 15 : 0) + 5 * static_cast<int>(row.known_columns.size());
  return row;
}

// One student, possibly gathered from several rows. Courses may repeat here until the output step
// removes duplicates.
struct MatrixRecord {
  std::string student_id;
  std::string name;
  std::vector<std::string> courses;
  bool matched = false;
  std::vector<int64_t> source_rows;
};

Json rate(double value) { return round_to_decimals(value, 4); }

// `otherwise` answers for an empty whole, which avoids dividing by zero and lets each rate choose
// what a lack of evidence means.
double ratio(size_t part, size_t whole, double otherwise) {
  return whole == 0 ? otherwise : static_cast<double>(part) / static_cast<double>(whole);
}

// A column that was not found becomes null, so it cannot be mistaken for column 0.
Json optional_column(const std::optional<size_t>& column) { return column ? Json(*column) : Json(); }

Json no_matrix() {
  Json out = Json::object();
  out["editable"] = false;
  out["format"] = "unknown";
  out["requires_ai_structure"] = true;
  Json confidence = Json::object();
  confidence["status"] = "uncertain";
  confidence["score"] = 0;
  out["confidence"] = std::move(confidence);
  out["records"] = Json::array();
  return out;
}

}  // namespace

Json build_curriculum_course_catalog(const Json& curriculum, std::optional<int64_t> grade) {
  Json entries = Json::array();
  if (!curriculum.is_object()) return entries;
  const auto details = curriculum.find("details");
  if (details == curriculum.end() || !details->is_array()) return entries;

  std::unordered_set<std::string> taken;
  std::vector<Json> found;
  for (const Json& detail : *details) {
    if (!detail.is_object()) continue;
    const Json* name_value = first_given(detail, {"과목", "과목명", "교과목"});
    if (!name_value) continue;
    std::string name = display_text(*name_value);
    if (name.empty()) continue;
    const std::optional<int64_t> course_grade = detail_grade(detail);
    // Other grades are dropped before their name enters `taken`; otherwise they would block a
    // later detail of the same course for the wanted grade.
    if (grade && course_grade && *course_grade != *grade) continue;
    std::string normalized = normalize_text(name);
    if (!taken.insert(normalized).second) continue;

    const Json* credits_value = first_given(detail, {"학점", "이수학점", "단위"});
    const Json* group_value = first_given(detail, {"교과군", "교과", "과목군"});
    Json entry = Json::object();
    entry["name"] = std::move(name);
    entry["normalized_name"] = std::move(normalized);
    entry["grade"] = course_grade ? Json(*course_grade) : Json();
    entry["group"] = group_value ? display_text(*group_value) : std::string();
    entry["credits"] = credits_value ? read_whole_number(*credits_value).value_or(0) : 0;
    found.push_back(std::move(entry));
  }
  // Names are distinct (their comparison forms are), so the order is total.
  std::sort(found.begin(), found.end(), [](const Json& a, const Json& b) {
    return a["name"].get_ref<const std::string&>() < b["name"].get_ref<const std::string&>();
  });
  for (Json& entry : found) entries.push_back(std::move(entry));
  return entries;
}

Json parse_course_matrix_sheets(const std::vector<platform::SheetGrid>& sheets, const Json& students,
                                const Json& curriculum, int64_t target_grade) {
  // Student number -> the record's name; a later record with the same
  // number replaces the earlier one.
  std::unordered_map<std::string, std::string> known_students;
  if (students.is_array()) {
    for (const Json& student : students) {
      if (!student.is_object()) continue;
      // Roster numbers get the same cleaning as the file's cells below, since the two are compared
      // as plain strings.
      std::string id = normalize_student_id_value(json_first_member(student, {"student_id", "학번"}));
      if (id.empty()) continue;
      known_students[std::move(id)] = display_text(json_first_member(student, {"name", "이름"}));
    }
  }

  std::unordered_map<std::string, std::string> course_map;
  for (const Json& entry : build_curriculum_course_catalog(curriculum, target_grade)) {
    course_map.emplace(entry["normalized_name"].get<std::string>(), entry["name"].get<std::string>());
  }

  std::optional<HeaderCandidate> header;
  for (size_t sheet = 0; sheet < sheets.size(); ++sheet) {
    const auto& rows = sheets[sheet].rows;
    // Only the first 40 rows of a sheet can be its header; a table whose header stands lower is
    // not found.
    for (size_t row = 0; row < rows.size() && row < 40; ++row) {
      HeaderCandidate candidate = classify_row(rows[row], course_map);
      if (!candidate.id_column) continue;
      // A later row must score strictly higher, so on a tie the earlier sheet, and within it the
      // upper row, stays.
      if (header && candidate.score <= header->score) continue;
      candidate.sheet = sheet;
      candidate.row = row;
      header = std::move(candidate);
    }
  }
  if (!header) return no_matrix();

  const platform::SheetGrid& sheet = sheets[header->sheet];
  std::vector<MatrixRecord> records;
  std::unordered_map<std::string, size_t> record_of;
  // These count rows, not distinct students. All but `identified` grow only on rows of rostered
  // students, and a student listed on two rows adds to them twice.
  size_t identified = 0, matched_rows = 0, filled = 0, marks = 0, tested_counts = 0, matching_counts = 0;

  for (size_t row = header->row + 1; row < sheet.rows.size(); ++row) {
    const std::vector<std::string>& cells = sheet.rows[row];
    std::string id = normalize_student_id_value(cells[*header->id_column]);
    if (id.empty()) continue;
    // Counted ahead of the summary check, so a summary row with a non-empty id lowers the student
    // rate: 19 known students and one such row give 19 / 20 = 0.95.
    ++identified;
    const auto known = known_students.find(id);
    const bool matched = known != known_students.end();
    // A student of the file who is not on the roster is kept (unmatched) so
    // that the teacher sees the row; title and total rows are no students.
    if (!matched && is_summary_or_invalid_student_id(id)) continue;

    std::vector<std::string> courses;
    for (const KnownColumn& column : header->known_columns) {
      if (is_course_selection_marker(cells[column.column])) courses.push_back(column.canonical_name);
    }
    if (matched) {
      ++matched_rows;
      size_t row_marks = 0;
      for (size_t column : header->potential_columns) {
        if (display_text_view(cells[column]).empty()) continue;
        ++filled;
        // Marks are counted over all potential columns, unknown headings included, for comparison
        // with the file's own course count. Three marks under known courses and one under an
        // unknown heading make 4, though only three courses are recorded.
        if (is_course_selection_marker(cells[column])) ++row_marks;
      }
      marks += row_marks;
      if (header->count_column) {
        const std::optional<int64_t> count = read_whole_number(cells[*header->count_column]);
        if (count) {
          ++tested_counts;
          if (*count == static_cast<int64_t>(row_marks)) ++matching_counts;
        }
      }
    }

    // A new student's index is records.size() before the push below, so map and vector must grow
    // together. An index stays valid when push_back reallocates the records, unlike a pointer.
    auto [slot, is_new] = record_of.try_emplace(id, records.size());
    if (is_new) {
      MatrixRecord record;
      record.student_id = id;
      // The roster's name takes precedence over the file's. A later row with the same number does
      // not change the name.
      record.name = matched ? known->second
                            : (header->name_column ? display_text(cells[*header->name_column]) : std::string());
      record.matched = matched;
      records.push_back(std::move(record));
    }
    MatrixRecord& record = records[slot->second];
    // A repeated number adds to the first record: sheet rows 5 and 9 of one student give the
    // courses of both and source_rows [5, 9].
    for (std::string& course : courses) record.courses.push_back(std::move(course));
    record.source_rows.push_back(static_cast<int64_t>(row) + 1);
  }

  const double student_match = ratio(matched_rows, identified, 0.0);
  const double course_header_match = ratio(header->known_columns.size(), header->potential_columns.size(), 0.0);
  const double marker_consistency = ratio(marks, filled, 0.0);
  // With no count to test this rate is 1, so a file without a count column loses no points; the
  // other rates fall to 0 when there is nothing to measure.
  const double count_match = ratio(matching_counts, tested_counts, 1.0);
  // The weights add up to 100. Rates of 0.8, 0.7 and 0.9 with no counts give 28 + 21 + 18 + 15 =
  // 82, which becomes "review" below.
  const double score = 35 * student_match + 30 * course_header_match + 20 * marker_consistency + 15 * count_match;
  const char* status = "uncertain";
  // This test uses three rates and not the score, so disagreeing course counts alone do not
  // prevent "certain". Two known columns are required because a single course heading, if known,
  // would already give a rate of 1.
  if (student_match >= 0.95 && course_header_match >= 0.9 && marker_consistency >= 0.9 &&
      header->known_columns.size() >= 2) {
    status = "certain";
  } else if (student_match >= 0.75 && course_header_match >= 0.6 && score >= 70) {
    status = "review";
  }

  Json confidence = Json::object();
  confidence["status"] = status;
  confidence["score"] = round_to_decimals(score, 1);
  confidence["student_match_rate"] = rate(student_match);
  confidence["course_header_match_rate"] = rate(course_header_match);
  confidence["marker_consistency_rate"] = rate(marker_consistency);
  confidence["course_count_match_rate"] = rate(count_match);

  Json course_columns = Json::array();
  for (const KnownColumn& column : header->known_columns) {
    Json entry = Json::object();
    entry["column"] = column.column;
    entry["source_header"] = column.source_header;
    entry["canonical_name"] = column.canonical_name;
    course_columns.push_back(std::move(entry));
  }
  std::vector<std::string> markers(COURSE_SELECTION_MARKERS.begin(), COURSE_SELECTION_MARKERS.end());
  std::sort(markers.begin(), markers.end());  // UTF-8 byte order is code-point order
  Json layout = Json::object();
  layout["id_column"] = *header->id_column;
  layout["name_column"] = optional_column(header->name_column);
  layout["count_column"] = optional_column(header->count_column);
  layout["course_columns"] = std::move(course_columns);
  layout["selection_markers"] = std::move(markers);

  Json out_records = Json::array();
  for (MatrixRecord& record : records) {
    std::vector<std::string> courses;
    std::unordered_set<std::string> seen;
    for (std::string& course : record.courses) {
      // Duplicates come from several rows of one student or from two columns naming the same
      // course. The first occurrence keeps its place, so the courses of a single row stay in
      // column order.
      if (seen.insert(normalize_text(course)).second) courses.push_back(std::move(course));
    }
    Json entry = Json::object();
    entry["student_id"] = std::move(record.student_id);
    entry["name"] = std::move(record.name);
    entry["courses"] = std::move(courses);
    entry["matched"] = record.matched;
    entry["source_rows"] = std::move(record.source_rows);
    out_records.push_back(std::move(entry));
  }

  Json out = Json::object();
  out.get_ref<Json::object_t&>().reserve(9);
  out["editable"] = true;
  out["format"] = "wide_marker_matrix";
  // The view compares the text, where a bare comparison would compare pointers. A "review" reading
  // does not ask for AI structure.
  out["requires_ai_structure"] = std::string_view(status) == "uncertain";
  out["sheet_name"] = sheet.name;
  out["header_row"] = header->row;
  out["excel_header_row"] = header->row + 1;
  out["confidence"] = std::move(confidence);
  out["layout"] = std::move(layout);
  out["records"] = std::move(out_records);
  return out;
}

Json parse_course_matrix_locally(const std::filesystem::path& file, const Json& students, const Json& curriculum,
                                 int64_t target_grade) {
  return parse_course_matrix_sheets(platform::read_all_sheets(file), students, curriculum, target_grade);
}

}  // namespace agent::analyzer
