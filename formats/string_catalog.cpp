/*
 * Reads and writes Xcode String Catalogs (.xcstrings), one JSON document holding every locale.
 * Reading turns the catalog into one LocaleFile per locale, with each unit's state, the comment
 * and the translate and stale flags kept as key metadata. parseMultiLocale also stores the raw
 * text on the source locale's file. Writing parses that stored text again and drops keys and
 * locales the model no longer has. It then patches each locale's units into that tree in place and
 * prints it in the layout detected from the text as read. The single-locale entry points throw,
 * since only the multi-locale ones apply to this format.
 */
#include "formats/string_catalog.hpp"

#include <unordered_set>

#include "core/json.hpp"

namespace quillet {

namespace {

// The attribute under which parseMultiLocale keeps the catalog text, and where loadCatalog and
// stringCatalogSourceLocale look for it.
const std::string kSourceAttr(kStringCatalogSourceAttribute);

// ---- reading ----

class CatalogReader {
 public:
  // Only a view of the name is kept, so the name must outlive the reader; it appears in error
  // messages only.
  explicit CatalogReader(std::string_view fileName) : fileName_(fileName) {}

  [[noreturn]] void fail(const std::string& what) const {
    throw FormatError("Invalid .xcstrings catalog \"" + std::string(fileName_) + "\": " + what);
  }

  // One LocaleFile per locale of the catalog `root`; the caller adds the catalog text. With
  // `sourceOnly`, every locale is listed and checked but only the source locale's file is filled
  // (what a save needs of the catalog as read).
  LocaleFileMap read(const JsonValue& root, std::string* sourceLanguage = nullptr, bool sourceOnly = false) const {
    if (!root.isObject()) fail("expected a JSON object.");
    const JsonObject& catalog = root.asObject();
    const JsonValue* strings = catalog.find("strings");
    if (!strings || !strings->isObject()) fail("no \"strings\" object.");
    const JsonValue* source = catalog.find("sourceLanguage");
    if (!source || !source->isString() || source->asString().empty()) fail("no \"sourceLanguage\".");
    const std::string& src = source->asString();
    if (sourceLanguage) *sourceLanguage = src;
    const JsonObject& entries = strings->asObject();

    // Locales in order of first appearance, so that the source language, when no entry localizes
    // it, comes last.
    LocaleFileMap files;
    // First pass: collect the locale names. Entries with an empty key or a non-object value, and
    // non-object "localizations", are skipped here; the second pass fails on the latter, so every
    // locale it meets was added here and files.at cannot throw. For example, with entries "a" {de,
    // fr} and "b" {de} and source "en", the order is de, fr, en.
    for (size_t i = 0; i < entries.size(); ++i) {
      const JsonValue& entry = entries.valueAt(i);
      if (entries.keyAt(i).empty() || !entry.isObject()) continue;
      const JsonValue* localizations = entry.asObject().find("localizations");
      if (!localizations || !localizations->isObject()) continue;
      for (const auto& locale : localizations->asObject().keys())
        if (!files.contains(locale)) files[locale].locale = locale;
    }
    // Guarantees the source file exists for files.at(src) below, even when no entry localizes the
    // source language.
    if (!files.contains(src)) files[src].locale = src;
    // Most catalogs localize most keys into every locale.
    for (auto&& [locale, file] : files) {
      // With sourceOnly the other locales stay empty and need no room.
      if (sourceOnly && locale != src) continue;
      file.entries.reserve(entries.size());
      file.metadata.reserve(entries.size());
    }
    LocaleFile& sourceFile = files.at(src);

    for (size_t i = 0; i < entries.size(); ++i) {
      const std::string& key = entries.keyAt(i);
      const JsonValue& entryValue = entries.valueAt(i);
      if (key.empty() || !entryValue.isObject()) continue;
      const JsonObject& entry = entryValue.asObject();
      const JsonValue* shouldTranslate = entry.find("shouldTranslate");
      // Only an actual boolean false marks a key as not for translation; a missing or non-boolean
      // value leaves it translatable.
      const bool noTranslate = shouldTranslate && shouldTranslate->isBool() && !shouldTranslate->asBool();
      const JsonValue* extraction = entry.find("extractionState");
      const bool stale = extraction && extraction->isString() && extraction->asString() == "stale";
      bool sourceLocalized = false;
      if (const JsonValue* localizations = entry.find("localizations")) {
        if (!localizations->isObject()) fail(where(key) + "\"localizations\" is not an object.");
        const JsonObject& byLocale = localizations->asObject();
        for (size_t j = 0; j < byLocale.size(); ++j) {
          const std::string& locale = byLocale.keyAt(j);
          if (locale == src) sourceLocalized = true;
          // Non-source locales under sourceOnly are only validated (fill is false), so a malformed
          // catalog throws the same way as with a full read.
          readLocalization(files.at(locale), key, byLocale.valueAt(j), noTranslate, stale,
                           !sourceOnly || locale == src);
        }
      }
      // The flags go on the source file even when the entry has no source localization;
      // readLocalization also puts them on each locale it fills.
      if (noTranslate) sourceFile.metadata[key].set("x-xcstrings-no-translate", JsonValue("true"));
      if (stale) sourceFile.metadata[key].set("x-xcstrings-stale", JsonValue("true"));
      // A key without a source localization stands for its own source text.
      if (!sourceLocalized) sourceFile.entries.set(key, key);
      const JsonValue* comment = entry.find("comment");
      if (comment && comment->isString() && !comment->asString().empty())
        sourceFile.metadata[key].set("description", *comment);
    }
    return files;
  }

 private:
  // Builds an error prefix such as key "k", locale "de", plural "one": with each part quoted as a
  // JSON string.
  static std::string where(const std::string& key, const std::string* locale = nullptr,
                           const std::string* category = nullptr) {
    std::string s = "key " + jsonString(key);
    if (locale) s += ", locale " + jsonString(*locale);
    if (category) s += ", plural " + jsonString(*category);
    return s + ": ";
  }

  // The text and state of a "stringUnit"; an absent value or a state that is not a string is
  // left out.
  struct Unit {
    // Both pointers point into the JSON tree being read and are valid only while that tree lives.
    const std::string* value = nullptr;
    const JsonValue* state = nullptr;
  };
  // `owner` must already be known to be an object. A missing "stringUnit" or "value" yields null
  // pointers; wrong types fail, except a non-string state, which is silently ignored.
  Unit readUnit(const JsonValue& owner, const std::string& key, const std::string& locale,
                const std::string* category) const {
    Unit unit;
    const JsonValue* u = owner.asObject().find("stringUnit");
    if (!u) return unit;
    if (!u->isObject()) fail(where(key, &locale, category) + "\"stringUnit\" is not an object.");
    if (const JsonValue* value = u->asObject().find("value")) {
      if (!value->isString()) fail(where(key, &locale, category) + "the unit's \"value\" is not a string.");
      unit.value = &value->asString();
    }
    const JsonValue* state = u->asObject().find("state");
    if (state && state->isString()) unit.state = state;
    return unit;
  }

  void readLocalization(LocaleFile& file, const std::string& key, const JsonValue& localization, bool noTranslate,
                        bool stale, bool fill) const {
    const std::string& locale = file.locale;
    if (!localization.isObject()) fail(where(key, &locale) + "the localization is not an object.");
    if (!fill) {
      check(localization, key, locale);
      return;
    }
    // The metadata entry is created for every filled localization, even one without a unit, which
    // makes holds() true for that key in that locale.
    KeyMetadata& meta = file.metadata[key];
    Unit unit = readUnit(localization, key, locale, nullptr);
    if (unit.value) file.entries.set(key, *unit.value);
    if (unit.state) meta.set("x-xcstrings-state", *unit.state);
    if (const JsonValue* variations = localization.asObject().find("variations")) {
      if (!variations->isObject()) fail(where(key, &locale) + "\"variations\" is not an object.");
      if (const JsonValue* plural = variations->asObject().find("plural")) {
        if (!plural->isObject()) fail(where(key, &locale) + "\"plural\" is not an object.");
        const JsonObject& cases = plural->asObject();
        // Categories whose unit has no value are left out of the forms, yet the plural entry is
        // still recorded, possibly empty. The per-category states are kept as an object that the
        // writer reads back as "x-xcstrings-plural-state".
        PluralForms forms;
        JsonObject states;
        for (size_t i = 0; i < cases.size(); ++i) {
          const std::string& category = cases.keyAt(i);
          if (!cases.valueAt(i).isObject()) fail(where(key, &locale, &category) + "the variation is not an object.");
          Unit form = readUnit(cases.valueAt(i), key, locale, &category);
          if (form.value) forms.set(category, *form.value);
          if (form.state) states.set(category, *form.state);
        }
        if (!file.plurals) file.plurals.emplace();
        file.plurals->set(key, std::move(forms));
        meta.set("x-xcstrings-plural-state", JsonValue(std::move(states)));
        meta.set("x-xcstrings-varies-by-plural", JsonValue("true"));
      }
    }
    if (noTranslate) meta.set("x-xcstrings-no-translate", JsonValue("true"));
    if (stale) meta.set("x-xcstrings-stale", JsonValue("true"));
  }

  // The checks of readLocalization without filling anything.
  void check(const JsonValue& localization, const std::string& key, const std::string& locale) const {
    readUnit(localization, key, locale, nullptr);
    const JsonValue* variations = localization.asObject().find("variations");
    if (!variations) return;
    if (!variations->isObject()) fail(where(key, &locale) + "\"variations\" is not an object.");
    const JsonValue* plural = variations->asObject().find("plural");
    if (!plural) return;
    if (!plural->isObject()) fail(where(key, &locale) + "\"plural\" is not an object.");
    const JsonObject& cases = plural->asObject();
    for (size_t i = 0; i < cases.size(); ++i) {
      const std::string& category = cases.keyAt(i);
      if (!cases.valueAt(i).isObject()) fail(where(key, &locale, &category) + "the variation is not an object.");
      readUnit(cases.valueAt(i), key, locale, &category);
    }
  }

  std::string_view fileName_;
};

// ---- writing ----

// The layout of the file as read: Xcode's (" : ", empty containers as a blank line) or the
// standard writer's, with the file's indentation unit.
struct Layout {
  // Defaults when no text is given or no indentation can be measured: two spaces, standard writer
  // style.
  std::string unit = "  ";
  bool xcode = false;
};

bool isJsonSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Skips to the opening brace and then to the quote of the first member name, noting the first line
// break on the way. Any other shape keeps the defaults.
Layout layoutOf(std::string_view text) {
  Layout layout;
  size_t i = 0;
  while (i < text.size() && isJsonSpace(text[i])) ++i;
  if (i >= text.size() || text[i] != '{') return layout;
  ++i;
  size_t firstLf = std::string_view::npos;
  while (i < text.size() && isJsonSpace(text[i])) {
    if (text[i] == '\n' && firstLf == std::string_view::npos) firstLf = i;
    ++i;
  }
  if (i >= text.size() || text[i] != '"') return layout;
  // The indentation: the spaces and tabs between the first line break and the first member name.
  if (firstLf != std::string_view::npos) {
    size_t s = firstLf + 1, e = s;
    while (e < text.size() && (text[e] == ' ' || text[e] == '\t')) ++e;
    // The indentation is taken only when spaces and tabs run from just after the line break
    // straight to the quote. For example, "{\n\t\"sourceLanguage\" : …" gives the unit "\t" and
    // Xcode style, while "{ \"a\": 1}" has no line break and keeps two spaces.
    if (e == i && e > s) layout.unit = std::string(text.substr(s, e - s));
  }
  // Xcode writes a space before the colon.
  for (++i; i < text.size() && text[i] != '"'; ++i)
    if (text[i] == '\\') ++i;
  layout.xcode = i + 2 < text.size() && text[i + 1] == ' ' && text[i + 2] == ':';
  // JSON.stringify uses at most ten characters of an indentation string.
  if (!layout.xcode && layout.unit.size() > 10) layout.unit.resize(10);
  return layout;
}

// Pretty-prints recursively. `indent` is one buffer shared by all levels: it grows by one unit on
// the way into a container and is cut back on the way out. Empty containers print as {} in the
// standard style, or as the brace, a blank line, the current indent and the closing brace in Xcode
// style.
void writeValue(std::string& out, const JsonValue& v, const Layout& layout, std::string& indent) {
  if (!v.isArray() && !v.isObject()) {
    appendJsonScalar(out, v);
    return;
  }
  const bool isArray = v.isArray();
  const size_t n = isArray ? v.asArray().size() : v.asObject().size();
  const char open = isArray ? '[' : '{', close = isArray ? ']' : '}';
  out += open;
  if (n == 0) {
    if (layout.xcode) {
      out += "\n\n";
      out += indent;
    }
    out += close;
    return;
  }
  const size_t outer = indent.size();
  indent += layout.unit;
  for (size_t i = 0; i < n; ++i) {
    out += i == 0 ? "\n" : ",\n";
    out += indent;
    if (isArray) {
      writeValue(out, v.asArray()[i], layout, indent);
    } else {
      appendJsonString(out, v.asObject().keyAt(i));
      out += layout.xcode ? " : " : ": ";
      writeValue(out, v.asObject().valueAt(i), layout, indent);
    }
  }
  indent.resize(outer);
  out += '\n';
  out += indent;
  out += close;
}

// The object member `name` of `parent`, created (appended) when missing and replaced by an empty
// object when it holds something else.
JsonObject& objectMember(JsonObject& parent, std::string_view name) {
  // A missing member is appended, so new keys land at the end and existing members keep their
  // order.
  JsonValue& v = parent[name];
  if (!v.isObject()) v = JsonValue(JsonObject());
  return v.asObject();
}

const JsonObject* objectIn(const JsonObject* parent, std::string_view name) {
  if (!parent) return nullptr;
  const JsonValue* v = parent->find(name);
  return v && v->isObject() ? &v->asObject() : nullptr;
}

bool isString(const JsonValue* v, std::string_view s) { return v && v->isString() && v->asString() == s; }

// A key counts as present in a locale if any of its plain entries, plurals or metadata has it.
bool holds(const LocaleFile& file, const std::string& key) {
  return file.entries.contains(key) || (file.plurals && file.plurals->contains(key)) || file.metadata.contains(key);
}

bool resolvesNotForTranslation(const KeyMetadata* meta) { return meta && notForTranslation({meta}).has_value(); }

class CatalogWriter {
 public:
  CatalogWriter(const LocaleFileMap& files, const MultiLocaleSerializeOptions& options)
      : files_(files), options_(options) {}

  // Order matters. loadCatalog sets root_, src_ and asRead_ for the rest. Deletions run before the
  // locales are written, and strings_ is taken only after removeDeleted has reassigned the strings
  // object. Comments and flags go last so they reach entries writeLocale created.
  std::string write() {
    loadCatalog();
    JsonObject& catalog = root_.asObject();
    srcNew_ = files_.find(src_);
    srcRead_ = asRead_ ? asRead_->find(src_) : nullptr;
    review_ = options_.reviewOnSourceEdit.value_or(false) && asRead_;
    if (asRead_ && srcNew_) removeDeleted(catalog);
    for (size_t i = 0; i < files_.size(); ++i) writeLocale(catalog, files_.keyAt(i), files_.valueAt(i));
    if (srcNew_) writeSourceAttributes(catalog);
    std::string out;
    // Reserves about one sixteenth more than the text as read, plus a little, so typical edits fit
    // without reallocating.
    out.reserve(sourceText_.size() + sourceText_.size() / 16 + 64);
    std::string indent;
    writeValue(out, root_, layout_, indent);
    return out;
  }

 private:
  // The catalog as read, from the first file whose attribute holds a JSON object; else a new one.
  void loadCatalog() {
    // Files whose attribute is not valid JSON, or not a JSON object, are passed over.
    for (const auto& entry : files_) {
      const std::string* text = entry.second.globalAttributes.find(kSourceAttr);
      if (!text) continue;
      JsonValue root;
      try {
        root = readJson(*text);
      } catch (const JsonError&) {
        continue;
      }
      if (!root.isObject()) continue;
      root_ = std::move(root);
      sourceText_ = *text;
      layout_ = layoutOf(sourceText_);
      try {
        // A source-only read is enough for removeDeleted and sourceChanged. The empty name only
        // affects error text, and errors are swallowed here.
        asRead_ = CatalogReader("").read(root_, &src_, /*sourceOnly=*/true);
      } catch (const FormatError&) {
        // The text is still the catalog to patch, but without a model as read nothing is
        // deleted and no source edit is detected.
      }
      if (!asRead_) {
        const JsonValue* source = root_.asObject().find("sourceLanguage");
        if (source && source->isString() && !source->asString().empty()) src_ = source->asString();
        else src_ = files_.empty() ? "en" : files_.keyAt(0);
      }
      return;
    }
    JsonObject catalog;
    // A new catalog takes the model's first locale as its source, or "en" when the model is empty.
    // Members go in the order sourceLanguage, strings, version.
    src_ = files_.empty() ? "en" : files_.keyAt(0);
    catalog.set("sourceLanguage", JsonValue(src_));
    catalog.set("strings", JsonValue(JsonObject()));
    catalog.set("version", JsonValue("1.0"));
    // No text to take a layout from: the standard writer.
    root_ = JsonValue(std::move(catalog));
  }

  // Entries of keys the editor deleted, and localizations of locales it removed. Runs only when
  // the model has the source locale; that locale, as read, holds every key any locale held (by its
  // own text or its localization), so it alone tells which keys the model had.
  void removeDeleted(JsonObject& catalog) {
    // A key is deleted when the source as read held it and no file of the model holds it. Keys the
    // reader skipped, such as empty keys or non-object entries, are never in srcRead_ and so are
    // kept. The strings object is rebuilt, in order, only when something is dropped. Removed
    // locales are those the source-only read listed but the model lacks.
    std::unordered_set<std::string> removedLocales;
    for (const auto& locale : asRead_->keys())
      if (!files_.contains(locale)) removedLocales.insert(locale);
    JsonObject& strings = objectMember(catalog, "strings");
    auto deleted = [&](const std::string& key) {
      if (!srcRead_ || !holds(*srcRead_, key)) return false;
      for (const auto& entry : files_)
        if (holds(entry.second, key)) return false;
      return true;
    };
    std::vector<char> drop(strings.size(), 0);
    bool anyDropped = false;
    for (size_t i = 0; i < strings.size(); ++i)
      if (deleted(strings.keyAt(i))) drop[i] = 1, anyDropped = true;
    if (anyDropped) {
      JsonObject kept;
      kept.reserve(strings.size());
      for (size_t i = 0; i < strings.size(); ++i)
        if (!drop[i]) kept.set(strings.keyAt(i), std::move(strings.valueAt(i)));
      strings = std::move(kept);
    }
    if (removedLocales.empty()) return;
    for (size_t i = 0; i < strings.size(); ++i) {
      if (!strings.valueAt(i).isObject()) continue;
      JsonValue* localizations = strings.valueAt(i).asObject().find("localizations");
      if (!localizations || !localizations->isObject()) continue;
      JsonObject& byLocale = localizations->asObject();
      bool any = false;
      for (const auto& locale : byLocale.keys()) any = any || removedLocales.contains(locale);
      if (!any) continue;
      JsonObject kept;
      for (size_t j = 0; j < byLocale.size(); ++j)
        if (!removedLocales.contains(byLocale.keyAt(j))) kept.set(byLocale.keyAt(j), std::move(byLocale.valueAt(j)));
      byLocale = std::move(kept);
    }
  }

  // True only in review mode with both source files known. A plain key counts only when the source
  // text exists on both sides and differs. A plural key needs plurals on both sides and a
  // different cell text, with "other" standing in for a missing category. A key whose new source
  // metadata resolves to not-for-translation never counts.
  bool sourceChanged(const std::string& key, const std::string* category) const {
    if (!review_ || !srcRead_ || !srcNew_) return false;
    if (!category) {
      const std::string* before = srcRead_->entries.find(key);
      const std::string* after = srcNew_->entries.find(key);
      if (!before || !after || *before == *after) return false;
    } else {
      if (!srcRead_->plurals || !srcRead_->plurals->contains(key) || !srcNew_->plurals ||
          !srcNew_->plurals->contains(key))
        return false;
      if (stringCatalogCellText(srcRead_, key, *category) == stringCatalogCellText(srcNew_, key, *category))
        return false;
    }
    return !resolvesNotForTranslation(srcNew_->metadata.find(key));
  }

  // The state of a unit being written; nothing when the old unit had none.
  std::optional<JsonValue> unitState(const JsonObject* oldUnit, const std::string& text, const JsonValue* modelState,
                                     bool isSource, bool changedSource) const {
    // Worked cases. An old "Hallo" marked translated, written again as "Hallo" after a source
    // change, becomes needs_review. A changed or missing old value becomes translated, or new when
    // the text is empty. An unchanged value keeps the old state as it is.
    const JsonValue* oldValue = oldUnit ? oldUnit->find("value") : nullptr;
    if (oldValue && oldValue->isString() && oldValue->asString() == text) {
      const JsonValue* oldState = oldUnit->find("state");
      // The user marked the unit reviewed.
      if (!isSource && isString(oldState, "needs_review") && isString(modelState, "translated"))
        return JsonValue("translated");
      if (changedSource && !text.empty() &&
          (isString(oldState, "translated") || isString(oldState, "machine_translated")))
        return JsonValue("needs_review");
      if (!oldState) return std::nullopt;
      return *oldState;
    }
    return JsonValue(text.empty() ? "new" : "translated");
  }

  JsonValue unit(const JsonObject* oldUnit, const std::string& text, const JsonValue* modelState, bool isSource,
                 bool changedSource) const {
    std::optional<JsonValue> state = unitState(oldUnit, text, modelState, isSource, changedSource);
    // The drift callback fires whenever the computed state differs from the model's, including
    // when only one of them is absent.
    const bool same = state ? (modelState && *modelState == *state) : !modelState;
    if (!same && options_.onStateDrift) options_.onStateDrift();
    JsonObject u;
    // The whole stringUnit is rebuilt with state then value, so any other members of the old unit
    // are not carried over.
    if (state) u.set("state", std::move(*state));
    u.set("value", JsonValue(text));
    return JsonValue(std::move(u));
  }

  JsonObject& entryFor(JsonObject& strings, const std::string& key) { return objectMember(strings, key); }

  void writeLocale(JsonObject& catalog, const std::string& locale, const LocaleFile& file) {
    const bool isSource = locale == src_;
    // strings_ is set only when this file has something to write. Files with neither entries nor
    // plurals never use it.
    if (!file.entries.empty() || (file.plurals && !file.plurals->empty())) strings_ = &objectMember(catalog, "strings");
    for (size_t i = 0; i < file.entries.size(); ++i) {
      const std::string& key = file.entries.keyAt(i);
      const std::string& text = file.entries.valueAt(i);
      JsonObject& entry = entryFor(*strings_, key);
      // Mirrors the reader's rule that a key without a source localization stands for its own
      // text. For example, source "OK" = "OK" with no "en" localization writes nothing more,
      // though entryFor has already ensured the entry "OK" exists.
      if (isSource && text == key && !objectIn(objectIn(&entry, "localizations"), locale)) continue;
      // Missing containers are created. Only "stringUnit" is replaced, so other members of the
      // localization, such as variations, stay.
      JsonObject& localization = objectMember(objectMember(entry, "localizations"), locale);
      const KeyMetadata* meta = file.metadata.find(key);
      const JsonValue* modelState = meta ? meta->find("x-xcstrings-state") : nullptr;
      localization.set("stringUnit", unit(objectIn(&localization, "stringUnit"), text, modelState, isSource,
                                          sourceChanged(key, nullptr)));
    }
    if (!file.plurals) return;
    for (size_t i = 0; i < file.plurals->size(); ++i) {
      const std::string& key = file.plurals->keyAt(i);
      const PluralForms& forms = file.plurals->valueAt(i);
      // The plural object is rebuilt from the model's forms, so categories no longer in the model
      // disappear. Old units are looked up per category only to carry their state through
      // unitState.
      JsonObject& localization = objectMember(objectMember(entryFor(*strings_, key), "localizations"), locale);
      JsonObject& variations = objectMember(localization, "variations");
      const JsonObject* oldPlural = objectIn(&variations, "plural");
      const KeyMetadata* meta = file.metadata.find(key);
      const JsonValue* states = meta ? meta->find("x-xcstrings-plural-state") : nullptr;
      const JsonObject* modelStates = states && states->isObject() ? &states->asObject() : nullptr;
      JsonObject plural;
      for (size_t j = 0; j < forms.size(); ++j) {
        const std::string& category = forms.keyAt(j);
        const JsonObject* oldUnit = objectIn(objectIn(oldPlural, category), "stringUnit");
        JsonObject variation;
        variation.set("stringUnit", unit(oldUnit, forms.valueAt(j), modelStates ? modelStates->find(category) : nullptr,
                                         isSource, sourceChanged(key, &category)));
        plural.set(category, JsonValue(std::move(variation)));
      }
      // Other variation kinds beside "plural" in the same "variations" object are left in place.
      variations.set("plural", JsonValue(std::move(plural)));
    }
  }

  // Comments and the not-for-translation flag come from the source locale's metadata.
  void writeSourceAttributes(JsonObject& catalog) {
    // Only keys with source metadata and an existing object entry are touched. An existing comment
    // or shouldTranslate is removed only when it has the form this code would write: a non-empty
    // string, or false. Other shapes are left alone.
    JsonValue* stringsValue = catalog.find("strings");
    if (!stringsValue || !stringsValue->isObject()) return;
    JsonObject& strings = stringsValue->asObject();
    const auto& metadata = srcNew_->metadata;
    for (size_t i = 0; i < metadata.size(); ++i) {
      JsonValue* entryValue = strings.find(metadata.keyAt(i));
      if (!entryValue || !entryValue->isObject()) continue;
      JsonObject& entry = entryValue->asObject();
      const KeyMetadata& meta = metadata.valueAt(i);
      const JsonValue* description = meta.find("description");
      if (description && description->isString() && !description->asString().empty()) {
        entry.set("comment", *description);
      } else {
        const JsonValue* comment = entry.find("comment");
        if (comment && comment->isString() && !comment->asString().empty()) entry.erase("comment");
      }
      if (resolvesNotForTranslation(&meta)) {
        entry.set("shouldTranslate", JsonValue(false));
      } else {
        const JsonValue* flag = entry.find("shouldTranslate");
        if (flag && flag->isBool() && !flag->asBool()) entry.erase("shouldTranslate");
      }
    }
  }

  // Both are references, so the writer must not outlive the map and options it was built with.
  const LocaleFileMap& files_;
  const MultiLocaleSerializeOptions& options_;
  JsonValue root_;
  // Views the attribute string owned by files_, which stays alive for the whole write.
  std::string_view sourceText_;
  Layout layout_;
  std::string src_;
  std::optional<LocaleFileMap> asRead_;
  const LocaleFile* srcNew_ = nullptr;
  const LocaleFile* srcRead_ = nullptr;
  bool review_ = false;
  // Points into root_, set by writeLocale once a locale has entries or plurals.
  JsonObject* strings_ = nullptr;
};

}  // namespace

// The catalog holds every locale in one file, so the single-locale operations always throw.
LocaleFile StringCatalogAdapter::parse(std::string_view, std::string_view) const {
  throw FormatError(multiLocaleErrorText());
}

std::string StringCatalogAdapter::serialize(const LocaleFile&) const { throw FormatError(multiLocaleErrorText()); }

std::string StringCatalogAdapter::createEmptyFile(std::string_view, const std::vector<std::string>&) const {
  throw FormatError(multiLocaleErrorText());
}

// Malformed JSON becomes a FormatError naming the file. The full text is kept on the source
// locale's file so that serializeMultiLocale can patch it rather than write a new catalog.
LocaleFileMap StringCatalogAdapter::parseMultiLocale(std::string_view text, std::string_view fileName) const {
  JsonValue root;
  try {
    root = readJson(text);
  } catch (const JsonError& e) {
    throw FormatError("Invalid JSON in .xcstrings catalog \"" + std::string(fileName) + "\": " + e.what());
  }
  std::string source;
  LocaleFileMap files = CatalogReader(fileName).read(root, &source);
  files.at(source).globalAttributes.set(kSourceAttr, std::string(text));
  return files;
}

std::string StringCatalogAdapter::serializeMultiLocale(const LocaleFileMap& files,
                                                       const MultiLocaleSerializeOptions& options) const {
  return CatalogWriter(files, options).write();
}

// Returns the first locale, in map order, whose file carries the catalog text, which
// parseMultiLocale puts on the source locale.
std::optional<std::string> stringCatalogSourceLocale(const LocaleFileMap& files) {
  for (size_t i = 0; i < files.size(); ++i)
    if (files.valueAt(i).globalAttributes.contains(kSourceAttr)) return files.keyAt(i);
  return std::nullopt;
}

// Missing files, keys and forms all yield "", so an absent cell and an empty one compare equal. A
// missing plural category falls back to "other": with forms {one: "1 item", other: "%d items"},
// "few" gives "%d items".
std::string stringCatalogCellText(const LocaleFile* file, std::string_view key, std::optional<std::string_view> category) {
  if (!file) return "";
  if (!category) {
    const std::string* text = file->entries.find(key);
    return text ? *text : "";
  }
  const PluralForms* forms = file->plurals ? file->plurals->find(key) : nullptr;
  if (!forms) return "";
  if (const std::string* form = forms->find(*category)) return *form;
  if (const std::string* other = forms->find("other")) return *other;
  return "";
}

}  // namespace quillet
