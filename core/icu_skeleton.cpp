// Skeleton checks mirror what the reference skeleton reader accepts: its tokenizer's errors and
// the stems and options its option reader throws on.
#include "core/icu_skeleton.hpp"

#include <array>

#include "core/icu_chars.hpp"
#include "core/text.hpp"

namespace quillet {


namespace {

using icu_chars::isPatternWhiteSpace;

// Empty input gives false, so each "+" pattern built on this needs at least one character.
bool allOf(std::string_view s, char c) {
  if (s.empty()) return false;
  for (char x : s)
    if (x != c) return false;
  return true;
}

// ^0+$
bool isConciseIntegerWidth(std::string_view s) { return allOf(s, '0'); }

// ^\.(?:(0+)(\*)?|(#+)|(0+)(#+))$
bool isFractionStem(std::string_view s) {
  // Needs "." plus at least one character, since "." alone is a known stem. ".00*" keeps zeros=2
  // and rest "*"; ".0#" keeps rest "#"; ".*" has no zeros, so it falls to the all-"#" test and
  // fails.
  if (s.size() < 2 || s[0] != '.') return false;
  std::string_view r = s.substr(1);
  size_t zeros = 0;
  while (zeros < r.size() && r[zeros] == '0') ++zeros;
  std::string_view rest = r.substr(zeros);
  if (zeros > 0) return rest.empty() || rest == "*" || allOf(rest, '#');
  return allOf(r, '#');
}

// Whether ^(@+)?(\+|#+)?[rs]?$ matches, and whether it has the leading "@" group. The reader
// reads that group's length unconditionally, so a match without it throws.
bool significantThrows(std::string_view s) {
  // Returns true only when the whole string matches and has no "@". "##", "+" and "" throw. "@@#"
  // matches but has "@". "abc" stops at i=0 and does not match, so neither throws.
  size_t i = 0;
  while (i < s.size() && s[i] == '@') ++i;
  bool at = i > 0;
  if (i < s.size() && s[i] == '+') {
    ++i;
  } else {
    while (i < s.size() && s[i] == '#') ++i;
  }
  if (i < s.size() && (s[i] == 'r' || s[i] == 's')) ++i;
  return i == s.size() && !at;
}

// The reader scans the option with /(\*)(0+)|(#+)(0+)|(0+)/g and throws on the last two
// alternatives: any "0" that does not follow "*" directly or through other zeros.
bool integerWidthThrows(std::string_view s) {
  // "*00" skips both zeros after the star. "#0" and "+0" reach a zero with no star before it and
  // throw.
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '*' && i + 1 < s.size() && s[i + 1] == '0') {
      while (i + 1 < s.size() && s[i + 1] == '0') ++i;
    } else if (s[i] == '0') {
      return true;
    }
  }
  return false;
}

// ^E{1,2}(\+!|\+\?)?0+$ for stems starting with "E".
bool conciseNotationThrows(std::string_view s) {
  if (s.empty() || s[0] != 'E') return false;
  // Strips one or two leading "E"s, then an optional sign option, and requires only zeros after
  // that. "EE+!00" leaves "00" and is accepted. "E" leaves "" and throws, because allOf rejects
  // the empty string.
  s.remove_prefix(s.size() > 1 && s[1] == 'E' ? 2 : 1);
  if (s.substr(0, 2) == "+!" || s.substr(0, 2) == "+?") s.remove_prefix(2);
  return !isConciseIntegerWidth(s);
}

bool isKnownStem(std::string_view s) {
  // The array size must equal the count of names listed.
  static constexpr std::array<std::string_view, 28> kStems = {
      "percent",           "%",
      "%x100",             "currency",
      "group-off",         ",_",
      "precision-integer", ".",
      "compact-short",     "K",
      "compact-long",      "KK",
      "scientific",        "engineering",
      "notation-simple",   "unit-width-narrow",
      "unit-width-short",  "unit-width-full-name",
      "unit-width-iso-code", "scale",
      "rounding-mode-floor", "rounding-mode-ceiling",
      "rounding-mode-down",  "rounding-mode-up",
      "rounding-mode-half-even", "rounding-mode-half-down",
      "rounding-mode-half-up", "measure-unit"};
  for (std::string_view k : kStems)
    if (k == s) return true;
  return false;
}

bool tokenThrows(const IcuNumberSkeletonToken& t) {
  const std::string& stem = t.stem;
  // These checks run before the known-stem lookup, so "measure-unit" in that list is never
  // reached.
  if (stem == "measure-unit" || stem == "unit") return t.options.empty();
  if (stem == "integer-width") return t.options.size() != 1 || integerWidthThrows(t.options[0]);
  if (isKnownStem(stem)) return false;
  if (isConciseIntegerWidth(stem)) return false;
  if (isFractionStem(stem)) {
    if (t.options.size() > 1) return true;
    // A fraction option other than "w" throws only if it matches the significant-digits form
    // without "@". An option that does not match that form at all passes.
    return !t.options.empty() && t.options[0] != "w" && significantThrows(t.options[0]);
  }
  // A word such as "/x" gives an empty stem, which lands here and throws.
  if (significantThrows(stem)) return true;
  return conciseNotationThrows(stem);
}

}  // namespace

// Tokens are appended to the caller's vector, which is not cleared. When false is returned, it may
// already hold some tokens.
bool parseNumberSkeleton(std::string_view skeleton, std::vector<IcuNumberSkeletonToken>& tokens) {
  if (skeleton.empty()) return false;
  size_t i = 0;
  while (i < skeleton.size()) {
    // Tokens are separated by Pattern_White_Space.
    size_t start = i, end = i;
    // Reads one code point at a time. end stops before the first Pattern_White_Space code point,
    // and i moves past it. A run of spaces therefore yields empty words, which the next check
    // skips.
    while (i < skeleton.size()) {
      size_t j = i;
      char32_t c = decodeWtf8(skeleton, j);
      if (isPatternWhiteSpace(c)) {
        end = i;
        i = j;
        break;
      }
      i = j;
      end = i;
    }
    std::string_view word = skeleton.substr(start, end - start);
    if (word.empty()) continue;
    IcuNumberSkeletonToken& token = tokens.emplace_back();
    // With no "/" found, substr(0, npos) takes the whole word as the stem.
    size_t slash = word.find('/');
    token.stem.assign(word.substr(0, slash));
    while (slash != std::string_view::npos) {
      size_t next = word.find('/', slash + 1);
      std::string_view option = word.substr(slash + 1, next == std::string_view::npos ? next : next - slash - 1);
      // "currency/" and "a//b" fail here, before any token is checked.
      if (option.empty()) return false;
      token.options.emplace_back(option);
      slash = next;
    }
  }
  // Stems and options are checked only after every word has been split.
  for (const IcuNumberSkeletonToken& t : tokens)
    if (tokenThrows(t)) return false;
  return true;
}

// quotesAfter counts the apostrophes at or after i. In "'h'mm" the "h" has one quote after it,
// which is odd, so it is skipped; "mm" has none after it and is checked.
bool isSupportedDateTimeSkeleton(std::string_view p) {
  // A field counts only where an even number of apostrophes follows it.
  size_t quotesAfter = 0;
  for (char c : p) quotesAfter += c == '\'';
  size_t i = 0;
  while (i < p.size()) {
    char c = p[i];
    if (c == '\'') {
      --quotesAfter;
      ++i;
      continue;
    }
    if (quotesAfter % 2 != 0) {
      ++i;
      continue;
    }
    // Each field is a run of letters of one group, up to the group's longest length; the first
    // letter names the field.
    std::string_view group;
    size_t maxLen = 0;
    switch (c) {
      case 'E': case 'e': case 'c': group = "Eec"; maxLen = 6; break;
      case 'G': group = "G"; maxLen = 5; break;
      case 'Q': case 'q': group = "Qq"; maxLen = 5; break;
      // SIZE_MAX lets a year run be any length.
      case 'y': case 'Y': case 'u': case 'r': group = "yYur"; maxLen = SIZE_MAX; break;
      case 'U': group = "U"; maxLen = 5; break;
      case 'M': case 'L': group = "ML"; maxLen = 5; break;
      case 'd': group = "d"; maxLen = 2; break;
      case 'D': group = "D"; maxLen = 3; break;
      case 'F': group = "F"; maxLen = 1; break;
      case 'a': case 'b': case 'B': group = "abB"; maxLen = 5; break;
      case 'h': case 'k': case 'H': case 'K': group = "hkHK"; maxLen = 2; break;
      case 'w': group = "w"; maxLen = 2; break;
      case 'W': group = "W"; maxLen = 1; break;
      case 'm': group = "m"; maxLen = 2; break;
      case 's': group = "s"; maxLen = 2; break;
      case 'z': case 'Z': case 'O': case 'v': case 'V': case 'x': case 'X': group = "zZOvVxX"; maxLen = 4; break;
      // A character that starts no field is passed over one byte at a time.
      default: ++i; continue;
    }
    size_t len = 0;
    while (i + len < p.size() && len < maxLen && group.find(p[i + len]) != std::string_view::npos) ++len;
    i += len;
    switch (c) {
      case 'Y': case 'u': case 'U': case 'r':
      case 'q': case 'Q':
      case 'w': case 'W':
      case 'D': case 'F':
      case 'b': case 'B':
      case 'Z': case 'O': case 'v': case 'V': case 'X': case 'x':
        return false;
      case 'e': case 'c':
        // "eee" fails with length 3. "eeeeeee" is read as a run of 6 (maxLen), then a run of 1,
        // which fails.
        if (len < 4) return false;
        break;
      default:
        break;
    }
  }
  return true;
}

}  // namespace quillet
