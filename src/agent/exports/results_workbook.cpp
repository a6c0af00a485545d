#include "agent/exports/results_workbook.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <set>

#include "agent/analyzer/rules/curriculum.h"
#include "agent/core/failure.h"
#include "agent/core/file_names.h"
#include "agent/core/text_forms.h"
#include "agent/core/utf8.h"
#include "agent/schema/project_state.h"
#include "agent/state_rules/analysis_changes.h"
#include "agent/exports/course_demand.h"

namespace agent::exports {
namespace {

namespace column = schema::column;

// A computed credit as the sheets show it: whole values as integers.
Json number_value(double number) {
  if (!std::isfinite(number)) return 0;
  if (number == std::trunc(number) && std::fabs(number) < 9.0e18) return static_cast<int64_t>(number);
  return number;
}

double as_double(const Json& number) { return number.is_number() ? number.get<double>() : 0.0; }

// A text read as a floating number: surrounding white space ignored, an
// optional sign, digits of any script, an optional fraction and exponent.
std::optional<double> read_float_text(std::string_view text) {
  std::string ascii;
  for (char32_t cp : utf8_decode(trim_whitespace(text))) {
    int digit = cp < 0x80 ? -1 : unicode_digit_value(cp);
    if (digit >= 0) {
      ascii.push_back(static_cast<char>('0' + digit));
    } else if (cp < 0x80) {
      ascii.push_back(static_cast<char>(cp));
    } else {
      return std::nullopt;
    }
  }
  std::string_view rest(ascii);
  if (!rest.empty() && rest.front() == '+') {  // from_chars takes "-" only
    rest.remove_prefix(1);
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) return std::nullopt;
  }
  double number = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), number, std::chars_format::general);
  if (error != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return number;
}

[[noreturn]] void malformed(const std::string& message) { throw Failure(FailureKind::input, message); }

// A stored table: null (no rows) or an array of row objects.
void check_table(const std::string& name, const Json& table) {
  if (table.is_null()) return;
  if (!table.is_array()) malformed("저장된 분석 결과의 '" + name + "' 표 형식이 올바르지 않습니다.");
  for (const Json& row : table) {
    if (!row.is_object()) malformed("저장된 분석 결과의 '" + name + "' 표에 올바르지 않은 행이 있습니다.");
  }
}


// The text a cell shows, for the column widths: texts as they are, numbers
// in their usual decimal form, booleans as True/False, empty cells as "".
size_t shown_length(const Json& value) {
  if (value.is_string()) {
    size_t count = 0;
    for (unsigned char byte : value.get_ref<const std::string&>()) count += (byte & 0xC0) != 0x80;
    return count;
  }
  if (value.is_number()) return number_cell_text(value.get<double>()).size();
  if (value.is_boolean()) return value.get<bool>() ? 4 : 5;
  return 0;
}

// Fails when a sheet of `rows` records and `columns` columns (and its header
// row) would take the workbook's `cells` beyond RESULT_WORKBOOK_CELL_LIMIT.
void check_cell_budget(const std::string& sheet, size_t rows, size_t columns, size_t cells) {
  const size_t budget = RESULT_WORKBOOK_CELL_LIMIT - std::min(cells, RESULT_WORKBOOK_CELL_LIMIT);
  if (columns == 0 || rows + 1 <= budget / columns) return;
  malformed("분석 결과가 너무 커서 엑셀 파일로 만들 수 없습니다: '" + sheet + "' 표까지 셀이 " +
            std::to_string(RESULT_WORKBOOK_CELL_LIMIT) + "개를 넘습니다.");
}

// A table of row objects as a sheet: the columns in order of first
// appearance, without `dropped`; arrays and objects become their JSON text.
// `cells` counts the cells of the workbook so far (header rows included);
// a sheet that would take it beyond RESULT_WORKBOOK_CELL_LIMIT fails before
// any of its cells is made.
ResultSheet table_sheet(std::string name, const Json& rows, size_t& cells,
                        const std::set<std::string, std::less<>>& dropped = {}) {
  ResultSheet sheet;
  sheet.name = std::move(name);
  if (!rows.is_array()) return sheet;
  std::set<std::string, std::less<>> seen;
  for (const Json& row : rows) {
    for (auto it = row.begin(); it != row.end(); ++it) {
      if (dropped.count(it.key()) == 0 && seen.insert(it.key()).second) sheet.columns.push_back(it.key());
    }
  }
  if (sheet.columns.empty()) return sheet;
  check_cell_budget(sheet.name, rows.size(), sheet.columns.size(), cells);
  cells += (rows.size() + 1) * sheet.columns.size();
  sheet.rows.reserve(rows.size());
  for (const Json& row : rows) {
    std::vector<Json> cells;
    cells.reserve(sheet.columns.size());
    for (const std::string& column : sheet.columns) {
      const Json& value = json_member(row, column);
      cells.push_back(value.is_array() || value.is_object() ? Json(dump_cell_json(value)) : value);
    }
    sheet.rows.push_back(std::move(cells));
  }
  return sheet;
}

Json basis_rows(const Json& project, const Json& basis, bool mini) {
  // The project stands in only for a key the basis lacks, not for an empty value.
  auto basis_or_project = [&](std::string_view key) {
    return basis.is_object() && basis.contains(key) ? json_member(basis, key) : json_member_or(project, key, Json(""));
  };
  auto basis_only = [&](std::string_view key) { return json_member_or(basis, key, Json("")); };
  Json source = basis_only("recommendation_source");
  if (source == "central") {
    source = "중앙 추천과목 DB";
  } else if (source == "local") {
    source = "직접 등록 DB";
  }

  Json rows = Json::array();
  auto add = [&](const char* item, Json value) { rows.push_back(Json{{"항목", item}, {"값", std::move(value)}}); };
  add("작업명", json_member_or(project, "name", Json("")));
  add("분석 모드", mini ? "MINI" : "FULL");
  add("학교", basis_or_project(schema::project_key::SCHOOL_NAME));
  add("입학년도", basis_or_project(schema::project_key::ADMISSION_YEAR));
  add("현재학년", basis_only("current_grade"));
  add("분석 대상 학년", basis_or_project(schema::project_key::TARGET_GRADE));
  add("교육과정 버전", basis_only("curriculum_version"));
  add("분석 엔진 버전", basis_only("analyzer_version"));
  if (!mini) {
    add("추천과목 DB 버전", basis_only("recommendation_version"));
    add("추천과목 DB 출처", source);
  }
  add("분석 실행 시각", basis_only("analyzed_at"));
  return rows;
}

}  // namespace

Json export_number(const Json& value) {
  double number = 0;
  if (value.is_number_integer()) return value;
  if (value.is_number_float()) {
    number = value.get<double>();
  } else if (value.is_boolean()) {
    number = value.get<bool>() ? 1 : 0;
  } else if (value.is_string()) {
    number = read_float_text(value.get_ref<const std::string&>()).value_or(0);
  }
  return number_value(number);
}

Json parse_export_dictionary(const Json& value) {
  if (value.is_object()) return value;
  if (!value.is_string()) return Json::object();
  try {
    Json parsed = parse_json(value.get_ref<const std::string&>());
    return parsed.is_object() ? parsed : Json::object();
  } catch (const Failure&) {
    return Json::object();
  }
}

std::string safe_sheet_name(std::string_view wanted, std::vector<std::string>& used) {
  std::u32string points;
  for (char32_t cp : utf8_decode(wanted)) {
    bool forbidden =
        cp < 0x80 && platform::XLSX_SHEET_NAME_FORBIDDEN.find(static_cast<char>(cp)) != std::string_view::npos;
    points.push_back(forbidden ? U'_' : cp);
  }
  std::u32string cleaned =
      utf8_decode(utf8_prefix(trim_whitespace(utf8_encode(points)), platform::XLSX_SHEET_NAME_MAX));
  if (cleaned.empty()) cleaned = U"결과";
  // Excel refuses control characters in a name. Those at the ends that are
  // white space (tab, line break) went with the trimming; the others stay
  // visible as "_".
  for (char32_t& cp : cleaned) {
    if (cp < 0x20 || cp == 0x7F) cp = U'_';
  }
  // Excel refuses a name that begins or ends with an apostrophe.
  if (cleaned.front() == U'\'') cleaned.front() = U'_';
  if (cleaned.back() == U'\'') cleaned.back() = U'_';
  const std::string name = utf8_encode(cleaned);

  std::set<std::string> taken;
  for (const std::string& earlier : used) taken.insert(platform::xlsx_sheet_name_key(earlier));
  std::string chosen = name;
  for (size_t counter = 2; taken.count(platform::xlsx_sheet_name_key(chosen)) != 0; ++counter) {
    const std::string suffix = "_" + std::to_string(counter);
    chosen = utf8_prefix(name, platform::XLSX_SHEET_NAME_MAX - suffix.size()) + suffix;
  }
  used.push_back(chosen);
  return chosen;
}

Json build_student_credit_rows(const Json& overall_rows) {
  Json rows = Json::array();
  if (!overall_rows.is_array()) return rows;
  for (const Json& row : overall_rows) {
    const Json current = export_number(json_member(row, column::CURRENT_CREDITS));
    const Json planned = export_number(json_member(row, column::FUTURE_CREDITS));
    const Json current_kme = export_number(json_member(row, column::CURRENT_KME_CREDITS));
    const Json planned_kme = export_number(json_member(row, column::FUTURE_KME_CREDITS));
    Json out = Json::object();
    for (const char* key : {column::STUDENT_ID, column::NAME, column::CURRENT_GRADE, column::TARGET_GRADE}) {
      out[key] = json_member_or(row, key, Json(""));
    }
    out[column::CURRENT_CREDITS] = current;
    out[column::FUTURE_CREDITS] = planned;
    out["최종 이수 예정 학점"] = number_value(as_double(current) + as_double(planned));
    out["졸업 기준 총학점"] = json_member_or(row, column::GRADUATION_STANDARD, Json(174));
    out[column::CURRENT_KME_CREDITS] = current_kme;
    out[column::FUTURE_KME_CREDITS] = planned_kme;
    out["최종 국수영 학점"] = number_value(as_double(current_kme) + as_double(planned_kme));
    out[column::ALLOWED_KME_CREDITS] = json_member_or(row, column::ALLOWED_KME_CREDITS, Json(""));
    out[column::KME_EXCESS] = json_member_or(row, column::KME_EXCESS, Json(0));
    out[column::VERDICT] = json_member_or(row, column::VERDICT, Json(""));
    out[column::REASON] = json_member_or(row, column::REASON, Json(""));
    rows.push_back(std::move(out));
  }
  return rows;
}

Json build_group_credit_rows(const Json& overall_rows, const Json& graduation_credits) {
  Json rows = Json::array();
  if (!overall_rows.is_array()) return rows;
  for (const Json& row : overall_rows) {
    const Json current = parse_export_dictionary(json_member(row, column::CURRENT_GROUP_CREDITS));
    const Json planned = parse_export_dictionary(json_member(row, column::FUTURE_GROUP_CREDITS));
    for (std::string_view group : EXPORT_SUBJECT_GROUPS) {
      const double now = as_double(export_number(json_member(current, group)));
      const double later = as_double(export_number(json_member(planned, group)));
      const double required = as_double(export_number(json_member(graduation_credits, group)));
      const double total = now + later;
      Json out = Json::object();
      out[column::STUDENT_ID] = json_member_or(row, column::STUDENT_ID, Json(""));
      out[column::NAME] = json_member_or(row, column::NAME, Json(""));
      out["교과군"] = std::string(group);
      out["현재 이수 학점"] = number_value(now);
      out["이수 예정 학점"] = number_value(later);
      out["최종 이수 예정 학점"] = number_value(total);
      out["졸업 최소학점"] = number_value(required);
      out["충족 여부"] = total >= required ? "충족" : "부족";
      out["부족 학점"] = number_value(std::max(required - total, 0.0));
      rows.push_back(std::move(out));
    }
  }
  return rows;
}

Json build_school_fixed_rows(const Json& curriculum_snapshot, long long current_grade) {
  if (curriculum_snapshot.is_null()) return Json::array();
  if (!curriculum_snapshot.is_object()) malformed("학교 교육과정(curriculum_snapshot)의 형식이 올바르지 않습니다.");
  const Json& details = json_member(curriculum_snapshot, "details");
  if (details.is_null()) return Json::array();
  if (!details.is_array()) malformed("학교 교육과정의 과목 목록(details) 형식이 올바르지 않습니다.");

  struct Entry {
    long long grade;
    std::string group_text;
    std::string course;
    Json row;
  };
  std::vector<Entry> entries;
  size_t position = 0;
  for (const Json& item : details) {
    ++position;
    if (!item.is_object()) {
      malformed("학교 교육과정의 " + std::to_string(position) + "번째 과목 정보가 올바르지 않습니다.");
    }
    if (!analyzer::is_school_designated(item)) continue;
    const std::string course = display_text(json_member(item, "과목"));
    const Json& grades = json_member(item, "개설학년");
    if (grades.is_null()) continue;
    if (!grades.is_array()) malformed("학교 교육과정 '" + course + "' 과목의 개설학년 형식이 올바르지 않습니다.");
    const Json group = json_member_or(item, "교과군", Json(""));
    // The grades as the analysis counts them, so that the sheet lists what
    // the students' results take as designated.
    for (const int64_t grade : analyzer::school_designated_grades(item)) {
      Json row = Json::object();
      row["학년"] = grade;
      row["교과군"] = group;
      row["과목"] = course;
      row["학점"] = json_member_or(item, "학점", Json(0));
      row["구분"] = grade <= current_grade ? "현재까지 이수" : "이수 예정";
      entries.push_back({grade, json_to_text(group), course, std::move(row)});
    }
  }
  // UTF-8 byte order is code point order.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.grade != b.grade) return a.grade < b.grade;
    if (a.group_text != b.group_text) return a.group_text < b.group_text;
    return a.course < b.course;
  });
  Json rows = Json::array();
  for (Entry& entry : entries) rows.push_back(std::move(entry.row));
  return rows;
}

std::vector<ResultSheet> build_result_sheets(const Json& state) {
  const Json& results = json_member(state, schema::state_key::ANALYSIS_RESULTS);
  if (results.is_null() || (results.is_structured() && results.empty())) {
    throw Failure(FailureKind::not_found, NO_RESULTS_TO_EXPORT_MESSAGE);
  }
  if (!results.is_object()) malformed("저장된 분석 결과(analysis_results)의 형식이 올바르지 않습니다.");
  for (auto it = results.begin(); it != results.end(); ++it) check_table(it.key(), it.value());

  const Json& project = json_member(state, schema::state_key::PROJECT);
  if (!project.is_null() && !project.is_object()) malformed("프로젝트 정보(project)의 형식이 올바르지 않습니다.");
  const Json& basis = json_member(state, schema::state_key::ANALYSIS_BASIS);
  if (!basis.is_null() && !basis.is_object()) malformed("분석 기준 정보(analysis_basis)의 형식이 올바르지 않습니다.");
  const Json& credits = json_member(state, schema::state_key::GRADUATION_CREDITS);
  if (!credits.is_null() && !credits.is_object()) {
    malformed("졸업 학점 기준(graduation_credits)의 형식이 올바르지 않습니다.");
  }
  const bool mini = schema::is_mini_mode(state);
  // A target grade that is no grade fails the export.
  const long long current_grade = schema::current_grade_of_project(project);
  const Json& overall = json_member(results, schema::OVERALL_TABLE);

  std::vector<std::string> used;
  std::vector<ResultSheet> sheets;
  size_t cells = 0;
  auto add = [&](std::string_view wanted, const Json& rows, const std::set<std::string, std::less<>>& dropped = {}) {
    std::string name = safe_sheet_name(wanted, used);
    sheets.push_back(table_sheet(std::move(name), rows, cells, dropped));
  };
  add("분석기준", basis_rows(project, basis, mini));
  // The derived sheets grow with the overall table (nine rows per student
  // for the groups): their sizes are known before they are built.
  const size_t students = overall.is_array() ? overall.size() : 0;
  check_cell_budget("학생별 학점", students, 15, cells);
  check_cell_budget("교과군별 학점", students * std::size(EXPORT_SUBJECT_GROUPS), 9, cells + (students + 1) * 15);
  add("학생별 학점", build_student_credit_rows(overall));
  add("교과군별 학점", build_group_credit_rows(overall, credits));
  add("학교지정과목", build_school_fixed_rows(json_member(state, schema::state_key::CURRICULUM_SNAPSHOT), current_grade));

  std::set<std::string, std::less<>> dropped;
  if (mini) dropped.insert(std::begin(MINI_EXCLUDED_COLUMNS), std::end(MINI_EXCLUDED_COLUMNS));
  for (auto it = results.begin(); it != results.end(); ++it) {
    if (mini && it.key() == schema::RECOMMENDATION_DETAIL_TABLE) continue;
    add(it.key(), it.value(), dropped);
  }
  // Course demand for the timetable, from the applied records (mini mode
  // included: it needs no recommendations).
  const Json demand = build_course_demand_rows(state, current_grade + 1);
  add(COURSE_DEMAND_SHEET, demand);

  state_rules::AnalysisChanges changes = state_rules::build_analysis_changes(state);
  check_cell_budget(state_rules::ANALYSIS_CHANGES_SHEET, changes.rows.size() + 1, std::max<size_t>(changes.columns.size(), 1), cells);
  cells += (changes.rows.size() + 2) * std::max<size_t>(changes.columns.size(), 1);
  ResultSheet change_sheet;
  change_sheet.name = safe_sheet_name(state_rules::ANALYSIS_CHANGES_SHEET, used);
  change_sheet.columns = std::move(changes.columns);
  change_sheet.rows = std::move(changes.rows);
  change_sheet.title = std::move(changes.title);
  sheets.push_back(std::move(change_sheet));
  return sheets;
}

std::vector<platform::StyledXlsxSheet> format_result_workbook(std::vector<ResultSheet> sheets) {
  platform::XlsxCellStyle header;
  header.bold = true;
  header.font_color = 0xFFFFFF;
  header.fill_color = 0x315EFB;
  header.horizontal = platform::XlsxCellStyle::Horizontal::center;
  header.vertical = platform::XlsxCellStyle::Vertical::center;
  platform::XlsxCellStyle body;
  body.vertical = platform::XlsxCellStyle::Vertical::top;
  body.wrap = true;

  std::vector<platform::StyledXlsxSheet> styled;
  styled.reserve(sheets.size());
  for (ResultSheet& sheet : sheets) {
    platform::StyledXlsxSheet out;
    out.name = std::move(sheet.name);
    out.header_style = header;
    out.body_style = body;
    out.freeze_rows = 1;
    out.auto_filter = true;
    if (!sheet.title.empty()) {
      // The title line stands alone in its first cell; it gives no width.
      out.rows.push_back({Json(sheet.title)});
      out.header_rows = 1;
      out.header_row_height = 24;
      out.auto_filter = false;
    }
    if (!sheet.columns.empty()) {
      out.header_rows += 1;
      out.freeze_rows = out.header_rows;
      out.header_row_height = 24;
      std::vector<size_t> longest(sheet.columns.size(), 0);
      std::vector<Json> header_cells;
      for (size_t c = 0; c < sheet.columns.size(); ++c) {
        header_cells.emplace_back(sheet.columns[c]);
        longest[c] = shown_length(header_cells.back());
      }
      out.rows.reserve(sheet.rows.size() + 2);
      out.rows.push_back(std::move(header_cells));
      for (auto& row : sheet.rows) {
        for (size_t c = 0; c < row.size() && c < longest.size(); ++c)
          longest[c] = std::max(longest[c], shown_length(row[c]));
        out.rows.push_back(std::move(row));
      }
      for (size_t length : longest)
        out.column_widths.push_back(static_cast<double>(std::clamp<size_t>(length + 3, 10, 45)));
    }
    styled.push_back(std::move(out));
  }
  return styled;
}

std::string build_results_workbook(const Json& state) {
  return platform::write_styled_xlsx(format_result_workbook(build_result_sheets(state)));
}

std::string results_workbook_file_name(const Json& state) {
  static constexpr std::string_view SUFFIX = "_분석결과.xlsx";
  static constexpr size_t SUFFIX_CHARACTERS = 10;
  static constexpr size_t FILE_NAME_MAX = 120;  // as safe_filename keeps them
  const Json& name = json_member(json_member(state, "project"), "name");
  const std::string wanted = name.is_null() ? std::string("선택과목_분석결과") : json_to_text(name);
  return utf8_prefix(safe_filename(wanted), FILE_NAME_MAX - SUFFIX_CHARACTERS) + std::string(SUFFIX);
}

}  // namespace agent::exports
