// The page footer with a basis line of wide characters: 180 Hangul
// syllables are far wider than the page, so the line must also stop short
// of the page number and never run off the page.
#include <gtest/gtest.h>

#include "agent/core/utf8.h"
#include "agent/pdf_exporter/pdf_exporter.h"
#include "pdf_exporter/pdf_probe.h"

namespace agent::pdf {
namespace {

using testing::PdfProbe;
using testing::squeezed;

constexpr double kPageWidth = 297 * layout::MM;
constexpr double kPageHeight = 210 * layout::MM;

TEST(PdfReportFooter, WideBasisLineEndsBeforeThePageNumberAndInsideThePage) {
  Json basis = testing::sample_basis();
  std::string wide;
  for (int i = 0; i < 40; ++i) wide += "교육과정개정";
  basis["curriculum_version"] = wide;
  const Json students = Json::array({testing::sample_student("10101", "김하늘")});
  const PdfExporter exporter(testing::sample_tables(students), Json::object(), Json::object(), basis, "full");
  const std::string line = exporter.analysis_basis_text();
  const PdfProbe probe(exporter.render_students_pdf(students).bytes);

  std::vector<PdfProbe::Word> footer;
  for (const auto& word : probe.words()) {
    if (word.page == 1 && word.y_min > kPageHeight - 14 * layout::MM) footer.push_back(word);
  }
  ASSERT_GE(footer.size(), 2u);
  const PdfProbe::Word& number = footer.back();
  EXPECT_EQ(number.text, "1쪽");
  EXPECT_NEAR(number.x_max, kPageWidth - 12 * layout::MM, 1.0);
  std::string printed;
  for (size_t i = 0; i + 1 < footer.size(); ++i) {
    EXPECT_LT(footer[i].x_max, number.x_min) << footer[i].text;
    EXPECT_GE(footer[i].x_min, 12 * layout::MM - 1) << footer[i].text;
    printed += footer[i].text;
  }
  // What is printed is the start of the line, cut, not some other text.
  const std::string expected = squeezed(utf8_prefix(line, 180));
  EXPECT_EQ(expected.rfind(printed, 0), 0u) << printed;
  EXPECT_GT(printed.size(), std::string("분석모드FULL|교육과정Ver").size());
  EXPECT_LT(printed.size(), expected.size());
}

}  // namespace
}  // namespace agent::pdf
