#pragma once
// Locale codes in the spellings that reach the editor: BCP 47 (pt-BR, zh-Hans-CN), the underscore
// form of file names (pt_BR), and Android resource qualifiers (pt-rBR, b+sr+Latn+RS). CLDR data
// (likely subtags, display names) comes from ICU.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/model.hpp"
#include "core/ordered_map.hpp"

namespace quillet {

// Full, locale-independent lower-casing, as JavaScript's toLowerCase ("İ" becomes two code units).
std::string toLowerCaseJs(std::string_view s);

// Lower-case language subtag: a leading "b+" (any case) is dropped and the first piece before
// "-", "_" or "+" is taken.
std::string primaryLanguage(std::string_view code);

// Upper-case region (2 letters or 3 digits) after the language and an optional 4-letter script;
// an Android "r" + 2 letters counts when there is no script and the code is not in "b+" form.
std::optional<std::string> regionOf(std::string_view code);

// Hyphenated spelling: "b+sr+Latn+RS" → "sr-Latn-RS", "pt_BR" → "pt-BR", "pt-rBR" → "pt-BR".
std::string toBcp47(std::string_view code);

// Whether two different codes name the same language and script once CLDR likely subtags fill in
// what they leave out (pt-BR and pt-PT do; zh-TW and zh-CN do not). A code whose language has no
// likely-subtags data never matches.
bool sameLanguageAndScript(std::string_view a, std::string_view b);

struct LocaleCodeValidity {
  bool valid = true;
  std::string reason;  // empty when valid
  bool operator==(const LocaleCodeValidity&) const = default;
};
// Checks a locale code the user typed.
LocaleCodeValidity validateLocaleCode(std::string_view text);

// Whether a locale code may be stored in the project configuration: a letter, then at most 34
// letters, digits, "_", "+" or "-".
bool isStorableLocaleCode(std::string_view code);
// The same for a configuration value, which must be a string to pass.
bool isStorableLocaleValue(const JsonValue& value);

// File name for a new locale, modelled on the first existing file (in map order) whose path holds
// its own locale code as a token (a whole segment, or bounded by "_", "-", "." or "/"):
// app_en.arb for en → app_fr.arb, values-es/strings.xml for es → values-fr/strings.xml. The last
// token of the last segment is replaced. Falls back to "<locale>.arb".
std::string newLocaleFileName(const OrderedMap<std::string>& fileNameByLocale, std::string_view newLocale);

struct AndroidLocale {
  std::string language;               // lower case
  std::optional<std::string> script;  // as written
  std::optional<std::string> region;  // upper case
  bool hasVariant = false;
  bool operator==(const AndroidLocale&) const = default;
};
// Parses an Android qualifier ("pt", "pt-rBR", "b+sr+Latn+RS"); hyphenated BCP 47 codes such as
// "pt-BR" or "zh-Hans" are not Android codes and give nothing.
std::optional<AndroidLocale> parseAndroidLocale(std::string_view code);

// Lower-case script: the one written, else the likely script for language (+ region).
std::optional<std::string> scriptOf(const AndroidLocale& locale);

// The project locale a regional Android locale falls back to at run time (values-pt-rBR →
// values-pt), when the scripts do not contradict it. Nothing for the base locale.
std::optional<std::string> parentLocale(const Project& project, std::string_view locale);

// English name with dialect names ("pt-BR" → "Brazilian Portuguese"; "pt_BR" is looked up as
// "pt-BR"). The code as given when it is not a language tag or its language has no name.
std::string englishDisplayName(std::string_view code);

// ICU locale ID ("pt_BR") for a tag that is a well-formed BCP 47 language identifier (language,
// script, region, variants; no extensions or extlang); nothing otherwise.
std::optional<std::string> icuLocaleIdForTag(std::string_view tag);

}  // namespace quillet
