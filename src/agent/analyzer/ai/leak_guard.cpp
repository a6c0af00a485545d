#include "agent/analyzer/ai/leak_guard.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "agent/analyzer/ai/ai_prompt.h"
#include "agent/core/text_forms.h"
#include "agent/core/text_lists.h"

namespace agent::analyzer {
namespace {

// Substrings of a few known lengths looked up in one table: the same answer
// as searching every key on its own, in one pass over the text.
class KeySearch {
 public:
  void add(const std::string& key, const std::string& leak) {
    if (key.empty()) return;
    auto [entry, fresh] = keys_.try_emplace(key);
    entry->second.push_back(leak);
    if (fresh) lengths_.insert(key.size());
    first_bytes_[static_cast<unsigned char>(key[0])] = true;
  }

  bool empty() const { return keys_.empty(); }

  // Every key that occurs in `text` starting at a code-point boundary.
  void search(std::string_view text, std::set<std::string>& leaks) const {
    if (keys_.empty()) return;
    for (size_t at = 0; at < text.size(); ++at) {
      const auto byte = static_cast<unsigned char>(text[at]);
      if ((byte & 0xC0) == 0x80 || !first_bytes_[byte]) continue;
      for (size_t length : lengths_) {
        if (at + length > text.size()) continue;
        const auto found = keys_.find(text.substr(at, length));
        if (found != keys_.end()) leaks.insert(found->second.begin(), found->second.end());
      }
    }
  }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };
  std::unordered_map<std::string, std::vector<std::string>, Hash, std::equal_to<>> keys_;
  std::set<size_t> lengths_;
  bool first_bytes_[256] = {};
};

// The text with every student token masked.
std::string mask_tokens(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    const size_t found = text.find("STU_", at);
    if (found == std::string_view::npos) break;
    bool token = found + 12 <= text.size();
    for (size_t i = found + 4; token && i < found + 12; ++i) {
      const char c = text[i];
      token = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    }
    out.append(text.substr(at, found - at));
    if (token) {
      out += "<STUDENT_TOKEN>";
      at = found + 12;
    } else {
      out += "STU_";
      at = found + 4;
    }
  }
  out.append(text.substr(std::min(at, text.size())));
  return out;
}

}  // namespace

struct StudentLeakGuard::Rep {
  KeySearch numbers;
  KeySearch names;
};

StudentLeakGuard::StudentLeakGuard(const Json& student_records) : rep_(std::make_unique<Rep>()) {
  if (!student_records.is_array()) return;
  for (const Json& record : student_records) {
    if (!record.is_object()) continue;
    const std::string number = normalize_student_id_value(record.value("student_id", Json()));
    if (!number.empty()) rep_->numbers.add(number, "학번:" + number);
    const std::string name = display_text(record.value("name", Json()));
    if (!name.empty()) rep_->names.add(normalize_text(name), "이름:" + name);
  }
}

StudentLeakGuard::~StudentLeakGuard() = default;
StudentLeakGuard::StudentLeakGuard(StudentLeakGuard&&) noexcept = default;
StudentLeakGuard& StudentLeakGuard::operator=(StudentLeakGuard&&) noexcept = default;

const StudentLeakGuard& StudentLeakGuard::nobody() {
  static const StudentLeakGuard guard{Json::array()};
  return guard;
}

std::set<std::string> StudentLeakGuard::leaks_in_student_text(std::string_view text) const {
  std::set<std::string> found;
  if (rep_->numbers.empty() && rep_->names.empty()) return found;
  const std::string masked = mask_tokens(text);
  rep_->numbers.search(without_whitespace(masked), found);
  rep_->names.search(normalize_text(masked), found);
  return found;
}

std::set<std::string> StudentLeakGuard::leaks(const AiPrompt& prompt) const {
  std::set<std::string> found;
  if (rep_->numbers.empty() && rep_->names.empty()) return found;
  const std::string& text = prompt.text();
  for (const AiPrompt::Span& span : prompt.spans()) {
    if (span.kind == PromptPart::instructions) continue;
    const std::string masked = mask_tokens(std::string_view(text).substr(span.begin, span.end - span.begin));
    rep_->numbers.search(without_whitespace(masked), found);
    if (span.kind == PromptPart::student_data) rep_->names.search(normalize_text(masked), found);
  }
  return found;
}

std::string leak_message(const std::set<std::string>& leaks) {
  std::vector<std::string> first;
  for (const std::string& leak : leaks) {
    if (first.size() == LEAK_MESSAGE_LIMIT) break;
    first.push_back(leak);
  }
  return std::string(LEAK_FOUND_MESSAGE) + join_texts(first, ", ");
}

void StudentLeakGuard::check(const AiPrompt& prompt) const {
  const std::set<std::string> found = leaks(prompt);
  if (!found.empty()) throw AiLeakFailure(leak_message(found));
}

void assert_anonymized_completed_payload(const Json& public_payload, const Json& student_records) {
  AiPrompt prompt;
  prompt.json_payload(public_payload, {"curriculum_courses", "known_selection_markers"});
  StudentLeakGuard(student_records).check(prompt);
}

}  // namespace agent::analyzer
