#pragma once
// Placeholder tokens of a message in each format's own syntax, format specifier types, and the
// letterless test (a text that is only placeholders, digits and punctuation).
#include <string>
#include <string_view>
#include <vector>

#include "core/regex.hpp"

namespace quillet {

// ICU argument names written as {name} (ASCII word characters), de-duplicated in order of first
// appearance.
std::vector<std::string> arbPlaceholders(std::string_view text);
// Apple format specifiers (%@, %d, %1$ld, %.2f …) as written, in order, repeats kept.
std::vector<std::string> applePlaceholders(std::string_view text);
// Android format specifiers (%s, %1$d, %,d …) as written, in order, repeats kept.
std::vector<std::string> androidPlaceholders(std::string_view text);
// i18next interpolation names ({{name}}, {{- name}}, {{name, format}}), de-duplicated in order of
// first appearance.
std::vector<std::string> i18nextPlaceholders(std::string_view text);
// Names of the i18next interpolations written unescaped ({{- name}}), one per occurrence.
std::vector<std::string> unescapedInterpolations(std::string_view text);
// easy_localization tokens: every "{}" (each occurrence), then each distinct "{name}" as written,
// in order of first appearance. "{{…}}" is not a token.
std::vector<std::string> easyLocalizationPlaceholders(std::string_view text);
// slang names (${name}, $name, {{name}}, {name} before "}" or "("), not after a backslash,
// de-duplicated in order of first appearance.
std::vector<std::string> slangPlaceholders(std::string_view text);

// The i18next interpolation of `count` ({{count}}, {{- count}}, {{count, number}} …).
const Regex& i18nextCountPattern();

// Argument type of an Apple specifier: "int32", "int64", "char", "double", "c-string",
// "unichar-string", "pointer" or "object".
std::string appleArgumentType(std::string_view specifier);
// Argument type of an Android specifier: "integer", "float", "boolean" or "string".
std::string androidArgumentType(std::string_view specifier);

// The text without ICU/i18next-style braces placeholders and printf specifiers.
std::string stripPlaceholders(std::string_view text);
// Not empty, and no letter (Unicode general category L) is left once placeholders are stripped:
// such a source may be copied into a translation unchanged.
bool isLetterless(std::string_view text);

}  // namespace quillet
