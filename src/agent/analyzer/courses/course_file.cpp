#include "agent/analyzer/courses/course_file.h"

#include <algorithm>
#include <limits>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "agent/analyzer/courses/course_markers.h"
#include "agent/core/failure.h"
#include "agent/core/text_forms.h"
#include "agent/core/text_lists.h"

namespace agent::analyzer {
namespace {

constexpr size_t HEADER_SCAN_ROWS = 30;
constexpr size_t LAYOUT_PROBE_ROWS = 19;
constexpr size_t WIDE_WINDOW_ROWS_BELOW = 14;
constexpr size_t MAX_COURSE_NAME_CHARS = 60;
constexpr size_t NO_ROW = std::numeric_limits<size_t>::max();

const std::string& cell_at(const CellGrid& grid, size_t row, size_t column) {
  static const std::string empty;
  if (row >= grid.size() || column >= grid[row].size()) return empty;
  return grid[row][column];
}

size_t grid_width(const CellGrid& grid) {
  size_t width = 0;
  for (const auto& row : grid) width = std::max(width, row.size());
  return width;
}

size_t code_point_count(std::string_view text) {
  size_t count = 0;
  for (unsigned char byte : text) count += (byte & 0xC0) != 0x80;
  return count;
}

// The display texts of the first `count` cells of a row (fewer when the
// row is shorter).
std::vector<std::string> leading_cells(const CellGrid& grid, size_t row, size_t count) {
  std::vector<std::string> cells;
  const size_t width = std::min(count, grid[row].size());
  for (size_t column = 0; column < width; ++column) cells.push_back(display_text(grid[row][column]));
  return cells;
}

bool in_list(std::string_view form, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), form) != words.end();
}

// Cells of a check table's header rows that are never course names.
bool is_meta_header(std::string_view shown) {
  const std::string form = normalize_text(shown);
  if (form.empty()) return true;
  if (in_list(form, {"name", "student_id", "계", "반", "과정", "메모", "번호", "비고", "성명", "성별", "순번", "이름", "전체",
                     "총합", "학년", "학번", "합계", "과목수", "학생명", "입학년도", "입학연도", "학생번호"})) {
    return true;
  }
  if (form.find("학기") != std::string::npos && form.find("택") != std::string::npos) return true;
  if (in_list(form, {"선택", "신청", "이수", "미이수", "수강"})) return true;
  if (parse_float_text(shown)) return true;
  // The scan reaches into the student rows: their marks ("○", "V", and the
  // words that mark a course as not chosen, "미선택", "없음") must never pass
  // for course names, or the data would start below the last marked row.
  return is_course_mark_cell(shown);
}

// The course name a cell of a check table's header rows gives, if any.
std::optional<std::string> course_name_of(std::string_view cell) {
  std::string shown = display_text(cell);
  if (is_meta_header(shown) || code_point_count(shown) > MAX_COURSE_NAME_CHARS) return std::nullopt;
  return shown;
}

// For each grid row, the row whose cell in `column` it continues through a
// range merged down from there, or NO_ROW. Only ranges that start in this
// column count: a cell merged in from the left belongs to another column.
std::vector<size_t> merged_down_origins(const platform::SheetGrid& sheet, std::optional<size_t> column) {
  std::vector<size_t> origins(sheet.rows.size(), NO_ROW);
  if (!column) return origins;
  for (const auto& range : sheet.merged_ranges) {
    if (range.first_column != *column || range.last_column < range.first_column) continue;
    for (size_t row = range.first_row + 1; row <= range.last_row && row < origins.size(); ++row) {
      origins[row] = range.first_row;
    }
  }
  return origins;
}

// Gathers records row by row, merging rows of the same student.
class RecordBuilder {
 public:
  void add_row(std::string_view student_number, std::string_view name, const std::vector<std::string>& courses,
               int64_t spreadsheet_row, bool mark_duplicates) {
    std::string student_id = normalize_student_id_value(student_number);
    if (is_summary_or_invalid_student_id(student_id)) return;
    auto [found, is_new] = index_.try_emplace(student_id, records_.size());
    if (is_new) {
      records_.push_back(CourseRecord{student_id, std::string(name), {}, {}});
      seen_forms_.emplace_back();
    } else if (mark_duplicates) {
      duplicates_.insert(student_id);
    }
    CourseRecord& record = records_[found->second];
    auto& seen = seen_forms_[found->second];
    if (record.name.empty() && !name.empty()) record.name = std::string(name);
    record.source_rows.push_back(spreadsheet_row);
    for (const std::string& course : courses) {
      if (display_text(course).empty()) continue;
      if (seen.insert(normalize_text(course)).second) record.courses.push_back(course);
    }
  }

  std::vector<CourseRecord> take_records() { return std::move(records_); }
  std::vector<std::string> duplicates() const { return {duplicates_.begin(), duplicates_.end()}; }

 private:
  std::vector<CourseRecord> records_;
  std::vector<std::unordered_set<std::string>> seen_forms_;
  std::unordered_map<std::string, size_t> index_;
  std::set<std::string> duplicates_;
};

// The student number and name of a row, taken from the top of a merged
// range when the row lies inside one.
struct RowStudent {
  std::string number;
  std::string name;
  bool continues_merged_row = false;
};

class StudentColumns {
 public:
  StudentColumns(const platform::SheetGrid& sheet, const RawHeaderInfo& header)
      : grid_(sheet.rows),
        header_(header),
        id_origins_(merged_down_origins(sheet, header.id_col)),
        name_origins_(merged_down_origins(sheet, header.name_col)) {}

  RowStudent at(size_t row) const {
    RowStudent student;
    const size_t id_row = source_row(id_origins_, row, header_.id_col);
    student.continues_merged_row = id_row != row;
    student.number = cell_at(grid_, id_row, header_.id_col);
    if (header_.name_col) {
      student.name = display_text(cell_at(grid_, source_row(name_origins_, row, *header_.name_col), *header_.name_col));
    }
    return student;
  }

 private:
  // The row whose cell stands for this row's cell: the top of the merged
  // range it lies in when its own cell is blank, else the row itself. A
  // range that starts at or above the header row is part of the header,
  // not a student.
  size_t source_row(const std::vector<size_t>& origins, size_t row, size_t column) const {
    if (origins[row] == NO_ROW || origins[row] <= header_.header_row) return row;
    return is_blank_text(cell_at(grid_, row, column)) ? origins[row] : row;
  }

  const CellGrid& grid_;
  const RawHeaderInfo& header_;
  std::vector<size_t> id_origins_;
  std::vector<size_t> name_origins_;
};

// A vertical list names courses below its course header; a check table
// whose course label sits over its course columns has only marks there.
bool looks_vertical(const CellGrid& grid, const RawHeaderInfo& header) {
  if (!header.course_col) return false;
  size_t course_cells = 0;
  for (size_t row = header.header_row + 1; row <= header.header_row + LAYOUT_PROBE_ROWS && row < grid.size(); ++row) {
    const std::string& cell = cell_at(grid, row, *header.course_col);
    if (!is_blank_text(cell) && !is_course_mark_cell(cell)) ++course_cells;
  }
  return course_cells >= 2;
}

Json structural_error(std::string_view type, std::string_view message) {
  Json error = Json::object();
  error["type"] = type;
  error["message"] = message;
  return error;
}

}  // namespace

Json RawHeaderInfo::to_json() const {
  Json out = Json::object();
  out["header_row"] = header_row;
  out["id_col"] = id_col;
  out["name_col"] = name_col ? Json(*name_col) : Json(nullptr);
  out["course_col"] = course_col ? Json(*course_col) : Json(nullptr);
  return out;
}

RawHeaderInfo find_raw_header_info(const CellGrid& grid) {
  auto first_alias_column = [](const std::unordered_map<std::string, size_t>& columns,
                               AliasList aliases) -> std::optional<size_t> {
    for (std::string_view alias : aliases) {
      auto found = columns.find(normalize_text(alias));
      if (found != columns.end()) return found->second;
    }
    return std::nullopt;
  };

  const size_t scanned = std::min(grid.size(), HEADER_SCAN_ROWS);
  for (size_t row = 0; row < scanned; ++row) {
    std::unordered_map<std::string, size_t> columns;
    for (size_t column = 0; column < grid[row].size(); ++column) {
      if (is_blank_text(grid[row][column])) continue;
      columns[normalize_text(grid[row][column])] = column;
    }
    const auto id_col = first_alias_column(columns, ID_CANDIDATES);
    if (!id_col) continue;
    return RawHeaderInfo{row, *id_col, first_alias_column(columns, NAME_CANDIDATES),
                         first_alias_column(columns, COURSE_CANDIDATES)};
  }

  std::vector<std::string> lines;
  for (size_t row = 0; row < std::min<size_t>(grid.size(), 10); ++row) {
    lines.push_back(join_texts(leading_cells(grid, row, 12), " / "));
  }
  throw Failure("수강 과목 파일에서 '학번' 열을 찾지 못했습니다.\n\n첫 10행 미리보기:\n" + join_texts(lines, "\n"));
}

WideSubjectColumns get_wide_subject_columns(const CellGrid& grid, size_t header_row, size_t id_col,
                                            std::optional<size_t> name_col) {
  const size_t width = grid_width(grid);
  size_t first_course_col = std::max(id_col, name_col.value_or(0)) + 1;

  // A "과목수" count column usually stands right before the course columns,
  // which then begin after it. When course headers stand between the
  // default start and a count column further right (a count at the right
  // end), those are the course columns and the start stays. A count column
  // left of the student columns opens the columns after it, so that courses
  // written left of the student number are found too.
  if (header_row < grid.size()) {
    for (size_t column = 0; column < grid[header_row].size(); ++column) {
      if (normalize_text(grid[header_row][column]) != "과목수") continue;
      bool course_header_between = false;
      for (size_t between = first_course_col; between < column; ++between) {
        course_header_between = course_header_between || course_name_of(grid[header_row][between]).has_value();
      }
      if (!course_header_between) first_course_col = column + 1;
      break;
    }
  }

  std::vector<std::optional<std::string>> names(width);
  std::optional<size_t> last_course_row;
  const size_t window_end = std::min(grid.size(), header_row + WIDE_WINDOW_ROWS_BELOW + 1);
  for (size_t row = header_row; row < window_end; ++row) {
    bool recorded = false;
    for (size_t column = first_course_col; column < grid[row].size(); ++column) {
      // The student columns hold numbers and names, never courses, even
      // where a count column on their left opened the columns there.
      if (column == id_col || column == name_col) continue;
      auto name = course_name_of(grid[row][column]);
      if (!name) continue;
      names[column] = std::move(name);
      recorded = true;
    }
    if (recorded) last_course_row = row;
  }

  if (!last_course_row) {
    std::vector<std::string> lines;
    const size_t first = header_row >= 2 ? header_row - 2 : 0;
    for (size_t row = first; row <= header_row + 9 && row < grid.size(); ++row) {
      lines.push_back(std::to_string(row + 1) + "행: " + join_texts(leading_cells(grid, row, 15), " / "));
    }
    throw Failure("가로형 수강 과목 파일에서 과목명 행을 찾지 못했습니다.\n\n학번 행 주변 미리보기:\n" + join_texts(lines, "\n"));
  }

  WideSubjectColumns answer;
  answer.last_course_row = *last_course_row;
  for (size_t column = 0; column < width; ++column) {
    if (names[column]) answer.columns.emplace_back(column, *names[column]);
  }
  return answer;
}

Json CourseRecord::to_json() const {
  Json out = Json::object();
  out["student_id"] = student_id;
  out["name"] = name;
  out["courses"] = courses;
  out["source_rows"] = source_rows;
  return out;
}

size_t CourseFileParse::total_course_count() const {
  size_t total = 0;
  for (const auto& record : records) total += record.courses.size();
  return total;
}

Json CourseFileParse::to_json() const {
  Json out = Json::object();
  out["editable"] = editable;
  out["format"] = format;
  out["header_row"] = header_row;
  out["student_count"] = records.size();
  out["total_course_count"] = total_course_count();
  out["duplicate_student_ids"] = duplicate_student_ids;
  out["subject_courses"] = subject_courses;
  out["structural_errors"] = structural_errors;
  Json record_list = Json::array();
  for (const auto& record : records) record_list.push_back(record.to_json());
  out["records"] = std::move(record_list);
  return out;
}

CourseFileParse parse_course_sheet(const platform::SheetGrid& sheet) {
  const CellGrid& grid = sheet.rows;
  const RawHeaderInfo header = find_raw_header_info(grid);
  const StudentColumns students(sheet, header);

  CourseFileParse parse;
  parse.header_row = static_cast<int64_t>(header.header_row) + 1;
  RecordBuilder builder;

  if (looks_vertical(grid, header)) {
    parse.format = "vertical";
    for (size_t row = header.header_row + 1; row < grid.size(); ++row) {
      const RowStudent student = students.at(row);
      builder.add_row(student.number, student.name, split_courses(cell_at(grid, row, *header.course_col)),
                      static_cast<int64_t>(row) + 1, false);
    }
  } else {
    parse.format = "wide";
    const WideSubjectColumns subjects = get_wide_subject_columns(grid, header.header_row, header.id_col, header.name_col);
    for (const auto& [column, name] : subjects.columns) parse.subject_courses.push_back(name);
    for (size_t row = subjects.last_course_row + 1; row < grid.size(); ++row) {
      const RowStudent student = students.at(row);
      if (is_summary_or_invalid_student_id(normalize_student_id_value(student.number))) continue;
      std::vector<std::string> courses;
      for (const auto& [column, name] : subjects.columns) {
        if (is_selected_marker(cell_at(grid, row, column))) courses.push_back(name);
      }
      builder.add_row(student.number, student.name, courses, static_cast<int64_t>(row) + 1,
                      !student.continues_merged_row);
    }
    parse.duplicate_student_ids = builder.duplicates();
  }

  parse.records = builder.take_records();
  if (parse.records.empty()) {
    parse.structural_errors.push_back(structural_error("no_students", "파일에서 학생 자료를 찾지 못했습니다."));
  }
  if (parse.total_course_count() == 0) {
    parse.structural_errors.push_back(
        structural_error("no_courses", "파일에서 선택된 과목을 하나도 인식하지 못했습니다."));
  }
  parse.editable = !parse.records.empty() && parse.total_course_count() > 0 && parse.structural_errors.empty();
  return parse;
}

CourseFileParse parse_course_file(const std::filesystem::path& file) {
  return parse_course_sheet(platform::read_sheet(file, size_t{0}));
}

void require_editable_course_parse(const CourseFileParse& parse) {
  if (parse.editable) return;
  std::vector<std::string> messages;
  for (const auto& error : parse.structural_errors) messages.push_back(error.value("message", std::string()));
  throw Failure(messages.empty() ? std::string("수강 과목 파일을 읽지 못했습니다.") : join_texts(messages, "\n"));
}

std::vector<std::string> attach_course_records(StudentMap& students, const CourseFileParse& parse, CourseSet which) {
  require_editable_course_parse(parse);
  std::set<std::string> unmatched;
  for (const CourseRecord& record : parse.records) {
    Student* student = students.find(record.student_id);
    if (!student) {
      unmatched.insert(record.student_id);
      continue;
    }
    std::set<std::string>& chosen = which == CourseSet::completed ? student->completed : student->applied;
    chosen.insert(record.courses.begin(), record.courses.end());
  }
  return {unmatched.begin(), unmatched.end()};
}

std::vector<std::string> attach_courses(StudentMap& students, const std::filesystem::path& file, CourseSet which) {
  return attach_course_records(students, parse_course_file(file), which);
}

}  // namespace agent::analyzer
