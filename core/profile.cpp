/*
 * Builds one constant FormatProfile for each supported file format, plus two dialect variants of
 * the i18next JSON profile, and looks them up by format id. formatProfiles and dialectProfile keep
 * the profiles in function-local statics. Each profile is therefore built once, on first use, and
 * the references and pointers handed out stay valid for the rest of the program. profileFor tries
 * the dialect first, then the base table, and throws for an unknown id; the other lookup helpers
 * go through it. The profiles point at the small path, file-name, locale and key predicates
 * defined here. The String Catalog functions read and rewrite the "x-xcstrings-state" and
 * "x-xcstrings-plural-state" metadata members.
 */
#include "core/profile.hpp"

#include <stdexcept>

#include "core/json.hpp"
#include "core/placeholders.hpp"
#include "core/text.hpp"

namespace quillet {

namespace {

// Only A–Z is changed. Every other byte, including each byte of a multi-byte UTF-8 character,
// passes through unchanged, so such a character never matches an ASCII suffix.
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Suffix test ignoring ASCII case. Lower-casing a whole name in JavaScript can only turn a
// non-ASCII character into ASCII "k" (KELVIN SIGN), and none of the suffixes here has a "k".
bool endsWithIgnoringCase(std::string_view s, std::string_view suffix) {
  // A name shorter than the suffix cannot end with it. Otherwise only the tail is compared, and
  // only `s` is lowered, so the suffix must already be lower case: "FILE.ARB" matches ".arb", but
  // passing ".ARB" would never match.
  if (s.size() < suffix.size()) return false;
  s = s.substr(s.size() - suffix.size());
  for (size_t i = 0; i < s.size(); ++i)
    if (asciiLower(s[i]) != suffix[i]) return false;
  return true;
}

// Equal lengths turn the suffix test into a whole-string test, so "Strings.XML" equals
// "strings.xml".
bool equalsIgnoringCase(std::string_view s, std::string_view lower) {
  return s.size() == lower.size() && endsWithIgnoringCase(s, lower);
}

// newLocaleCode for formats whose file names use the BCP 47 code as it is.
std::string unchangedLocale(std::string_view code) { return std::string(code); }

// NewKeyRule keeps a pointer to this pattern, so the pattern lives in a function-local static that
// outlives every profile holding the pointer.
const Regex& arbKeyPattern() {
  static const Regex re("^[A-Za-z][A-Za-z0-9_]*$");
  return re;
}
const Regex& androidKeyPattern() {
  static const Regex re("^[A-Za-z_][A-Za-z0-9_]*$");
  return re;
}

// These path tests are case-sensitive, unlike the new-file name tests below, which ignore ASCII
// case.
bool arbPath(std::string_view p) { return endsWith(p, ".arb"); }
bool stringsPath(std::string_view p) { return endsWith(p, ".strings") || endsWith(p, ".stringsdict"); }
bool androidPath(std::string_view p) {
  // Matches a path ending in "/res/values<suffix>/strings.xml" where the suffix has no slash, e.g.
  // "app/src/main/res/values-en-rGB/strings.xml"; a "strings.xml" outside such a folder is not a
  // locale file.
  static const Regex re(R"(\/res\/values[^/]*\/strings\.xml$)");
  return re.test(p);
}
bool jsonPath(std::string_view p) { return endsWith(p, ".json"); }
bool xcstringsPath(std::string_view p) { return endsWith(p, ".xcstrings"); }

bool arbNewFile(std::string_view name) { return endsWithIgnoringCase(name, ".arb"); }
bool stringsNewFile(std::string_view name) {
  return endsWithIgnoringCase(name, ".strings") || endsWithIgnoringCase(name, ".stringsdict");
}
// Android keeps the locale in the folder name, so a new locale file must be named exactly
// "strings.xml", ignoring case.
bool androidNewFile(std::string_view name) { return equalsIgnoringCase(name, "strings.xml"); }
bool xcstringsNewFile(std::string_view name) { return endsWithIgnoringCase(name, ".xcstrings"); }

// A key is an ordinal plural when it ends in "_ordinal" in any ASCII case, e.g. "place_ordinal" or
// "PLACE_ORDINAL".
bool i18nextOrdinalKey(std::string_view key) { return endsWithIgnoringCase(key, "_ordinal"); }

// ARB copies this one list into both its singular and its plural metadata field lists.
const std::vector<std::string> kAllSix = {"description", "maxLength", "guarded", "noTranslate", "disabledBudget",
                                          "dynamicKey"};

// Designated initializers must appear in the order in which FormatProfile declares its fields, so
// reordering the struct means reordering every builder here. The ARB new-key rule carries the
// project type "flutter", so newKeyRuleFor applies it only to Flutter projects.
FormatProfile makeArb() {
  return FormatProfile{
      .supportsIcu = true,
      .usesArbSyntax = true,
      .supportsNativePlural = false,
      .extractPlaceholders = arbPlaceholders,
      .placeholderSyntaxLabel = "{param}",
      .namedPlaceholders = true,
      .printfArgumentType = nullptr,
      .supportsMetadata = true,
      .supportsPlaceholderMetadata = true,
      .noTranslateFieldLabel = std::nullopt,
      .supportsKeyConstraints = true,
      .nativeMetadataFields = kAllSix,
      .nativePluralMetadataFields = kAllSix,
      .newKeyRule = NewKeyRule{&arbKeyPattern(),
                               "letters, digits and underscores only, starting with a letter (it becomes a Dart "
                               "getter on the class flutter gen-l10n generates)",
                               "flutter"},
      .supportsFlutterGen = true,
      .displayLabel = "ARB",
      .runtimeLabel = "Flutter",
      .newLocaleCode = unchangedLocale,
      .usageExtractorFamilies = {"dart"},
      .conditionalExtractorFamily = std::nullopt,
      .isLocaleFilePath = arbPath,
      .couldBeNewLocaleFile = arbNewFile,
      .icuPoundUnsupported = true,
      .pluralSelectorsAliasCategories = true,
      .icuQuotingNeedsUseEscaping = true,
      .mergedKeyHasRuntimePrefix = false,
      .defaultRuntimeNamespace = std::nullopt,
      .markupKeys = nullptr,
      .catalogReview = std::nullopt,
      .valueMarkupLanguage = "html",
      .optInPluralForms = std::nullopt,
      .ordinalPluralKey = nullptr,
      .dottedKeysArePaths = false,
      .pluralCountPlaceholder = nullptr,
  };
}

// The .strings profile declares no new-key rule and no plural metadata fields. Its printf
// specifiers are compared by type through appleArgumentType.
FormatProfile makeAppleStrings() {
  return FormatProfile{
      .supportsIcu = false,
      .usesArbSyntax = false,
      .supportsNativePlural = true,
      .extractPlaceholders = applePlaceholders,
      .placeholderSyntaxLabel = "%@ %d %ld",
      .namedPlaceholders = false,
      .printfArgumentType = appleArgumentType,
      .supportsMetadata = true,
      .supportsPlaceholderMetadata = false,
      .noTranslateFieldLabel = std::nullopt,
      .supportsKeyConstraints = false,
      .nativeMetadataFields = {"description"},
      .nativePluralMetadataFields = {},
      .newKeyRule = std::nullopt,
      .supportsFlutterGen = false,
      .displayLabel = "STR",
      .runtimeLabel = "iOS",
      .newLocaleCode = unchangedLocale,
      .usageExtractorFamilies = {"swift"},
      .conditionalExtractorFamily = std::nullopt,
      .isLocaleFilePath = stringsPath,
      .couldBeNewLocaleFile = stringsNewFile,
      .icuPoundUnsupported = false,
      .pluralSelectorsAliasCategories = false,
      .icuQuotingNeedsUseEscaping = false,
      .mergedKeyHasRuntimePrefix = false,
      .defaultRuntimeNamespace = std::nullopt,
      .markupKeys = nullptr,
      .catalogReview = std::nullopt,
      .valueMarkupLanguage = "html",
      .optInPluralForms = std::nullopt,
      .ordinalPluralKey = nullptr,
      .dottedKeysArePaths = false,
      .pluralCountPlaceholder = nullptr,
  };
}

// The Android rule has no project type, so newKeyRuleFor applies it to every Android project. New
// locales get resource-folder qualifiers from androidLocaleQualifier, and values are treated as
// XML markup.
FormatProfile makeAndroid() {
  return FormatProfile{
      .supportsIcu = false,
      .usesArbSyntax = false,
      .supportsNativePlural = true,
      .extractPlaceholders = androidPlaceholders,
      .placeholderSyntaxLabel = "%s %d %1$s",
      .namedPlaceholders = false,
      .printfArgumentType = androidArgumentType,
      .supportsMetadata = true,
      .supportsPlaceholderMetadata = false,
      .noTranslateFieldLabel = "translatable=\"false\" in strings.xml",
      .supportsKeyConstraints = false,
      .nativeMetadataFields = {"description", "noTranslate"},
      .nativePluralMetadataFields = {"description", "noTranslate"},
      .newKeyRule = NewKeyRule{&androidKeyPattern(),
                               "letters, digits and underscores only, and it cannot start with a digit", std::nullopt},
      .supportsFlutterGen = false,
      .displayLabel = "XML",
      .runtimeLabel = "Android",
      .newLocaleCode = androidLocaleQualifier,
      .usageExtractorFamilies = {"android"},
      .conditionalExtractorFamily = std::nullopt,
      .isLocaleFilePath = androidPath,
      .couldBeNewLocaleFile = androidNewFile,
      .icuPoundUnsupported = false,
      .pluralSelectorsAliasCategories = false,
      .icuQuotingNeedsUseEscaping = false,
      .mergedKeyHasRuntimePrefix = false,
      .defaultRuntimeNamespace = std::nullopt,
      .markupKeys = androidMarkupKeys,
      .catalogReview = std::nullopt,
      .valueMarkupLanguage = "xml",
      .optInPluralForms = std::nullopt,
      .ordinalPluralKey = nullptr,
      .dottedKeysArePaths = false,
      .pluralCountPlaceholder = nullptr,
  };
}

// Also the base of both dialect profiles below. Per ConditionalExtractorFamily, a pubspec.yaml in
// the project enables the "dart" extractor as well. Keys can be ordinal plurals by suffix, dotted
// keys are read as paths, and the count placeholder pattern comes from i18nextCountPattern.
FormatProfile makeI18next() {
  return FormatProfile{
      .supportsIcu = true,
      .usesArbSyntax = false,
      .supportsNativePlural = false,
      .extractPlaceholders = i18nextPlaceholders,
      .placeholderSyntaxLabel = "{{var}}",
      .namedPlaceholders = true,
      .printfArgumentType = nullptr,
      .supportsMetadata = true,
      .supportsPlaceholderMetadata = false,
      .noTranslateFieldLabel = std::nullopt,
      .supportsKeyConstraints = false,
      .nativeMetadataFields = {},
      .nativePluralMetadataFields = {},
      .newKeyRule = std::nullopt,
      .supportsFlutterGen = false,
      .displayLabel = "JSON",
      .runtimeLabel = "i18next",
      .newLocaleCode = unchangedLocale,
      .usageExtractorFamilies = {"javascript"},
      .conditionalExtractorFamily = ConditionalExtractorFamily{"pubspec.yaml", "dart"},
      .isLocaleFilePath = jsonPath,
      .couldBeNewLocaleFile = couldBeNewI18nextLocaleFile,
      .icuPoundUnsupported = false,
      .pluralSelectorsAliasCategories = false,
      .icuQuotingNeedsUseEscaping = false,
      .mergedKeyHasRuntimePrefix = true,
      .defaultRuntimeNamespace = "translation",
      .markupKeys = nullptr,
      .catalogReview = std::nullopt,
      .valueMarkupLanguage = "html",
      .optInPluralForms = std::nullopt,
      .ordinalPluralKey = i18nextOrdinalKey,
      .dottedKeysArePaths = true,
      .pluralCountPlaceholder = &i18nextCountPattern(),
  };
}

// The only profile with catalogReview set. Its path test is also the one isMultiLocaleFilePath
// consults.
FormatProfile makeXcstrings() {
  return FormatProfile{
      .supportsIcu = false,
      .usesArbSyntax = false,
      .supportsNativePlural = true,
      .extractPlaceholders = applePlaceholders,
      .placeholderSyntaxLabel = "%@ %d %ld",
      .namedPlaceholders = false,
      .printfArgumentType = appleArgumentType,
      .supportsMetadata = true,
      .supportsPlaceholderMetadata = false,
      .noTranslateFieldLabel = "shouldTranslate: false in the catalog",
      .supportsKeyConstraints = false,
      .nativeMetadataFields = {"description", "noTranslate"},
      .nativePluralMetadataFields = {"description", "noTranslate"},
      .newKeyRule = std::nullopt,
      .supportsFlutterGen = false,
      .displayLabel = "XCS",
      .runtimeLabel = "iOS",
      .newLocaleCode = unchangedLocale,
      .usageExtractorFamilies = {"swift"},
      .conditionalExtractorFamily = std::nullopt,
      .isLocaleFilePath = xcstringsPath,
      .couldBeNewLocaleFile = xcstringsNewFile,
      .icuPoundUnsupported = false,
      .pluralSelectorsAliasCategories = false,
      .icuQuotingNeedsUseEscaping = false,
      .mergedKeyHasRuntimePrefix = false,
      .defaultRuntimeNamespace = std::nullopt,
      .markupKeys = nullptr,
      .catalogReview = CatalogReview{stringCatalogNeedsReview, stringCatalogMarkReviewed, stringCatalogAdoptReviewState},
      .valueMarkupLanguage = "html",
      .optInPluralForms = std::nullopt,
      .ordinalPluralKey = nullptr,
      .dottedKeysArePaths = false,
      .pluralCountPlaceholder = nullptr,
  };
}

// Starts from the i18next profile, so ICU support, the JSON path test, dotted-key paths and the
// "translation" namespace are inherited. The overrides swap the placeholder syntax, make "few" and
// "many" opt-in behind the runtime setting, and turn off ordinal keys and the count placeholder.
FormatProfile makeEasyLocalization() {
  FormatProfile p = makeI18next();
  p.extractPlaceholders = easyLocalizationPlaceholders;
  p.placeholderSyntaxLabel = "{} {name}";
  p.runtimeLabel = "easy_localization";
  p.optInPluralForms = OptInPluralForms{{"few", "many"}, "ignorePluralRules: false"};
  p.ordinalPluralKey = nullptr;
  p.pluralCountPlaceholder = nullptr;
  return p;
}

// Also inherits from i18next. optInPluralForms is reset explicitly even though the base already
// leaves it empty.
FormatProfile makeSlang() {
  FormatProfile p = makeI18next();
  p.extractPlaceholders = slangPlaceholders;
  p.placeholderSyntaxLabel = "$name {name}";
  p.runtimeLabel = "slang";
  p.optInPluralForms = std::nullopt;
  p.ordinalPluralKey = nullptr;
  p.pluralCountPlaceholder = nullptr;
  return p;
}

// Pairs a format id with a pointer into the static profiles held by formatProfiles.
struct NamedProfile {
  std::string_view id;
  const FormatProfile* profile;
};

const std::vector<NamedProfile>& formatProfiles() {
  // C++ initializes function-local statics once, on the first call, even under concurrent calls.
  // Because the profiles are statics, the addresses stored in `all` below stay valid.
  static const FormatProfile arb = makeArb(), strings = makeAppleStrings(), android = makeAndroid(),
                             i18next = makeI18next(), xcstrings = makeXcstrings();
  static const std::vector<NamedProfile> all = {{"arb", &arb},
                                                {"ios-strings", &strings},
                                                {"android-xml", &android},
                                                {"i18next-json", &i18next},
                                                {"xcstrings", &xcstrings}};
  return all;
}

// Only "i18next-json" has dialects. A dialect this function does not list returns null, so
// profileFor falls back to the base profile: ("i18next-json", "slang") gives slang, while ("arb",
// "slang") and ("i18next-json", "other") give the base profiles.
const FormatProfile* dialectProfile(std::string_view format, std::string_view dialect) {
  static const FormatProfile easy = makeEasyLocalization(), slang = makeSlang();
  if (format != "i18next-json") return nullptr;
  if (dialect == "easy_localization") return &easy;
  if (dialect == "slang") return &slang;
  return nullptr;
}

// Formats whose adapter reads one file holding every locale.
constexpr std::string_view kMultiLocaleFormats[] = {"xcstrings"};

const JsonValue* member(const KeyMetadata& meta, std::string_view name) { return meta.find(name); }

// Null when the plural-state member is missing, is not an object, or has no entry for the
// category.
const JsonValue* pluralStateOf(const KeyMetadata& meta, std::string_view category) {
  const JsonValue* states = meta.find("x-xcstrings-plural-state");
  if (!states || !states->isObject()) return nullptr;
  return states->asObject().find(category);
}

bool isPrimitive(const JsonValue& v) { return !v.isArray() && !v.isObject(); }

// JavaScript `===` on attribute values: primitives by value, objects and arrays never equal
// (two records never share an object).
bool strictEqual(const JsonValue* a, const JsonValue* b) {
  // Two absent values are equal; a present value never equals an absent one.
  if (!a || !b) return !a && !b;
  return isPrimitive(*a) && isPrimitive(*b) && *a == *b;
}

// Shallow equality of two plural-state maps: the same member names with `===` values.
bool shallowEqual(const JsonValue* a, const JsonValue* b) {
  if (!a || !b) return !a && !b;
  // When either side is not an object, the comparison falls back to strictEqual, so two equal
  // strings match but an object never matches a string.
  if (!a->isObject() || !b->isObject()) return strictEqual(a, b);
  const auto& x = a->asObject();
  const auto& y = b->asObject();
  // Equal sizes plus every name of `x` found in `y` with an equal value means both maps hold the
  // same names. A nested object or array value makes the maps unequal, since strictEqual rejects
  // those.
  if (x.size() != y.size()) return false;
  for (const auto& [name, value] : x)
    if (!strictEqual(&value, y.find(name))) return false;
  return true;
}

}  // namespace

const FormatProfile& profileFor(const std::optional<std::string>& format, const std::optional<std::string>& dialect) {
  // An absent format means "arb". The dialect is tried before the base table, so a known dialect
  // overrides its format's profile.
  std::string_view id = format ? std::string_view(*format) : std::string_view("arb");
  if (dialect) {
    if (const FormatProfile* p = dialectProfile(id, *dialect)) return *p;
  }
  for (const auto& entry : formatProfiles())
    if (entry.id == id) return *entry.profile;
  throw std::invalid_argument("Unknown format: " + std::string(id));
}

bool formatHasDialects(const std::optional<std::string>& format) { return format && *format == "i18next-json"; }

std::optional<NewKeyRule> newKeyRuleFor(const std::optional<std::string>& format,
                                        const std::optional<std::string>& projectType) {
  // profileFor throws for an unknown format id. A rule applies when it names no project type or
  // names exactly the given one: format "arb" with project "flutter" gives the rule, while "arb"
  // with no project type gives none.
  const auto& rule = profileFor(format).newKeyRule;
  if (!rule) return std::nullopt;
  if (rule->whenProjectType && rule->whenProjectType != projectType) return std::nullopt;
  return rule;
}

// Only base ids count; dialect names such as "slang" are not format ids.
bool isFormatId(std::string_view id) {
  for (const auto& entry : formatProfiles())
    if (entry.id == id) return true;
  return false;
}

const FormatProfile* profileOrNone(const std::optional<std::string>& format) {
  // Checking the id first makes an unknown or absent format yield null instead of the exception
  // profileFor would throw.
  if (!format || !isFormatId(*format)) return nullptr;
  return &profileFor(format);
}

bool isMultiLocaleFilePath(std::string_view path) {
  // Each multi-locale format is asked through its own path test. With "xcstrings" as the only
  // listed format, a path ending in ".xcstrings" is claimed.
  for (std::string_view id : kMultiLocaleFormats)
    if (profileFor(std::string(id)).isLocaleFilePath(path)) return true;
  return false;
}

bool couldBeNewI18nextLocaleFile(std::string_view name) {
  static const Regex stem("^[a-z]{2,3}([-_][a-z]{2,4})?$", "i");
  // Both suffixes are five characters, and each remove_suffix runs only after the matching suffix
  // test has confirmed the length. "en.i18n.json" reduces to "en" and "pt_br.json" to "pt_br", and
  // both match. "messages.json" reduces to "messages", which is too long for the stem.
  if (!endsWithIgnoringCase(name, ".json")) return false;
  name.remove_suffix(5);
  if (endsWithIgnoringCase(name, ".i18n")) name.remove_suffix(5);
  return stem.test(name);
}

std::string androidLocaleQualifier(std::string_view code) {
  // The pattern requires a lower-case language, a title-case script and an upper-case region, so
  // "en-gb" matches no part of it and is returned unchanged.
  static const Regex re("^([a-z]{2,3})(?:-([A-Z][a-z]{3}))?(?:-([A-Z]{2}))?$");
  auto m = re.search(code);
  if (!m) return std::string(code);
  std::string language(m->group(1));
  // A script forces the "b+" form: "sr-Latn" gives "b+sr+Latn". A region alone gives the "-r"
  // form, so "en-GB" gives "en-rGB"; a bare language such as "de" is returned as is.
  if (m->matched(2)) {
    std::string out = "b+" + language + "+" + std::string(m->group(2));
    if (m->matched(3)) out += "+" + std::string(m->group(3));
    return out;
  }
  if (m->matched(3)) return language + "-r" + std::string(m->group(3));
  return language;
}

KeySet androidMarkupKeys(const OrderedMap<std::string>& attributes) {
  KeySet keys;
  const std::string* text = attributes.find("x-android-markup");
  // With no attribute, the set is empty. Within the parsed list, entries that are not strings are
  // skipped, and a key listed twice appears once in the set.
  if (!text) return keys;
  try {
    JsonValue list = readJson(*text);
    if (!list.isArray()) return keys;
    for (const auto& key : list.asArray())
      if (key.isString()) keys.insert(key.asString());
  } catch (const JsonError&) {
    // A damaged attribute marks no key as markup.
  }
  return keys;
}

bool stringCatalogNeedsReview(const KeyMetadata& meta, std::optional<std::string_view> category) {
  // With a category, the plural-state map entry for that category is read; without one, the
  // singular state is read. Only the exact string "needs_review" counts, so a missing state, a
  // state that is not a string or any other value means no review is needed.
  const JsonValue* state = category ? pluralStateOf(meta, *category) : member(meta, "x-xcstrings-state");
  return state && state->isString() && state->asString() == "needs_review";
}

KeyMetadata stringCatalogMarkReviewed(const KeyMetadata& meta, std::optional<std::string_view> category) {
  // Returning early here also guarantees that, for a category, the plural-state member exists and
  // is an object, which the at() and asObject() calls below rely on.
  if (!stringCatalogNeedsReview(meta, category)) return meta;
  KeyMetadata out = meta;
  if (!category) {
    out.set("x-xcstrings-state", JsonValue("translated"));
  } else {
    // The map is copied, one entry is set to "translated", and the map is stored back whole, so
    // the other categories keep their states.
    JsonObject states = meta.at("x-xcstrings-plural-state").asObject();
    states.set(std::string(*category), JsonValue("translated"));
    out.set("x-xcstrings-plural-state", JsonValue(std::move(states)));
  }
  return out;
}

KeyMetadata stringCatalogAdoptReviewState(const KeyMetadata& meta, const KeyMetadata* other) {
  // Without another record there is nothing to adopt, so the metadata comes back unchanged.
  if (!other) return meta;
  const JsonValue* state = member(meta, "x-xcstrings-state");
  const JsonValue* otherState = member(*other, "x-xcstrings-state");
  const JsonValue* plural = member(meta, "x-xcstrings-plural-state");
  const JsonValue* otherPlural = member(*other, "x-xcstrings-plural-state");
  // When both states already agree, the metadata is returned as it is.
  if (strictEqual(state, otherState) && shallowEqual(plural, otherPlural)) return meta;
  KeyMetadata out = meta;
  // Both members are dropped first, then copied back only from `other`, and only in the expected
  // shape: a string state and an object map. If `other` has no state, the result has none either;
  // if `other` is "needs_review", the result becomes "needs_review".
  out.erase("x-xcstrings-state");
  out.erase("x-xcstrings-plural-state");
  if (otherState && otherState->isString()) out.set("x-xcstrings-state", *otherState);
  if (otherPlural && otherPlural->isObject()) out.set("x-xcstrings-plural-state", *otherPlural);
  return out;
}

}  // namespace quillet
