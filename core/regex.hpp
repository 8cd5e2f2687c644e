#pragma once
// Regular expressions written in JavaScript syntax, matched with JavaScript semantics on PCRE2.
//
// The pattern is translated before PCRE2 sees it, so the differences that matter hold:
//   - `$` matches only at the very end (`\z`); with "m", `^`/`$` also match next to LF, CR, U+2028
//     and U+2029 (and between CR and LF), exactly JavaScript's line terminators;
//   - `.` excludes exactly LF, CR, U+2028 and U+2029 (any character with "s");
//   - `\s`/`\S` are JavaScript's white space set, also inside classes; `\v` is VT;
//   - `\d \w \b` stay ASCII (no PCRE2_UCP), with or without "u";
//   - "i" without "u" never maps between ASCII and non-ASCII: "k" does not match KELVIN SIGN
//     U+212A and "s" does not match LONG S U+017F (the only two such pairs in PCRE2's tables);
//   - `\uXXXX` (surrogate pairs combined), `\u{…}` with "u", `\cX`, `[^]`, `[]`;
//   - a backreference to a group that has not matched matches the empty string;
//   - with "i" and "u", \w \W \b \B also treat U+017F and U+212A as word characters.
// Not reproduced: captures inside a repeated group are not reset on each repetition; lookbehind
// must have a bounded length (PCRE2 10.42). Rejected rather than misread: `\p{…}` without "u"
// (JavaScript reads "p{…}"), a backreference beyond the number of groups (an octal escape in
// JavaScript), `\p{Lu}`, `\p{Ll}`, `\p{Lt}` and the Uppercase/Lowercase properties with "i"
// (JavaScript closes them under case folding). "i" without "u" on non-ASCII letters follows
// PCRE2's Unicode case sets, so ß matches ẞ and astral letters fold, where JavaScript without
// "u" does neither.
//
// Subjects are WTF-8. A lone surrogate is matched as a character that is not a letter, digit,
// word or space character: `.`, `[^…]`, `\W` and `[\s\S]` match it, as in JavaScript. Other
// bytes that are not UTF-8 never match anything (PCRE2_MATCH_INVALID_UTF; such subjects are
// matched without JIT, whose PCRE2 10.42 build mishandles `\W` in that mode).
//
// Offsets are byte offsets into the subject unless the name says UTF-16. An empty match
// advances global iteration by one code point (JavaScript advances one code unit without "u";
// a UTF-8 subject cannot stop inside a surrogate pair).
//
// A Regex is immutable after construction and may be used from several threads at once;
// function-local statics are the intended way to hold the fixed patterns of the engine.
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

class RegexError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Regex;

class RegexMatch {
 public:
  static constexpr size_t npos = static_cast<size_t>(-1);

  // Byte range of the whole match.
  size_t start() const { return offsets_[0]; }
  size_t end() const { return offsets_[1]; }
  std::string_view str() const { return subject_.substr(start(), end() - start()); }
  // The subject the match was found in.
  std::string_view subject() const { return subject_; }

  // Number of capturing groups of the pattern (group 0 is the whole match).
  size_t groupCount() const { return offsets_.size() / 2 - 1; }
  // Whether group `i` took part in the match (JavaScript: is not undefined).
  bool matched(size_t i) const { return i <= groupCount() && offsets_[2 * i] != npos; }
  // The group's text; "" when it did not take part.
  std::string_view group(size_t i) const;
  std::optional<std::string_view> optionalGroup(size_t i) const;
  size_t groupStart(size_t i) const { return i <= groupCount() ? offsets_[2 * i] : npos; }
  size_t groupEnd(size_t i) const { return i <= groupCount() ? offsets_[2 * i + 1] : npos; }

  // UTF-16 positions, as JavaScript's `index` and `index + match.length`.
  size_t utf16Start() const;
  size_t utf16End() const;
  // UTF-16 position of a byte offset of the subject.
  size_t utf16Offset(size_t byteOffset) const;

 private:
  friend class Regex;
  std::string_view subject_;
  std::vector<size_t> offsets_;
  size_t utf16Start_ = npos;  // known when produced by iteration
};

class Regex {
 public:
  // `flags`: any of "i", "m", "s", "u", each at most once. Throws RegexError for an invalid
  // pattern or flag.
  explicit Regex(std::string_view pattern, std::string_view flags = {});
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;
  Regex(Regex&& other) noexcept;
  Regex& operator=(Regex&& other) noexcept;

  const std::string& source() const { return source_; }
  const std::string& flags() const { return flags_; }
  size_t groupCount() const { return groupCount_; }
  // Number of the named group, or nothing.
  std::optional<size_t> groupNumber(std::string_view name) const;

  // RegExp.prototype.test.
  bool test(std::string_view text) const;
  // RegExp.prototype.exec with lastIndex = `fromByte`: the first match starting at or after it.
  // Each call scans the whole text once (surrogates, validity); iterate with forEachMatch.
  std::optional<RegexMatch> search(std::string_view text, size_t fromByte = 0) const;
  // A match that spans the whole text, as if the pattern were written ^(?:…)$.
  std::optional<RegexMatch> fullMatch(std::string_view text) const;
  // String.prototype.matchAll: every match, each search resuming where the last match ended.
  std::vector<RegexMatch> matchAll(std::string_view text) const;
  // Same iteration; stops early when `visit` returns false.
  void forEachMatch(std::string_view text, const std::function<bool(const RegexMatch&)>& visit) const;
  // String.prototype.replace with a global pattern and a replacement function.
  std::string replaceAll(std::string_view text, const std::function<std::string(const RegexMatch&)>& replacement) const;
  // String.prototype.split: captured groups are kept between the pieces ("" for a group that did
  // not take part, where JavaScript has undefined).
  std::vector<std::string> split(std::string_view text) const;

  // The pattern translated for PCRE2 (for diagnostics and tests).
  const std::string& translated() const { return translated_; }

 private:
  struct Subject;
  bool matchAt(const Subject& subject, size_t from, unsigned options, RegexMatch& out) const;
  void release();

  std::string source_;
  std::string flags_;
  std::string translated_;
  void* code_ = nullptr;         // pcre2_code_8, JIT-compiled, for valid UTF-8 subjects
  void* invalidCode_ = nullptr;  // the same with PCRE2_MATCH_INVALID_UTF, for other subjects
  size_t groupCount_ = 0;
};

// Escapes every character that has a meaning in a JavaScript pattern, so the text matches itself.
std::string escapeRegex(std::string_view text);

}  // namespace quillet
