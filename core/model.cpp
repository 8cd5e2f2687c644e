/*
 * Implements the catalog queries shared by every module: whether a key exists, which files belong
 * to a locale, how metadata marks a key as not for translation or as a plural kind, the aggregated
 * key list, line-ending preservation and the adapter registry. Multi-origin lookups order origins
 * by UTF-16 comparison, so "the" file of a locale is always the same one. FormatRegistry wraps
 * every adapter it stores in a WrappedAdapter, which handles BOM and final line feed around the
 * inner adapter's parse and serialize. adapterFor then picks an adapter by format id, switching to
 * the escaping or dialect variant when asked.
 */
#include "core/model.hpp"

#include <algorithm>
#include <unordered_set>
#include <stdexcept>

#include "core/text.hpp"

namespace quillet {

namespace {
const char* const kMultiLocaleError = "xcstrings is a multi-locale format. Use parseMultiLocale / serializeMultiLocale";

// Null metadata or a missing attribute gives false; only a JSON string equal to `value` matches,
// so a boolean true does not match "true".
bool isStringEq(const KeyMetadata* m, std::string_view attr, std::string_view value) {
  if (!m) return false;
  const JsonValue* v = m->find(attr);
  return v && v->isString() && v->asString() == value;
}
// Null metadata or a missing attribute gives false.
bool isTrueAttr(const KeyMetadata* m, std::string_view attr) {
  if (!m) return false;
  const JsonValue* v = m->find(attr);
  return v && v->isTrue();
}
}  // namespace

// One-locale adapters reject the multi-locale members with std::logic_error; multi-locale adapters
// must override both.
LocaleFileMap FormatAdapter::parseMultiLocale(std::string_view, std::string_view) const {
  throw std::logic_error("this format holds one locale per file; use parse");
}
std::string FormatAdapter::serializeMultiLocale(const LocaleFileMap&, const MultiLocaleSerializeOptions&) const {
  throw std::logic_error("this format holds one locale per file; use serialize");
}

// ---- queries ----

bool keyMissing(const LocaleFile& file, std::string_view key) {
  // A key counts as present if either entries or plurals holds it; `plurals` may be absent
  // altogether.
  return !file.entries.contains(key) && !(file.plurals && file.plurals->contains(key));
}

bool hasKey(const LocaleFile* file, std::string_view key) { return file && !keyMissing(*file, key); }

// The project's base file is tried first; in a multi-origin project, the key's own origin may use
// a different base locale, whose file is checked next.
bool baseHasKey(const Project& project, std::string_view key) {
  if (hasKey(project.files.find(project.baseLocale), key)) return true;
  if (!project.multiOrigin() || project.originBaseLocale.empty()) return false;
  const std::string* origin = project.keyOriginPath.find(key);
  if (!origin) return false;
  const std::string* own = project.originBaseLocale.find(*origin);
  // An origin whose base equals the project base was already covered by the first check.
  if (!own || *own == project.baseLocale) return false;
  return hasKey(project.files.find(*own), key);
}

namespace {
// Origins of one locale in ascending order of origin id.
std::vector<std::pair<std::string, std::string>> originsSorted(const OrderedMap<std::string>& byOrigin) {
  std::vector<std::pair<std::string, std::string>> v;
  for (auto&& [origin, path] : byOrigin) v.emplace_back(origin, path);
  // stable_sort keeps map order among equal ids, so the result is deterministic.
  std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return utf16Less(a.first, b.first); });
  return v;
}
}  // namespace

std::optional<std::string> filePathOf(const Project& project, std::string_view locale) {
  if (!project.multiOrigin()) {
    if (const std::string* p = project.filePaths.find(locale)) return *p;
    return std::nullopt;
  }
  const auto* byOrigin = project.filesByOrigin.find(locale);
  if (!byOrigin || byOrigin->empty()) return std::nullopt;
  // The first origin after sorting stands for the locale; a locale with no origins gives nothing.
  return originsSorted(*byOrigin).front().second;
}

OrderedMap<std::string> filePathsByLocale(const Project& project) {
  // Single-origin projects return a copy of filePaths unchanged.
  if (!project.multiOrigin()) return project.filePaths;
  OrderedMap<std::string> out;
  for (auto&& [locale, file] : project.files) {
    (void)file;
    // Locales are taken from `files`, so a locale with no origin file is left out of the map.
    if (auto p = filePathOf(project, locale)) out.set(locale, *p);
  }
  return out;
}

std::vector<std::string> filesOfLocale(const Project& project, std::string_view locale) {
  std::vector<std::string> out;
  if (!project.multiOrigin()) {
    if (const std::string* p = project.filePaths.find(locale)) out.push_back(*p);
    return out;
  }
  if (const auto* byOrigin = project.filesByOrigin.find(locale))
    for (auto& [origin, path] : originsSorted(*byOrigin)) out.push_back(path);
  return out;
}

std::vector<std::string> localeFilePaths(const Project& project) {
  std::vector<std::string> out;
  if (!project.multiOrigin()) {
    for (auto&& [locale, path] : project.filePaths) {
      (void)locale;
      out.push_back(path);
    }
    return out;
  }
  for (auto&& [locale, byOrigin] : project.filesByOrigin) {
    (void)locale;
    for (auto&& [origin, path] : byOrigin) {
      (void)origin;
      out.push_back(path);
    }
  }
  return out;
}

// The first record that has "x-no-translate" decides: true gives Quillet, any other value gives
// nothing, even if a later record or a file attribute would mark the key. Only when no record has
// it are the file-level flags consulted.
std::optional<NoTranslateSource> notForTranslation(const std::vector<const KeyMetadata*>& records) {
  for (const KeyMetadata* m : records) {
    if (!m) continue;
    if (const JsonValue* v = m->find("x-no-translate")) {
      if (v->isTrue()) return NoTranslateSource::Quillet;
      return std::nullopt;
    }
  }
  // The xcstrings flag must be the string "true", while the Android flag is checked with isTrue.
  for (const KeyMetadata* m : records)
    if (isStringEq(m, "x-xcstrings-no-translate", "true") || isTrueAttr(m, "x-android-no-translate"))
      return NoTranslateSource::File;
  return std::nullopt;
}

bool excludedFromTranslation(const KeyMetadata* base, const KeyMetadata* locale) {
  // A stale mark on either record excludes the key before the no-translate checks run.
  if (isStringEq(base, "x-xcstrings-stale", "true") || isStringEq(locale, "x-xcstrings-stale", "true")) return true;
  return notForTranslation({base, locale}).has_value();
}

std::string notForTranslationLabel(NoTranslateSource source, const std::optional<std::string>& fieldLabel) {
  // The field label is used only for a File source that has one; every other case reads "set in
  // Quillet".
  std::string where = source == NoTranslateSource::File && fieldLabel ? *fieldLabel : "set in Quillet";
  return "Not for translation: " + where;
}

std::string pluralKind(const KeyMetadata* meta) {
  auto isString = [&](std::string_view a) {
    const JsonValue* v = meta ? meta->find(a) : nullptr;
    return v && v->isString();
  };
  // Opaque is checked first, so an entry carrying both a verbatim entry and a width spec type is
  // "opaque".
  if (isString("x-ios-plural-variables") || isString("x-ios-verbatim-entry")) return "opaque";
  if (isStringEq(meta, "x-ios-plural-spec-type", "NSStringVariableWidthRuleType")) return "width";
  if (isStringEq(meta, "x-ios-plural-spec-type", "NSStringDeviceSpecificRuleType")) return "device";
  return "plural";
}

bool isOrdinalPlural(const KeyMetadata* meta) { return isTrueAttr(meta, "x-i18next-ordinal"); }

bool isStructuralAttribute(std::string_view name) {
  static const char* const kStructural[] = {
      "x-icu-variable",          "x-i18next-ordinal",       "x-i18next-plural",          "x-ios-plural-order",
      "x-ios-plural-key-order",  "x-ios-plural-variable",   "x-ios-plural-variables",    "x-ios-plural-spec-type",
      "x-ios-plural-value-type", "x-ios-plural-format",     "x-ios-direct-width",        "x-ios-direct-device",
      "x-ios-verbatim-entry",    "x-xcstrings-state",       "x-xcstrings-plural-state",  "x-xcstrings-stale",
      "x-xcstrings-varies-by-plural", "x-android-comment-after", "x-android-comments-before",
      "x-android-trailing-comment"};
  for (const char* s : kStructural)
    if (name == s) return true;
  return false;
}

bool hasUserMetadata(const KeyMetadata& meta) {
  for (const auto& k : meta.keys())
    if (!isStructuralAttribute(k)) return true;
  return false;
}

std::vector<std::string> canonicalFormOrder(const PluralForms& forms) {
  // Known categories come first in this fixed order, then any other keys in map order; for forms
  // {other, x, one} the result is one, other, x.
  static const char* const kCategories[] = {"zero", "one", "two", "few", "many", "other"};
  std::vector<std::string> out;
  out.reserve(forms.size());
  for (const char* c : kCategories)
    if (forms.contains(c)) out.emplace_back(c);
  for (const auto& k : forms.keys())
    if (std::find(out.begin(), out.end(), k) == out.end()) out.push_back(k);
  return out;
}

void syncOrdinalFlag(LocaleFile& file, const std::string& key, bool isPlural,
                     const std::function<bool(std::string_view)>* ordinalPluralKey) {
  // Ordinal needs a plural key, a non-null pointer and a callable function that accepts the key.
  bool ordinal = isPlural && ordinalPluralKey && *ordinalPluralKey && (*ordinalPluralKey)(key);
  KeyMetadata* meta = file.metadata.find(key);
  if (ordinal) {
    if (!meta) meta = &file.metadata.set(key, KeyMetadata{});
    meta->set("x-i18next-ordinal", JsonValue(true));
    return;
  }
  // Metadata is dropped only when this erase removed the flag and nothing else remains; keys
  // without the flag are untouched.
  if (meta && meta->erase("x-i18next-ordinal") && meta->empty()) file.metadata.erase(key);
}

const std::vector<KeyConstraint>& keyConstraints() {
  static const std::vector<KeyConstraint> kConstraints = {
      {"description", "description"},       {"maxLength", "x-max-length"},
      {"guarded", "x-guarded"},             {"noTranslate", "x-no-translate"},
      {"disabledBudget", "x-disabled-budget"}, {"dynamicKey", "x-dynamic-key"}};
  return kConstraints;
}

bool validConstraintValue(std::string_view attribute, const JsonValue& v) {
  if (attribute == "description") return v.isString() && !v.asString().empty();
  if (attribute == "x-max-length") {
    if (!v.isNumber()) return false;
    double d = v.asNumber();
    // The value must be a whole number from 1 to 2^53−1, the largest integer a double holds
    // exactly; the range check keeps the int64_t cast defined.
    return d >= 1 && d <= 9007199254740991.0 && d == static_cast<double>(static_cast<int64_t>(d));
  }
  // Every other constraint attribute must hold a boolean.
  return v.isBool();
}

bool livesOnlyInMetadata(const KeyMetadata& meta) {
  // An opaque .stringsdict entry with content is a key even without forms.
  const JsonValue* verbatim = meta.find("x-ios-verbatim-entry");
  const JsonValue* vars = meta.find("x-ios-plural-variables");
  return (verbatim && verbatim->isString() && !verbatim->asString().empty()) ||
         (vars && vars->isString() && !vars->asString().empty());
}

// Copies every field except `files`; a field not listed here is lost when a project is rebuilt
// through this function.
void copyProjectFields(Project& to, const Project& from) {
  to.kind = from.kind;
  to.folderPath = from.folderPath;
  to.localesPath = from.localesPath;
  to.baseLocale = from.baseLocale;
  to.allKeys = from.allKeys;
  to.filePaths = from.filePaths;
  to.jsonDialect = from.jsonDialect;
  to.arbUseEscaping = from.arbUseEscaping;
  to.damagedCompanions = from.damagedCompanions;
  to.filesByOrigin = from.filesByOrigin;
  to.keyOriginPath = from.keyOriginPath;
  to.originPrefixes = from.originPrefixes;
  to.originBaseLocale = from.originBaseLocale;
  to.originNewLocaleRule = from.originNewLocaleRule;
  to.originGlobalAttributes = from.originGlobalAttributes;
  to.originTrailingNewline = from.originTrailingNewline;
  to.originLayouts = from.originLayouts;
  to.unloadedOrigins = from.unloadedOrigins;
}

std::vector<std::string> computeAllKeys(const OrderedMap<LocaleFile>& files) {
  // Most keys repeat in every locale: gather the distinct ones first, then sort only those.
  std::unordered_set<std::string_view> seen;
  // The hint is the largest single file's key count, so the set is reserved once for the common
  // case where locales share most keys.
  size_t hint = 0;
  for (auto&& [locale, file] : files) {
    (void)locale;
    hint = std::max(hint, file.entries.size() + (file.plurals ? file.plurals->size() : 0));
  }
  // The views in `seen` point at the key strings held in `files`, not at `keys`, so they stay
  // valid as `keys` grows.
  seen.reserve(hint * 2);
  std::vector<std::string> keys;
  auto add = [&](const std::string& k) {
    if (seen.insert(k).second) keys.push_back(k);
  };
  for (auto&& [locale, file] : files) {
    (void)locale;
    for (const auto& k : file.entries.keys()) add(k);
    if (file.plurals)
      for (const auto& k : file.plurals->keys()) add(k);
    for (auto&& [k, meta] : file.metadata)
      if (livesOnlyInMetadata(meta)) add(k);
  }
  // Sorting runs only over the distinct keys gathered above.
  std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) { return utf16Less(a, b); });
  return keys;
}

// ---- text ----

std::string preserveLineEndings(const std::optional<std::string_view>& earlier, std::string_view text) {
  // With no earlier text the new text is returned as is, BOM included.
  if (!earlier) return std::string(text);
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  // The BOM follows the earlier text: it is stripped from the new text and added back only if the
  // earlier text began with one.
  if (startsWith(text, kBom)) text.remove_prefix(kBom.size());
  std::string out;
  out.reserve(text.size() + text.size() / 16 + 3);
  if (startsWith(*earlier, kBom)) out += kBom;
  // If the earlier text has no CRLF, the new text keeps its own line endings.
  if (earlier->find("\r\n") == std::string_view::npos) {
    out += text;
    return out;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // An existing CRLF is emitted once, as CRLF, rather than becoming CR CR LF; a lone CR is kept.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // re-emitted with its LF
    if (c == '\n') out += "\r\n";
    else out += c;
  }
  return out;
}

// ---- registry ----

namespace {
bool endsWithLf(std::string_view t) { return !t.empty() && t.back() == '\n'; }
}  // namespace

LocaleFile WrappedAdapter::parse(std::string_view text, std::string_view fileName) const {
  LocaleFile f = inner_->parse(stripBom(text), fileName);
  // The trailing line feed is judged on the raw text, before the BOM is stripped.
  f.trailingNewline = endsWithLf(text);
  return f;
}

std::string WrappedAdapter::serialize(const LocaleFile& file) const {
  std::string out = inner_->serialize(file);
  // A final line feed is added only when the flag is true and missing; one the inner adapter wrote
  // is never removed.
  if (file.trailingNewline.value_or(false) && !endsWithLf(out)) out += '\n';
  return out;
}

std::string WrappedAdapter::createEmptyFile(std::string_view locale, const std::vector<std::string>& keys) const {
  return inner_->createEmptyFile(locale, keys);
}

LocaleFileMap WrappedAdapter::parseMultiLocale(std::string_view text, std::string_view fileName) const {
  LocaleFileMap files = inner_->parseMultiLocale(stripBom(text), fileName);
  bool lf = endsWithLf(text);
  for (auto&& [locale, file] : files) {
    (void)locale;
    // All locales read from one document share that document's trailing newline.
    file.trailingNewline = lf;
  }
  return files;
}

std::string WrappedAdapter::serializeMultiLocale(const LocaleFileMap& files, const MultiLocaleSerializeOptions& options) const {
  std::string out = inner_->serializeMultiLocale(files, options);
  for (auto&& [locale, file] : files) {
    (void)locale;
    // The first file that has a recorded flag decides for the whole document; files without a flag
    // are skipped.
    if (file.trailingNewline) {
      if (*file.trailingNewline && !endsWithLf(out)) out += '\n';
      break;
    }
  }
  return out;
}

void FormatRegistry::add(std::string key, std::shared_ptr<const FormatAdapter> adapter) {
  // Every registered adapter is stored wrapped, so adapterFor always returns a WrappedAdapter.
  adapters_.set(std::move(key), std::make_shared<const WrappedAdapter>(std::move(adapter)));
}

const FormatAdapter& FormatRegistry::adapterFor(std::string_view format, const std::optional<std::string>& jsonDialect,
                                                std::optional<bool> arbUseEscaping) const {
  // An empty format means ARB; the escaping variant applies only to ARB and the dialect variant
  // only to i18next-json.
  std::string key(format.empty() ? "arb" : format);
  if (arbUseEscaping.value_or(false) && key == "arb") key = "arb+escaping";
  else if (jsonDialect && key == "i18next-json") key = "i18next-json+dialect";
  const auto* a = adapters_.find(key);
  // The message names the requested format, not the derived variant key.
  if (!a) throw std::invalid_argument("No adapter for format \"" + std::string(format) + "\"");
  return **a;
}

std::string multiLocaleErrorText() { return kMultiLocaleError; }

}  // namespace quillet
