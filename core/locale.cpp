/*
 * Parses, converts and checks locale codes written as BCP 47 tags, underscore file-name codes or
 * Android qualifiers, and asks ICU for likely subtags and English display names. Small ASCII
 * predicates on split pieces do most of the structural matching. icuLocaleIdForTag is the single
 * gate into ICU: maximized and englishDisplayName both pass their tags through it first, and
 * sameLanguageAndScript and scriptOf build on maximized. parseAndroidLocale feeds scriptOf and
 * parentLocale. The display-name handles are opened once and shared behind a mutex.
 */
#include "core/locale.hpp"

#include <unicode/locid.h>
#include <unicode/uldnames.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "core/text.hpp"

namespace quillet {

namespace {

// These tests are ASCII-only, so no byte of a multi-byte UTF-8 sequence ever counts as a letter or
// digit.
bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiAlnum(char c) { return isAsciiAlpha(c) || isAsciiDigit(c); }

bool allAlpha(std::string_view s) { return std::all_of(s.begin(), s.end(), isAsciiAlpha); }
bool allDigits(std::string_view s) { return std::all_of(s.begin(), s.end(), isAsciiDigit); }
bool allAlnum(std::string_view s) { return std::all_of(s.begin(), s.end(), isAsciiAlnum); }

// Checks the length bounds before the characters, so an empty piece fails whenever min is at least
// 1.
bool isLetters(std::string_view s, size_t min, size_t max) { return s.size() >= min && s.size() <= max && allAlpha(s); }
bool isScriptPiece(std::string_view s) { return isLetters(s, 4, 4); }
// 2 letters or 3 digits.
bool isRegionPiece(std::string_view s) { return isLetters(s, 2, 2) || (s.size() == 3 && allDigits(s)); }
// Android "r" + 2 letters.
bool isAndroidRegionPiece(std::string_view s) { return s.size() == 3 && s[0] == 'r' && isLetters(s.substr(1), 2, 2); }
// [a-zA-Z0-9]{5,8} or a digit and 3 alphanumerics.
bool isVariantPiece(std::string_view s) {
  // A 5 to 8 character piece may start with a letter. A 4-character piece must start with a digit,
  // so "1996" passes and "Latn" does not.
  if (s.size() >= 5 && s.size() <= 8) return allAlnum(s);
  return s.size() == 4 && isAsciiDigit(s[0]) && allAlnum(s);
}

std::string asciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}
std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Full, locale-independent lower-casing, as JavaScript's toLowerCase.
std::string fullLower(std::string_view s) {
  // Pure ASCII input skips the UTF-16 round trip through ICU. Only the root-locale lower-casing
  // can change characters outside ASCII.
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return asciiLower(s);
  std::u16string units = toUtf16(s);
  icu::UnicodeString u(false, units.data(), static_cast<int32_t>(units.size()));
  u.toLower(icu::Locale::getRoot());
  return fromUtf16(std::u16string_view(u.getBuffer(), static_cast<size_t>(u.length())));
}

std::vector<std::string_view> splitAny(std::string_view s, std::string_view separators) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  // The loop runs up to i == size so that the piece after the last separator is always pushed.
  // "a--b" gives "a", "", "b", and empty input gives one empty piece, so pieces[0] always exists
  // for callers.
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || separators.find(s[i]) != std::string_view::npos) {
      pieces.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return pieces;
}

std::string join(const std::vector<std::string_view>& pieces, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += separator;
    out += pieces[i];
  }
  return out;
}

// ^[a-z]{2,3}(-[A-Z][a-z]{3})?(-[A-Z]{2})?$
bool matchesUserLocaleCode(std::string_view s) {
  auto isLower = [](char c) { return c >= 'a' && c <= 'z'; };
  auto isUpper = [](char c) { return c >= 'A' && c <= 'Z'; };
  size_t i = 0;
  while (i < s.size() && isLower(s[i])) ++i;
  // i now counts the leading lower-case letters. Only 2 or 3 may form the language, so "e" and
  // "engl" fail here.
  if (i < 2 || i > 3) return false;
  // Optional script: a hyphen, one upper-case letter and three lower-case ones. For "zh-Hans-CN",
  // i moves from 2 to 7.
  if (i + 5 <= s.size() && s[i] == '-' && isUpper(s[i + 1]) && isLower(s[i + 2]) && isLower(s[i + 3]) && isLower(s[i + 4])) i += 5;
  // Optional region after the script: a hyphen and two upper-case letters. "zh-Hans-CN" reaches i
  // = 10, the full length, while "en-us" stops at 2 and fails.
  if (i + 3 <= s.size() && s[i] == '-' && isUpper(s[i + 1]) && isUpper(s[i + 2])) i += 3;
  return i == s.size();
}

// The likely-subtags expansion of a tag as ICU locale, after alias canonicalization (sh →
// sr_Latn, iw → he), as Intl.Locale#maximize does. Nothing when the tag is malformed or names a
// language that CLDR has no likely subtags for.
std::optional<icu::Locale> maximized(std::string_view tag) {
  // Tags with extensions or a malformed structure stop here, before ICU sees them.
  auto id = icuLocaleIdForTag(tag);
  if (!id || id->empty()) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale(id->c_str());
  // canonicalize applies the language aliases, so an old code is expanded under its current name.
  locale.canonicalize(status);
  if (U_FAILURE(status) || locale.isBogus()) return std::nullopt;
  // "und" and "root" are rejected because their likely subtags would stand for a default language,
  // not for this tag.
  std::string language = locale.getLanguage();
  if (language.empty() || language == "und" || language == "root") return std::nullopt;
  // The language alone must be known: an unknown language keeps a script it was written with,
  // which says nothing about what it is.
  icu::Locale languageOnly(language.c_str());
  // The same status carries on into the next ICU call. Any failure here returns before the full
  // locale is expanded.
  languageOnly.addLikelySubtags(status);
  if (U_FAILURE(status) || *languageOnly.getScript() == '\0') return std::nullopt;
  locale.addLikelySubtags(status);
  if (U_FAILURE(status) || *locale.getScript() == '\0') return std::nullopt;
  return locale;
}

}  // namespace

std::string toLowerCaseJs(std::string_view s) { return fullLower(s); }

// For "b+sr+Latn" this gives "sr", and for "pt_BR" it gives "pt". With no separator, npos makes
// substr take the whole code.
std::string primaryLanguage(std::string_view code) {
  if (code.size() >= 2 && (code[0] == 'b' || code[0] == 'B') && code[1] == '+') code.remove_prefix(2);
  size_t end = code.find_first_of("-_+");
  return fullLower(code.substr(0, end));
}

std::optional<std::string> regionOf(std::string_view code) {
  bool bPlus = startsWith(code, "b+");
  // The b+ form splits only on "+". Other codes split on both "-" and "_", so "pt_BR" and "pt-BR"
  // give the same pieces.
  std::vector<std::string_view> pieces = bPlus ? splitAny(code.substr(2), "+") : splitAny(code, "-_");
  size_t i = 1;
  bool scriptSkipped = false;
  if (i < pieces.size() && isScriptPiece(pieces[i])) {
    ++i;
    scriptSkipped = true;
  }
  // A code that is just a language, or a language and a script, has no region.
  if (i >= pieces.size()) return std::nullopt;
  if (isRegionPiece(pieces[i])) return asciiUpper(pieces[i]);
  // "pt-rBR" passes and gives "BR". "sr-Latn-rRS" does not, because a script was skipped.
  if (!bPlus && !scriptSkipped && isAndroidRegionPiece(pieces[i])) return asciiUpper(pieces[i].substr(1));
  return std::nullopt;
}

std::string toBcp47(std::string_view code) {
  // "b+sr+Latn+RS" becomes "sr-Latn-RS". The pieces are kept as written, with no case change.
  if (startsWith(code, "b+")) return join(splitAny(code.substr(2), "+"), "-");
  std::vector<std::string_view> pieces = splitAny(code, "-_");
  // The leading "r" is dropped only when there are exactly two pieces, language and Android
  // region, so "pt-rBR" becomes "pt-BR".
  if (pieces.size() == 2 && isAndroidRegionPiece(pieces[1])) pieces[1].remove_prefix(1);
  return join(pieces, "-");
}

bool sameLanguageAndScript(std::string_view a, std::string_view b) {
  // Identical codes count as not matching, so a locale is never paired with itself.
  if (a == b) return false;
  auto ma = maximized(toBcp47(a));
  if (!ma) return false;
  auto mb = maximized(toBcp47(b));
  if (!mb) return false;
  return std::string_view(ma->getLanguage()) == mb->getLanguage() && std::string_view(ma->getScript()) == mb->getScript();
}

LocaleCodeValidity validateLocaleCode(std::string_view text) {
  bool onlySpace = true, firstSpace = false, lastSpace = false;
  // Empty text never enters the loop, so onlySpace stays true and gives the empty-code reason
  // instead of the format error.
  for (size_t i = 0; i < text.size();) {
    bool first = i == 0;
    bool space = isJsSpace(decodeWtf8(text, i));
    if (first) firstSpace = space;
    lastSpace = space;
    onlySpace = onlySpace && space;
  }
  if (onlySpace) return {false, "Locale code cannot be empty"};
  if (firstSpace || lastSpace) return {false, "Locale code cannot have leading or trailing spaces"};
  // The pattern allows only language, script and region in fixed case, so "fr-ca" and "pt_BR" are
  // refused here.
  if (!matchesUserLocaleCode(text))
    return {false,
            "Invalid locale code. Use BCP 47 format: 2 to 3 lowercase letters, optionally followed by subtags (e.g. en, "
            "fr-CA, zh-Hans, zh-Hans-CN)"};
  return {true, ""};
}

bool isStorableLocaleCode(std::string_view code) {
  // The first-letter rule also rejects codes starting with "_", "+", "-" or a digit. The 35
  // includes that first letter.
  if (code.empty() || code.size() > 35 || !isAsciiAlpha(code[0])) return false;
  return std::all_of(code.begin() + 1, code.end(), [](char c) { return isAsciiAlnum(c) || c == '_' || c == '+' || c == '-'; });
}

bool isStorableLocaleValue(const JsonValue& value) { return value.isString() && isStorableLocaleCode(value.asString()); }

namespace {

// The locale code in a path where it stands as a token of its own: a whole segment, or bounded by
// the start or end, "_", "-", "." or "/" ("values-es/strings.xml", "messages_es.arb"; never the
// "es" inside "values" or "messages"). The last such occurrence in the last segment wins, else the
// last one anywhere.
std::optional<size_t> localeTokenAt(std::string_view path, std::string_view code) {
  if (code.empty()) return std::nullopt;
  auto delim = [](char c) { return c == '_' || c == '-' || c == '.' || c == '/'; };
  const size_t lastSlash = path.rfind('/');
  const size_t lastSegment = lastSlash == std::string_view::npos ? 0 : lastSlash + 1;
  std::optional<size_t> best, bestInLast;
  // The search restarts one byte after each hit, so overlapping occurrences are each tried.
  for (size_t at = path.find(code); at != std::string_view::npos; at = path.find(code, at + 1)) {
    bool before = at == 0 || delim(path[at - 1]);
    bool after = at + code.size() == path.size() || delim(path[at + code.size()]);
    if (!before || !after) continue;
    best = at;
    // lastSegment is the index just after the final "/". A hit in "values-es/strings.xml" lies
    // before it, so it only sets best.
    if (at >= lastSegment) bestInLast = at;
  }
  return bestInLast ? bestInLast : best;
}

}  // namespace

std::string newLocaleFileName(const OrderedMap<std::string>& fileNameByLocale, std::string_view newLocale) {
  // Map order decides: the first locale whose own file name holds its code is the model, and later
  // entries are not looked at.
  for (const auto& [locale, fileName] : fileNameByLocale) {
    auto at = localeTokenAt(fileName, locale);
    if (!at) continue;
    std::string out = fileName;
    out.replace(*at, locale.size(), newLocale);
    return out;
  }
  // With an empty map, or no file holding its code, "fr" becomes "fr.arb".
  return std::string(newLocale) + ".arb";
}

std::optional<AndroidLocale> parseAndroidLocale(std::string_view code) {
  // ^([a-zA-Z]{2,3})(?:-r([a-zA-Z]{2}))?$
  size_t letters = 0;
  while (letters < code.size() && isAsciiAlpha(code[letters])) ++letters;
  // The short form is tried first. A "b+" code has only the letter "b" before "+", so it always
  // falls through to the b+ branch.
  if (letters >= 2 && letters <= 3) {
    std::string_view rest = code.substr(letters);
    if (rest.empty()) return AndroidLocale{asciiLower(code), std::nullopt, std::nullopt, false};
    // The rest must be exactly "-r" and two letters. "pt-BR" has a 3-character rest, fails here
    // and is then refused by the b+ test.
    if (rest.size() == 4 && rest[0] == '-' && isAndroidRegionPiece(rest.substr(1)))
      return AndroidLocale{asciiLower(code.substr(0, letters)), std::nullopt, asciiUpper(rest.substr(2)), false};
  }
  if (!startsWith(code, "b+")) return std::nullopt;
  std::vector<std::string_view> pieces = splitAny(code.substr(2), "+");
  // pieces[0] always exists, since splitAny returns at least one piece. An empty language piece in
  // "b+" or "b++sr" fails the length test.
  if (!isLetters(pieces[0], 2, 3)) return std::nullopt;
  AndroidLocale out{asciiLower(pieces[0]), std::nullopt, std::nullopt, false};
  size_t i = 1;
  // Script and region are each optional and must come in this order. The script keeps its case;
  // only the region is upper-cased.
  if (i < pieces.size() && isScriptPiece(pieces[i])) out.script = std::string(pieces[i++]);
  if (i < pieces.size() && isRegionPiece(pieces[i])) out.region = asciiUpper(pieces[i++]);
  // Every piece after the region must be a variant. Anything else, such as a second region,
  // rejects the whole code.
  for (; i < pieces.size(); ++i) {
    if (!isVariantPiece(pieces[i])) return std::nullopt;
    out.hasVariant = true;
  }
  return out;
}

std::optional<std::string> scriptOf(const AndroidLocale& locale) {
  // Lower-casing lets a written "Latn" compare equal to the script ICU reports for another locale.
  if (locale.script) return asciiLower(*locale.script);
  std::string tag = locale.language;
  if (locale.region) tag += "-" + *locale.region;
  auto max = maximized(tag);
  if (!max) return std::nullopt;
  return asciiLower(max->getScript());
}

std::optional<std::string> parentLocale(const Project& project, std::string_view locale) {
  // The base locale never falls back, even when it is regional.
  if (locale == project.baseLocale) return std::nullopt;
  auto own = parseAndroidLocale(locale);
  // Only a parseable code with a region has a parent. "pt" and "b+sr+Latn" return nothing.
  if (!own || !own->region) return std::nullopt;
  std::vector<std::string> codes;
  for (const std::string& code : project.files.keys())
    if (code != locale) codes.push_back(code);
  // Sorting in UTF-16 order makes the first matching parent independent of the map's order.
  std::stable_sort(codes.begin(), codes.end(), [](const std::string& x, const std::string& y) { return utf16Less(x, y); });
  // The outer optional records whether the script has been computed yet, and the inner one holds
  // the script or nothing. This avoids an ICU lookup when no candidate shares the language.
  std::optional<std::optional<std::string>> ownScript;  // computed at the first qualifying candidate
  for (const std::string& code : codes) {
    auto candidate = parseAndroidLocale(code);
    if (!candidate || candidate->region || candidate->hasVariant || candidate->language != own->language) continue;
    if (!ownScript) ownScript = scriptOf(*own);
    auto candidateScript = scriptOf(*candidate);
    // An unknown script on either side counts as no conflict. For files pt and pt-rBR, locale
    // pt-rBR returns "pt".
    if (!*ownScript || !candidateScript || **ownScript == *candidateScript) return code;
  }
  return std::nullopt;
}

std::optional<std::string> icuLocaleIdForTag(std::string_view tag) {
  // unicode_language_id: language (2–3 or 5–8 letters), script, region, variants.
  std::vector<std::string_view> pieces = splitAny(tag, "-");
  size_t i = 0;
  // The language must be 2–3 or 5–8 letters. A 4-letter first piece would be a script and is
  // refused.
  if (!(isLetters(pieces[0], 2, 3) || isLetters(pieces[0], 5, 8))) return std::nullopt;
  ++i;
  if (i < pieces.size() && isScriptPiece(pieces[i])) ++i;
  if (i < pieces.size() && isRegionPiece(pieces[i])) ++i;
  for (; i < pieces.size(); ++i)
    if (!isVariantPiece(pieces[i])) return std::nullopt;
  std::string text(tag);
  char id[ULOC_FULLNAME_CAPACITY];
  int32_t parsed = 0;
  UErrorCode status = U_ZERO_ERROR;
  // parsed reports how many characters ICU consumed. Requiring the full length rejects a tag ICU
  // parsed only in part. For "pt-BR", id becomes "pt_BR".
  int32_t length = uloc_forLanguageTag(text.c_str(), id, ULOC_FULLNAME_CAPACITY, &parsed, &status);
  // A not-terminated warning means the ID filled the buffer with no room for a NUL, so it is
  // refused rather than read past.
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || parsed != static_cast<int32_t>(text.size()))
    return std::nullopt;
  return std::string(id, static_cast<size_t>(length));
}

std::string englishDisplayName(std::string_view code) {
  std::string tag(code);
  // Underscores become hyphens so that file-name codes parse as tags.
  std::replace(tag.begin(), tag.end(), '_', '-');
  auto id = icuLocaleIdForTag(tag);
  if (!id || id->empty()) return std::string(code);

  // There are two handles for two purposes. The language-only one, with substitution off, tests
  // whether a name exists, and the full one builds the dialect name.
  struct Names {
    std::mutex mutex;
    ULocaleDisplayNames* full = nullptr;      // substitutes codes for parts without a name
    ULocaleDisplayNames* language = nullptr;  // fails for a language without a name
    Names() {
      UErrorCode status = U_ZERO_ERROR;
      full = uldn_open("en", ULDN_DIALECT_NAMES, &status);
      status = U_ZERO_ERROR;
      UDisplayContext contexts[] = {UDISPCTX_DIALECT_NAMES, UDISPCTX_NO_SUBSTITUTE};
      language = uldn_openForContext("en", contexts, 2, &status);
    }
    ~Names() {
      uldn_close(full);
      uldn_close(language);
    }
  };
  // The function-local static opens both handles on the first call, and C++ runs that
  // initialization once even under concurrent calls. The destructor closes them at exit.
  static Names names;
  // The lock covers every use of the shared handles for the rest of the call.
  std::lock_guard<std::mutex> lock(names.mutex);
  // If either handle failed to open, every call returns the code unchanged.
  if (!names.full || !names.language) return std::string(code);

  char languageId[ULOC_FULLNAME_CAPACITY];
  UErrorCode status = U_ZERO_ERROR;
  // The status from this call carries into the next one, which does nothing if it already failed.
  uloc_getLanguage(id->c_str(), languageId, ULOC_FULLNAME_CAPACITY, &status);
  UChar buffer[256];
  // This is the gate: with substitution off, a language lacking an English name fails or gives
  // length 0, and the code is returned instead of a name pieced together from codes.
  int32_t length = uldn_languageDisplayName(names.language, languageId, buffer, 256, &status);
  if (U_FAILURE(status) || length <= 0) return std::string(code);
  // The status is reset so that a warning from the gate does not reach the full lookup.
  status = U_ZERO_ERROR;
  length = uldn_localeDisplayName(names.full, id->c_str(), buffer, 256, &status);
  // A name of exactly 256 units raises the not-terminated warning, and a longer one fails with
  // overflow. Both return the code.
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || length <= 0) return std::string(code);
  return fromUtf16(std::u16string_view(buffer, static_cast<size_t>(length)));
}

}  // namespace quillet
