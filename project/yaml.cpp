/*
 * Converts between YAML text and JsonValue in both directions. On reading, parseYaml refuses
 * invalid UTF-8 and NUL bytes, then calls parseOnce in a loop. parseOnce drives a libfyaml event
 * parser through a Composer, which builds values on a stack of frames and enforces node and depth
 * limits. Composer decodes block and single-quoted scalars itself and can throw a Reread;
 * parseYaml then patches the text and parses again, within a work budget. On writing, dumpYaml
 * runs a Writer that renders each value in UTF-16 and picks scalar styles with the same type
 * resolvers the reader uses.
 */
#include "project/yaml.hpp"

#include <libfyaml.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/text.hpp"

namespace quillet {

namespace {

// ---------------------------------------------------------------------------------------------
// Implicit types of plain scalars. The same rules decide what a plain scalar reads as and which
// strings the writer must quote, so that every written string reads back as a string.

template <class S>
bool isDigit(S c) {
  // Templated so the resolvers work on std::string, std::u16string and the int that resolvesInt
  // uses, where -1 marks a position past the end and fails every comparison.
  return c >= '0' && c <= '9';
}

template <class S>
bool resolvesNull(const S& s) {
  // Only the three listed spellings count, so "nULL" stays a string; the empty string also
  // resolves to null, which is why the writer quotes empty strings before it reaches chooseStyle.
  return s.empty() || (s.size() == 1 && s[0] == '~') || s == S{'n', 'u', 'l', 'l'} || s == S{'N', 'u', 'l', 'l'} ||
         s == S{'N', 'U', 'L', 'L'};
}

template <class S>
std::optional<bool> resolveBool(const S& s) {
  // Returns an optional so callers can tell false from "not a boolean": "True" gives true, while
  // "tRUE" gives nullopt and stays a string.
  if (s == S{'t', 'r', 'u', 'e'} || s == S{'T', 'r', 'u', 'e'} || s == S{'T', 'R', 'U', 'E'}) return true;
  if (s == S{'f', 'a', 'l', 's', 'e'} || s == S{'F', 'a', 'l', 's', 'e'} || s == S{'F', 'A', 'L', 'S', 'E'})
    return false;
  return std::nullopt;
}

// Integers: optional sign, then 0b…, 0x…, 0o… or decimal digits, with '_' separators allowed
// between digits (never first or last).
template <class S>
bool resolvesInt(const S& s) {
  // Trace "0x1_F": there is no sign, ch is '0' and not the last character, ch becomes 'x' so radix
  // is 16, and the loop reads '1', skips '_' and reads 'F'; the last ch is 'F', so the result is
  // true. "+0" sets i to 1, sees '0' as the last character and returns true.
  size_t n = s.size(), i = 0;
  if (n == 0) return false;
  // Reads past the end give -1 instead of indexing, so the checks below need no separate bounds
  // tests.
  auto at = [&](size_t k) -> int { return k < n ? static_cast<int>(s[k]) : -1; };
  int ch = at(0);
  if (ch == '-' || ch == '+') ch = at(++i);
  bool hasDigits = false;
  if (ch == '0') {
    if (i + 1 == n) return true;
    ch = at(++i);
    // Radix 0 means the character after the leading zero is not b, x or o; control falls through
    // to the decimal loop starting at that character, so "012" and "00" resolve as decimal
    // integers.
    int radix = ch == 'b' ? 2 : ch == 'x' ? 16 : ch == 'o' ? 8 : 0;
    if (radix != 0) {
      ++i;
      for (; i < n; ++i) {
        ch = at(i);
        if (ch == '_') continue;
        bool ok = radix == 2    ? (ch == '0' || ch == '1')
                  : radix == 8  ? (ch >= '0' && ch <= '7')
                                : (isDigit(ch) || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'));
        if (!ok) return false;
        hasDigits = true;
      }
      // ch still holds the last character looked at, so a trailing '_' fails; a bare "0x" fails
      // because no digit set hasDigits.
      return hasDigits && ch != '_';
    }
  }
  // Refuses an underscore right after the sign or at the start.
  if (ch == '_') return false;
  for (; i < n; ++i) {
    ch = at(i);
    if (ch == '_') continue;
    if (!isDigit(ch)) return false;
    hasDigits = true;
  }
  return hasDigits && ch != '_';
}

template <class S>
bool resolvesFloat(const S& s) {
  size_t n = s.size(), i = 0;
  // The trailing underscore is refused up front because the digit loops below accept '_' anywhere
  // after the first digit.
  if (n == 0 || s[n - 1] == '_') return false;
  auto is = [&](size_t k, char c) { return k < n && s[k] == static_cast<typename S::value_type>(c); };
  auto digit = [&](size_t k) { return k < n && isDigit(s[k]); };
  auto digitOrUnderscore = [&](size_t k) { return digit(k) || is(k, '_'); };
  auto exponent = [&](size_t k) {  // [eE][-+]?[0-9]+ up to the end
    if (!is(k, 'e') && !is(k, 'E')) return false;
    ++k;
    if (is(k, '-') || is(k, '+')) ++k;
    if (!digit(k)) return false;
    while (digit(k)) ++k;
    return k == n;
  };
  // Compares the rest of the string from k with three ASCII spellings, widening each to S so the
  // same code serves u16string keys in the writer.
  auto word = [&](size_t k, const char* a, const char* b, const char* c) {
    S rest(s.begin() + static_cast<std::ptrdiff_t>(k), s.end());
    for (const char* w : {a, b, c}) {
      S ws;
      for (const char* p = w; *p; ++p) ws.push_back(static_cast<typename S::value_type>(*p));
      if (rest == ws) return true;
    }
    return false;
  };
  // ".nan" is accepted only without a sign, whereas ".inf" may carry one.
  if (word(0, ".nan", ".NaN", ".NAN")) return true;
  if (is(0, '-') || is(0, '+')) i = 1;
  if (word(i, ".inf", ".Inf", ".INF")) return true;
  // Trace "1.5e3": the digit run stops at '.', the fraction run stops at 'e', and exponent reads
  // '3' and reaches the end, so the result is true. "1e3" passes too, with no fraction. A plain
  // integer such as "12" also passes here, but resolvePlain tests integers first.
  if (digit(i)) {
    while (digitOrUnderscore(i)) ++i;
    if (is(i, '.')) {
      ++i;
      while (digitOrUnderscore(i)) ++i;
    }
    return i == n || exponent(i);
  }
  // The leading-dot form is taken only when there is no sign: ".5" resolves as a float, while
  // "-.5" reaches this test with i equal to 1 and returns false.
  if (i == 0 && is(0, '.') && digitOrUnderscore(1)) {
    i = 1;
    while (digitOrUnderscore(i)) ++i;
    return i == n || exponent(i);
  }
  return false;
}

// Dates and date-times (read by JavaScript loaders as Date objects; we keep them as strings, but
// the writer still quotes them).
template <class S>
bool resolvesTimestamp(const S& s) {
  // Accepts YYYY-MM-DD exactly. Otherwise it needs a one- or two-digit month and day, then 'T',
  // 't' or a run of blanks, then a one- or two-digit hour, two-digit minutes and seconds, an
  // optional fraction, and an optional 'Z' or signed zone.
  size_t n = s.size(), i = 0;
  auto digit = [&](size_t k) { return k < n && isDigit(s[k]); };
  auto is = [&](size_t k, char c) { return k < n && s[k] == static_cast<typename S::value_type>(c); };
  auto space = [&](size_t k) { return is(k, ' ') || is(k, '\t'); };
  if (!(digit(0) && digit(1) && digit(2) && digit(3) && is(4, '-'))) return false;
  // YYYY-MM-DD exactly
  if (n == 10 && digit(5) && digit(6) && is(7, '-') && digit(8) && digit(9)) return true;
  i = 5;
  auto oneOrTwo = [&]() {
    if (!digit(i)) return false;
    ++i;
    if (digit(i)) ++i;
    return true;
  };
  // is(i++, '-') advances i even when it fails, which does no harm because the function then
  // returns.
  if (!oneOrTwo() || !is(i++, '-') || !oneOrTwo()) return false;
  if (is(i, 'T') || is(i, 't')) {
    ++i;
  } else {
    if (!space(i)) return false;
    while (space(i)) ++i;
  }
  if (!oneOrTwo() || !is(i++, ':') || !digit(i) || !digit(i + 1)) return false;
  i += 2;
  if (!is(i++, ':') || !digit(i) || !digit(i + 1)) return false;
  i += 2;
  if (is(i, '.')) {
    ++i;
    while (digit(i)) ++i;
  }
  // A date-time with no zone ends here.
  if (i == n) return true;
  while (space(i)) ++i;
  if (is(i, 'Z')) {
    ++i;
  } else if (is(i, '-') || is(i, '+')) {
    ++i;
    // A zone offset is a one- or two-digit hour with an optional ":MM"; the three-character step
    // covers the colon and two digits.
    if (!oneOrTwo()) return false;
    if (is(i, ':')) {
      if (!digit(i + 1) || !digit(i + 2)) return false;
      i += 3;
    }
  } else {
    return false;
  }
  return i == n;
}

template <class S>
bool resolvesMerge(const S& s) {
  return s.size() == 2 && s[0] == '<' && s[1] == '<';
}

template <class S>
bool resolvesOtherType(const S& s) {
  // Used by the writer: a string matching any of these must be quoted. Timestamps and "<<" are
  // included even though resolvePlain keeps them as strings.
  return resolvesNull(s) || resolveBool(s) || resolvesInt(s) || resolvesFloat(s) || resolvesTimestamp(s) ||
         resolvesMerge(s);
}

std::string withoutUnderscores(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != '_') out += c;
  return out;
}

// Digits in base 2 or 8 as a correctly rounded double: rewritten as hexadecimal for strtod.
double parseBinaryDigits(std::string_view digits, int bitsPerDigit) {
  // Each digit expands to bitsPerDigit bits, the bits are left-padded to a multiple of four and
  // regrouped as hex. For octal "17": bits "001111", padded to "00001111", giving "0x0f" and then
  // 15.
  std::string bits;
  for (char c : digits) {
    int v = c - '0';
    for (int b = bitsPerDigit - 1; b >= 0; --b) bits += ((v >> b) & 1) ? '1' : '0';
  }
  while (bits.size() % 4) bits.insert(bits.begin(), '0');
  std::string hex = "0x";
  for (size_t i = 0; i < bits.size(); i += 4) {
    int v = (bits[i] - '0') * 8 + (bits[i + 1] - '0') * 4 + (bits[i + 2] - '0') * 2 + (bits[i + 3] - '0');
    hex += "0123456789abcdef"[v];
  }
  return std::strtod(hex.c_str(), nullptr);
}

// Returns a double because JsonValue numbers are doubles. Trace "-0b101": the sign becomes -1, v
// is "0b101", parseBinaryDigits("101", 1) gives 5, and the result is -5.
double constructInt(std::string_view text) {
  std::string v = withoutUnderscores(text);
  double sign = 1;
  if (!v.empty() && (v[0] == '-' || v[0] == '+')) {
    if (v[0] == '-') sign = -1;
    v.erase(0, 1);
  }
  // Zero returns here without its sign, so "-0" yields positive 0.
  if (v == "0") return 0;
  if (v.size() > 1 && v[0] == '0') {
    if (v[1] == 'b') return sign * parseBinaryDigits(std::string_view(v).substr(2), 1);
    if (v[1] == 'o') return sign * parseBinaryDigits(std::string_view(v).substr(2), 3);
    if (v[1] == 'x') return sign * std::strtod(("0x" + v.substr(2)).c_str(), nullptr);
  }
  // Decimal text, leading zeros included: "012" goes to strtod as 12.
  return sign * std::strtod(v.c_str(), nullptr);
}

// Lower-cases first so ".NaN", ".INF" and 'E' exponents match one spelling. The sign is applied
// separately and is ignored for NaN.
double constructFloat(std::string_view text) {
  std::string v = withoutUnderscores(text);
  for (char& c : v)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  double sign = 1;
  if (!v.empty() && (v[0] == '-' || v[0] == '+')) {
    if (v[0] == '-') sign = -1;
    v.erase(0, 1);
  }
  if (v == ".inf") return sign * HUGE_VAL;
  if (v == ".nan") return std::nan("");
  return sign * std::strtod(v.c_str(), nullptr);
}

// The value of a plain scalar.
JsonValue resolvePlain(const std::string& s) {
  // The order matters: null before bool before int before float. Timestamps and "<<" fall through
  // and stay strings.
  if (resolvesNull(s)) return nullptr;
  if (auto b = resolveBool(s)) return *b;
  if (resolvesInt(s)) return constructInt(s);
  if (resolvesFloat(s)) return constructFloat(s);
  return s;
}

// ---------------------------------------------------------------------------------------------
// Block scalars are decoded here from the text rather than taken from libfyaml: its 0.7.12 scanner
// lets an empty block scalar inside an indented collection swallow the lines after it, and reads
// an explicit indentation indicator at the top level one column too deep. The rules are those of
// JavaScript loaders (which agree with the YAML rules on every well-formed scalar).

struct BlockScalar {
  // The decoded content with folding and chomping already applied.
  std::string value;
  size_t headerEnd = 0;   // end of the indicator characters
  size_t bodyEnd = 0;     // start of the line that ends the scalar (or the end of the text)
  size_t stopAt = 0;      // first character of that line past its indentation
};

bool isBreak(char c) { return c == '\n' || c == '\r'; }

// Where the block scalar indicator of a scalar whose body starts at `bodyStart` is: the first
// '|' or '>' after `from`, outside comments, after white space, followed only by indicator
// characters, white space and a comment on its line.
std::optional<size_t> findBlockHeader(std::string_view text, size_t from, size_t bodyStart) {
  // afterSpace starts true, so an indicator right at `from` counts. A '#' comment after white
  // space is skipped to the end of its line. Example: "|2 # c" returns the '|' position, but "|#"
  // does not, because its comment needs a blank before it (k > j).
  bool afterSpace = true;
  for (size_t i = from; i < bodyStart && i < text.size(); ++i) {
    char c = text[i];
    if (c == '#' && afterSpace) {
      while (i < text.size() && !isBreak(text[i])) ++i;
      afterSpace = true;
      continue;
    }
    if ((c == '|' || c == '>') && afterSpace) {
      size_t j = i + 1;
      while (j < text.size() && (text[j] == '+' || text[j] == '-' || (text[j] >= '0' && text[j] <= '9'))) ++j;
      size_t k = j;
      while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
      if (k == text.size() || isBreak(text[k]) || (text[k] == '#' && k > j)) return i;
    }
    // An indicator must follow white space or a line break, so a '|' inside a word is ignored.
    afterSpace = c == ' ' || c == '\t' || isBreak(c);
  }
  return std::nullopt;
}

// Decodes the block scalar whose indicator is at `header`, inside a collection indented by
// `parentIndent` columns (-1 at the top level).
std::optional<BlockScalar> decodeBlockScalar(std::string_view text, size_t header, int parentIndent) {
  // Header parsing allows at most one chomping indicator and one nonzero digit, in either order;
  // any other case returns nullopt and the caller falls back to libfyaml's text. A digit d sets
  // textIndent = parentIndent + d: entries at column 2 with "|2" give 4, and the top level (-1)
  // with "|2" gives 1.
  BlockScalar out;
  // The text is read as if it ended with a line break, then a NUL.
  size_t n = text.size();
  size_t virtualEnd = n + ((n == 0 || !isBreak(text[n - 1])) ? 1 : 0);
  // Past the real end, at() gives one '\n' when the text lacks a final break and then '\0', which
  // ends the body loop.
  auto at = [&](size_t k) -> char { return k < n ? text[k] : k < virtualEnd ? '\n' : '\0'; };
  size_t pos = header;
  bool folding = text[header] == '>';
  enum { Clip, Keep, Strip } chomping = Clip;
  long nodeIndent = parentIndent + 1;
  long textIndent = nodeIndent;
  bool detectedIndent = false, didReadContent = false, atMoreIndented = false;
  size_t emptyLines = 0;
  char ch;
  for (;;) {
    ch = at(++pos);
    if (ch == '+' || ch == '-') {
      if (chomping != Clip) return std::nullopt;
      chomping = ch == '+' ? Keep : Strip;
    } else if (ch >= '0' && ch <= '9') {
      if (ch == '0' || detectedIndent) return std::nullopt;
      textIndent = nodeIndent + (ch - '0') - 1;
      detectedIndent = true;
    } else {
      break;
    }
  }
  out.headerEnd = pos;
  while (ch == ' ' || ch == '\t') ch = at(++pos);
  if (ch == '#')
    while (ch != '\0' && !isBreak(ch)) ch = at(++pos);
  // These are the defaults when the scalar runs to the end of the text.
  out.bodyEnd = out.stopAt = n;
  while (ch != '\0') {
    if (ch == '\n') {
      ++pos;
    } else if (ch == '\r') {
      if (at(++pos) == '\n') ++pos;
    }
    size_t lineStart = pos;
    long lineIndent = 0;
    ch = at(pos);
    // Until the indentation is known, every leading space is counted; after that, only textIndent
    // spaces are consumed, so any deeper spaces stay in the content.
    while ((!detectedIndent || lineIndent < textIndent) && ch == ' ') {
      ++lineIndent;
      ch = at(++pos);
    }
    // Auto-detection: the deepest indentation seen up to and including the first content line
    // becomes the content indentation.
    if (!detectedIndent && lineIndent > textIndent) textIndent = lineIndent;
    // Blank lines are only counted here; their line feeds are emitted later, by the folding rules
    // or by chomping.
    if (isBreak(ch)) {
      ++emptyLines;
      continue;
    }
    // A less-indented nonblank line ends the scalar. Keep emits every trailing break (one plus the
    // empty lines after content, so two empty lines give 3 '\n'), Clip emits one, and Strip emits
    // none.
    if (lineIndent < textIndent) {
      if (chomping == Keep) out.value.append(didReadContent ? 1 + emptyLines : emptyLines, '\n');
      else if (chomping == Clip && didReadContent) out.value += '\n';
      // min with n because pos may sit in the virtual line break past the text.
      out.bodyEnd = std::min(lineStart, n);
      out.stopAt = std::min(pos, n);
      break;
    }
    // Folding: a more-indented line keeps its breaks, a normal line after a more-indented one gets
    // emptyLines+1 breaks, adjacent normal lines join with a space, and k blank lines between
    // normal lines give k line feeds. Example: "a", blank, "b" folds to "a\nb".
    if (folding) {
      if (ch == ' ' || ch == '\t') {
        atMoreIndented = true;
        out.value.append(didReadContent ? 1 + emptyLines : emptyLines, '\n');
      } else if (atMoreIndented) {
        atMoreIndented = false;
        out.value.append(emptyLines + 1, '\n');
      } else if (emptyLines == 0) {
        if (didReadContent) out.value += ' ';
      } else {
        out.value.append(emptyLines, '\n');
      }
    } else {
      // Literal style keeps every break: each line after the first is preceded by 1 + emptyLines
      // line feeds.
      out.value.append(didReadContent ? 1 + emptyLines : emptyLines, '\n');
    }
    didReadContent = true;
    // After the first content line the indentation is fixed, and later lines are measured against
    // it.
    detectedIndent = true;
    emptyLines = 0;
    size_t start = pos;
    while (ch != '\0' && !isBreak(ch)) ch = at(++pos);
    // Copies only real text, never the virtual final break.
    if (start < n) out.value.append(text.substr(start, std::min(pos, n) - start));
  }
  return out;
}

// The value of a single-quoted scalar from its text between the quotes: '' is a quote, line breaks
// fold (one break is a space, n breaks are n-1 line feeds) and white space around them goes.
// (libfyaml 0.7.12 leaks memory when it unescapes a run of quotes.)
std::string decodeSingleQuoted(std::string_view raw) {
  // Example: "a  \n  b" drops the spaces before the break, then the single break becomes a space,
  // giving "a b"; "a\n\nb" gives "a\nb".
  std::string out;
  size_t lineStart = 0, i = 0, n = raw.size();
  while (i < n) {
    char c = raw[i];
    if (c == '\'' && i + 1 < n && raw[i + 1] == '\'') {
      out += '\'';
      i += 2;
      continue;
    }
    if (!isBreak(c)) {
      out += c;
      ++i;
      continue;
    }
    while (out.size() > lineStart && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
    size_t breaks = 0;
    while (i < n && isBreak(raw[i])) {
      // CR LF counts as a single break.
      if (raw[i] == '\r' && i + 1 < n && raw[i + 1] == '\n') ++i;
      ++i;
      ++breaks;
      while (i < n && (raw[i] == ' ' || raw[i] == '\t')) ++i;
    }
    if (breaks == 1) out += ' ';
    else out.append(breaks - 1, '\n');
    lineStart = out.size();
  }
  return out;
}

// A change to the text that lets libfyaml read it as it should be read; the document is then
// read again.
struct Reread {
  // at and length are byte offsets in the text being parsed. When surrogate is set, replacement
  // holds the decimal code unit rather than text, and parseYaml writes the marker's hex digits at
  // that place instead.
  size_t at = 0, length = 0;
  std::string replacement;
  bool surrogate = false;
};

// A double-quoted YAML literal of `s` on one line.
std::string quotedOneLine(std::string_view s) {
  // Used to rewrite a decoded block scalar onto one line. Control characters become \xHH, and
  // bytes from 0x80 up are copied, so UTF-8 passes through unchanged.
  std::string out = "\"";
  for (char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c == '"' || c == '\\') (out += '\\') += c;
    else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += buf;
    } else out += c;
  }
  return out + "\"";
}

// ---------------------------------------------------------------------------------------------
// Reading: libfyaml's event stream is composed into values here, so that aliases can be counted
// (and refused) before they are copied.

std::string positionSuffix(int line, int column) {
  // Takes numbers that are already 1-based.
  return " (line " + std::to_string(line) + ", column " + std::to_string(column) + ")";
}

struct FyParserDeleter {
  void operator()(fy_parser* p) const { fy_parser_destroy(p); }
};
struct FyDiagDeleter {
  void operator()(fy_diag* d) const { fy_diag_destroy(d); }
};

// Drops printed output; errors are still collected, because parseOnce turns on error collection,
// and failFromParser reads them.
void discardDiagnostic(fy_diag*, void*, const char*, size_t) {}

// A null token or null text gives an empty string.
std::string tokenText(fy_token* t) {
  if (!t) return {};
  size_t len = 0;
  const char* p = fy_token_get_text(t, &len);
  return p ? std::string(p, len) : std::string();
}

// Builds one value from the event stream. Scalars and finished collections go to place(), which
// fills the innermost frame. Anchors record their finished value and node count, so an alias adds
// its whole size to nodes_ before its value is copied. Errors throw YamlError, and text the parser
// misreads throws a Reread that parseYaml handles.
class Composer {
 public:
  // `surrogates` maps places in `text` where a lone-surrogate escape was replaced by an escape of
  // `marker` to the code unit that was there.
  Composer(fy_parser* parser, fy_diag* diag, const YamlLimits& limits, std::string_view text,
           const std::vector<std::pair<size_t, char32_t>>& surrogates, const std::string& marker)
      : parser_(parser), diag_(diag), limits_(limits), text_(text), surrogates_(surrogates), marker_(marker) {}

  JsonValue run() {
    JsonValue result;
    int documents = 0;
    for (;;) {
      Event e(parser_, fy_parser_parse(parser_));
      // A null event means the parser stopped on an error; failFromParser always throws.
      if (!e.get()) {
        failFromParser();
        break;
      }
      fy_event* ev = e.get();
      switch (ev->type) {
        case FYET_STREAM_START:
        case FYET_NONE:
          break;
        case FYET_STREAM_END:
          return result;
        case FYET_DOCUMENT_START:
          // A second document start fails, and anchors are reset for each document.
          if (++documents > 1) fail("expected a single document in the stream, but found more", ev);
          anchors_.clear();
          latestAnchor_.clear();
          break;
        case FYET_DOCUMENT_END:
          result = std::move(document_);
          break;
        default:
          handleNode(ev);
          break;
      }
      // lastEnd_ is the furthest input position any event has reached; blockScalarText starts its
      // header search there, so indicators in earlier tokens are not mistaken for a header.
      if (const fy_mark* end = fy_event_end_mark(ev)) lastEnd_ = std::max(lastEnd_, end->input_pos);
    }
    return result;
  }

 private:
  // Frees each event when it goes out of scope, including when the loop throws.
  class Event {
   public:
    Event(fy_parser* p, fy_event* e) : p_(p), e_(e) {}
    ~Event() {
      if (e_) fy_parser_event_free(p_, e_);
    }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    fy_event* get() const { return e_; }

   private:
    fy_parser* p_;
    fy_event* e_;
  };

  // nodes is the node's size as countNodes counts it; complete stays false while a collection with
  // that anchor is still open.
  struct Anchor {
    std::string name;
    JsonValue value;
    size_t nodes = 0;
    bool complete = false;
  };

  // One open collection; its value is filled in place until the matching end event.
  struct Frame {
    bool mapping = false;
    int column = -1;  // of a block collection's first entry; -1 for a flow collection
    JsonValue value;
    std::optional<size_t> anchor;  // index into anchors_
    size_t nodesAtStart = 0;
    // Mappings: the key waiting for its value, whether it was a merge ("<<") key, the keys that
    // came in through a merge and may still be overridden, and where the key started.
    bool haveKey = false;
    bool mergeKey = false;
    std::string key;
    std::unordered_set<std::string> overridable;
    fy_mark keyMark{};
  };

  // Where a node starts, its anchor and tag included ('*' included for an alias).
  fy_mark nodeStart(fy_event* ev) const {
    // Takes the earliest of the event's start mark and its anchor and tag tokens. Example: "&a
    // foo" has an anchor token starting at the 'a' (position 1), and the step below moves it back
    // to the '&' at 0.
    fy_mark at{};
    if (const fy_mark* m = fy_event_start_mark(ev)) at = *m;
    fy_token* properties[2] = {nullptr, nullptr};
    if (ev->type == FYET_SCALAR) properties[0] = ev->scalar.anchor, properties[1] = ev->scalar.tag;
    if (ev->type == FYET_MAPPING_START) properties[0] = ev->mapping_start.anchor, properties[1] = ev->mapping_start.tag;
    if (ev->type == FYET_SEQUENCE_START) properties[0] = ev->sequence_start.anchor, properties[1] = ev->sequence_start.tag;
    for (fy_token* t : properties) {
      const fy_mark* m = t ? fy_token_start_mark(t) : nullptr;
      if (m && m->input_pos < at.input_pos) at = *m;
    }
    if (ev->type == FYET_SCALAR || ev->type == FYET_MAPPING_START || ev->type == FYET_SEQUENCE_START ||
        ev->type == FYET_ALIAS) {
      // anchor and alias tokens start after their '&' or '*'
      if (at.input_pos > 0 && at.input_pos <= text_.size() && at.column > 0 &&
          (text_[at.input_pos - 1] == '&' || text_[at.input_pos - 1] == '*')) {
        --at.input_pos;
        --at.column;
      }
    }
    return at;
  }

  [[noreturn]] void fail(const std::string& message, fy_event* ev) {
    // Without a start mark the message is thrown with no position.
    if (!ev || !fy_event_start_mark(ev)) failAt(message, nullptr);
    fy_mark at = nodeStart(ev);
    failAt(message, &at);
  }
  [[noreturn]] void failAt(const std::string& message, const fy_mark* m) {
    if (m) throw YamlError(message + positionSuffix(m->line + 1, m->column + 1));
    throw YamlError(message);
  }

  [[noreturn]] void failFromParser() {
    void* it = nullptr;
    // Only the first collected error is reported.
    if (fy_diag_error* err = fy_diag_errors_iterate(diag_, &it)) {
      std::string msg = err->msg ? err->msg : "invalid YAML";
      // For surrogate errors, rereadSurrogate throws a Reread when it finds the escape; otherwise
      // control falls through to an ordinary YamlError.
      if ((msg.find("invalid UTF8 escape") != std::string::npos || msg.find("surrogate") != std::string::npos) &&
          err->line >= 1 && err->column >= 1)
        rereadSurrogate(err->line, err->column, msg.find("low surrogate") != std::string::npos);
      if (err->line >= 1 && err->column >= 1) throw YamlError(msg + positionSuffix(err->line, err->column));
      throw YamlError(msg);
    }
    throw YamlError("invalid YAML");
  }

  // libfyaml refuses escapes of lone UTF-16 surrogates, which JavaScript strings (and so our
  // strings) may hold. The one reported is replaced by a stand-in of the same length, put back
  // into the value afterwards. A refused low surrogate means the high one before it is alone.
  void rereadSurrogate(int line, int column, bool lowRefused) {
    // Converts the 1-based line to a byte offset, counting LF, CR LF and a lone CR as one break
    // each. The column is then walked in code points with decodeWtf8, so it counts characters, not
    // bytes.
    size_t pos = 0;
    for (int l = 1; l < line && pos < text_.size(); ++pos)
      if (text_[pos] == '\n' || (text_[pos] == '\r' && (pos + 1 == text_.size() || text_[pos + 1] != '\n'))) ++l;
    for (int c = 1; c < column && pos < text_.size() && !isBreak(text_[pos]); ++c) decodeWtf8(text_, pos);
    auto surrogateEscapeAt = [&](size_t at, size_t digits) -> std::optional<char32_t> {
      if (at + 2 + digits > text_.size() || text_[at] != '\\' || text_[at + 1] != (digits == 4 ? 'u' : 'U'))
        return std::nullopt;
      std::string hex(text_.substr(at + 2, digits));
      if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return std::nullopt;
      unsigned long v = std::strtoul(hex.c_str(), nullptr, 16);
      if (v < 0xD800 || v > 0xDFFF) return std::nullopt;
      return static_cast<char32_t>(v);
    };
    for (size_t digits : {size_t{4}, size_t{8}}) {
      size_t at = pos;
      if (lowRefused) {
        if (pos < digits + 2) continue;
        at = pos - digits - 2;
      }
      if (auto unit = surrogateEscapeAt(at, digits)) {
        Reread r;
        // Only the hex digits are replaced, so the text keeps its length and the recorded offsets
        // stay valid.
        r.at = at + 2;
        r.length = digits;
        r.surrogate = true;
        r.replacement = std::to_string(static_cast<unsigned long>(*unit));
        throw r;
      }
    }
  }

  // An alias adds its anchor's full size here, so deeply nested aliases that would expand to huge
  // values stop at maxNodes before any copy is made.
  void countNodes(size_t n, fy_event* ev) {
    nodes_ += n;
    if (nodes_ > limits_.maxNodes)
      fail("too many nodes (aliases expand past " + std::to_string(limits_.maxNodes) + " nodes)", ev);
  }

  static std::optional<std::string> anchorOf(fy_token* t) {
    if (!t) return std::nullopt;
    return tokenText(t);
  }

  // The tag of a node in its short form ("!!str", "!"), empty when none was written.
  static std::string tagOf(fy_token* t) {
    if (!t) return {};
    size_t hl = 0, sl = 0;
    const char* h = fy_tag_token_handle(t, &hl);
    const char* s = fy_tag_token_suffix(t, &sl);
    std::string handle = h ? std::string(h, hl) : std::string();
    std::string suffix = s ? std::string(s, sl) : std::string();
    if (handle.empty() && suffix.rfind("tag:yaml.org,2002:", 0) == 0) return "!!" + suffix.substr(18);
    return handle + suffix;
  }


  // An alias refers to the last node given that anchor (and finished) before it.
  void addAnchor(Anchor a) {
    // anchors_ keeps every definition, and latestAnchor_ points a name at its newest one, so a
    // redefinition shadows the earlier node for later aliases.
    latestAnchor_[a.name] = anchors_.size();
    anchors_.push_back(std::move(a));
  }

  void handleNode(fy_event* ev) {
    switch (ev->type) {
      case FYET_SCALAR: {
        // A scalar is one node, and its anchor is complete at once.
        countNodes(1, ev);
        JsonValue v = scalarValue(ev);
        if (auto a = anchorOf(ev->scalar.anchor)) addAnchor(Anchor{*a, v, 1, true});
        // Only an untagged plain "<<" acts as a merge key; a quoted '<<' is an ordinary key.
        bool merge = ev->scalar.value && fy_token_scalar_style(ev->scalar.value) == FYSS_PLAIN && !ev->scalar.tag &&
                     v.isString() && v.asString() == "<<";
        place(std::move(v), ev, merge);
        break;
      }
      case FYET_ALIAS: {
        std::string name = tokenText(ev->alias.anchor);
        auto latest = latestAnchor_.find(name);
        const Anchor* found = latest == latestAnchor_.end() ? nullptr : &anchors_[latest->second];
        if (!found) fail("unidentified alias \"" + name + "\"", ev);
        // An anchor still open means the alias sits inside the node it names.
        if (!found->complete) fail("alias \"" + name + "\" refers to a node that contains it", ev);
        countNodes(found->nodes, ev);
        place(found->value, ev, false);
        break;
      }
      case FYET_SEQUENCE_START:
      case FYET_MAPPING_START: {
        bool mapping = ev->type == FYET_MAPPING_START;
        countNodes(1, ev);
        // Checked before the push, so stack_ never holds more than maxDepth frames.
        if (static_cast<int>(stack_.size()) >= limits_.maxDepth)
          fail("nesting deeper than " + std::to_string(limits_.maxDepth) + " levels", ev);
        std::string tag = tagOf(mapping ? ev->mapping_start.tag : ev->sequence_start.tag);
        // Collections accept only no tag, "!" or the matching "!!map"/"!!seq".
        if (!tag.empty() && tag != "!" && tag != (mapping ? "!!map" : "!!seq"))
          fail("unknown tag " + tag, ev);
        Frame f;
        f.mapping = mapping;
        // Block collections record their start column, and flow collections keep -1; parentIndent
        // passes this to decodeBlockScalar.
        if (!(mapping ? ev->mapping_start.mapping_start : ev->sequence_start.sequence_start) ||
            fy_token_get_type(mapping ? ev->mapping_start.mapping_start : ev->sequence_start.sequence_start) !=
                (mapping ? FYTT_FLOW_MAPPING_START : FYTT_FLOW_SEQUENCE_START)) {
          if (const fy_mark* m = fy_event_start_mark(ev)) f.column = m->column;
        }
        f.value = mapping ? JsonValue(JsonObject{}) : JsonValue(JsonArray{});
        f.nodesAtStart = nodes_;
        if (auto a = anchorOf(mapping ? ev->mapping_start.anchor : ev->sequence_start.anchor)) {
          f.anchor = anchors_.size();
          // Registered as incomplete with a null value, so an alias inside this collection is
          // refused.
          addAnchor(Anchor{*a, nullptr, 0, false});
        }
        stack_.push_back(std::move(f));
        break;
      }
      case FYET_SEQUENCE_END:
      case FYET_MAPPING_END: {
        Frame f = std::move(stack_.back());
        stack_.pop_back();
        if (f.anchor) {
          Anchor& a = anchors_[*f.anchor];
          latestAnchor_[a.name] = *f.anchor;  // a finished node takes its anchor back from inner ones
          a.value = f.value;
          // countNodes(1) ran before nodesAtStart was taken, so +1 adds the collection itself.
          // Example: a mapping with one key and one value counts 2 nodes inside plus itself,
          // giving 3.
          a.nodes = nodes_ - f.nodesAtStart + 1;
          a.complete = true;
        }
        place(std::move(f.value), ev, false);
        break;
      }
      default:
        break;
    }
  }

  // The parent's indentation for a block scalar: the column of the collection's entries.
  int parentIndent() const {
    // -1 at the top level and inside flow collections.
    if (stack_.empty()) return -1;
    return stack_.back().column;
  }

  std::string blockScalarText(fy_event* ev) {
    const fy_mark* start = fy_token_start_mark(ev->scalar.value);
    const fy_mark* end = fy_token_end_mark(ev->scalar.value);
    if (!start || !end) return tokenText(ev->scalar.value);
    // The search starts after any tag or anchor and after the previous event, but never past the
    // scalar's start.
    size_t from = lastEnd_;
    for (fy_token* t : {ev->scalar.tag, ev->scalar.anchor})
      if (const fy_mark* m = t ? fy_token_end_mark(t) : nullptr) from = std::max(from, m->input_pos);
    std::optional<size_t> header = findBlockHeader(text_, std::min(from, start->input_pos), start->input_pos);
    std::optional<BlockScalar> block;
    // When no header is found or the header is refused, libfyaml's own text is used.
    if (header) block = decodeBlockScalar(text_, *header, parentIndent());
    if (!block) return tokenText(ev->scalar.value);
    if (end->input_pos > block->stopAt) {
      // libfyaml read past the end of the scalar: write it as a quoted scalar, keep the lines.
      Reread r;
      r.at = *header;
      r.length = block->bodyEnd - *header;
      r.replacement = quotedOneLine(block->value);
      // Counts LF, CR LF and a lone CR once each, so the lines after the rewritten scalar keep
      // their line numbers.
      for (size_t i = block->headerEnd; i < block->bodyEnd; ++i)
        if (text_[i] == '\n' || (text_[i] == '\r' && (i + 1 == block->bodyEnd || text_[i + 1] != '\n')))
          r.replacement += '\n';
      throw r;
    }
    return std::move(block->value);
  }

  std::string singleQuotedText(fy_event* ev) {
    const fy_mark* start = fy_token_start_mark(ev->scalar.value);
    const fy_mark* end = fy_token_end_mark(ev->scalar.value);
    // Falls back to libfyaml's text when the marks are missing or do not fit the text.
    if (!start || !end || end->input_pos < start->input_pos || end->input_pos > text_.size())
      return tokenText(ev->scalar.value);
    return decodeSingleQuoted(text_.substr(start->input_pos, end->input_pos - start->input_pos));
  }

  // A double-quoted scalar's value with the lone surrogates put back.
  std::string quotedText(fy_event* ev) {
    std::string value = tokenText(ev->scalar.value);
    if (surrogates_.empty()) return value;
    const fy_mark* start = fy_token_start_mark(ev->scalar.value);
    const fy_mark* end = fy_token_end_mark(ev->scalar.value);
    if (!start || !end) return value;
    size_t from = 0;
    bool replaced = false;
    // surrogates_ is sorted by offset, so the escapes inside this token are met in text order, and
    // each replaces the next occurrence of the marker in the value.
    for (const auto& [at, unit] : surrogates_) {
      if (at < start->input_pos || at >= end->input_pos) continue;
      size_t found = value.find(marker_, from);
      if (found == std::string::npos) break;
      std::string lone;
      appendWtf8(lone, unit);
      value.replace(found, marker_.size(), lone);
      from = found + lone.size();
      replaced = true;
    }
    // A stand-in next to a surrogate libfyaml kept may complete a pair.
    return replaced ? fromUtf16(toUtf16(value)) : value;
  }

  JsonValue scalarValue(fy_event* ev) {
    // Block, double-quoted and single-quoted scalars are decoded here; plain scalars use
    // libfyaml's text.
    fy_scalar_style style = fy_token_scalar_style(ev->scalar.value);
    std::string text = style == FYSS_LITERAL || style == FYSS_FOLDED ? blockScalarText(ev)
                       : style == FYSS_DOUBLE_QUOTED                 ? quotedText(ev)
                       : style == FYSS_SINGLE_QUOTED                 ? singleQuotedText(ev)
                                                                     : tokenText(ev->scalar.value);
    std::string tag = tagOf(ev->scalar.tag);
    bool plain = style == FYSS_PLAIN;
    // Without a tag, only plain scalars resolve to other types; quoted and block scalars are
    // always strings.
    if (tag.empty()) return plain ? resolvePlain(text) : JsonValue(std::move(text));
    if (tag == "!" || tag == "!!str") return text;
    // "!!null ~" and an empty plain "!!null" give null; "!!null ''" is not plain and has no text,
    // so it fails below.
    if (tag == "!!null" && ((plain && text.empty()) || (!text.empty() && resolvesNull(text)))) return nullptr;
    if (tag == "!!bool")
      if (auto b = resolveBool(text)) return *b;
    if (tag == "!!int" && resolvesInt(text)) return constructInt(text);
    if (tag == "!!float" && resolvesFloat(text)) return constructFloat(text);
    // A known tag whose text does not resolve is an error, for example "!!int abc"; any other tag
    // is unknown.
    if (tag == "!!null" || tag == "!!bool" || tag == "!!int" || tag == "!!float")
      fail("cannot resolve a node with " + tag + " explicit tag", ev);
    fail("unknown tag " + tag, ev);
  }

  // A key as a JavaScript object stores it.
  std::string keyString(const JsonValue& key, fy_event* ev) {
    // Arrays nested inside an array key are refused before jsString converts the key.
    if (key.isArray()) {
      for (const JsonValue& item : key.asArray())
        if (item.isArray()) fail("nested arrays are not supported inside keys", ev);
    }
    return jsString(key);
  }

  // Keys already in the mapping win. Merged keys are marked overridable so a later explicit key
  // can replace them without a duplicate error. A sequence source merges under keys "0", "1" and
  // so on, and a scalar source fails at the merge key's position.
  void mergeInto(Frame& f, const JsonValue& source) {
    JsonObject& dest = f.value.asObject();
    auto mergeOne = [&](const std::string& k, const JsonValue& v) {
      if (!dest.contains(k)) {
        dest.set(k, v);
        f.overridable.insert(k);
      }
    };
    if (source.isObject()) {
      for (const auto& item : source.asObject()) mergeOne(item.first, item.second);
    } else if (source.isArray()) {
      const JsonArray& items = source.asArray();
      for (size_t i = 0; i < items.size(); ++i) mergeOne(std::to_string(i), items[i]);
    } else {
      failAt("cannot merge mappings; the provided source object is unacceptable", &f.keyMark);
    }
  }

  // The top-level value becomes document_, a sequence appends, and a mapping alternates between
  // key and value using haveKey.
  void place(JsonValue v, fy_event* ev, bool mergeKey) {
    if (stack_.empty()) {
      document_ = std::move(v);
      return;
    }
    Frame& f = stack_.back();
    if (!f.mapping) {
      f.value.asArray().push_back(std::move(v));
      return;
    }
    if (!f.haveKey) {
      f.key = keyString(v, ev);
      f.mergeKey = mergeKey;
      f.haveKey = true;
      f.keyMark = nodeStart(ev);
      return;
    }
    f.haveKey = false;
    // With a sequence of sources, items merge in order and the first to supply a key keeps it:
    // with "<<: [*a, *b]" and x in both, x comes from a.
    if (f.mergeKey) {
      if (v.isArray()) {
        for (const JsonValue& item : v.asArray()) mergeInto(f, item);
      } else {
        mergeInto(f, v);
      }
      return;
    }
    JsonObject& obj = f.value.asObject();
    // The erase means a second explicit use of the same key is reported as a duplicate even if a
    // merge supplied it first.
    if (!f.overridable.count(f.key) && obj.contains(f.key)) failAt("duplicated mapping key", &f.keyMark);
    f.overridable.erase(f.key);
    obj.set(std::move(f.key), std::move(v));
  }

  fy_parser* parser_;
  fy_diag* diag_;
  const YamlLimits& limits_;
  // The text as parsed in this attempt, with earlier Reread changes applied; marks index into it.
  std::string_view text_;
  const std::vector<std::pair<size_t, char32_t>>& surrogates_;
  const std::string& marker_;
  size_t lastEnd_ = 0;
  std::vector<Frame> stack_;
  std::vector<Anchor> anchors_;
  std::unordered_map<std::string, size_t> latestAnchor_;  // name → the last anchor of that name
  JsonValue document_;
  size_t nodes_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Writing. Strings are handled in UTF-16 code units, because widths, folding points and escapes
// are all counted that way.

constexpr char32_t kBom = 0xFEFF;

// Excludes tab, line breaks, the C1 range up to 0xA0, surrogates, the BOM and U+2028/U+2029, so
// strings holding any of these go to double quotes.
bool isPrintable(char32_t c) {
  return (0x20 <= c && c <= 0x7E) || (0xA1 <= c && c <= 0xD7FF && c != 0x2028 && c != 0x2029) ||
         (0xE000 <= c && c <= 0xFFFD && c != kBom) || (0x10000 <= c && c <= 0x10FFFF);
}

bool isWhite(char32_t c) { return c == ' ' || c == '\t'; }

bool isNsCharOrWhite(char32_t c) { return isPrintable(c) && c != kBom && c != '\r' && c != '\n'; }

// Whether `c` may appear in a plain scalar after `prev` (block context: flow indicators are
// fine).
bool isPlainSafe(char32_t c, std::optional<char32_t> prev) {
  // '#' is allowed only after a printable non-space character, and ':' only before one: "a#b" and
  // "a:b" stay plain, while "a #b" and "a: b" do not.
  bool cNsOrWhite = isNsCharOrWhite(c);
  bool cNs = cNsOrWhite && !isWhite(c);
  bool prevColon = prev && *prev == ':';
  return (cNsOrWhite && c != '#' && !(prevColon && !cNs)) ||
         (prev && isNsCharOrWhite(*prev) && !isWhite(*prev) && c == '#') || (prevColon && cNs);
}

// Indicator characters cannot start a plain scalar, even where YAML would allow '-', '?' or ':'
// before a non-space.
bool isPlainSafeFirst(char32_t c) {
  if (!isPrintable(c) || c == kBom || isWhite(c)) return false;
  switch (c) {
    case '-': case '?': case ':': case ',': case '[': case ']': case '{': case '}': case '#':
    case '&': case '*': case '!': case '|': case '=': case '>': case '\'': case '"': case '%':
    case '@': case '`':
      return false;
    default:
      return true;
  }
}

bool isPlainSafeLast(char32_t c) { return !isWhite(c) && c != ':'; }

// Combines a valid surrogate pair; a lone surrogate comes back as its own unit, which isPrintable
// rejects, so such strings are double-quoted.
char32_t codePointAt(const std::u16string& s, size_t i) {
  char16_t first = s[i];
  if (first >= 0xD800 && first <= 0xDBFF && i + 1 < s.size()) {
    char16_t second = s[i + 1];
    if (second >= 0xDC00 && second <= 0xDFFF) return (first - 0xD800) * 0x400 + (second - 0xDC00) + 0x10000;
  }
  return first;
}

enum class Style { Plain, Single, Literal, Folded, Double };

// s must not be empty, because the first and last units are read unchecked; scalar() handles ""
// first. For keys, singleLineOnly makes '\n' fail as unprintable, so a key with a break gets
// double quotes.
Style chooseStyle(const std::u16string& s, bool singleLineOnly, int lineWidth) {
  bool hasLineBreak = false, hasFoldableLine = false;
  bool trackWidth = lineWidth != -1;
  long previousLineBreak = -1;
  bool plain = isPlainSafeFirst(codePointAt(s, 0)) && isPlainSafeLast(codePointAt(s, s.size() - 1));
  std::optional<char32_t> prev;
  size_t i = 0;
  // A line is long when it exceeds the width and does not start with a space; more-indented lines
  // are never folded. With width 74, a 100-unit line qualifies.
  auto longLine = [&](size_t end) {
    return static_cast<long>(end) - previousLineBreak - 1 > lineWidth &&
           s[static_cast<size_t>(previousLineBreak + 1)] != u' ';
  };
  while (i < s.size()) {
    char32_t c = codePointAt(s, i);
    if (!singleLineOnly && c == '\n') {
      hasLineBreak = true;
      if (trackWidth) {
        hasFoldableLine = hasFoldableLine || longLine(i);
        previousLineBreak = static_cast<long>(i);
      }
    } else if (!isPrintable(c)) {
      return Style::Double;
    }
    plain = plain && isPlainSafe(c, prev);
    prev = c;
    i += c >= 0x10000 ? 2 : 1;
  }
  // The last line is checked as well, so a single long line with no break also selects Folded.
  if (!singleLineOnly && trackWidth) hasFoldableLine = hasFoldableLine || longLine(i);
  if (!hasLineBreak && !hasFoldableLine) {
    // Example: "true" is plain-safe but resolves as a bool, so it is written 'true'.
    if (plain && !resolvesOtherType(s)) return Style::Plain;
    return Style::Single;
  }
  return hasFoldableLine ? Style::Folded : Style::Literal;
}

// Blank lines get no indentation, so no line ends in spaces; a last line without '\n' is still
// indented.
std::u16string indentString(const std::u16string& s, int spaces) {
  std::u16string ind(static_cast<size_t>(spaces), u' ');
  std::u16string out;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t next = s.find(u'\n', pos);
    size_t end = next == std::u16string::npos ? s.size() : next + 1;
    std::u16string_view line(s.data() + pos, end - pos);
    if (!line.empty() && line != u"\n") out += ind;
    out += line;
    pos = end;
  }
  return out;
}

// Break points are single spaces followed by a non-space. When the segment up to a break point
// exceeds the width, the cut goes at the previous break point. Trace "aaaa bbbb cccc" at width 10:
// break points at 4 and 9 never exceed 10, then the tail check sees 14 > 10 and cuts at 9, giving
// "aaaa bbbb\ncccc".
std::u16string foldLine(std::u16string_view line, int width) {
  if (line.empty() || line[0] == u' ') return std::u16string(line);
  size_t w = static_cast<size_t>(width);
  size_t start = 0, end = 0, curr = 0, next = 0;
  std::u16string result;
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    if (line[i] != u' ' || line[i + 1] == u' ') continue;
    next = i;
    if (next - start > w) {
      end = curr > start ? curr : next;
      result += u'\n';
      result += line.substr(start, end - start);
      start = end + 1;
    }
    curr = next;
    ++i;  // the match covered the following character too
  }
  result += u'\n';
  if (line.size() - start > w && curr > start) {
    result += line.substr(start, curr - start);
    result += u'\n';
    result += line.substr(curr + 1);
  } else {
    result += line.substr(start);
  }
  // Every segment was preceded by '\n', so the first character is dropped.
  return result.substr(1);
}

// Between two nonempty lines that are not more indented, one extra '\n' is written because a
// folded scalar reads a single break as a space. So "a\nb" is written as "a\n\nb", which reads
// back as "a\nb".
std::u16string foldString(const std::u16string& s, int width) {
  size_t firstLf = s.find(u'\n');
  if (firstLf == std::u16string::npos) firstLf = s.size();
  std::u16string result = foldLine(std::u16string_view(s).substr(0, firstLf), width);
  bool prevMoreIndented = !s.empty() && (s[0] == u'\n' || s[0] == u' ');
  size_t pos = firstLf;
  while (pos < s.size()) {
    size_t breaks = pos;
    while (breaks < s.size() && s[breaks] == u'\n') ++breaks;
    size_t lineEnd = s.find(u'\n', breaks);
    if (lineEnd == std::u16string::npos) lineEnd = s.size();
    std::u16string_view prefix(s.data() + pos, breaks - pos);
    std::u16string_view line(s.data() + breaks, lineEnd - breaks);
    bool moreIndented = !line.empty() && line[0] == u' ';
    result += prefix;
    if (!prevMoreIndented && !moreIndented && !line.empty()) result += u'\n';
    result += foldLine(line, width);
    prevMoreIndented = moreIndented;
    pos = lineEnd;
  }
  return result;
}

// Adds indentation indicator 2 when the first content line starts with a space, since
// auto-detection would take that space as indentation. Chomping: "a" gets '-', "a\n" gets no
// indicator, and "a\n\n" or "\n" gets '+'.
std::u16string blockHeader(const std::u16string& s) {
  std::u16string out;
  size_t i = 0;
  while (i < s.size() && s[i] == u'\n') ++i;
  if (i < s.size() && s[i] == u' ') out += u'2';
  bool clip = s.back() == u'\n';
  bool keep = clip && ((s.size() >= 2 && s[s.size() - 2] == u'\n') || s == u"\n");
  out += keep ? u"+" : clip ? u"" : u"-";
  out += u'\n';
  return out;
}

// Removes the final break of the indented body; the caller's next line or dumpYaml's final '\n'
// supplies it.
std::u16string dropEndingNewline(std::u16string s) {
  if (!s.empty() && s.back() == u'\n') s.pop_back();
  return s;
}

void appendAscii(std::u16string& out, const std::string& s) {
  for (char c : s) out += static_cast<char16_t>(c);
}

std::u16string escapeDouble(const std::u16string& s) {
  std::u16string out;
  size_t i = 0;
  while (i < s.size()) {
    char32_t c = codePointAt(s, i);
    size_t width = c >= 0x10000 ? 2 : 1;
    const char* esc = nullptr;
    switch (c) {
      case 0x00: esc = "\\0"; break;
      case 0x07: esc = "\\a"; break;
      case 0x08: esc = "\\b"; break;
      case 0x09: esc = "\\t"; break;
      case 0x0A: esc = "\\n"; break;
      case 0x0B: esc = "\\v"; break;
      case 0x0C: esc = "\\f"; break;
      case 0x0D: esc = "\\r"; break;
      case 0x1B: esc = "\\e"; break;
      case 0x22: esc = "\\\""; break;
      case 0x5C: esc = "\\\\"; break;
      case 0x85: esc = "\\N"; break;
      case 0xA0: esc = "\\_"; break;
      case 0x2028: esc = "\\L"; break;
      case 0x2029: esc = "\\P"; break;
      default: break;
    }
    if (esc) {
      appendAscii(out, esc);
    } else if (isPrintable(c)) {
      out.append(s, i, width);
    } else {
      char buf[16];
      if (c <= 0xFF) std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(c));
      else if (c <= 0xFFFF) std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
      else std::snprintf(buf, sizeof buf, "\\U%08X", static_cast<unsigned>(c));
      appendAscii(out, buf);
    }
    i += width;
  }
  return out;
}

// Words older YAML readers take as booleans are quoted, so "yes" is written 'yes'.
bool isDeprecatedBoolean(const std::u16string& s) {
  static const char16_t* const kWords[] = {u"y",  u"Y",  u"yes", u"Yes", u"YES", u"on",  u"On",  u"ON",
                                           u"n",  u"N",  u"no",  u"No",  u"NO",  u"off", u"Off", u"OFF"};
  for (const char16_t* w : kWords)
    if (s == w) return true;
  return false;
}

// Sexagesimal numbers such as 1:20 (read as numbers by older YAML readers).
bool isBase60(const std::u16string& s) {
  // Example "-3:05.5": sign, "3", one group ":05", then fraction ".5", so it is quoted; "12" has
  // no groups and is left alone here.
  size_t i = 0, n = s.size();
  auto digitOr_ = [&](size_t k) { return k < n && (isDigit(s[k]) || s[k] == u'_'); };
  if (i < n && (s[i] == u'-' || s[i] == u'+')) ++i;
  if (!digitOr_(i)) return false;
  while (digitOr_(i)) ++i;
  int groups = 0;
  while (i < n && s[i] == u':' && digitOr_(i + 1)) {
    ++i;
    while (digitOr_(i)) ++i;
    ++groups;
  }
  if (groups == 0) return false;
  if (i < n && s[i] == u'.') {
    ++i;
    while (digitOr_(i)) ++i;
  }
  return i == n;
}

class Writer {
 public:
  // 0 selects a width of 80, and -1 turns width tracking and folding off.
  explicit Writer(int lineWidth) : lineWidth_(lineWidth == 0 ? 80 : lineWidth) {}

  // level is the nesting depth. compact lets a collection start on the current line, after "- ",
  // "? " or at the top. isKey restricts scalars to one-line styles.
  std::u16string node(const JsonValue& v, int level, bool compact, bool isKey) {
    switch (v.type()) {
      case JsonValue::Type::Null:
        return u"null";
      case JsonValue::Type::Bool:
        return v.asBool() ? u"true" : u"false";
      case JsonValue::Type::Number:
        return number(v.asNumber());
      case JsonValue::Type::String:
        return scalar(toUtf16(v.asString()), level, isKey);
      case JsonValue::Type::Array:
        return v.asArray().empty() ? u"[]" : sequence(v.asArray(), level, compact);
      case JsonValue::Type::Object:
        return v.asObject().empty() ? u"{}" : mapping(v.asObject(), level, compact);
    }
    return u"null";
  }

 private:
  // Two spaces per level.
  static std::u16string nextLine(int level) {
    return u"\n" + std::u16string(static_cast<size_t>(2 * level), u' ');
  }

  static std::u16string number(double d) {
    if (std::isnan(d)) return u".nan";
    if (std::isinf(d)) return d > 0 ? u".inf" : u"-.inf";
    // Negative zero keeps its sign, because formatting it would lose the minus.
    if (d == 0 && std::signbit(d)) return u"-0.0";
    std::string text = formatJsonNumber(d);
    // Integers skip this. A non-integer whose mantissa is only digits before 'e', such as 1e-7, is
    // written 1.e-7.
    if (std::fmod(d, 1.0) != 0) {
      // A float in exponent form needs a dot before the exponent to stay a float.
      size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
      size_t digits = i;
      while (digits < text.size() && isDigit(text[digits])) ++digits;
      if (digits > i && digits < text.size() && text[digits] == 'e') text.insert(digits, ".");
    }
    std::u16string out;
    appendAscii(out, text);
    return out;
  }

  std::u16string scalar(const std::u16string& s, int level, bool isKey) {
    if (s.empty()) return u"''";
    // Checked before style choice because chooseStyle would write these plain.
    if (isDeprecatedBoolean(s) || isBase60(s)) return u"'" + s + u"'";
    int indent = 2 * std::max(1, level);
    // Example: lineWidth 80 at level 3 gives indent 6 and width max(40, 74) = 74; lineWidth 30
    // gives max(30, 24) = 30. Level 0 still indents by 2.
    int width = lineWidth_ == -1 ? -1 : std::max(std::min(lineWidth_, 40), lineWidth_ - indent);
    switch (chooseStyle(s, isKey, width)) {
      case Style::Plain:
        return s;
      case Style::Single: {
        std::u16string out = u"'";
        for (char16_t c : s) {
          out += c;
          // A quote inside single quotes is written twice.
          if (c == u'\'') out += u'\'';
        }
        return out + u"'";
      }
      case Style::Literal:
        // The header ends in '\n', so the indented body starts on the next line.
        return u"|" + blockHeader(s) + dropEndingNewline(indentString(s, indent));
      case Style::Folded:
        return u">" + blockHeader(s) + dropEndingNewline(indentString(foldString(s, width), indent));
      case Style::Double:
        return u"\"" + escapeDouble(s) + u"\"";
    }
    return s;
  }

  std::u16string sequence(const JsonArray& items, int level, bool compact) {
    std::u16string out;
    for (const JsonValue& item : items) {
      // Items are rendered one level deeper and compact, so a nested collection begins right after
      // "- ".
      std::u16string dump = node(item, level + 1, true, false);
      // In compact mode the first item continues the current line; later items, and all items when
      // not compact, start on a new indented line.
      if (!compact || !out.empty()) out += nextLine(level);
      out += (!dump.empty() && dump[0] == u'\n') ? u"-" : u"- ";
      out += dump;
    }
    return out;
  }

  std::u16string mapping(const JsonObject& object, int level, bool compact) {
    std::u16string out;
    for (size_t i = 0; i < object.size(); ++i) {
      std::u16string pair;
      if (!compact || !out.empty()) pair += nextLine(level);
      std::u16string key = scalar(toUtf16(object.keyAt(i)), level + 1, true);
      // Keys longer than 1024 UTF-16 units use the explicit "? key" form, and their value then
      // goes on its own line after ':'.
      bool explicitPair = key.size() > 1024;
      if (explicitPair) pair += (!key.empty() && key[0] == u'\n') ? u"?" : u"? ";
      pair += key;
      if (explicitPair) pair += nextLine(level);
      std::u16string value = node(object.valueAt(i), level + 1, explicitPair, false);
      // A value that starts on its own line gets ":" with no trailing space.
      pair += (!value.empty() && value[0] == u'\n') ? u":" : u": ";
      pair += value;
      out += pair;
    }
    return out;
  }

  int lineWidth_;
};

}  // namespace

namespace {

// Stand-ins for lone surrogates: a noncharacter the text does not already hold.
std::string pickSurrogateMarker(std::string_view text) {
  // Checks the UTF-8 form and both hex spellings of each noncharacter, so the chosen one occurs
  // neither literally nor as an escape digit string. It returns empty when all 32 are present, and
  // parseYaml then fails.
  for (char32_t c = 0xFDD0; c <= 0xFDEF; ++c) {
    std::string utf8;
    appendWtf8(utf8, c);
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04x", static_cast<unsigned>(c));
    std::string lower = hex, upper = hex;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (text.find(utf8) == std::string_view::npos && text.find(lower) == std::string_view::npos &&
        text.find(upper) == std::string_view::npos)
      return utf8;
  }
  return {};
}

JsonValue parseOnce(const std::string& text, const YamlLimits& limits,
                    const std::vector<std::pair<size_t, char32_t>>& surrogates, const std::string& marker) {
  // Diagnostics print nothing but are collected for failFromParser. Depth is not limited by the
  // parser because Composer checks limits.maxDepth itself.
  fy_diag_cfg dcfg;
  fy_diag_cfg_default(&dcfg);
  dcfg.fp = nullptr;
  dcfg.output_fn = discardDiagnostic;
  dcfg.colorize = false;
  std::unique_ptr<fy_diag, FyDiagDeleter> diag(fy_diag_create(&dcfg));
  if (!diag) throw YamlError("cannot start the YAML reader");
  fy_diag_set_collect_errors(diag.get(), true);

  fy_parse_cfg cfg{};
  cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_2 | FYPCF_DISABLE_DEPTH_LIMIT |
                                              FYPCF_JSON_NONE | FYPCF_DISABLE_MMAP_OPT |
                                              FYPCF_SLOPPY_FLOW_INDENTATION);
  cfg.diag = diag.get();
  std::unique_ptr<fy_parser, FyParserDeleter> parser(fy_parser_create(&cfg));
  if (!parser) throw YamlError("cannot start the YAML reader");
  if (fy_parser_set_string(parser.get(), text.data(), text.size()) != 0)
    throw YamlError("cannot start the YAML reader");
  // Composer keeps references to text, surrogates and marker, which all outlive it within this
  // call.
  Composer composer(parser.get(), diag.get(), limits, text, surrogates, marker);
  return composer.run();
}

}  // namespace

JsonValue parseYaml(std::string_view input, const YamlLimits& limits) {
  // The line counts '\n' only, and the column counts UTF-16 units of the line before the offset,
  // both 1-based.
  auto refuseAt = [&](size_t offset, const char* what) {
    std::string_view before = input.substr(0, offset);
    size_t lineStart = before.rfind('\n');
    lineStart = lineStart == std::string_view::npos ? 0 : lineStart + 1;
    size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
    size_t column = 1 + utf16Length(before.substr(lineStart));
    throw YamlError(what + positionSuffix(static_cast<int>(line), static_cast<int>(column)));
  };
  if (auto bad = firstInvalidUtf8(input)) refuseAt(*bad, "invalid UTF-8");
  // libfyaml would stop reading at a NUL; JavaScript readers refuse it.
  if (size_t nul = input.find('\0'); nul != std::string_view::npos) refuseAt(nul, "null byte is not allowed in input");
  std::string text(input);
  std::vector<std::pair<size_t, char32_t>> surrogates;
  std::string marker;
  // Each reread fixes one place; bound the total work on hostile input.
  size_t budget = std::max<size_t>(size_t{64} << 20, text.size() * 16);
  size_t spent = 0;
  for (;;) {
    spent += text.size() + 1;
    try {
      return parseOnce(text, limits, surrogates, marker);
    } catch (const Reread& r) {
      if (spent > budget) throw YamlError("the text needs too many corrections to be read");
      if (r.surrogate) {
        // One marker serves the whole parse, chosen from the text before any replacement.
        if (marker.empty()) marker = pickSurrogateMarker(text);
        if (marker.empty()) throw YamlError("too many kinds of escaped surrogates");
        char32_t unit = static_cast<char32_t>(std::stoul(r.replacement));
        char32_t m = 0;
        size_t i = 0;
        m = decodeWtf8(marker, i);
        char hex[16];
        std::snprintf(hex, sizeof hex, r.length == 4 ? "%04X" : "%08X", static_cast<unsigned>(m));
        text.replace(r.at, r.length, hex);
        // Records the original unit at the digits' offset and keeps the list sorted, so quotedText
        // meets them in text order.
        surrogates.emplace_back(r.at, unit);
        std::sort(surrogates.begin(), surrogates.end());
      } else {
        // Block-scalar rewrites change the length, so recorded surrogate offsets after the
        // replaced range shift by delta.
        text.replace(r.at, r.length, r.replacement);
        long delta = static_cast<long>(r.replacement.size()) - static_cast<long>(r.length);
        for (auto& s : surrogates)
          if (s.first >= r.at + r.length) s.first = static_cast<size_t>(static_cast<long>(s.first) + delta);
      }
    }
  }
}

std::string dumpYaml(const JsonValue& value, int lineWidth) {
  Writer writer(lineWidth);
  // The top level is compact, so the output has no leading break, and it always ends with one
  // '\n'.
  return fromUtf16(writer.node(value, 0, true, false)) + "\n";
}

}  // namespace quillet
