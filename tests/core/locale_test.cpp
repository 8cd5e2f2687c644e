/*
 * Table-driven tests for the locale-code helpers: each test walks rows of a Case struct, calls one
 * helper per row and streams the input into the failure message, so a failing row names itself.
 * The rows pin down how Android "-r" and "b+" forms, underscore codes and BCP 47 tags are split,
 * converted, compared, validated and named. Two tests build a Project or OrderedMap instead,
 * because parentLocale searches the project's file keys and newLocaleFileName reads existing file
 * names in map order.
 */
#include "core/locale.hpp"

#include <gtest/gtest.h>

using namespace quillet;

namespace {

using Opt = std::optional<std::string>;

// The language is the first piece, whatever separates the pieces ("+", "_" or "-"), with a leading
// "b+" dropped and the result lower-cased: "EN-us" gives "en". An empty code gives an empty
// language rather than a failure.
TEST(LocaleCodes, PrimaryLanguage) {
  struct Case {
    const char* code;
    const char* expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"b+sr+Latn", "sr"},
           {"B+SR+Latn", "sr"},  // "b+" in any case
           {"pt_BR", "pt"},
           {"EN-us", "en"},
           {"zh-Hant-TW", "zh"},
           {"pt-rBR", "pt"},
           {"fil", "fil"},
           {"", ""},
           {"\xC4\xB0T", "i\xCC\x87t"},  // "İT": full lower-casing, as JavaScript does
       })
    EXPECT_EQ(primaryLanguage(c.code), c.expected) << c.code;
}

// A region is a two-letter or three-digit piece after the language or a script, returned
// upper-cased ("pt_br" gives "BR"), and a variant after it is ignored. Two digits ("en-12") or
// three letters ("en-USA") are not regions, and the Android "r" must be lower-case.
TEST(LocaleCodes, RegionOf) {
  struct Case {
    const char* code;
    Opt expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"pt-rBR", "BR"},
           {"zh-Hant-TW", "TW"},
           {"zh-Hant-rTW", std::nullopt},  // an Android region never follows a script
           {"es-419", "419"},
           {"pt_br", "BR"},
           {"b+sr+Latn+RS", "RS"},
           {"b+es+419", "419"},
           {"b+pt+rBR", std::nullopt},  // the "r" prefix is not part of the "b+" form
           {"en", std::nullopt},
           {"zh-Hans", std::nullopt},
           {"de-CH-1996", "CH"},
           {"en-12", std::nullopt},
           {"en-USA", std::nullopt},
           {"pt-RBR", std::nullopt},
       })
    EXPECT_EQ(regionOf(c.code), c.expected) << c.code;
}

// "+" and "_" become "-" and a leading "b+" is dropped; the "r" before an Android region goes only
// when the code has exactly two pieces, so "pt-rBR" becomes "pt-BR" while "zh-Hant-rTW" comes back
// unchanged.
TEST(LocaleCodes, ToBcp47) {
  struct Case {
    const char* code;
    const char* expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"b+sr+Latn+RS", "sr-Latn-RS"},
           {"pt_BR", "pt-BR"},
           {"pt-rBR", "pt-BR"},
           {"zh_Hant_TW", "zh-Hant-TW"},
           {"zh-Hant-rTW", "zh-Hant-rTW"},  // only a two-piece code loses the "r"
           {"en", "en"},
           {"b+en", "en"},
       })
    EXPECT_EQ(toBcp47(c.code), c.expected) << c.code;
}

// Codes are siblings when they differ as text yet resolve to the same language and script once
// deprecated codes are mapped and a default script is filled in: "zh-TW" resolves to Hant and
// "zh-CN" to Hans. Unknown languages, "und", empty codes and a trailing "-" never match.
TEST(LocaleCodes, SameLanguageAndScript) {
  struct Case {
    const char* a;
    const char* b;
    bool expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"pt-BR", "pt-PT", true},
           {"pt-BR", "pt-BR", false},  // the same code is not a sibling
           {"pt_BR", "pt-rBR", true},
           {"pt", "pt-BR", true},
           {"zh-TW", "zh-CN", false},  // Hant against Hans
           {"zh-TW", "zh-Hant", true},
           {"sr", "sr-Latn", false},  // Serbian is written in Cyrillic by default
           {"b+sr+Latn", "sr-Latn-RS", true},
           {"sh", "sr-Latn", true},  // deprecated codes are canonicalized first
           {"iw", "he-IL", true},
           {"en", "de", false},
           {"xx", "xx-YY", false},       // unknown languages are never the same
           {"xx-Latn", "xx_Latn", false},
           {"und", "und-US", false},
           {"en", "", false},
           {"en-", "en-US", false},
       }) {
    EXPECT_EQ(sameLanguageAndScript(c.a, c.b), c.expected) << c.a << " / " << c.b;
    EXPECT_EQ(sameLanguageAndScript(c.b, c.a), c.expected) << c.b << " / " << c.a;
  }
}

// The three reasons are exact messages tried in order: a code that is empty after trimming reports
// the first, so " \t\n" is "empty" rather than "spaces"; only then are surrounding spaces
// reported, and only then the format.
TEST(LocaleCodes, ValidateLocaleCode) {
  const std::string empty = "Locale code cannot be empty";
  const std::string spaces = "Locale code cannot have leading or trailing spaces";
  const std::string format =
      "Invalid locale code. Use BCP 47 format: 2 to 3 lowercase letters, optionally followed by subtags (e.g. en, "
      "fr-CA, zh-Hans, zh-Hans-CN)";
  struct Case {
    const char* text;
    bool valid;
    std::string reason;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"zh-Hans-CN", true, ""},
           {"en", true, ""},
           {"fil", true, ""},
           {"fr-CA", true, ""},
           {"zh-Hans", true, ""},
           {"", false, empty},
           {" \t\n", false, empty},
           {"\xE3\x80\x80", false, empty},  // U+3000 alone is white space only
           {" en", false, spaces},
           {"en ", false, spaces},
           {"\xC2\xA0" "en", false, spaces},  // U+00A0 counts as white space
           {"EN", false, format},
           {"en-us", false, format},
           {"en_US", false, format},
           {"engl", false, format},
           {"zh-hans", false, format},
           {"zh-CN-Hans", false, format},
           {"en-US-", false, format},
           {"e n", false, format},
           {"\xE1\xA0\x8E" "en", false, format},  // U+180E is not white space
       }) {
    LocaleCodeValidity r = validateLocaleCode(c.text);
    EXPECT_EQ(r.valid, c.valid) << c.text;
    EXPECT_EQ(r.reason, c.reason) << c.text;
  }
}

// Storing is looser than validating: underscore, "b+" and "-r" forms and a single letter pass. The
// code must start with a letter; spaces, newlines, dots, a leading underscore or digit, multibyte
// characters and anything over 35 characters fail.
TEST(LocaleCodes, StorableLocaleCode) {
  struct Case {
    std::string code;
    bool expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"en_US", true},
           {"b+sr+Latn", true},
           {"pt-rBR", true},
           {"x", true},
           {"a" + std::string(34, '1'), true},  // 35 characters
           {"1en", false},
           {"a" + std::string(35, 'b'), false},  // 36 characters
           {"", false},
           {"en US", false},
           {"en\n", false},
           {"_en", false},
           {"en.US", false},
           {"\xC3\xA9n", false},
       })
    EXPECT_EQ(isStorableLocaleCode(c.code), c.expected) << c.code;
  // The JSON variant applies the same rule to string values and refuses any other kind of value,
  // such as a number or null.
  EXPECT_TRUE(isStorableLocaleValue(JsonValue("pt_BR")));
  EXPECT_FALSE(isStorableLocaleValue(JsonValue(3.0)));
  EXPECT_FALSE(isStorableLocaleValue(JsonValue(nullptr)));
  EXPECT_FALSE(isStorableLocaleValue(JsonValue("1en")));
}

// A new file name is copied from the first entry, in map order, whose path holds its own code as a
// whole token between delimiters; that token becomes the new code. When no entry qualifies, the
// name is the new code plus ".arb".
TEST(LocaleCodes, NewLocaleFileName) {
  auto map = [](std::initializer_list<std::pair<const char*, const char*>> entries) {
    OrderedMap<std::string> m;
    for (auto& [k, v] : entries) m.set(k, v);
    return m;
  };
  EXPECT_EQ(newLocaleFileName(map({{"en", "app_en.arb"}}), "fr"), "app_fr.arb");
  EXPECT_EQ(newLocaleFileName(map({{"en", "strings.arb"}}), "fr"), "fr.arb");
  EXPECT_EQ(newLocaleFileName(map({}), "pt_BR"), "pt_BR.arb");
  // The first entry in map order that qualifies; the last token of the last segment is replaced.
  EXPECT_EQ(newLocaleFileName(map({{"de", "main.arb"}, {"en", "en/app_en.arb"}, {"es", "app_es.arb"}}), "fr"),
            "en/app_fr.arb");
  // The code stands alone only between delimiters: never inside "values" or "messages".
  EXPECT_EQ(newLocaleFileName(map({{"en", "values/strings.xml"}, {"es", "values-es/strings.xml"}}), "fr"),
            "values-fr/strings.xml");
  EXPECT_EQ(newLocaleFileName(map({{"es", "messages_es.arb"}}), "fr"), "messages_fr.arb");
  EXPECT_EQ(newLocaleFileName(map({{"de", "de/common.json"}}), "fr"), "fr/common.json");
  // "es" occurs inside "mensajes" but not between delimiters, so this entry does not qualify and
  // the fallback applies.
  EXPECT_EQ(newLocaleFileName(map({{"es", "mensajes.arb"}}), "fr"), "fr.arb");
  // A code with an underscore is matched as one token: "en_US" becomes "pt_BR", rather than only
  // "en" or "US" being swapped.
  EXPECT_EQ(newLocaleFileName(map({{"en_US", "intl_en_US.arb"}, {"de", "intl_de.arb"}}), "pt_BR"), "intl_pt_BR.arb");
  // "$" in the new locale is literal text.
  EXPECT_EQ(newLocaleFileName(map({{"en", "app_en.arb"}}), "x$&"), "app_x$&.arb");
}

// Only a bare two- or three-letter language, "language-rRR" with a lower-case "r", and a
// lower-case "b+" with "+"-separated pieces parse. The language is lower-cased and an "-r" region
// upper-cased, while a script stays as written; the last field turns true when a variant such as
// "1996" follows. Anything else gives nullopt.
TEST(LocaleCodes, ParseAndroidLocale) {
  struct Case {
    const char* code;
    std::optional<AndroidLocale> expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"pt", AndroidLocale{"pt", std::nullopt, std::nullopt, false}},
           {"pt-rBR", AndroidLocale{"pt", std::nullopt, "BR", false}},
           {"PT-rbr", AndroidLocale{"pt", std::nullopt, "BR", false}},
           {"fil", AndroidLocale{"fil", std::nullopt, std::nullopt, false}},
           {"b+sr+Latn+RS", AndroidLocale{"sr", "Latn", "RS", false}},
           {"b+sr+latn", AndroidLocale{"sr", "latn", std::nullopt, false}},  // script kept as written
           {"b+es+419", AndroidLocale{"es", std::nullopt, "419", false}},
           {"b+EN", AndroidLocale{"en", std::nullopt, std::nullopt, false}},
           {"b+de+CH+1996", AndroidLocale{"de", std::nullopt, "CH", true}},
           {"b+ca+ES+valencia", AndroidLocale{"ca", std::nullopt, "ES", true}},
           {"b+sl+rozaj", AndroidLocale{"sl", std::nullopt, std::nullopt, true}},
           {"pt-BR", std::nullopt},
           {"zh-Hans", std::nullopt},
           {"pt_BR", std::nullopt},
           {"pt-rBRA", std::nullopt},
           {"engl", std::nullopt},
           {"b+", std::nullopt},
           {"b+e", std::nullopt},
           {"b+en+US+x", std::nullopt},
           {"b+en++US", std::nullopt},
           {"B+en", std::nullopt},
           {"", std::nullopt},
       })
    EXPECT_EQ(parseAndroidLocale(c.code), c.expected) << c.code;
}

// A written script is returned lower-cased; otherwise a default comes from language and region, so
// Chinese gives "hans" alone and "hant" with "TW". An unknown language has a script only when one
// is written.
TEST(LocaleCodes, ScriptOf) {
  struct Case {
    AndroidLocale locale;
    Opt expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {{"sr", "Latn", std::nullopt, false}, "latn"},
           {{"sr", std::nullopt, std::nullopt, false}, "cyrl"},
           {{"zh", std::nullopt, std::nullopt, false}, "hans"},
           {{"zh", std::nullopt, "TW", false}, "hant"},
           {{"pt", std::nullopt, "BR", false}, "latn"},
           {{"xx", std::nullopt, std::nullopt, false}, std::nullopt},
           {{"xx", "Zyyy", std::nullopt, false}, "zyyy"},
       })
    EXPECT_EQ(scriptOf(c.locale), c.expected) << c.locale.language;
}

// Only the file keys matter to parentLocale here, so each locale gets an empty LocaleFile.
Project projectWith(const std::string& base, std::initializer_list<const char*> locales) {
  Project p;
  p.baseLocale = base;
  for (const char* l : locales) p.files.set(l, LocaleFile{});
  return p;
}

// A parent is sought only for an Android code with a region that is not the base locale.
// Candidates share the language, have no region or variant, and are tried in ascending key order;
// the first with a matching script wins, and an unknown script does not rule one out. "b+zh+Hans"
// sorts before "zh", so it is chosen for "zh-rCN".
TEST(LocaleCodes, ParentLocale) {
  struct Case {
    const char* name;
    Project project;
    const char* locale;
    Opt expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"regional Android locale", projectWith("en", {"en", "pt", "pt-rBR"}), "pt-rBR", "pt"},
           {"BCP 47 codes are not Android codes", projectWith("en", {"en", "pt", "pt-BR"}), "pt-BR", std::nullopt},
           {"no region", projectWith("en", {"en", "pt", "pt-rBR"}), "pt", std::nullopt},
           {"base locale", projectWith("pt-rBR", {"pt", "pt-rBR"}), "pt-rBR", std::nullopt},
           {"Traditional does not fall back to Simplified", projectWith("en", {"en", "zh", "zh-rTW"}), "zh-rTW",
            std::nullopt},
           {"matching script", projectWith("en", {"en", "zh", "b+zh+Hant", "zh-rTW"}), "zh-rTW", "b+zh+Hant"},
           {"first qualifying in ascending order", projectWith("en", {"en", "zh", "b+zh+Hans", "zh-rCN"}), "zh-rCN",
            "b+zh+Hans"},
           {"candidates with a region or variant do not qualify",
            projectWith("en", {"en", "b+sr+Latn+ME", "b+sr+Latn+1994", "sr-rRS"}), "sr-rRS", std::nullopt},
           {"b+ form with region", projectWith("en", {"en", "b+sr+Latn", "sr", "b+sr+Latn+RS"}), "b+sr+Latn+RS",
            "b+sr+Latn"},
           {"unknown scripts do not block", projectWith("en", {"en", "xx", "xx-rYY"}), "xx-rYY", "xx"},
           {"other language", projectWith("en", {"en", "es", "pt-rBR"}), "pt-rBR", std::nullopt},
       })
    EXPECT_EQ(parentLocale(c.project, c.locale), c.expected) << c.name;
}

// Only BCP 47 tags with a known language get an English name; a known region folds into the name
// ("American English"), an unknown one is shown in parentheses as written. Android forms, unknown
// languages, extensions and empty codes come back exactly as passed.
TEST(LocaleCodes, EnglishDisplayName) {
  struct Case {
    const char* code;
    const char* expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"pt-BR", "Brazilian Portuguese"},
           {"pt_BR", "Brazilian Portuguese"},
           {"en", "English"},
           {"EN-us", "American English"},
           {"es-419", "Latin American Spanish"},
           {"zh-Hant", "Traditional Chinese"},
           {"sr-Latn", "Serbian (Latin)"},
           {"de-AT", "Austrian German"},
           {"fr-CH", "Swiss French"},
           {"pt-XX", "Portuguese (XX)"},  // the language has a name, the region does not
           {"pt-rBR", "pt-rBR"},          // not a language tag
           {"b+sr+Latn", "b+sr+Latn"},
           {"xx", "xx"},
           {"XX_yy", "XX_yy"},
           {"en-u-ca-gregory", "en-u-ca-gregory"},
           {"", ""},
       })
    EXPECT_EQ(englishDisplayName(c.code), c.expected) << c.code;
}

// ICU ids join the pieces with underscores, with a variant upper-cased after an empty region slot
// ("sl__ROZAJ"). Underscore input, a trailing hyphen, "root", extensions and "i-" tags yield
// nullopt.
TEST(LocaleCodes, IcuLocaleIdForTag) {
  struct Case {
    const char* tag;
    Opt expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"pt-BR", "pt_BR"},
           {"zh-Hant-TW", "zh_Hant_TW"},
           {"es-419", "es_419"},
           {"sl-rozaj", "sl__ROZAJ"},
           {"pt-rBR", std::nullopt},  // ICU would read "rBR" as an extended language subtag
           {"pt_BR", std::nullopt},
           {"en-", std::nullopt},
           {"root", std::nullopt},
           {"en-u-ca-gregory", std::nullopt},
           {"i-klingon", std::nullopt},
       })
    EXPECT_EQ(icuLocaleIdForTag(c.tag), c.expected) << c.tag;
}

}  // namespace
