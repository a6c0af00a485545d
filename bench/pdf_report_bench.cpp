// The PDF report of 500 students against ReportLab laying out the same
// blocks.
//
// The benchmark builds a school year of synthetic result rows, renders the
// report with PdfExporter and, in the same run, hands the very blocks of that
// report (paragraphs with their styles and markup, tables with their widths,
// commands and repeated headers, spacers, page breaks and credit bars) to
// bench/pdf_report_bench.py, which lays them out with python3-reportlab in
// the same fonts. It prints pages per second and bytes per page of both, and
// the ratios. Goal: at least 5 times ReportLab's speed, files no larger.
//
// Usage: pdf_report_bench [students=500] [runs=3]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "agent/core/json.h"
#include "agent/platform/random.h"
#include "agent/pdf_exporter/pdf_exporter.h"
#include "agent/pdf_exporter/progress_bar.h"
#include "agent/pdf_exporter/report_fonts.h"
#include "agent/pdf_exporter/styles.h"

namespace {

using agent::Json;
namespace layout = agent::pdf::layout;

// The index arithmetic in make_student and make_tables uses the lengths of these arrays as
// literals (10, 10, 4, 5 and 14), so adding or removing an entry means changing the matching
// modulus. Too large a modulus would read past the end, too small a one would leave names unused.
const char* kFirstNames[] = {"하늘", "바다", "가람", "나래", "다온", "라온", "마루", "보람", "새봄", "아라"};
const char* kFamilyNames[] = {"김", "이", "박", "최", "정", "강", "조", "윤", "장", "임"};
const char* kUniversities[] = {"한국대학교", "서울과학대학교", "미래대학교", "바다대학교"};
const char* kMajors[] = {"의예과", "컴퓨터공학과", "경영학과", "국어국문학과", "생명과학과"};
const char* kApplied[] = {"미적분Ⅰ", "물리학", "화학", "생명과학", "지구과학", "확률과 통계", "세계사", "중국어Ⅰ",
                          "음악 연주", "정보", "경제", "윤리와 사상", "영어 독해와 작문", "기하"};

// A braced list such as {2, 3} passed as grades becomes a JSON array, and {1} becomes [1], so the
// grade column is an array even for a course offered in one year.
Json curriculum() {
  Json details = Json::array();
  auto add = [&](const char* name, const char* group, Json grades) {
    details.push_back({{"과목", name}, {"교과군", group}, {"개설학년", std::move(grades)}, {"학점", 4}});
  };
  add("공통국어1", "국어", {1});
  add("공통수학1", "수학", {1});
  add("통합사회", "사회", {1});
  add("통합과학1", "과학", {1});
  add("공통영어1", "영어", {1});
  add("문학", "국어", {2});
  add("미적분Ⅰ", "수학", {2});
  add("물리학", "과학", {2, 3});
  add("화학", "과학", {2, 3});
  add("세계사", "사회", {2});
  add("확률과 통계", "수학", {2, 3});
  return Json{{"details", details}};
}

// Everything about a student follows from the index, with no random source, so the same student
// count gives the same rows on every run and figures can be compared between runs.
Json make_student(int index) {
  const int grade = 1 + index % 2;
  // The id is the grade, then two two-digit groups padded with a zero below 10. Index 13 gives
  // grade 2, then 13 % 12 + 1 = 2 and 13 / 12 % 30 + 1 = 2, so "20202".
  const std::string id = std::to_string(grade) + (index % 12 + 1 < 10 ? "0" : "") + std::to_string(index % 12 + 1) +
                         (index / 12 % 30 + 1 < 10 ? "0" : "") + std::to_string(index / 12 % 30 + 1);
  std::string applied;
  // Steps of 3 modulo 14 don't meet within six picks, so no course comes twice. As index * 7
  // modulo 14 is 0 or 7, even students take entries 0, 3, 6, 9, 12, 1 and odd ones 7, 10, 13, 2,
  // 5, 8.
  for (int k = 0; k < 6; ++k) {
    if (k > 0) applied += ", ";
    applied += kApplied[(index * 7 + k * 3) % 14];
  }
  std::string reason;
  // Every third student keeps an empty reason, and the verdict below is derived from that. The
  // extra tail needs an index divisible by 5 but not by 3, such as 5 or 10. It brings in & and
  // angle brackets, which have a meaning of their own in paragraph markup, and makes a longer text
  // to wrap.
  if (index % 3 != 0) {
    reason = "추천과목 미신청: 미적분Ⅱ, 기하 / 선택군 오류: 과학탐구 선택 2과목 / 허용 3~4과목 (학점 8/12)";
    if (index % 5 == 0) reason += " / 위계 확인 필요: 물리학Ⅱ는 물리학 이수 후 신청 가능 & <선수과목> 확인";
  }
  // Several columns hold JSON written out as a string, not nested values, so their inner quotes
  // are escaped here. The entry year has to stay equal to the "2024" key under which main hands
  // over the curriculum.
  return Json{
      {"학번", id},
      {"이름", std::string(kFamilyNames[index % 10]) + kFirstNames[(index / 10) % 10]},
      {"입학년도", 2024},
      {"현재학년", grade},
      {"신청대상학년", grade + 1},
      {"희망대학", kUniversities[index % 4]},
      {"희망학과", kMajors[index % 5]},
      {"총 이수 예정 학점", 80 + index % 40},
      {"현재까지 이수 학점", 52 + index % 20},
      {"이수 예정 추가 학점", index % 4 == 0 ? 0 : 28},
      {"현재까지 국수영 학점", 24},
      {"이수 예정 국수영 학점", 12 + index % 6},
      {"현재 교과군별 학점", "{\"국어\": 8, \"수학\": 8, \"영어\": 8, \"한국사\": 3, \"사회\": 8, \"과학\": 6}"},
      {"이수 예정 교과군별 학점", "{\"국어\": 4, \"수학\": 4, \"과학\": 4, \"교양\": 6}"},
      {"학교지정과목학년별", "{\"1\": [\"공통국어1\", \"공통수학1\", \"통합사회\", \"통합과학1\", \"공통영어1\"], \"2\": [\"문학\"], \"3\": []}"},
      {"졸업 교과 총학점 기준", 174},
      {"교과군별 이수 예정 학점", "{\"국어\": 12, \"수학\": 12}"},
      {"국수영 이수 예정 학점", 36 + index % 6},
      {"국수영 허용 학점", 81},
      {"확인 필요 사유", reason},
      {"판정", reason.empty() ? "정상" : "확인 필요"},
      {"기존이수과목", "공통수학1, 통합과학1, 한국사1"},
      {"이번신청과목", applied},
      {"바넬과목정보", index % 4 == 1 ? "[{\"과목\": \"천문학\", \"표시과목\": \"(바)천문학\", \"이수학년\": 2}]" : "[]"},
  };
}

// Derives the two detail tables from the student rows and puts them beside the rows themselves,
// joined by the student id.
Json make_tables(const Json& students) {
  Json recommendations = Json::array();
  Json hierarchy = Json::array();
  int n = 0;
  for (const Json& student : students) {
    // Between 4 and 12 rows per student, so table lengths vary across the report. 500 students
    // give 3990 rows. The count stays below 14, so a student's recommended courses are all
    // different.
    const int count = 4 + n % 9;
    for (int k = 0; k < count; ++k) {
      recommendations.push_back({{"학번", student["학번"]}, {"추천과목", kApplied[(n + k) % 14]},
                                 {"권장수강학년", std::to_string(2 + k % 2)}, {"해당 교육과정 개설학년", "2, 3"},
                                 {"기존이수", k % 3 == 0 ? "O" : ""}, {"학교지정자동이수", ""},
                                 {"이번신청", k % 2 == 0 ? "O" : ""}});
    }
    // n runs in step with the index used in make_student, so these students have a non-empty
    // reason there: a hierarchy error never lands on a student judged normal.
    if (n % 3 == 1) {
      hierarchy.push_back({{"학번", student["학번"]}, {"신청과목", "물리학Ⅱ"}, {"필요 선수과목", "물리학, 미적분Ⅰ"},
                           {"미이수 선수과목", "물리학"}});
    }
    ++n;
  }
  return Json{{"위계오류", hierarchy}, {"전체결과", students}, {"추천과목상세", recommendations}};
}

// The time is a constant and not read from the clock, so the basis data is the same on each run.
Json basis() {
  return Json{{"curriculum_version", "2024.1"},     {"analyzer_version", "3.0.0"},
              {"recommendation_version", "2025-03"}, {"recommendation_source", "central"},
              {"analyzed_at", "2025-03-01T09:05:07+00:00"}};
}

// ---- The blocks as a plain document for the peer ----

Json range_json(const layout::CellRange& r) { return Json::array({r.col0, r.row0, r.col1, r.row1}); }

// Flattens a style into plain values. An alignment other than centre is passed on as left.
Json style_json(const layout::ParagraphStyle& s) {
  Json out = {{"name", s.name},
              {"bold", s.weight == layout::Weight::bold},
              {"size", s.size},
              {"leading", s.leading},
              {"colour", s.colour.hex()},
              {"align", s.align == layout::Align::centre ? "centre" : "left"},
              {"space_before", s.space_before},
              {"space_after", s.space_after}};
  // The padding is sent only together with a background, so the reader of the document must treat
  // both keys as optional.
  if (s.background) {
    out["background"] = s.background->hex();
    out["border_padding"] = s.border_padding;
  }
  return out;
}

// Turns layout blocks into JSON and gathers the styles they use along the way. The styles member
// is complete only after the last block has been described, so it must be read after that.
struct Describer {
  Json styles = Json::object();

  Json paragraph(const layout::Paragraph& p) {
    // Styles are keyed by name and the first one met is kept. Two different styles sharing a name
    // would both be laid out by the peer with the first one's values.
    if (!styles.contains(p.style->name)) styles[p.style->name] = style_json(*p.style);
    return {{"kind", "paragraph"}, {"style", p.style->name}, {"markup", p.markup}};
  }
  Json drawing(const std::shared_ptr<const layout::Drawing>& d) {
    const auto* bar = dynamic_cast<const agent::pdf::StackedProgressBar*>(d.get());
    // A drawing that isn't a credit bar becomes blank space of the same height, so the blocks
    // after it keep their vertical position.
    if (bar == nullptr) return {{"kind", "spacer"}, {"height", d->height()}};
    return {{"kind", "bar"},         {"current", bar->current()}, {"planned", bar->planned()},
            {"required", bar->required()}, {"width", bar->width()}, {"height", bar->height()}};
  }
  // The final std::get throws if a cell block is neither a paragraph, a spacer nor a drawing, so a
  // new alternative needs its own branch before it.
  Json cell_block(const layout::CellBlock& b) {
    if (const auto* p = std::get_if<layout::Paragraph>(&b)) return paragraph(*p);
    if (const auto* s = std::get_if<layout::Spacer>(&b)) return {{"kind", "spacer"}, {"height", s->height}};
    return drawing(std::get<std::shared_ptr<const layout::Drawing>>(b));
  }
  // Rows hold cells and cells hold lists of blocks, so the JSON nests three arrays deep even where
  // a cell has a single paragraph.
  Json table(const layout::Table& t) {
    Json rows = Json::array();
    for (const auto& row : t.rows) {
      Json cells = Json::array();
      for (const auto& cell : row) {
        Json items = Json::array();
        for (const auto& b : cell) items.push_back(cell_block(b));
        cells.push_back(items);
      }
      rows.push_back(cells);
    }
    Json commands = Json::array();
    // Each command is an array read by position: name, range, then its values. The order of the
    // list is kept, since later table commands can paint over earlier ones. A command type without
    // a branch here is left out of the peer's table.
    for (const auto& c : t.commands) {
      if (const auto* x = std::get_if<layout::Background>(&c)) {
        commands.push_back({"BACKGROUND", range_json(x->range), x->colour.hex()});
      } else if (const auto* x = std::get_if<layout::Box>(&c)) {
        commands.push_back({"BOX", range_json(x->range), x->width, x->colour.hex()});
      } else if (const auto* x = std::get_if<layout::InnerGrid>(&c)) {
        commands.push_back({"INNERGRID", range_json(x->range), x->width, x->colour.hex()});
      } else if (const auto* x = std::get_if<layout::Grid>(&c)) {
        commands.push_back({"GRID", range_json(x->range), x->width, x->colour.hex()});
      } else if (const auto* x = std::get_if<layout::LineBelow>(&c)) {
        commands.push_back({"LINEBELOW", range_json(x->range), x->width, x->colour.hex()});
      } else if (const auto* x = std::get_if<layout::Padding>(&c)) {
        commands.push_back({"PADDING", range_json(x->range), x->left, x->right, x->top, x->bottom});
      } else if (const auto* x = std::get_if<layout::VerticalAlign>(&c)) {
        commands.push_back({"VALIGN", range_json(x->range), x->align == layout::VAlign::middle ? "MIDDLE" : "TOP"});
      } else if (const auto* x = std::get_if<layout::Span>(&c)) {
        commands.push_back({"SPAN", range_json(x->range)});
      }
    }
    return {{"kind", "table"}, {"widths", t.column_widths}, {"repeat", t.repeat_rows}, {"rows", rows},
            {"commands", commands}};
  }
  Json block(const layout::Block& b) {
    if (const auto* p = std::get_if<layout::Paragraph>(&b)) return paragraph(*p);
    if (const auto* s = std::get_if<layout::Spacer>(&b)) return {{"kind", "spacer"}, {"height", s->height}};
    if (std::holds_alternative<layout::PageBreak>(b)) return {{"kind", "pagebreak"}};
    if (const auto* t = std::get_if<layout::Table>(&b)) return table(*t);
    return drawing(std::get<std::shared_ptr<const layout::Drawing>>(b));
  }
};

// Returns what the command wrote to standard output. A failed start or a non-zero exit both give
// an empty string, so half-written output is never taken for a result.
std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t count = 0;
  while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
  if (pclose(pipe) != 0) output.clear();
  return output;
}

// Tries the folders in order and takes the first that has the script. If none has it, the bare
// name is returned, Python fails to open it, and main reports that the peer did not run.
std::filesystem::path peer_script(const char* argv0) {
  // Beside the sources (bench/), found from the build folder or the
  // working folder.
  for (std::filesystem::path folder : {std::filesystem::path(argv0).parent_path() / ".." / ".." / "bench",
                                       std::filesystem::current_path() / "bench", std::filesystem::current_path()}) {
    if (std::filesystem::exists(folder / "pdf_report_bench.py")) return folder / "pdf_report_bench.py";
  }
  return "pdf_report_bench.py";
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that isn't a number, and the lower bound of 1 turns that into one
  // student. With at least one run as well, the timing loop always fills pdf and best.
  const int student_count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

  Json students = Json::array();
  for (int i = 0; i < student_count; ++i) students.push_back(make_student(i));
  const Json tables = make_tables(students);
  const agent::pdf::ReportFonts fonts = agent::pdf::report_font_registry().get();
  // Built once, before the clock starts, so the set-up of fonts and tables is not part of the
  // measured time.
  const agent::pdf::PdfExporter exporter(tables, Json{{"2024", Json::object()}}, Json{{"2024", curriculum()}},
                                         basis(), "full", fonts.fonts);

  // Larger than any real duration, so the first run always replaces it. The minimum is kept
  // because other load on the machine can only lengthen a run.
  double best = 1e300;
  layout::RenderedPdf pdf;
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    pdf = exporter.render_students_pdf(students);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, seconds);
  }

  // The same blocks for ReportLab.
  Describer describer;
  Json blocks = Json::array();
  // Page breaks go between students and not before the first: 500 students get 499. This work lies
  // outside the timed section.
  for (size_t i = 0; i < students.size(); ++i) {
    if (i > 0) blocks.push_back({{"kind", "pagebreak"}});
    for (const layout::Block& block : exporter.build_student_elements(students[i])) {
      blocks.push_back(describer.block(block));
    }
  }
  // Must come after the loop above, which fills describer.styles. The peer is asked for at most
  // two runs, even when ours has three.
  const Json document = {{"regular_font", fonts.fonts->regular_file().string()},
                         {"bold_font", fonts.fonts->bold_file().string()},
                         {"title", agent::pdf::PDF_TITLE},
                         {"author", agent::pdf::PDF_AUTHOR},
                         {"footer", exporter.analysis_basis_text()},
                         {"styles", describer.styles},
                         {"blocks", blocks},
                         {"runs", std::min(runs, 2)}};
  const std::filesystem::path input =
      std::filesystem::temp_directory_path() / ("pdf_report_bench_" + agent::random_hex(6) + ".json");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before Python opens it.
  std::ofstream(input) << document.dump();
  const std::string peer_output =
      run("/usr/bin/python3 '" + peer_script(argv[0]).string() + "' '" + input.string() + "'");
  // Only the presence of the variable counts, so PDF_BENCH_KEEP=0 keeps the files too.
  if (std::getenv("PDF_BENCH_KEEP") == nullptr) {
    std::filesystem::remove(input);
  } else {
    // PDF_BENCH_KEEP=1 keeps the peer's input and our PDF beside it, for a look.
    std::ofstream(input.string() + ".pdf", std::ios::binary) << pdf.bytes;
    std::printf("kept %s and %s.pdf\n", input.string().c_str(), input.string().c_str());
  }

  // Speed uses the fastest run, while the page count and size come from the last one.
  const double our_pages_per_second = pdf.page_count / best;
  const double our_bytes_per_page = static_cast<double>(pdf.bytes.size()) / pdf.page_count;
  std::printf("PDF report, %d students, fonts %s (%s)\n", student_count,
              fonts.fonts->regular_file().filename().string().c_str(), fonts.source.c_str());
  std::printf("  ours (cairo + pango): %d pages in %.3f s (best of %d): %.1f pages/s, %.0f bytes/page\n",
              pdf.page_count, best, runs, our_pages_per_second, our_bytes_per_page);
  // Parsing with exceptions off turns empty or malformed output into a discarded value, which the
  // check below catches together with an answer that lacks its timing.
  const Json peer = Json::parse(peer_output, nullptr, false);
  if (peer.is_discarded() || !peer.contains("seconds")) {
    std::printf("  peer (ReportLab): did not run (python3-reportlab missing?)\n");
    return 1;
  }
  const int peer_pages = peer["pages"].get<int>();
  const double peer_seconds = peer["seconds"].get<double>();
  const double peer_pages_per_second = peer_pages / peer_seconds;
  const double peer_bytes_per_page = peer["bytes"].get<double>() / peer_pages;
  std::printf("  peer (ReportLab %s): %d pages in %.3f s (best of %d): %.1f pages/s, %.0f bytes/page\n",
              peer["version"].get<std::string>().c_str(), peer_pages, peer_seconds, peer["runs"].get<int>(),
              peer_pages_per_second, peer_bytes_per_page);
  // Above 1 means ours is faster, while in the size ratio below 1 means ours is smaller. The goals
  // are only printed: missing them does not change the exit code.
  std::printf("  speed ratio (pages/s, ours / ReportLab): %.2fx  (goal: at least 5x)\n",
              our_pages_per_second / peer_pages_per_second);
  std::printf("  size ratio (bytes/page, ours / ReportLab): %.2f  (goal: at most 1.00)\n",
              our_bytes_per_page / peer_bytes_per_page);
  return 0;
}
