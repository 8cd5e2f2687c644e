/*
 * Translates a JavaScript regular expression with the flags i, m, s and u into a PCRE2 pattern,
 * then runs it with JavaScript's matching rules. The Regex constructor checks the flags and runs
 * Translator over the pattern's code points. It compiles the result twice: a JIT-compiled copy for
 * valid UTF-8 subjects, and a copy built with PCRE2_MATCH_INVALID_UTF for everything else. Each
 * call wraps the text in a Subject, which rewrites lone surrogates and checks validity once;
 * matchAt then picks the code, uses this thread's match data and fills a RegexMatch with byte
 * offsets into the caller's text. forEachMatch drives global iteration for matchAll and
 * replaceAll, and split follows JavaScript's sticky-position loop.
 */
#include "core/regex.hpp"

// Must be defined before including pcre2.h so that the unsuffixed names such as pcre2_compile
// resolve to the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <cstring>

#include "core/text.hpp"

namespace quillet {

namespace {

// JavaScript's WhiteSpace and LineTerminator characters, as class contents.
constexpr std::string_view kSpaceSet =
    "\\t\\n\\x0B\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}";
// Used inside negated classes so that ".", and "^" and "$" under "m", treat all four JavaScript
// line terminators alike.
constexpr std::string_view kLineTerminators = "\\n\\r\\x{2028}\\x{2029}";
// With both "i" and "u", JavaScript's \w, \W, \b and \B also count U+017F and U+212A as word
// characters (they fold to "s" and "k").
constexpr std::string_view kWordCaseless = "\\w\\x{17F}\\x{212A}";
// Characters whose PCRE2 case set crosses between ASCII and non-ASCII.
constexpr std::string_view kCrossCaseSet = "kKsS\\x{17F}\\x{212A}";
constexpr char32_t kKelvin = 0x212A, kLongS = 0x17F;

// The PCRE2 brace form works both inside and outside a class, for example 0x212A gives "\x{212A}";
// the largest code point, "\x{10FFFF}", still fits the buffer.
std::string hexEscape(char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\x{%X}", static_cast<unsigned>(cp));
  return buf;
}

bool isAsciiAlnum(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiLetter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char32_t c) { return c >= '0' && c <= '9'; }
// Returns -1 for a non-hex character, so callers test the result with >= 0 before using it.
int hexValue(char32_t c) {
  if (c >= '0' && c <= '9') return int(c - '0');
  if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
  return -1;
}

// Turns a slice of decoded code points back into bytes, so that group names and property names are
// copied into the output as written.
std::string utf8Of(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) appendWtf8(out, c);
  return out;
}

// Compiles a fragment and reports whether it matches exactly `c`; used to compare JavaScript's
// and PCRE2's view of case-insensitive classes. A fragment that does not compile answers nothing.
std::optional<bool> fragmentMatches(const std::string& fragment, uint32_t options, char32_t c) {
  // The anchors "^(?:…)\z" force the fragment to consume exactly the one encoded character. Any
  // result other than a positive count, including a match error, answers false.
  int err = 0;
  PCRE2_SIZE errOffset = 0;
  std::string pattern = "^(?:" + fragment + ")\\z";
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | options, &err, &errOffset, nullptr);
  if (!code) return std::nullopt;
  std::string subject;
  appendWtf8(subject, c);
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, md, nullptr);
  pcre2_match_data_free(md);
  pcre2_code_free(code);
  return rc > 0;
}

// The only flags the constructor accepts; any other letter, or a repeated one, is rejected there.
struct Flags {
  bool i = false, m = false, s = false, u = false;
};

// Rewrites a JavaScript pattern into a PCRE2 pattern with the same meaning (see the header).
class Translator {
 public:
  // Surrogate code points are rejected, and so is a U+FFFD that did not come from its own 3-byte
  // encoding, which marks bytes that failed to decode. Groups are counted before translation so
  // that a backreference can name a group opened later in the pattern.
  Translator(std::string_view source, Flags flags) : flags_(flags), source_(source) {
    for (size_t i = 0; i < source.size();) {
      size_t at = i;
      char32_t c = decodeWtf8(source, i);
      if ((c >= 0xD800 && c < 0xE000) || (c == 0xFFFD && i - at != 3)) fail("the pattern is not valid UTF-8");
      p_.push_back(c);
    }
    countGroups();
  }

  // Each atom call consumes at least one code point, so the loop ends. The output is moved out, so
  // run is meant to be called once.
  std::string run() {
    while (pos_ < p_.size()) atom();
    return std::move(out_);
  }

 private:
  struct ClassItem {
    // A Range with lo == hi stands for a single character. Raw text is pasted into the class body
    // as it stands. A Complement set is kept apart, because PCRE2 cannot subtract sets inside one
    // class.
    enum Kind { Range, Raw, Complement } kind;  // Complement: not in `raw`
    char32_t lo = 0, hi = 0;
    std::string raw;
  };
  // One class atom: a character, or a class escape (\d, \s, \p{…} …).
  struct ClassAtom {
    // Only a plain character (isChar) can be a range endpoint; a class escape cannot.
    bool isChar;
    char32_t c = 0;
    ClassItem item{ClassItem::Raw, 0, 0, {}};
  };

  [[noreturn]] void fail(const std::string& why) const {
    throw RegexError("Invalid regular expression: /" + source_ + "/: " + why);
  }

  // peek returns 0 past the end, which is also a real NUL, so callers use more() when the
  // difference matters.
  char32_t peek(size_t ahead = 0) const { return pos_ + ahead < p_.size() ? p_[pos_ + ahead] : 0; }
  bool more(size_t ahead = 0) const { return pos_ + ahead < p_.size(); }

  // Counts capturing groups: a plain "(", and "(?<" unless it starts a lookbehind "(?<=" or
  // "(?<!". An escape skips the next character, and nothing inside a class counts. named_ lets \k
  // act as a named reference even without "u".
  void countGroups() {
    bool inClass = false;
    for (size_t i = 0; i < p_.size(); ++i) {
      char32_t c = p_[i];
      if (c == '\\') {
        ++i;
      } else if (inClass) {
        if (c == ']') inClass = false;
      } else if (c == '[') {
        inClass = true;
        // "[]" and "[^]" close at once; otherwise a "]" right after "[" also closes (JavaScript).
      } else if (c == '(') {
        if (i + 1 < p_.size() && p_[i + 1] == '?') {
          if (i + 2 < p_.size() && p_[i + 2] == '<' && i + 3 < p_.size() && p_[i + 3] != '=' && p_[i + 3] != '!') {
            ++groups_;
            named_ = true;
          }
        } else {
          ++groups_;
        }
      }
    }
  }

  // Without "s", "." becomes a class that excludes the four terminators. With "m", "^" becomes
  // "not preceded by a non-terminator", which holds at the start and after any terminator; "$"
  // mirrors it with a lookahead. Without "m", "$" becomes \z, so it never matches before a final
  // newline.
  void atom() {
    char32_t c = p_[pos_];
    switch (c) {
      case '\\':
        ++pos_;
        escape();
        return;
      case '.':
        ++pos_;
        if (flags_.s) out_ += "(?s:.)";
        else out_ += "[^" + std::string(kLineTerminators) + "]";
        return;
      case '^':
        ++pos_;
        if (flags_.m) out_ += "(?<![^" + std::string(kLineTerminators) + "])";
        else out_ += "^";
        return;
      case '$':
        ++pos_;
        if (flags_.m) out_ += "(?![^" + std::string(kLineTerminators) + "])";
        else out_ += "\\z";
        return;
      case '[':
        ++pos_;
        characterClass();
        return;
      case '(':
        ++pos_;
        out_ += '(';
        if (peek() == '?') groupPrefix();
        return;
      case ')':
      case '|':
      case '*':
      case '+':
      case '?':
      case '{':
      case '}':
        // Quantifier braces that do not form a quantifier are literal in both dialects.
        ++pos_;
        out_ += static_cast<char>(c);
        return;
      default:
        ++pos_;
        literal(c);
    }
  }

  // Copies "?:", "?=", "?!", "?<=", "?<!" or "?<name>" unchanged.
  void groupPrefix() {
    out_ += '?';
    ++pos_;
    if (peek() == '<' && peek(1) != '=' && peek(1) != '!') {
      size_t close = pos_;
      while (close < p_.size() && p_[close] != '>') ++close;
      if (close == p_.size()) fail("Invalid capture group name");
      out_ += utf8Of(std::u32string_view(p_).substr(pos_, close + 1 - pos_));
      pos_ = close + 1;
      return;
    }
    if (peek() == '<') {
      out_ += '<';
      ++pos_;
    }
    if (more()) {
      out_ += utf8Of(std::u32string_view(&p_[pos_], 1));
      ++pos_;
    }
  }

  // With "i" but not "u", these characters are pinned to case-sensitive groups. For example /k/i
  // becomes (?-i:[kK]), which matches k and K but not U+212A, even though the whole pattern is
  // compiled caseless.
  void literal(char32_t c) {
    if (flags_.i && !flags_.u) {
      // Without "u", JavaScript never folds between ASCII and non-ASCII.
      if (c == 'k' || c == 'K') {
        out_ += "(?-i:[kK])";
        return;
      }
      if (c == 's' || c == 'S') {
        out_ += "(?-i:[sS])";
        return;
      }
      if (c == kKelvin || c == kLongS) {
        out_ += "(?-i:" + hexEscape(c) + ")";
        return;
      }
    }
    out_ += classChar(c);
  }

  // ASCII letters and digits stay raw, and PCRE2 metacharacters get a backslash. Space, controls,
  // DEL and all non-ASCII characters become hex escapes, for example ' ' becomes "\x{20}" and 'é'
  // becomes "\x{E9}", so the output never holds raw whitespace or control bytes.
  static std::string classChar(char32_t c) {
    if (isAsciiAlnum(c)) return std::string(1, static_cast<char>(c));
    if (c < 0x80 && c > 0x20 && c != 0x7F) {
      // Only PCRE2's metacharacters are escaped: "\," would break a quantifier such as {2,3}.
      if (std::strchr("\\^$.[]|()?*+{}-", static_cast<char>(c))) return std::string{'\\', static_cast<char>(c)};
      return std::string(1, static_cast<char>(c));
    }
    return hexEscape(c);
  }

  // After "\u": a code unit (pairs combined) or, with "u", "{…}". Nothing when not an escape.
  std::optional<char32_t> unicodeEscape() {
    if (flags_.u && peek() == '{') {
      size_t i = pos_ + 1;
      char32_t v = 0;
      size_t digits = 0;
      while (i < p_.size() && hexValue(p_[i]) >= 0) {
        v = v * 16 + char32_t(hexValue(p_[i]));
        if (v > 0x10FFFF) fail("Invalid Unicode escape");
        ++i;
        ++digits;
      }
      if (digits == 0 || i >= p_.size() || p_[i] != '}') fail("Invalid Unicode escape");
      pos_ = i + 1;
      if (v >= 0xD800 && v < 0xE000) fail("lone surrogate escapes are not supported");
      return v;
    }
    auto four = [&](size_t at) -> std::optional<char32_t> {
      if (at + 4 > p_.size()) return std::nullopt;
      char32_t v = 0;
      for (size_t k = 0; k < 4; ++k) {
        int h = hexValue(p_[at + k]);
        if (h < 0) return std::nullopt;
        v = v * 16 + char32_t(h);
      }
      return v;
    };
    auto v = four(pos_);
    if (!v) return std::nullopt;
    pos_ += 4;
    if (*v >= 0xD800 && *v < 0xDC00 && peek() == '\\' && peek(1) == 'u') {
      auto low = four(pos_ + 2);
      if (low && *low >= 0xDC00 && *low < 0xE000) {
        pos_ += 6;
        return 0x10000 + ((*v - 0xD800) << 10) + (*low - 0xDC00);
      }
    }
    if (*v >= 0xD800 && *v < 0xE000) fail("lone surrogate escapes are not supported");
    return v;
  }

  // Exactly two hex digits are needed, for example "\x41" gives 0x41; otherwise nothing is
  // consumed and the caller decides.
  std::optional<char32_t> hexByteEscape() {
    if (more(1) && hexValue(peek()) >= 0 && hexValue(peek(1)) >= 0) {
      char32_t v = char32_t(hexValue(peek()) * 16 + hexValue(peek(1)));
      pos_ += 2;
      return v;
    }
    return std::nullopt;
  }

  // Legacy octal escape (without "u"), starting at a digit 0-7: up to three digits, at most 0377.
  char32_t octalEscape() {
    char32_t v = 0;
    size_t digits = 0;
    while (digits < 3 && more() && peek() >= '0' && peek() <= '7') {
      char32_t next = v * 8 + (peek() - '0');
      if (next > 0377) break;
      v = next;
      ++pos_;
      ++digits;
    }
    return v;
  }

  // The name between the braces loses any General_Category= or gc= prefix. Script= and
  // Script_Extensions= are renamed to PCRE2's sc= and scx=, so \p{Script=Greek} becomes
  // \p{sc=Greek}. `kind` is 'p' or 'P' and is kept as written.
  std::string propertyEscape(char32_t kind) {
    if (!flags_.u) fail("\\p and \\P need the u flag");
    if (peek() != '{') fail("Invalid property name");
    size_t close = pos_;
    while (close < p_.size() && p_[close] != '}') ++close;
    if (close == p_.size()) fail("Invalid property name");
    std::string name = utf8Of(std::u32string_view(p_).substr(pos_ + 1, close - pos_ - 1));
    pos_ = close + 1;
    for (std::string_view prefix : {"General_Category=", "gc="})
      if (startsWith(name, prefix)) name = name.substr(prefix.size());
    // JavaScript closes these sets under case folding with "i"; PCRE2 does not.
    if (flags_.i) {
      for (std::string_view cased : {"Lu", "Ll", "Lt", "Uppercase_Letter", "Lowercase_Letter", "Titlecase_Letter",
                                     "Uppercase", "Lowercase", "Upper", "Lower"})
        if (name == cased) fail("\\p{" + name + "} with the i flag is not supported");
    }
    if (startsWith(name, "Script=")) name = "sc=" + name.substr(7);
    if (startsWith(name, "Script_Extensions=")) name = "scx=" + name.substr(18);
    return std::string("\\") + static_cast<char>(kind) + "{" + name + "}";
  }

  // Escape outside a class; `pos_` is past the backslash.
  void escape() {
    if (!more()) fail("\\ at end of pattern");
    char32_t c = p_[pos_++];
    switch (c) {
      case 'w':
      case 'W':
      case 'b':
      case 'B':
        // Only with both "i" and "u" do these need the wider word set; in every other case they
        // fall through and are copied unchanged.
        if (flags_.i && flags_.u) {
          out_ += wordEscape(c);
          return;
        }
        [[fallthrough]];
      case 'd':
      case 'D':
        out_ += '\\';
        out_ += static_cast<char>(c);
        return;
      case 's':
        out_ += "[" + std::string(kSpaceSet) + "]";
        return;
      case 'S':
        out_ += "[^" + std::string(kSpaceSet) + "]";
        return;
      case 'f':
        return literal(0x0C);
      case 'n':
        return literal(0x0A);
      case 'r':
        return literal(0x0D);
      case 't':
        return literal(0x09);
      case 'v':
        return literal(0x0B);
      // "\0" before a non-digit is NUL. Without "u", "\0" followed by digits backs up so that
      // octalEscape reads the zero as its first digit.
      case '0':
        if (!isDigit(peek())) return literal(0);
        if (flags_.u) fail("Invalid decimal escape");
        --pos_;
        return literal(octalEscape());
      // A named backreference is copied through to the closing ">". Without "u" and without any
      // named group, "\k" is just the letter k.
      case 'k':
        if (flags_.u || named_) {
          if (peek() != '<') fail("Invalid named reference");
          size_t close = pos_;
          while (close < p_.size() && p_[close] != '>') ++close;
          if (close == p_.size()) fail("Invalid named reference");
          out_ += "\\k" + utf8Of(std::u32string_view(p_).substr(pos_, close + 1 - pos_));
          pos_ = close + 1;
          return;
        }
        return literal('k');
      case 'p':
      case 'P':
        out_ += propertyEscape(c);
        return;
      // A control escape keeps the low five bits of the letter: "\cJ" gives 74 % 32 = 10, a line
      // feed. Otherwise the backslash is literal and the "c" is read again as the next atom.
      case 'c':
        if (isAsciiLetter(peek())) return literal(p_[pos_++] % 32);
        if (flags_.u) fail("Invalid unicode escape");
        --pos_;  // "\c" is a backslash followed by "c"
        return literal('\\');
      case 'x':
        if (auto v = hexByteEscape()) return literal(*v);
        if (flags_.u) fail("Invalid escape");
        return literal('x');
      case 'u':
        if (auto v = unicodeEscape()) return literal(*v);
        if (flags_.u) fail("Invalid Unicode escape");
        return literal('u');
      default:
        break;
    }
    // All the following digits belong to the number. The braces in \g{n} keep a later literal
    // digit from joining it: "(a)\1\x30" must become "\g{1}0", because "\10" would mean group 10.
    if (c >= '1' && c <= '9') {
      size_t n = c - '0';
      while (isDigit(peek())) n = n * 10 + (p_[pos_++] - '0');
      if (n > groups_) fail("reference to a group that does not exist");
      out_ += "\\g{" + std::to_string(n) + "}";
      return;
    }
    // Without "u", any other escaped character stands for itself; with "u", only non-alphanumeric
    // ones may be escaped this way.
    if (isAsciiAlnum(c) && flags_.u) fail("Invalid escape");
    literal(c);  // identity escape
  }

  // `pos_` is at the atom. Inside a class, "\b" is a backspace (0x08). Without "u", "\c" also
  // accepts a digit or "_": "\c1" gives 49 % 32 = 17.
  ClassAtom classAtom() {
    char32_t c = p_[pos_++];
    if (c != '\\') return {true, c};
    if (!more()) fail("\\ at end of pattern");
    c = p_[pos_++];
    auto raw = [](std::string s) {
      ClassAtom a{false};
      a.item = {ClassItem::Raw, 0, 0, std::move(s)};
      return a;
    };
    auto complement = [](std::string s) {
      ClassAtom a{false};
      a.item = {ClassItem::Complement, 0, 0, std::move(s)};
      return a;
    };
    switch (c) {
      case 'w':
        return raw(flags_.i && flags_.u ? std::string(kWordCaseless) : "\\w");
      case 'W':
        if (flags_.i && flags_.u) return complement(std::string(kWordCaseless));
        return raw("\\W");
      case 'd':
      case 'D':
        return raw(std::string("\\") + static_cast<char>(c));
      case 's':
        return raw(std::string(kSpaceSet));
      case 'S':
        // PCRE2 would read \S as its own (ASCII) set.
        return complement(std::string(kSpaceSet));
      case 'b':
        return {true, 0x08};
      case 'f':
        return {true, 0x0C};
      case 'n':
        return {true, 0x0A};
      case 'r':
        return {true, 0x0D};
      case 't':
        return {true, 0x09};
      case 'v':
        return {true, 0x0B};
      case 'p':
      case 'P':
        return raw(propertyEscape(c));
      case 'c':
        if (isAsciiLetter(peek()) || (!flags_.u && (isDigit(peek()) || peek() == '_'))) return {true, p_[pos_++] % 32};
        if (flags_.u) fail("Invalid class escape");
        --pos_;
        return {true, '\\'};
      case 'x':
        if (auto v = hexByteEscape()) return {true, *v};
        if (flags_.u) fail("Invalid escape");
        return {true, 'x'};
      case 'u':
        if (auto v = unicodeEscape()) return {true, *v};
        if (flags_.u) fail("Invalid Unicode escape");
        return {true, 'u'};
      default:
        break;
    }
    // Classes have no backreferences: "\0" alone is NUL, "\1" to "\7" start an octal escape, and
    // "\8" or "\9" is the digit itself.
    if (isDigit(c)) {
      if (c == '0' && !isDigit(peek())) return {true, 0};
      if (flags_.u) fail("Invalid class escape");
      if (c <= '7') {
        --pos_;
        return {true, octalEscape()};
      }
      return {true, c};
    }
    if (isAsciiAlnum(c) && flags_.u) fail("Invalid escape");
    return {true, c};
  }

  // Complement items add nothing here, because classExpression places them outside the brackets.
  static std::string classBody(const std::vector<ClassItem>& items) {
    std::string body;
    for (const auto& it : items) {
      switch (it.kind) {
        case ClassItem::Range:
          body += classChar(it.lo);
          if (it.hi != it.lo) body += "-" + classChar(it.hi);
          break;
        case ClassItem::Raw:
          body += it.raw;
          break;
        case ClassItem::Complement:
          break;
      }
    }
    return body;
  }

  // A class of `body` plus the complements of the sets in `complements`, as PCRE2 has no set
  // operations inside a class.
  static std::string classExpression(const std::string& body, const std::vector<std::string>& complements,
                                     bool negated) {
    // An empty class never matches ("(?!)"), and an empty negated class matches any character,
    // line terminators included.
    if (complements.empty()) {
      if (body.empty()) return negated ? "(?s:.)" : "(?!)";
      return negated ? "[^" + body + "]" : "[" + body + "]";
    }
    // For example [^a\S] becomes (?:(?=[set])[^a]): a whitespace character other than "a".
    if (negated) {
      // In every complemented set and not in the body.
      std::string out = "(?:";
      for (const auto& set : complements) out += "(?=[" + set + "])";
      return out + (body.empty() ? "(?s:.)" : "[^" + body + "]") + ")";
    }
    // For example [a\S] becomes (?:[a]|[^set]). A lone complement with an empty body stays bare,
    // as "[^set]".
    std::string out = body.empty() ? "" : "[" + body + "]";
    for (const auto& set : complements) out += (out.empty() ? "[^" : "|[^") + set + "]";
    return complements.size() == 1 && body.empty() ? out : "(?:" + out + ")";
  }

  // \w \W \b \B with "i" and "u".
  static std::string wordEscape(char32_t c) {
    const std::string w = "[" + std::string(kWordCaseless) + "]";
    switch (c) {
      case 'w':
        return w;
      case 'W':
        return "[^" + std::string(kWordCaseless) + "]";
      case 'b':
        return "(?:(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + "))";
      default:
        return "(?:(?<=" + w + ")(?=" + w + ")|(?<!" + w + ")(?!" + w + "))";
    }
  }

  // `pos_` is past the "[".
  void characterClass() {
    bool negated = false;
    if (peek() == '^') {
      negated = true;
      ++pos_;
    }
    std::vector<ClassItem> items;
    std::vector<std::string> complements;
    for (;;) {
      if (!more()) fail("Unterminated character class");
      if (peek() == ']') {
        ++pos_;
        break;
      }
      ClassAtom a = classAtom();
      if (a.isChar && peek() == '-' && more(1) && peek(1) != ']') {
        ++pos_;
        ClassAtom b = classAtom();
        if (b.isChar) {
          if (b.c < a.c) fail("Range out of order in character class");
          items.push_back({ClassItem::Range, a.c, b.c, {}});
          continue;
        }
        if (flags_.u) fail("Invalid character class");
        items.push_back({ClassItem::Range, a.c, a.c, {}});
        items.push_back({ClassItem::Range, '-', '-', {}});
        a = b;
      }
      if (a.isChar) {
        items.push_back({ClassItem::Range, a.c, a.c, {}});
      } else if (a.item.kind == ClassItem::Complement) {
        complements.push_back(a.item.raw);
      } else {
        items.push_back(a.item);
      }
    }
    std::string body = classBody(items);
    std::string expr = classExpression(body, complements, negated);
    if (flags_.i && !flags_.u) expr = guardCrossCase(body, complements, negated, expr);
    out_ += expr;
  }

  // Without "u", JavaScript folds k/K and s/S only with each other, and U+212A and U+017F only
  // with themselves; PCRE2 puts all of them in case sets. When the two disagree on this class,
  // these six characters are decided case-sensitively by JavaScript's rule.
  std::string guardCrossCase(const std::string& body, const std::vector<std::string>& complements, bool negated,
                             const std::string& expr) {
    const std::string positive = classExpression(body, complements, false);
    struct Probe {
      char32_t c;
      char32_t partner;
    };
    const Probe probes[] = {{'k', 'K'}, {'K', 'k'}, {'s', 'S'}, {'S', 's'}, {kKelvin, kKelvin}, {kLongS, kLongS}};
    std::string allowed;
    bool differs = false;
    for (const auto& probe : probes) {
      auto self = fragmentMatches(positive, 0, probe.c);
      auto partner = fragmentMatches(positive, 0, probe.partner);
      auto pcre = fragmentMatches(expr, PCRE2_CASELESS, probe.c);
      if (!self || !partner || !pcre) return expr;  // the real compile reports the error
      bool js = (*self || *partner) != negated;
      if (js) allowed += classChar(probe.c);
      if (js != *pcre) differs = true;
    }
    if (!differs) return expr;
    std::string guarded = "(?:(?![" + std::string(kCrossCaseSet) + "])" + expr;
    if (!allowed.empty()) guarded += "|(?-i:[" + allowed + "])";
    return guarded + ")";
  }

  // p_ holds the decoded pattern and pos_ indexes it. groups_ and named_ come from the pre-scan.
  // out_ collects the PCRE2 text.
  Flags flags_;
  std::string source_;
  std::u32string p_;
  size_t pos_ = 0;
  size_t groups_ = 0;
  bool named_ = false;
  std::string out_;
};

// Per-thread match data and JIT stack, so one compiled pattern serves every thread.
struct ThreadMatchState {
  pcre2_match_data* data = nullptr;
  uint32_t pairs = 0;
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* stack = nullptr;

  // The JIT stack starts at 32 KiB and may grow to 1 MiB. If either allocation fails, no stack is
  // assigned and PCRE2 uses its own default.
  ThreadMatchState() {
    context = pcre2_match_context_create(nullptr);
    stack = pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr);
    if (context && stack) pcre2_jit_stack_assign(context, nullptr, stack);
  }
  ~ThreadMatchState() {
    if (data) pcre2_match_data_free(data);
    if (stack) pcre2_jit_stack_free(stack);
    if (context) pcre2_match_context_free(context);
  }
  // The block only ever grows. After a pattern that needs 6 pairs, a pattern that needs 3 reuses
  // the same block.
  pcre2_match_data* dataFor(uint32_t needed) {
    if (needed > pairs) {
      if (data) pcre2_match_data_free(data);
      data = pcre2_match_data_create(needed, nullptr);
      if (!data) throw std::bad_alloc();
      pairs = needed;
    }
    return data;
  }
};

// Built on a thread's first match and freed when that thread exits; it is never shared between
// threads.
ThreadMatchState& threadState() {
  thread_local ThreadMatchState state;
  return state;
}

// Returns the byte offset just past the code point that starts at `at`, so that empty matches step
// over whole characters.
size_t nextCodePoint(std::string_view text, size_t at) {
  decodeWtf8(text, at);
  return at;
}

}  // namespace

// The text as PCRE2 gets it. A lone surrogate (ED A0–BF xx) becomes U+FFFF (EF BF BF): same
// length, so offsets hold, and a character PCRE2 accepts that, like a surrogate in JavaScript, is
// no letter, digit or space. The text is validated once here so that each match can skip it.
struct Regex::Subject {
  // original is what RegexMatch reports offsets into, and text is what PCRE2 reads. text may point
  // into scratch, so a copy of a Subject would still point at the first one's buffer; it is only
  // ever passed by reference.
  std::string_view original;
  std::string_view text;
  bool valid = true;
  std::string scratch;

  // The scan copies the text only when it finds ED followed by a byte of at least 0xA0. Each ED
  // A0–BF plus continuation byte becomes EF BF BF, and any other ED byte is left alone. Validity
  // is checked after this rewrite.
  explicit Subject(std::string_view t) : original(t), text(t) {
    size_t i = t.find('\xED');
    while (i != std::string_view::npos && !(i + 2 < t.size() && static_cast<unsigned char>(t[i + 1]) >= 0xA0))
      i = t.find('\xED', i + 1);
    if (i != std::string_view::npos) {
      scratch.assign(t);
      for (; i + 2 < scratch.size(); ++i) {
        auto b1 = static_cast<unsigned char>(scratch[i + 1]), b2 = static_cast<unsigned char>(scratch[i + 2]);
        if (static_cast<unsigned char>(scratch[i]) == 0xED && b1 >= 0xA0 && b1 <= 0xBF && (b2 & 0xC0) == 0x80) {
          scratch[i] = '\xEF';
          scratch[i + 1] = '\xBF';
          scratch[i + 2] = '\xBF';
          i += 2;
        }
      }
      text = scratch;
    }
    valid = !firstInvalidUtf8(text).has_value();
  }
};

// ---- RegexMatch ----

std::string_view RegexMatch::group(size_t i) const {
  // Offsets are bytes into the original text. An unset group gives an empty view, the same as an
  // empty capture; optionalGroup tells the two apart.
  if (!matched(i)) return {};
  return subject_.substr(offsets_[2 * i], offsets_[2 * i + 1] - offsets_[2 * i]);
}

std::optional<std::string_view> RegexMatch::optionalGroup(size_t i) const {
  if (!matched(i)) return std::nullopt;
  return group(i);
}

// forEachMatch fills in the cached value. Without it, the count starts from the beginning of the
// subject, which costs time linear in the start offset.
size_t RegexMatch::utf16Start() const {
  return utf16Start_ != npos ? utf16Start_ : utf16OffsetOfByte(subject_, start());
}

size_t RegexMatch::utf16End() const { return utf16Start() + utf16Length(str()); }

// Offsets at or after the match start are counted from the cached match start; earlier offsets are
// counted from the beginning of the subject.
size_t RegexMatch::utf16Offset(size_t byteOffset) const {
  if (byteOffset >= start()) return utf16Start() + utf16Length(subject_.substr(start(), byteOffset - start()));
  return utf16OffsetOfByte(subject_, byteOffset);
}

// ---- Regex ----

Regex::Regex(std::string_view pattern, std::string_view flags) : source_(pattern), flags_(flags) {
  Flags f;
  for (char c : flags) {
    bool* flag = c == 'i' ? &f.i : c == 'm' ? &f.m : c == 's' ? &f.s : c == 'u' ? &f.u : nullptr;
    if (!flag || *flag) throw RegexError("Invalid flags supplied to RegExp constructor '" + std::string(flags) + "'");
    *flag = true;
  }
  translated_ = Translator(pattern, f).run();
  uint32_t options = PCRE2_UTF | PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_UNSET_BACKREF;
  if (f.i) options |= PCRE2_CASELESS;
  // If the second compile fails, release() frees the first, because the destructor does not run
  // when a constructor throws.
  auto compile = [&](uint32_t extra) {
    int err = 0;
    PCRE2_SIZE errOffset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated_.data()), translated_.size(),
                                     options | extra, &err, &errOffset, nullptr);
    if (!code) {
      release();
      PCRE2_UCHAR message[256];
      pcre2_get_error_message(err, message, sizeof message);
      throw RegexError("Invalid regular expression: /" + source_ + "/: " + reinterpret_cast<const char*>(message));
    }
    return code;
  };
  pcre2_code* code = compile(0);
  code_ = code;
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // without JIT support the interpreter runs instead
  // Not JIT-compiled; this copy runs only when Subject finds invalid UTF-8.
  invalidCode_ = compile(PCRE2_MATCH_INVALID_UTF);
  // The capture count includes named groups, so groupCount_ + 1 ovector pairs cover the whole
  // match and every group.
  uint32_t captures = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captures);
  groupCount_ = captures;
}

// Nulls both pointers after freeing them, so calling it a second time (from the destructor after a
// move, for example) frees nothing.
void Regex::release() {
  if (code_) pcre2_code_free(static_cast<pcre2_code*>(code_));
  if (invalidCode_) pcre2_code_free(static_cast<pcre2_code*>(invalidCode_));
  code_ = invalidCode_ = nullptr;
}

Regex::~Regex() { release(); }

Regex::Regex(Regex&& other) noexcept
    : source_(std::move(other.source_)),
      flags_(std::move(other.flags_)),
      translated_(std::move(other.translated_)),
      code_(other.code_),
      invalidCode_(other.invalidCode_),
      groupCount_(other.groupCount_) {
  // The source object gives up its code, so its destructor frees nothing.
  other.code_ = other.invalidCode_ = nullptr;
}

Regex& Regex::operator=(Regex&& other) noexcept {
  if (this != &other) {
    // Frees this object's own compiled code before taking the other's; the self-check keeps an
    // object from freeing code it is about to keep.
    release();
    source_ = std::move(other.source_);
    flags_ = std::move(other.flags_);
    translated_ = std::move(other.translated_);
    code_ = other.code_;
    invalidCode_ = other.invalidCode_;
    groupCount_ = other.groupCount_;
    other.code_ = other.invalidCode_ = nullptr;
  }
  return *this;
}

std::optional<size_t> Regex::groupNumber(std::string_view name) const {
  std::string n(name);
  // Any negative result from PCRE2, such as for an unknown name, becomes nullopt.
  int rc = pcre2_substring_number_from_name(static_cast<pcre2_code*>(code_), reinterpret_cast<PCRE2_SPTR>(n.c_str()));
  if (rc < 0) return std::nullopt;
  return static_cast<size_t>(rc);
}

bool Regex::matchAt(const Subject& subject, size_t from, unsigned options, RegexMatch& out) const {
  auto& state = threadState();
  // One pair for the whole match plus one per group.
  pcre2_match_data* md = state.dataFor(static_cast<uint32_t>(groupCount_ + 1));
  static const char empty[1] = {0};
  // An empty view may have a null data pointer, so a one-byte static buffer is passed instead.
  auto data = reinterpret_cast<PCRE2_SPTR>(subject.text.data() ? subject.text.data() : empty);
  auto code = static_cast<pcre2_code*>(subject.valid ? code_ : invalidCode_);
  if (subject.valid) options |= PCRE2_NO_UTF_CHECK;
  int rc = pcre2_match(code, data, subject.text.size(), from, options, md, state.context);
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  if (rc < 0) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(rc, message, sizeof message);
    throw RegexError("Matching /" + source_ + "/ failed: " + reinterpret_cast<const char*>(message));
  }
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  // The offsets fit the original text because the surrogate rewrite keeps every byte offset
  // unchanged.
  out.subject_ = subject.original;
  out.offsets_.resize(2 * (groupCount_ + 1));
  for (size_t k = 0; k < out.offsets_.size(); ++k)
    out.offsets_[k] = ov[k] == PCRE2_UNSET ? RegexMatch::npos : static_cast<size_t>(ov[k]);
  // Cleared so that a RegexMatch reused across calls never keeps an old cached UTF-16 start.
  out.utf16Start_ = RegexMatch::npos;
  return true;
}

std::optional<RegexMatch> Regex::search(std::string_view text, size_t fromByte) const {
  // fromByte equal to the length is allowed, so that an empty match at the end can be found. The
  // result holds views into `text`, so the text must outlive it.
  if (fromByte > text.size()) return std::nullopt;
  RegexMatch m;
  if (!matchAt(Subject(text), fromByte, 0, m)) return std::nullopt;
  return m;
}

bool Regex::test(std::string_view text) const { return search(text).has_value(); }

std::optional<RegexMatch> Regex::fullMatch(std::string_view text) const {
  RegexMatch m;
  if (!matchAt(Subject(text), 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED, m)) return std::nullopt;
  return m;
}

void Regex::forEachMatch(std::string_view text, const std::function<bool(const RegexMatch&)>& visit) const {
  Subject subject(text);
  size_t from = 0, counted = 0, units = 0;
  RegexMatch m;
  while (from <= text.size()) {
    if (!matchAt(subject, from, 0, m)) return;
    units += utf16Length(text.substr(counted, m.start() - counted));
    counted = m.start();
    m.utf16Start_ = units;
    if (!visit(m)) return;
    if (m.end() > m.start()) {
      from = m.end();
    } else {
      if (m.end() >= text.size()) return;
      from = nextCodePoint(text, m.end());
    }
  }
}

std::vector<RegexMatch> Regex::matchAll(std::string_view text) const {
  std::vector<RegexMatch> all;
  forEachMatch(text, [&](const RegexMatch& m) {
    all.push_back(m);
    return true;
  });
  return all;
}

// Copies the text between matches unchanged and calls the replacement once per match, in order;
// the tail after the last match is appended at the end.
std::string Regex::replaceAll(std::string_view text,
                              const std::function<std::string(const RegexMatch&)>& replacement) const {
  std::string out;
  size_t last = 0;
  forEachMatch(text, [&](const RegexMatch& m) {
    out.append(text.substr(last, m.start() - last));
    out += replacement(m);
    last = m.end();
    return true;
  });
  out.append(text.substr(last));
  return out;
}

// Empty text gives no pieces if the pattern matches there, and one empty piece otherwise. An empty
// match ending at p only advances q. For /(?:)/ on "ab": q moves to 1, "a" is cut at 1, q moves to
// 2, the loop ends and "b" is added, giving ["a", "b"]. Each capture adds a piece after its cut,
// and an unset group adds "".
std::vector<std::string> Regex::split(std::string_view text) const {
  Subject subject(text);
  std::vector<std::string> pieces;
  RegexMatch m;
  if (text.empty()) {
    if (!matchAt(subject, 0, PCRE2_ANCHORED, m)) pieces.emplace_back();
    return pieces;
  }
  // JavaScript tries a sticky match at each position q; a forward search finds the next such q.
  size_t p = 0, q = 0;
  while (q < text.size()) {
    if (!matchAt(subject, q, 0, m) || m.start() >= text.size()) break;
    q = m.start();
    if (m.end() == p) {
      q = nextCodePoint(text, q);
      continue;
    }
    pieces.emplace_back(text.substr(p, q - p));
    for (size_t g = 1; g <= groupCount_; ++g) pieces.emplace_back(m.group(g));
    p = m.end();
    q = p;
  }
  pieces.emplace_back(text.substr(p));
  return pieces;
}

// Works byte by byte. UTF-8 lead and continuation bytes are all 0x80 or above, so they are never
// escaped. The NUL test is needed because strchr also finds the terminator of its set string.
std::string escapeRegex(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (std::strchr("\\^$.*+?()[]{}|/-", c) && c != '\0') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace quillet
