// The text and number forms that every part of the PDF report prints values
// through. Result rows hold texts, numbers, booleans, nulls and JSON text in
// any mix (hand-edited or produced by different engine versions); these
// functions read all of them the same way and never fail. They stand on the
// agent's text forms: the report splits course lists with split_courses and
// compares course names with normalize_text, of the text it prints.
#pragma once

#include <string>
#include <string_view>

#include "agent/core/json.h"

namespace agent::pdf {

// The printed text of a value: its display_text, except that a float is
// written as a spreadsheet cell shows it (number_cell_text): a whole number
// has no decimal part (2024, also for 2024.0), other numbers their shortest
// form (7.5). Null and NaN give "", a boolean "True" or "False", arrays and
// objects their one-line JSON.
std::string pdf_text(const Json& value);

// A value read as a number: null 0; numbers as they are (booleans 1 and 0,
// NaN 0); anything else as text, commas removed, the first run of an
// optional minus, digits and an optional fraction ("12학점" 12, "1,234" 1234,
// "-" 0).
double number_value(const Json& value);

// number_value without decimals when whole ("8"), else rounded to one digit
// after the point, ties to even on the exact double ("7.5"; 3.25 as "3.2").
std::string display_number(const Json& value);
std::string display_number(double value);

// An object (resp. array) as it is, or JSON text holding one; anything else
// gives an empty object (resp. array).
Json parse_dictionary(const Json& value);
Json parse_list(const Json& value);

// Paragraph markup of a value: its pdf_text escaped so that it prints
// literally, line feeds kept as line breaks; "-" when the text is empty.
std::string paragraph_markup(const Json& value);

// `markup` in a colour of its own ("#RRGGBB").
std::string coloured(std::string_view markup, std::string_view hex_colour);

// `markup` at a font size of its own, in points.
std::string sized(std::string_view markup, double points);

}  // namespace agent::pdf
