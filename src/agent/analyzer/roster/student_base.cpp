#include "agent/analyzer/roster/student_base.h"

#include <algorithm>
#include <map>
#include <utility>

#include "agent/analyzer/reading/excel_reading.h"
#include "agent/analyzer/reading/header_table.h"
#include "agent/core/failure.h"
#include "agent/core/text_forms.h"
#include "agent/platform/spreadsheet/workbook_reader.h"

namespace agent::analyzer {
namespace {

// The column that components mode adds for the composed student numbers.
// Brackets keep it clear of every header alias.
constexpr const char* kComposedIdColumn = "학번(학년·반·번호)";

std::string composed_id_column_name(const HeaderTable& table) {
  std::string name = kComposedIdColumn;
  for (int suffix = 1; table.has_column(name); ++suffix) name = std::string(kComposedIdColumn) + "_" + std::to_string(suffix);
  return name;
}

// A column of the table by position, or none.
struct Column {
  std::optional<std::string> name;
  std::optional<size_t> index;
};

Column column_of(const HeaderTable& table, std::optional<std::string> name) {
  Column column;
  if (name) {
    column.index = table.column_index(*name);
    column.name = std::move(name);
  }
  return column;
}

std::string cell_text(const HeaderTable& table, size_t row, const Column& column) {
  return column.index ? display_text(table.cell(row, *column.index)) : std::string();
}

Json name_or_null(const Column& column) { return column.name ? Json(*column.name) : Json(); }

std::string id_mode_of(const Json& mapping) {
  auto found = mapping.find("id_mode");
  if (found == mapping.end()) return "single";
  std::string mode = display_text(value_text_form(*found).value_or("None"));
  std::transform(mode.begin(), mode.end(), mode.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return mode;
}

Json issue(const Json& row, const std::string* student_id, const char* field, std::string message) {
  Json out = Json::object();
  out["row"] = row;
  if (student_id != nullptr) out["student_id"] = *student_id;
  out["field"] = field;
  out["message"] = std::move(message);
  return out;
}

platform::SheetGrid read_chosen_sheet(const std::filesystem::path& file, const SheetChoice& sheet) {
  if (const size_t* position = std::get_if<size_t>(&sheet)) return platform::read_sheet(file, *position);
  return platform::read_sheet(file, std::string_view(std::get<std::string>(sheet)));
}

}  // namespace

Json inspect_student_base(const std::filesystem::path& file, const StudentInspectionOptions& options) {
  platform::SheetGrid sheet = read_chosen_sheet(file, options.sheet);
  // The detected row is used when none was chosen, so that the row numbers
  // of the issues still point at the spreadsheet's rows.
  const int64_t header_row =
      options.header_row ? *options.header_row : static_cast<int64_t>(find_excel_header_row(sheet.rows));
  const HeaderTable table = build_header_table(std::move(sheet.rows), header_row);

  const Json mapping = options.column_mapping.is_object() ? options.column_mapping : Json::object();
  const bool components = id_mode_of(mapping) == "components";

  Column id, name, grade, class_column, number;
  std::optional<std::string> composed_id_name;
  if (!mapping.empty()) {
    name = column_of(table, mapped_table_column(table, mapping, "name", true));
    if (components) {
      grade = column_of(table, mapped_table_column(table, mapping, "grade", true));
      class_column = column_of(table, mapped_table_column(table, mapping, "class", true));
      number = column_of(table, mapped_table_column(table, mapping, "number", true));
      composed_id_name = composed_id_column_name(table);
    } else {
      id = column_of(table, mapped_table_column(table, mapping, "student_id", true));
      grade = column_of(table, find_column(table, GRADE_CANDIDATES, false));
    }
  } else {
    id = column_of(table, find_column(table, ID_CANDIDATES, true));
    name = column_of(table, find_column(table, NAME_CANDIDATES, true));
    grade = column_of(table, find_column(table, GRADE_CANDIDATES, false));
  }
  const Column admission = column_of(table, find_column(table, ADMISSION_YEAR_CANDIDATES, false));
  const Column career = column_of(table, find_column(table, CAREER_CANDIDATES, false));
  const Column university = column_of(table, find_column(table, UNIV_CANDIDATES, false));
  const Column major = column_of(table, find_column(table, MAJOR_CANDIDATES, false));

  auto expected_text = [](const std::optional<int64_t>& expected) {
    return expected && *expected != 0 ? std::to_string(*expected) : std::string();
  };
  const std::string expected_admission_text = expected_text(options.expected_admission_year);
  const std::string expected_grade_text = expected_text(options.expected_grade);
  const bool admission_expected = options.expected_admission_year && *options.expected_admission_year != 0;
  const bool grade_expected = options.expected_grade && *options.expected_grade != 0;

  Json records = Json::array();
  Json errors = Json::array();
  Json warnings = Json::array();
  std::map<std::string, size_t> occurrences;
  size_t career_count = 0, university_count = 0, major_count = 0;

  int64_t row_number = header_row + 2;
  for (size_t row = 0; row < table.row_count(); ++row, ++row_number) {
    const Json at = row_number;
    std::string student_id =
        components ? compose_student_number(cell_text(table, row, grade), cell_text(table, row, class_column),
                                        cell_text(table, row, number))
                   : normalize_student_id_value(cell_text(table, row, id));
    std::string student_name = cell_text(table, row, name);
    const std::string admission_text = admission.index ? cell_text(table, row, admission) : expected_admission_text;
    const std::string grade_text = grade.index ? cell_text(table, row, grade) : expected_grade_text;

    if (student_id.empty()) {
      errors.push_back(issue(at, nullptr, "학번", "학번이 비어 있습니다."));
      continue;
    }
    if (++occurrences[student_id] > 1) {
      errors.push_back(issue(at, &student_id, "학번", "중복 학번입니다: " + student_id));
    }
    if (student_name.empty()) errors.push_back(issue(at, &student_id, "이름", "학생 이름이 비어 있습니다."));

    const std::optional<int64_t> admission_year = read_whole_number(admission_text);
    if (!admission_year) errors.push_back(issue(at, &student_id, "입학년도", "입학년도가 숫자가 아닙니다."));
    const std::optional<int64_t> current_grade = read_whole_number(grade_text);
    if (!current_grade) errors.push_back(issue(at, &student_id, "현재학년", "현재학년이 숫자가 아닙니다."));
    if (admission_year && admission_expected && *admission_year != *options.expected_admission_year) {
      errors.push_back(issue(at, &student_id, "입학년도",
                             "프로젝트 입학년도는 " + std::to_string(*options.expected_admission_year) +
                                 "학년도이지만 학생 자료에는 " + std::to_string(*admission_year) +
                                 "로 등록되어 있습니다."));
    }
    if (current_grade && grade_expected && *current_grade != *options.expected_grade) {
      errors.push_back(issue(at, &student_id, "현재학년",
                             "선택한 학년은 " + std::to_string(*options.expected_grade) +
                                 "학년이지만 학생 자료에는 " + std::to_string(*current_grade) +
                                 "학년으로 등록되어 있습니다."));
    }

    std::string career_text = cell_text(table, row, career);
    std::string university_text = cell_text(table, row, university);
    std::string major_text = cell_text(table, row, major);
    if (!options.mini_mode) {
      if (university_text.empty()) {
        warnings.push_back(issue(at, &student_id, "희망대학", "희망대학이 비어 있습니다."));
      }
      if (major_text.empty()) warnings.push_back(issue(at, &student_id, "희망학과", "희망학과가 비어 있습니다."));
    }
    career_count += career_text.empty() ? 0 : 1;
    university_count += university_text.empty() ? 0 : 1;
    major_count += major_text.empty() ? 0 : 1;

    Json record = Json::object();
    record["row"] = row_number;
    record["student_id"] = std::move(student_id);
    record["name"] = std::move(student_name);
    record["admission_year"] = admission_year ? Json(*admission_year) : Json();
    record["current_grade"] = current_grade ? Json(*current_grade) : Json();
    record["career"] = std::move(career_text);
    record["university"] = std::move(university_text);
    record["major"] = std::move(major_text);
    records.push_back(std::move(record));
  }

  if (records.empty()) errors.push_back(issue(Json(), nullptr, "학생정보", "등록된 학생 정보를 찾지 못했습니다."));

  size_t duplicate_count = 0;
  for (const auto& [student_id, count] : occurrences) duplicate_count += count > 1 ? 1 : 0;

  Json recognized = Json::object();
  recognized["student_id"] = composed_id_name ? Json(*composed_id_name) : name_or_null(id);
  recognized["name"] = name_or_null(name);
  recognized["admission_year"] = name_or_null(admission);
  recognized["current_grade"] = name_or_null(grade);
  recognized["career"] = name_or_null(career);
  recognized["university"] = name_or_null(university);
  recognized["major"] = name_or_null(major);

  const size_t preview_size =
      std::min(records.size(), static_cast<size_t>(std::max<int64_t>(1, options.preview_limit)));
  Json preview = Json::array();
  for (size_t i = 0; i < preview_size; ++i) preview.push_back(records[i]);

  const size_t student_count = records.size();
  Json out = Json::object();
  // An object's entries cannot be moved when it grows (their keys are
  // const), so growing past the records would copy them all: make room for
  // every key first.
  out.get_ref<Json::object_t&>().reserve(14);
  out["editable"] = student_count > 0;
  out["records"] = std::move(records);
  out["valid"] = errors.empty();
  out["student_count"] = student_count;
  out["duplicate_count"] = duplicate_count;
  out["error_count"] = errors.size();
  out["warning_count"] = warnings.size();
  out["career_count"] = career_count;
  out["university_count"] = university_count;
  out["major_count"] = major_count;
  out["recognized_columns"] = std::move(recognized);
  out["errors"] = std::move(errors);
  out["warnings"] = std::move(warnings);
  out["preview"] = std::move(preview);
  return out;
}

StudentMap load_student_base(const std::filesystem::path& file) {
  const HeaderTable table = read_excel(file);
  const Column id = column_of(table, find_column(table, ID_CANDIDATES, true));
  const Column name = column_of(table, find_column(table, NAME_CANDIDATES, true));
  const Column admission = column_of(table, find_column(table, ADMISSION_YEAR_CANDIDATES, true));
  const Column grade = column_of(table, find_column(table, GRADE_CANDIDATES, true));
  const Column career = column_of(table, find_column(table, CAREER_CANDIDATES, false));
  const Column university = column_of(table, find_column(table, UNIV_CANDIDATES, false));
  const Column major = column_of(table, find_column(table, MAJOR_CANDIDATES, false));

  StudentMap students;
  for (size_t row = 0; row < table.row_count(); ++row) {
    Student student;
    student.student_id = cell_text(table, row, id);
    if (student.student_id.empty()) continue;
    const std::optional<int64_t> admission_year = read_whole_number(cell_text(table, row, admission));
    const std::optional<int64_t> current_grade = read_whole_number(cell_text(table, row, grade));
    if (!admission_year || !current_grade) {
      throw Failure(student.student_id + " 학생의 입학년도 또는 현재학년 값이 숫자가 아닙니다.");
    }
    student.name = cell_text(table, row, name);
    student.admission_year = *admission_year;
    student.current_grade = *current_grade;
    student.career = cell_text(table, row, career);
    student.university = cell_text(table, row, university);
    student.major = cell_text(table, row, major);
    students.put(std::move(student));
  }
  return students;
}

}  // namespace agent::analyzer
