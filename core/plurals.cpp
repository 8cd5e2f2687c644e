/*
 * Decides which plural categories a locale must supply and which numbers illustrate each one.
 * Cardinal categories and exact values come from fixed rows, parsed once into maps keyed by
 * primary language. Ordinal categories and example numbers come from ICU's CLDR rules and are
 * cached per locale behind mutexes. hasPluralData guards rulesForTag, so a locale without CLDR
 * data yields no rules instead of ICU's silent "other"-only fallback. requiredCategoriesGiven
 * drops a cardinal category when every integer it holds already has an explicit =N selector.
 */
#include "core/plurals.hpp"

#include <unicode/locid.h>
#include <unicode/uloc.h>
#include <unicode/ures.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "core/locale.hpp"

namespace quillet {

namespace {

// One row holds either space-separated categories or a category description, plus the
// space-separated language codes it applies to.
struct TableRow {
  const char* categories;
  const char* languages;
};

// Cardinal categories by language: the CLDR cardinal categories, listed for the two-letter code
// and for the three-letter and deprecated codes of the same language. Fixed here rather than read
// from the platform's CLDR so that checks give the same answers on every machine.
constexpr TableRow kCardinalRows[] = {
    {"zero one two few many other",
     "ar ara arb ars cor cy cym kw wel"},
    {"one two few many other",
     "br bre ga gle glv gv mlt mt sgs"},
    {"one few many other",
     "be bel ces cs cze lit lt pl pol ru rus sk slk slo uk ukr"},
    {"one two few other",
     "dsb gd gla hsb sl slv"},
    {"one many other",
     "ca cat es fr fra fre it ita lld por pt scn spa vec"},
    {"zero one other",
     "blo chv cv ksh lag lav lv lvs prg"},
    {"one few other",
     "bos bs cnr hbs hr hrv mo mol ro ron rum scc scr sh shi sr srp"},
    {"one two other",
     "he heb ike iku iu iw naq sat se sma sme smi smj smn sms"},
    {"one other",
     "af afr ak aka alb als am amh an arg arm as asa asm ast az aze azj bal baq bcc bem ben bez bg bho "
     "bih bn brx bul ce ceb cgg che chr ckb cld csw da dan de deu dgo div doi drh drw dut dv ee ekk el "
     "ell en eng eo epo est et eu eus ewe fa fao fas fat ff fi fil fin fo fry fuc ful fur fy gaz geo "
     "ger gl glg gom gre gsw gu guj guw ha hau haw hi hin hu hun hy hye ia ice ido ie ile ina io is "
     "isl jgo ji jmc ka kab kaj kal kan kas kat kaz kcg khk kir kk kkj kl kmr kn kok ks ksb ku kur ky "
     "lb lg lij lin ln ltz lug mac mal mar mas mg mgo mk mkd ml mlg mn mon mr nah nb nbl nd nde ne nep "
     "nl nld nn nnh nno no nob nor npi nr nso ny nya nyn om or ori orm ory os oss pa pan pap pbu pcm "
     "per pes plt prp prs ps pus rm rof roh rwk saq sc sd sdh seh si sin sn sna snd so som sot sq sqi "
     "src srd ss ssw ssy st sv sw swa swc swe swh syr ta tam te tel teo tgl ti tig tir tk tl tn tnf tr "
     "ts tsn tso tuk tur twi tzm ug uig ur urd uz uzb uzn ve ven vo vol vun wa wae wln xh xho xog ydd "
     "yi yid zu zul"},
};

// Exact-value table: per language, the categories other than "other" that hold only a finite set
// of whole numbers (the integers the CLDR cardinal rule sends there). Rows are written as read:
// "few: 3 to 10 and 13 to 19".
constexpr TableRow kExactRows[] = {
    {"one: 1",
     "af afr alb als an arg asa ast az aze azj bal baq bcc bem bez bg brx bul ca cat ce cgg che chr "
     "ckb cld da dan de deu div drh dut dv ee ekk el ell en eng eo epo es est et eu eus ewe fao fi fin "
     "fo fry fur fy gaz geo ger gl glg gre gsw ha hau haw hu hun ia ido ina io it ita jgo ji jmc ka "
     "kaj kal kas kat kaz kcg khk kir kk kkj kl kmr ks ksb ku kur ky lb lg lij lld ltz lug mal mar mas "
     "mgo ml mn mo mol mon mr nah nb nbl nd nde ne nep nl nld nn nnh nno no nob nor npi nr ny nya nyn "
     "om or ori orm ory os oss pap pbu pl pol ps pus rm ro rof roh ron rum rwk saq sc scn sd sdh seh "
     "sn sna snd so som sot spa sq sqi src srd ss ssw ssy st sv sw swa swc swe swh syr ta tam te tel "
     "teo tig tk tn tr ts tsn tso tuk tur ug uig ur urd uz uzb uzn ve vec ven vo vol vun wae xh xho "
     "xog ydd yi yid"},
    {"one: 0, 1",
     "ak aka am amh arm as asm ben bho bih bn csw dgo doi drw fa fas fat ff fr fra fre fuc ful gu guj "
     "guw hi hin hy hye kab kan kn lin ln mg mlg nso pa pan pcm per pes plt por prp prs pt si sin ti "
     "tir tnf twi wa wln zu zul"},
    {"one: 1; two: 2",
     "he heb ike iku iu iw mlt mt naq sat se sma sme smi smj smn sms"},
    {"one: 1; few: 2, 3, 4",
     "ces cs cze sk slk slo"},
    {"zero: 0; one: 1",
     "blo cor ksh kw lag"},
    {"zero: 0; one: 1; two: 2",
     "ar ara arb ars"},
    {"zero: 0; one: 1; two: 2; few: 3; many: 6",
     "cy cym wel"},
    {"one: 1; two: 2; few: 3 to 6; many: 7 to 10",
     "ga gle"},
    {"one: 1, 11; two: 2, 12; few: 3 to 10 and 13 to 19",
     "gd gla"},
    {"one: 0, 1, 11 to 99",
     "tzm"},
    {"one: 0, 1; few: 2 to 10",
     "shi"},
};

// Splits at every occurrence of separator and keeps empty pieces. A string without the separator
// yields one piece, so "" yields one empty piece.
std::vector<std::string_view> splitOn(std::string_view s, std::string_view separator) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    size_t at = s.find(separator, start);
    pieces.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return pieces;
    start = at + separator.size();
  }
}

// Reads decimal digits only and is used just on the fixed table rows, whose numbers are small.
int toInt(std::string_view digits) {
  int n = 0;
  for (char c : digits) n = n * 10 + (c - '0');
  return n;
}

// Both maps are built once from the constant rows. If a language appears in more than one row of a
// table, emplace keeps its first row.
struct Tables {
  std::unordered_map<std::string, std::vector<std::string>> cardinal;
  std::unordered_map<std::string, std::vector<ExactCategory>> exact;

  Tables() {
    for (const TableRow& row : kCardinalRows) {
      std::vector<std::string> categories;
      for (std::string_view c : splitOn(row.categories, " ")) categories.emplace_back(c);
      for (std::string_view language : splitOn(row.languages, " ")) cardinal.emplace(std::string(language), categories);
    }
    // "one: 1, 11; two: 2, 12; few: 3 to 10 and 13 to 19"
    for (const TableRow& row : kExactRows) {
      std::vector<ExactCategory> entry;
      for (std::string_view part : splitOn(row.categories, "; ")) {
        size_t colon = part.find(": ");
        ExactCategory category{std::string(part.substr(0, colon)), {}};
        // Trace for "few: 3 to 10 and 13 to 19": the name is "few", and " and " splits the rest
        // into two lists. The item "3 to 10" gives from 3 and to 10, so 3…10 and then 13…19 are
        // appended. A single item such as "6" has the same front and back, so it adds just 6.
        for (std::string_view list : splitOn(part.substr(colon + 2), " and ")) {
          for (std::string_view item : splitOn(list, ", ")) {
            auto range = splitOn(item, " to ");
            int from = toInt(range.front()), to = toInt(range.back());
            for (int n = from; n <= to; ++n) category.numbers.push_back(n);
          }
        }
        entry.push_back(std::move(category));
      }
      for (std::string_view language : splitOn(row.languages, " ")) exact.emplace(std::string(language), entry);
    }
  }
};

const Tables& tables() {
  // The table is built on the first call, and C++ makes concurrent first calls wait for that one
  // initialization.
  static const Tables t;
  return t;
}

// These languages, by two- and three-letter code, use cardinal "many" only for exact millions.
// categoryRequirements marks that "many" optional, and categoryExampleNumbers gives it the hint "1
// 000 000".
constexpr std::string_view kMillionsOnlyMany[] = {"br", "bre", "ca",  "cat", "es",  "fr",  "fra", "fre",
                                                  "it", "ita", "lld", "por", "pt",  "scn", "spa", "vec"};

// Returns the position in kPluralCategories. A name not in the list gets the list's size, which
// isCategory reads as unknown and the sort in categoriesOf places last.
size_t canonicalIndex(std::string_view category) {
  return static_cast<size_t>(std::find(kPluralCategories.begin(), kPluralCategories.end(), category) - kPluralCategories.begin());
}

// Turns "pt_BR" into "pt-BR", the hyphenated form passed to rulesForTag.
std::string withHyphens(std::string_view locale) {
  std::string tag(locale);
  std::replace(tag.begin(), tag.end(), '_', '-');
  return tag;
}

// Whether CLDR has plural rules of this type for the ICU locale ID or one of its parents below
// root. ICU itself falls back to the "other"-only default without saying so.
bool hasPluralData(const std::string& id, bool ordinal) {
  UErrorCode status = U_ZERO_ERROR;
  UResourceBundle* bundle = ures_openDirect(nullptr, "plurals", &status);
  UResourceBundle* table = ures_getByKey(bundle, ordinal ? "locales_ordinals" : "locales", nullptr, &status);
  bool found = false;
  char name[ULOC_FULLNAME_CAPACITY];
  // The base name drops any "@keyword=…" part before the parent walk begins.
  uloc_getBaseName(id.c_str(), name, ULOC_FULLNAME_CAPACITY, &status);
  // The walk stops on error, on an empty name or at root. For example, "de_CH" is tried, then its
  // parent "de", and then the loop ends.
  while (U_SUCCESS(status) && name[0] != '\0' && std::string_view(name) != "root") {
    // Each lookup gets its own status, so a missing key does not fail the whole walk.
    UErrorCode lookup = U_ZERO_ERROR;
    int32_t length = 0;
    // Only success matters here, and the rule-set name and its length are not used.
    ures_getStringByKey(table, name, &length, &lookup);
    if (U_SUCCESS(lookup)) {
      found = true;
      break;
    }
    char parent[ULOC_FULLNAME_CAPACITY];
    uloc_getParent(name, parent, ULOC_FULLNAME_CAPACITY, &status);
    std::copy(parent, parent + ULOC_FULLNAME_CAPACITY, name);
  }
  ures_close(table);
  ures_close(bundle);
  return found;
}

std::unique_ptr<icu::PluralRules> rulesForTag(const std::string& tag, bool ordinal) {
  auto id = icuLocaleIdForTag(tag);
  // A tag with no ICU ID, or with no CLDR data up to root, gives null rather than ICU's default
  // rules.
  if (!id || !hasPluralData(*id, ordinal)) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::PluralRules> rules(
      icu::PluralRules::forLocale(icu::Locale(id->c_str()), ordinal ? UPLURAL_TYPE_ORDINAL : UPLURAL_TYPE_CARDINAL, status));
  // On failure the unique_ptr still frees whatever forLocale returned.
  if (U_FAILURE(status)) return nullptr;
  return rules;
}

std::vector<std::string> categoriesOf(const icu::PluralRules& rules) {
  std::vector<std::string> out;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::StringEnumeration> keywords(rules.getKeywords(status));
  // Without keywords, the answer falls back to just "other".
  if (U_FAILURE(status) || !keywords) return {"other"};
  while (const char* keyword = keywords->next(nullptr, status)) {
    if (U_FAILURE(status)) break;
    out.emplace_back(keyword);
  }
  // Keywords are reordered into kPluralCategories order rather than ICU's enumeration order.
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) { return canonicalIndex(a) < canonicalIndex(b); });
  return out;
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

bool isCategory(std::string_view name) { return canonicalIndex(name) < kPluralCategories.size(); }

// Only =0, =1 and =2 map to a category, and any other explicit selector maps to none.
std::optional<std::string> categoryForSelector(std::string_view selector) {
  if (selector == "=0") return "zero";
  if (selector == "=1") return "one";
  if (selector == "=2") return "two";
  return std::nullopt;
}

// The lookup uses only the primary language, so region and script never change the result, and an
// unknown language needs only "other".
std::vector<std::string> cardinalCategories(std::string_view locale) {
  const auto& table = tables().cardinal;
  auto it = table.find(primaryLanguage(locale));
  if (it == table.end()) return {"other"};
  return it->second;
}

// Lists every language code named in either table, each once, in the order first met.
std::vector<std::string> pluralTableLanguages() {
  std::vector<std::string> out;
  auto add = [&](const TableRow& row) {
    for (std::string_view language : splitOn(row.languages, " "))
      if (std::find(out.begin(), out.end(), language) == out.end()) out.emplace_back(language);
  };
  for (const TableRow& row : kCardinalRows) add(row);
  for (const TableRow& row : kExactRows) add(row);
  return out;
}

// Returns a reference into the static tables, or to an empty static list when the language has no
// row.
const std::vector<ExactCategory>& exactValues(std::string_view locale) {
  static const std::vector<ExactCategory> none;
  const auto& table = tables().exact;
  auto it = table.find(primaryLanguage(locale));
  return it == table.end() ? none : it->second;
}

bool usesManyOnlyForMillions(std::string_view locale) {
  std::string language = primaryLanguage(locale);
  return std::find(std::begin(kMillionsOnlyMany), std::end(kMillionsOnlyMany), language) != std::end(kMillionsOnlyMany);
}

std::string millionsOnlyManyExplanation(std::string_view locale) {
  // Builds the message text only and does not check that the locale is in the millions-only list.
  return "\"" + std::string(locale) + "\" uses \"many\" only for exact millions, so it shows only for counts like 1,000,000";
}

std::unique_ptr<icu::PluralRules> cldrPluralRules(std::string_view locale, bool ordinal) {
  return rulesForTag(withHyphens(locale), ordinal);
}

std::vector<std::string> ordinalCategories(std::string_view locale) {
  static std::mutex mutex;
  static std::unordered_map<std::string, std::vector<std::string>> cache;
  std::string key(locale);
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
  }
  // The lock is not held during ICU work, so two threads may compute the same locale, and emplace
  // keeps the entry stored first.
  auto rules = rulesForTag(withHyphens(locale), true);
  // When the full tag gives no rules, the primary language alone is tried before settling on
  // "other".
  if (!rules) rules = rulesForTag(primaryLanguage(locale), true);
  std::vector<std::string> categories = rules ? categoriesOf(*rules) : std::vector<std::string>{"other"};
  std::lock_guard<std::mutex> lock(mutex);
  cache.emplace(std::move(key), categories);
  return categories;
}

std::vector<std::string> requiredCategories(std::string_view locale, const KeyMetadata* meta) {
  // Keys that pluralKind does not report as "plural" need no categories.
  if (pluralKind(meta) != "plural") return {};
  if (isOrdinalPlural(meta)) return ordinalCategories(locale);
  return cardinalCategories(locale);
}

std::vector<std::string> requiredCategoriesGiven(std::string_view locale, const KeyMetadata* meta,
                                                 const std::vector<std::string>& selectorsPresent) {
  if (pluralKind(meta) != "plural") return {};
  // Explicit selectors never reduce ordinal categories.
  if (isOrdinalPlural(meta)) return ordinalCategories(locale);
  const auto& exact = exactValues(locale);
  std::vector<std::string> out;
  // Example for "fr": "one" holds exactly 0 and 1, so with both "=0" and "=1" present it is
  // dropped. "many" and "other" have no exact entry, so they always stay.
  for (std::string& category : cardinalCategories(locale)) {
    auto entry = std::find_if(exact.begin(), exact.end(), [&](const ExactCategory& e) { return e.category == category; });
    bool allExplicit = entry != exact.end() && std::all_of(entry->numbers.begin(), entry->numbers.end(), [&](int n) {
                         return contains(selectorsPresent, "=" + std::to_string(n));
                       });
    if (!allExplicit) out.push_back(std::move(category));
  }
  return out;
}

std::vector<CategoryRequirement> categoryRequirements(std::string_view locale, const KeyMetadata* meta) {
  bool cardinal = !isOrdinalPlural(meta);
  // Only cardinal "many" in a millions-only language becomes optional, and ordinal "many" stays
  // required.
  bool millionsOnly = cardinal && usesManyOnlyForMillions(locale);
  std::vector<CategoryRequirement> out;
  for (std::string& category : requiredCategories(locale, meta)) {
    bool optional = millionsOnly && category == "many";
    out.push_back({std::move(category), optional});
  }
  return out;
}

// Returns the categories whose text is non-empty, in the forms' own order.
std::vector<std::string> filledCategories(const PluralForms& forms) {
  std::vector<std::string> out;
  for (const auto& [name, text] : forms)
    if (!text.empty()) out.push_back(name);
  return out;
}

// Returns the locale's ordinal categories that are absent from present, in canonical order.
std::vector<std::string> missingOrdinalCategories(std::string_view locale, const std::vector<std::string>& present) {
  std::vector<std::string> out;
  for (std::string& category : ordinalCategories(locale))
    if (!contains(present, category)) out.push_back(std::move(category));
  return out;
}

std::string categoryExampleNumbers(std::string_view locale, std::string_view category, bool ordinal) {
  // The integer scan below would find nothing for millions-only "many", so it gets a fixed hint.
  if (!ordinal && category == "many" && usesManyOnlyForMillions(locale)) return "1 000 000";
  static std::mutex mutex;
  static std::unordered_map<std::string, std::string> cache;
  // The key joins locale, category and type with newlines, so cardinal "one" for "fr" becomes
  // "fr\none\nc".
  std::string key = std::string(locale) + '\n' + std::string(category) + (ordinal ? "\no" : "\nc");
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
  }
  std::string hint;
  if (auto rules = cldrPluralRules(locale, ordinal)) {
    icu::UnicodeString wanted = icu::UnicodeString::fromUTF8(icu::StringPiece(category.data(), static_cast<int32_t>(category.size())));
    std::vector<int> found;
    // Scans the integers 0 to 1000 for up to four matches. Three are shown, and a fourth only adds
    // an ellipsis. English cardinal "one" gives just "1".
    for (int n = 0; n <= 1000 && found.size() < 4; ++n)
      if (rules->select(static_cast<int32_t>(n)) == wanted) found.push_back(n);
    for (size_t i = 0; i < found.size() && i < 3; ++i) {
      if (i) hint += ", ";
      hint += std::to_string(found[i]);
    }
    if (found.size() == 4) hint += " \u2026";
  }
  // An empty hint, from missing rules or no match, is cached as well.
  std::lock_guard<std::mutex> lock(mutex);
  cache.emplace(std::move(key), hint);
  return hint;
}

}  // namespace quillet
