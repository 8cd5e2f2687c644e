/*
 * Checks the per-format profiles that steer how each catalogue format is handled. A table of
 * expected fields for the five format ids is compared with profileFor, and separate tests then
 * cover dialect lookups, new-key rules, locale-file path and name matching, Android folder
 * qualifiers and markup keys, and string catalog review state. A profile is reached by id,
 * optionally with a dialect that either selects a variant or falls back to the base profile.
 * Unknown ids throw from profileFor but give null from profileOrNone. Function-valued members are
 * checked by calling them on a shared mixed text or on sample inputs, or just by whether they are
 * null.
 */
#include "core/profile.hpp"

#include <gtest/gtest.h>

#include "core/placeholders.hpp"

using namespace quillet;

namespace {

using Strings = std::vector<std::string>;
// All six metadata field names. ARB expects every one of them as native, both for plain and for
// plural keys.
const Strings kAllSix = {"description", "maxLength", "guarded", "noTranslate", "disabledBudget", "dynamicKey"};

// One row of the profile table per format.
struct Row {
  const char* id;
  // Booleans compared one for one with the FormatProfile members of the same names, in the order
  // the kRows initialisers give them.
  bool supportsIcu, usesArbSyntax, supportsNativePlural, namedPlaceholders, supportsPlaceholderMetadata,
      supportsKeyConstraints, supportsFlutterGen, icuPoundUnsupported, pluralSelectorsAliasCategories,
      icuQuotingNeedsUseEscaping, mergedKeyHasRuntimePrefix, dottedKeysArePaths;
  const char* placeholderSyntaxLabel;
  const char* displayLabel;
  const char* runtimeLabel;
  const char* valueMarkupLanguage;
  // Left as nullopt for formats whose profile gives no label for marking a key untranslatable.
  std::optional<std::string> noTranslateFieldLabel;
  Strings nativeMetadataFields, nativePluralMetadataFields, usageExtractorFamilies;
  // In this table only i18next-json expects a namespace, "translation".
  std::optional<std::string> defaultRuntimeNamespace;
  // What the function-valued fields give for one text holding every kind of placeholder.
  Strings placeholders;
  // Only whether each function-valued or optional member is set. What those members do is checked
  // in the later tests.
  bool hasPrintfTypes, hasMarkupKeys, hasCatalogReview, hasOrdinalKeys, hasCountPattern;
};

// Mixes positional printf, plain printf, single-brace, double-brace and grouped printf forms, so
// each row's placeholders show which forms its format recognises. ARB yields name and var, iOS
// yields %1$@ and %d, Android yields %d and %,d, and i18next yields only var.
const char* kMixed = "%1$@ {name} {{var}} %d %,d";

// Aggregate initialisers follow the Row member order positionally, so a field added to Row needs a
// value at the same position in every row.
const Row kRows[] = {
    {"arb", true, true, false, true, true, true, true, true, true, true, false, false, "{param}", "ARB", "Flutter",
     "html", std::nullopt, kAllSix, kAllSix, {"dart"}, std::nullopt, {"name", "var"}, false, false, false, false,
     false},
    {"ios-strings", false, false, true, false, false, false, false, false, false, false, false, false, "%@ %d %ld",
     "STR", "iOS", "html", std::nullopt, {"description"}, {}, {"swift"}, std::nullopt, {"%1$@", "%d"}, true, false,
     false, false, false},
    {"android-xml", false, false, true, false, false, false, false, false, false, false, false, false, "%s %d %1$s",
     "XML", "Android", "xml", "translatable=\"false\" in strings.xml", {"description", "noTranslate"},
     {"description", "noTranslate"}, {"android"}, std::nullopt, {"%d", "%,d"}, true, true, false, false, false},
    {"i18next-json", true, false, false, true, false, false, false, false, false, false, true, true, "{{var}}", "JSON",
     "i18next", "html", std::nullopt, {}, {}, {"javascript"}, "translation", {"var"}, false, false, false, true, true},
    {"xcstrings", false, false, true, false, false, false, false, false, false, false, false, false, "%@ %d %ld", "XCS",
     "iOS", "html", "shouldTranslate: false in the catalog", {"description", "noTranslate"},
     {"description", "noTranslate"}, {"swift"}, std::nullopt, {"%1$@", "%d"}, true, false, true, false, false},
};

// Same helper as in the plurals tests: one set call per pair, in order.
KeyMetadata meta(std::initializer_list<std::pair<const char*, JsonValue>> members) {
  KeyMetadata m;
  for (const auto& [k, v] : members) m.set(k, v);
  return m;
}

// Wraps string pairs into a JSON object value, the shape the x-xcstrings-plural-state member
// takes.
JsonValue states(std::initializer_list<std::pair<const char*, const char*>> members) {
  JsonObject o;
  for (const auto& [k, v] : members) o.set(k, JsonValue(v));
  return JsonValue(std::move(o));
}

}  // namespace

// SCOPED_TRACE tags every failure with the row's id. The ASSERT skips the rest of the test if an
// id is not recognised, so no later check is made on a missing profile.
TEST(Profile, FiveFormats) {
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.id);
    ASSERT_TRUE(isFormatId(row.id));
    const FormatProfile& p = profileFor(std::string(row.id));
    // profileOrNone must return the very object profileFor refers to, so profiles are shared
    // instances and can be compared by address.
    EXPECT_EQ(profileOrNone(std::string(row.id)), &p);
    EXPECT_EQ(p.supportsIcu, row.supportsIcu);
    EXPECT_EQ(p.usesArbSyntax, row.usesArbSyntax);
    EXPECT_EQ(p.supportsNativePlural, row.supportsNativePlural);
    EXPECT_EQ(p.namedPlaceholders, row.namedPlaceholders);
    // Every format supports metadata, and no base profile has opt-in plural forms; only the
    // easy_localization dialect below does.
    EXPECT_TRUE(p.supportsMetadata);
    EXPECT_EQ(p.supportsPlaceholderMetadata, row.supportsPlaceholderMetadata);
    EXPECT_EQ(p.supportsKeyConstraints, row.supportsKeyConstraints);
    EXPECT_EQ(p.supportsFlutterGen, row.supportsFlutterGen);
    EXPECT_EQ(p.icuPoundUnsupported, row.icuPoundUnsupported);
    EXPECT_EQ(p.pluralSelectorsAliasCategories, row.pluralSelectorsAliasCategories);
    EXPECT_EQ(p.icuQuotingNeedsUseEscaping, row.icuQuotingNeedsUseEscaping);
    EXPECT_EQ(p.mergedKeyHasRuntimePrefix, row.mergedKeyHasRuntimePrefix);
    EXPECT_EQ(p.dottedKeysArePaths, row.dottedKeysArePaths);
    EXPECT_EQ(p.placeholderSyntaxLabel, row.placeholderSyntaxLabel);
    EXPECT_EQ(p.displayLabel, row.displayLabel);
    EXPECT_EQ(p.runtimeLabel, row.runtimeLabel);
    EXPECT_EQ(p.valueMarkupLanguage, row.valueMarkupLanguage);
    EXPECT_EQ(p.noTranslateFieldLabel, row.noTranslateFieldLabel);
    EXPECT_EQ(p.nativeMetadataFields, row.nativeMetadataFields);
    EXPECT_EQ(p.nativePluralMetadataFields, row.nativePluralMetadataFields);
    EXPECT_EQ(p.usageExtractorFamilies, row.usageExtractorFamilies);
    EXPECT_EQ(p.defaultRuntimeNamespace, row.defaultRuntimeNamespace);
    EXPECT_FALSE(p.optInPluralForms);
    EXPECT_EQ(p.extractPlaceholders(kMixed), row.placeholders);
    EXPECT_EQ(p.printfArgumentType != nullptr, row.hasPrintfTypes);
    EXPECT_EQ(p.markupKeys != nullptr, row.hasMarkupKeys);
    EXPECT_EQ(p.catalogReview.has_value(), row.hasCatalogReview);
    EXPECT_EQ(p.ordinalPluralKey != nullptr, row.hasOrdinalKeys);
    EXPECT_EQ(p.pluralCountPlaceholder != nullptr, row.hasCountPattern);
    // Only Android rewrites the region of a new locale, into its r-prefixed folder form. The other
    // four return the code unchanged.
    EXPECT_EQ(p.newLocaleCode("pt-BR"), std::string(row.id) == "android-xml" ? "pt-rBR" : "pt-BR");
  }
  // Spot checks of the printf type mappers: %ld is int64 for iOS, and %b is boolean for Android.
  EXPECT_EQ(profileFor(std::string("ios-strings")).printfArgumentType("%ld"), "int64");
  EXPECT_EQ(profileFor(std::string("android-xml")).printfArgumentType("%b"), "boolean");
  const auto& i18next = profileFor(std::string("i18next-json"));
  // i18next-json offers the dart extractor family only when a pubspec.yaml marker is present. The
  // loop below confirms the other four formats have no such conditional family.
  EXPECT_EQ(i18next.conditionalExtractorFamily->marker, "pubspec.yaml");
  EXPECT_EQ(i18next.conditionalExtractorFamily->family, "dart");
  // The count pattern accepts a count placeholder written with a leading dash and a number format
  // argument.
  EXPECT_TRUE(i18next.pluralCountPlaceholder->test("{{- count, number}}"));
  for (const char* id : {"arb", "ios-strings", "android-xml", "xcstrings"})
    EXPECT_FALSE(profileFor(std::string(id)).conditionalExtractorFamily) << id;
}

// profileFor with no argument is ARB, and a dialect the format does not know falls back to that
// format's base profile. Format ids are case-sensitive, and only i18next-json has dialects.
TEST(Profile, LookupAndDialects) {
  EXPECT_EQ(&profileFor(), &profileFor(std::string("arb")));
  // slang is an i18next-json dialect, so pairing it with arb gives plain ARB.
  EXPECT_EQ(&profileFor(std::string("arb"), std::string("slang")), &profileFor(std::string("arb")));
  EXPECT_EQ(&profileFor(std::string("i18next-json"), std::string("other")), &profileFor(std::string("i18next-json")));
  EXPECT_THROW(profileFor(std::string("yaml")), std::invalid_argument);
  EXPECT_EQ(profileOrNone(std::string("yaml")), nullptr);
  EXPECT_EQ(profileOrNone(std::nullopt), nullptr);
  EXPECT_FALSE(isFormatId("ARB"));
  EXPECT_TRUE(formatHasDialects(std::string("i18next-json")));
  EXPECT_FALSE(formatHasDialects(std::string("arb")));
  EXPECT_FALSE(formatHasDialects(std::nullopt));

  // The slang dialect keeps the base namespace and key-path flags but uses its own placeholder
  // syntax. It returns bare names from ${a}, {{var}} and {b}, and it clears the ordinal and count
  // hooks.
  const auto& slang = profileFor(std::string("i18next-json"), std::string("slang"));
  EXPECT_EQ(slang.runtimeLabel, "slang");
  EXPECT_EQ(slang.placeholderSyntaxLabel, "$name {name}");
  EXPECT_EQ(slang.defaultRuntimeNamespace, "translation");
  EXPECT_TRUE(slang.dottedKeysArePaths);
  EXPECT_TRUE(slang.mergedKeyHasRuntimePrefix);
  EXPECT_EQ(slang.extractPlaceholders("${a} {{var}} {b}"), (Strings{"a", "var", "b"}));
  EXPECT_EQ(slang.ordinalPluralKey, nullptr);
  EXPECT_EQ(slang.pluralCountPlaceholder, nullptr);
  EXPECT_FALSE(slang.optInPluralForms);

  // easy_localization returns placeholders with their braces, including the empty {}, and skips
  // {{var}}. It offers few and many only under the named setting, while its display label stays
  // JSON.
  const auto& easy = profileFor(std::string("i18next-json"), std::string("easy_localization"));
  EXPECT_EQ(easy.runtimeLabel, "easy_localization");
  EXPECT_EQ(easy.placeholderSyntaxLabel, "{} {name}");
  EXPECT_EQ(easy.extractPlaceholders("{} {name} {{var}}"), (Strings{"{}", "{name}"}));
  ASSERT_TRUE(easy.optInPluralForms);
  EXPECT_EQ(easy.optInPluralForms->categories, (Strings{"few", "many"}));
  EXPECT_EQ(easy.optInPluralForms->setting, "ignorePluralRules: false");
  EXPECT_EQ(easy.ordinalPluralKey, nullptr);
  EXPECT_EQ(easy.pluralCountPlaceholder, nullptr);
  EXPECT_EQ(easy.displayLabel, "JSON");
}

// Rules exist for ARB only with the flutter project type, and for Android with any project type or
// none. A null format with flutter gets the ARB rule.
TEST(Profile, NewKeyRules) {
  EXPECT_FALSE(newKeyRuleFor(std::string("arb"), std::string("web")));
  EXPECT_FALSE(newKeyRuleFor(std::string("arb"), std::nullopt));
  EXPECT_FALSE(newKeyRuleFor(std::string("ios-strings"), std::string("flutter")));
  EXPECT_FALSE(newKeyRuleFor(std::string("i18next-json"), std::string("flutter")));
  auto arb = newKeyRuleFor(std::nullopt, std::string("flutter"));
  ASSERT_TRUE(arb);
  EXPECT_EQ(arb->requirement,
            "letters, digits and underscores only, starting with a letter (it becomes a Dart getter on the class "
            "flutter gen-l10n generates)");
  for (const char* good : {"hello", "helloWorld_2", "A"}) EXPECT_TRUE(arb->accepts(good)) << good;
  // Rejects the empty key, a leading underscore or digit, punctuation, non-ASCII bytes and a
  // trailing newline, so the check covers the whole key.
  for (const char* bad : {"", "_x", "2x", "a-b", "a.b", "\xC3\xA9t\xC3\xA9", "a\n"}) EXPECT_FALSE(arb->accepts(bad)) << bad;

  for (const char* type : {"web", "flutter", "android"}) {
    auto android = newKeyRuleFor(std::string("android-xml"), std::string(type));
    ASSERT_TRUE(android) << type;
    EXPECT_EQ(android->requirement, "letters, digits and underscores only, and it cannot start with a digit");
    // Unlike the ARB rule, a leading underscore is allowed here; only a leading digit is refused.
    EXPECT_TRUE(android->accepts("_x1"));
    EXPECT_FALSE(android->accepts("1x"));
    EXPECT_FALSE(android->accepts("a b"));
  }
  EXPECT_TRUE(newKeyRuleFor(std::string("android-xml"), std::nullopt));
}

// Extensions match case-sensitively here, so the .ARB path fails. An Android file must be named
// strings.xml and sit directly in a values folder, with or without a qualifier, and with no suffix
// after .xml.
TEST(Profile, LocaleFilePaths) {
  struct Case {
    const char* format;
    const char* path;
    bool isLocaleFile;
  };
  const Case cases[] = {
      {"arb", "lib/l10n/app_en.arb", true},
      {"arb", "lib/l10n/app_en.ARB", false},
      {"ios-strings", "en.lproj/Localizable.strings", true},
      {"ios-strings", "en.lproj/Localizable.stringsdict", true},
      {"android-xml", "app/src/main/res/values-fr/strings.xml", true},
      {"android-xml", "app/src/main/res/values/strings.xml", true},
      {"android-xml", "app/src/main/res/values-b+sr+Latn/strings.xml", true},
      {"android-xml", "res/values-fr/other.xml", false},
      {"android-xml", "/res/values-fr/sub/strings.xml", false},
      {"android-xml", "/res/values-fr/strings.xml.bak", false},
      {"i18next-json", "locales/fr/common.json", true},
      {"xcstrings", "App/Localizable.xcstrings", true},
      {"xcstrings", "App/Localizable.strings", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(profileFor(std::string(c.format)).isLocaleFilePath(c.path), c.isLocaleFile) << c.format << " " << c.path;
  // Only xcstrings holds several locales in one file.
  EXPECT_TRUE(isMultiLocaleFilePath("App/Localizable.xcstrings"));
  EXPECT_FALSE(isMultiLocaleFilePath("App/Localizable.strings"));
  EXPECT_FALSE(isMultiLocaleFilePath("fr.json"));
}

// Judges a bare file name as a candidate for a locale not yet in the project, and extensions match
// case-insensitively. i18next names need a locale-like stem, optionally followed by a single
// .i18n, before .json. Plain words, single letters, the three-part underscore code and extra
// suffixes are rejected.
TEST(Profile, NewLocaleFileNames) {
  struct Case {
    const char* format;
    const char* name;
    bool qualifies;
  };
  const Case cases[] = {
      {"i18next-json", "fr.json", true},
      {"i18next-json", "pt_BR.json", true},
      {"i18next-json", "de-AT.i18n.json", true},
      {"i18next-json", "zh-hant.JSON", true},
      {"i18next-json", "en-US.I18N.Json", true},
      {"i18next-json", "fil.json", true},
      {"i18next-json", "common.json", false},
      {"i18next-json", "english.json", false},
      {"i18next-json", "e.json", false},
      {"i18next-json", "zh_Hant_TW.json", false},
      {"i18next-json", "fr.json.bak", false},
      {"i18next-json", "fr.i18n.i18n.json", false},
      {"i18next-json", "\xE2\x84\xAAo.json", false},  // KELVIN SIGN is not the letter k
      {"arb", "app_fr.ARB", true},
      {"arb", "app_fr.arb.orig", false},
      {"ios-strings", "Localizable.STRINGS", true},
      {"ios-strings", "Localizable.StringsDict", true},
      {"android-xml", "Strings.XML", true},
      {"android-xml", "my_strings.xml", false},
      {"xcstrings", "Localizable.XCStrings", true},
      {"xcstrings", "Localizable.json", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(profileFor(std::string(c.format)).couldBeNewLocaleFile(c.name), c.qualifies) << c.format << " " << c.name;
  // The free function gives the same answer as the i18next-json profile method.
  EXPECT_TRUE(couldBeNewI18nextLocaleFile("pt-BR.json"));
}

// A key counts as ordinal when it ends in _ordinal, matched case-insensitively, with something
// before the suffix. A key that already carries a category suffix after it does not count.
TEST(Profile, OrdinalKeys) {
  auto ordinal = profileFor(std::string("i18next-json")).ordinalPluralKey;
  ASSERT_NE(ordinal, nullptr);
  EXPECT_TRUE(ordinal("place_ordinal"));
  EXPECT_TRUE(ordinal("PLACE_Ordinal"));
  EXPECT_FALSE(ordinal("ordinal"));
  EXPECT_FALSE(ordinal("place_ordinal_one"));
}

// A language and region pair becomes the r-prefixed qualifier, and a script code becomes the b+
// form with plus separators. Codes with an underscore, a lowercase or numeric region, a lowercase
// script, an uppercase language, or nothing at all come back unchanged.
TEST(Profile, AndroidQualifier) {
  const std::pair<const char*, const char*> cases[] = {
      {"pt-BR", "pt-rBR"},       {"zh-Hans-CN", "b+zh+Hans+CN"}, {"zh-Hant-TW", "b+zh+Hant+TW"},
      {"sr-Latn", "b+sr+Latn"},  {"en", "en"},                   {"fil", "fil"},
      {"pt_BR", "pt_BR"},        {"en-us", "en-us"},             {"es-419", "es-419"},
      {"zh-hans", "zh-hans"},    {"EN", "EN"},                   {"", ""},
  };
  for (const auto& [code, folder] : cases) EXPECT_EQ(androidLocaleQualifier(code), folder) << code;
}

// With no attribute, the result is an empty set.
TEST(Profile, AndroidMarkupKeys) {
  OrderedMap<std::string> attrs;
  EXPECT_TRUE(androidMarkupKeys(attrs).empty());
  // The attribute holds JSON text. String members form a set that absorbs the duplicate "b", and
  // the number 3 is dropped.
  attrs.set("x-android-markup", R"(["b", "a", 3, "b"])");
  EXPECT_EQ(androidMarkupKeys(attrs), (KeySet{"a", "b"}));
  EXPECT_EQ(profileFor(std::string("android-xml")).markupKeys(attrs), (KeySet{"a", "b"}));
  // Unparseable JSON gives an empty set rather than an error, and so does an object instead of an
  // array.
  attrs.set("x-android-markup", "[\"a\"");
  EXPECT_TRUE(androidMarkupKeys(attrs).empty());
  attrs.set("x-android-markup", R"({"a": 1})");
  EXPECT_TRUE(androidMarkupKeys(attrs).empty());
}

// Singular keys keep their state in x-xcstrings-state, and plural keys keep a per-category map in
// x-xcstrings-plural-state. needsReview reads the singular state when no category is passed and
// the map entry when one is, so a singular key never needs review for a category.
TEST(Profile, StringCatalogReview) {
  const CatalogReview review = *profileFor(std::string("xcstrings")).catalogReview;
  KeyMetadata singular = meta({{"description", "d"}, {"x-xcstrings-state", "needs_review"}});
  EXPECT_TRUE(review.needsReview(singular, std::nullopt));
  EXPECT_FALSE(review.needsReview(singular, std::string_view("one")));
  // markReviewed turns needs_review into translated and leaves every other member as it was. A
  // second call then changes nothing.
  KeyMetadata reviewed = review.markReviewed(singular, std::nullopt);
  EXPECT_EQ(reviewed, meta({{"description", "d"}, {"x-xcstrings-state", "translated"}}));
  EXPECT_EQ(review.markReviewed(reviewed, std::nullopt), reviewed);
  // A state that is not a string never needs review.
  EXPECT_FALSE(review.needsReview(meta({{"x-xcstrings-state", true}}), std::nullopt));

  // Only the needs_review entry is marked. A category with another state, or one absent from the
  // map, leaves the metadata equal to its input.
  KeyMetadata plural = meta({{"x-xcstrings-plural-state", states({{"one", "needs_review"}, {"other", "new"}})}});
  EXPECT_TRUE(review.needsReview(plural, std::string_view("one")));
  EXPECT_FALSE(review.needsReview(plural, std::string_view("other")));
  EXPECT_FALSE(review.needsReview(plural, std::nullopt));
  EXPECT_EQ(review.markReviewed(plural, std::string_view("one")),
            meta({{"x-xcstrings-plural-state", states({{"one", "translated"}, {"other", "new"}})}}));
  EXPECT_EQ(review.markReviewed(plural, std::string_view("other")), plural);
  EXPECT_EQ(review.markReviewed(plural, std::string_view("few")), plural);

  // Adopting: nothing to adopt, the same states (member order aside), then real changes.
  EXPECT_EQ(review.adoptReviewState(singular, nullptr), singular);
  KeyMetadata same = meta({{"x-xcstrings-state", "needs_review"}, {"note", "other record"}});
  EXPECT_EQ(review.adoptReviewState(singular, &same), singular);
  KeyMetadata a = meta({{"x-xcstrings-plural-state", states({{"one", "new"}, {"other", "translated"}})}, {"k", 1}});
  KeyMetadata b = meta({{"x-xcstrings-plural-state", states({{"other", "translated"}, {"one", "new"}})}});
  // The same states in a different member order count as unchanged, so a comes back as it was.
  EXPECT_EQ(review.adoptReviewState(a, &b), a);
  KeyMetadata c = meta({{"x-xcstrings-state", "translated"},
                        {"x-xcstrings-plural-state", states({{"one", "translated"}})}});
  // The other record's state members replace a's, while a's other members, such as k, stay.
  EXPECT_EQ(review.adoptReviewState(a, &c),
            meta({{"k", 1}, {"x-xcstrings-state", "translated"}, {"x-xcstrings-plural-state", states({{"one", "translated"}})}}));
  KeyMetadata d = meta({{"x-xcstrings-plural-state", states({{"one", "translated"}, {"other", "translated"}})}});
  EXPECT_EQ(review.adoptReviewState(a, &d), meta({{"k", 1}, {"x-xcstrings-plural-state", d.at("x-xcstrings-plural-state")}}));
  // The other record holds only a plural-state map: the singular state goes, the map comes.
  EXPECT_EQ(review.adoptReviewState(meta({{"x-xcstrings-state", "new"}, {"d", "x"}}), &b),
            meta({{"d", "x"}, {"x-xcstrings-plural-state", states({{"other", "translated"}, {"one", "new"}})}}));
  KeyMetadata empty;
  // When the other record has no state members, both state members are removed from the result.
  EXPECT_EQ(review.adoptReviewState(meta({{"x-xcstrings-state", "new"}, {"d", "x"}}), &empty), meta({{"d", "x"}}));
  // A state that is not a string is not adopted.
  KeyMetadata numeric = meta({{"x-xcstrings-state", 3}});
  EXPECT_EQ(review.adoptReviewState(meta({{"d", "x"}, {"x-xcstrings-state", "new"}}), &numeric), meta({{"d", "x"}}));
}
