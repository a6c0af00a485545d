/*
 * Builds the content of one student's report as a list of layout blocks. build_student_elements
 * calls the add_ functions in print order, and each appends its paragraphs, spacers and tables to
 * the shared list. They read the student's overall row and the ReportData; detail rows come from
 * indexes that index_rows_by_student makes beforehand, so one index can serve many students.
 * Credit figures pass through planned_amount, so the cards, bars and sums use the same planned
 * credits. The footer is drawn apart from the blocks, by draw_page_footer.
 */
#include "agent/pdf_exporter/sections.h"

#include <memory>

#include "agent/core/utf8.h"
#include "agent/pdf_exporter/matrix.h"
#include "agent/pdf_exporter/progress_bar.h"
#include "agent/pdf_exporter/text.h"
#include "agent/schema/result_tables.h"

namespace agent::pdf {
namespace {

namespace column = schema::column;

using layout::Block;
using layout::Cell;
using layout::MM;
using layout::Paragraph;
using layout::ParagraphStyle;
using layout::Spacer;
using layout::Table;

// The text of a basis value, "-" when missing or empty.
std::string basis_value(const ReportData& data, const char* key) {
  const std::string text = pdf_text(json_member(data.analysis_basis, key));
  return text.empty() ? "-" : text;
}

// Paragraph stores the address of the style, not a copy, so pass a style that outlives the blocks,
// as those in data.styles do. Callers wrap literals in std::string because a plain literal
// converts to Json and to std::string equally well, which would make the call ambiguous.
Paragraph paragraph(const Json& value, const ParagraphStyle& style) { return {paragraph_markup(value), &style}; }
Paragraph paragraph(const std::string& text, const ParagraphStyle& style) {
  return paragraph(Json(text), style);
}
// Takes text that is markup already, such as what coloured returns. Text from the data has to go
// through paragraph_markup first, as the status does in add_header.
Paragraph markup(std::string text, const ParagraphStyle& style) { return {std::move(text), &style}; }

Cell cell(Paragraph p) { return {std::move(p)}; }

std::shared_ptr<const layout::Drawing> bar(double current, double planned, double required, double width,
                                           double height) {
  return std::make_shared<StackedProgressBar>(current, planned, required, width, height);
}

// The rows of a student's detail table, in table order.
const std::vector<const Json*>& rows_of(const StudentRowIndex& index, const Json& student) {
  // The function returns a reference, so a student without rows needs an empty vector that lives
  // on after the call.
  static const std::vector<const Json*> none;
  const auto found = index.find(pdf_text(json_member(student, column::STUDENT_ID)));
  return found == index.end() ? none : found->second;
}

void add_header(std::vector<Block>& blocks, const ReportData& data, const Json& student) {
  const ReportStyles& s = data.styles;
  std::string status = pdf_text(json_member(student, column::VERDICT));
  // A missing verdict is shown as needing attention, so in red and not in green.
  if (status.empty()) status = schema::verdict::ATTENTION;
  const bool normal = status == schema::verdict::NORMAL;
  const char* status_colour = normal ? colour::CURRENT_GREEN : colour::ERROR_RED;

  Table header;
  header.column_widths = {230 * MM, 27 * MM};
  header.rows.push_back({cell(paragraph(pdf_text(json_member(student, column::NAME)) + " 학생 상세 분석", s.title)),
                         cell(markup(coloured(paragraph_markup(Json(status)), status_colour), s.small_center))});
  // Ranges run {first column, first row, last column, last row}, counted from 0, with -1 for the
  // last one: {1, 0, 1, 0} is just the status cell and {0, 0, -1, -1} the whole table.
  header.commands = {
      layout::Background{{1, 0, 1, 0}, rgb(normal ? colour::CURRENT_LIGHT : colour::ERROR_LIGHT)},
      layout::Box{{1, 0, 1, 0}, 0.5, rgb(status_colour)},
      layout::VerticalAlign{{0, 0, -1, -1}, layout::VAlign::middle},
      layout::Padding{{0, 0, -1, -1}, 5, 5, 5, 5},
  };
  blocks.push_back(std::move(header));

  const std::string subtitle = "학번 " + pdf_text(json_member(student, column::STUDENT_ID)) + "  ·  " +
                               pdf_text(json_member(student, column::ADMISSION_YEAR)) + "학년도 입학생  ·  현재 " +
                               pdf_text(json_member(student, column::CURRENT_GRADE)) + "학년  ·  " +
                               pdf_text(json_member(student, column::TARGET_GRADE)) + "학년 신청";
  blocks.push_back(paragraph(subtitle, s.subtitle));
  blocks.push_back(Spacer{3 * MM});
}

// Shows the same values as the footer line of analysis_basis_text, as a table. The two lists are
// kept separately, so a new entry has to be added in both.
void add_analysis_basis(std::vector<Block>& blocks, const ReportData& data) {
  const ReportStyles& s = data.styles;
  std::vector<std::pair<std::string, std::string>> rows = {
      {"분석 모드", data.mini_mode ? "MINI" : "FULL"},
      {"교육과정", "Ver " + basis_value(data, "curriculum_version")},
      {"분석 엔진", "Ver " + basis_value(data, "analyzer_version")},
  };
  // Mini mode has no recommendation parts, so the source of the recommendations is left out: five
  // rows in full mode, four in mini mode.
  if (!data.mini_mode) {
    rows.push_back({"추천과목 DB", recommendation_source_label(json_member(data.analysis_basis, "recommendation_source")) +
                                       " Ver " + basis_value(data, "recommendation_version")});
  }
  rows.push_back({"분석 시각", basis_value(data, "analyzed_at")});

  Table table;
  table.column_widths = {28 * MM, 88 * MM};
  for (const auto& [label, value] : rows) {
    table.rows.push_back({cell(markup(coloured(paragraph_markup(Json(label)), colour::MUTED), s.small)),
                          cell(paragraph(value, s.small))});
  }
  const layout::Colour line = rgb(colour::LINE);
  table.commands = {
      layout::Background{{0, 0, -1, -1}, rgb(colour::PANEL)},
      layout::Box{{0, 0, -1, -1}, 0.5, line},
      layout::InnerGrid{{0, 0, -1, -1}, 0.25, line},
      layout::VerticalAlign{{0, 0, -1, -1}, layout::VAlign::middle},
      layout::Padding{{0, 0, -1, -1}, 5, 5, 4, 4},
  };
  blocks.push_back(std::move(table));
}

struct Totals {
  double current, planned;
};

Totals total_credits(const Json& student) {
  const double current = number_value(json_member(student, column::CURRENT_CREDITS));
  const double planned = planned_amount(current, number_value(json_member(student, column::FUTURE_CREDITS)),
                                        number_value(json_member(student, column::PLAN_CREDITS)));
  return {current, planned};
}

void add_summary_cards(std::vector<Block>& blocks, const ReportData& data, const Json& student) {
  const ReportStyles& s = data.styles;
  const Totals totals = total_credits(student);
  std::vector<std::pair<std::string, std::string>> cards;
  if (!data.mini_mode) {
    cards.push_back({"희망 대학", pdf_text(json_member(student, column::UNIVERSITY))});
    cards.push_back({"희망 학과", pdf_text(json_member(student, column::MAJOR))});
  }
  cards.push_back({"현재 이수 / 예정",
                   display_number(totals.current) + " + " + display_number(totals.planned) + "학점"});
  cards.push_back({"최종 이수 예정", display_number(totals.current + totals.planned) + "학점"});

  Table table;
  // Full mode has four cards of 64 mm and mini mode two of 128 mm, so the row is 256 mm wide
  // either way.
  const double card_width = (data.mini_mode ? 128 : 64) * MM;
  std::vector<Cell> row;
  for (const auto& [label, value] : cards) {
    table.column_widths.push_back(card_width);
    row.push_back({paragraph(label, s.small), Spacer{1.5 * MM}, paragraph(value, s.section)});
  }
  table.rows.push_back(std::move(row));
  const layout::Colour line = rgb(colour::LINE);
  table.commands = {
      layout::Background{{0, 0, -1, -1}, rgb(colour::PANEL)},
      layout::Grid{{0, 0, -1, -1}, 0.5, line},
      layout::VerticalAlign{{0, 0, -1, -1}, layout::VAlign::top},
      layout::Padding{{0, 0, -1, -1}, 8, 8, 7, 7},
  };
  blocks.push_back(std::move(table));
}

void add_credit_dashboard(std::vector<Block>& blocks, const ReportData& data, const Json& student) {
  const ReportStyles& s = data.styles;
  const layout::Colour line = rgb(colour::LINE);
  blocks.push_back(paragraph(std::string("학점 현황"), s.section));

  Table legend;
  legend.column_widths = {27 * MM, 27 * MM};
  legend.rows.push_back({cell(markup(coloured("● 현재 이수", colour::CURRENT_GREEN), s.small)),
                         cell(markup(coloured("● 이수 예정", colour::PLANNED_LEGEND), s.small))});
  blocks.push_back(std::move(legend));
  blocks.push_back(Spacer{1 * MM});

  const Totals totals = total_credits(student);
  double required = number_value(json_member(student, column::GRADUATION_STANDARD));
  // A standard that reads as 0 is replaced by 174, so the bar and the text have a goal. The
  // 국어·수학·영어 limit below has no such replacement; StackedProgressBar keeps its scale at 1 or more,
  // so a limit of 0 does not divide by zero.
  if (required == 0) required = 174;
  const double kme_current = number_value(json_member(student, column::CURRENT_KME_CREDITS));
  const double kme_planned = planned_amount(kme_current, number_value(json_member(student, column::FUTURE_KME_CREDITS)),
                                            number_value(json_member(student, column::PLAN_KME_CREDITS)));
  const double kme_limit = number_value(json_member(student, column::ALLOWED_KME_CREDITS));
  // For example, 100 current, 74 planned and a goal of 174 give "현재 100 + 예정 74 = 174 / 174학점".
  auto sum_text = [](double current, double planned, double goal) {
    return "현재 " + display_number(current) + " + 예정 " + display_number(planned) + " = " +
           display_number(current + planned) + " / " + display_number(goal) + "학점";
  };

  Table graphs;
  graphs.column_widths = {128 * MM, 128 * MM};
  graphs.rows.push_back({cell(paragraph(std::string("총 이수 예정 학점"), s.small)),
                         cell(paragraph(std::string("국어·수학·영어 학점"), s.small))});
  graphs.rows.push_back({{bar(totals.current, totals.planned, required, 112 * MM, 6 * MM)},
                         {bar(kme_current, kme_planned, kme_limit, 112 * MM, 6 * MM)}});
  graphs.rows.push_back({cell(paragraph(sum_text(totals.current, totals.planned, required), s.small)),
                         cell(paragraph(sum_text(kme_current, kme_planned, kme_limit), s.small))});
  graphs.commands = {
      layout::Background{{0, 0, -1, -1}, rgb(colour::PANEL)},
      layout::Box{{0, 0, -1, -1}, 0.5, line},
      layout::InnerGrid{{0, 0, -1, -1}, 0.25, line},
      layout::VerticalAlign{{0, 0, -1, -1}, layout::VAlign::middle},
      layout::Padding{{0, 0, -1, -1}, 8, 8, 6, 6},
  };
  blocks.push_back(std::move(graphs));
  blocks.push_back(Spacer{2 * MM});

  blocks.push_back(paragraph(std::string("교과별 졸업 필수학점"), s.section));
  const Json current_groups = parse_dictionary(json_member(student, column::CURRENT_GROUP_CREDITS));
  const Json planned_groups = parse_dictionary(json_member(student, column::FUTURE_GROUP_CREDITS));
  const Json combined_groups = parse_dictionary(json_member(student, column::PLAN_GROUP_CREDITS));
  const Json requirements = graduation_requirements(data.graduation_credits_by_year, student);
  Table groups;
  groups.column_widths = {18 * MM, 82 * MM, 40 * MM};
  // GRADUATION_GROUPS fixes the rows and their order. A group that occurs only in the student's
  // data or in the stored credits is not printed.
  for (const char* group : GRADUATION_GROUPS) {
    const double current = number_value(json_member(current_groups, group));
    const double planned = planned_amount(current, number_value(json_member(planned_groups, group)),
                                          number_value(json_member(combined_groups, group)));
    const double needed = number_value(json_member(requirements, group));
    const std::string text = display_number(current) + " + " + display_number(planned) + " = " +
                             display_number(current + planned) + " / " + display_number(needed);
    groups.rows.push_back({cell(paragraph(std::string(group), s.small)),
                           {bar(current, planned, needed, 75 * MM, 3.5 * MM)},
                           cell(paragraph(text, s.small))});
  }
  // The line range ends at row -2, so no line is drawn under the last group.
  groups.commands = {
      layout::VerticalAlign{{0, 0, -1, -1}, layout::VAlign::middle},
      layout::LineBelow{{0, 0, -1, -2}, 0.2, line},
      layout::Padding{{0, 0, -1, -1}, 4, 4, 3, 3},
  };
  blocks.push_back(std::move(groups));
}

void add_warning_box(std::vector<Block>& blocks, const ReportData& data, const Json& student) {
  const ReportStyles& s = data.styles;
  const Json& reason = json_member(student, column::REASON);
  // Returns before the spacer is added, so a student without a reason gets no box and no extra
  // gap.
  if (pdf_text(reason).empty()) return;
  blocks.push_back(Spacer{3 * MM});
  Table box;
  box.column_widths = {25 * MM, 230 * MM};
  box.rows.push_back(
      {cell(markup(coloured("확인 필요", colour::ERROR_RED), s.small)), cell(paragraph(reason, s.small))});
  box.commands = {
      layout::Background{{0, 0, -1, -1}, rgb(colour::ERROR_LIGHT)},
      layout::Box{{0, 0, -1, -1}, 0.5, rgb(colour::ERROR_RED)},
      layout::VerticalAlign{{0, 0, -1, -1}, layout::VAlign::top},
      layout::Padding{{0, 0, -1, -1}, 6, 6, 6, 6},
  };
  blocks.push_back(std::move(box));
}

void add_course_matrix(std::vector<Block>& blocks, const ReportData& data, const Json& student) {
  const ReportStyles& s = data.styles;
  blocks.push_back(Spacer{4 * MM});
  blocks.push_back(paragraph(std::string("이수·신청 과목표"), s.section));
  blocks.push_back(paragraph(
      std::string("초록색은 현재 이수, 연노란색은 향후 학교 지정 이수 예정, 파란색은 이번 신청과목입니다."),
      s.small_lead));
  blocks.push_back(Spacer{1.5 * MM});
  // graduation_requirements uses the same lookup with the same student, so the matrix and the
  // required credits follow one rule for which entry of a by-year map applies.
  const CourseMatrix matrix = place_student_courses(student, curriculum_for_student(data.curricula_by_year, student));
  blocks.push_back(build_course_matrix_table(matrix, s));
}

// Each pair in columns is a key and a width in mm. The key serves twice, as the heading and to
// find the value in each row, so renaming a column changes both.
void add_detail_table(std::vector<Block>& blocks, const ReportData& data, const char* title,
                      const std::vector<std::pair<const char*, double>>& columns,
                      const std::vector<const Json*>& rows) {
  const ReportStyles& s = data.styles;
  blocks.push_back(Spacer{4 * MM});
  blocks.push_back(paragraph(std::string(title), s.section));
  Table table;
  table.repeat_rows = 1;
  std::vector<Cell> header;
  for (const auto& [name, width] : columns) {
    table.column_widths.push_back(width * MM);
    header.push_back(cell(paragraph(std::string(name), s.table_header)));
  }
  table.rows.push_back(std::move(header));
  for (const Json* row : rows) {
    std::vector<Cell> cells;
    for (const auto& column : columns) cells.push_back(cell(paragraph(json_member(*row, column.first), s.small)));
    table.rows.push_back(std::move(cells));
  }
  const layout::Colour line = rgb(colour::LINE);
  table.commands = {
      layout::Background{{0, 0, -1, 0}, rgb(colour::BLUE)},
      layout::Grid{{0, 0, -1, -1}, 0.4, line},
      layout::VerticalAlign{{0, 0, -1, -1}, layout::VAlign::top},
      layout::Padding{{0, 0, -1, -1}, 5, 5, 4, 4},
  };
  // The message is row 1, just under the heading. It has a single cell, so the span over all
  // columns is added only in this case; on a real data row it would merge the values.
  if (rows.empty()) {
    table.rows.push_back({cell(paragraph(std::string("해당 자료 없음"), s.small_center))});
    table.commands.push_back(layout::Span{{0, 1, -1, 1}});
  }
  blocks.push_back(std::move(table));
}

}  // namespace

// Groups the rows of one table by the text of their student number, in table order. The index
// stores pointers into result_tables, so that object must outlive the index and stay unmodified. A
// missing table, or one that is not an array, gives an empty index, for which rows_of returns no
// rows.
StudentRowIndex index_rows_by_student(const Json& result_tables, const char* table_name) {
  StudentRowIndex index;
  if (!result_tables.is_object()) return index;
  const auto table = result_tables.find(table_name);
  if (table == result_tables.end() || !table->is_array()) return index;
  for (const Json& row : *table) {
    if (!row.is_object()) continue;
    index[pdf_text(json_member(row, column::STUDENT_ID))].push_back(&row);
  }
  return index;
}

std::string recommendation_source_label(const Json& source) {
  const std::string text = pdf_text(source);
  if (text == "central") return "중앙 DB";
  if (text == "local") return "직접 등록";
  return text.empty() ? "-" : text;
}

std::string analysis_basis_text(const ReportData& data) {
  std::vector<std::string> parts = {
      data.mini_mode ? "분석 모드 MINI" : "분석 모드 FULL",
      "교육과정 Ver " + basis_value(data, "curriculum_version"),
      "분석 엔진 Ver " + basis_value(data, "analyzer_version"),
  };
  if (!data.mini_mode) {
    parts.push_back("추천 DB " + recommendation_source_label(json_member(data.analysis_basis, "recommendation_source")) +
                    " Ver " + basis_value(data, "recommendation_version"));
  }
  parts.push_back("분석 시각 " + basis_value(data, "analyzed_at"));
  std::string line;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) line += "  |  ";
    line += parts[i];
  }
  return line;
}

// Planned credits are taken as given when above 0; otherwise they are derived from the combined
// figure. With current 100, planned 0 and combined 130 the result is 30. With planned 20 it is 20
// whatever combined says, and a combined 90, below current, leaves the 0.
double planned_amount(double current, double planned, double combined) {
  if (planned <= 0 && combined > current) return combined - current;
  return planned;
}

// Starts from defaults and overlays the stored credits group by group: a stored {"과학": 12} changes
// 과학 from 10 to 12 and leaves 국어 at 8. A stored group without a default is added, and with no
// stored object the defaults stand.
Json graduation_requirements(const Json& graduation_credits_by_year, const Json& student) {
  Json requirements = {{"국어", 8}, {"수학", 8}, {"영어", 8}, {"한국사", 6}, {"사회", 8},
                       {"과학", 10}, {"체육", 10}, {"예술", 10}, {"교양", 16}};
  const Json* stored = curriculum_for_student(graduation_credits_by_year, student);
  if (stored != nullptr && stored->is_object()) {
    for (const auto& [group, credits] : stored->items()) requirements[group] = credits;
  }
  return requirements;
}

// The order of the calls is the print order. From the warning box on, each section brings its own
// leading spacer, while the ones before rely on the spacers placed here and at the end of the
// header. Mini mode drops the recommendation table, but the table of 위계 오류 is printed in both
// modes.
std::vector<Block> build_student_elements(const ReportData& data, const Json& student,
                                          const StudentRowIndex& recommendations,
                                          const StudentRowIndex& hierarchy_errors) {
  std::vector<Block> blocks;
  add_header(blocks, data, student);
  add_analysis_basis(blocks, data);
  blocks.push_back(Spacer{3 * MM});
  add_summary_cards(blocks, data, student);
  blocks.push_back(Spacer{3 * MM});
  add_credit_dashboard(blocks, data, student);
  add_warning_box(blocks, data, student);
  add_course_matrix(blocks, data, student);
  if (!data.mini_mode) {
    add_detail_table(blocks, data, "추천과목 상세",
                     {{column::RECOMMENDED_COURSE, 48},
                      {column::RECOMMENDED_GRADE, 30},
                      {column::OFFERED_GRADES, 40},
                      {column::COMPLETED_MARK, 25},
                      {column::DESIGNATED_MARK, 38},
                      {column::APPLIED_MARK, 25}},
                     rows_of(recommendations, student));
  }
  add_detail_table(blocks, data, "위계 오류",
                   {{column::APPLIED_COURSE, 55}, {column::PREREQUISITES, 95}, {column::MISSING_PREREQUISITES, 105}},
                   rows_of(hierarchy_errors, student));
  return blocks;
}

void draw_page_footer(layout::Canvas& canvas, const layout::PageSetup& page, const std::string& basis_line,
                      int page_number) {
  constexpr double size = 6.5;
  const layout::Weight weight = layout::Weight::regular;
  const double baseline = page.height - 8 * MM;
  const double left = 12 * MM, right = page.width - 12 * MM;
  const layout::Colour muted = rgb(colour::MUTED);
  // The page number is made first because its width, plus a 4 mm gap, decides how much room is
  // left for the basis line.
  const std::string number = std::to_string(page_number) + "쪽";
  // 180 characters of wide script are far wider than the page: the line
  // is also cut, at a character, where it would reach the page number.
  const double room = right - canvas.text_width(number, weight, size) - 4 * MM - left;
  // Decoding to code points lets the cut fall between characters; cutting UTF-8 bytes could split
  // a Korean syllable, which takes three.
  std::u32string line = utf8_decode(utf8_prefix(basis_line, 180));
  if (canvas.text_width(utf8_encode(line), weight, size) > room) {
    // Binary search on the length: the prefix of length low fits, the empty one to begin with, and
    // that of length high is too wide, as just measured. With 100 characters the first test is 50;
    // if that fits, the range becomes [50, 100). The loop ends with high at low + 1, so low is the
    // longest that fits. This assumes that a longer prefix is never narrower.
    size_t low = 0, high = line.size();  // the longest fitting prefix is in [low, high)
    while (high - low > 1) {
      const size_t middle = (low + high) / 2;
      if (canvas.text_width(utf8_encode(line.substr(0, middle)), weight, size) <= room) {
        low = middle;
      } else {
        high = middle;
      }
    }
    line.resize(low);
  }
  canvas.draw_text(utf8_encode(line), left, baseline, weight, size, muted, layout::Align::left);
  canvas.draw_text(number, right, baseline, weight, size, muted, layout::Align::right);
}

}  // namespace agent::pdf
