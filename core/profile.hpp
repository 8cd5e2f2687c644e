#pragma once
// Format profiles: one constant record per file format (and per JSON dialect) answering what the
// format can express and how its runtime behaves. Code outside the adapters asks the profile
// instead of branching on the format id.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"
#include "core/ordered_map.hpp"
#include "core/regex.hpp"

namespace quillet {

using KeySet = std::set<std::string, std::less<>>;

struct NewKeyRule {
  const Regex* pattern;  // the JavaScript pattern a new key must match
  std::string requirement;
  std::optional<std::string> whenProjectType;  // the rule applies only to this project type
  bool accepts(std::string_view key) const { return pattern->test(key); }
};

struct ConditionalExtractorFamily {
  std::string marker;  // a file name whose presence in the project enables the family
  std::string family;
};

// Review-state operations of a catalog that tracks a review state per unit. `category` is a plural
// category, or nothing for the singular unit.
struct CatalogReview {
  bool (*needsReview)(const KeyMetadata& meta, std::optional<std::string_view> category);
  KeyMetadata (*markReviewed)(const KeyMetadata& meta, std::optional<std::string_view> category);
  KeyMetadata (*adoptReviewState)(const KeyMetadata& meta, const KeyMetadata* other);
};

struct OptInPluralForms {
  std::vector<std::string> categories;
  std::string setting;  // the runtime setting that enables them
};

struct FormatProfile {
  bool supportsIcu;
  bool usesArbSyntax;
  bool supportsNativePlural;
  std::vector<std::string> (*extractPlaceholders)(std::string_view text);
  std::string placeholderSyntaxLabel;
  bool namedPlaceholders;
  std::string (*printfArgumentType)(std::string_view specifier);  // null when specifiers are not compared by type
  bool supportsMetadata;
  bool supportsPlaceholderMetadata;
  std::optional<std::string> noTranslateFieldLabel;
  bool supportsKeyConstraints;
  std::vector<std::string> nativeMetadataFields;        // sidecar field names
  std::vector<std::string> nativePluralMetadataFields;  // sidecar field names
  std::optional<NewKeyRule> newKeyRule;
  bool supportsFlutterGen;
  std::string displayLabel;
  std::string runtimeLabel;
  std::string (*newLocaleCode)(std::string_view bcp47);
  std::vector<std::string> usageExtractorFamilies;
  std::optional<ConditionalExtractorFamily> conditionalExtractorFamily;
  bool (*isLocaleFilePath)(std::string_view path);
  bool (*couldBeNewLocaleFile)(std::string_view fileName);
  bool icuPoundUnsupported;
  bool pluralSelectorsAliasCategories;
  bool icuQuotingNeedsUseEscaping;
  bool mergedKeyHasRuntimePrefix;
  std::optional<std::string> defaultRuntimeNamespace;
  KeySet (*markupKeys)(const OrderedMap<std::string>& globalAttributes);  // null: no markup keys
  std::optional<CatalogReview> catalogReview;
  std::string valueMarkupLanguage;  // "html" or "xml"
  std::optional<OptInPluralForms> optInPluralForms;
  bool (*ordinalPluralKey)(std::string_view key);  // null: no key is an ordinal plural
  bool dottedKeysArePaths;
  const Regex* pluralCountPlaceholder;  // null: none
};

// The profile of a format id ("arb" when none), or of its dialect when the format has that
// dialect. Throws std::invalid_argument for an unknown format id.
const FormatProfile& profileFor(const std::optional<std::string>& format = std::nullopt,
                                const std::optional<std::string>& dialect = std::nullopt);
bool formatHasDialects(const std::optional<std::string>& format);
// The profile's new key rule when it applies to the project type.
std::optional<NewKeyRule> newKeyRuleFor(const std::optional<std::string>& format,
                                        const std::optional<std::string>& projectType);
bool isFormatId(std::string_view id);
const FormatProfile* profileOrNone(const std::optional<std::string>& format);
// Whether a multi-locale format (String Catalog) claims the path.
bool isMultiLocaleFilePath(std::string_view path);

// A new-locale file name for i18next: "<language>[-_<region or script>][.i18n].json".
bool couldBeNewI18nextLocaleFile(std::string_view fileName);
// Android resource folder suffix for a BCP 47 code: pt-BR → pt-rBR, zh-Hans-CN → b+zh+Hans+CN;
// codes of another shape are returned unchanged.
std::string androidLocaleQualifier(std::string_view bcp47);
// Keys listed in the "x-android-markup" file attribute (a JSON array of keys).
KeySet androidMarkupKeys(const OrderedMap<std::string>& globalAttributes);

// String Catalog review state ("x-xcstrings-state", "x-xcstrings-plural-state").
bool stringCatalogNeedsReview(const KeyMetadata& meta, std::optional<std::string_view> category);
KeyMetadata stringCatalogMarkReviewed(const KeyMetadata& meta, std::optional<std::string_view> category);
KeyMetadata stringCatalogAdoptReviewState(const KeyMetadata& meta, const KeyMetadata* other);

}  // namespace quillet
