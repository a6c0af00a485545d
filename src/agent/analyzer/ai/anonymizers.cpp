#include "agent/analyzer/ai/anonymizers.h"

#include <algorithm>
#include <vector>

#include "agent/analyzer/ai/student_tokens.h"
#include "agent/core/text_forms.h"
#include "agent/core/utf8.h"
#include "agent/platform/regex.h"

namespace agent::analyzer {
namespace {

// Digit runs are matched whole, so a number is never found inside a longer
// one, nor next to Hangul where \b would not see a boundary.
constexpr std::string_view REGISTRATION_PATTERN = R"((?<!\d)\d{6}[-\s]?[1-4]\d{6}(?!\d))";
constexpr std::string_view PHONE_PATTERN = R"(01[016789][-\s]?\d{3,4}[-\s]?\d{4})";
constexpr std::string_view EMAIL_PATTERN = R"([\w.+-]+@[\w.-]+\.[A-Za-z]{2,})";

// Groups of the combined pattern, in the order of its alternatives: at one
// position a registration number wins over a mobile number inside it.
enum Group { REGISTRATION = 1, PHONE = 2, EMAIL = 3, NUMBER = 4, NAME = 5 };

// Characters a comparison form leaves out, allowed between the letters of a
// name as written ("김 솔", "김-솔").
constexpr std::string_view NAME_GAP = R"([\s\x{00B7}\x{318D}\-]*)";

std::string contact_alternatives() {
  return "(" + std::string(REGISTRATION_PATTERN) + ")|(" + std::string(PHONE_PATTERN) + ")|(" +
         std::string(EMAIL_PATTERN) + ")";
}

const platform::Regex& contact_regex() {
  static const platform::Regex regex(contact_alternatives());
  return regex;
}

std::string name_pattern(std::string_view normalized_name) {
  std::string pattern;
  const char* at = normalized_name.data();
  const char* end = at + normalized_name.size();
  bool first = true;
  while (at < end) {
    size_t length = 0;
    utf8_decode_at(at, end, length);
    if (!first) pattern += NAME_GAP;
    pattern += platform::Regex::escape(std::string_view(at, length));
    first = false;
    at += length;
  }
  return pattern;
}

bool by_length_then_text(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() > b.size();
  return a < b;
}

std::string replace_contact(std::string_view text, const platform::Regex::Match& match) {
  (void)text;
  switch (match.group) {
    case REGISTRATION: return std::string(REGISTRATION_REMOVED);
    case PHONE: return std::string(PHONE_REMOVED);
    default: return std::string(EMAIL_REMOVED);
  }
}

}  // namespace

struct TextAnonymizer::Rep {
  const StudentTokenMaps* maps = nullptr;
  std::unique_ptr<platform::Regex> regex;
};

TextAnonymizer::TextAnonymizer(const StudentTokenMaps& maps) : rep_(std::make_unique<Rep>()) {
  rep_->maps = &maps;
  std::vector<std::string> numbers;
  std::vector<std::string> names;
  for (const std::string& token : maps.tokens()) {
    const TokenStudent* student = maps.student(token);
    if (maps.token_for_number(student->student_id) == token) numbers.push_back(student->student_id);
    const std::string name = normalize_text(student->name);
    if (!name.empty()) names.push_back(name);
  }
  std::sort(numbers.begin(), numbers.end(), by_length_then_text);
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  std::sort(names.begin(), names.end(), by_length_then_text);
  names.erase(std::unique(names.begin(), names.end()), names.end());

  std::string pattern = contact_alternatives();
  pattern += "|(";
  if (numbers.empty()) {
    pattern += "(*FAIL)";
  } else {
    pattern += R"((?<!\d)(?:)";
    for (size_t i = 0; i < numbers.size(); ++i) {
      if (i > 0) pattern += '|';
      pattern += platform::Regex::escape(numbers[i]);
    }
    pattern += R"()(?:\.0)?(?!\d))";
  }
  pattern += ")|(";
  if (names.empty()) {
    pattern += "(*FAIL)";
  } else {
    for (size_t i = 0; i < names.size(); ++i) {
      if (i > 0) pattern += '|';
      pattern += name_pattern(names[i]);
    }
  }
  pattern += ")";
  rep_->regex = std::make_unique<platform::Regex>(pattern, platform::Regex::Options{.caseless = true});
}

TextAnonymizer::~TextAnonymizer() = default;

std::string TextAnonymizer::anonymize(std::string_view text) const {
  std::string out;
  size_t copied = 0;
  while (copied < text.size()) {
    const std::optional<platform::Regex::Match> match = rep_->regex->find(text, copied);
    if (!match || match->end == match->begin) break;
    out.append(text.substr(copied, match->begin - copied));
    const std::string_view found = text.substr(match->begin, match->end - match->begin);
    if (match->group == NUMBER) {
      std::string_view number = found;
      if (number.size() > 2 && number.substr(number.size() - 2) == ".0") number.remove_suffix(2);
      out += rep_->maps->token_for_number(number);
    } else if (match->group == NAME) {
      const std::vector<std::string>* tokens = rep_->maps->tokens_for_name(normalize_text(found));
      if (tokens != nullptr && tokens->size() == 1) {
        out += tokens->front();
      } else {
        out += SHARED_NAME_REMOVED;
      }
    } else {
      out += replace_contact(text, *match);
    }
    copied = match->end;
  }
  out.append(text.substr(std::min(copied, text.size())));
  return out;
}

std::string anonymize_text_for_ai(std::string_view value, const StudentTokenMaps& maps) {
  const std::string text = display_text(value);
  if (text.empty()) return text;
  return maps.text_anonymizer().anonymize(text);
}

std::string anonymize_text_for_ai(const Json& value, const StudentTokenMaps& maps) {
  return anonymize_text_for_ai(display_text(value), maps);
}

std::string redact_contact_details(std::string_view text) {
  const platform::Regex& regex = contact_regex();
  std::string out;
  size_t copied = 0;
  while (copied < text.size()) {
    const std::optional<platform::Regex::Match> match = regex.find(text, copied);
    if (!match || match->end == match->begin) break;
    out.append(text.substr(copied, match->begin - copied));
    out += replace_contact(text, *match);
    copied = match->end;
  }
  out.append(text.substr(std::min(copied, text.size())));
  return out;
}

std::string anonymize_completed_structure_value(std::string_view value, const StudentTokenMaps& maps) {
  static const platform::Regex whole_phone(PHONE_PATTERN);
  static const platform::Regex whole_registration(R"(\d{6}[-\s]?[1-4]\d{6})");
  static const platform::Regex whole_email(R"([^@\s]+@[^@\s]+\.[^@\s]+)");

  const std::string text = display_text(value);
  if (text.empty()) return text;
  std::string token = maps.token_for_number(normalize_student_id_value(text));
  if (!token.empty()) return token;
  if (const std::vector<std::string>* tokens = maps.tokens_for_name(normalize_text(text))) {
    return tokens->size() == 1 ? tokens->front() : std::string(NAME_REDACTED);
  }
  if (whole_phone.matches_whole(text)) return std::string(PHONE_REDACTED);
  if (whole_registration.matches_whole(text)) return std::string(ID_REDACTED);
  if (whole_email.matches_whole(text)) return std::string(EMAIL_REDACTED);
  return utf8_prefix(redact_contact_details(text), STRUCTURE_VALUE_MAX_CHARS);
}

std::string anonymize_completed_structure_value(const Json& value, const StudentTokenMaps& maps) {
  return anonymize_completed_structure_value(display_text(value), maps);
}

}  // namespace agent::analyzer
