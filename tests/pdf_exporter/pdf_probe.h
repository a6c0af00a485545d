// Reading rendered PDFs back in tests, through poppler's command-line tools
// (pdftotext, pdfinfo, pdffonts), and the sample result rows the report
// tests print.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "agent/core/json.h"

namespace agent::pdf::testing {

// A PDF written to a temporary file for the poppler tools; removed with the
// probe.
class PdfProbe {
 public:
  explicit PdfProbe(const std::string& bytes);
  ~PdfProbe();
  PdfProbe(const PdfProbe&) = delete;
  PdfProbe& operator=(const PdfProbe&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // pdftotext of the whole document (or of one page, 1-based), in reading
  // order; -layout keeps table cells on their lines.
  std::string text(int page = 0, bool layout = false) const;
  int pages() const;
  std::string info() const;  // pdfinfo output (Title, Author, Pages, Page size)
  // One entry per font line of pdffonts: name, type, emb, sub columns kept.
  struct Font {
    std::string name;
    bool embedded = false, subset = false;
  };
  std::vector<Font> fonts() const;
  // Every word with its box, in points from the page's top left corner.
  struct Word {
    int page = 0;
    std::string text;
    double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
  };
  std::vector<Word> words() const;
  // The colour ("#RRGGBB") of the point (x, y) of a page rendered at 72 dpi.
  std::string colour_at(int page, double x, double y) const;

 private:
  std::filesystem::path path_;
};

// Runs a shell command and answers its standard output.
std::string run_command(const std::string& command);

// How often `needle` occurs in `text`.
int count_of(const std::string& text, const std::string& needle);

// `text` with all white space removed (pdftotext splits and joins lines
// where the layout wraps them).
std::string squeezed(const std::string& text);

// A complete "전체결과" row of a grade-1 student applying for grade 2.
Json sample_student(const std::string& student_id, const std::string& name);

// The curriculum document the sample students are placed against.
Json sample_curriculum();

// Result tables holding `students` in "전체결과" and a few detail rows of
// the first student.
Json sample_tables(const Json& students);

Json sample_basis();

}  // namespace agent::pdf::testing
