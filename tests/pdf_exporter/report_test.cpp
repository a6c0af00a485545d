// The whole report read back from the PDF: texts and their order, pages,
// colours, fonts, and the blocks that depend on the mode and the student's
// values.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "agent/core/failure.h"
#include "agent/platform/random.h"
#include "agent/core/utf8.h"
#include "agent/pdf_exporter/pdf_exporter.h"
#include "agent/pdf_exporter/progress_bar.h"
#include "agent/pdf_exporter/report_fonts.h"
#include "agent/pdf_exporter/sections.h"
#include "pdf_exporter/pdf_probe.h"

namespace agent::pdf {
namespace {

using testing::count_of;
using testing::PdfProbe;
using testing::sample_basis;
using testing::sample_curriculum;
using testing::sample_student;
using testing::sample_tables;
using testing::squeezed;

// Probe coordinates grow downward from the top edge of the 297 by 210 mm page, so a large y is
// near the bottom.
constexpr double kPageHeight = 210 * layout::MM;

// A null `tables` means the tables are built from the same students. The yearly requirements set
// 교양 to 12 for 2024, which differs from the default of 16, so a report that ignored them would
// show.
PdfExporter make_exporter(const Json& students, const std::string& mode = "full", Json tables = nullptr,
                          Json basis = sample_basis()) {
  if (tables.is_null()) tables = sample_tables(students);
  return PdfExporter(tables, Json{{"2024", Json{{"교양", 12}}}}, Json{{"2024", sample_curriculum()}}, basis, mode);
}

// The footer line of a page: its words below the frame, joined.
std::string footer_of(const PdfProbe& probe, int page) {
  // Words are joined without spaces, so callers compare the result with squeezed text or with
  // markers that hold no space.
  std::string footer;
  for (const auto& word : probe.words()) {
    // The strip is the lowest 14 mm of the page, from 196 mm down.
    if (word.page == page && word.y_min > kPageHeight - 14 * layout::MM) footer += word.text;
  }
  return footer;
}

// Asserts that the markers occur in this order in `text`.
void expect_in_order(const std::string& text, const std::vector<std::string>& markers) {
  size_t last = 0;
  std::string previous = "(start)";
  for (const std::string& marker : markers) {
    // The search starts behind the previous match, so a marker that occurs only earlier in the
    // text does not count, and a repeated marker needs a second occurrence.
    const size_t at = text.find(marker, last);
    // A fatal assertion in a helper returns from the helper only; the calling test goes on with
    // its remaining checks.
    ASSERT_NE(at, std::string::npos) << "\"" << marker << "\" not found after \"" << previous << "\"";
    last = at + marker.size();
    previous = marker;
  }
}

// The text is squeezed before comparing, so the markers are written without spaces and line
// wrapping inside a cell cannot break a match. The first list fixes the order of the blocks, the
// second only asks that each value is printed somewhere.
TEST(PdfReport, StudentSectionPrintsEveryBlockInOrder) {
  const Json students = Json::array({sample_student("10101", "김하늘")});
  const PdfExporter exporter = make_exporter(students);
  const PdfProbe probe(exporter.render_students_pdf(students).bytes);
  const std::string text = squeezed(probe.text());
  expect_in_order(text, {"김하늘학생상세분석", "학번10101·2024학년도입학생·현재1학년·2학년신청", "분석모드",
                         "교육과정", "분석엔진", "추천과목DB", "분석시각", "희망대학", "학점현황",
                         "총이수예정학점", "교과별졸업필수학점", "확인필요", "이수·신청과목표",
                         "초록색은현재이수,연노란색은향후학교지정이수예정,파란색은이번신청과목입니다.", "추천과목상세",
                         "위계오류"});
  for (const char* expected : {
           "FULL", "Ver2024.1", "Ver3.0.0", "중앙DBVer2025-03", "2025-03-01T09:05:07+00:00",  // basis
           "한국대학교", "의예과", "52+28학점", "80학점",                                     // cards
           "●현재이수", "●이수예정", "현재52+예정28=80/174학점", "현재24+예정12=36/81학점",  // dashboard
           "4+4=8/8", "3+0=3/6", "0+0=0/12",       // groups: 국어 with planned, 한국사, 교양 overridden to 12
           "추천과목미신청:미적분Ⅱ",              // warning
           "통합사회지정", "문학이수예정", "물리학신청", "천문학바넬", "공통수학1기이수",  // matrix chips
           "권장수강학년", "해당교육과정개설학년", "2,3",  // recommendation details
           "필요선수과목", "미이수선수과목",               // hierarchy errors
       }) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  }
  // The sample tables hold detail rows for this student, so neither detail table falls back to its
  // placeholder.
  EXPECT_EQ(count_of(text, "해당자료없음"), 0);
  EXPECT_NE(probe.info().find("선택과목 점검 결과"), std::string::npos);
}

TEST(PdfReport, EveryStudentStartsOnANewPageAndNoBreakFollowsTheLast) {
  Json students = Json::array();
  for (const char* name : {"가나다", "라마바", "사아자"}) {
    // The size is read before the push, so the numbers run 10101, 10102, 10103.
    students.push_back(sample_student(std::to_string(10101 + students.size()), name));
  }
  const PdfExporter exporter = make_exporter(students);
  const auto pdf = exporter.render_students_pdf(students);
  const PdfProbe probe(pdf.bytes);
  EXPECT_EQ(probe.pages(), pdf.page_count);
  int previous_page = 0;
  for (const Json& student : students) {
    const std::string title = student["이름"].get<std::string>() + " 학생 상세 분석";
    int page = 0;
    // The search begins one page after the previous student's title and stops at the first hit.
    // Two students sharing a page would leave `page` at 0 and fail the assertion below.
    for (int p = previous_page + 1; p <= pdf.page_count && page == 0; ++p) {
      const std::string text = probe.text(p);
      if (text.find(title) != std::string::npos) {
        page = p;
        // The title has to be the first thing on its page that is not blank, which shows that the
        // section starts there and not halfway down.
        EXPECT_EQ(text.find(title), text.find_first_not_of(" \n")) << title << " is not at the top of page " << p;
      }
    }
    ASSERT_GT(page, previous_page) << title;
    previous_page = page;
  }
  // The last page still belongs to the last student.
  EXPECT_NE(probe.text(pdf.page_count).find("위계 오류"), std::string::npos);
  // Page numbers run through the whole document and do not start again with each student.
  for (int p = 1; p <= pdf.page_count; ++p) {
    EXPECT_NE(footer_of(probe, p).find(std::to_string(p) + "쪽"), std::string::npos) << p;
  }
}

// The mode is accepted with surrounding blanks and in any case: "  MINI " is kept as "mini" and
// printed as "MINI". Everything that rests on recommendations disappears, including their source
// in the footer, while credits, the warning and the hierarchy errors stay.
TEST(PdfReport, MiniModeLeavesOutRecommendations) {
  const Json students = Json::array({sample_student("10101", "김하늘")});
  const PdfExporter exporter = make_exporter(students, "  MINI ");
  EXPECT_TRUE(exporter.mini_mode());
  EXPECT_EQ(exporter.analysis_mode(), "mini");
  const PdfProbe probe(exporter.render_students_pdf(students).bytes);
  const std::string text = squeezed(probe.text());
  for (const char* absent : {"추천과목DB", "추천과목상세", "희망대학", "한국대학교", "추천DB"}) {
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  }
  for (const char* present : {"MINI", "52+28학점", "80학점", "위계오류", "미적분Ⅱ"}) {
    EXPECT_NE(text.find(present), std::string::npos) << present;
  }
  // Position 0 means that the footer begins with the mode, with nothing printed before it.
  EXPECT_EQ(footer_of(probe, 1).find("분석모드MINI"), 0u);
  // Two cards of 128 mm: the value "52 + 28학점" starts at the left of the
  // 256 mm card row, centred in the frame.
  for (const auto& word : probe.words()) {
    // The row starts at (297 - 256) / 2 = 20.5 mm, and the text 8 points further in. Only the
    // first "52" on the page is measured, since the loop ends there.
    if (word.page == 1 && word.text == "52") {
      EXPECT_NEAR(word.x_min, (297 - 256) / 2.0 * layout::MM + 8, 1.5);
      break;
    }
  }
}

// An empty verdict is treated like one that needs attention: it prints "확인 필요" on the error
// colour. Only "정상" among these cases gets the light colour of current courses.
TEST(PdfReport, StatusBadgeColourFollowsTheVerdict) {
  const struct {
    const char* verdict;
    const char* badge;
    const char* background;
  } cases[] = {
      {"", "확인 필요", colour::ERROR_LIGHT},
      {"정상", "정상", colour::CURRENT_LIGHT},
      {"위계 확인 필요", "위계 확인 필요", colour::ERROR_LIGHT},
  };
  for (const auto& c : cases) {
    Json student = sample_student("10101", "김하늘");
    student["판정"] = c.verdict;
    const Json students = Json::array({student});
    const PdfProbe probe(make_exporter(students).render_students_pdf(students).bytes);
    // The badge is the text at the right of the header row.
    double x = 0, y = 0;
    std::string badge;
    for (const auto& word : probe.words()) {
      // The page is about 842 points wide, so x above 700 and y below 70 selects the right end of
      // the header row.
      if (word.page == 1 && word.x_min > 700 && word.y_max < 70) {
        if (badge.empty()) {
          // The colour is sampled 4 points left of the first word at half its height, inside the
          // badge's padding, so that the probe meets the background and not the ink of a letter.
          x = word.x_min - 4;
          y = (word.y_min + word.y_max) / 2;
        }
        // The probe splits the badge at its spaces, so the words are joined again before
        // comparing.
        badge += (badge.empty() ? "" : " ") + word.text;
      }
    }
    EXPECT_EQ(badge, c.badge);
    EXPECT_EQ(probe.colour_at(1, x, y), c.background) << c.verdict;
  }
}

// Amounts may be numbers or texts with a unit: "52학점" counts as 52, and 52 + 28.5 gives 80.5. A
// missing graduation total falls back to 174, while a missing limit for the three main subjects
// prints as 0, hence "36/0".
TEST(PdfReport, CreditFiguresFollowTheirRules) {
  Json student = sample_student("10101", "김하늘");
  student.erase("졸업 교과 총학점 기준");  // 174 by default
  student.erase("국수영 허용 학점");      // a limit of 0
  student["현재까지 이수 학점"] = "52학점";
  student["이수 예정 추가 학점"] = 28.5;
  // 9.75 prints as 9.8, and with 4 planned credits the sum 13.75 prints as 13.8, against a
  // requirement of 8.
  student["현재 교과군별 학점"] = Json{{"국어", 9.75}};
  const Json students = Json::array({student});
  const PdfProbe probe(make_exporter(students).render_students_pdf(students).bytes);
  const std::string text = squeezed(probe.text());
  for (const char* expected : {"52+28.5학점", "80.5학점", "현재52+예정28.5=80.5/174학점", "현재24+예정12=36/0학점",
                               "9.8+4=13.8/8"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  }
}

TEST(PdfReport, StudentWithoutDetailRowsGetsPlaceholders) {
  Json student = sample_student("20202", "박하나");
  // Both values matter here. The empty reason removes the warning box, and the verdict has to be
  // "정상" because an empty one would print "확인 필요" in the badge, which the last check forbids.
  student["확인 필요 사유"] = "";
  student["판정"] = "정상";
  const Json students = Json::array({student});
  // The tables are built for student 10101 and only the overall results are replaced, so the
  // detail rows belong to another student number and must not appear in the report of 20202.
  Json tables = sample_tables(Json::array({sample_student("10101", "다른 학생")}));
  tables["전체결과"] = students;
  const PdfProbe probe(make_exporter(students, "full", tables).render_students_pdf(students).bytes);
  const std::string text = squeezed(probe.text());
  EXPECT_EQ(count_of(text, "해당자료없음"), 2);  // both detail tables
  EXPECT_EQ(text.find("추천과목미신청"), std::string::npos);  // no warning box
  EXPECT_EQ(text.find("확인필요"), std::string::npos);
}

// Names, reasons and table cells pass through a markup parser, so `<`, `>` and `&` from the data
// have to come out as plain characters. The long reason and the 250 extra rows then force breaks
// inside the warning box and inside the table.
TEST(PdfReport, OddTextsPrintLiterallyAndLongContentStaysOnThePages) {
  Json student = sample_student("10101", "<김&하늘>");
  std::string reason = "사유 <b>태그</b> & 기호 ";
  // The words are numbered so that finding the last one, 긴사유399, shows that the end of the reason
  // was not cut off.
  for (int i = 0; i < 400; ++i) reason += "긴사유" + std::to_string(i) + " ";
  student["확인 필요 사유"] = reason;
  const Json students = Json::array({student});
  Json tables = sample_tables(students);
  for (int i = 0; i < 250; ++i) {
    tables["위계오류"].push_back({{"학번", "10101"}, {"신청과목", "과목" + std::to_string(i)},
                                  {"필요 선수과목", "선수 & <과목>"}, {"미이수 선수과목", ""}});
  }
  const auto pdf = make_exporter(students, "full", tables).render_students_pdf(students);
  const PdfProbe probe(pdf.bytes);
  ASSERT_GE(pdf.page_count, 5);
  const std::string text = squeezed(probe.text());
  EXPECT_NE(text.find("<김&하늘>학생상세분석"), std::string::npos);
  EXPECT_NE(text.find("사유<b>태그</b>&기호"), std::string::npos);
  EXPECT_NE(text.find("긴사유399"), std::string::npos);
  // The exact count catches rows lost at a page break as well as rows printed twice.
  EXPECT_EQ(count_of(text, "선수&<과목>"), 250);
  // Rows 0, 50, 100, 150 and 200 are sampled; course and prerequisite stand in neighbouring cells,
  // so their texts meet once squeezed.
  for (int i = 0; i < 250; i += 50) EXPECT_NE(text.find("과목" + std::to_string(i) + "선수"), std::string::npos) << i;
  // The header of "위계 오류" repeats on every page the table runs onto.
  int pages_with_rows = 0;
  for (int p = 1; p <= pdf.page_count; ++p) {
    const std::string page_text = squeezed(probe.text(p));
    if (page_text.find("선수&<과목>") == std::string::npos) continue;
    ++pages_with_rows;
    // The added rows leave this column blank, so on a page holding only such rows the phrase can
    // come from nowhere but the repeated header.
    EXPECT_NE(page_text.find("미이수선수과목"), std::string::npos) << "page " << p;
  }
  EXPECT_GE(pages_with_rows, 3);
  for (const auto& word : probe.words()) {
    // Nothing may reach below 206 mm or, in the next check, beyond 287 mm plus one point for
    // rounding.
    EXPECT_LE(word.y_max, kPageHeight - 4 * layout::MM) << word.text << " on page " << word.page;
    EXPECT_LE(word.x_max, 297 * layout::MM - 10 * layout::MM + 1) << word.text;
  }
}

TEST(PdfReport, FooterCutsTheBasisLineAndNeverThePageNumber) {
  Json basis = sample_basis();
  // 300 letters push the line far past the limit of 180, so the cut falls inside the last value.
  basis["analyzed_at"] = std::string(300, 'A');
  const Json students = Json::array({sample_student("10101", "김하늘")});
  const PdfExporter exporter = make_exporter(students, "full", nullptr, basis);
  const std::string line = exporter.analysis_basis_text();
  // `rfind` with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(line.rfind("분석 모드 FULL  |  교육과정 Ver 2024.1  |  분석 엔진 Ver 3.0.0  |  추천 DB 중앙 DB Ver 2025-03  |  분석 시각 AAA", 0), 0u);
  const PdfProbe probe(exporter.render_students_pdf(students).bytes);
  // Equality, not a search: the footer holds the cut line and the page number and nothing else, so
  // an added ellipsis would fail here.
  EXPECT_EQ(footer_of(probe, 1), squeezed(utf8_prefix(line, 180)) + "1쪽");
}

// The two known source codes become labels, other text is printed as it is, and null becomes "-".
// With an empty basis each value turns into "-" on its own, so source and version give "- Ver -".
TEST(PdfReport, BasisValuesAndSourceLabels) {
  EXPECT_EQ(recommendation_source_label(Json("central")), "중앙 DB");
  EXPECT_EQ(recommendation_source_label(Json("local")), "직접 등록");
  EXPECT_EQ(recommendation_source_label(Json("학교 자체")), "학교 자체");
  EXPECT_EQ(recommendation_source_label(Json()), "-");
  const Json students = Json::array({sample_student("10101", "김하늘")});
  const PdfExporter empty_basis = make_exporter(students, "full", nullptr, Json::object());
  EXPECT_EQ(empty_basis.analysis_basis_text(),
            "분석 모드 FULL  |  교육과정 Ver -  |  분석 엔진 Ver -  |  추천 DB - Ver -  |  분석 시각 -");
}

// A year's entries replace the defaults subject by subject. For 2024, 교양 becomes 12 and 국어 keeps
// the text "10" without conversion, while 과학 and 한국사 keep their defaults. 2023 has no entry, so 교양
// stays at 16.
TEST(PdfReport, GraduationRequirementsOverlayTheDefaults) {
  const Json by_year = {{"2024", {{"교양", 12}, {"국어", "10"}}}};
  const Json required = graduation_requirements(by_year, Json{{"입학년도", "2024"}});
  EXPECT_EQ(required["교양"], 12);
  EXPECT_EQ(required["국어"], "10");
  EXPECT_EQ(required["과학"], 10);
  EXPECT_EQ(required["한국사"], 6);
  EXPECT_EQ(graduation_requirements(by_year, Json{{"입학년도", 2023}})["교양"], 16);
  // Without a planned amount the difference to the total is used, 80 - 52 = 28. A given amount of
  // 5 wins over that difference, and a total below the current credits, 40 - 52, is held at 0.
  EXPECT_DOUBLE_EQ(planned_amount(52, 0, 80), 28);
  EXPECT_DOUBLE_EQ(planned_amount(52, 5, 80), 5);
  EXPECT_DOUBLE_EQ(planned_amount(52, 0, 40), 0);
}

TEST(PdfReport, NoStudentsIsAFailureAndNothingIsWritten) {
  const Json students = Json::array({sample_student("10101", "김하늘")});
  const PdfExporter exporter = make_exporter(students);
  const std::filesystem::path target = std::filesystem::temp_directory_path() / ("report_" + random_hex(6) + ".pdf");
  // An empty array, null and an object all count as "no students", and each must fail before the
  // target file is created.
  for (const Json& none : {Json::array(), Json(), Json::object()}) {
    try {
      exporter.save_students_pdf(none, target);
      // `FAIL` records the failure and returns from the test, so it does not end up in the handler
      // below.
      FAIL() << "no failure for " << none.dump();
    } catch (const Failure& failure) {
      EXPECT_STREQ(failure.what(), "PDF로 저장할 학생이 없습니다.");
    }
    EXPECT_FALSE(std::filesystem::exists(target));
  }
  exporter.save_students_pdf(students, target);
  std::ostringstream stream;
  exporter.save_students_pdf(students, stream);
  EXPECT_EQ(stream.str().rfind("%PDF-", 0), 0u);
  // The file and stream overloads must write the same number of bytes; the lengths are compared,
  // not the contents.
  EXPECT_EQ(std::filesystem::file_size(target), stream.str().size());
  std::filesystem::remove(target);
}

// Each of the four threads renders once with an exporter of its own and once with the shared one,
// so both independent and shared use run concurrently. Page counts are compared with a run made
// beforehand on one thread.
TEST(PdfReport, ExportersRenderOnSeveralThreadsAtOnce) {
  Json students = Json::array();
  for (int i = 0; i < 6; ++i) students.push_back(sample_student(std::to_string(10101 + i), "학생" + std::to_string(i)));
  const PdfExporter exporter = make_exporter(students);
  const int expected = exporter.render_students_pdf(students).page_count;
  std::vector<std::thread> threads;
  std::atomic<int> same{0};
  for (int t = 0; t < 4; ++t) {
    // The lambda captures locals by reference, so the threads have to be joined before this scope
    // ends.
    threads.emplace_back([&] {
      const PdfExporter own = make_exporter(students);
      if (own.render_students_pdf(students).page_count == expected &&
          exporter.render_students_pdf(students).page_count == expected) {
        ++same;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // A thread counts only when both of its renders match, so anything below 4 means that at least
  // one differed.
  EXPECT_EQ(same.load(), 4);
}

TEST(PdfReport, MatrixHeadingStaysWithTheMatrix) {
  // Reasons of growing length push the matrix down the second page; where
  // only its heading and the line under it would still fit, they move on
  // with the matrix.
  for (int words : {1100, 1160, 1200, 1240}) {
    Json student = sample_student("10101", "김하늘");
    std::string reason;
    for (int i = 0; i < words; ++i) reason += "사유" + std::to_string(i) + " ";
    student["확인 필요 사유"] = reason;
    const Json students = Json::array({student});
    const auto pdf = make_exporter(students).render_students_pdf(students);
    const PdfProbe probe(pdf.bytes);
    for (int p = 1; p <= pdf.page_count; ++p) {
      const std::string text = squeezed(probe.text(p));
      if (text.find("이수·신청과목표") != std::string::npos) {
        // A subject group and a grade row on the heading's page show that the matrix itself came
        // along, not just its title.
        EXPECT_NE(text.find("체육·예술"), std::string::npos) << words << " words, page " << p;
        EXPECT_NE(text.find("1학년"), std::string::npos) << words << " words, page " << p;
      }
    }
  }
}

// The scale is the larger of current + planned and the requirement. With 52 + 28 against 174, a
// bar of width 100 gets segments of about 29.9 and 16.1; with 100 + 100 against 100 the scale is
// 200 and each segment takes 50.
TEST(PdfBar, SegmentsScaleToTheLargerOfTotalAndRequirement) {
  const struct {
    double current, planned, required;
    double current_width, planned_width;
  } cases[] = {
      {52, 28, 174, 100 * 52 / 174.0, 100 * 28 / 174.0},
      {100, 100, 100, 50, 50},  // above the requirement: own total fills the track
      {87, 87, 174, 50, 50},    // exactly reached: full track
      {0, 0, 0, 0, 0},          // scale 1, nothing painted but the track
      {-5, 10, 0, 0, 100},      // negative amounts count as 0
  };
  for (const auto& c : cases) {
    const StackedProgressBar bar(c.current, c.planned, c.required, 100, 6);
    const auto s = bar.segments();
    EXPECT_NEAR(s.current_width, c.current_width, 1e-9);
    EXPECT_NEAR(s.planned_width, c.planned_width, 1e-9);
    // The radius is half the bar's height of 6.
    EXPECT_DOUBLE_EQ(s.radius, 3);
  }
  // Built from JSON values, the bar reads the number out of each text, takes null as 0 and uses a
  // default size of 60 by 5 mm.
  const StackedProgressBar from_texts(Json("52학점"), Json(), Json("174"));
  EXPECT_DOUBLE_EQ(from_texts.current(), 52);
  EXPECT_DOUBLE_EQ(from_texts.planned(), 0);
  EXPECT_DOUBLE_EQ(from_texts.width(), 60 * layout::MM);
  EXPECT_DOUBLE_EQ(from_texts.height(), 5 * layout::MM);
}

// ---- Fonts ----

class PdfFonts : public ::testing::Test {
 protected:
  // Each test gets three empty font folders of its own, so only the files it copies in can be
  // found there. `nanum_` keeps the real folder as the source of those copies, while
  // `places_.nanum_folder` points to the empty one.
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("pdf_fonts_" + random_hex(6));
    places_ = {root_ / "own", root_ / "windows", root_ / "nanum"};
    for (const auto& folder : {places_.own_fonts_folder, places_.windows_fonts_folder, places_.nanum_folder}) {
      std::filesystem::create_directories(folder);
    }
    nanum_ = platform::default_font_search_places().nanum_folder;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // The target name is free, so a test can place a Nanum font under the file name expected for
  // another font.
  void copy_font(const char* from, const std::filesystem::path& to) {
    std::filesystem::copy_file(nanum_ / from, to);
  }

  // The font names of a rendered report.
  std::vector<std::string> report_fonts(const ReportFonts& chosen) {
    const Json students = Json::array({sample_student("10101", "김하늘")});
    const PdfExporter exporter(sample_tables(students), nullptr, nullptr, sample_basis(), "full", chosen.fonts);
    const PdfProbe probe(exporter.render_students_pdf(students).bytes);
    EXPECT_NE(probe.text().find("김하늘 학생 상세 분석"), std::string::npos);
    std::vector<std::string> names;
    for (const auto& font : probe.fonts()) {
      EXPECT_TRUE(font.embedded && font.subset) << font.name;
      // Subset fonts carry a tag before a plus sign, as in "ABCDEF+NanumGothic". Without a plus
      // sign `find` returns `npos`, and adding 1 wraps to 0, which keeps the whole name.
      names.push_back(font.name.substr(font.name.find('+') + 1));
    }
    return names;
  }

  std::filesystem::path root_, nanum_;
  platform::FontSearchPlaces places_;
};

TEST_F(PdfFonts, OwnFolderComesFirst) {
  copy_font("NanumGothic.ttf", places_.own_fonts_folder / "NanumGothic.ttf");
  copy_font("NanumGothicBold.ttf", places_.own_fonts_folder / "NanumGothicBold.ttf");
  // The Windows folder holds a usable but different font, so a wrong search order would change
  // both the source and the embedded names.
  copy_font("NanumMyeongjo.ttf", places_.windows_fonts_folder / "malgun.ttf");
  const ReportFonts chosen = choose_report_fonts(places_);
  EXPECT_EQ(chosen.source, "own");
  EXPECT_EQ(chosen.fonts->bold_file(), places_.own_fonts_folder / "NanumGothicBold.ttf");
  const auto names = report_fonts(chosen);
  EXPECT_NE(std::find(names.begin(), names.end(), "NanumGothicBold"), names.end());
}

TEST_F(PdfFonts, RegularFileServesAsBoldWhenTheBoldFileIsMissing) {
  copy_font("NanumGothic.ttf", places_.windows_fonts_folder / "malgun.ttf");
  const ReportFonts chosen = choose_report_fonts(places_);
  EXPECT_EQ(chosen.source, "windows");
  EXPECT_EQ(chosen.fonts->bold_file(), chosen.fonts->regular_file());
  // Bold text is drawn with the regular file too, so no other font name may appear in the PDF.
  for (const std::string& name : report_fonts(chosen)) EXPECT_EQ(name, "NanumGothic");
}

TEST_F(PdfFonts, DamagedFontFileIsPassedOver) {
  // The temporary stream is closed at the end of this statement, so the damaged file is complete
  // on disk before the search. It lies in the folder searched first and must not end that search.
  std::ofstream(places_.own_fonts_folder / "NanumGothic.ttf") << "not a font";
  copy_font("NanumGothic.ttf", places_.nanum_folder / "NanumGothic.ttf");
  EXPECT_EQ(choose_report_fonts(places_).source, "nanum");
}

TEST_F(PdfFonts, WithoutFontFilesTheSystemKoreanFontIsEmbedded) {
  const ReportFonts chosen = choose_report_fonts(places_);
  EXPECT_EQ(chosen.source, "fontconfig");
  // Which font the system offers varies, so the test asks only that some font is embedded as a
  // subset and that the title can be read back.
  EXPECT_FALSE(report_fonts(chosen).empty());
}

// A failed choice is not remembered: the first `get` throws, the second calls the chooser again,
// and the third is answered from the stored result. That makes two calls for three requests.
TEST(PdfFontRegistry, ChoosesOnceAndRetriesAfterAFailure) {
  std::atomic<int> calls{0};
  bool fail = true;
  FontRegistry registry([&] {
    ++calls;
    if (fail) throw Failure(FailureKind::internal, "없음");
    return report_font_registry().get();
  });
  EXPECT_THROW(registry.get(), Failure);
  fail = false;
  const ReportFonts first = registry.get();
  const ReportFonts second = registry.get();
  // Equal pointers show that both results share one font object instead of loading the files
  // twice.
  EXPECT_EQ(first.fonts.get(), second.fonts.get());
  EXPECT_EQ(calls.load(), 2);
  EXPECT_EQ(report_font_registry().get().fonts.get(), report_font_registry().get().fonts.get());
}

}  // namespace
}  // namespace agent::pdf
