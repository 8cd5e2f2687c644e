/*
 * Compares a translation with its base text on things a translator can silently break. These are
 * leading and trailing white space, line breaks and escaped "\n", end punctuation (with
 * per-language equivalents and French spacing), repeated words, free-standing "#", whether text
 * reads as prose, and a normalized form for matching sources. textParity measures a base once and
 * whitespaceDifference checks a target against that result. Repeated-word detection runs a cheap
 * scan, firstRepeatCandidate, before the costly backtracking pattern, and skips the pattern when
 * the scan proves there is no match.
 */
#include "checks/text_checks.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>

#include "core/locale.hpp"
#include "core/placeholders.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "project/paths.hpp"

namespace quillet {

namespace {

std::vector<char32_t> codePoints(std::string_view s) {
  std::vector<char32_t> out;
  size_t i = 0;
  while (i < s.size()) out.push_back(decodeWtf8(s, i));
  return out;
}

std::string utf8(char32_t c) {
  std::string s;
  appendWtf8(s, c);
  return s;
}

// Makes white space readable in messages: "" shows as "(none)", a space as "·", and newline,
// return and tab as escapes, so " \n" shows as "·\n".
std::string shownWhitespace(std::string_view s) {
  if (s.empty()) return "(none)";
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    char32_t c = decodeWtf8(s, i);
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0xA0: out += "(nbsp)"; break;
      case ' ': out += "·"; break;
      default: appendWtf8(out, c);
    }
  }
  return out;
}

// Counts a backslash followed by "n" only when the run of backslashes before the "n" is odd. So
// "\n" counts once, while "\\n" (an escaped backslash followed by "n") does not.
size_t escapedLineBreaks(std::string_view s) {
  size_t n = 0, i = 0;
  while (i < s.size()) {
    if (s[i] != '\\') {
      ++i;
      continue;
    }
    size_t run = 0;
    while (i < s.size() && s[i] == '\\') {
      ++run;
      ++i;
    }
    if (run % 2 == 1 && i < s.size() && s[i] == 'n') ++n;
  }
  return n;
}

// Characters skipped at the end before reading the terminator: white space, variation selectors,
// straight quotes, format characters, non-spacing marks and closing punctuation. So "Done.\")"
// ends with ".".
bool ignorableAtEndSlow(char32_t c) {
  if (isJsSpace(c) || u_isUWhiteSpace(static_cast<UChar32>(c))) return true;
  if (c >= 0xFE00 && c <= 0xFE0F) return true;
  if (c == '"' || c == '\'') return true;
  int8_t t = u_charType(static_cast<UChar32>(c));
  return t == U_FORMAT_CHAR || t == U_NON_SPACING_MARK || t == U_INITIAL_PUNCTUATION || t == U_FINAL_PUNCTUATION ||
         t == U_END_PUNCTUATION;
}

bool ignorableAtEnd(char32_t c) {
  // ASCII answers are computed once on first use; other characters go through ICU each time.
  static const std::array<bool, 128> ascii = [] {
    std::array<bool, 128> t{};
    for (char32_t a = 0; a < 128; ++a) t[a] = ignorableAtEndSlow(a);
    return t;
  }();
  return c < 128 ? ascii[c] : ignorableAtEndSlow(c);
}

// Every terminator, longest first.
const std::vector<std::string>& terminators() {
  // terminatorOf returns the first entry that matches, so "..." must come before "." and "?!"
  // before "!".
  static const std::vector<std::string> all = {
      "...", "?!", "!?", "…", ".", "?", "!", ":", ";",
      "。", "？", "！", "：", "；", "\u037E", "\u0387", "।", "॥", "\u0589", "\u055E", "\u055C", "።", "؟", "؛", "۔"};
  return all;
}

// The base's terminator is always accepted, plus language-specific forms; for "el", a base "?"
// accepts "?", ";" and U+037E. Full stop and ellipsis in three dots are accepted in place of each
// other in every language.
std::vector<std::string> equivalents(const std::string& b, const std::string& lang) {
  std::vector<std::string> out = {b};
  auto add = [&](const char* s) {
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
  };
  if (b == "…") add("...");
  if (b == "...") add("…");
  if (lang == "ja" || lang == "zh") {
    if (b == ".") add("。");
    if (b == "?") add("？");
    if (b == "!") add("！");
    if (b == ":") add("：");
    if (b == ";") add("；");
  } else if (lang == "el") {
    if (b == "?") {
      add(";");
      add("\u037E");
    }
    if (b == ";") add("\u0387");
  } else if (lang == "hi" || lang == "bn" || lang == "mr" || lang == "ne" || lang == "pa") {
    if (b == ".") {
      add("।");
      add("॥");
    }
  } else if (lang == "hy") {
    if (b == ".") add("\u0589");
    if (b == "?") add("\u055E");
    if (b == "!") add("\u055C");
  } else if (lang == "am" || lang == "ti") {
    if (b == ".") add("።");
  } else if (lang == "ar" || lang == "fa" || lang == "ur") {
    if (b == "?") add("؟");
    if (b == ";") add("؛");
    if (lang == "ur" && b == ".") add("۔");
  }
  return out;
}

// Languages where a translation may end without the base's terminator: a "." in the listed
// languages, and "?" or "!" in "hy".
bool mayDrop(const std::string& b, const std::string& lang) {
  static const char* const dropsPeriod[] = {"th", "my", "km", "lo", "bo", "dz"};
  if (b == "." && std::find(std::begin(dropsPeriod), std::end(dropsPeriod), lang) != std::end(dropsPeriod)) return true;
  return lang == "hy" && (b == "?" || b == "!");
}

std::optional<TextDifference> frenchSpacing(std::string_view target, std::string_view locale) {
  // Only "fr" locales are checked. The "CA" region needs the space before ":" only, and all other
  // regions need it before "!", "?", ":" and ";".
  if (primaryLanguage(locale) != "fr") return std::nullopt;
  bool canada = regionOf(locale) == "CA";
  auto needs = [&](char32_t c) { return canada ? c == ':' : (c == '!' || c == '?' || c == ':' || c == ';'); };
  // Trailing white space is ignored. The loop starts at the second code point, so a mark at the
  // very start is never reported.
  std::vector<char32_t> cps = codePoints(trimEndJs(target));
  for (size_t i = 1; i < cps.size(); ++i) {
    char32_t c = cps[i];
    if (!needs(c)) continue;
    char32_t prev = cps[i - 1];
    // A non-breaking or narrow non-breaking space satisfies the rule. A mark following another
    // mark, as in "?!", is let through, and so is one following a digit, as in "10:30".
    if (prev == 0xA0 || prev == 0x202F || needs(prev)) continue;
    if (u_charType(static_cast<UChar32>(prev)) == U_DECIMAL_DIGIT_NUMBER) continue;
    if (c == ':' && i + 1 < cps.size() && (cps[i + 1] == '/' || cps[i + 1] == '\\')) continue;
    std::string ch = utf8(c);
    // "Bonjour !" with a plain space reports "a plain space before \"!\""; "Bonjour!" reports
    // "\"r!\"".
    std::string found = prev == ' ' ? "a plain space before \"" + ch + "\"" : "\"" + utf8(prev) + ch + "\"";
    TextDifference d;
    d.expected = "a non-breaking space before \"" + ch + "\"";
    d.actual = found;
    d.message = "needs a non-breaking space before \"" + ch + "\" but has " + found;
    return d;
  }
  return std::nullopt;
}

}  // namespace

// Counts each U+200B and U+FEFF, stepping past every match so matches never overlap.
size_t zeroWidthCount(std::string_view text) {
  size_t n = 0;
  for (std::string_view zw : {std::string_view("\u200B"), std::string_view("\uFEFF")})
    for (size_t i = text.find(zw); i != std::string_view::npos; i = text.find(zw, i + zw.size())) ++n;
  return n;
}

TextParity textParity(std::string_view text) {
  TextParity p;
  std::string_view start = trimStartJs(text);
  // A text made only of white space has that whole text as both its leading and trailing part.
  p.leading = std::string(text.substr(0, text.size() - start.size()));
  std::string_view end = trimEndJs(text);
  p.trailing = std::string(text.substr(end.size()));
  p.lineBreaks = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  p.escapedLineBreaks = escapedLineBreaks(text);
  p.zeroWidth = zeroWidthCount(text);
  // zeroWidth and doubleSpace are recorded here but are not compared by whitespaceDifference.
  p.doubleSpace = text.find("  ") != std::string_view::npos;
  return p;
}

std::optional<TextDifference> whitespaceDifference(const TextParity& base, std::string_view target) {
  // Only what is compared, each when it is reached, and no copies: this runs on every translation.
  std::string_view leading = target.substr(0, target.size() - trimStartJs(target).size());
  std::string_view trailing = target.substr(trimEndJs(target).size());
  auto diff = [](std::string what, std::string e, std::string a) {
    TextDifference d;
    d.what = std::move(what);
    d.expected = std::move(e);
    d.actual = std::move(a);
    return d;
  };
  // Only the first difference found is reported, in this order: leading, trailing, line-break
  // count, then escaped "\n" count.
  if (leading != base.leading) return diff("leading whitespace", shownWhitespace(base.leading), shownWhitespace(leading));
  if (trailing != base.trailing)
    return diff("trailing whitespace", shownWhitespace(base.trailing), shownWhitespace(trailing));
  size_t lineBreaks = static_cast<size_t>(std::count(target.begin(), target.end(), '\n'));
  if (lineBreaks != base.lineBreaks)
    return diff("line break count", std::to_string(base.lineBreaks), std::to_string(lineBreaks));
  size_t escaped = escapedLineBreaks(target);
  if (escaped != base.escapedLineBreaks)
    return diff("\\n count", std::to_string(base.escapedLineBreaks), std::to_string(escaped));
  return std::nullopt;
}

std::optional<std::string> terminatorOf(std::string_view text) {
  // Walk back by code point: only the end of the text matters.
  size_t end = text.size();
  // Steps back over at most three continuation bytes to the start of the code point ending at
  // "at", then decodes it. start reports where it begins, so the loop can move end there.
  auto previous = [&](size_t at, size_t& start) {
    start = at - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && at - start < 4) --start;
    size_t i = start;
    return decodeWtf8(text, i);
  };
  while (end > 0) {
    size_t start;
    if (!ignorableAtEnd(previous(end, start))) break;
    end = start;
  }
  std::string_view rest = text.substr(0, end);
  if (rest.empty()) return std::nullopt;
  for (const auto& t : terminators())
    if (t.back() == rest.back() && endsWith(rest, t)) return t;
  return std::nullopt;
}

std::optional<TextDifference> punctuationDifference(const std::optional<std::string>& b, std::string_view target,
                                                    std::string_view targetLocale) {
  std::string lang = primaryLanguage(targetLocale);
  std::optional<std::string> t = terminatorOf(target);
  auto difference = [](std::string e, std::string a) {
    TextDifference d;
    d.expected = std::move(e);
    d.actual = std::move(a);
    d.message = "ends with different punctuation from the base";
    return d;
  };
  // Without a base terminator, any target terminator is a difference; otherwise only French
  // spacing remains to check.
  if (!b) {
    if (t) return difference("(none)", *t);
    return frenchSpacing(target, targetLocale);
  }
  if (!t) {
    // A missing target terminator is accepted only where mayDrop allows dropping it.
    if (mayDrop(*b, lang)) return frenchSpacing(target, targetLocale);
    return difference(*b, "(none)");
  }
  std::vector<std::string> accepted = equivalents(*b, lang);
  if (std::find(accepted.begin(), accepted.end(), *t) != accepted.end()) return frenchSpacing(target, targetLocale);
  std::string expected;
  // With base "." in "hi", a target ending in "!" expects ". or । or ॥".
  for (size_t i = 0; i < accepted.size(); ++i) expected += (i ? " or " : "") + accepted[i];
  return difference(expected, *t);
}

namespace {

const Regex& repeatedPattern() {
  // A letter run, white space, then the same run again, with flag "i" making the repeat
  // case-insensitive; the lookarounds keep "the theme" from matching.
  static const Regex r("(?<!\\p{L})(\\p{L}+)(\\s+)(\\1)(?!\\p{L})", "iu");
  return r;
}

// Whether the `n` letters at `a` and at `b` may match case-insensitively, decided where it is
// certain: ASCII letters match only each other case aside, or the two non-ASCII letters that fold
// to "k" and "s" (KELVIN SIGN, LONG S); two non-ASCII letters are left to the pattern.
bool mayMatchCaseless(std::string_view text, size_t a, size_t b, size_t n) {
  for (size_t k = 0; k < n; ++k) {
    char32_t x = decodeWtf8(text, a), y = decodeWtf8(text, b);
    if (x >= 0x80 && y >= 0x80) continue;
    if (x >= 0x80) std::swap(x, y);
    char32_t lower = x | 0x20;  // x is an ASCII letter
    if (y < 0x80 ? lower != (y | 0x20) : !((lower == 'k' && y == 0x212A) || (lower == 's' && y == 0x17F))) return false;
  }
  return true;
}

// kUnsure marks characters whose letter class is left to the pattern.
enum : uint8_t { kOther, kLetter, kUnsure };

uint8_t classOf(char32_t c) {
  if (c == 0x345) return kUnsure;
  UVersionInfo age;
  u_charAge(static_cast<UChar32>(c), age);
  // u_charAge puts the major Unicode version in age[0]; unassigned code points report 0 and fall
  // through to the category test.
  if (age[0] >= 14) return kUnsure;
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) != 0 ? kLetter : kOther;
}

// The class of every BMP character, looked up once: texts are checked a million times.
const std::vector<uint8_t>& bmpClasses() {
  // 65,536 one-byte entries built on first use; characters beyond the BMP are classified on each
  // call.
  static const std::vector<uint8_t> table = [] {
    std::vector<uint8_t> t(0x10000);
    for (char32_t c = 0; c < 0x10000; ++c) t[c] = classOf(c);
    return t;
  }();
  return table;
}

// Where the repeated-word pattern could first match: a match is a maximal run of letters, white
// space, and a maximal run of as many letters (the backreference matches letter for letter, case
// aside), so it can only start at the first such pair of runs; npos when the text has none. Running
// the pattern from there finds what it finds from the start, at a fraction of the cost: it backtracks
// at every letter of a text that has no repeat, and most texts have none. A character whose class
// the regex library's Unicode tables may see differently from ICU's (assigned in Unicode 14 or
// later, or U+0345, which folds to a letter without being one) gives 0: the pattern decides alone.
size_t firstRepeatCandidate(std::string_view text) {
  constexpr size_t npos = std::string_view::npos;
  size_t prevStart = npos, prevLen = 0;  // the last letter run before the current position
  bool prevAlive = false;                // only white space since that run ended
  bool spaceSince = false;
  size_t start = npos, len = 0;  // the run being read
  bool adjacent = false;         // it follows the previous run across white space only
  auto finishRun = [&] {
    // A pair needs the same code-point count, white space between the runs and matching letters.
    // For "The the", run "The" at 0, then after the space "the" at 4 with length 3: finishRun at
    // the end of the text returns 0.
    if (adjacent && len == prevLen && mayMatchCaseless(text, prevStart, start, len)) return true;
    prevStart = start;
    prevLen = len;
    prevAlive = true;
    // A new run needs fresh white space after this one before it can be adjacent.
    spaceSince = false;
    start = npos;
    return false;
  };
  for (size_t i = 0; i < text.size();) {
    size_t at = i;
    char32_t c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) ++i;
    else c = decodeWtf8(text, i);
    bool letter;
    if (c < 0x80) {
      // ASCII letters are tested by folding to lower case with 0x20.
      letter = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    } else {
      uint8_t k = c < 0x10000 ? bmpClasses()[c] : classOf(c);
      // Returning 0 makes callers run the pattern from the start of the text.
      if (k == kUnsure) return 0;
      letter = k == kLetter;
    }
    if (letter) {
      if (start == npos) {
        start = at;
        len = 0;
        // Adjacency needs at least one white-space character and nothing but white space since the
        // previous run; in "the, the" the comma clears prevAlive.
        adjacent = prevAlive && spaceSince;
      }
      ++len;
      continue;
    }
    // finishRun returns before overwriting prevStart, so the earlier run of the pair is the start
    // returned.
    if (start != npos && finishRun()) return prevStart;
    if (isJsSpace(c)) spaceSince = true;
    else prevAlive = false;
  }
  // A run reaching the end of the text has no following character to close it, so it is finished
  // here.
  if (start != npos && finishRun()) return prevStart;
  return npos;
}

}  // namespace

std::vector<std::string> repeatedWords(std::string_view text) {
  std::vector<std::string> out;
  // The candidate serves only as a yes-or-no filter here; matchAll then scans from the start and
  // collects every repeat in lower case.
  size_t from = firstRepeatCandidate(text);
  if (from == std::string_view::npos) return out;
  for (const auto& m : repeatedPattern().matchAll(text)) out.push_back(toLowerCaseJs(m.group(1)));
  return out;
}

std::optional<std::string> repeatedWord(const std::vector<std::string>& baseRepeats, std::string_view target,
                                        std::string_view language) {
  size_t from = firstRepeatCandidate(target);
  if (from == std::string_view::npos) return std::nullopt;
  // The search starts at the candidate, which finds what a search from the start would.
  auto m = repeatedPattern().search(target, from);
  if (!m) return std::nullopt;
  std::string word = toLowerCaseJs(m->group(1));
  static const std::vector<std::pair<std::string, std::string>> allowed = {
      {"fr", "nous"}, {"fr", "vous"}, {"de", "das"}, {"de", "die"}, {"de", "der"}, {"en", "had"}, {"en", "that"}};
  std::string lang(language);
  for (const auto& [l, w] : allowed)
    if (l == lang && w == word) return std::nullopt;
  // A word the base itself repeats may be repeated in the translation.
  if (std::find(baseRepeats.begin(), baseRepeats.end(), word) != baseRepeats.end()) return std::nullopt;
  // The match is returned as written, for example "The the".
  return std::string(m->str());
}

// A "#" is free when preceded by the start of text or white space and followed by the end of text
// or white space. With braces, a "{" before it or a "}" after it also counts, so "{#}" is free.
bool hasFreePound(std::string_view text, bool braces) {
  for (size_t at = text.find('#'); at != std::string_view::npos; at = text.find('#', at + 1)) {
    bool before = at == 0;
    if (!before) {
      char b = text[at - 1];
      if (braces && b == '{') {
        before = true;
      } else if (static_cast<unsigned char>(b) < 0x80) {
        before = isJsSpace(static_cast<unsigned char>(b));
      } else {
        // The character that ends right before the "#", when a whole one does.
        for (size_t back = 2; back <= 4 && back <= at && !before; ++back) {
          size_t i = at - back;
          char32_t c = decodeWtf8(text, i);
          if (i == at) before = isJsSpace(c);
        }
      }
    }
    if (!before) continue;
    size_t i = at + 1;
    if (i == text.size()) return true;
    if (braces && text[i] == '}') return true;
    // decodeWtf8 reads the whole code point after the "#", so non-ASCII white space there also
    // counts.
    if (isJsSpace(decodeWtf8(text, i))) return true;
  }
  return false;
}

bool readsAsProse(std::string_view text) {
  static const Regex tags("<[^>]*>");
  // Placeholders are stripped and tags become spaces, so neither is counted as words.
  std::string plain = tags.replaceAll(stripPlaceholders(text), [](const RegexMatch&) { return std::string(" "); });
  static const std::u32string trailing = U".:)]}\"'\u201D\u2019\u00BB";
  std::vector<std::u32string> tokens;
  std::u32string cur;
  size_t i = 0;
  auto flush = [&] {
    if (!cur.empty()) tokens.push_back(cur);
    cur.clear();
  };
  while (i < plain.size()) {
    char32_t c = decodeWtf8(plain, i);
    if (isJsSpace(c)) flush();
    else cur += c;
  }
  flush();
  std::vector<std::u32string> kept;
  for (auto t : tokens) {
    while (!t.empty() && trailing.find(t.back()) != std::u32string::npos) t.pop_back();
    bool letter = false, bad = false;
    for (char32_t c : t) {
      if (u_isalpha(static_cast<UChar32>(c))) letter = true;
      // Tokens with digits or characters typical of paths, addresses and identifiers are dropped.
      if ((c >= '0' && c <= '9') || std::u32string_view(U"/\\._@#~:").find(c) != std::u32string_view::npos) bad = true;
    }
    if (letter && !bad) kept.push_back(t);
  }
  // At least two word-like tokens are needed.
  if (kept.size() < 2) return false;
  for (auto t : kept) {
    // The span runs from the first letter to the last letter or combining mark. The text reads as
    // prose if any span has three or more letters and no upper- or title-case letter. So "Save
    // file" does, and "OK Cancel" does not.
    size_t s = 0;
    while (s < t.size() && !u_isalpha(static_cast<UChar32>(t[s]))) ++s;
    size_t e = t.size();
    while (e > s) {
      int8_t type = u_charType(static_cast<UChar32>(t[e - 1]));
      bool mark = type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK;
      if (u_isalpha(static_cast<UChar32>(t[e - 1])) || mark) break;
      --e;
    }
    size_t letters = 0;
    bool lower = true;
    for (size_t k = s; k < e; ++k) {
      UChar32 c = static_cast<UChar32>(t[k]);
      if (u_isalpha(c)) ++letters;
      if (u_isupper(c) || u_istitle(c)) lower = false;
    }
    if (letters >= 3 && lower) return true;
  }
  return false;
}

// After NFC and trimming, each run of white space becomes one space and the text is lowered, so "
// Hello\n\tWorld " gives "hello world".
std::string normalizedSource(std::string_view text) {
  std::string n = nfc(text);
  std::string_view t = trimJs(n);
  std::string out;
  size_t i = 0;
  bool space = false;
  while (i < t.size()) {
    char32_t c = decodeWtf8(t, i);
    if (isJsSpace(c)) {
      space = true;
      continue;
    }
    if (space) out += ' ';
    space = false;
    appendWtf8(out, c);
  }
  return toLowerCaseJs(out);
}

}  // namespace quillet
