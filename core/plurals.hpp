#pragma once
// Plural categories: which of the six CLDR categories a language needs and which of them a given
// plural message must have. Cardinal categories and their exact values come from fixed tables;
// ordinal categories and example numbers from ICU's CLDR plural rules.
#include <unicode/plurrule.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"

namespace quillet {

// The six categories in canonical order.
inline constexpr std::array<std::string_view, 6> kPluralCategories = {"zero", "one", "two", "few", "many", "other"};

bool isCategory(std::string_view name);
// "=0", "=1", "=2" → "zero", "one", "two".
std::optional<std::string> categoryForSelector(std::string_view selector);

// Cardinal categories of the locale's primary language; ["other"] for a language the table does
// not list.
std::vector<std::string> cardinalCategories(std::string_view locale);

// Every language code the cardinal or exact-value table lists, in table order.
std::vector<std::string> pluralTableLanguages();

// A category that holds only a finite set of whole numbers, with those numbers.
struct ExactCategory {
  std::string category;
  std::vector<int> numbers;
  bool operator==(const ExactCategory&) const = default;
};
// The exact-value entry of the locale's primary language, in canonical order; empty when the
// language has none.
const std::vector<ExactCategory>& exactValues(std::string_view locale);

// Languages whose cardinal "many" is used only for exact millions.
bool usesManyOnlyForMillions(std::string_view locale);
std::string millionsOnlyManyExplanation(std::string_view locale);

// CLDR plural rules for the locale ("_" read as "-"), or nothing when CLDR has no rules below
// root for it.
std::unique_ptr<icu::PluralRules> cldrPluralRules(std::string_view locale, bool ordinal);

// Ordinal categories of the locale, else of its primary language, else ["other"]; canonical order.
std::vector<std::string> ordinalCategories(std::string_view locale);

// Categories a key's plural forms must have: none unless its plural kind is "plural".
std::vector<std::string> requiredCategories(std::string_view locale, const KeyMetadata* meta);
// The same, dropping a cardinal category whose exact numbers are all written as "=N" selectors.
std::vector<std::string> requiredCategoriesGiven(std::string_view locale, const KeyMetadata* meta,
                                                 const std::vector<std::string>& selectorsPresent);

struct CategoryRequirement {
  std::string category;
  bool optional = false;  // a missing form is a warning, not an error
  bool operator==(const CategoryRequirement&) const = default;
};
std::vector<CategoryRequirement> categoryRequirements(std::string_view locale, const KeyMetadata* meta);

// Form names with non-empty text, in map order.
std::vector<std::string> filledCategories(const PluralForms& forms);
std::vector<std::string> missingOrdinalCategories(std::string_view locale, const std::vector<std::string>& present);

// The hint beside a category: a few integers the category is used for ("1, 21, 31 …").
std::string categoryExampleNumbers(std::string_view locale, std::string_view category, bool ordinal);

}  // namespace quillet
