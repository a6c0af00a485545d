#include "agent/analyzer/ai/answer_checks.h"

#include "agent/analyzer/ai/answer_values.h"
#include "agent/core/failure.h"
#include "agent/core/text_forms.h"

namespace agent::analyzer {
namespace {

std::optional<size_t> checked_index(const Json& value, const std::string& unreadable, const std::string& outside,
                                    size_t count, bool nullable) {
  if (value.is_null() && nullable) return std::nullopt;
  const std::optional<int64_t> number = read_answer_integer(value);
  if (!number) throw Failure(FailureKind::input, unreadable);
  const int64_t index = *number - 1;
  if (index < 0 || index >= static_cast<int64_t>(count)) throw Failure(FailureKind::input, outside);
  return static_cast<size_t>(index);
}

Json index_json(const std::optional<size_t>& index) { return index ? Json(*index) : Json(); }

const std::string& cell_at(const std::vector<std::string>& row, const std::optional<size_t>& column) {
  static const std::string empty;
  return column && *column < row.size() ? row[*column] : empty;
}

}  // namespace

const platform::SheetGrid* find_answer_sheet(const std::vector<platform::SheetGrid>& sheets, const Json& sheet_name) {
  const std::string name = display_text(sheet_name);
  for (const platform::SheetGrid& sheet : sheets) {
    if (sheet.name == name) return &sheet;
  }
  return nullptr;
}

std::optional<size_t> checked_answer_row(const Json& value, std::string_view label, size_t row_count, bool nullable) {
  return checked_index(value, std::string(label) + " 값이 올바르지 않습니다.",
                       std::string(label) + "이 Excel 범위를 벗어났습니다.", row_count, nullable);
}

std::optional<size_t> checked_answer_column(const Json& value, std::string_view label, size_t column_count,
                                            bool nullable) {
  return checked_index(value, std::string(label) + " 열 값이 올바르지 않습니다.",
                       std::string(label) + " 열이 Excel 범위를 벗어났습니다.", column_count, nullable);
}

std::string marker_form(std::string_view cell) {
  std::string out = display_text(cell);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::set<std::string> answer_marker_set(const Json& markers) {
  std::set<std::string> out;
  if (!markers.is_array()) return out;
  for (const Json& marker : markers) {
    std::string form = marker_form(display_text(marker));
    if (!form.empty()) out.insert(std::move(form));
  }
  return out;
}

std::set<size_t> answer_summary_rows(const Json& rows, size_t row_count) {
  std::set<size_t> out;
  if (!rows.is_array()) return out;
  for (const Json& row : rows) {
    const std::optional<int64_t> number = read_answer_integer(row);
    if (number && *number >= 1 && *number <= static_cast<int64_t>(row_count)) out.insert(static_cast<size_t>(*number - 1));
  }
  return out;
}

Json StudentColumns::to_json() const {
  Json out = {{"student_id", index_json(student_id)}, {"name", index_json(name)},
              {"grade", index_json(grade)},           {"class", index_json(class_number)},
              {"number", index_json(number)}};
  return out;
}

StudentColumns stored_student_columns(const Json& checked) {
  auto index = [](const Json& value) -> std::optional<size_t> {
    if (value.is_number_unsigned() || value.is_number_integer()) return value.get<size_t>();
    return std::nullopt;
  };
  StudentColumns out;
  out.id_mode = checked["id_mode"].get<std::string>();
  const Json& columns = checked["columns"];
  out.student_id = index(columns["student_id"]);
  out.name = index(columns["name"]);
  out.grade = index(columns["grade"]);
  out.class_number = index(columns["class"]);
  out.number = index(columns["number"]);
  return out;
}

StudentColumns checked_student_columns(const Json& answer, size_t column_count, std::string_view not_object,
                                       bool with_course_count) {
  StudentColumns out;
  const Json& columns_value = json_member(answer, "columns");
  if (!columns_value.is_null() && !columns_value.is_object()) throw Failure(FailureKind::input, std::string(not_object));
  const Json columns = columns_value.is_object() ? columns_value : Json::object();
  auto column = [&](const char* key, std::string_view label) {
    return checked_answer_column(json_member(columns, key), label, column_count, true);
  };
  out.student_id = column("student_id", "학번");
  out.name = column("name", "이름");
  out.grade = column("grade", "학년");
  out.class_number = column("class", "반");
  out.number = column("number", "번호");
  if (with_course_count) out.course_count = column("course_count", "과목 수");

  out.id_mode = display_text(json_member(answer, "id_mode"));
  if (out.id_mode == "single") {
    if (!out.student_id) throw Failure(FailureKind::input, "단일 학번 방식인데 학번 열이 없습니다.");
  } else if (out.id_mode == "components") {
    if (!out.grade || !out.class_number || !out.number) {
      throw Failure(FailureKind::input, "학년·반·번호 방식의 필수 열이 없습니다.");
    }
  } else {
    throw Failure(FailureKind::input, "학생 식별 방식이 올바르지 않습니다.");
  }
  return out;
}

std::string row_student_id(const std::vector<std::string>& row, const StudentColumns& columns) {
  if (columns.id_mode == "components") {
    return compose_student_number(std::string_view(cell_at(row, columns.grade)),
                              std::string_view(cell_at(row, columns.class_number)),
                              std::string_view(cell_at(row, columns.number)));
  }
  return normalize_student_id_value(std::string_view(cell_at(row, columns.student_id)));
}

std::string row_name(const std::vector<std::string>& row, const StudentColumns& columns) {
  return columns.name ? display_text(cell_at(row, columns.name)) : std::string();
}

}  // namespace agent::analyzer
