#include "agent/analyzer/ai/anonymizers.h"

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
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

// Groups of the contact pattern, in the order of its alternatives: at one
// position a registration number wins over a mobile number inside it.
enum Group { REGISTRATION = 1, PHONE = 2, EMAIL = 3 };

std::string contact_alternatives() {
  return "(" + std::string(REGISTRATION_PATTERN) + ")|(" + std::string(PHONE_PATTERN) + ")|(" +
         std::string(EMAIL_PATTERN) + ")";
}

const platform::Regex& contact_regex() {
  static const platform::Regex regex(contact_alternatives());
  return regex;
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

// Student numbers and names are found by hand rather than by one pattern of
// alternatives: a year group's 600 names with the gaps allowed inside them
// make a pattern larger than PCRE2 compiles, and a table look-up per position
// is faster besides. The rules are those of the patterns
//   (?<!\d)NUMBER(?:\.0)?(?!\d)        numbers, longest first
//   N[gap]*A[gap]*M[gap]*E             names in comparison form, longest first
// with the contact details of contact_regex() taking the place where they
// start first.
struct TextAnonymizer::Rep {
  struct Node {
    std::unordered_map<char32_t, size_t> next;
    bool terminal = false;
  };
  // Own copies of what the replacements need, so that the maps that made
  // this anonymiser may move.
  std::unordered_map<std::string, std::string> numbers;  // number -> token
  std::unordered_map<std::string, std::string> name_replacements;  // comparison form -> token or marker
  std::vector<size_t> number_lengths;  // longest first
  std::vector<Node> names{Node{}};    // a trie over comparison forms; 0 is the root

  void add_name(std::string_view form) {
    size_t node = 0;
    const char* at = form.data();
    const char* end = at + form.size();
    while (at < end) {
      size_t length = 0;
      const char32_t cp = utf8_decode_at(at, end, length);
      at += length;
      auto found = names[node].next.find(cp);
      if (found == names[node].next.end()) {
        names.push_back(Node{});
        found = names[node].next.emplace(cp, names.size() - 1).first;
      }
      node = found->second;
    }
    names[node].terminal = true;
  }

  // The known number that starts at `at` (preceded by no digit) and where
  // its match ends, a ".0" written after it included; nullptr when none does.
  const std::string* number_at(std::string_view text, size_t at, size_t& match_end) const {
    for (size_t length : number_lengths) {
      if (at + length > text.size()) continue;
      const auto found = numbers.find(std::string(text.substr(at, length)));
      if (found == numbers.end()) continue;
      const size_t end = at + length;
      if (text.compare(end, 2, ".0") == 0 && !digit_at(text, end + 2)) {
        match_end = end + 2;
        return &found->second;
      }
      if (!digit_at(text, end)) {
        match_end = end;
        return &found->second;
      }
    }
    return nullptr;
  }

  // The end of the longest name that starts at `at`, or 0.
  size_t name_end(std::string_view text, size_t at) const {
    size_t node = 0, best = 0, pos = at;
    const char* end = text.data() + text.size();
    while (pos < text.size()) {
      size_t length = 0;
      const char32_t cp = utf8_decode_at(text.data() + pos, end, length);
      if (node != 0 && is_name_gap(cp)) {
        pos += length;
        continue;
      }
      const auto found = names[node].next.find(fold(std::string_view(text.data() + pos, length), cp));
      if (found == names[node].next.end()) break;
      node = found->second;
      pos += length;
      if (names[node].terminal) best = pos;
    }
    return best;
  }

  static bool digit_at(std::string_view text, size_t at) {
    if (at >= text.size()) return false;
    size_t length = 0;
    return unicode_digit_value(utf8_decode_at(text.data() + at, text.data() + text.size(), length)) >= 0;
  }
  static bool is_name_gap(char32_t cp) { return cp == U'-' || cp == 0x00B7 || cp == 0x318D || is_unicode_whitespace(cp); }
  static char32_t fold(std::string_view character, char32_t cp) {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp - 'A' + 'a' : cp;
    if (cp >= 0xAC00 && cp <= 0xD7A3) return cp;  // Hangul syllables have no case
    const std::string folded = normalize_text(character);
    if (folded.empty()) return cp;
    size_t length = 0;
    return utf8_decode_at(folded.data(), folded.data() + folded.size(), length);
  }
};

TextAnonymizer::TextAnonymizer(const StudentTokenMaps& maps) : rep_(std::make_unique<Rep>()) {
  std::set<size_t> lengths;
  for (const std::string& token : maps.tokens()) {
    const TokenStudent* student = maps.student(token);
    if (maps.token_for_number(student->student_id) == token &&
        rep_->numbers.emplace(student->student_id, token).second) {
      lengths.insert(student->student_id.size());
    }
    const std::string name = normalize_text(student->name);
    if (name.empty() || rep_->name_replacements.count(name) != 0) continue;
    const std::vector<std::string>* tokens = maps.tokens_for_name(name);
    rep_->name_replacements[name] =
        tokens != nullptr && tokens->size() == 1 ? tokens->front() : std::string(SHARED_NAME_REMOVED);
    rep_->add_name(name);
  }
  rep_->number_lengths.assign(lengths.rbegin(), lengths.rend());
}

TextAnonymizer::~TextAnonymizer() = default;

std::string TextAnonymizer::anonymize(std::string_view text) const {
  const platform::Regex& contacts = contact_regex();
  std::string out;
  out.reserve(text.size() + 16);
  size_t pos = 0, copied = 0;
  std::optional<platform::Regex::Match> contact = contacts.find(text, 0);
  bool after_digit = false;
  const char* end = text.data() + text.size();
  while (pos < text.size()) {
    if (contact && contact->end > contact->begin && contact->begin == pos) {
      out.append(text.substr(copied, pos - copied));
      out += replace_contact(text, *contact);
      pos = copied = contact->end;
      after_digit = pos > 0 && Rep::digit_at(text, pos - 1);
      contact = contacts.find(text, pos);
      continue;
    }
    size_t length = 0;
    const char32_t cp = utf8_decode_at(text.data() + pos, end, length);
    const bool is_digit = unicode_digit_value(cp) >= 0;
    size_t found = 0;
    std::string replacement;
    if (is_digit && !after_digit && !rep_->numbers.empty()) {
      if (const std::string* token = rep_->number_at(text, pos, found)) replacement = *token;
    }
    if (found == 0 && !Rep::is_name_gap(cp)) {
      found = rep_->name_end(text, pos);
      if (found != 0) {
        const auto named = rep_->name_replacements.find(normalize_text(text.substr(pos, found - pos)));
        replacement = named != rep_->name_replacements.end() ? named->second : std::string(SHARED_NAME_REMOVED);
      }
    }
    if (found != 0) {
      out.append(text.substr(copied, pos - copied));
      out += replacement;
      pos = copied = found;
      after_digit = Rep::digit_at(text, pos - 1);
      if (contact && contact->begin < pos) contact = contacts.find(text, pos);
      continue;
    }
    after_digit = is_digit;
    pos += length;
  }
  out.append(text.substr(copied));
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
