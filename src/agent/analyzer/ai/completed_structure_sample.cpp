#include "agent/analyzer/ai/completed_structure_sample.h"

#include <algorithm>
#include <set>
#include <vector>

#include "agent/analyzer/ai/anonymizers.h"
#include "agent/analyzer/ai/answer_values.h"
#include "agent/analyzer/ai/completed_direct_extraction.h"
#include "agent/analyzer/ai/completed_fallback_payload.h"
#include "agent/analyzer/ai/private_columns.h"
#include "agent/analyzer/ai/student_tokens.h"
#include "agent/analyzer/courses/course_matrix.h"
#include "agent/core/failure.h"
#include "agent/core/text_forms.h"
#include "agent/platform/spreadsheet/workbook_reader.h"

namespace agent::analyzer {
namespace {

constexpr std::string_view STRUCTURE_PROMPT =
    "\n"
    "다음은 Excel 파일에서 추출한 익명화 셀 표본입니다.\n"
    "\n"
    "각 셀의 row와 column은 Excel 화면 기준으로 1부터 시작합니다.\n"
    "\n"
    "판정할 내용:\n"
    "1. 실제 헤더가 있는 행\n"
    "2. 실제 학생 데이터가 시작되는 행\n"
    "3. 합계·집계·설명 행\n"
    "4. 학번 열 또는 학년·반·번호 열\n"
    "5. 이름 열\n"
    "6. 과목 수 열\n"
    "7. 과목명이 들어 있는 열\n"
    "8. 과목 선택을 나타내는 값\n"
    "9. 구조 판정 신뢰도\n"
    "\n"
    "규칙:\n"
    "- 학생별 과목 결과는 만들지 마세요.\n"
    "- 학생 토큰을 실제 개인정보로 추측하지 마세요.\n"
    "- 제목과 합계 행을 학생 데이터로 분류하지 마세요.\n"
    "- course_columns에는 실제 과목명이 있는 열만 넣으세요.\n"
    "- source_header는 표본에 실제로 존재하는 값만 사용하세요.\n"
    "- 학번 열 하나로 학생을 구분하면 id_mode는 single입니다.\n"
    "- 학년·반·번호를 조합해야 하면 id_mode는 components입니다.\n"
    "- 사용하지 않는 열은 null로 반환하세요.\n"
    "\n"
    "익명화 셀 표본:\n";

constexpr std::string_view TRANSFORMATION_PROMPT =
    "\n"
    "다음은 기이수 과목 Excel에서 추출한 익명화 셀 표본입니다.\n"
    "단순한 헤더·열 역할 판정으로는 이 파일을 변환하지 못했습니다.\n"
    "\n"
    "학생별 과목 결과를 직접 반환하지 말고, 프로그램이 업로드된 전체 Workbook에\n"
    "그대로 적용할 수 있는 변환 규칙 하나만 반환하세요.\n"
    "\n"
    "layout_type 판정:\n"
    "- marker_matrix: 과목명이 헤더에 있고 학생 셀에는 신청/O/1 같은 표시가 있음\n"
    "- course_value_columns: 선택1, 과목1 같은 여러 열의 셀 값이 실제 과목명임\n"
    "- long_rows: 학생 한 명의 과목이 여러 행에 걸쳐 한 개 과목 열에 반복됨\n"
    "\n"
    "규칙:\n"
    "- 모든 행과 열 번호는 Excel 화면 기준 1부터 시작합니다.\n"
    "- course_columns에는 과목 표시 또는 과목 값이 들어 있는 열만 넣으세요.\n"
    "- marker_matrix이면 course_header_row와 selection_markers가 필요합니다.\n"
    "- course_value_columns와 long_rows에서는 셀 값 자체를 과목명으로 읽습니다.\n"
    "- 학생 식별값이 다음 행에서 생략되는 구조만 carry_forward_student를 true로 설정합니다.\n"
    "- 한 셀에 과목 여러 개가 있으면 실제 구분자를 split_delimiters에 넣습니다.\n"
    "- 학생 토큰을 실제 개인정보로 추측하지 마세요.\n"
    "- 원본에 없는 행·열·과목을 만들지 마세요.\n"
    "\n"
    "익명화 셀 표본:\n";

AiPrompt sample_prompt(std::string_view head, const Json& public_payload) {
  AiPrompt prompt;
  prompt.instructions(head);
  prompt.json_payload(public_payload, {"known_selection_markers", "curriculum_courses"});
  prompt.instructions("\n");
  return prompt;
}

}  // namespace

AiPrompt build_completed_structure_prompt(const Json& public_payload) {
  return sample_prompt(STRUCTURE_PROMPT, public_payload);
}

AiPrompt build_completed_transformation_prompt(const Json& public_payload) {
  return sample_prompt(TRANSFORMATION_PROMPT, public_payload);
}

Json build_completed_structure_payload(const std::filesystem::path& workbook, const Json& student_records,
                                       const Json& curriculum, int64_t target_grade, const Json& matrix_detection,
                                       size_t sample_data_rows) {
  const std::vector<platform::SheetGrid> sheets = platform::read_all_sheets(workbook);
  if (sheets.empty()) throw Failure(FailureKind::input, std::string(NO_SHEETS_MESSAGE));
  const StudentTokenMaps maps = StudentTokenMaps::create(student_records);

  const platform::SheetGrid* sheet = &sheets.front();
  const Json& wanted = json_member(matrix_detection, "sheet_name");
  if (wanted.is_string()) {
    for (const platform::SheetGrid& candidate : sheets) {
      if (candidate.name == wanted.get_ref<const std::string&>()) {
        sheet = &candidate;
        break;
      }
    }
  }
  const size_t row_count = sheet->rows.size();
  const size_t column_count = row_count == 0 ? 0 : sheet->rows.front().size();
  if (row_count == 0 || column_count == 0) throw Failure(FailureKind::input, std::string(EMPTY_SAMPLE_SHEET_MESSAGE));

  const Json& header_value = json_member(matrix_detection, "header_row");
  std::optional<int64_t> header_row;
  if (header_value.is_number_integer()) header_row = header_value.get<int64_t>();

  std::vector<bool> private_columns(column_count, false);
  const size_t scan = std::min(row_count, SAMPLE_PRIVATE_HEADER_SCAN);
  for (size_t column = 0; column < column_count; ++column) {
    for (size_t row = 0; row < scan && !private_columns[column]; ++row) {
      private_columns[column] = is_private_completed_column(sheet->rows[row][column]);
    }
  }

  size_t from = 0, to = std::min(row_count, SAMPLE_ROWS_WITHOUT_HEADER);
  if (header_row) {
    const int64_t h = *header_row;
    from = static_cast<size_t>(std::clamp<int64_t>(h - 5, 0, static_cast<int64_t>(row_count)));
    to = static_cast<size_t>(
        std::clamp<int64_t>(h + static_cast<int64_t>(sample_data_rows) + 3, 0, static_cast<int64_t>(row_count)));
  }
  Json sample_rows = Json::array();
  for (size_t r = from; r < to; ++r) {
    Json cells = Json::array();
    for (size_t column = 0; column < column_count; ++column) {
      const std::string& cell = sheet->rows[r][column];
      if (is_blank_text(cell)) continue;
      std::string value;
      if (private_columns[column]) {
        // Only a label is shown of a private column, never a value in it.
        if (is_private_column_label(cell)) value = display_text(cell);
      } else {
        value = anonymize_completed_structure_value(cell, maps);
      }
      if (value.empty()) continue;
      cells.push_back({{"column", column + 1}, {"value", std::move(value)}});
    }
    if (!cells.empty()) sample_rows.push_back({{"row", r + 1}, {"cells", std::move(cells)}});
  }

  Json courses = Json::array();
  std::set<std::string> seen;
  for (const Json& item : build_curriculum_course_catalog(curriculum, target_grade)) {
    std::string name = completed_catalog_course_name(item);
    if (!name.empty() && seen.insert(name).second) courses.push_back(std::move(name));
  }
  Json markers = Json::array();
  for (std::string_view marker : KNOWN_SELECTION_MARKERS) markers.push_back(marker);

  Json public_payload = Json::object();
  public_payload["sheet_name"] = sheet->name;
  public_payload["excel_dimensions"] = {{"row_count", row_count}, {"column_count", column_count}};
  public_payload["sample_rows"] = std::move(sample_rows);
  public_payload["known_selection_markers"] = std::move(markers);
  public_payload["curriculum_courses"] = std::move(courses);
  Json private_context = {{"token_to_student", maps.token_to_student_json()}, {"sheet_name", sheet->name}};
  return Json{{"public_payload", std::move(public_payload)}, {"private_context", std::move(private_context)}};
}

}  // namespace agent::analyzer
