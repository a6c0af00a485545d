/*
 * Checks how cell and JSON values become text, how that text is trimmed, stripped and case-folded
 * for comparison, and how student numbers, whole numbers, course lists and spreadsheet column
 * labels are read or built. Most tests walk a table of inputs and expected results in one loop and
 * stream part of the row into the failure message, so a failing row can be told apart. Several run
 * the same input as plain text and as Json, because both overloads must agree. Two sweeps over
 * code points use utf8proc_map as the reference for folding. The tests share no mutable state and
 * need no order among themselves.
 */
#include "agent/core/text_forms.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <tuple>

#include "agent/core/utf8.h"

namespace agent {
namespace {

// Fixed notation covers magnitudes from 0.0001 up to, but not including, 1e16; beyond either end
// the exponent has a sign and at least two digits. A whole value keeps ".0" in fixed form but not
// in exponent form, so 1e15 ends in ".0" and 1e16 is "1e+16". Since 0.0 == -0.0 as doubles, only
// the text shows that the sign is kept.
TEST(TextFormsTest, FloatTextIsShortestRoundTripWithFractionAndPythonExponents) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {3.0, "3.0"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {0.30000000000000004, "0.30000000000000004"},
      {100.0, "100.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-7.25, "-7.25"},
      {0.0001, "0.0001"},            // last fixed form below one
      {0.00012345, "0.00012345"},
      {1e-05, "1e-05"},              // first exponent form below one
      {-2.5e-05, "-2.5e-05"},
      {1.23e-07, "1.23e-07"},
      {5e-324, "5e-324"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},  // last fixed form
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {1.2345678901234568e17, "1.2345678901234568e+17"},
      {1e100, "1e+100"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(float_text(c.value), c.text) << c.text;
}

// Whole values are written out in full, without exponent, even past the int64_t range:
// 9223372036854775808 is one more than its maximum, so a plain cast to int64_t would not do.
// Negative zero loses its sign here, unlike in float_text, and NaN gives an empty text.
TEST(TextFormsTest, NumberCellTextDropsTheFractionOfIntegralValuesOnly) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {20101.0, "20101"},
      {-7.0, "-7"},
      {-0.0, "0"},
      {3.5, "3.5"},
      {0.1, "0.1"},
      {1e-05, "1e-05"},
      {1e20, "100000000000000000000"},
      {9223372036854775808.0, "9223372036854775808"},
      {std::nan(""), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(number_cell_text(c.value), c.text) << c.text;
}

TEST(TextFormsTest, ValueTextFormOfEveryJsonKind) {
  EXPECT_EQ(value_text_form(Json(nullptr)), std::nullopt);
  EXPECT_EQ(value_text_form(Json(std::nan(""))), std::nullopt);
  EXPECT_EQ(value_text_form(Json(20101)), "20101");
  EXPECT_EQ(value_text_form(Json(-3)), "-3");
  // This value lies above the int64_t range, so it has to be read as unsigned; as a signed number
  // it would come out as -1.
  EXPECT_EQ(value_text_form(Json(std::numeric_limits<uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ(value_text_form(Json(20101.0)), "20101.0");
  EXPECT_EQ(value_text_form(Json(1e-05)), "1e-05");
  EXPECT_EQ(value_text_form(Json(true)), "True");
  EXPECT_EQ(value_text_form(Json(false)), "False");
  EXPECT_EQ(value_text_form(Json(" 학번 ")), " 학번 ");
  EXPECT_EQ(value_text_form(Json::parse(R"([1, "a"])")), R"([1, "a"])");
  EXPECT_TRUE(is_missing_value(Json(nullptr)));
  EXPECT_TRUE(is_missing_value(Json(std::nan(""))));
  // An empty string and zero are values, not gaps; a test for emptiness or truth in place of
  // is_missing_value would lose them.
  EXPECT_FALSE(is_missing_value(Json("")));
  EXPECT_FALSE(is_missing_value(Json(0)));
}

// Only the ends are trimmed, and malformed bytes pass through unchanged, whereas the folding
// functions replace them with U+FFFD.
TEST(TextFormsTest, DisplayTextTrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    const char* input;
    const char* display;
  } cases[] = {
      {"  학번  ", "학번"},
      {"\t\r\n 이름 \x1f", "이름"},
      {"\u3000학번\u00A0", "학번"},            // ideographic space, no-break space
      {"\u2028a\u2029\u0085", "a"},            // line and paragraph separators, next line
      {"\u2003a b\u205F", "a b"},              // inner blanks stay
      {"\u200Ba\u200B", "\u200Ba\u200B"},      // zero-width space is not white space
      {"\uFEFFa", "\uFEFFa"},
      {"a\n", "a"},
      {"   ", ""},
      {"", ""},
      {"a\xFF", "a\xFF"},                      // a stray byte is kept, not trimmed
      {"\xE3\x80", "\xE3\x80"},                // a cut-off sequence too
  };
  for (const Case& c : cases) {
    EXPECT_EQ(display_text(c.input), c.display) << c.input;
    EXPECT_EQ(display_text(Json(c.input)), c.display) << c.input;
    // Blank means exactly that nothing is left after trimming, so the expected answer is derived
    // from the display column: "   " is blank, a lone zero-width space is not.
    EXPECT_EQ(is_blank_text(c.input), std::string_view(c.display).empty()) << c.input;
  }
  // Missing values, for which value_text_form has no text, show as an empty string.
  EXPECT_EQ(display_text(Json(nullptr)), "");
  EXPECT_EQ(display_text(Json(std::nan(""))), "");
  EXPECT_EQ(display_text(Json(2.5)), "2.5");
  EXPECT_EQ(display_text(Json(false)), "False");
}

// Blanks inside the text go as well as those at the ends, together with the hyphen, U+00B7 and
// U+318D; similar signs such as U+2010 or U+30FB stay. Folding may lengthen the text ("ß" becomes
// "ss"), so the result cannot be assumed to fit the input's length. Precomposed and combining
// accents remain different keys.
TEST(TextFormsTest, NormalizeTextRemovesBlanksAndThreeCharactersThenFoldsCase) {
  struct Case {
    const char* input;
    const char* normal;
  } cases[] = {
      {"  기술·가정  ", "기술가정"},
      {"Student-ID", "studentid"},
      {"학생 번호", "학생번호"},
      {"가ㆍ나", "가나"},
      {"a\u3000b\u00A0c\td\ne\r\u2028f", "abcdef"},
      {"ＡＩ", "ａｉ"},                         // full-width folds to full-width
      {"미적분Ⅰ", "미적분ⅰ"},                   // Roman numeral one folds to small
      {"미적분I", "미적분i"},                    // Latin I stays apart from it
      {"Straße", "strasse"},
      {"ẞ", "ss"},
      {"ﬃ", "ffi"},
      {"İ", "i\u0307"},
      {"ΣΑΣ", "σασ"},
      {"ǅ", "ǆ"},
      {"１２", "１２"},                          // full-width digits stay
      {"e\u0301", "e\u0301"},                    // no normalisation form
      {"\u00E9", "\u00E9"},
      {"a\u2010b\u2015c\u2212d\u2022e\u30FBf", "a\u2010b\u2015c\u2212d\u2022e\u30FBf"},
      {"A_B(C)/D.E", "a_b(c)/d.e"},
      {"a\u200Bb", "a\u200Bb"},
      {"A\xFF" "B", "a\uFFFDb"},
      {" - · ㆍ ", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_text(c.input), c.normal) << c.input;
    EXPECT_EQ(normalize_text(Json(c.input)), c.normal) << c.input;
  }
  EXPECT_NE(normalize_text("미적분I"), normalize_text("미적분Ⅰ"));
  EXPECT_EQ(normalize_text(Json(nullptr)), "");
  EXPECT_EQ(normalize_text(Json(20101)), "20101");
  EXPECT_EQ(normalize_text(Json(3.0)), "3.0");
  // The number becomes "-2.5e-05" first, then loses both hyphens. The result therefore serves for
  // comparison only: neither the sign of the value nor that of the exponent can be read back from
  // it.
  EXPECT_EQ(normalize_text(Json(-2.5e-05)), "2.5e05");
  EXPECT_EQ(normalize_text(Json(true)), "true");
}

// The fast paths must fold exactly as utf8proc_map with UTF8PROC_CASEFOLD
// and no other option does, for every character that can fold.
TEST(TextFormsTest, NormalizeTextFoldsLikeUtf8procMapOnEveryCodePoint) {
  size_t mismatches = 0;
  for (char32_t cp = 1; cp < 0x20000; ++cp) {
    // Surrogates are not characters and have no valid UTF-8 encoding, so there is nothing to
    // compare.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string text = utf8_encode(std::u32string(1, cp));
    std::string expected;
    // For characters that normalize_text removes, the reference is not asked and the expected text
    // stays empty; utf8proc_map with this option alone would keep them.
    if (!(is_unicode_whitespace(cp) || cp == U'-' || cp == 0x00B7 || cp == 0x318D)) {
      // utf8proc_map allocates the result with malloc and hands it over, hence the std::free once
      // the bytes are copied.
      utf8proc_uint8_t* folded = nullptr;
      utf8proc_ssize_t length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                             static_cast<utf8proc_ssize_t>(text.size()), &folded, UTF8PROC_CASEFOLD);
      ASSERT_GE(length, 0) << std::hex << static_cast<uint32_t>(cp);
      expected.assign(reinterpret_cast<const char*>(folded), static_cast<size_t>(length));
      std::free(folded);
    }
    // The counter rises only on a mismatch, since && evaluates it second. At most nine are
    // printed, while the count goes on so that the final check reports the full number.
    if (normalize_text(text) != expected && ++mismatches < 10) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(cp) << " gives " << normalize_text(text);
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

// The text already in the buffer must survive: the function adds at the end and does not clear, so
// a caller who reuses a buffer for a new key has to empty it first.
TEST(TextFormsTest, NormalizeTextAppendsIntoAReusedBuffer) {
  std::string buffer = "x:";
  append_normalized_text(" 수학 Ⅰ ", buffer);
  EXPECT_EQ(buffer, "x:수학ⅰ");
}

TEST(TextFormsTest, FoldCaseKeepsWhiteSpaceAndMarks) {
  EXPECT_EQ(fold_case(" Kim Ⅰ-B\u00B7c "), " kim ⅰ-b\u00B7c ");
  EXPECT_EQ(fold_case("Straße"), "strasse");
  // The literals are split because a hex escape takes in every hex digit that follows; "\xFFB"
  // would be read as one escape.
  EXPECT_EQ(fold_case("a\xFF" "B"), "a\xEF\xBF\xBD" "b");  // a stray byte becomes U+FFFD
  EXPECT_EQ(fold_case(""), "");
}

// Only white space goes; hyphen, middle dot and upper case stay, so this result is not
// interchangeable with a normalize_text key.
TEST(TextFormsTest, WithoutWhitespaceDropsUnicodeBlanksAndKeepsCaseAndMarks) {
  EXPECT_EQ(without_whitespace(" 성 취\t도\u3000"), "성취도");
  EXPECT_EQ(without_whitespace("A-B\u00B7c\u00A0D"), "A-B\u00B7cD");
  EXPECT_EQ(without_whitespace(""), "");
}

// fold_case keeps every character (white space, marks, dashes) and folds
// the rest as utf8proc_map with UTF8PROC_CASEFOLD does, one code point at a
// time and in texts where stray bytes stand for U+FFFD.
TEST(TextFormsTest, FoldCaseFoldsEveryCodePointAndDropsNothing) {
  size_t mismatches = 0;
  // Unlike the normalize_text sweep, this one makes no exception for blanks and marks: each must
  // come out as the reference gives it.
  for (char32_t cp = 1; cp < 0x20000; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const std::string text = utf8_encode(std::u32string(1, cp));
    utf8proc_uint8_t* folded = nullptr;
    const utf8proc_ssize_t length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                                 static_cast<utf8proc_ssize_t>(text.size()), &folded, UTF8PROC_CASEFOLD);
    // A negative length is an error code. It has to be caught before the cast to size_t, which
    // would turn it into a huge size.
    ASSERT_GE(length, 0);
    const std::string expected(reinterpret_cast<const char*>(folded), static_cast<size_t>(length));
    std::free(folded);
    if (fold_case(text) != expected && ++mismatches < 10) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(cp) << " gives " << fold_case(text);
    }
  }
  EXPECT_EQ(mismatches, 0u);

  // Single code points cannot show how malformed input is handled within a text. Each bad byte
  // gives its own U+FFFD: the stray 0xFF gives one, the cut-off pair 0xE2 0x82 gives two.
  const struct {
    std::string text;
    std::string folded;
  } cases[] = {
      {" 김 Straße ", " 김 strasse "},
      {"A-B\u00B7C\u318DD", "a-b\u00B7c\u318Dd"},
      {"\uFF21\u3000\u2160", "\uFF41\u3000\u2170"},  // Ａ, ideographic space, Ⅰ
      {"x\xFFy\xE2\x82", "x\uFFFDy\uFFFD\uFFFD"},    // stray and cut-off bytes
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fold_case(c.text), c.folded) << c.text;
}

// Folding alone leaves "é" and "e" plus U+0301 apart; composing as well brings them to one form.
// Text that is not UTF-8 comes back unchanged, where fold_case would put in U+FFFD.
TEST(TextFormsTest, FoldCaseComposedGivesOneFormToCaseAndAccentVariants) {
  // "É" precomposed, "e" with a combining acute, upper and lower case.
  EXPECT_EQ(fold_case_composed("\u00C9T\u00C9"), "\u00E9t\u00E9");
  // Five code points go in and three come out, because each letter joins with the accent after it.
  EXPECT_EQ(fold_case_composed("E\u0301te\u0301"), "\u00E9t\u00E9");
  EXPECT_EQ(fold_case_composed("Result"), fold_case_composed("rESULT"));
  EXPECT_EQ(fold_case_composed("결과 Sheet"), "결과 sheet");
  EXPECT_EQ(fold_case_composed("bad\xFF"), "bad\xFF");  // not UTF-8: as given
}

// The number of code points stays the same for valid text, but the number of bytes need not:
// U+0130 takes two bytes, its lower case "i" one. This differs from fold_case, where U+0130
// becomes "i" plus U+0307.
TEST(TextFormsTest, LowerCaseMapsEachCodePointOneForOne) {
  const struct {
    std::string text;
    std::string lower;
  } cases[] = {
      {"MINI", "mini"},
      {"M\u0130N\u0130", "mini"},         // İ has the simple lower case i
      {"Stra\u00DFE", "stra\u00DFe"},     // ß stays (no folding to "ss")
      {"\uFF26\uFF35\uFF2C\uFF2C", "\uFF46\uFF55\uFF4C\uFF4C"},
      {" 전체 ", " 전체 "},
      {"a\xFF", "a\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(lower_case(c.text), c.lower) << c.text;
}

// After trimming, exactly one ASCII ".0" is cut, and only if everything before it is digits and
// there is at least one. This undoes the fraction that a number read as a double gains in its text
// form. Leading zeros stay, so "020101" and "20101" are different students.
TEST(TextFormsTest, StudentIdDropsATrailingPointZeroAfterDigitsOnly) {
  struct Case {
    Json value;
    const char* normal;
  } cases[] = {
      {Json("20101.0"), "20101"},
      {Json(" 20101.0 "), "20101"},
      {Json(20101.0), "20101"},
      {Json(20101), "20101"},
      {Json("020101"), "020101"},
      {Json("20101.00"), "20101.00"},
      {Json("20101.5"), "20101.5"},
      {Json(20101.5), "20101.5"},
      {Json(".0"), ".0"},
      {Json("a1.0"), "a1.0"},
      {Json("-1.0"), "-1.0"},
      {Json("２０１０１.0"), "２０１０１"},       // Unicode digits count as digits
      {Json("20101.０"), "20101.０"},
      {Json(nullptr), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_student_id_value(c.value), c.normal) << c.value.dump();
  EXPECT_EQ(normalize_student_id_value("20101.0"), "20101");
  // The named string keeps the bytes alive; a view into a temporary would dangle by the time it is
  // checked.
  const std::string padded = " 20101.0 ";
  EXPECT_EQ(normalize_student_id_view(padded), "20101");
  EXPECT_EQ(normalize_student_id_view(padded).data(), padded.data() + 1);  // a view, no copy
}

// The result is the grade followed by class and number, each padded to two digits: 2, 1, 5 gives 2
// 01 05. Grade 3 is accepted and 4 is not; class 0, class 100 and number 123 are refused too. One
// bad part makes the whole result empty rather than partial.
TEST(TextFormsTest, StudentNumbersComposeFromPartsWithinTheirRanges) {
  struct Case {
    const char* grade;
    const char* class_number;
    const char* number;
    const char* composed;
  } cases[] = {
      {"2", "1", "5", "20105"},   {"2", "10", "14", "21014"}, {" 2.0 ", "3", "7", "20307"},
      {"3", "99", "99", "39999"}, {"4", "1", "1", ""},        {"2", "0", "1", ""},
      {"2", "1", "x", ""},        {"1", "100", "1", ""},      {"1", "1", "123", ""},
      {"", "1", "1", ""},         {"-1", "1", "1", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compose_student_number(c.grade, c.class_number, c.number), c.composed)
        << c.grade << "/" << c.class_number << "/" << c.number;
  }
  // The parts may be of different JSON kinds, as long as each reads as a whole number; a null part
  // gives an empty result.
  EXPECT_EQ(compose_student_number(Json(2), Json(1.0), Json("5")), "20105");
  EXPECT_EQ(compose_student_number(Json(), Json(1), Json(5)), "");
  EXPECT_EQ(compose_student_number(int64_t{1}, int64_t{12}, int64_t{30}), "11230");
  EXPECT_EQ(compose_student_number(int64_t{10}, int64_t{11}, int64_t{23}), "");
}

// Digits are taken from the front: one for the grade, two for the class, the rest for the number,
// so "2105" is 2, 10, 5. Other characters are skipped, as in "2-12-05". A trailing ".0" must go
// before that, or "20524.0" would yield number 240 and the too short "105.0" would pass as four
// digits.
TEST(TextFormsTest, StudentNumbersDecomposeIntoGradeClassAndNumber) {
  struct Case {
    Json student_id;
    // When false, no parts are expected and the three numbers in the row are not looked at.
    bool read;
    int64_t grade, class_number, number;
  } cases[] = {
      {Json("20315"), true, 2, 3, 15},   {Json(10307), true, 1, 3, 7},      {Json("21014"), true, 2, 10, 14},
      {Json("2-12-05"), true, 2, 12, 5}, {Json("20524.0"), true, 2, 5, 24}, {Json(20524.0), true, 2, 5, 24},
      {Json("2105"), true, 2, 10, 5},    {Json("２０３１５"), true, 2, 3, 15},
      {Json("105"), false, 0, 0, 0},     {Json("105.0"), false, 0, 0, 0},   {Json("2학년"), false, 0, 0, 0},
      {Json(), false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const std::optional<StudentNumberParts> parts = decompose_student_number(c.student_id);
    ASSERT_EQ(parts.has_value(), c.read) << c.student_id.dump();
    if (!parts) continue;
    EXPECT_EQ(parts->grade, c.grade) << c.student_id.dump();
    EXPECT_EQ(parts->class_number, c.class_number) << c.student_id.dump();
    EXPECT_EQ(parts->number, c.number) << c.student_id.dump();
  }
  // Every number composed reads back as its parts.
  for (int64_t grade = 1; grade <= STUDENT_GRADE_MAX; ++grade) {
    // These values sit at the edges of one and two digits, where missing padding would shift the
    // digits of the parts behind.
    for (int64_t class_number : {1, 9, 10, 99}) {
      for (int64_t number : {1, 9, 10, 99}) {
        const std::optional<StudentNumberParts> parts =
            decompose_student_number(compose_student_number(grade, class_number, number));
        ASSERT_TRUE(parts.has_value());
        EXPECT_EQ(std::make_tuple(parts->grade, parts->class_number, parts->number),
                  std::make_tuple(grade, class_number, number));
      }
    }
  }
  // Grade 2 and class 03 leave a number of 41 digits, which is held at the int64_t maximum instead
  // of wrapping round or failing.
  EXPECT_EQ(decompose_student_number("2031" + std::string(40, '9'))->number, std::numeric_limits<int64_t>::max());
}

// The signs '/' and ':' are the ASCII neighbours of '0' and '9' and catch a range that is one too
// wide. The mathematical digits run without a gap from U+1D7CE, so the value is the offset modulo
// 10: U+1D7D9 is 11 further on and gives 1, U+1D7FF is 49 further on and gives 9.
TEST(TextFormsTest, UnicodeDigitsOfAnyScriptHaveTheirValue) {
  struct Case {
    char32_t code_point;
    int value;
  } cases[] = {
      {U'0', 0},      {U'7', 7},       {U'\u0663', 3},  // Arabic-Indic three
      {U'\uFF13', 3},                                   // full-width three
      {U'\u096F', 9},                                   // Devanagari nine
      {U'\U0001D7CE', 0}, {U'\U0001D7D9', 1}, {U'\U0001D7FF', 9},  // five sets of mathematical digits in a row
      {U'\u00B2', -1},                                  // superscript two is not a decimal digit
      {U'\u2463', -1},                                  // circled four neither
      {U'\u4E09', -1},                                  // nor 三
      {U'a', -1},     {U'/', -1},      {U':', -1},
  };
  for (const Case& c : cases) EXPECT_EQ(unicode_digit_value(c.code_point), c.value) << std::hex << static_cast<uint32_t>(c.code_point);
}

// The whole trimmed text must be a number with a digit on at least one side of the point. The
// fraction is cut towards zero, so "-3.9" is -3. Too small an exponent yields 0, while a value
// outside int64_t, such as 9.3e18, yields nullopt.
TEST(TextFormsTest, WholeNumberReadingParsesDecimalsAndTruncates) {
  struct Case {
    const char* text;
    // Optional, because 0 is a proper result ("-0.5") and must differ from text that is no number.
    std::optional<int64_t> value;
  } cases[] = {
      {"3", 3},
      {"3.9", 3},
      {"-3.9", -3},
      {"-0.5", 0},
      {"2e1", 20},
      {"1.5E2", 150},
      {"2.5e-1", 0},
      {" \u3000 7 \t", 7},
      {"+4", 4},
      {".5", 0},
      {"5.", 5},
      {"００３", 3},
      {"٣.٥", 3},
      {"1e-400", 0},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9.3e18", std::nullopt},
      {"1e400", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"abc", std::nullopt},
      {"1,000", std::nullopt},
      {"1_000", std::nullopt},
      {"0x10", std::nullopt},
      {"1 2", std::nullopt},
      {".", std::nullopt},
      {"e5", std::nullopt},
      {".e5", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"1e+-2", std::nullopt},
      {"--1", std::nullopt},
      {"+", std::nullopt},
      {"3학년", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read_whole_number(c.text), c.value) << c.text;
}

// Booleans are not taken as 1 or 0, and values beyond int64_t are refused instead of wrapped.
TEST(TextFormsTest, WholeNumberReadingOfJsonValues) {
  EXPECT_EQ(read_whole_number(Json(5)), 5);
  EXPECT_EQ(read_whole_number(Json(5.9)), 5);
  EXPECT_EQ(read_whole_number(Json(-5.9)), -5);
  EXPECT_EQ(read_whole_number(Json("5.9")), 5);
  EXPECT_EQ(read_whole_number(Json(std::numeric_limits<uint64_t>::max())), std::nullopt);
  EXPECT_EQ(read_whole_number(Json(1e300)), std::nullopt);
  EXPECT_EQ(read_whole_number(Json(std::nan(""))), std::nullopt);
  EXPECT_EQ(read_whole_number(Json(true)), std::nullopt);
  EXPECT_EQ(read_whole_number(Json(nullptr)), std::nullopt);
}

// Stricter than read_whole_number: a point or an exponent is refused even if the value is whole.
// The minimum has no positive counterpart in int64_t, so reading the digits as a positive int64_t
// and negating afterwards would fail on it.
TEST(TextFormsTest, IntegerTextIsSignAndDigitsOnly) {
  struct Case {
    const char* text;
    std::optional<int64_t> value;
  } cases[] = {
      {" 12 ", 12},  {"+3", 3},   {"-3", -3},   {"０３", 3},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"1.0", std::nullopt}, {"1e2", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},
      {"- 1", std::nullopt}, {"1 1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read_integer_text(c.text), c.value) << c.text;
}

// Positions are checked as well as contents, so inserting or moving an alias ahead of these places
// makes the test fail.
TEST(TextFormsTest, AliasListsKeepTheirPriorityOrder) {
  EXPECT_EQ(ID_CANDIDATES.front(), "학번");
  EXPECT_EQ(ID_CANDIDATES.back(), "student_id");
  EXPECT_EQ(NUMBER_CANDIDATES[3], "번");
  EXPECT_EQ(UNIV_CANDIDATES[1], "진학희망대학");
  EXPECT_EQ(normalize_text(ID_CANDIDATES[2]), normalize_text(ID_CANDIDATES[1]));  // 학생 번호 = 학생번호
}

// A run of separators counts as one cut and leaves no empty courses, the pieces are trimmed, and
// repeats are kept. A value that is not a string is split in its text form, so 3.5 gives one
// course.
TEST(TextFormsTest, SplitCoursesCutsAtRunsOfSeparators) {
  struct Case {
    Json value;
    std::vector<std::string> courses;
  } cases[] = {
      {Json("문학, 대수 / 영어Ⅰ|"), {"문학", "대수", "영어Ⅰ"}},
      {Json("a;;b\n\nc"), {"a", "b", "c"}},
      {Json("a\r\nb"), {"a", "b"}},
      {Json(" 물리학Ⅰ ,물리학Ⅰ"), {"물리학Ⅰ", "물리학Ⅰ"}},
      {Json("국어，수학"), {"국어，수학"}},           // a full-width comma does not cut
      {Json("기술·가정\t화학"), {"기술·가정\t화학"}},  // nor does a tab
      {Json(" , ; | "), {}},
      {Json(""), {}},
      {Json(nullptr), {}},
      {Json(3.5), {"3.5"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_courses(c.value), c.courses) << c.value.dump();
  // The extra parentheses keep the macro from treating the comma between the braces as the start
  // of another argument.
  EXPECT_EQ(split_courses("문학/대수"), (std::vector<std::string>{"문학", "대수"}));
}

// The key is the normalized text, the value the trimmed one. "수학 Ⅰ" and " 수학Ⅰ " share a key, so
// the second replaces the display form but keeps the first place; empty, null and blank items are
// skipped, and six items leave two entries.
TEST(TextFormsTest, CourseMapKeepsFirstOrderAndLaterDisplayForm) {
  CourseMap map = normalize_course_map(Json::parse(R"(["수학 Ⅰ", "국어", "", null, " 수학Ⅰ ", "  "])"));
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.entries()[0], (CourseMap::Entry{"수학ⅰ", "수학Ⅰ"}));
  EXPECT_EQ(map.entries()[1], (CourseMap::Entry{"국어", "국어"}));
  ASSERT_NE(map.find("수학ⅰ"), nullptr);
  EXPECT_EQ(*map.find("수학ⅰ"), "수학Ⅰ");
  EXPECT_FALSE(map.contains("수학Ⅰ"));  // keys are comparison forms
  // Sorted by key, "국어" would come first, so this also shows that the JSON keeps the order of the
  // entries.
  EXPECT_EQ(map.to_json().dump(), R"({"수학ⅰ":"수학Ⅰ","국어":"국어"})");

  CourseMap from_texts = normalize_course_map(std::vector<std::string>{"Ａ-1", "ａ1"});
  ASSERT_EQ(from_texts.size(), 1u);
  EXPECT_EQ(from_texts.entries()[0], (CourseMap::Entry{"ａ1", "ａ1"}));
}

// There is no zero digit: the last letter is index % 26, and the rest continues with index / 26 -
// 1. For 16383 that gives 3 (D), then 629, which gives 5 (F), then 23 (X). XFD is the last column
// of an Excel sheet.
TEST(TextFormsTest, ExcelColumnLabelsAreBijectiveBase26) {
  struct Case {
    size_t index;
    const char* label;
  } cases[] = {{0, "A"}, {1, "B"}, {25, "Z"}, {26, "AA"}, {51, "AZ"}, {52, "BA"},
               {701, "ZZ"}, {702, "AAA"}, {16383, "XFD"}};
  for (const Case& c : cases) EXPECT_EQ(excel_column_label(c.index), c.label) << c.index;
}

}  // namespace
}  // namespace agent
