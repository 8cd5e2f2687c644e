/*
 * Checks the plural-category tables and the helpers built on them: cardinal and ordinal category
 * lists per locale, the exact values that explicit =N selectors can cover, and the shorter lists
 * left required once key metadata and existing selectors are taken into account. Locales are
 * passed in several spellings (underscore, hyphen, three-letter, uppercase, b+ form), and the
 * expected results fix which spellings reach a language's row and which fall back to "other"
 * alone. Ordinal lookups run twice and from several threads because they go through a cache. The
 * last tests cover filled forms and the example numbers shown for each category.
 */
#include "core/plurals.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace quillet;

namespace {

using Strings = std::vector<std::string>;

// Builds a KeyMetadata by calling set once per pair, in the order given, so tables can write
// metadata inline.
KeyMetadata meta(std::initializer_list<std::pair<const char*, JsonValue>> attributes) {
  KeyMetadata m;
  for (const auto& [k, v] : attributes) m.set(k, v);
  return m;
}

// Each row pairs a locale spelling with its cardinal categories in canonical order, and the
// streamed locale names the failing row. Unknown codes and the empty string yield only "other",
// while alternate and three-letter codes reach the same row as the two-letter one.
TEST(Plurals, CardinalCategoriesByPrimaryLanguage) {
  struct Case {
    const char* locale;
    Strings expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"ja", {"other"}},
           {"zh-Hant-TW", {"other"}},
           {"fr_CA", {"one", "many", "other"}},
           {"b+sr+Latn", {"one", "few", "other"}},
           {"AR", {"zero", "one", "two", "few", "many", "other"}},
           {"pt-rBR", {"one", "many", "other"}},
           {"rus", {"one", "few", "many", "other"}},
           {"iw", {"one", "two", "other"}},
           {"gd", {"one", "two", "few", "other"}},
           {"lv", {"zero", "one", "other"}},
           {"en", {"one", "other"}},
           {"xx", {"other"}},
           {"", {"other"}},
       })
    EXPECT_EQ(cardinalCategories(c.locale), c.expected) << c.locale;
}

// Some rows cover ranges, so the expected lists are built by loops. gd "few" is 3 to 10 plus 13 to
// 19, which is 15 values, and tzm "one" is 0, 1 and 11 to 99, which is 91 values. Languages whose
// categories are all open-ended, such as ru, and languages with only "other", such as ja, yield an
// empty list.
TEST(Plurals, ExactValuesOfTheTableRowsThatNeedParsing) {
  std::vector<int> gdFew;
  for (int n = 3; n <= 10; ++n) gdFew.push_back(n);
  for (int n = 13; n <= 19; ++n) gdFew.push_back(n);
  std::vector<ExactCategory> gd = {{"one", {1, 11}}, {"two", {2, 12}}, {"few", gdFew}};
  EXPECT_EQ(exactValues("gd"), gd);
  EXPECT_EQ(exactValues("gla-GB"), gd);
  std::vector<int> tzmOne = {0, 1};
  for (int n = 11; n <= 99; ++n) tzmOne.push_back(n);
  EXPECT_EQ(exactValues("tzm"), (std::vector<ExactCategory>{{"one", tzmOne}}));
  EXPECT_EQ(exactValues("cy"), (std::vector<ExactCategory>{{"zero", {0}}, {"one", {1}}, {"two", {2}}, {"few", {3}}, {"many", {6}}}));
  EXPECT_EQ(exactValues("pt_BR"), (std::vector<ExactCategory>{{"one", {0, 1}}}));
  EXPECT_TRUE(exactValues("ru").empty());
  EXPECT_TRUE(exactValues("ja").empty());
}

TEST(Plurals, ExactValueCategoriesAreCardinalCategories) {
  // Every exact entry names categories its language's cardinal row has, and never "other".
  for (const char* language : {"en", "fr", "he", "cs", "ksh", "ar", "cy", "ga", "gd", "tzm", "shi", "mt", "pl", "ro"}) {
    // Looked up once per language so that each exact entry can be checked against it.
    Strings cardinal = cardinalCategories(language);
    // A category missing from the cardinal row makes find return end(), and the expectation then
    // reports both the language and the category.
    for (const ExactCategory& e : exactValues(language)) {
      EXPECT_NE(e.category, "other") << language;
      EXPECT_NE(std::find(cardinal.begin(), cardinal.end(), e.category), cardinal.end()) << language << " " << e.category;
    }
  }
}

// Only =0, =1 and =2 map to a category name. Other numbers, leading zeros, inner spaces and
// decimals give nullopt. isCategory is case- and whitespace-sensitive, so "One" and "zero " fail
// while every name in kPluralCategories passes.
TEST(Plurals, SelectorsAndCategoryNames) {
  EXPECT_EQ(categoryForSelector("=0"), "zero");
  EXPECT_EQ(categoryForSelector("=1"), "one");
  EXPECT_EQ(categoryForSelector("=2"), "two");
  for (const char* s : {"=3", "one", "=01", "= 1", "", "=1.0"}) EXPECT_EQ(categoryForSelector(s), std::nullopt) << s;
  for (std::string_view c : kPluralCategories) EXPECT_TRUE(isCategory(c)) << c;
  for (const char* s : {"One", "=1", "", "others", "zero "}) EXPECT_FALSE(isCategory(s)) << s;
}

// These locales have a "many" category that only exact millions reach, so it matters only for
// counts like a million. Locales with an ordinary "many", or with none, return false.
TEST(Plurals, MillionsOnlyMany) {
  for (const char* l : {"fr", "fr_CA", "es-419", "pt-rBR", "br", "ca", "it", "vec", "lld", "scn"})
    EXPECT_TRUE(usesManyOnlyForMillions(l)) << l;
  for (const char* l : {"ru", "ar", "en", "ga", "mt", "xx"}) EXPECT_FALSE(usesManyOnlyForMillions(l)) << l;
  // The explanation quotes the locale exactly as it was passed, underscore included.
  EXPECT_EQ(millionsOnlyManyExplanation("fr_CA"),
            "\"fr_CA\" uses \"many\" only for exact millions, so it shows only for counts like 1,000,000");
}

// Ordinal rows are canonical-order category lists. fr-CA differs from its cardinal row, and br,
// which has cardinal rules only, falls back to "other" like an unknown code.
TEST(Plurals, OrdinalCategoriesFromCldrInCanonicalOrder) {
  struct Case {
    const char* locale;
    Strings expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"en", {"one", "two", "few", "other"}},
           {"en_GB", {"one", "two", "few", "other"}},
           {"cy", {"zero", "one", "two", "few", "many", "other"}},
           {"it", {"many", "other"}},
           {"ka", {"one", "many", "other"}},
           {"fr-CA", {"one", "other"}},
           {"b+cy", {"zero", "one", "two", "few", "many", "other"}},  // not a tag: its primary language
           {"pt-rBR", {"other"}},
           {"sv_FI", {"one", "other"}},
           {"br", {"other"}},  // cardinal rules only
           {"xx", {"other"}},
           {"", {"other"}},
       }) {
    // The first call may fill the cache for this locale spelling.
    EXPECT_EQ(ordinalCategories(c.locale), c.expected) << c.locale;
    // The repeat call is served from the cache and must give the same list as the computed one.
    EXPECT_EQ(ordinalCategories(c.locale), c.expected) << c.locale << " (cached)";
  }
}

// Four threads each look up fourteen codes three times, with a "-ZZ" region in round 0 and "_ZZ"
// in rounds 1 and 2, so each thread appends 42 lists. Every thread's results must equal thread
// 0's.
TEST(Plurals, OrdinalCategoriesAreSafeToComputeConcurrently) {
  // Codes no other test has asked for, so the threads fill the cache together.
  const std::vector<std::string> codes = {"en", "cy", "it", "ka", "sv", "hu", "ne", "mr", "kk", "az", "sq", "uk", "tk", "xx"};
  std::vector<std::vector<Strings>> results(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < results.size(); ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round)
        for (const auto& code : codes) results[t].push_back(ordinalCategories(code + (round ? "_" : "-") + "ZZ"));
    });
  for (auto& th : threads) th.join();
  for (size_t t = 1; t < results.size(); ++t) EXPECT_EQ(results[t], results[0]);
  // Thread 0's first 14 entries come from round 0 and must match a lookup of the bare code, so the
  // made-up region changes nothing.
  for (size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(results[0][i], ordinalCategories(codes[i])) << codes[i];
}

// Ordinal categories are chosen only when x-i18next-ordinal is the boolean true, so the string
// "true" leaves the cardinal list. The iOS verbatim-entry, plural-variables, variable-width and
// device-specific markers each give an empty list, while the plural-rule spec type keeps the
// cardinal one.
TEST(Plurals, RequiredCategoriesByPluralKind) {
  struct Case {
    const char* name;
    const char* locale;
    KeyMetadata meta;
    Strings expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"plain cardinal", "ru", {}, {"one", "few", "many", "other"}},
           {"ordinal", "en", meta({{"x-i18next-ordinal", true}}), {"one", "two", "few", "other"}},
           {"ordinal flag must be the boolean", "en", meta({{"x-i18next-ordinal", "true"}}), {"one", "other"}},
           {"opaque", "ru", meta({{"x-ios-verbatim-entry", "<dict/>"}}), {}},
           {"opaque variables", "ru", meta({{"x-ios-plural-variables", "n"}}), {}},
           {"width", "ru", meta({{"x-ios-plural-spec-type", "NSStringVariableWidthRuleType"}}), {}},
           {"device", "ru", meta({{"x-ios-plural-spec-type", "NSStringDeviceSpecificRuleType"}}), {}},
           {"plural rule type", "ru", meta({{"x-ios-plural-spec-type", "NSStringPluralRuleType"}}), {"one", "few", "many", "other"}},
       }) {
    EXPECT_EQ(requiredCategories(c.locale, &c.meta), c.expected) << c.name;
    // For every case here, adding =1 and =0 leaves the list empty exactly when it was empty
    // without selectors.
    EXPECT_EQ(requiredCategoriesGiven(c.locale, &c.meta, {"=1", "=0"}).empty(), c.expected.empty()) << c.name;
  }
  // A null metadata pointer gives the same result as metadata with none of these markers.
  EXPECT_EQ(requiredCategories("ru", nullptr), (Strings{"one", "few", "many", "other"}));
}

// An explicit selector drops a category only when it covers every exact value listed for that
// category. French "one" needs both =0 and =1, and Czech "few" needs =2, =3 and =4. Russian keeps
// everything because it has no exact values, "=01" is not taken as =1, and ordinal metadata turns
// the dropping off.
TEST(Plurals, ExplicitSelectorsDropExactCategories) {
  const KeyMetadata ordinal = meta({{"x-i18next-ordinal", true}});
  struct Case {
    const char* name;
    const char* locale;
    const KeyMetadata* meta;
    Strings selectors;
    Strings expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"English =1", "en", nullptr, {"=1", "other"}, {"other"}},
           {"English without =1", "en", nullptr, {"one", "other"}, {"one", "other"}},
           {"French needs =0 and =1", "fr", nullptr, {"=1"}, {"one", "many", "other"}},
           {"French =0 =1", "fr", nullptr, {"=0", "=1"}, {"many", "other"}},
           {"Czech few needs 2, 3 and 4", "cs", nullptr, {"=1", "=2", "=3"}, {"few", "many", "other"}},
           {"Czech all", "cs", nullptr, {"=1", "=2", "=3", "=4"}, {"many", "other"}},
           {"Welsh all exact", "cy", nullptr, {"=0", "=1", "=2", "=3", "=6"}, {"other"}},
           {"Russian has no exact values", "ru", nullptr, {"=0", "=1", "=2"}, {"one", "few", "many", "other"}},
           {"selectors are compared as written", "en", nullptr, {"=01", "one"}, {"one", "other"}},
           {"ordinal plurals keep every category", "en", &ordinal, {"=1", "=2"}, {"one", "two", "few", "other"}},
       })
    EXPECT_EQ(requiredCategoriesGiven(c.locale, c.meta, c.selectors), c.expected) << c.name;
}

// Each requirement pairs a category with a flag marking the optional millions-only "many". Spanish
// and pt_BR flag their cardinal "many", and the variable-width spec type gives no requirements at
// all.
TEST(Plurals, CategoryRequirementsMarkMillionsOnlyMany) {
  const KeyMetadata ordinal = meta({{"x-i18next-ordinal", true}});
  using R = std::vector<CategoryRequirement>;
  EXPECT_EQ(categoryRequirements("es", nullptr), (R{{"one", false}, {"many", true}, {"other", false}}));
  EXPECT_EQ(categoryRequirements("pt_BR", nullptr), (R{{"one", false}, {"many", true}, {"other", false}}));
  // Spanish ordinals have only "other", so the cardinal "many" and its flag do not appear.
  EXPECT_EQ(categoryRequirements("es", &ordinal), (R{{"other", false}}));
  // Italian ordinals have "many" (11th, 8th): required, unlike the cardinal one.
  EXPECT_EQ(categoryRequirements("it", &ordinal), (R{{"many", false}, {"other", false}}));
  EXPECT_EQ(categoryRequirements("ru", nullptr), (R{{"one", false}, {"few", false}, {"many", false}, {"other", false}}));
  const KeyMetadata width = meta({{"x-ios-plural-spec-type", "NSStringVariableWidthRuleType"}});
  EXPECT_EQ(categoryRequirements("es", &width), R{});
}

TEST(Plurals, FilledAndMissingCategories) {
  PluralForms forms;
  forms.set("one", "# item");
  forms.set("few", "");
  forms.set("=1", "one item");
  forms.set("other", "# items");
  // Results keep insertion order, include explicit selectors such as =1, and leave out the empty
  // "few".
  EXPECT_EQ(filledCategories(forms), (Strings{"one", "=1", "other"}));
  EXPECT_EQ(filledCategories(PluralForms{}), Strings{});

  // Returns the ordinal categories not yet given, in canonical order. Extras such as "many" for
  // English are ignored, and an unknown locale with nothing given still needs "other".
  EXPECT_EQ(missingOrdinalCategories("en", {"one", "other"}), (Strings{"two", "few"}));
  EXPECT_EQ(missingOrdinalCategories("en", {"other", "few", "two", "one", "many"}), Strings{});
  EXPECT_EQ(missingOrdinalCategories("xx", {}), Strings{"other"});
}

TEST(Plurals, CategoryExampleNumbers) {
  struct Case {
    const char* locale;
    const char* category;
    bool ordinal;
    const char* expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"en", "one", false, "1"},
           {"en", "other", false, "0, 2, 3 \u2026"},
           {"en", "one", true, "1, 21, 31 \u2026"},
           {"en", "two", true, "2, 22, 32 \u2026"},
           {"en", "few", true, "3, 23, 33 \u2026"},
           {"en", "zero", false, ""},
           {"fr", "many", false, "1 000 000"},  // optional millions-only many
           {"fr", "one", false, "0, 1"},
           {"fr", "many", true, ""},
           {"it", "many", true, "8, 11, 80 \u2026"},
           {"ar", "zero", false, "0"},
           {"ar", "few", false, "3, 4, 5 \u2026"},
           {"ar", "many", false, "11, 12, 13 \u2026"},
           {"ru", "many", false, "0, 5, 6 \u2026"},
           {"cy", "many", false, "6"},
           {"pt_BR", "one", false, "0, 1"},
           {"pt-rBR", "one", false, ""},  // not a language tag: not recognised
           {"xx", "other", false, ""},
           {"br", "one", true, ""},  // no ordinal rules for Breton
           {"br", "many", false, "1 000 000"},
       }) {
    // Examples are joined with ", " and end in an ellipsis when the category is open-ended. A
    // category outside the locale's rules, or a locale with no rules of the asked kind, gives an
    // empty string. The millions-only "many" shows one spaced million. Unlike the cardinal lookup,
    // pt-rBR is not recognised here.
    EXPECT_EQ(categoryExampleNumbers(c.locale, c.category, c.ordinal), c.expected)
        << c.locale << " " << c.category << (c.ordinal ? " ordinal" : "");
  }
}

}  // namespace
