/*
 * Reads a roster sheet into a header table, settles which column serves which field, and turns the
 * data rows into students. The inspection takes its columns from the confirmed mapping or from
 * header aliases, passes each row through one StudentRowJudge, and builds its answer from the
 * accepted rows and the judge's issues and counts. The loader goes by aliases alone and throws on
 * the first year or grade that is no number, where the inspection would collect an issue.
 */
#include "agent/analyzer/roster/student_base.h"

#include <algorithm>
#include <map>
#include <utility>

#include "agent/analyzer/reading/excel_reading.h"
#include "agent/analyzer/reading/header_table.h"
#include "agent/analyzer/roster/student_rows.h"
#include "agent/core/failure.h"
#include "agent/core/text_forms.h"
#include "agent/platform/spreadsheet/workbook_reader.h"

namespace agent::analyzer {
namespace {

// The column that components mode adds for the composed student numbers.
// Brackets keep it clear of every header alias.
constexpr const char* kComposedIdColumn = "학번(학년·반·번호)";

// Tries the plain name, then the name with _1, _2 and so on until no column of the table has it,
// so the reported name cannot be taken for a real column of the sheet.
std::string composed_id_column_name(const HeaderTable& table) {
  std::string name = kComposedIdColumn;
  for (int suffix = 1; table.has_column(name); ++suffix) name = std::string(kComposedIdColumn) + "_" + std::to_string(suffix);
  return name;
}

// A column of the table by position, or none.
struct Column {
  // Both members stay empty for a field the sheet has no column for.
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

// A missing column reads as empty text, so optional fields need no test at the call.
std::string cell_text(const HeaderTable& table, size_t row, const Column& column) {
  return column.index ? display_text(table.cell(row, *column.index)) : std::string();
}

Json name_or_null(const Column& column) { return column.name ? Json(*column.name) : Json(); }

// A mapping without id_mode counts as single. Only ASCII letters are lowered, so "Components" also
// selects components mode; a value without a text form ends up as "none", which the caller treats
// like single, as it does everything but "components".
std::string id_mode_of(const Json& mapping) {
  auto found = mapping.find("id_mode");
  if (found == mapping.end()) return "single";
  std::string mode = display_text(value_text_form(*found).value_or("None"));
  std::transform(mode.begin(), mode.end(), mode.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return mode;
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
  // The rows are moved into the table here, so the header detection above has to read them first.
  const HeaderTable table = build_header_table(std::move(sheet.rows), header_row);

  // A mapping that is not an object, null included, becomes an empty object and so takes the alias
  // branch below.
  const Json mapping = options.column_mapping.is_object() ? options.column_mapping : Json::object();
  const bool components = id_mode_of(mapping) == "components";

  // In components mode id stays unset, and in single mode class_column and number do; the row loop
  // reads only the ones its mode has filled.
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
      // Single mode does not consult a grade entry of the mapping: the column is sought by alias
      // and may be absent, in which case the expected grade fills in.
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

  // Without a column the row takes the project's value; 0 counts as none.
  auto given = [](const std::optional<int64_t>& expected) {
    return expected && *expected != 0 ? expected : std::nullopt;
  };
  // These values serve twice, as the text read for rows without a column and as what the judge
  // compares with. Turning 0 into nullopt therefore switches off both the filling in and the
  // comparison.
  const std::optional<int64_t> expected_admission = given(options.expected_admission_year);
  const std::optional<int64_t> expected_grade = given(options.expected_grade);
  const std::string expected_admission_text = expected_admission ? std::to_string(*expected_admission) : "";
  const std::string expected_grade_text = expected_grade ? std::to_string(*expected_grade) : "";

  StudentRowJudge judge(StudentRowStep::roster_inspection, expected_admission, expected_grade, options.mini_mode);
  Json records = Json::array();
  // header_row is 0-based while spreadsheet rows count from 1, so the first row below the header
  // is header_row + 2: with the header in grid row 3, shown as row 4, the data starts at row 5.
  // The number also advances past rows the judge rejects.
  int64_t row_number = header_row + 2;
  for (size_t row = 0; row < table.row_count(); ++row, ++row_number) {
    StudentRow student;
    // The judge looks for duplicates among these composed or normalized numbers, so two spellings
    // that normalize to the same text count as one number.
    student.student_id =
        components ? compose_student_number(cell_text(table, row, grade), cell_text(table, row, class_column),
                                            cell_text(table, row, number))
                   : normalize_student_id_value(cell_text(table, row, id));
    student.name = cell_text(table, row, name);
    // The expected value stands in only when the sheet has no such column. A blank or unreadable
    // cell in an existing column is not filled in, so the judge sees what the roster really holds.
    student.admission_year =
        read_whole_number(admission.index ? cell_text(table, row, admission) : expected_admission_text);
    student.current_grade = read_whole_number(grade.index ? cell_text(table, row, grade) : expected_grade_text);
    student.career = cell_text(table, row, career);
    student.university = cell_text(table, row, university);
    student.major = cell_text(table, row, major);
    // Only a row without a number is dropped. A repeated number passes, so records may hold the
    // same number twice. The fields are moved out of student below, which is why judging comes
    // first.
    if (!judge.judge(Json(row_number), student)) continue;

    Json record = Json::object();
    record["row"] = row_number;
    record["student_id"] = std::move(student.student_id);
    record["name"] = std::move(student.name);
    // A year or grade that is no number becomes null, and the record stays in the list beside the
    // judge's error.
    record["admission_year"] = student.admission_year ? Json(*student.admission_year) : Json();
    record["current_grade"] = student.current_grade ? Json(*student.current_grade) : Json();
    record["career"] = std::move(student.career);
    record["university"] = std::move(student.university);
    record["major"] = std::move(student.major);
    records.push_back(std::move(record));
  }
  // This may add the error for a roster without records, so it has to run before the errors are
  // counted and moved below.
  judge.finish();

  Json recognized = Json::object();
  // In components mode this reports the composed name, although the sheet has no column of that
  // name.
  recognized["student_id"] = composed_id_name ? Json(*composed_id_name) : name_or_null(id);
  recognized["name"] = name_or_null(name);
  recognized["admission_year"] = name_or_null(admission);
  recognized["current_grade"] = name_or_null(grade);
  recognized["career"] = name_or_null(career);
  recognized["university"] = name_or_null(university);
  recognized["major"] = name_or_null(major);

  // The limit is raised to at least 1 before the cast, since a negative one would turn into a huge
  // size_t. With 12 records, a limit of 0 previews 1 and a limit of 30 previews 12.
  const size_t preview_size =
      std::min(records.size(), static_cast<size_t>(std::max<int64_t>(1, options.preview_limit)));
  Json preview = Json::array();
  for (size_t i = 0; i < preview_size; ++i) preview.push_back(records[i]);

  // Both the preview copies and this count are taken before records is moved into the answer.
  const size_t student_count = records.size();
  Json out = Json::object();
  // An object's entries cannot be moved when it grows (their keys are
  // const), so growing past the records would copy them all: make room for
  // every key first.
  out.get_ref<Json::object_t&>().reserve(14);
  // The room reserved matches the fourteen keys set from here on, so adding a key means raising
  // the reservation too.
  out["editable"] = student_count > 0;
  out["records"] = std::move(records);
  // The validity and the issue counts have to be read before the lists are moved out of the judge
  // further down.
  out["valid"] = judge.errors().empty();
  out["student_count"] = student_count;
  out["duplicate_count"] = judge.duplicate_count();
  out["error_count"] = judge.errors().size();
  out["warning_count"] = judge.warnings().size();
  out["career_count"] = judge.career_count();
  out["university_count"] = judge.university_count();
  out["major_count"] = judge.major_count();
  out["recognized_columns"] = std::move(recognized);
  out["errors"] = std::move(judge.errors());
  out["warnings"] = std::move(judge.warnings());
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
    // The number keeps its display form here, without the normalize_student_id_value step of the
    // inspection, so later lookups must use the roster's own spelling.
    student.student_id = cell_text(table, row, id);
    // Skipping comes before the year and grade check, so a row without a number cannot make the
    // load fail.
    if (student.student_id.empty()) continue;
    const std::optional<int64_t> admission_year = read_whole_number(cell_text(table, row, admission));
    const std::optional<int64_t> current_grade = read_whole_number(cell_text(table, row, grade));
    // Student holds plain integers that cannot mark a missing value, so one unreadable cell ends
    // the whole load.
    if (!admission_year || !current_grade) {
      throw Failure(student.student_id + " 학생의 입학년도 또는 현재학년 값이 숫자가 아닙니다.");
    }
    student.name = cell_text(table, row, name);
    student.admission_year = *admission_year;
    student.current_grade = *current_grade;
    student.career = cell_text(table, row, career);
    student.university = cell_text(table, row, university);
    student.major = cell_text(table, row, major);
    // For rows numbered A, B, A the result holds the second A first and then B.
    students.put(std::move(student));
  }
  return students;
}

}  // namespace agent::analyzer
