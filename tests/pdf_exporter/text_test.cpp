// The text and number functions every report section prints through.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "agent/core/text_forms.h"
#include "agent/pdf_exporter/text.h"

namespace agent::pdf {
namespace {

// Null and NaN both print as nothing. Whole floats lose their decimals, so 2024 and 2024.0 give
// the same text, while a list prints in its JSON form.
TEST(PdfText, PrintsValuesTrimmedAndWholeNumbersWithoutDecimals) {
  const struct {
    Json value;
    std::string text;
  } cases[] = {
      {Json(), ""},
      {Json(std::numeric_limits<double>::quiet_NaN()), ""},
      {Json("  김하늘 \n"), "김하늘"},
      {Json(2024), "2024"},
      {Json(2024.0), "2024"},
      {Json(-3.0), "-3"},
      {Json(7.5), "7.5"},
      {Json(0.1), "0.1"},
      {Json(1e-05), "1e-05"},
      {Json(true), "True"},
      {Json(false), "False"},
      {Json::array({"a", 1}), "[\"a\", 1]"},
  };
  for (const auto& c : cases) EXPECT_EQ(pdf_text(c.value), c.text) << c.value.dump();
}

// Commas between digits are dropped, so "1,234.5" gives 1234.5, and reading stops at a second
// point, so "3.5.6" gives 3.5. A minus counts only directly before the digits: "- 5" is 5. Values
// without a number give 0.
TEST(PdfText, NumberValueReadsTheFirstNumberOfAnyValue) {
  const struct {
    Json value;
    double number;
  } cases[] = {
      {Json(), 0},
      {Json(true), 1},
      {Json(false), 0},
      {Json(std::numeric_limits<double>::quiet_NaN()), 0},
      {Json(12), 12},
      {Json(-2.5), -2.5},
      {Json("국어 8학점"), 8},
      {Json("12학점"), 12},
      {Json("1,234"), 1234},
      {Json("1,234.5"), 1234.5},
      {Json("-3"), -3},
      {Json("-"), 0},
      {Json(""), 0},
      {Json("3.5.6"), 3.5},
      {Json("7."), 7},
      {Json("- 5"), 5},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(number_value(c.value), c.number) << c.value.dump();
}

// 9.75, 3.25 and 7.25 are exact in binary, so they are true ties and go to the even digit: 9.8,
// 3.2, 7.2. A value that only becomes whole by rounding keeps its decimal, as 2.96 does with
// "3.0", and -0.04 loses its sign.
TEST(PdfText, DisplayNumberRoundsToOneDecimalTiesToEven) {
  const struct {
    Json value;
    std::string text;
  } cases[] = {
      {Json(10), "10"},     {Json(8.0), "8"},      {Json(7.5), "7.5"},    {Json(9.75), "9.8"},
      {Json(3.25), "3.2"},  {Json(7.25), "7.2"},   {Json(2.96), "3.0"},   {Json("52학점"), "52"},
      {Json(-0.04), "0.0"}, {Json(), "0"},         {Json("x"), "0"},      {Json(-1.5), "-1.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_number(c.value), c.text) << c.value.dump();
}

TEST(PdfText, ParseDictionaryAndListAcceptValuesOrJsonText) {
  EXPECT_EQ(parse_dictionary(Json{{"국어", 4}}), (Json{{"국어", 4}}));
  EXPECT_EQ(parse_dictionary(Json("{\"국어\": 4}")), (Json{{"국어", 4}}));
  EXPECT_EQ(parse_list(Json("[1, 2]")), Json::array({1, 2}));
  EXPECT_EQ(parse_list(Json::array({"a"})), Json::array({"a"}));
  // Broken text and values of the wrong kind, even valid JSON such as "[1]", give an empty object
  // instead of an exception.
  for (const Json& odd : {Json(), Json(""), Json("not json"), Json(5), Json("[1]"), Json::array()}) {
    EXPECT_EQ(parse_dictionary(odd), Json::object()) << odd.dump();
  }
  for (const Json& odd : {Json(), Json("{}"), Json("{"), Json(Json::object())}) {
    EXPECT_EQ(parse_list(odd), Json::array()) << odd.dump();
  }
}

// The report splits the text it prints, so a whole float is one course
// "2024", not "2024.0".
TEST(PdfText, CourseListsSplitThePrintedText) {
  // Splitting goes through `pdf_text` first, the same path the report takes.
  auto split = [](const Json& value) { return split_courses(pdf_text(value)); };
  EXPECT_EQ(split(Json("문학, 수학Ⅰ / 영어|통합사회")), (std::vector<std::string>{"문학", "수학Ⅰ", "영어", "통합사회"}));
  // Runs of separators and blanks leave no empty names behind.
  EXPECT_EQ(split(Json(" 물리학 ;; \n화학,,, ")), (std::vector<std::string>{"물리학", "화학"}));
  EXPECT_TRUE(split(Json()).empty());
  EXPECT_TRUE(split(Json(" , / ")).empty());
  EXPECT_EQ(split(Json(2024.0)), (std::vector<std::string>{"2024"}));
}

// Course names compare as everywhere else in the agent: any white space
// (U+3000, U+00A0, tab), not only the space character, and case folded.
TEST(PdfText, CourseNamesCompareInTheirComparisonForm) {
  // The two names use different middle dot characters, which look alike but are separate code
  // points.
  EXPECT_EQ(normalize_text(pdf_text(Json("체육·예술"))), normalize_text(pdf_text(Json("체육ㆍ예술"))));
  EXPECT_EQ(normalize_text(pdf_text(Json(" Calculus - AB "))), "calculusab");
  EXPECT_EQ(normalize_text(pdf_text(Json("음악 연주"))), "음악연주");
  EXPECT_EQ(normalize_text(pdf_text(Json("음악\u3000연주"))), "음악연주");
  EXPECT_EQ(normalize_text(pdf_text(Json("음악\u00A0연주"))), "음악연주");
  // The Roman numerals must survive the normalization, or two different courses would be taken for
  // one.
  EXPECT_NE(normalize_text(pdf_text(Json("미적분Ⅰ"))), normalize_text(pdf_text(Json("미적분Ⅱ"))));
}

TEST(PdfText, ParagraphMarkupEscapesAndShowsDashForNothing) {
  // The ampersand has to be escaped without touching the entities made from `<` and `>`, or "&lt;"
  // would turn into "&amp;lt;".
  EXPECT_EQ(paragraph_markup(Json("a < b & c > d")), "a &lt; b &amp; c &gt; d");
  // A Windows line end counts as one break, not two.
  EXPECT_EQ(paragraph_markup(Json("첫 줄\r\n둘째 줄")), "첫 줄\n둘째 줄");
  EXPECT_EQ(paragraph_markup(Json("  ")), "-");
  EXPECT_EQ(paragraph_markup(Json()), "-");
  // Control characters that the markup parser refuses become a visible mark.
  EXPECT_EQ(paragraph_markup(Json(std::string("a\x01") + "b")), "a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace agent::pdf
