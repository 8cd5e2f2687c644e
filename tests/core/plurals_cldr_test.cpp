// Checks the plural data against CLDR's own plural rules and their sample values, from the
// JSON edition of the CLDR release that ICU carries (the cldr-core package among the oracles).
#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/ulocdata.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "core/json.hpp"
#include "core/locale.hpp"
#include "core/plurals.hpp"

#include "tests/support/files.hpp"

using namespace quillet;
using quillet::test::readFile;

// Readable failure messages for exact-value entries.
namespace quillet {
void PrintTo(const ExactCategory& e, std::ostream* os) {
  *os << e.category << ":";
  for (int n : e.numbers) *os << " " << n;
}
}  // namespace quillet

namespace {

using Strings = std::vector<std::string>;

struct CldrRule {
  std::string category;
  std::string text;  // condition and samples
};
struct CldrRuleSet {
  std::string locale;
  std::vector<CldrRule> rules;
};

// The CLDR release ICU's data comes from, as CLDR's JSON writes it: "42", "43.1".
std::string icuCldrVersion() {
  UVersionInfo version;
  UErrorCode status = U_ZERO_ERROR;
  ulocdata_getCLDRVersion(version, &status);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  std::string out = std::to_string(version[0]);
  if (version[1]) out += "." + std::to_string(version[1]);
  return out;
}

// The rule sets under "plurals-type-<type>" of plurals.json or ordinals.json, one per locale, with
// the rules in file order. The file must be of the release ICU carries, or the samples would test
// other rules than ICU's.
std::vector<CldrRuleSet> readCldrPlurals(const std::string& file, std::string_view type) {
  std::string path = std::string(QUILLET_CLDR_SUPPLEMENTAL) + "/" + file;
  if (!std::ifstream(path)) {
    ADD_FAILURE() << path << " not found (npm ci in tests/oracles installs it)";
    return {};
  }
  JsonValue root;
  try {
    root = readJson(readFile(path));
  } catch (const JsonError& e) {
    ADD_FAILURE() << path << ": " << e.what();
    return {};
  }
  std::vector<CldrRuleSet> sets;
  const JsonValue* supplemental = root.isObject() ? root.asObject().find("supplemental") : nullptr;
  if (!supplemental || !supplemental->isObject()) {
    ADD_FAILURE() << path << ": no \"supplemental\" object";
    return sets;
  }
  const JsonValue* version = supplemental->asObject().find("version");
  const JsonValue* cldrVersion = version && version->isObject() ? version->asObject().find("_cldrVersion") : nullptr;
  EXPECT_EQ(cldrVersion && cldrVersion->isString() ? cldrVersion->asString() : "", icuCldrVersion())
      << path << " is not the CLDR release ICU carries";
  const JsonValue* locales = supplemental->asObject().find("plurals-type-" + std::string(type));
  if (!locales || !locales->isObject()) {
    ADD_FAILURE() << path << ": no plurals-type-" << type;
    return sets;
  }
  constexpr std::string_view prefix = "pluralRule-count-";
  for (auto [locale, rules] : locales->asObject()) {
    CldrRuleSet set{locale, {}};
    if (!rules.isObject()) {
      ADD_FAILURE() << path << ": " << locale << " is not an object";
      continue;
    }
    for (auto [key, text] : rules.asObject()) {
      if (key.substr(0, prefix.size()) != prefix || !text.isString()) {
        ADD_FAILURE() << path << ": " << locale << " has " << key;
        continue;
      }
      set.rules.push_back({key.substr(prefix.size()), text.asString()});
    }
    sets.push_back(std::move(set));
  }
  return sets;
}

// One sample value: its decimal text with the visible fraction digits and, for compact samples
// such as 1.1c6, the mantissa text and the exponent.
struct Sample {
  std::string text;     // as CLDR writes it
  std::string decimal;  // the value: "1.10", "1100000"
  int fractionDigits = 0;
  std::string mantissa;  // compact samples only
  int exponent = 0;
};

std::string trim(std::string_view s) {
  size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  return b == std::string_view::npos ? "" : std::string(s.substr(b, e - b + 1));
}

int fractionDigitsOf(std::string_view number) {
  size_t dot = number.find('.');
  return dot == std::string_view::npos ? 0 : static_cast<int>(number.size() - dot - 1);
}

Sample plainSample(const std::string& text) { return {text, text, fractionDigitsOf(text), "", 0}; }

// "1.1c6" → 1100000 with mantissa "1.1" and exponent 6.
Sample compactSample(const std::string& text, size_t marker) {
  Sample s;
  s.text = text;
  s.mantissa = text.substr(0, marker);
  s.exponent = std::stoi(text.substr(marker + 1));
  s.fractionDigits = fractionDigitsOf(s.mantissa);
  std::string digits = s.mantissa;
  int shift = s.exponent;
  if (size_t dot = digits.find('.'); dot != std::string::npos) digits.erase(dot, 1);
  int fraction = s.fractionDigits - shift;
  if (fraction <= 0) {
    s.decimal = digits + std::string(static_cast<size_t>(-fraction), '0');
  } else {
    s.decimal = digits.substr(0, digits.size() - static_cast<size_t>(fraction)) + "." + digits.substr(digits.size() - static_cast<size_t>(fraction));
  }
  return s;
}

std::string scaledToDecimal(int64_t scaled, int fractionDigits) {
  std::string digits = std::to_string(scaled);
  if (fractionDigits == 0) return digits;
  if (digits.size() <= static_cast<size_t>(fractionDigits)) digits.insert(0, static_cast<size_t>(fractionDigits) + 1 - digits.size(), '0');
  digits.insert(digits.size() - static_cast<size_t>(fractionDigits), ".");
  return digits;
}

int64_t toScaled(std::string_view number) {
  int64_t v = 0;
  for (char c : number)
    if (c != '.') v = v * 10 + (c - '0');
  return v;
}

// The samples after "@integer" and "@decimal": ranges "2~4" are expanded (a long one is sampled
// at both ends and evenly between), "…" ends the list.
std::vector<Sample> samplesOf(const std::string& ruleText) {
  std::vector<Sample> out;
  for (const char* marker : {"@integer", "@decimal"}) {
    size_t at = ruleText.find(marker);
    if (at == std::string::npos) continue;
    at += std::string_view(marker).size();
    size_t end = ruleText.find('@', at);
    std::string list = ruleText.substr(at, end == std::string::npos ? std::string::npos : end - at);
    std::istringstream in(list);
    for (std::string item; std::getline(in, item, ',');) {
      item = trim(item);
      if (item == "\u2026" || item == "...") break;
      if (item.empty()) continue;
      size_t tilde = item.find('~');
      size_t compact = item.find_first_of("ce");
      if (compact != std::string::npos) {
        EXPECT_EQ(tilde, std::string::npos) << "compact range " << item;
        out.push_back(compactSample(item, compact));
        continue;
      }
      if (tilde == std::string::npos) {
        out.push_back(plainSample(item));
        continue;
      }
      std::string from = item.substr(0, tilde), to = item.substr(tilde + 1);
      int fd = fractionDigitsOf(from);
      EXPECT_EQ(fd, fractionDigitsOf(to)) << item;
      int64_t a = toScaled(from), b = toScaled(to);
      std::vector<int64_t> values;
      if (b - a < 200) {
        for (int64_t v = a; v <= b; ++v) values.push_back(v);
      } else {
        for (int k = 0; k <= 10; ++k) values.push_back(a + (b - a) * k / 10);
      }
      for (int64_t v : values) out.push_back(plainSample(scaledToDecimal(v, fd)));
    }
  }
  return out;
}

std::string utf8(const icu::UnicodeString& u) {
  std::string s;
  u.toUTF8String(s);
  return s;
}

// The category the rules give the sample, formatted so that ICU sees exactly the sample's
// operands: its visible fraction digits and, for compact samples, the exponent (English compact
// notation uses exponent 3 for "K" and 6 for "M"). "" plus a failure when the formatting does not
// reproduce the sample.
std::string selectSample(const icu::PluralRules& rules, const Sample& s) {
  UErrorCode status = U_ZERO_ERROR;
  auto formatter = icu::number::NumberFormatter::withLocale(icu::Locale::getEnglish())
                       .precision(icu::number::Precision::minMaxFraction(s.fractionDigits, s.fractionDigits))
                       .grouping(UNUM_GROUPING_OFF);
  std::string expectedText = s.decimal;
  if (s.exponent) {
    formatter = formatter.notation(icu::number::Notation::compactShort());
    expectedText = s.mantissa + (s.exponent == 3 ? "K" : s.exponent == 6 ? "M" : "?");
  }
  icu::number::FormattedNumber formatted = formatter.formatDecimal(icu::StringPiece(s.decimal.c_str()), status);
  std::string shown = utf8(formatted.toString(status));
  if (U_FAILURE(status) || shown != expectedText) {
    ADD_FAILURE() << "sample " << s.text << " formats as " << shown << ", expected " << expectedText;
    return "";
  }
  return utf8(rules.select(formatted, status));
}

std::set<std::string> categorySet(const CldrRuleSet& set) {
  std::set<std::string> out;
  for (const auto& r : set.rules) out.insert(r.category);
  return out;
}

std::set<std::string> asSet(const Strings& v) { return {v.begin(), v.end()}; }

std::string describe(const std::set<std::string>& s) {
  std::string out;
  for (std::string_view c : kPluralCategories)
    if (s.count(std::string(c))) out += (out.empty() ? "" : " ") + std::string(c);
  return out;
}

// Categories ("type locale category") some of whose CLDR samples select another category under
// ICU's rules. The files and ICU come from the same release, so none.
const std::set<std::string> kSampleDifferences = {};

// Locales whose ordinal categories differ from CLDR's: none, both come from ICU's release.
const std::set<std::string> kOrdinalSetDifferences = {};

// Locales where the fixed cardinal table (authoritative for the product) and CLDR disagree, with
// the categories CLDR lists. The table follows later CLDR releases.
const std::map<std::string, std::string> kCardinalTableDifferences = {
    {"scn", "one other"},  // "many" for exact millions came after 42
};

// Table codes where ICU's cardinal rules disagree with the table, with ICU's categories.
const std::map<std::string, std::string> kCardinalTableDifferencesFromIcu = {
    {"scn", "one other"},  // "many" came after 42
};

// Table codes for which ICU 72 has no cardinal rules, directly or through alias
// canonicalization: CLDR added them after release 42.
const std::set<std::string> kTableCodesWithoutIcuRules = {"sgs", "lld", "blo", "chv", "cv", "csw",
                                                          "gom", "ie", "ile", "kok", "prp"};

void checkSamples(const std::vector<CldrRuleSet>& sets, bool ordinal, size_t& locales, size_t& samples,
                  std::set<std::string>& differences) {
  const char* type = ordinal ? "ordinal" : "cardinal";
  for (const CldrRuleSet& set : sets) {
    auto rules = cldrPluralRules(set.locale, ordinal);
    if (!rules) {
      // "und" is CLDR's root, the fallback rather than a language: the production code treats it
      // as unknown.
      EXPECT_EQ(set.locale, "und") << type << ": no rules for " << set.locale;
      continue;
    }
    ++locales;
    for (const CldrRule& rule : set.rules) {
      for (const Sample& sample : samplesOf(rule.text)) {
        ++samples;
        std::string got = selectSample(*rules, sample);
        if (got != rule.category) {
          std::string id = std::string(type) + " " + set.locale + " " + rule.category;
          differences.insert(id);
          if (!kSampleDifferences.count(id)) ADD_FAILURE() << id << " " << sample.text << " selects " << got;
        }
      }
    }
  }
}

TEST(PluralsCldr, SamplesSelectTheirCategory) {
  auto cardinal = readCldrPlurals("plurals.json", "cardinal");
  auto ordinal = readCldrPlurals("ordinals.json", "ordinal");
  ASSERT_GT(cardinal.size(), 10u);
  ASSERT_GT(ordinal.size(), 10u);
  size_t locales = 0, samples = 0;
  std::set<std::string> differences;
  checkSamples(cardinal, false, locales, samples, differences);
  size_t cardinalLocales = locales, cardinalSamples = samples;
  checkSamples(ordinal, true, locales, samples, differences);
  // A listed difference that no longer occurs means the data moved on: update the list.
  for (const std::string& id : kSampleDifferences) EXPECT_TRUE(differences.count(id)) << "no longer differs: " << id;
  std::cout << "[ CLDR     ] cardinal: " << cardinalLocales << " locales, " << cardinalSamples << " samples; ordinal: "
            << locales - cardinalLocales << " locales, " << samples - cardinalSamples << " samples; "
            << differences.size() << " categories with known differences\n";
}

TEST(PluralsCldr, OrdinalCategoriesMatchCldr) {
  auto sets = readCldrPlurals("ordinals.json", "ordinal");
  ASSERT_GT(sets.size(), 10u);
  size_t locales = 0;
  std::set<std::string> differences;
  for (const CldrRuleSet& set : sets) {
    ++locales;
    std::string expected = describe(categorySet(set)), got = describe(asSet(ordinalCategories(set.locale)));
    if (got == expected) continue;
    differences.insert(set.locale);
    if (!kOrdinalSetDifferences.count(set.locale)) ADD_FAILURE() << set.locale << ": ours " << got << ", CLDR " << expected;
  }
  for (const std::string& locale : kOrdinalSetDifferences)
    EXPECT_TRUE(differences.count(locale)) << "no longer differs: " << locale;
  std::cout << "[ CLDR     ] ordinal category sets: " << locales << " locales\n";
}

TEST(PluralsCldr, CardinalTableAgreesWithCldr) {
  auto sets = readCldrPlurals("plurals.json", "cardinal");
  ASSERT_GT(sets.size(), 10u);
  Strings tableLanguages = pluralTableLanguages();
  size_t compared = 0;
  std::map<std::string, std::string> differences;
  for (const CldrRuleSet& set : sets) {
    const std::string& locale = set.locale;
    bool listed = std::find(tableLanguages.begin(), tableLanguages.end(), primaryLanguage(locale)) != tableLanguages.end();
    std::string cldr = describe(categorySet(set));
    // A language the table does not list has "other" only.
    if (!listed && cldr == "other") continue;
    ++compared;
    std::string ours = describe(asSet(cardinalCategories(locale)));
    if (ours == cldr) continue;
    differences[locale] = cldr;
    auto known = kCardinalTableDifferences.find(locale);
    if (known == kCardinalTableDifferences.end() || known->second != cldr)
      ADD_FAILURE() << locale << ": table " << ours << ", CLDR " << cldr;
  }
  for (const auto& [locale, categories] : kCardinalTableDifferences)
    EXPECT_TRUE(differences.count(locale)) << "no longer differs: " << locale;
  std::cout << "[ CLDR     ] cardinal table: " << compared << " CLDR locales compared, " << differences.size()
            << " known differences\n";
}

// The exact-value table and the cardinal table against ICU's cardinal rules, for every code the
// tables list (three-letter and deprecated codes through ICU's alias canonicalization).
TEST(PluralsCldr, TablesAgreeWithIcuCardinalRules) {
  size_t compared = 0;
  std::set<std::string> withoutData;
  std::map<std::string, std::string> differences;
  for (const std::string& language : pluralTableLanguages()) {
    auto rules = cldrPluralRules(language, false);
    if (!rules) {
      UErrorCode status = U_ZERO_ERROR;
      icu::Locale canonical(language.c_str());
      canonical.canonicalize(status);
      rules = cldrPluralRules(canonical.getLanguage(), false);
    }
    if (!rules) {
      withoutData.insert(language);
      continue;
    }
    ++compared;
    UErrorCode status = U_ZERO_ERROR;
    std::set<std::string> icuCategories;
    std::unique_ptr<icu::StringEnumeration> keywords(rules->getKeywords(status));
    while (const char* k = keywords->next(nullptr, status)) icuCategories.insert(k);
    std::string ours = describe(asSet(cardinalCategories(language))), icu = describe(icuCategories);
    if (ours != icu) {
      differences[language] = icu;
      auto known = kCardinalTableDifferencesFromIcu.find(language);
      if (known == kCardinalTableDifferencesFromIcu.end() || known->second != icu)
        ADD_FAILURE() << language << ": table " << ours << ", ICU " << icu;
      continue;
    }

    // A category holds a finite set of whole numbers when no large integer falls into it.
    std::vector<ExactCategory> derived;
    for (std::string_view category : kPluralCategories) {
      if (category == "other" || !icuCategories.count(std::string(category))) continue;
      auto is = [&](int64_t n) { return utf8(rules->select(static_cast<double>(n))) == category; };
      ExactCategory e{std::string(category), {}};
      for (int n = 0; n <= 200; ++n)
        if (is(n)) e.numbers.push_back(n);
      bool large = false;
      for (int64_t n = 201; n <= 3000 && !large; ++n) large = is(n);
      for (int64_t n : {10000LL, 100000LL, 1000000LL, 2000000LL, 10000000LL, 1000000000LL}) large = large || is(n) || is(n + 1);
      if (!large && !e.numbers.empty()) derived.push_back(std::move(e));
    }
    EXPECT_EQ(exactValues(language), derived) << language;
  }
  EXPECT_EQ(differences, kCardinalTableDifferencesFromIcu);
  EXPECT_EQ(withoutData, kTableCodesWithoutIcuRules);
  std::cout << "[ CLDR     ] table codes compared with ICU rules: " << compared << ", " << differences.size()
            << " known differences, " << withoutData.size() << " without ICU rules\n";
}

}  // namespace
