/*
 * Applies edits to the open catalog held in EditorState: adding, removing, renaming and converting
 * keys, changing translations and metadata, adding and removing locales, and tracking what a later
 * save must write. A typical edit first calls remember to keep each cell's content from before its
 * first change, then changes the Project's locale files in place, then calls touch to bump version
 * counters and note which files changed, and markDirty to queue the locale for saving. Translation
 * edits in non-base locales also record per-cell stamp intents by comparing the stamp cells' text
 * before and after. markClean, setProject and closeProject clear this bookkeeping.
 */
#include "app/catalog_ops.hpp"

#include <algorithm>

#include "core/locale.hpp"
#include "core/message.hpp"
#include "core/profile.hpp"
#include "core/quote.hpp"
#include "core/text.hpp"
#include "formats/arb.hpp"
#include "project/discovery.hpp"

namespace quillet::app {

namespace {

// Returns every per-edit and save field to its starting value, with saveStatus "saved". It also
// bumps catalogVersion and projectGeneration, so they differ from any value seen for the previous
// project.
void resetEditing(EditorState& s) {
  s.activeKey.reset();
  s.metadataSheetKey.reset();
  s.dirtyLocales.clear();
  s.dirtyTriggers.clear();
  s.loadIssues.clear();
  s.saveConflict.reset();
  s.lockHolder.reset();
  s.lockReclaimed.reset();
  s.saveStatus = "saved";
  s.saveRefusal.reset();
  s.lastSavedAt.reset();
  s.waitingForLock = false;
  s.localeVersions.clear();
  s.touchedFiles.clear();
  s.savedCells.clear();
  s.changedKeys.clear();
  s.stampIntents.clear();
  s.stampRenames.clear();
  s.keysReset = true;
  ++s.catalogVersion;
  ++s.projectGeneration;
}

// The translations of a key's stamp cells in one locale, by quantity ("" for the singular cell).
using CellTexts = std::map<std::string, std::pair<std::optional<std::string>, std::string>>;  // → (quantity, text)
// Empty for the base locale or when no project is open; otherwise each stamp cell of the key is
// stored under its quantity, with "" standing for a cell without one.
CellTexts cellTexts(const EditorState& s, const std::string& locale, const std::string& key) {
  CellTexts out;
  if (!s.project || locale == s.project->baseLocale) return out;
  static const Stamps none;
  keyStampCells(*s.project, none, nullptr, key, locale, [&](const StampCell& c) {
    out[c.quantity.value_or("")] = {c.quantity, c.targetValue};
  });
  return out;
}

// Records the stamp intents of an edit of `keys` in `locale`, given their cells' texts before it.
void recordIntents(EditorState& s, const std::string& locale, const std::map<std::string, CellTexts>& before,
                   const std::string& trigger) {
  // Base-locale edits record no intents, matching cellTexts, which captures nothing there.
  if (!s.project || locale == s.project->baseLocale) return;
  static const Stamps none;
  const bool carrying = trigger == "autofix";
  for (const auto& item : before) {
    const std::string& key = item.first;
    const CellTexts& was = item.second;
    std::set<std::string> present;
    keyStampCells(*s.project, none, nullptr, key, locale, [&](const StampCell& c) {
      const std::string q = c.quantity.value_or("");
      present.insert(q);
      auto old = was.find(q);
      const std::string previous = old == was.end() ? std::string() : old->second.second;
      // A cell whose text is unchanged keeps whatever intent it already had; a cell with no
      // earlier text is always recorded.
      if (old != was.end() && previous == c.targetValue) return;
      IntentCell id{locale, key, c.quantity};
      auto it = s.stampIntents.find(id);
      StampIntent next;
      // An autofix edit gives "carry" unless the cell already holds a "stamp" intent, which it
      // keeps as "stamp"; any other trigger gives "stamp". For example, autofix on a fresh cell
      // gives carry, and a manual edit after that gives stamp.
      next.op = carrying && !(it != s.stampIntents.end() && it->second.op == "stamp") ? "carry" : "stamp";
      next.value = c.targetValue;
      // An existing intent keeps its earlier before text, so repeated edits still point back to
      // the text before the first one.
      next.before = it != s.stampIntents.end() ? it->second.before : previous;
      // A carry over an existing intent keeps the base text from that earlier edit; otherwise the
      // base is the cell's current source text.
      next.baseAtEdit = carrying && it != s.stampIntents.end() ? it->second.baseAtEdit : c.sourceValue;
      s.stampIntents[id] = std::move(next);
    });
    // A cell that no longer exists loses its intent.
    for (auto it = s.stampIntents.begin(); it != s.stampIntents.end();) {
      if (it->first.locale == locale && it->first.key == key && !present.contains(it->first.quantity.value_or("")))
        it = s.stampIntents.erase(it);
      else
        ++it;
    }
  }
}

// Drops the key's intents in every locale; callers use it before they restructure, rename-check or
// remove the key.
void dropKeyIntents(EditorState& s, const std::string& key) {
  std::erase_if(s.stampIntents, [&](const auto& item) { return item.first.key == key; });
}

// Requires an open project. An empty s.format passes no format, so profileFor decides from the
// project's jsonDialect alone.
const FormatProfile& profileOf(const EditorState& s) {
  const Project& p = *s.project;
  return profileFor(s.format.empty() ? std::nullopt : std::optional<std::string>(s.format), p.jsonDialect);
}

// Yields an empty std::function when the profile defines no ordinal rule, which callers turn into
// a null pointer for syncOrdinalFlag.
std::function<bool(std::string_view)> ordinalRule(const EditorState& s) {
  const FormatProfile& profile = profileOf(s);
  if (!profile.ordinalPluralKey) return nullptr;
  return profile.ordinalPluralKey;
}

// The origin that holds `key` in `locale` within a multi-origin project, or nothing when that is
// not known (a single-origin project has one file per locale).
std::optional<std::string> originOf(const Project& p, const std::string& locale, const std::string& key) {
  // Also yields nothing when the key's recorded origin is not among the locale's own files.
  if (!p.multiOrigin()) return std::nullopt;
  const std::string* origin = p.keyOriginPath.find(key);
  if (!origin) return std::nullopt;
  const auto* byOrigin = p.filesByOrigin.find(locale);
  if (!byOrigin || !byOrigin->contains(*origin)) return std::nullopt;
  return *origin;
}

// Records that `locale` changed at `keys`, and which of its files the change touched.
void touch(EditorState& s, const std::string& locale, const std::vector<std::string>& keys, bool wholeLocale = false) {
  // Every call bumps catalogVersion and the locale's version, even with no keys.
  ++s.catalogVersion;
  ++s.localeVersions[locale];
  for (const auto& k : keys) s.changedKeys.insert(k);
  // A touchedFiles entry holding no set means every file of the locale must be written; a set
  // lists only the origins that changed.
  auto [it, inserted] = s.touchedFiles.try_emplace(locale, std::set<std::string>{});
  // Once widened to every file, the entry never narrows again until markClean or removeLocale
  // erases it.
  if (!it->second) return;  // already "every file"
  if (wholeLocale || !s.project->multiOrigin()) {
    it->second.reset();
    return;
  }
  for (const auto& k : keys) {
    auto origin = originOf(*s.project, locale, k);
    // One key with an unknown origin widens the whole entry. For example, keys a (origin x) then b
    // (unknown) first add x, then reset to every file.
    if (!origin) {
      it->second.reset();
      return;
    }
    it->second->insert(*origin);
  }
}

// Keeps what the cell held before its first edit since the locale was last saved. Call before
// changing it.
void remember(EditorState& s, const std::string& locale, const std::string& key) {
  // Does nothing when the locale has no file. Only the first call per key since the last markClean
  // stores content, so the saved cell stays the pre-edit one.
  const LocaleFile* file = s.project ? s.project->files.find(locale) : nullptr;
  if (!file) return;
  auto& cells = s.savedCells[locale];
  if (!cells.contains(key)) cells.emplace(key, cellContentOf(*file, key));
}

void markDirty(EditorState& s, const std::string& locale, const std::string& trigger) {
  s.dirtyLocales.insert(locale);
  // Keeps the first non-manual trigger per locale. For example, an autofix edit followed by a
  // manual one leaves "autofix"; a manual edit alone records no trigger.
  if (trigger != "manual" && !s.dirtyTriggers.contains(locale)) s.dirtyTriggers[locale] = trigger;
  s.saveStatus = "saving";
}

void recomputeKeys(EditorState& s) {
  // keyExists binary-searches allKeys with utf16Less, so the recomputed list must come back in
  // that order.
  s.project->allKeys = computeAllKeys(s.project->files);
  s.keysReset = true;
}

// Does nothing when the key or attribute is absent, and removes the key's metadata entirely once
// it becomes empty, so no empty object is left behind.
void dropMetadataAttribute(LocaleFile& file, const std::string& key, std::string_view attribute) {
  KeyMetadata* meta = file.metadata.find(key);
  if (!meta || !meta->erase(attribute)) return;
  if (meta->empty()) file.metadata.erase(key);
}

// Only files that track their key order are changed, and keys already listed stay where they are.
void placeKeys(EditorState& s, const std::string& locale, const std::vector<std::string>& keys) {
  Project& p = *s.project;
  LocaleFile& file = p.files.at(locale);
  if (!file.keyOrder) return;
  std::vector<std::string> missing;
  for (const auto& k : keys)
    if (std::find(file.keyOrder->begin(), file.keyOrder->end(), k) == file.keyOrder->end()) missing.push_back(k);
  if (missing.empty()) return;
  const LocaleFile* base = locale == p.baseLocale ? nullptr : p.files.find(p.baseLocale);
  // Missing keys are placed relative to the base file's order (no base for the base locale
  // itself); when placeNewKeys gives nothing, they are appended in the given order.
  if (auto placed = placeNewKeys(file, base, missing)) {
    file.keyOrder = std::move(placed->keyOrder);
    if (placed->blankLinesBefore) file.blankLinesBefore = std::move(placed->blankLinesBefore);
  } else {
    for (auto& k : missing) file.keyOrder->push_back(k);
  }
}

template <class V>
bool renameIn(OrderedMap<V>& map, const std::string& from, const std::string& to) {
  if (!map.contains(from)) return false;
  OrderedMap<V> out;
  out.reserve(map.size());
  for (auto&& [k, v] : map) out.set(k == from ? to : k, std::move(v));
  map = std::move(out);
  return true;
}

// The form names the base locale's plural keys of kind "plural" use, in first-seen order.
std::vector<std::string> baseFormNames(const Project& p) {
  std::vector<std::string> names;
  const LocaleFile* base = p.files.find(p.baseLocale);
  if (!base || !base->plurals) return names;
  for (const auto& [key, forms] : *base->plurals) {
    if (pluralKind(base->metadata.find(key)) != "plural") continue;
    for (const auto& [name, text] : forms)
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

bool isPluralKey(const LocaleFile& file, const std::string& key) { return file.plurals && file.plurals->contains(key); }

}  // namespace

// Returns false when no project is open, when the locale is the base one, or when the cell is not
// found. A missing seenBase or seenTranslation defaults to the cell's current text.
bool acceptStamp(EditorState& s, const std::string& key, const std::string& locale,
                 const std::optional<std::string>& quantity, const std::optional<std::string>& seenBase,
                 const std::optional<std::string>& seenTranslation) {
  if (!s.project || locale == s.project->baseLocale) return false;
  static const Stamps none;
  auto cell = findStampCell(*s.project, none, nullptr, key, locale, quantity);
  if (!cell) return false;
  const std::string base = seenBase.value_or(cell->sourceValue);
  const std::string translation = seenTranslation.value_or(cell->targetValue);
  IntentCell id{locale, key, quantity};
  auto it = s.stampIntents.find(id);
  // Refuses when a pending "stamp" intent exists and the caller saw different text than the cell
  // now holds, meaning the cell was edited after the caller looked.
  if (it != s.stampIntents.end() && it->second.op == "stamp" &&
      (base != cell->sourceValue || translation != cell->targetValue))
    return false;
  // The accept keeps the earlier intent's before text when one exists, and otherwise the cell's
  // current translation.
  StampIntent accept{"accept", translation, it != s.stampIntents.end() ? it->second.before : cell->targetValue, base};
  s.stampIntents[id] = std::move(accept);
  // Only sets the status and counts the request; no locale is marked dirty.
  ++s.acceptRequests;
  s.saveStatus = "saving";
  return true;
}

// Intents equal to what was taken are erased. One that changed in the meantime stays, with its
// before set to the text that landed.
void consumeStampIntents(EditorState& s, const std::vector<LandedIntent>& taken) {
  for (const auto& t : taken) {
    auto it = s.stampIntents.find(t.cell);
    if (it == s.stampIntents.end()) continue;
    if (it->second == t.intent) s.stampIntents.erase(it);
    else it->second.before = t.landed;
  }
}

void dropStampIntents(EditorState& s) { s.stampIntents.clear(); }

// Drops the oldest renames first and clamps the count to the list size; for example, a count of 5
// with 3 pending clears all of them.
void consumeStampRenames(EditorState& s, size_t count) {
  count = std::min(count, s.stampRenames.size());
  s.stampRenames.erase(s.stampRenames.begin(), s.stampRenames.begin() + static_cast<std::ptrdiff_t>(count));
}

// allKeys must be sorted by utf16Less for this search to be right.
bool keyExists(const Project& p, const std::string& key) {
  return std::binary_search(p.allKeys.begin(), p.allKeys.end(), key,
                            [](const std::string& a, const std::string& b) { return utf16Less(a, b); });
}

bool isRegionalLocale(const Project& project, const std::string& locale) {
  return parentLocale(project, locale).has_value();
}

// Only checked when the format reads dotted keys as paths. For example, "a.b" collides with an
// existing "a", but "ab" does not, because the character after the prefix must be a dot. except
// skips the key being renamed, and the result is the message to show.
std::optional<std::string> dottedKeyCollision(const EditorState& s, const std::string& key,
                                              const std::optional<std::string>& except) {
  if (!s.project || !profileOf(s).dottedKeysArePaths) return std::nullopt;
  for (const auto& other : s.project->allKeys) {
    if (except && other == *except) continue;
    if (other == key) continue;
    bool newUnderOther = key.size() > other.size() && key.compare(0, other.size(), other) == 0 && key[other.size()] == '.';
    bool otherUnderNew = other.size() > key.size() && other.compare(0, key.size(), key) == 0 && other[key.size()] == '.';
    if (newUnderOther || otherUnderNew)
      return quoteValue(key) + " would collide with " + quoteValue(other) +
             ": i18next reads a dotted name as a path, so one name cannot be both a value and a group of other keys.";
  }
  return std::nullopt;
}

// Installs the project, then resets all editing state for it.
void setProject(EditorState& s, Project project, std::optional<std::string> detectedType, std::string format) {
  s.project = std::move(project);
  s.detectedProjectType = std::move(detectedType);
  s.format = std::move(format);
  resetEditing(s);
}

void closeProject(EditorState& s) {
  resetEditing(s);
  s.sourceStamps = false;
  // The new view's generation is one above the old one, so it differs from any earlier value.
  StampsView off;
  off.generation = s.stampsView.generation + 1;
  s.stampsView = std::move(off);
  s.project.reset();
  s.detectedProjectType.reset();
  s.loadErrors.clear();
  s.format.clear();
}

void updateTranslation(EditorState& s, const std::string& locale, const std::string& key, const std::string& value,
                       const std::string& trigger) {
  applyTranslations(s, locale, {KeyValue{key, value}}, trigger);
}

// Does nothing without an open project, with no pairs, or when the locale has no file.
void applyTranslations(EditorState& s, const std::string& locale, const std::vector<KeyValue>& pairs,
                       const std::string& trigger) {
  if (pairs.empty() || !s.project) return;
  Project& p = *s.project;
  LocaleFile* file = p.files.find(locale);
  if (!file) return;
  const bool regional = isRegionalLocale(p, locale);
  const IcuOptions icu = icuOptionsForArb(escapingOfProject(p).useEscaping);
  std::map<std::string, CellTexts> before;
  // Cell texts are captured for every key before any change, so recordIntents can compare against
  // them afterwards.
  if (locale != p.baseLocale)
    for (const auto& [key, value] : pairs) before.try_emplace(key, cellTexts(s, locale, key));
  for (const auto& [key, value] : pairs) remember(s, locale, key);
  std::vector<std::string> changed;
  for (const auto& [key, value] : pairs) {
    // In a regional locale an empty value deletes the key so it falls back to the parent; it
    // counts as changed only if something was removed.
    if (regional && value.empty()) {
      bool had = file->entries.erase(key);
      if (file->plurals && file->plurals->erase(key)) had = true;
      if (had) changed.push_back(key);
      continue;
    }
    // A value that is a whole ICU plural message is stored as plural forms, with its variable in
    // metadata and the raw text as its plural source. It is skipped when the same forms and source
    // are already stored.
    if (auto whole = wholeMessagePlural(value, icu)) {
      bool same = !file->entries.contains(key) && file->plurals && file->plurals->find(key) &&
                  *file->plurals->find(key) == whole->forms && file->pluralSources &&
                  file->pluralSources->find(key) && *file->pluralSources->find(key) == value;
      if (same) continue;
      file->entries.erase(key);
      if (!file->plurals) file->plurals.emplace();
      file->plurals->set(key, std::move(whole->forms));
      file->metadata[key].set("x-icu-variable", JsonValue(whole->variable));
      if (!file->pluralSources) file->pluralSources.emplace();
      file->pluralSources->set(key, value);
      changed.push_back(key);
      continue;
    }
    // A plain value is skipped only if it equals the entry and the key is not plural. Otherwise it
    // replaces any plural forms, source and x-icu-variable.
    const std::string* current = file->entries.find(key);
    bool wasPlural = file->plurals && file->plurals->contains(key);
    if (current && *current == value && !wasPlural) continue;
    if (file->plurals) file->plurals->erase(key);
    if (file->pluralSources) file->pluralSources->erase(key);
    file->entries.set(key, value);
    dropMetadataAttribute(*file, key, "x-icu-variable");
    changed.push_back(key);
  }
  // With nothing changed there is no version bump, no dirty mark and no intent.
  if (changed.empty()) return;
  placeKeys(s, locale, changed);
  touch(s, locale, changed);
  markDirty(s, locale, trigger);
  // Intents are recorded only for keys that really changed.
  std::erase_if(before, [&](const auto& item) { return std::find(changed.begin(), changed.end(), item.first) == changed.end(); });
  recordIntents(s, locale, before, trigger);
}

// Sets one quantity and makes the key plural in this locale, dropping any plain entry. An
// unchanged value with no plain entry returns without marking anything.
void updatePluralTranslation(EditorState& s, const std::string& locale, const std::string& key,
                             const std::string& quantity, const std::string& value, const std::string& trigger) {
  if (!s.project) return;
  Project& p = *s.project;
  LocaleFile* file = p.files.find(locale);
  if (!file) return;
  std::map<std::string, CellTexts> before{{key, cellTexts(s, locale, key)}};
  remember(s, locale, key);
  if (!file->plurals) file->plurals.emplace();
  PluralForms& forms = (*file->plurals)[key];
  const std::string* current = forms.find(quantity);
  if (current && *current == value && !file->entries.contains(key)) return;
  forms.set(quantity, value);
  file->entries.erase(key);
  const KeyMetadata* own = file->metadata.find(key);
  const LocaleFile* base = p.files.find(p.baseLocale);
  const KeyMetadata* baseMeta = base ? base->metadata.find(key) : nullptr;
  // x-icu-variable is set only when inheritedPluralVariable derives one from the key's own or base
  // metadata.
  if (auto inherited = inheritedPluralVariable(own, baseMeta)) file->metadata[key].set("x-icu-variable", JsonValue(*inherited));
  placeKeys(s, locale, {key});
  touch(s, locale, {key});
  markDirty(s, locale, trigger);
  recordIntents(s, locale, before, trigger);
}

// Does nothing unless the key has that quantity, and always counts as a manual edit.
void removePluralQuantity(EditorState& s, const std::string& locale, const std::string& key,
                          const std::string& quantity) {
  if (!s.project) return;
  LocaleFile* file = s.project->files.find(locale);
  if (!file || !file->plurals) return;
  PluralForms* forms = file->plurals->find(key);
  if (!forms || !forms->contains(quantity)) return;
  std::map<std::string, CellTexts> before{{key, cellTexts(s, locale, key)}};
  remember(s, locale, key);
  forms->erase(quantity);
  touch(s, locale, {key});
  markDirty(s, locale, "manual");
  recordIntents(s, locale, before, "manual");
}

namespace {

// ok tells success apart from the result. A single-origin project uses the key as given. A
// multi-origin one needs a known origin and prepends its prefix; for example, prefix "auth." and
// key "login" give "auth.login". A failure is logged when a log is given.
std::optional<std::string> mergedKeyFor(EditorState& s, const std::string& key, const std::optional<std::string>& origin,
                                        const OpsLog& log, bool& ok) {
  ok = false;
  const Project& p = *s.project;
  if (!p.multiOrigin()) {
    ok = true;
    return key;
  }
  if (!origin) {
    if (log) log("addKey: multi-origin project requires an origin option — no-op. Pass { origin } from the call site.");
    return std::nullopt;
  }
  const std::string* prefix = p.originPrefixes.find(*origin);
  if (!prefix) {
    if (log) log("addKey: unknown origin \"" + *origin + "\" — expected one of " + join(p.originPrefixes.keys(), ", "));
    return std::nullopt;
  }
  ok = true;
  return *prefix + key;
}

// Returns a message only for a dotted-key collision. A failed origin lookup or an existing key
// returns nothing and changes nothing.
std::optional<std::string> addKeyWith(EditorState& s, const std::string& key, const std::optional<std::string>& origin,
                                      const OpsLog& log, bool plural) {
  if (!s.project) return std::nullopt;
  bool ok = false;
  auto merged = mergedKeyFor(s, key, origin, log, ok);
  if (!ok) return std::nullopt;
  if (auto refusal = dottedKeyCollision(s, *merged)) return refusal;
  Project& p = *s.project;
  if (keyExists(p, *merged)) return std::nullopt;
  std::vector<std::string> forms;
  if (plural) {
    forms = baseFormNames(p);
    // Without base plural forms to copy, a new plural key gets one and other.
    if (forms.empty()) forms = {"one", "other"};
  }
  auto ordinal = ordinalRule(s);
  // The origin is present here, because mergedKeyFor succeeds for a multi-origin project only when
  // it is given.
  if (p.multiOrigin()) p.keyOriginPath.set(*merged, *origin);
  for (auto&& [locale, file] : p.files) {
    // Regional locales get no copy, so they keep falling back to their parent.
    if (isRegionalLocale(p, locale)) continue;
    remember(s, locale, *merged);
    if (plural) {
      if (!file.plurals) file.plurals.emplace();
      PluralForms f;
      for (const auto& name : forms) f.set(name, "");
      file.plurals->set(*merged, std::move(f));
      syncOrdinalFlag(file, *merged, true, ordinal ? &ordinal : nullptr);
    } else {
      file.entries.set(*merged, "");
    }
    // The key is appended at the end of each ordered file instead of going through placeKeys.
    if (file.keyOrder) file.keyOrder->push_back(*merged);
    touch(s, locale, {*merged});
    markDirty(s, locale, "manual");
  }
  recomputeKeys(s);
  // The new key becomes the active one even when it is plural.
  s.activeKey = *merged;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> addKey(EditorState& s, const std::string& key, const std::optional<std::string>& origin,
                                  const OpsLog& log) {
  return addKeyWith(s, key, origin, log, false);
}

std::optional<std::string> addPluralKey(EditorState& s, const std::string& key,
                                        const std::optional<std::string>& origin, const OpsLog& log) {
  return addKeyWith(s, key, origin, log, true);
}

// Only for an existing key that is not already plural in the base. Each locale holding the key,
// and each non-regional one, gets forms with the old text in other and an empty one. For example,
// "5 files" becomes {one: "", other: "5 files"}. Plural forms a locale already holds are kept.
void convertKeyToPlural(EditorState& s, const std::string& key) {
  if (!s.project) return;
  Project& p = *s.project;
  if (!keyExists(p, key)) return;
  const LocaleFile* base = p.files.find(p.baseLocale);
  if (base && isPluralKey(*base, key)) return;
  dropKeyIntents(s, key);
  auto ordinal = ordinalRule(s);
  for (auto&& [locale, file] : p.files) {
    const bool has = file.entries.contains(key) || isPluralKey(file, key);
    if (isRegionalLocale(p, locale) && !has) continue;
    remember(s, locale, key);
    std::string old = file.entries.contains(key) ? file.entries.at(key) : std::string();
    file.entries.erase(key);
    if (!file.plurals) file.plurals.emplace();
    if (!file.plurals->contains(key)) {
      PluralForms f;
      f.set("one", "");
      f.set("other", old);
      file.plurals->set(key, std::move(f));
    }
    syncOrdinalFlag(file, key, true, ordinal ? &ordinal : nullptr);
    touch(s, locale, {key});
    markDirty(s, locale, "manual");
  }
}

// Only for base keys of kind "plural". The other form becomes the plain entry, or an empty string
// when it is missing, and every other form is dropped.
void convertKeyFromPlural(EditorState& s, const std::string& key) {
  if (!s.project) return;
  Project& p = *s.project;
  const LocaleFile* base = p.files.find(p.baseLocale);
  if (!base || !isPluralKey(*base, key) || pluralKind(base->metadata.find(key)) != "plural") return;
  dropKeyIntents(s, key);
  auto ordinal = ordinalRule(s);
  for (auto&& [locale, file] : p.files) {
    const bool has = file.entries.contains(key) || isPluralKey(file, key);
    if (isRegionalLocale(p, locale) && !has) continue;
    remember(s, locale, key);
    std::string other;
    if (file.plurals)
      if (const PluralForms* forms = file.plurals->find(key))
        if (const std::string* o = forms->find("other")) other = *o;
    file.entries.set(key, other);
    if (file.plurals) file.plurals->erase(key);
    syncOrdinalFlag(file, key, false, ordinal ? &ordinal : nullptr);
    touch(s, locale, {key});
    markDirty(s, locale, "manual");
  }
}

// The key's position is taken before removal, and every locale is touched, regional ones included.
void removeKey(EditorState& s, const std::string& key) {
  if (!s.project) return;
  Project& p = *s.project;
  auto at = std::find(p.allKeys.begin(), p.allKeys.end(), key);
  if (at == p.allKeys.end()) return;
  const size_t position = static_cast<size_t>(at - p.allKeys.begin());
  dropKeyIntents(s, key);
  for (auto&& [locale, file] : p.files) {
    remember(s, locale, key);
    file.entries.erase(key);
    if (file.plurals) file.plurals->erase(key);
    file.metadata.erase(key);
    if (file.pluralSources) file.pluralSources->erase(key);
    if (file.keyOrder) std::erase(*file.keyOrder, key);
    touch(s, locale, {key});
    markDirty(s, locale, "manual");
  }
  recomputeKeys(s);
  // After the recompute, the active key moves to the key now at the old position, else to the last
  // key, else to none. For example, in [a,b,c] removing b selects c, and removing c selects b.
  if (s.activeKey == key) {
    if (position < p.allKeys.size())
      s.activeKey = p.allKeys[position];
    else if (!p.allKeys.empty())
      s.activeKey = p.allKeys.back();
    else
      s.activeKey.reset();
  }
  if (s.metadataSheetKey == key) s.metadataSheetKey.reset();
}

// Returns nothing and changes nothing when the old key is missing or the new one exists; only a
// dotted-key collision, ignoring the old key, returns a message.
std::optional<std::string> renameKey(EditorState& s, const std::string& oldKey, const std::string& newKey) {
  if (!s.project) return std::nullopt;
  Project& p = *s.project;
  if (!keyExists(p, oldKey) || keyExists(p, newKey)) return std::nullopt;
  if (auto refusal = dottedKeyCollision(s, newKey, oldKey)) return refusal;
  auto ordinal = ordinalRule(s);
  for (auto&& [locale, file] : p.files) {
    // Both names are remembered, so the save knows the old cell's content and that the new one
    // started empty.
    remember(s, locale, oldKey);
    remember(s, locale, newKey);
    renameIn(file.entries, oldKey, newKey);
    renameIn(file.metadata, oldKey, newKey);
    if (file.plurals) renameIn(*file.plurals, oldKey, newKey);
    if (file.pluralSources) renameIn(*file.pluralSources, oldKey, newKey);
    if (file.keyOrder) std::replace(file.keyOrder->begin(), file.keyOrder->end(), oldKey, newKey);
    if (file.blankLinesBefore) {
      renameIn(*file.blankLinesBefore, oldKey, newKey);
      // Blank-line entries are kept both under the key and under its "@" metadata name, so both
      // are renamed.
      renameIn(*file.blankLinesBefore, "@" + oldKey, "@" + newKey);
    }
    syncOrdinalFlag(file, newKey, isPluralKey(file, newKey), ordinal ? &ordinal : nullptr);
    touch(s, locale, {oldKey, newKey});
    markDirty(s, locale, "manual");
  }
  if (p.multiOrigin()) renameIn(p.keyOriginPath, oldKey, newKey);
  std::map<IntentCell, StampIntent> moved;
  for (auto it = s.stampIntents.begin(); it != s.stampIntents.end();) {
    if (it->first.key == oldKey) {
      // Moved intents are gathered aside and inserted after the loop, so the map only loses
      // entries while it is being walked.
      moved[IntentCell{it->first.locale, newKey, it->first.quantity}] = std::move(it->second);
      it = s.stampIntents.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [cell, intent] : moved) s.stampIntents[cell] = std::move(intent);
  // Renames queue in order until consumeStampRenames drops them from the front.
  s.stampRenames.emplace_back(oldKey, newKey);
  recomputeKeys(s);
  if (s.activeKey == oldKey) s.activeKey = newKey;
  if (s.metadataSheetKey == oldKey) s.metadataSheetKey = newKey;
  return std::nullopt;
}

// Attributes in partial overwrite those of the base metadata, and the rest are kept, so attributes
// cannot be removed this way.
void updateKeyMetadata(EditorState& s, const std::string& key, const KeyMetadata& partial) {
  if (!s.project) return;
  LocaleFile* base = s.project->files.find(s.project->baseLocale);
  if (!base) return;
  KeyMetadata merged = base->metadata.contains(key) ? base->metadata.at(key) : KeyMetadata{};
  for (const auto& [name, value] : partial) merged.set(name, value);
  setKeyMetadata(s, key, merged);
}

// Replaces the key's whole metadata in the base locale only; equal metadata changes nothing.
void setKeyMetadata(EditorState& s, const std::string& key, const KeyMetadata& metadata) {
  if (!s.project) return;
  const std::string baseLocale = s.project->baseLocale;
  LocaleFile* base = s.project->files.find(baseLocale);
  if (!base) return;
  const KeyMetadata* current = base->metadata.find(key);
  if (current && *current == metadata) return;
  remember(s, baseLocale, key);
  base->metadata.set(key, metadata);
  touch(s, baseLocale, {key});
  markDirty(s, baseLocale, "manual");
}

// Does nothing for an existing locale.
void addLocale(EditorState& s, const std::string& locale, const std::optional<std::vector<std::string>>& origins,
               const OpsLog& log) {
  if (!s.project) return;
  Project& p = *s.project;
  if (p.files.contains(locale)) return;
  // A single-origin locale gets a new file named by newLocaleFileName, carrying @@locale and an
  // empty entry for each key not excluded from translation.
  if (!p.multiOrigin()) {
    LocaleFile file;
    file.locale = locale;
    file.globalAttributes.set("@@locale", locale);
    if (!isRegionalLocale(p, locale)) {
      // Regional locales fall back to their parent, so they start empty.
      const LocaleFile* base = p.files.find(p.baseLocale);
      for (const auto& key : p.allKeys) {
        const KeyMetadata* meta = base ? base->metadata.find(key) : nullptr;
        if (!excludedFromTranslation(meta, nullptr)) file.entries.set(key, "");
      }
    }
    std::string path = newLocaleFileName(p.filePaths, locale);
    p.files.set(locale, std::move(file));
    p.filePaths.set(locale, std::move(path));
    touch(s, locale, {}, true);
    markDirty(s, locale, "manual");
    s.keysReset = true;
    return;
  }
  const auto* baseOrigins = p.filesByOrigin.find(p.baseLocale);
  if (!baseOrigins) return;
  // An empty origin list adds nothing, while no list means every origin of the base locale.
  if (origins && origins->empty()) return;
  OrderedMap<std::string> kept;
  for (const auto& [origin, basePath] : *baseOrigins) {
    if (origins && std::find(origins->begin(), origins->end(), origin) == origins->end()) continue;
    const NewLocaleRule* rule = p.originNewLocaleRule.find(origin);
    std::optional<std::string> path = rule ? newLocalePath(*rule, locale) : std::nullopt;
    // A same-document origin writes the locale into the base file itself, and only when the origin
    // holds at least one translatable key.
    if (rule && rule->kind == "same-document") {
      bool hasTranslatable = false;
      const LocaleFile* base = p.files.find(p.baseLocale);
      for (const auto& [key, keyOrigin] : p.keyOriginPath) {
        if (keyOrigin != origin) continue;
        if (!excludedFromTranslation(base ? base->metadata.find(key) : nullptr, nullptr)) {
          hasTranslatable = true;
          break;
        }
      }
      if (!hasTranslatable) {
        if (log)
          log("addLocale: \"" + origin +
              "\" holds no translatable key, so a new locale cannot be recorded in it → skipping origin");
        continue;
      }
      path = basePath;
    }
    if (!path) {
      if (log) log("addLocale: unable to derive per-locale path for \"" + basePath + "\" → skipping origin " + origin);
      continue;
    }
    kept.set(origin, *path);
  }
  // When no origin can be written, the locale is not registered at all.
  if (kept.empty()) {
    if (log)
      log("addLocale: no origin path could be derived for \"" + locale +
          "\" — refusing to register a locale auto-save cannot write");
    return;
  }
  // A multi-origin locale starts with no entries.
  LocaleFile file;
  file.locale = locale;
  p.files.set(locale, std::move(file));
  p.filesByOrigin.set(locale, std::move(kept));
  touch(s, locale, {}, true);
  markDirty(s, locale, "manual");
  s.keysReset = true;
}

// Drops every per-locale structure and save record of the locale.
void removeLocale(EditorState& s, const std::string& locale, bool rewrite, double nowMs) {
  if (!s.project) return;
  Project& p = *s.project;
  if (!p.files.contains(locale)) return;
  p.files.erase(locale);
  p.filePaths.erase(locale);
  p.filesByOrigin.erase(locale);
  p.originGlobalAttributes.erase(locale);
  s.dirtyLocales.erase(locale);
  s.dirtyTriggers.erase(locale);
  s.touchedFiles.erase(locale);
  s.savedCells.erase(locale);
  ++s.catalogVersion;
  s.keysReset = true;
  // With rewrite set, the base locale is queued whole-locale without a trigger and without
  // markDirty.
  if (rewrite) {
    touch(s, p.baseLocale, {}, true);
    s.dirtyLocales.insert(p.baseLocale);
  }
  if (s.activeKey && !keyExists(p, *s.activeKey)) s.activeKey.reset();
  // When nothing else is dirty, the status becomes saved with nowMs as the save time.
  if (s.dirtyLocales.empty()) {
    s.saveStatus = "saved";
    s.lastSavedAt = nowMs;
  } else if (rewrite) {
    s.saveStatus = "saving";
  }
}

// Removing every origin that holds the locale goes through removeLocale instead.
void removeLocaleFromOrigins(EditorState& s, const std::string& locale, const std::vector<std::string>& origins,
                             bool rewrite, double nowMs) {
  if (!s.project || origins.empty()) return;
  Project& p = *s.project;
  if (!p.multiOrigin()) return;
  const auto* holding = p.filesByOrigin.find(locale);
  if (!holding) return;
  bool coversAll = true;
  for (const auto& [origin, path] : *holding)
    if (std::find(origins.begin(), origins.end(), origin) == origins.end()) coversAll = false;
  if (coversAll) {
    removeLocale(s, locale, rewrite, nowMs);
    return;
  }
  LocaleFile* file = p.files.find(locale);
  if (file) {
    // Entries and plural forms whose key's recorded origin is in the list are dropped from the
    // locale's file; keys with no recorded origin stay.
    auto inOrigins = [&](const std::string& key) {
      const std::string* origin = p.keyOriginPath.find(key);
      return origin && std::find(origins.begin(), origins.end(), *origin) != origins.end();
    };
    std::vector<std::string> drop;
    for (const auto& [key, v] : file->entries)
      if (inOrigins(key)) drop.push_back(key);
    for (const auto& k : drop) file->entries.erase(k);
    if (file->plurals) {
      drop.clear();
      for (const auto& [key, v] : *file->plurals)
        if (inOrigins(key)) drop.push_back(key);
      for (const auto& k : drop) file->plurals->erase(k);
    }
  }
  auto& byOrigin = p.filesByOrigin.at(locale);
  for (const auto& o : origins) byOrigin.erase(o);
  if (auto* attrs = p.originGlobalAttributes.find(locale))
    for (const auto& o : origins) attrs->erase(o);
  ++s.catalogVersion;
  ++s.localeVersions[locale];
  s.keysReset = true;
  // Unlike removeLocale, a rewrite here goes through markDirty, so the status becomes "saving".
  if (rewrite) {
    touch(s, p.baseLocale, {}, true);
    markDirty(s, p.baseLocale, "manual");
  }
}

// Only changes which locale is the base; no file is changed or marked dirty.
void setBaseLocale(EditorState& s, const std::string& locale) {
  if (!s.project || s.project->baseLocale == locale) return;
  s.project->baseLocale = locale;
  ++s.catalogVersion;
  s.keysReset = true;
}

// Clearing savedCells makes the next remember take a fresh snapshot. The status becomes saved only
// once no locale is dirty.
void markClean(EditorState& s, const std::string& locale, double nowMs) {
  s.dirtyLocales.erase(locale);
  s.dirtyTriggers.erase(locale);
  s.touchedFiles.erase(locale);
  s.savedCells.erase(locale);
  if (s.dirtyLocales.empty()) {
    s.saveStatus = "saved";
    s.saveRefusal.reset();
    s.lastSavedAt = nowMs;
  }
}

// Removes the origin from the locale's unloaded list and drops the locale's entry once its list is
// empty.
void clearUnloadedOrigin(EditorState& s, const std::string& locale, const std::string& origin) {
  if (!s.project || !s.project->multiOrigin()) return;
  auto* list = s.project->unloadedOrigins.find(locale);
  if (!list) return;
  std::erase(*list, origin);
  if (list->empty()) s.project->unloadedOrigins.erase(locale);
}

}  // namespace quillet::app
