/*
 * Makes a rendered PDF checkable: the bytes go to a temporary file, poppler tools run on it
 * through the shell, and their standard output is parsed into text, fonts, word boxes or a pixel
 * colour. Each query starts its tool afresh and nothing is cached, so the file has to stay in
 * place as long as the probe lives. A tool that cannot run shows up as empty output, which the
 * readers turn into an empty result or -1. The sample builders at the end share course names, the
 * admission year and the first student's number, so that their rows fit together.
 */
#include "pdf_exporter/pdf_probe.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "agent/platform/random.h"

namespace agent::pdf::testing {

// The exit status is dropped, so a failed command is noticed by its missing output. Output is
// appended by length, not as a C string, because the image read by colour_at contains zero bytes.
std::string run_command(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t count = 0;
  while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
  pclose(pipe);
  return output;
}

// Matches do not overlap: "aa" occurs once in "aaa", since the search goes on behind the match.
// `needle` must not be empty, or the search would not advance.
int count_of(const std::string& text, const std::string& needle) {
  int count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}

std::string squeezed(const std::string& text) {
  std::string out;
  // Going byte by byte leaves Korean text intact, because no byte of a multi-byte UTF-8 character
  // equals one of these ASCII characters. The form feed is what pdftotext puts at the end of a
  // page.
  for (char c : text) {
    if (c != ' ' && c != '\n' && c != '\t' && c != '\f' && c != '\r') out += c;
  }
  return out;
}

// The random part of the name lets several probes exist side by side. The stream closes at the end
// of the constructor, so the file is completely written before a tool opens it.
PdfProbe::PdfProbe(const std::string& bytes)
    : path_(std::filesystem::temp_directory_path() / ("pdf_probe_" + random_hex(8) + ".pdf")) {
  std::ofstream out(path_, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

PdfProbe::~PdfProbe() {
  // PDF_PROBE_KEEP=1 keeps the files for a look at the pages.
  if (std::getenv("PDF_PROBE_KEEP") != nullptr) {
    std::fprintf(stderr, "kept %s\n", path_.string().c_str());
    return;
  }
  // The overload with an error code does not throw on a failed removal; an exception leaving a
  // destructor would end the test program.
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

std::string PdfProbe::text(int page, bool layout) const {
  std::string command = "pdftotext -q -enc UTF-8";
  if (layout) command += " -layout";
  // Giving the same number as first and last page limits the output to that page; 0 leaves the
  // range out and reads the whole document.
  if (page > 0) command += " -f " + std::to_string(page) + " -l " + std::to_string(page);
  // The quotes keep a temporary directory with blanks in its path together as one shell argument,
  // and the closing dash sends the text to standard output.
  return run_command(command + " '" + path_.string() + "' -");
}

std::string PdfProbe::info() const { return run_command("pdfinfo -enc UTF-8 '" + path_.string() + "' 2>/dev/null"); }

int PdfProbe::pages() const {
  std::istringstream lines(info());
  std::string line;
  while (std::getline(lines, line)) {
    // The number is padded with blanks, which stoi skips: "Pages:          3" gives 3.
    if (line.rfind("Pages:", 0) == 0) return std::stoi(line.substr(6));
  }
  return -1;
}

std::vector<PdfProbe::Font> PdfProbe::fonts() const {
  std::vector<Font> fonts;
  std::istringstream lines(run_command("pdffonts '" + path_.string() + "' 2>/dev/null"));
  std::string line;
  int row = 0;
  while (std::getline(lines, line)) {
    if (row++ < 2 || line.empty()) continue;  // the two heading lines
    std::istringstream words(line);
    std::vector<std::string> columns;
    std::string word;
    while (words >> word) columns.push_back(word);
    // name type... encoding emb sub uni object-id generation
    if (columns.size() < 7) continue;
    const size_t n = columns.size();
    // The flags are counted from the right because the type can be one word or several. In
    // "ABCDEF+Name CID TrueType Identity-H yes yes yes 8 0" there are 9 columns, so embedded is
    // column 4 and subset column 5. A subset font keeps its prefix in the name.
    fonts.push_back({columns[0], columns[n - 5] == "yes", columns[n - 4] == "yes"});
  }
  return fonts;
}

std::vector<PdfProbe::Word> PdfProbe::words() const {
  std::vector<Word> words;
  // The -bbox output lists each page's words inside its page element, so counting page tags as
  // they come gives the 1-based page of a word. Character entities in a word are not decoded.
  const std::string html = run_command("pdftotext -q -enc UTF-8 -bbox '" + path_.string() + "' -");
  int page = 0;
  auto attribute = [](const std::string& tag, const char* name) {
    const std::string key = std::string(name) + "=\"";
    const size_t at = tag.find(key);
    // A missing attribute counts as 0. The conversion stops by itself at the closing quote.
    return at == std::string::npos ? 0.0 : std::stod(tag.substr(at + key.size()));
  };
  for (size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
    if (html.compare(at, 6, "<page ") == 0) {
      ++page;
    } else if (html.compare(at, 6, "<word ") == 0) {
      const size_t close = html.find('>', at);
      const size_t end = html.find("</word>", close);
      // An unfinished word element ends the scan, and the words found so far are returned.
      if (close == std::string::npos || end == std::string::npos) break;
      const std::string tag = html.substr(at, close - at);
      words.push_back({page, html.substr(close + 1, end - close - 1), attribute(tag, "xMin"), attribute(tag, "yMin"),
                       attribute(tag, "xMax"), attribute(tag, "yMax")});
    }
  }
  return words;
}

std::string PdfProbe::colour_at(int page, double x, double y) const {
  // At 72 dpi one pixel is one point, so the coordinates from words() can be used here directly.
  const std::string image = run_command("pdftoppm -r 72 -f " + std::to_string(page) + " -l " +
                                        std::to_string(page) + " '" + path_.string() + "'");
  // P6 <width> <height> <max>\n then RGB bytes.
  std::istringstream header(image);
  std::string magic;
  int width = 0, height = 0, max = 0;
  header >> magic >> width >> height >> max;
  if (magic != "P6" || width <= 0) return "";
  // After the maximum value the stream stands on the one white-space character that ends the
  // header; the pixels start right behind it.
  const size_t start = static_cast<size_t>(header.tellg()) + 1;
  const int px = static_cast<int>(x), py = static_cast<int>(y);
  if (px < 0 || py < 0 || px >= width || py >= height) return "";
  // Rows run from the top, with three bytes to a pixel: at width 595 the point (10, 2) lies (2 *
  // 595 + 10) * 3 = 3600 bytes after the start.
  const size_t at = start + (static_cast<size_t>(py) * static_cast<size_t>(width) + static_cast<size_t>(px)) * 3;
  if (at + 2 >= image.size()) return "";
  char text[8];
  // Without the casts a byte above 7F could be negative as a char and print as more than two
  // digits. The seven characters and the final zero fill `text` exactly.
  std::snprintf(text, sizeof text, "#%02X%02X%02X", static_cast<unsigned char>(image[at]),
                static_cast<unsigned char>(image[at + 1]), static_cast<unsigned char>(image[at + 2]));
  return text;
}

// The credit columns agree with each other: 24 current and 12 planned make the 36 for 국수영, and 4 +
// 4 make the 8 for 국어 and for 수학. Maps and lists are stored as JSON text, as the report has to
// parse them.
Json sample_student(const std::string& student_id, const std::string& name) {
  return Json{
      {"학번", student_id},
      {"이름", name},
      {"입학년도", 2024},
      {"현재학년", 1},
      {"신청대상학년", 2},
      {"진로희망", "의사"},
      {"희망대학", "한국대학교"},
      {"희망학과", "의예과"},
      {"추천자료 매칭기준", "대학+학과"},
      {"이번 신청 일치율(%)", 75.0},
      {"총 이수 예정 학점", 80},
      {"현재까지 이수 학점", 52},
      {"이수 예정 추가 학점", 0},
      {"현재까지 국수영 학점", 24},
      {"이수 예정 국수영 학점", 12},
      {"현재 교과군별 학점", "{\"국어\": 4, \"수학\": 4, \"영어\": 4, \"한국사\": 3}"},
      {"이수 예정 교과군별 학점", "{\"국어\": 4, \"수학\": 4}"},
      {"학교지정과목학년별", "{\"1\": [\"통합사회\", \"공통국어1\"], \"2\": [\"문학\"], \"3\": []}"},
      {"졸업 교과 총학점 기준", 174},
      {"교과군별 이수 예정 학점", "{\"국어\": 8, \"수학\": 8}"},
      {"국수영 이수 예정 학점", 36},
      {"국수영 허용 학점", 81},
      {"확인 필요 사유", "추천과목 미신청: 미적분Ⅱ"},
      {"판정", "확인 필요"},
      {"기존이수과목", "공통수학1, 통합과학1"},
      {"이번신청과목", "미적분Ⅰ, 물리학, 중국어Ⅰ"},
      {"학교지정자동이수과목", "통합사회, 공통국어1"},
      {"신청대상학년지정과목", "문학"},
      {"바넬과목정보", "[{\"과목\": \"천문학\", \"표시과목\": \"(바)천문학\", \"이수학년\": 2}]"},
  };
}

// "중국어Ⅰ" and "천문학" of the sample student have no entry here, so the report also has to place
// courses without metadata.
Json sample_curriculum() {
  return Json{{"details", Json::array({
                              {{"과목", "통합사회"}, {"교과군", "사회"}, {"개설학년", {1}}},
                              {{"과목", "공통국어1"}, {"교과군", "국어"}, {"개설학년", {1}}},
                              {{"과목", "문학"}, {"교과군", "국어"}, {"개설학년", {2}}},
                              {{"과목", "미적분Ⅰ"}, {"교과군", "수학"}, {"개설학년", {2}}},
                              {{"과목", "물리학"}, {"교과군", "과학"}, {"개설학년", {2, 3}}},
                              {{"과목", "공통수학1"}, {"교과군", "수학"}, {"개설학년", {1}}},
                              {{"과목", "통합과학1"}, {"교과군", "과학"}, {"개설학년", {1}}},
                          })}};
}

Json sample_tables(const Json& students) {
  // Without students, or without a number in the first row, the detail rows get an empty number. A
  // number that is present must be stored as text, since value() with a text default throws on
  // another type.
  const std::string first = students.empty() ? "" : students[0].value("학번", "");
  return Json{
      {"확인필요학생", Json::array()},
      {"위계오류", Json::array({{{"학번", first}, {"신청과목", "미적분Ⅱ"}, {"필요 선수과목", "미적분Ⅰ"},
                                 {"미이수 선수과목", "미적분Ⅰ"}, {"판정", "위계 확인 필요"}}})},
      {"전체결과", students},
      {"추천과목상세", Json::array({{{"학번", first}, {"추천과목", "미적분Ⅰ"}, {"권장수강학년", "2"},
                                   {"해당 교육과정 개설학년", "2"}, {"기존이수", ""}, {"학교지정자동이수", ""},
                                   {"이번신청", "O"}},
                                  {{"학번", first}, {"추천과목", "물리학"}, {"권장수강학년", "2"},
                                   {"해당 교육과정 개설학년", "2, 3"}, {"기존이수", ""}, {"학교지정자동이수", ""},
                                   {"이번신청", "O"}}})},
      {"미매칭자료", Json::array()},
  };
}

// The admission year matches that of sample_student, and the explicit +00:00 fixes the moment of
// the analysis independently of the local time zone.
Json sample_basis() {
  return Json{{"school_name", "한빛고등학교"},      {"admission_year", 2024},
              {"curriculum_version", "2024.1"},    {"analyzer_version", "3.0.0"},
              {"recommendation_version", "2025-03"}, {"recommendation_source", "central"},
              {"analyzed_at", "2025-03-01T09:05:07+00:00"}};
}

}  // namespace agent::pdf::testing
