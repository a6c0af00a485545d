// Cell texts shared by the xlsx and xls readers.
//
// Both readers turn stored values into the texts described in
// workbook_reader.h through these functions, so the two formats cannot drift
// apart. Internal to the spreadsheet readers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace agent::platform::spreadsheet {

// The text of a number cell: integral values as whole decimals without
// fraction or exponent (20101, -3, 0 for -0.0), other values as the shortest
// text that reads back as the same double, with an exponent below 1e-4
// ("3.5", "0.1", "1e-05"). NaN gives the empty text; infinities "inf"/"-inf".
std::string number_text(double value);

// Whether `stored`, the text of a number as a file stores it, already is
// number_text of the number it reads as, so that a reader may keep it as it
// is instead of parsing and printing it again. True for plain decimals of at
// most 15 significant digits without leading zeros, trailing fraction zeros
// or exponent, at least 1e-4 in magnitude ("20101", "-3", "2.25", "0.0001"):
// such a decimal survives the trip through a double unchanged (15 is
// DBL_DIG), and number_text prints it in this very form. False for every
// other text, which then takes the slow path.
bool is_number_text(std::string_view stored);

// How a number format shows a number.
enum class NumberStyle { plain, date, time_of_day };

// The style of a built-in number format id (0-163). Ids 14-22 and 45-47 are
// the international dates and times; 27-36 and 50-58 are the East Asian
// (Korean among them) date formats that Excel writes without a format code.
NumberStyle builtin_number_style(uint32_t format_id);

// The style of a format code: a date when it has y, m, d, h or s outside
// quoted text, escapes and [brackets]; a time of day when only h, m and s.
NumberStyle format_code_style(std::string_view code);

// The text of a serial date-time: "2024-03-01", "2024-03-01 08:30:00", or
// "08:30:00" for a time of day below one day. Serials outside 0..9999-12-31
// fall back to number_text. `date1904` picks the 1904 date system.
std::string serial_date_text(double serial, NumberStyle style, bool date1904);

// An ISO 8601 date-time text as xlsx t="d" cells store it, in the form of
// serial_date_text; a text not of that form is returned unchanged.
std::string iso_date_text(std::string_view text);

// Decodes the _xHHHH_ escapes of OOXML strings in place (a UTF-16 code unit
// each; _x005F_ stands for the underscore that would start an escape).
void decode_ooxml_escapes(std::string& text);

// Appends the code point to UTF-8 text; invalid code points become U+FFFD.
void append_utf8(std::string& out, uint32_t code_point);

}  // namespace agent::platform::spreadsheet
