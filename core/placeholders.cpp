/*
 * Extracts placeholder tokens for each message format, each with a regex compiled once as a
 * function-local static, and maps format specifiers to argument types. A shared collector returns
 * either every match or only first appearances. i18nextPlaceholders and unescapedInterpolations
 * share one pattern, so they read the same syntax. isLetterless removes brace and printf tokens
 * with stripPlaceholders, then scans the rest for Unicode letters.
 */
#include "core/placeholders.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <unordered_set>

#include "core/text.hpp"

namespace quillet {

namespace {

// Collects group `group` (0: the whole match) of every match, optionally without repeats.
std::vector<std::string> collect(const Regex& re, std::string_view text, size_t group, bool unique) {
  std::vector<std::string> out;
  // seen holds views into text, and insert's second member reports whether a value is new.
  std::unordered_set<std::string_view> seen;
  re.forEachMatch(text, [&](const RegexMatch& m) {
    std::string_view v = m.group(group);
    if (!unique || seen.insert(v).second) out.emplace_back(v);
    return true;
  });
  return out;
}

const Regex& i18nextInterpolation() {
  // Group 1 is the optional "-" that marks unescaped output, and group 2 is the name. The optional
  // comma part allows a format that may itself contain one level of {…}.
  static const Regex re(R"(\{\{(-?)\s*([^\s,{}]+)\s*(?:,(?:[^{}]|\{[^{}]*\})*)?\}\})");
  return re;
}

}  // namespace

std::vector<std::string> arbPlaceholders(std::string_view text) {
  static const Regex re(R"(\{(\w+)\})");
  return collect(re, text, 1, true);
}

std::vector<std::string> applePlaceholders(std::string_view text) {
  static const Regex re(R"(%(?:\d+\$)?\+?(?:0\d+)?(?:\.\d+)?(?:ll?|hh?)?[@diouxXeEfFgGaAcsSp])");
  return collect(re, text, 0, false);
}

std::vector<std::string> androidPlaceholders(std::string_view text) {
  static const Regex re(R"(%(?:\d+\$)?[+,]*(?:0\d+)?(?:\.\d+)?[sdfboxX])");
  return collect(re, text, 0, false);
}

std::vector<std::string> i18nextPlaceholders(std::string_view text) {
  return collect(i18nextInterpolation(), text, 2, true);
}

std::vector<std::string> unescapedInterpolations(std::string_view text) {
  std::vector<std::string> out;
  i18nextInterpolation().forEachMatch(text, [&](const RegexMatch& m) {
    if (m.group(1) == "-") out.emplace_back(m.group(2));
    return true;
  });
  return out;
}

std::vector<std::string> easyLocalizationPlaceholders(std::string_view text) {
  // The lookarounds skip braces that belong to "{{" or "}}". Group 1 is empty for a bare "{}".
  static const Regex re(R"((?<!\{)\{(\w*)\}(?!\}))");
  std::vector<std::string> empty, named;
  std::unordered_set<std::string_view> seen;
  re.forEachMatch(text, [&](const RegexMatch& m) {
    // Each "{}" is kept as often as it occurs, while named tokens keep their braces and appear
    // only once.
    if (m.group(1).empty()) empty.emplace_back("{}");
    else if (seen.insert(m.str()).second) named.emplace_back(m.str());
    return true;
  });
  empty.insert(empty.end(), named.begin(), named.end());
  return empty;
}

std::vector<std::string> slangPlaceholders(std::string_view text) {
  static const Regex re(
      R"((?<!\\)(?:\$\{([A-Za-z_]\w*)|\$([A-Za-z_]\w*)|\{\{([A-Za-z_]\w*)\}\}|\{([A-Za-z_]\w*)(?=[}(])))");
  std::vector<std::string> out;
  std::unordered_set<std::string_view> seen;
  re.forEachMatch(text, [&](const RegexMatch& m) {
    // Each alternative has one group, so exactly one of groups 1 to 4 matched, and that group is
    // the name.
    for (size_t g = 1; g <= 4; ++g) {
      if (!m.matched(g)) continue;
      if (seen.insert(m.group(g)).second) out.emplace_back(m.group(g));
      break;
    }
    return true;
  });
  return out;
}

const Regex& i18nextCountPattern() {
  static const Regex re(R"(\{\{-?\s*count\s*(?:,(?:[^{}]|\{[^{}]*\})*)?\}\})");
  return re;
}

std::string appleArgumentType(std::string_view specifier) {
  if (specifier.empty()) return "object";
  char last = specifier.back();
  // The length modifier is the run of "l"/"h" before the conversion; "l…" makes it long.
  size_t m = specifier.size() - 1;
  while (m > 0 && (specifier[m - 1] == 'l' || specifier[m - 1] == 'h')) --m;
  // For "%lld" the run scan stops with m at the first "l", so isLong is true. For "%hd" the run
  // starts with "h", so the result is int32. For "%d" there is no run, m is the last index, and
  // isLong is false.
  bool isLong = m < specifier.size() - 1 && specifier[m] == 'l';
  switch (last) {
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
      return isLong ? "int64" : "int32";
    case 'c':
    case 'C':
      return "char";
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      return "double";
    case 's':
      return isLong ? "unichar-string" : "c-string";
    case 'S':
      return "unichar-string";
    case 'p':
      return "pointer";
    default:
      return "object";
  }
}

std::string androidArgumentType(std::string_view specifier) {
  // An empty specifier falls through to the default and reads as "string".
  char last = specifier.empty() ? '\0' : specifier.back();
  switch (last) {
    case 'd':
    case 'o':
    case 'x':
    case 'X':
      return "integer";
    case 'f':
      return "float";
    case 'b':
      return "boolean";
    default:
      return "string";
  }
}

std::string stripPlaceholders(std::string_view text) {
  // Braces are removed first, then specifiers are removed from what remains. The specifier pattern
  // takes Apple and Android conversions, including "b".
  static const Regex braces(R"(\{\{[^{}]*\}\}|\{\s*[\p{L}\p{N}_.$-]+\s*(?:,[^{}]*)?\})", "u");
  static const Regex specifiers(R"(%(?:\d+\$)?[+,]*(?:0\d+)?(?:\.\d+)?(?:ll?|hh?)?[@diouxXeEfFgGaAcsSpb])");
  auto none = [](const RegexMatch&) { return std::string(); };
  return specifiers.replaceAll(braces.replaceAll(text, none), none);
}

bool isLetterless(std::string_view text) {
  // Empty text returns false even though it holds no letters.
  if (text.empty()) return false;
  std::string rest = stripPlaceholders(text);
  for (size_t i = 0; i < rest.size();) {
    // decodeWtf8 moves i past each code point. The L mask covers every letter subcategory at once.
    char32_t c = decodeWtf8(rest, i);
    if (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) return false;
  }
  return true;
}

}  // namespace quillet
