/*
 * Sorts a student's courses into a grid of grade by subject area and turns that grid into a layout
 * table. place_student_courses reads the course columns of the result row and hands each course to
 * a Placer, which picks the grade, finds the area and merges repeats within a cell. The curriculum
 * is optional: it supplies groups and teaching grades, and without it the student's current or
 * target grade decides. build_course_matrix_table then works from the finished matrix alone and
 * relies on its areas being in MATRIX_AREAS order.
 */
#include "agent/pdf_exporter/matrix.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "agent/analyzer/rules/curriculum.h"
#include "agent/core/text_forms.h"
#include "agent/pdf_exporter/text.h"
#include "agent/schema/result_tables.h"

namespace agent::pdf {
namespace {

namespace column = schema::column;
using layout::MM;

struct CourseMeta {
  std::string name;
  std::string group;
  std::vector<int> grades;  // opening grades, in curriculum order
};

// False for empty text, so the number conversion in integer_text is never given an empty string.
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An integer written as text (optional sign, digits, white space around).
std::optional<long long> integer_text(const std::string& text) {
  std::string_view rest = text;
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  // Fifteen digits always fit a long long, so stoll cannot overflow. " -2 " gives -2, while "+ 2"
  // gives nothing because of the inner space.
  if (!all_digits(rest) || rest.size() > 15) return std::nullopt;
  long long value = std::stoll(std::string(rest));
  return negative ? -value : value;
}

int whole_part(double value) {
  // Written as a negated range so that NaN, which fails every comparison, also gives 0. The limits
  // keep the cast within int. Callers take 0 to mean that no grade is given, which includes
  // fractions such as 0.5.
  if (!(value > -1e9 && value < 1e9)) return 0;
  return static_cast<int>(value);  // truncates toward zero
}

// Indexes the curriculum's courses by normalized name, the same form Placer::add looks up. A null
// or differently shaped curriculum gives an empty map rather than an error.
std::unordered_map<std::string, CourseMeta> course_metadata(const Json* curriculum) {
  std::unordered_map<std::string, CourseMeta> meta;
  if (curriculum == nullptr || !curriculum->is_object()) return meta;
  const auto details = curriculum->find("details");
  if (details == curriculum->end() || !details->is_array()) return meta;
  for (const Json& item : *details) {
    if (!item.is_object()) continue;
    const std::string name = pdf_text(item.value("과목", Json()));
    if (name.empty()) continue;
    CourseMeta entry;
    entry.name = name;
    entry.group = pdf_text(item.value("교과군", Json()));
    // The grades as the curriculum counts them (1 to 3), the rule by which
    // the analysis designates courses too.
    for (const int64_t grade : analyzer::taught_grades(item)) entry.grades.push_back(static_cast<int>(grade));
    // If two items normalize to the same name, the later one replaces the earlier.
    meta[normalize_text(name)] = std::move(entry);
  }
  return meta;
}

// Holds the matrix while courses are added one by one. The order of the calls matters where kinds
// of equal priority meet, and for the spelling that is shown.
class Placer {
 public:
  Placer(const Json& student, const Json* curriculum) : meta_(course_metadata(curriculum)) {
    current_ = whole_part(number_value(json_member(student, column::CURRENT_GRADE)));
    if (current_ == 0) current_ = 1;
    target_ = whole_part(number_value(json_member(student, column::TARGET_GRADE)));
    // For a current grade of 3 this gives 4, which is outside the matrix; add() brings the final
    // grade back to 3.
    if (target_ == 0) target_ = current_ + 1;
  }

  int current() const { return current_; }
  int target() const { return target_; }

  // Chooses the grade from `preferred` if it is usable, else from the curriculum by kind, else
  // from the student's own grades. Empty names are ignored.
  void add(const Json& value, CourseKind kind, std::optional<int> preferred = std::nullopt) {
    const std::string name = pdf_text(value);
    if (name.empty()) return;
    const std::string key = normalize_text(name);
    static const CourseMeta no_meta;
    const auto found = meta_.find(key);
    const CourseMeta& meta = found == meta_.end() ? no_meta : found->second;

    int grade = 0;
    // A preferred grade outside 1 to 3 is not clamped but set aside, so the rules below decide
    // instead.
    if (preferred && *preferred >= 1 && *preferred <= 3) {
      grade = *preferred;
    } else if (kind == CourseKind::applied || kind == CourseKind::planned_fixed) {
      // Courses still ahead go to the target grade if they are taught then, otherwise to the last
      // grade listed. With target 2 and grades {1, 3} the result is 3.
      if (std::find(meta.grades.begin(), meta.grades.end(), target_) != meta.grades.end()) {
        grade = target_;
      } else if (!meta.grades.empty()) {
        grade = meta.grades.back();
      } else {
        grade = target_;
      }
    } else {
      // Other kinds go to the last listed grade the student has reached: {1, 3} with current grade
      // 2 gives 1. If none is reached, the first listed is used: {2, 3} with current grade 1 gives
      // 2.
      std::optional<int> last_reached;
      for (int opening : meta.grades) {
        if (opening <= current_) last_reached = opening;
      }
      if (last_reached) {
        grade = *last_reached;
      } else if (!meta.grades.empty()) {
        grade = meta.grades.front();
      } else {
        grade = current_;
      }
    }
    // The student's grades and the curriculum's are used unchecked above, so this is what keeps
    // the row index valid.
    grade = std::clamp(grade, 1, 3);

    const std::string_view area = course_area(meta.group, name);
    // The index is not checked: every name course_area returns must also stand in MATRIX_AREAS, or
    // it would point past the last column.
    const size_t area_index = static_cast<size_t>(
        std::find(MATRIX_AREAS.begin(), MATRIX_AREAS.end(), area) - MATRIX_AREAS.begin());
    std::vector<MatrixEntry>& cell = matrix_.cells[static_cast<size_t>(grade - 1)][area_index];
    for (MatrixEntry& entry : cell) {
      // Repeats are merged within one cell only, so a course placed in two grades shows in both.
      // The higher priority wins, a tie keeps the earlier kind, and the name stays as first added.
      if (normalize_text(entry.name) == key) {
        if (course_kind_priority(kind) > course_kind_priority(entry.kind)) entry.kind = kind;
        return;
      }
    }
    cell.push_back({name, kind});
  }

  // Moves the matrix out, so it must be the last call on a Placer.
  CourseMatrix take() { return std::move(matrix_); }

 private:
  std::unordered_map<std::string, CourseMeta> meta_;
  int current_ = 1, target_ = 2;
  CourseMatrix matrix_;
};

// A plain byte search. It works for Korean words because in valid UTF-8 a character's bytes never
// match from the middle of another character.
bool contains_any(const std::string& text, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (text.find(word) != std::string::npos) return true;
  }
  return false;
}

const layout::ParagraphStyle& kind_style(CourseKind kind, const ReportStyles& styles) {
  switch (kind) {
    case CourseKind::fixed: return styles.chip_current;
    case CourseKind::planned_fixed: return styles.chip_planned;
    case CourseKind::applied: return styles.chip_applied;
    case CourseKind::varnel: return styles.chip_varnel;
    case CourseKind::completed: return styles.small;
  }
  return styles.small;
}

const char* kind_label(CourseKind kind) {
  switch (kind) {
    case CourseKind::fixed: return "지정";
    case CourseKind::planned_fixed: return "이수 예정";
    case CourseKind::applied: return "신청";
    case CourseKind::varnel: return "바넬";
    case CourseKind::completed: return "기이수";
  }
  return "";
}

// Keeps the address of the style, not a copy.
layout::Cell text_cell(std::string markup, const layout::ParagraphStyle& style) {
  return {layout::Paragraph{std::move(markup), &style}};
}

}  // namespace

// Applied and varnel tie, so the one added first stays. place_student_courses adds applied courses
// earlier, and a course of both kinds in one cell therefore shows as applied.
int course_kind_priority(CourseKind kind) {
  switch (kind) {
    case CourseKind::fixed: return 4;
    case CourseKind::planned_fixed: return 3;
    case CourseKind::applied: return 2;
    case CourseKind::varnel: return 2;
    case CourseKind::completed: return 1;
  }
  return 0;
}

const std::vector<MatrixEntry>& CourseMatrix::at(int grade, std::string_view area) const {
  // Lets the function return a reference even when there is no such cell.
  static const std::vector<MatrixEntry> none;
  const auto found = std::find(MATRIX_AREAS.begin(), MATRIX_AREAS.end(), area);
  if (grade < 1 || grade > 3 || found == MATRIX_AREAS.end()) return none;
  return cells[static_cast<size_t>(grade - 1)][static_cast<size_t>(found - MATRIX_AREAS.begin())];
}

// The result points into curricula_by_year and is valid only as long as that object is kept
// unchanged.
const Json* curriculum_for_student(const Json& curricula_by_year, const Json& student) {
  if (!curricula_by_year.is_object()) return nullptr;
  const std::string year = pdf_text(json_member(student, column::ADMISSION_YEAR));
  auto found = curricula_by_year.find(year);
  if (found != curricula_by_year.end()) return &*found;
  if (all_digits(year)) {
    // The year as an integer: the same year written with leading zeros.
    const size_t first = year.find_first_not_of('0');
    // "02024" becomes "2024"; a text of zeros alone becomes "0", not an empty key.
    const std::string integer = first == std::string::npos ? "0" : year.substr(first);
    found = curricula_by_year.find(integer);
    if (found != curricula_by_year.end()) return &*found;
  }
  return nullptr;
}

// The first matching list wins, so the order of the tests is part of the rule. A text with both
// "정보" and "과학" lands in 생활·교양, because that list is tested first.
std::string_view course_area(std::string_view group, std::string_view name) {
  std::string joined(group);
  joined += ' ';
  joined += name;
  const std::string text = normalize_text(joined);
  if (contains_any(text, {"제2외국어", "한문", "기술", "가정", "정보", "교양", "일본어", "중국어"})) {
    return "생활·교양";
  }
  if (contains_any(text, {"국어"})) return "국어";
  if (contains_any(text, {"수학"})) return "수학";
  if (contains_any(text, {"영어"})) return "영어";
  if (contains_any(text, {"사회", "역사", "한국사", "도덕", "지리", "경제", "윤리"})) return "사회";
  if (contains_any(text, {"과학", "물리", "화학", "생명", "지구"})) return "과학";
  if (contains_any(text, {"체육", "음악", "미술", "예술"})) return "체육·예술";
  return "기타";
}

// Adds designated courses first, then completed, applied and Varnel ones. Since the first spelling
// is kept, a designated course keeps the name from its own column when it turns up again in the
// same cell.
CourseMatrix place_student_courses(const Json& student, const Json* curriculum) {
  Placer placer(student, curriculum);

  const Json designated = parse_dictionary(json_member(student, column::DESIGNATED_BY_GRADE));
  // The per-grade dictionary is preferred because it states each course's grade. The two flat
  // columns are read only when it is empty.
  if (!designated.empty()) {
    for (const auto& [key, courses] : designated.items()) {
      const std::optional<long long> grade = integer_text(key);
      if (!grade || !courses.is_array()) continue;
      const CourseKind kind = *grade <= placer.current() ? CourseKind::fixed : CourseKind::planned_fixed;
      // Clamped so that the cast to int cannot overflow. The bounds lie well outside 1 to 3, so an
      // odd key such as 5000 becomes 1000 and is still set aside by add().
      const int preferred = static_cast<int>(std::clamp<long long>(*grade, -1000, 1000));
      for (const Json& course : courses) placer.add(course, kind, preferred);
    }
  } else {
    for (const std::string& course : split_courses(pdf_text(json_member(student, column::AUTO_COMPLETED_DESIGNATED)))) {
      // No grade is passed, so add() uses the last grade up to the current one in which the course
      // is taught.
      placer.add(course, CourseKind::fixed);
    }
    for (const std::string& course : split_courses(pdf_text(json_member(student, column::TARGET_DESIGNATED)))) {
      placer.add(course, CourseKind::planned_fixed, placer.target());
    }
  }
  for (const std::string& course : split_courses(pdf_text(json_member(student, column::COMPLETED_COURSES)))) {
    placer.add(course, CourseKind::completed);
  }
  for (const std::string& course : split_courses(pdf_text(json_member(student, column::APPLIED_COURSES)))) {
    placer.add(course, CourseKind::applied, placer.target());
  }
  for (const Json& record : parse_list(json_member(student, column::VARNEL_RECORDS))) {
    if (!record.is_object()) continue;
    namespace key = schema::varnel_record;
    const Json& name = record.contains(key::COURSE) ? record[key::COURSE] : json_member(record, key::DISPLAY_COURSE);
    int grade = whole_part(number_value(json_member(record, key::COMPLETION_GRADE)));
    // Without a completion grade the course is shown in the target grade.
    if (grade == 0) grade = placer.target();
    placer.add(name, CourseKind::varnel, grade);
  }
  return placer.take();
}

// Builds one header row and three grade rows. The widths come to 13 + 8 * 30.5 = 257 mm, so a
// change to the number of areas also changes the table's width.
layout::Table build_course_matrix_table(const CourseMatrix& matrix, const ReportStyles& styles) {
  layout::Table table;
  table.column_widths.push_back(13 * MM);
  for (size_t i = 0; i < MATRIX_AREAS.size(); ++i) table.column_widths.push_back(30.5 * MM);
  table.repeat_rows = 1;

  std::vector<layout::Cell> header;
  header.push_back(text_cell("학년", styles.table_header));
  for (std::string_view area : MATRIX_AREAS) header.push_back(text_cell(std::string(area), styles.table_header));
  table.rows.push_back(std::move(header));

  for (int grade = 1; grade <= 3; ++grade) {
    std::vector<layout::Cell> row;
    row.push_back(text_cell(std::to_string(grade) + "학년", styles.small_center));
    for (const auto& entries : matrix.cells[static_cast<size_t>(grade - 1)]) {
      if (entries.empty()) {
        row.push_back(text_cell("-", styles.small_center));
        continue;
      }
      // Sorted on a copy, as the matrix is const and keeps its order of adding. Names compare by
      // bytes, which for precomposed Hangul in UTF-8 is the usual Korean alphabetical order.
      std::vector<MatrixEntry> sorted = entries;
      std::stable_sort(sorted.begin(), sorted.end(),
                       [](const MatrixEntry& a, const MatrixEntry& b) { return a.name < b.name; });
      layout::Cell cell;
      for (const MatrixEntry& entry : sorted) {
        // Only the name is escaped, so that characters special to markup print as text. The label
        // is added afterwards because its size markup has to stay in force.
        std::string markup = layout::escape_markup(entry.name);
        markup += ' ';
        markup += sized(kind_label(entry.kind), 5);
        cell.push_back(layout::Paragraph{std::move(markup), &kind_style(entry.kind, styles)});
      }
      row.push_back(std::move(cell));
    }
    table.rows.push_back(std::move(row));
  }

  const layout::Colour line = rgb(colour::LINE);
  // -1 means the last column or row, here column 8 and row 3. The panel colour starts at row 1, so
  // the top left cell keeps the header's blue.
  table.commands = {
      layout::Background{{0, 0, -1, 0}, rgb(colour::BLUE)},
      layout::Background{{0, 1, 0, -1}, rgb(colour::PANEL)},
      layout::Grid{{0, 0, -1, -1}, 0.4, line},
      layout::VerticalAlign{{0, 0, -1, -1}, layout::VAlign::top},
      layout::Padding{{0, 0, -1, -1}, 4, 4, 4, 4},
  };
  return table;
}

}  // namespace agent::pdf
