#include "agent/platform/spreadsheet/cell_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace agent::platform::spreadsheet {
namespace {

TEST(SpreadsheetCellText, NumberTextIsWholeOrShortestRoundTrip) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {20101, "20101"},
      {20101.0, "20101"},
      {-3, "-3"},
      {-0.0, "0"},
      {0.1, "0.1"},
      {3.5, "3.5"},
      {-2.25, "-2.25"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-05, "1e-05"},
      {1.5e-07, "1.5e-07"},
      {-1e-05, "-1e-05"},
      {0.0001, "0.0001"},           // the exponent form starts below 1e-4
      {0.00012345, "0.00012345"},
      {123456789012.5, "123456789012.5"},
      {1e15 + 0.5, "1000000000000000.5"},
      {1e20, "100000000000000000000"},  // integral: whole digits, never 1e+20
      {std::ldexp(1.0, 70), "1180591620717411303424"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {std::numeric_limits<double>::quiet_NaN(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(number_text(c.value), c.text) << c.text;
}

// The readers keep a stored number text as it is when is_number_text says
// so; that shortcut must never give another text than number_text would.
TEST(SpreadsheetCellText, StoredNumberTextIsKeptOnlyWhereNumberTextGivesItBack) {
  const struct {
    const char* stored;
    bool kept;
  } cases[] = {
      {"20101", true},   {"-3", true},         {"0", true},          {"2.25", true},
      {"0.5", true},     {"-0.5", true},       {"0.0001", true},     {"0.00012345", true},
      {"123456789012345", true},               {"12345678901234.5", true},
      {"-0", false},     {"007", false},       {"1.50", false},      {"1.", false},
      {".5", false},     {"+1", false},        {"1e5", false},       {"0.00001", false},
      {"1234567890123456", false},             {"0.1000000000000000055", false},
      {"", false},       {"-", false},         {" 1", false},        {"1,5", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_number_text(c.stored), c.kept) << c.stored;

  // Every text the shortcut keeps, among many forms of many numbers.
  std::mt19937_64 random(20240301);
  std::uniform_real_distribution<double> unit(0, 1);
  size_t kept = 0;
  for (int n = 0; n < 20000; ++n) {
    const int scale = static_cast<int>(random() % 24) - 7;
    double value = unit(random) * std::pow(10.0, scale);
    if (n % 3 == 0) value = std::round(value * 4) / 4;
    if (n % 2 == 0) value = -value;
    std::vector<std::string> forms = {number_text(value)};
    char buffer[64];
    for (int precision = 1; precision <= 17; ++precision) {
      std::snprintf(buffer, sizeof buffer, "%.*g", precision, value);
      forms.emplace_back(buffer);
      std::snprintf(buffer, sizeof buffer, "%.*f", precision % 8, value);
      forms.emplace_back(buffer);
    }
    for (const std::string& form : forms) {
      if (!is_number_text(form)) continue;
      ++kept;
      double parsed = 0;
      const auto result = std::from_chars(form.data(), form.data() + form.size(), parsed);
      ASSERT_EQ(result.ptr, form.data() + form.size()) << form;
      ASSERT_EQ(number_text(parsed), form) << form;
    }
  }
  EXPECT_GT(kept, 100000u);  // the shortcut is taken, not just never wrong
}

TEST(SpreadsheetCellText, NumberStylesOfFormats) {
  EXPECT_EQ(builtin_number_style(0), NumberStyle::plain);
  EXPECT_EQ(builtin_number_style(14), NumberStyle::date);
  EXPECT_EQ(builtin_number_style(22), NumberStyle::date);
  EXPECT_EQ(builtin_number_style(20), NumberStyle::time_of_day);
  EXPECT_EQ(builtin_number_style(31), NumberStyle::date);  // Korean yyyy"년" mm"월" dd"일"
  EXPECT_EQ(builtin_number_style(49), NumberStyle::plain);  // @, text

  const struct {
    const char* code;
    NumberStyle style;
  } codes[] = {
      {"General", NumberStyle::plain},
      {"0.00", NumberStyle::plain},
      {"#,##0\"원\"", NumberStyle::plain},
      {"0\"일\"", NumberStyle::plain},              // d inside quotes
      {"[Red]0.0;[Blue]-0.0", NumberStyle::plain},  // d and e inside brackets
      {"0_)", NumberStyle::plain},
      {"\\d0", NumberStyle::plain},                 // escaped d
      {"yyyy-mm-dd", NumberStyle::date},
      {"yyyy\"년\" m\"월\" d\"일\"", NumberStyle::date},
      {"[$-412]yyyy-mm-dd hh:mm", NumberStyle::date},
      {"mmm", NumberStyle::date},
      {"h:mm", NumberStyle::time_of_day},
      {"[h]:mm:ss", NumberStyle::time_of_day},
      {"hh:mm AM/PM", NumberStyle::time_of_day},
  };
  for (const auto& c : codes) EXPECT_EQ(format_code_style(c.code), c.style) << c.code;
}

TEST(SpreadsheetCellText, SerialDates) {
  const struct {
    double serial;
    NumberStyle style;
    bool date1904;
    const char* text;
  } cases[] = {
      {45352, NumberStyle::date, false, "2024-03-01"},
      {45352.354166666664, NumberStyle::date, false, "2024-03-01 08:30:00"},
      {0.354166666666667, NumberStyle::time_of_day, false, "08:30:00"},
      {45352.5, NumberStyle::time_of_day, false, "2024-03-01 12:00:00"},
      {1, NumberStyle::date, false, "1900-01-01"},
      {59, NumberStyle::date, false, "1900-02-28"},
      {60, NumberStyle::date, false, "1900-02-29"},
      {61, NumberStyle::date, false, "1900-03-01"},
      {0, NumberStyle::date, true, "1904-01-01"},
      {43890, NumberStyle::date, true, "2024-03-01"},
      {2958465, NumberStyle::date, false, "9999-12-31"},
      {2958466, NumberStyle::date, false, "2958466"},  // past any date: the number
      {-1, NumberStyle::date, false, "-1"},
      {45352, NumberStyle::plain, false, "45352"},
  };
  for (const auto& c : cases) EXPECT_EQ(serial_date_text(c.serial, c.style, c.date1904), c.text) << c.text;
}

TEST(SpreadsheetCellText, IsoDates) {
  EXPECT_EQ(iso_date_text("2024-03-01T00:00:00Z"), "2024-03-01");
  EXPECT_EQ(iso_date_text("2024-03-01T08:30:00.000"), "2024-03-01 08:30:00");
  EXPECT_EQ(iso_date_text("2024-03-01"), "2024-03-01");
  EXPECT_EQ(iso_date_text("08:30:15"), "08:30:15");
  EXPECT_EQ(iso_date_text("2024-13-01"), "2024-13-01");  // not a date: as stored
  EXPECT_EQ(iso_date_text("어제"), "어제");
}

TEST(SpreadsheetCellText, OoxmlEscapes) {
  const struct {
    const char* stored;
    const char* text;
  } cases[] = {
      {"줄_x000D_바꿈", "줄\r바꿈"},
      {"_x0041__x0042_", "AB"},
      {"_x005F_x0041_", "_x0041_"},     // the escaped underscore keeps the rest literal
      {"_xD83D__xDE00_", "\xF0\x9F\x98\x80"},  // a surrogate pair
      {"_xD83D_", "\xEF\xBF\xBD"},       // a lone surrogate
      {"_x12G4_", "_x12G4_"},            // not hex: no escape
      {"_x004", "_x004"},
      {"snake_x_case", "snake_x_case"},
  };
  for (const auto& c : cases) {
    std::string text = c.stored;
    decode_ooxml_escapes(text);
    EXPECT_EQ(text, c.text) << c.stored;
  }
}

}  // namespace
}  // namespace agent::platform::spreadsheet
