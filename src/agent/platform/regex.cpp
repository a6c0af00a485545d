#include "agent/platform/regex.h"

#include <pcre2.h>

#include "agent/core/failure.h"

namespace agent::platform {

struct Regex::Rep {
  pcre2_code* code = nullptr;
  pcre2_code* anchored = nullptr;  // the same pattern, anchored at both ends
  ~Rep() {
    if (code != nullptr) pcre2_code_free(code);
    if (anchored != nullptr) pcre2_code_free(anchored);
  }
};

namespace {

pcre2_code* compile(std::string_view pattern, uint32_t flags) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   flags | PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
  if (code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    throw Failure(FailureKind::internal,
                  std::string("정규식을 만들지 못했습니다: ") + reinterpret_cast<const char*>(message));
  }
  // Without JIT support the interpreter serves; nothing else changes.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  return code;
}

struct MatchData {
  explicit MatchData(const pcre2_code* code) : data(pcre2_match_data_create_from_pattern(code, nullptr)) {
    if (data == nullptr) throw Failure(FailureKind::internal, "정규식 검색에 필요한 메모리가 없습니다.");
  }
  ~MatchData() { pcre2_match_data_free(data); }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
  pcre2_match_data* data;
};

}  // namespace

Regex::Regex(std::string_view pattern) : Regex(pattern, Options{}) {}

Regex::Regex(std::string_view pattern, Options options) : rep_(std::make_unique<Rep>()) {
  const uint32_t flags = options.caseless ? PCRE2_CASELESS : 0;
  rep_->code = compile(pattern, flags);
  rep_->anchored = compile("(?:" + std::string(pattern) + ")\\z", flags | PCRE2_ANCHORED);
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::optional<Regex::Match> Regex::find(std::string_view text, size_t from) const {
  if (from > text.size()) return std::nullopt;
  MatchData match(rep_->code);
  const int found = pcre2_match(rep_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from, 0,
                                match.data, nullptr);
  if (found < 0) return std::nullopt;
  const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(match.data);
  Match result{offsets[0], offsets[1], 0};
  for (int group = 1; group < found; ++group) {
    if (offsets[2 * group] != PCRE2_UNSET) {
      result.group = group;
      break;
    }
  }
  return result;
}

bool Regex::matches_whole(std::string_view text) const {
  MatchData match(rep_->anchored);
  return pcre2_match(rep_->anchored, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, match.data,
                     nullptr) >= 0;
}

std::string Regex::replace_all(std::string_view text, std::string_view replacement) const {
  std::string out;
  size_t copied = 0;
  size_t from = 0;
  MatchData match(rep_->code);
  while (from <= text.size()) {
    const int found = pcre2_match(rep_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from, 0,
                                  match.data, nullptr);
    if (found < 0) break;
    const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(match.data);
    out.append(text.substr(copied, offsets[0] - copied));
    out.append(replacement);
    copied = offsets[1];
    if (offsets[1] == offsets[0]) {
      // An empty match: step over one whole character.
      if (offsets[1] >= text.size()) break;
      size_t next = offsets[1] + 1;
      while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
      out.append(text.substr(offsets[1], next - offsets[1]));
      copied = from = next;
    } else {
      from = offsets[1];
    }
  }
  out.append(text.substr(copied));
  return out;
}

std::string Regex::escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}-/#&~ \t\n\r\f\v").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace agent::platform
