/*
 * Builds a verified save plan on a copy of the project: Verifier routes review marks, applies
 * edits and marks to the copy, then serializes each file the changes reach, parses the text back
 * and compares it with what was meant. The calls must run in this order: routeMarks, applyEdits,
 * applyMarks, verifyFiles; finish and the two public entry points keep it. touches_ records which
 * (locale, origin) pairs took scalar or plural changes, so only the files counting those kinds are
 * rebuilt. Refusals gather in four lists; any refusal voids every proposal, and otherwise the
 * catalog check gates the edits on new errors.
 */
#include "checks/verify.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "core/profile.hpp"
#include "core/quote.hpp"
#include "core/text.hpp"
#include "formats/arb.hpp"
#include "formats/registry.hpp"
#include "formats/stringsdict.hpp"
#include "platform/fs.hpp"
#include "project/paths.hpp"
#include "project/save_plan.hpp"

namespace quillet {
namespace {

// Bit flags for the kinds of change a slot took, OR-ed together in touches_; a key switching
// between scalar and plural sets both (value 3).
constexpr unsigned kScalar = 1;
constexpr unsigned kPlural = 2;

// The two PlanFile roles: the locale's own file, and the .stringsdict companion that carries the
// plurals of a .strings file.
constexpr const char* kPrimary = "primary";
constexpr const char* kStringsdict = "stringsdict";

// Orders strings by UTF-16 code units through utf16Less, for plan paths, slots and origin ids.
struct CodeUnitLess {
  bool operator()(const std::string& a, const std::string& b) const { return utf16Less(a, b); }
};

// A locale held by a file. `origin` is the project's own name for where the locale lives: the
// origin id in multi-origin projects, the file's path otherwise (both relative to the locales folder).
struct Slot {
  std::string locale;
  std::string origin;
};

struct PlanFile {
  std::string rel;  // relative to the locales folder
  // kPrimary or kStringsdict.
  std::string role;
  // Sorted by locale, then origin, once planFiles finishes.
  std::vector<Slot> slots;
  bool hasCompanion = false;  // a .strings file whose plurals are written to a .stringsdict slot
};

// A mark that passed routing: `localKey` is the key with the origin's prefix removed, as the
// written file stores it, and `review` gives the catalog's rules for reading and clearing the
// review state.
struct RoutedMark {
  ReviewedMark mark;
  std::string origin;
  std::string localKey;
  const CatalogReview* review;
};

// The view points into `quantity`, so the optional must outlive the returned value.
std::optional<std::string_view> category(const std::optional<std::string>& quantity) {
  if (quantity) return std::string_view(*quantity);
  return std::nullopt;
}

// Null when the format has no profile or its profile tracks no review states; such marks are
// dropped in routeMarks.
const CatalogReview* reviewOf(const std::string& format) {
  const FormatProfile* profile = profileOrNone(format);
  return profile && profile->catalogReview ? &*profile->catalogReview : nullptr;
}

class Verifier {
 public:
  // `original_` is a reference, so the caller's project must outlive the Verifier; `edited_` is a
  // copy that takes every change. An unset or empty format falls back to "arb".
  Verifier(const Project& project, const ProjectSettings& settings)
      : original_(project),
        format_(settings.format && !settings.format->empty() ? *settings.format : "arb"),
        edited_(project) {}

  void routeMarks(const std::vector<ReviewedMark>& marks) {
    std::set<std::string> seen;
    for (const auto& mark : marks) {
      std::string origin;
      const std::string* file = nullptr;
      const CatalogReview* review = nullptr;
      // One origin per file: the origin is the locale's file path, and the review rules are the
      // project format's.
      if (!original_.multiOrigin()) {
        file = original_.filePaths.find(mark.locale);
        if (file) origin = *file;
        review = reviewOf(format_);
      } else if (const std::string* owner = original_.keyOriginPath.find(mark.key)) {
        origin = *owner;
        review = reviewOf(originFormat(original_, origin, format_));
        if (const auto* byOrigin = original_.filesByOrigin.find(mark.locale)) file = byOrigin->find(origin);
      } else {
        // No origin owns the key, so no file can take the mark; it is still refused rather than
        // dropped when the project holds a catalog that tracks review states.
        review = anyCatalogReview();
      }
      // Marks of a catalog with no review states are dropped silently rather than refused.
      if (!review) continue;
      const LocaleFile* localeFile = original_.files.find(mark.locale);
      const KeyMetadata* meta = localeFile ? localeFile->metadata.find(mark.key) : nullptr;
      // Cells with no metadata, or that no longer need review, are dropped before deduplication or
      // routing.
      if (!meta || !review->needsReview(*meta, category(mark.quantity))) continue;
      std::optional<std::string_view> quantity = category(mark.quantity);
      // Key, locale and quantity together form one set entry, so a repeated mark counts once and
      // an unroutable one is refused once.
      if (!seen.insert(lengthPrefixed({mark.key, mark.locale, quantity})).second) continue;
      if (!file) {
        markRefusals_.push_back({"unroutable-key", std::nullopt,
                                 "key " + quoteValue(mark.key) + " has no catalog file in " + quoteValue(mark.locale) +
                                     "; its review state cannot be written"});
        continue;
      }
      marks_.push_back({mark, origin, localKey(mark.key, origin), review});
    }
  }

  void applyEdits(const std::vector<VerifiedEdit>& edits) {
    std::map<std::string, std::vector<std::string>> newKeys;  // by locale, in edit order
    for (const auto& edit : edits) {
      LocaleFile* file = edited_.files.find(edit.locale);
      // An edit of an unknown locale is refused; the loop goes on so every refusal is reported
      // together.
      if (!file) {
        editRefusals_.push_back(
            {"unknown-locale", std::nullopt,
             "edit targets locale " + quoteValue(edit.locale) + ", which this project does not have"});
        continue;
      }
      std::string origin;
      // Multi-origin: the key's owner is the origin. Single-origin: the locale's file path; when
      // it has none the origin stays empty, touch ignores it, and verifyFiles refuses the edit as
      // unroutable.
      if (original_.multiOrigin()) {
        const std::string* owner = original_.keyOriginPath.find(edit.key);
        if (!owner) {
          editRefusals_.push_back({"unroutable-key", std::nullopt,
                                   "key " + quoteValue(edit.key) +
                                       " has no origin in this multi-origin project; it cannot be routed to a file"});
          continue;
        }
        origin = *owner;
      } else if (const std::string* path = original_.filePaths.find(edit.locale)) {
        origin = *path;
      }
      // An edit with a quantity sets one plural form; the result says which kinds of content
      // changed.
      unsigned kinds = edit.quantity ? applyPluralEdit(*file, edit) : applyScalarEdit(*file, edit);
      touch(edit.locale, origin, kinds);
      editRoutes_.push_back({edit.key, edit.locale, origin});
      // These cells let the save gate tell the errors the edits introduce from ones already
      // present.
      editedCells_.emplace_back(edit.locale, edit.key);
      newKeys[edit.locale].push_back(edit.key);
    }
    // New keys follow the base file's order, so the base locale is placed first.
    auto place = [&](const std::string& locale) {
      auto it = newKeys.find(locale);
      LocaleFile* file = edited_.files.find(locale);
      if (it == newKeys.end() || !file) return;
      const LocaleFile* base = edited_.files.find(original_.baseLocale);
      if (auto placed = placeNewKeys(*file, base, it->second)) {
        file->keyOrder = std::move(placed->keyOrder);
        file->blankLinesBefore = std::move(placed->blankLinesBefore);
      }
    };
    place(original_.baseLocale);
    for (const auto& [locale, keys] : newKeys)
      if (locale != original_.baseLocale) place(locale);
  }

  // marks_ holds only cells whose metadata existed in the original project, of which edited_ is a
  // copy, so the at() lookups rely on that.
  void applyMarks() {
    for (const auto& m : marks_) {
      KeyMetadata& meta = edited_.files.at(m.mark.locale).metadata.at(m.mark.key);
      meta = m.review->markReviewed(meta, category(m.mark.quantity));
      // A plural mark touches only the plural kind, so a .strings file with a companion leaves the
      // .strings text alone and rewrites the .stringsdict.
      touch(m.mark.locale, m.origin, m.mark.quantity ? kPlural : kScalar);
    }
  }

  void verifyFiles() {
    // Edits may add keys, so the key set is recomputed before any file is built.
    edited_.allKeys = computeAllKeys(edited_.files);
    for (const auto& file : planFiles()) {
      // The companion reacts only to plural changes, a .strings file with a companion only to
      // scalar ones, any other file to both. Example: a plural edit in a .strings locale touches
      // kPlural (2); its primary counts kScalar (1), 2 & 1 is 0, so only the companion is
      // verified.
      unsigned counted = file.role == kStringsdict ? kPlural : file.hasCompanion ? kScalar : kScalar | kPlural;
      bool affected = std::any_of(file.slots.begin(), file.slots.end(), [&](const Slot& s) {
        auto it = touches_.find({s.locale, s.origin});
        return it != touches_.end() && (it->second & counted);
      });
      if (!affected) continue;
      if (file.role == kStringsdict)
        verifyCompanion(file);
      else
        verifyPrimary(file);
    }
    // These checks need a complete proposal list, which exists only when no file was refused.
    if (!anyRefusal()) {
      // An edit no written file carries would be reported as saved while it stays in memory only.
      auto inProposal = [&](const std::string& locale, const std::string& origin) {
        return std::any_of(proposals_.begin(), proposals_.end(), [&](const Proposal& p) {
          return std::any_of(p.slots.begin(), p.slots.end(), [&](const LocaleSlot& s) {
            return s.locale == locale && s.originPath == rootRelative(origin);
          });
        });
      };
      for (const auto& e : editRoutes_) {
        // An edit with an empty origin never matches, so it is always refused here.
        if (!e.origin.empty() && inProposal(e.locale, e.origin)) continue;
        lateRefusals_.push_back({"unroutable-key", std::nullopt,
                                 "the edit of " + quoteValue(e.key) + " in " + quoteValue(e.locale) +
                                     " is not in any file this apply writes"});
      }
      for (const auto& m : marks_) {
        if (!inProposal(m.mark.locale, m.origin))
          lateRefusals_.push_back({"unroutable-key", std::nullopt,
                                   "the catalog unit for " + quoteValue(m.mark.key) + " in " +
                                       quoteValue(m.mark.locale) + " is not in any file this apply writes"});
      }
    }
    // Added even when other refusals exist, so the report names this cause too.
    if (!original_.files.contains(original_.baseLocale))
      lateRefusals_.push_back(
          {"base-locale-missing", std::nullopt,
           "base locale " + quoteValue(original_.baseLocale) + " has no file; nothing can be validated against it"});
  }

  bool anyRefusal() const {
    return !markRefusals_.empty() || !editRefusals_.empty() || !fileRefusals_.empty() || !lateRefusals_.empty();
  }

  // Refusals come out in a fixed order: marks, edits, files, then the late checks.
  std::vector<PlanRefusal> refusals() const {
    std::vector<PlanRefusal> out = markRefusals_;
    for (const auto* list : {&editRefusals_, &fileRefusals_, &lateRefusals_})
      out.insert(out.end(), list->begin(), list->end());
    return out;
  }

  // Marks that need review: routed, or refused because they cannot be.
  bool hasMarks() const { return !marks_.empty() || !markRefusals_.empty(); }
  const std::vector<EditedCell>& editedCells() const { return editedCells_; }
  Project& edited() { return edited_; }
  std::vector<Proposal>& proposals() { return proposals_; }

 private:
  // Returns the kinds changed: a plural turned scalar reports both, 1 | 2 = 3, so the companion
  // that held its forms is rewritten too.
  unsigned applyScalarEdit(LocaleFile& file, const VerifiedEdit& edit) {
    bool wasPlural = file.plurals && file.plurals->contains(edit.key);
    file.entries.set(edit.key, edit.value);
    if (wasPlural) {
      file.plurals->erase(edit.key);
      // An empty plural table is removed, so planFiles plans no companion for this locale any
      // more.
      if (file.plurals->empty()) file.plurals.reset();
      // The plural's variable and source text describe a message that is gone; left behind, the
      // variable would be written into the file as if it were the user's own metadata.
      if (KeyMetadata* meta = file.metadata.find(edit.key)) meta->erase("x-icu-variable");
      if (file.pluralSources) file.pluralSources->erase(edit.key);
    }
    return kScalar | (wasPlural ? kPlural : 0);
  }

  // The other forms of the plural stay; only the edited category is set or replaced.
  unsigned applyPluralEdit(LocaleFile& file, const VerifiedEdit& edit) {
    bool wasScalar = file.entries.contains(edit.key);
    PluralForms forms;
    if (file.plurals)
      if (const PluralForms* old = file.plurals->find(edit.key)) forms = *old;
    forms.set(*edit.quantity, edit.value);
    if (!file.plurals) file.plurals.emplace();
    file.plurals->set(edit.key, std::move(forms));
    // A key lives either in entries or in plurals, never both.
    file.entries.erase(edit.key);
    // A translation written as a plural needs the variable the base's plural counts with.
    KeyMetadata* meta = file.metadata.find(edit.key);
    // An existing variable in the target is kept; only a missing one is copied from the base.
    if (!(meta && meta->contains("x-icu-variable"))) {
      const LocaleFile* base = edited_.files.find(original_.baseLocale);
      const KeyMetadata* baseMeta = base ? base->metadata.find(edit.key) : nullptr;
      if (const JsonValue* variable = baseMeta ? baseMeta->find("x-icu-variable") : nullptr) {
        JsonValue copy = *variable;
        // set returns a reference to the stored metadata, which the next line fills.
        if (!meta) meta = &file.metadata.set(edit.key, KeyMetadata{});
        meta->set("x-icu-variable", std::move(copy));
      }
    }
    return kPlural | (wasScalar ? kScalar : 0);
  }

  void touch(const std::string& locale, const std::string& origin, unsigned kinds) {
    // Changes without an origin reach no file and are left to the late checks.
    if (origin.empty()) return;
    touches_[{locale, origin}] |= kinds;
  }

  const CatalogReview* anyCatalogReview() const {
    std::vector<std::string> origins = original_.originPrefixes.keys();
    // Sorted so the same project always yields the same review rules: the first origin in UTF-16
    // order whose format tracks reviews.
    std::sort(origins.begin(), origins.end(), CodeUnitLess());
    for (const auto& origin : origins)
      if (const CatalogReview* r = reviewOf(originFormat(original_, origin, format_))) return r;
    return nullptr;
  }

  std::string localKey(const std::string& key, const std::string& origin) const {
    if (!original_.multiOrigin()) return key;
    const std::string* prefix = original_.originPrefixes.find(origin);
    // Example: origin prefix "app." turns key "app.title" into "title"; a key without the prefix
    // stays whole.
    return prefix && startsWith(key, *prefix) ? key.substr(prefix->size()) : key;
  }

  std::string formatOf(const std::string& origin) const {
    return original_.multiOrigin() ? originFormat(original_, origin, format_) : format_;
  }

  // The locale file a slot holds in the edited project: the file itself, or the origin's view of it.
  const LocaleFile* slotFile(const std::string& locale, const std::string& origin) {
    // Views are built from edited_ on first use per locale and cached, so they see the edits only
    // because every call comes from verifyFiles, after all changes.
    if (!edited_.files.contains(locale)) return nullptr;
    if (!edited_.multiOrigin()) return edited_.files.find(locale);
    auto it = views_.find(locale);
    if (it == views_.end()) it = views_.emplace(locale, originViews(edited_, locale)).first;
    return it->second.find(origin);
  }

  // Every file of the edited project with the locales it holds, by path; each .strings file brings
  // a .stringsdict slot for the locales whose share has plurals.
  std::vector<PlanFile> planFiles() {
    // Keyed by path, so every slot written to the same path joins one PlanFile.
    std::map<std::string, PlanFile, CodeUnitLess> byPath;
    auto add = [&](const std::string& rel, const char* role, const std::string& locale, const std::string& origin) {
      PlanFile& f = byPath[rel];
      f.rel = rel;
      f.role = role;
      f.slots.push_back({locale, origin});
    };
    if (edited_.multiOrigin()) {
      for (auto&& [locale, byOrigin] : edited_.filesByOrigin)
        for (auto&& [origin, path] : byOrigin) add(path, kPrimary, locale, origin);
    } else {
      // In single-origin projects the origin of a slot is its file path.
      for (auto&& [locale, path] : edited_.filePaths) add(path, kPrimary, locale, path);
    }
    std::vector<std::pair<std::string, Slot>> companions;
    for (auto&& [rel, file] : byPath) {
      if (!endsWith(rel, ".strings")) continue;
      // Drops the eight characters of ".strings": "en.lproj/Localizable.strings" becomes
      // "en.lproj/Localizable.stringsdict".
      std::string companion = rel.substr(0, rel.size() - 8) + ".stringsdict";
      for (const auto& s : file.slots) {
        const LocaleFile* lf = slotFile(s.locale, s.origin);
        // Only slots whose plural table has entries bring a companion.
        if (lf && lf->plurals && !lf->plurals->empty()) {
          companions.emplace_back(companion, s);
          file.hasCompanion = true;
        }
      }
    }
    // Added after the loop, since inserting into byPath while iterating it would disturb the
    // iteration.
    for (const auto& [rel, s] : companions) add(rel, kStringsdict, s.locale, s.origin);
    std::vector<PlanFile> out;
    for (auto&& [rel, file] : byPath) {
      std::sort(file.slots.begin(), file.slots.end(), [](const Slot& a, const Slot& b) {
        if (a.locale != b.locale) return utf16Less(a.locale, b.locale);
        return utf16Less(a.origin, b.origin);
      });
      out.push_back(std::move(file));
    }
    return out;
  }

  // A path of the plan relative to the project root.
  std::string rootRelative(const std::string& rel) const {
    // Throws PathOutsideProject for a path that escapes; nothing catches it here, so it ends the
    // whole plan.
    if (!isSafeRelativePath(rel)) throw PathOutsideProject("path is not under the project root: " + rel);
    if (original_.localesPath == original_.folderPath) return rel;
    std::string folder = relativePath(original_.folderPath, original_.localesPath);
    // A relative path equal to the locales path itself, or one that escapes, counts as lying
    // outside the root.
    if (folder == original_.localesPath || !isSafeRelativePath(folder))
      throw PathOutsideProject("path is not under the project root: " + joinPath(original_.localesPath, rel));
    return folder + "/" + rel;
  }

  // Origin ids go through rootRelative too, so this can throw as well.
  std::vector<LocaleSlot> localeSlots(const PlanFile& file) const {
    std::vector<LocaleSlot> out;
    for (const auto& s : file.slots) out.push_back({s.locale, rootRelative(s.origin)});
    return out;
  }

  static std::vector<std::string> localesOf(const PlanFile& file) {
    std::vector<std::string> out;
    for (const auto& s : file.slots)
      if (std::find(out.begin(), out.end(), s.locale) == out.end()) out.push_back(s.locale);
    return out;
  }

  void verifyPrimary(const PlanFile& file) {
    // The file is judged by a full cycle: serialize what is meant, parse the text back, compare,
    // then check the review states it reads.
    const std::string path = rootRelative(file.rel);
    auto refuse = [&](const char* reason, std::string message) {
      fileRefusals_.push_back({reason, path, std::move(message)});
    };
    // The format comes from the first slot's origin and is used for the whole file.
    const std::string format = formatOf(file.slots.front().origin);
    const FormatAdapter* adapter = nullptr;
    try {
      // An unknown format or dialect throws here and becomes a refusal.
      adapter = &formatRegistry().adapterFor(format, original_.jsonDialect, original_.arbUseEscaping);
    } catch (const std::exception& e) {
      refuse("serialize-failed", e.what());
      return;
    }
    const bool multiLocale = adapter->multiLocale();
    // A single-locale format cannot hold several slots at one path.
    if (!multiLocale && file.slots.size() != 1) {
      refuse("serialize-failed", format + " writes one locale per file, but this path resolves to " +
                                     std::to_string(file.slots.size()) + " locale slots; expected exactly 1");
      return;
    }
    LocaleFileMap meant;
    for (const auto& s : file.slots)
      if (const LocaleFile* lf = slotFile(s.locale, s.origin)) {
        LocaleFile copy = *lf;
        // Each copy carries its slot's locale, so the serializer sees the locale the file is
        // written for.
        copy.locale = s.locale;
        meant.set(s.locale, std::move(copy));
      }
    std::string content;
    try {
      if (multiLocale) {
        content = adapter->serializeMultiLocale(meant, MultiLocaleSerializeOptions{});
      } else {
        // Thrown to be caught below, turning an empty slot list into the same refusal as a failed
        // serialization.
        if (meant.empty()) throw std::runtime_error("no file to serialize for this path");
        content = adapter->serialize(meant.valueAt(0));
      }
    } catch (const std::exception& e) {
      refuse("serialize-failed", e.what());
      return;
    }
    LocaleFileMap back;
    try {
      if (multiLocale) {
        back = adapter->parseMultiLocale(content, path);
      } else {
        LocaleFile read = adapter->parse(content, path);
        // The read-back file takes the planned locale, so the comparison below matches it by that
        // locale.
        read.locale = meant.keyAt(0);
        back.set(read.locale, std::move(read));
      }
    } catch (const std::exception& e) {
      refuse("reparse-failed", e.what());
      return;
    }
    if (auto difference = roundtripDifference(format, meant, back, file.hasCompanion)) {
      refuse("roundtrip-mismatch", *difference);
      return;
    }
    bool stillNeedsReview = false;
    // Each mark routed to this file must read as reviewed after the write; looked up by localKey,
    // the key as the file stores it.
    for (const auto& m : marks_) {
      bool inFile = std::any_of(file.slots.begin(), file.slots.end(),
                                [&](const Slot& s) { return s.locale == m.mark.locale && s.origin == m.origin; });
      if (!inFile) continue;
      const LocaleFile* read = back.find(m.mark.locale);
      const KeyMetadata* meta = read ? read->metadata.find(m.localKey) : nullptr;
      if (meta && m.review->needsReview(*meta, category(m.mark.quantity))) {
        refuse("roundtrip-mismatch", "the catalog unit for " + quoteValue(m.localKey) + " in " +
                                         quoteValue(m.mark.locale) + " still reads needs_review after the write");
        stillNeedsReview = true;
      }
    }
    // Every mark still needing review is refused before returning.
    if (stillNeedsReview) return;
    proposals_.push_back({path, std::move(content), localesOf(file), localeSlots(file)});
  }

  void verifyCompanion(const PlanFile& file) {
    const std::string path = rootRelative(file.rel);
    auto refuse = [&](const char* reason, std::string message) {
      fileRefusals_.push_back({reason, path, std::move(message)});
    };
    const auto& damaged = original_.damagedCompanions;
    // A companion that failed to load holds plurals the model never saw; writing it would lose
    // them.
    if (damaged && std::find(damaged->begin(), damaged->end(), file.rel) != damaged->end()) {
      refuse("damaged-companion",
             "Refused to overwrite " + path +
                 ": it is damaged (a git conflict, a cut-off file, or not a plist), so its plurals were not loaded and "
                 "writing would discard what it holds. Fix the file on disk and reopen the project.");
      return;
    }
    if (file.slots.size() != 1) {
      refuse("serialize-failed", "companion .stringsdict resolves to " + std::to_string(file.slots.size()) +
                                     " locale slots; expected exactly 1");
      return;
    }
    const Slot& slot = file.slots.front();
    const LocaleFile* source = slotFile(slot.locale, slot.origin);
    if (!source) {
      refuse("serialize-failed", "no file for locale " + quoteValue(slot.locale));
      return;
    }
    // The base locale's metadata for the same origin goes to the writer; a missing base passes
    // null.
    const LocaleFile* base = slotFile(original_.baseLocale, slot.origin);
    std::string content;
    try {
      content = writeStringsdict(*source, base ? &base->metadata : nullptr);
    } catch (const std::exception& e) {
      refuse("serialize-failed", e.what());
      return;
    }
    LocaleFile read;
    try {
      read = loadStringsdict(content, path);
    } catch (const std::exception& e) {
      refuse("reparse-failed", e.what());
      return;
    }
    // Only the plurals live in the companion: compare those alone.
    LocaleFile meantPlurals, readPlurals;
    meantPlurals.locale = readPlurals.locale = slot.locale;
    meantPlurals.plurals = source->plurals;
    readPlurals.plurals = read.plurals;
    LocaleFileMap meant, back;
    meant.set(slot.locale, std::move(meantPlurals));
    back.set(slot.locale, std::move(readPlurals));
    // The plural-only files are compared under "ios-strings", the format of the .strings file they
    // belong to.
    if (auto difference = roundtripDifference("ios-strings", meant, back)) {
      refuse("roundtrip-mismatch", *difference);
      return;
    }
    proposals_.push_back({path, std::move(content), localesOf(file), localeSlots(file)});
  }

  const Project& original_;
  std::string format_;
  Project edited_;
  // Filled lazily by slotFile.
  std::map<std::string, OrderedMap<LocaleFile>> views_;              // the edited project's origin views, by locale
  // Which kinds of change each (locale, origin) took; read by verifyFiles to skip untouched files.
  std::map<std::pair<std::string, std::string>, unsigned> touches_;  // (locale, origin) → kinds
  std::vector<RoutedMark> marks_;
  std::vector<EditedCell> editedCells_;
  struct EditRoute {
    std::string key, locale, origin;
  };
  std::vector<EditRoute> editRoutes_;
  std::vector<Proposal> proposals_;
  // Kept apart so refusals() can list them in a fixed order.
  std::vector<PlanRefusal> markRefusals_, editRefusals_, fileRefusals_, lateRefusals_;
};

// Runs the steps in the one order they work in; routeMarks must already have run on `v`.
VerifiedPlan finish(Verifier& v, const Project& project, const std::vector<VerifiedEdit>& edits,
                    const ProjectSettings& settings, const CatalogCheck& check) {
  v.applyEdits(edits);
  v.applyMarks();
  v.verifyFiles();
  VerifiedPlan plan;
  // Any refusal voids the plan, and the catalog check does not run.
  if (v.anyRefusal()) {
    plan.refusals = v.refusals();
    return plan;
  }
  // Without edits, as for review confirmations, the catalog check is skipped.
  if (!edits.empty() && check) {
    std::vector<Issue> after = check(v.edited(), settings);
    // The unedited project matters only when the edited one has errors.
    std::vector<Issue> before;
    // The unedited project is checked only when errors exist, so the gate can tell new errors from
    // old ones.
    if (std::any_of(after.begin(), after.end(), [](const Issue& i) { return i.severity == "error"; }))
      before = check(project, settings);
    SaveGateResult gate = saveGate(before, after, v.editedCells());
    if (!gate.ok()) {
      for (const auto& issue : gate.blocking)
        plan.refusals.push_back({"validation-error", std::nullopt, gateMessage(issue)});
      return plan;
    }
    plan.warnings = std::move(gate.warnings);
  }
  plan.ok = true;
  // The plan takes the proposals and the edited project out of the Verifier, which must not be
  // used afterwards.
  plan.proposals = std::move(v.proposals());
  plan.project = std::move(v.edited());
  return plan;
}

}  // namespace

// Throws PathOutsideProject when a planned path lies outside the project root.
VerifiedPlan planVerified(const Project& project, const std::vector<VerifiedEdit>& edits,
                          const ProjectSettings& settings, const VerifiedPlanOptions& options,
                          const CatalogCheck& check) {
  Verifier v(project, settings);
  v.routeMarks(options.reviewed);
  return finish(v, project, edits, settings, check);
}

ConfirmReviewedResult confirmReviewed(const Project& project, const ProjectSettings& settings,
                                      const std::vector<ReviewedMark>& marks, const CatalogCheck& check) {
  ConfirmReviewedResult out;
  Verifier v(project, settings);
  v.routeMarks(marks);
  // No mark needs review or can be refused: success with an unchanged copy of the project and no
  // proposals.
  if (!v.hasMarks()) {
    out.ok = true;
    out.project = project;
    return out;
  }
  VerifiedPlan plan = finish(v, project, {}, settings, check);
  if (!plan.ok) {
    // Refusal messages are joined with "; ", the first without a separator.
    for (const auto& r : plan.refusals) out.message += (out.message.empty() ? "" : "; ") + r.message;
    return out;
  }
  out.ok = true;
  out.project = std::move(plan.project);
  out.proposals = std::move(plan.proposals);
  return out;
}

}  // namespace quillet
