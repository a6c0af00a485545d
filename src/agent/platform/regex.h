// Regex: a compiled regular expression over UTF-8 texts (PCRE2 behind a
// small interface of ours).
//
// Patterns are compiled in UTF mode with Unicode properties, so \d, \w and
// \s know every script (Hangul letters are word characters, U+3000 is
// white space), and with just-in-time compilation where the platform has
// it. A Regex is immutable once made; any number of threads may search with
// one Regex at once (each search uses match data of its own).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace agent::platform {

class Regex {
 public:
  struct Options {
    bool caseless = false;
  };

  // Compiles `pattern`. Throws Failure(internal) with PCRE2's message when
  // the pattern does not compile (patterns are the agent's own, so this is a
  // programming fault, never bad input).
  explicit Regex(std::string_view pattern);
  Regex(std::string_view pattern, Options options);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // A match as byte offsets into the searched text: [begin, end).
  struct Match {
    size_t begin = 0;
    size_t end = 0;
    // The lowest-numbered capturing group that took part in the match, or 0
    // when none did (a pattern of alternatives, each in a group of its own,
    // tells which alternative matched).
    int group = 0;
  };

  // The first match in `text` that starts at or after byte `from`
  // (look-behinds see the bytes before `from`), or nullopt.
  std::optional<Match> find(std::string_view text, size_t from = 0) const;

  // True when the whole of `text` matches.
  bool matches_whole(std::string_view text) const;

  // `text` with every match replaced by `replacement` (taken literally).
  std::string replace_all(std::string_view text, std::string_view replacement) const;

  // `text` with every character that has a meaning in a pattern escaped, so
  // that the result matches `text` literally.
  static std::string escape(std::string_view text);

 private:
  struct Rep;
  std::unique_ptr<Rep> rep_;
};

}  // namespace agent::platform
