// Verdicts: which translation cells a stamp speaks for, what each stamp says about its cell now,
// and the issue and detail texts that show it.
#include <algorithm>
#include <cstring>

#include "checks/catalog.hpp"
#include "checks/slots.hpp"
#include "core/icu.hpp"
#include "core/message.hpp"
#include "core/profile.hpp"
#include "core/quote.hpp"
#include "core/text.hpp"
#include "formats/apple_strings.hpp"
#include "project/save_plan.hpp"
#include "stamps/stamps.hpp"

namespace quillet {

namespace {

// Converts CRLF to LF only when the text holds a carriage return; other texts are copied as they
// are, so stored sources and current texts compare with the same line endings.
std::string folded(std::string_view text) {
  return text.find('\r') == std::string_view::npos ? std::string(text) : crlfToLf(text);
}

// A null pointer, or forms whose every text is empty, counts as having no forms.
bool hasNonEmpty(const PluralForms* forms) {
  if (!forms) return false;
  for (auto&& [k, v] : *forms)
    if (!v.empty()) return true;
  return false;
}

// Only the "width" and "device" kinds are variants; every other kind, plain plurals included,
// gives an empty string, so a base and a locale compare equal when neither is a variant.
std::string variantKindOf(const KeyMetadata* meta) {
  std::string k = pluralKind(meta);
  return k == "width" || k == "device" ? k : "";
}

// The branch of a plural message for one category: the text a base held as one ICU message gives a
// locale that writes forms.
std::optional<std::string> formOfMessage(std::string_view message, const std::string& category, const Escaping& escaping) {
  // Parses the base as one ICU plural and picks the category's branch. For example, "{n, plural,
  // one{# file} other{# files}}" gives "# file" for "one" and nullopt for "few"; text that is not
  // a whole plural gives nullopt.
  auto whole = wholeMessagePlural(message, icuOptionsForArb(escaping.useEscaping));
  if (!whole) return std::nullopt;
  if (const std::string* v = whole->forms.find(category)) return *v;
  return std::nullopt;
}

// Walks one key at a time, decides which locale texts are cells and which base text each is
// checked against, then hands each cell to `visit`. When `currentCount` is set, current cells are
// only counted. key() resets the per-key members below, so calls for different keys must not
// interleave.
struct CellWalker {
  const Project& project;
  const Stamps& stamps;
  const NeedsReview& needsReview;
  const std::function<void(const StampCell&)>& visit;
  // The callers build this by aggregate initialization, positionally, so the order of escaping,
  // optIn and currentCount must match their brace lists.
  Escaping escaping = escapingOfProject(project);
  // Plural categories that optInForms reports for the project's JSON dialect; cells are skipped
  // for these when the base has no such form.
  std::vector<std::string> optIn;
  // Counts current cells instead of visiting them.
  size_t* currentCount = nullptr;

  // The stamps table's id of each walked locale (the `locales` of key()).
  std::vector<std::optional<uint32_t>> localeIds = {};

  // Per key: its stamps, where the last stamp was found among them, and whether a base text still
  // is the one a source hash names (asked once per base text and hash, not per cell).
  const Stamps::Entries* keyEntries = nullptr;
  // Index just past the last matched entry; it may equal the size and is wrapped when used.
  size_t entryHint = 0;
  struct BaseCheck {
    const std::string* base;
    uint64_t sourceHash;
    bool unchanged;
  };
  // Holds at most 16 answers per key; see baseUnchanged.
  std::vector<BaseCheck> baseChecks = {};

  // Looks up the stamp by the table's locale id and category id; singular cells use kSingular. A
  // locale or quantity the stamps table does not know means no stamp.
  std::optional<Stamp> stampFor(size_t li, const std::string* quantity) {
    if (!keyEntries || !localeIds[li]) return std::nullopt;
    const uint32_t loc = *localeIds[li];
    uint32_t cat = kSingular;
    if (quantity) {
      auto c = stamps.findCategory(*quantity);
      if (!c) return std::nullopt;
      cat = *c;
    }
    // The key's stamps are mostly in the order the cells are walked: look after the last one first.
    const Stamps::Entries& entries = *keyEntries;
    const size_t n = entries.size();
    // Checks every entry exactly once, starting at the hint and wrapping. For example, with 4
    // entries and hint 3 the order is 3, 0, 1, 2; with hint 4 the wrap starts at 0.
    for (size_t i = 0, j = entryHint; i < n; ++i, ++j) {
      if (j >= n) j -= n;
      if (entries[j].locale == loc && entries[j].category == cat) {
        entryHint = j + 1;
        return entries[j].stamp;
      }
    }
    return std::nullopt;
  }

  // `stableBase`: the base text lives in the project for the whole walk, so its answer may be kept.
  bool baseUnchanged(std::string_view base, const std::string* stableBase, uint64_t sourceHash) {
    // Cached answers match on the base string's address and the hash, so only texts that live in
    // the project are cached.
    if (stableBase)
      for (const BaseCheck& c : baseChecks)
        if (c.base == stableBase && c.sourceHash == sourceHash) return c.unchanged;
    bool unchanged;
    // With the source text stored, compares against it after folding CRLF; otherwise it can only
    // compare the base's hash with the stamp's.
    if (const std::string* stored = stamps.source(sourceHash))
      unchanged = base.find('\r') == std::string_view::npos ? *stored == base : *stored == crlfToLf(base);
    else
      unchanged = textHashValue(base, true) == sourceHash;
    // Past 16 cached pairs, answers are still computed but no longer kept.
    if (stableBase && baseChecks.size() < 16) baseChecks.push_back({stableBase, sourceHash, unchanged});
    return unchanged;
  }

  // Whether a stamped cell is current, without building its verdict: most cells of a project are,
  // and the full pass only needs to count them.
  bool isCurrent(const std::optional<Stamp>& stamp, std::string_view base, const std::string* stableBase,
                 std::string_view translation) {
    // Checks the translation hash first, so the base is examined only for cells whose translation
    // still matches the stamp.
    return stamp && stamp->target == textHashValue(translation, true) && baseUnchanged(base, stableBase, stamp->source);
  }

  // Cells flagged for review always get a full verdict even in counting mode, because a review
  // turns an otherwise current cell into "stale".
  void emit(const std::string& key, const std::string& locale, size_t li, const std::string* quantity,
            const std::string& base, bool stableBase, const std::string& target, bool wholeMessage) {
    std::optional<std::string> q;
    if (quantity) q = *quantity;
    bool review = needsReview && needsReview(key, locale, q);
    const std::optional<Stamp> stamp = stampFor(li, quantity);
    // Only a base that is a reference into the project may be cached; message texts rebuilt by the
    // walker are temporaries and pass no pointer.
    if (currentCount && !review && isCurrent(stamp, base, stableBase ? &base : nullptr, target)) {
      ++*currentCount;
      return;
    }
    StampCell cell;
    cell.key = key;
    cell.locale = locale;
    cell.quantity = std::move(q);
    // The verdict compares the folded texts, and the issue texts quote them.
    cell.sourceValue = folded(base);
    cell.targetValue = folded(target);
    cell.wholeMessage = wholeMessage;
    cell.verdict = cellVerdict(stamp, stamps, cell.sourceValue, cell.targetValue, review);
    visit(cell);
  }

  // `slots`: what the base file (first) and each of `locales` hold for the key.
  void key(const LocaleFile& base, const std::string& key, const std::vector<const LocaleFile*>& locales,
           const std::vector<bool>& damaged, const KeySlot* slots) {
    const std::string* baseEntry = slots[0].entry;
    const PluralForms* baseForms = slots[0].forms;
    // Keys the base holds neither as text nor as forms give no cells, and neither do opaque
    // plurals.
    if (!baseEntry && !baseForms) return;
    const KeyMetadata* baseMeta = slots[0].meta;
    if (pluralKind(baseMeta) == "opaque") return;
    const std::string baseKind = variantKindOf(baseMeta);
    const bool excludedByBase = excludedFromTranslation(baseMeta, nullptr);
    // Resets the per-key lookup hint and base cache before any locale of this key is visited.
    keyEntries = stamps.entriesOf(key);
    entryHint = 0;
    baseChecks.clear();
    for (size_t li = 0; li < locales.size(); ++li) {
      const LocaleFile& f = *locales[li];
      const KeySlot& slot = slots[1 + li];
      const KeyMetadata* meta = slot.meta;
      // With the locale's own metadata, exclusion is decided from both; without it, the base's
      // metadata alone decides.
      if (meta ? excludedFromTranslation(baseMeta, meta) : excludedByBase) continue;
      if (meta && pluralKind(meta) == "opaque") continue;
      const std::string* entry = slot.entry;
      const PluralForms* forms = slot.forms;
      // A lifted shape needs a singular base and no locale text, or a plural base and a locale text.
      const bool filled = entry && !entry->empty();
      std::optional<std::string> shape;
      // pluralShape is only asked in the two combinations where lifting can apply: a plural base
      // with filled locale text, or a singular base with empty locale text.
      if (baseForms ? filled : baseEntry && !filled) shape = pluralShape(base, f, key, escaping);
      // Rebuilds the base forms as one message; the translation is marked wholeMessage. The
      // message is a temporary, so its base check is not cached.
      if (shape == "base-lifted") {
        // The base's plural, written by this locale as one whole message.
        if (filled)
          if (auto whole = pluralMessageOf(base, key, escaping))
            emit(key, f.locale, li, nullptr, *whole, false, *entry, true);
        continue;
      }
      // The locale's forms, rebuilt as one message, are checked against the base's single text.
      // Empty rebuilt messages give no cell.
      if (shape == "locale-lifted") {
        if (auto whole = pluralMessageOf(f, key, escaping); whole && !whole->empty() && baseEntry)
          emit(key, f.locale, li, nullptr, *baseEntry, true, *whole, false);
        continue;
      }
      // The base is singular text, or possibly one ICU plural message.
      if (!baseForms) {
        if (hasNonEmpty(forms)) {
          // Forms against a base held as one plural message: each form against the base's branch.
          if (damaged[li] || !baseEntry || !variantKindOf(meta).empty()) continue;
          for (auto&& [cat, v] : *forms) {
            // Categories the base message has no branch for give no cell.
            if (v.empty() || std::find(optIn.begin(), optIn.end(), cat) != optIn.end()) continue;
            if (auto b = formOfMessage(*baseEntry, cat, escaping)) emit(key, f.locale, li, &cat, *b, false, v, false);
          }
          continue;
        }
        // A plain singular cell exists only for non-empty locale text.
        if (filled && baseEntry) emit(key, f.locale, li, nullptr, *baseEntry, true, *entry, false);
        continue;
      }
      // A plural base: only forms of the same kind are cells.
      if (!forms || damaged[li]) continue;
      // A width or device locale against a plain plural base, or the reverse, gives no cells.
      if (variantKindOf(meta) != baseKind) continue;
      for (auto&& [cat, v] : *forms) {
        if (v.empty()) continue;
        const std::string* b = baseForms->find(cat);
        // Variants are checked only against forms the base has. For plain plurals, missing opt-in
        // categories are skipped, and other missing ones fall back to "other". For example, Polish
        // "few" against an English base with one and other is checked against "other".
        if (!baseKind.empty()) {
          if (!b) continue;  // width and device variants: the base's forms only
        } else if (std::find(optIn.begin(), optIn.end(), cat) != optIn.end() && !b) {
          continue;
        }
        // Static so `b` can point at an empty base when the base lacks "other" too.
        static const std::string none;
        if (!b) b = baseForms->find("other");
        emit(key, f.locale, li, &cat, b ? *b : none, true, v, false);
      }
    }
  }
};

// The JSON dialect's opt-in plural forms (its runtime reads them only with a setting).
std::vector<std::string> optInForms(const Project& project) {
  // No dialect, or one the profile lookup rejects by throwing, means no opt-in forms.
  if (!project.jsonDialect) return {};
  const FormatProfile* dialect = nullptr;
  try {
    dialect = &profileFor("i18next-json", project.jsonDialect);
  } catch (const std::exception&) {
    return {};
  }
  return dialect->optInPluralForms ? dialect->optInPluralForms->categories : std::vector<std::string>{};
}

// Quotes a value for the issue texts, passing quoteValue a limit of 80.
std::string q80(std::string_view s) { return quoteValue(s, 80); }

// Stale for a reason other than review alone: a review-only stale keeps an unchanged base, so its
// previous source equals the current base.
bool plainStale(const StampCell& c) {
  return c.verdict.status == "stale" &&
         !(c.verdict.catalogReview && c.verdict.previousSource && *c.verdict.previousSource == c.sourceValue);
}

}  // namespace

// Without a stamp only catalogReview is set and stamped stays false. The status is classified from
// the two comparisons at the end.
Verdict cellVerdict(const std::optional<Stamp>& stamp, const Stamps& sources, std::string_view baseNow,
                    std::string_view translationNow, bool catalogReview) {
  Verdict v;
  v.catalogReview = catalogReview;
  if (!stamp) return v;
  v.stamped = true;
  const std::string base = folded(baseNow);
  bool baseUnchanged;
  // A stored source both decides the comparison and becomes previousSource. With only a hash,
  // previousSource is set only when the base matches, since it is then the same text.
  if (const std::string* stored = sources.source(stamp->source)) {
    baseUnchanged = *stored == base;
    v.previousSource = *stored;
  } else {
    baseUnchanged = textHashValue(base) == stamp->source;
    if (baseUnchanged) v.previousSource = base;
  }
  const bool translationUnchanged = textHashValue(translationNow, true) == stamp->target;
  // Both unchanged gives "current", or "stale" when the catalog flags review. A changed
  // translation alone gives "unconfirmed". A changed base alone gives "stale". Both changed gives
  // "stale-edited".
  if (baseUnchanged && translationUnchanged) v.status = catalogReview ? "stale" : "current";
  else if (baseUnchanged) v.status = "unconfirmed";
  else if (translationUnchanged) v.status = "stale";
  else v.status = "stale-edited";
  return v;
}

// Returns a null test when the project's format can never flag review. A multi-origin project
// always gets a test, because each key's origin may use another format.
NeedsReview catalogReviewTest(const Project& project, const std::string& format) {
  const Project* p = &project;
  auto reviewFor = [p, format](const std::string& key) -> const CatalogReview* {
    std::string fmt = format;
    if (p->multiOrigin())
      if (const std::string* origin = p->keyOriginPath.find(key)) fmt = originFormat(*p, *origin, format);
    const FormatProfile* profile = profileOrNone(fmt);
    return profile && profile->catalogReview ? &*profile->catalogReview : nullptr;
  };
  bool any = project.multiOrigin();  // decided per key
  if (!any)
    if (const FormatProfile* profile = profileOrNone(format)) {
    any = profile->catalogReview.has_value();
  }
  if (!any) return nullptr;
  // False when the key's format has no catalog review, the locale has no file, or that file has no
  // metadata for the key; otherwise the format's review rule decides from the metadata and
  // quantity.
  return [p, reviewFor](const std::string& key, const std::string& locale, const std::optional<std::string>& quantity) {
    const CatalogReview* review = reviewFor(key);
    if (!review) return false;
    const LocaleFile* f = p->files.find(locale);
    const KeyMetadata* meta = f ? f->metadata.find(key) : nullptr;
    if (!meta) return false;
    std::optional<std::string_view> cat;
    if (quantity) cat = *quantity;
    return review->needsReview(*meta, cat);
  };
}

namespace {

// With no base file nothing is walked. `files` holds the base first, then every other locale in
// project.files order; slotTable gives one row of files.size() slots per key. For example, a base
// and 3 locales make 4 slots per key, so key 2 starts at index 8.
void walkCells(const Project& project, const Stamps& stamps, const NeedsReview& needsReview,
               const std::function<void(const StampCell&)>& visit, size_t* currentCount) {
  const LocaleFile* base = project.files.find(project.baseLocale);
  if (!base) return;
  CellWalker w{project, stamps, needsReview, visit, escapingOfProject(project), optInForms(project), currentCount};
  std::vector<const LocaleFile*> files{base}, locales;
  std::vector<bool> damaged;
  for (auto&& [locale, file] : project.files) {
    if (locale == project.baseLocale) continue;
    files.push_back(&file);
    locales.push_back(&file);
    damaged.push_back(companionDamaged(project, locale));
    w.localeIds.push_back(stamps.findLocale(locale));
  }
  const std::vector<KeySlot> table = slotTable(project.allKeys, files);
  for (size_t k = 0; k < project.allKeys.size(); ++k)
    w.key(*base, project.allKeys[k], locales, damaged, &table[k * files.size()]);
}

}  // namespace

void stampCells(const Project& project, const Stamps& stamps, const NeedsReview& needsReview,
                const std::function<void(const StampCell&)>& visit) {
  walkCells(project, stamps, needsReview, visit, nullptr);
}

// Runs the same walk for one key and one non-base locale; localeIds gets exactly one entry,
// matching the one-element locale list.
void keyStampCells(const Project& project, const Stamps& stamps, const NeedsReview& needsReview, const std::string& key,
                   const std::string& locale, const std::function<void(const StampCell&)>& visit) {
  const LocaleFile* base = project.files.find(project.baseLocale);
  const LocaleFile* file = project.files.find(locale);
  if (!base || !file || locale == project.baseLocale) return;
  CellWalker w{project, stamps, needsReview, visit, escapingOfProject(project), optInForms(project), nullptr};
  w.localeIds.push_back(stamps.findLocale(locale));
  const KeySlot slots[] = {slotOf(*base, key), slotOf(*file, key)};
  w.key(*base, key, {file}, {companionDamaged(project, locale)}, slots);
}

std::optional<StampCell> findStampCell(const Project& project, const Stamps& stamps, const NeedsReview& needsReview,
                                       const std::string& key, const std::string& locale,
                                       const std::optional<std::string>& quantity) {
  std::optional<StampCell> found;
  // Keeps the cell whose quantity matches, with nullopt for a singular cell; if none matches, the
  // result stays empty.
  keyStampCells(project, stamps, needsReview, key, locale, [&](const StampCell& c) {
    if (c.quantity == quantity) found = c;
  });
  return found;
}

// Picks a sentence from the verdict alone. "current" reaches the last branch and is never given to
// it by stampIssues.
std::string stampIssueMessage(const StampCell& c) {
  const Verdict& v = c.verdict;
  const std::string review = v.catalogReview ? " Xcode marks this translation for review." : "";
  std::string m;
  if (v.status == "unconfirmed") {
    m = v.stamped ? "Changed after it was confirmed." + review
                  : "Nobody confirmed this translation against the base text yet." + review;
  } else if (v.status == "stale" && v.catalogReview && v.previousSource && *v.previousSource == c.sourceValue) {
    m = "Xcode marks this translation for review.";
  } else {
    m = v.previousSource ? "Confirmed against " + q80(*v.previousSource) + ", now " + q80(c.sourceValue) + "."
                         : "The base text changed since this was confirmed.";
    if (v.status == "stale-edited") m += " The translation also changed after it was confirmed.";
  }
  // Whole-message cells get a prefix and a lowercased first letter unless the text begins with
  // "Xcode". For example, "Changed after it was confirmed." becomes "The whole message: changed
  // after it was confirmed."
  if (!c.wholeMessage) return m;
  if (plainStale(c) && !v.previousSource) return "The whole message: the base text changed since this was confirmed.";
  if (!startsWith(m, "Xcode") && !m.empty() && m[0] >= 'A' && m[0] <= 'Z') m[0] = static_cast<char>(m[0] - 'A' + 'a');
  return "The whole message: " + m;
}

// Longer text for the same verdicts, telling what to do; "current" and any unknown status give an
// empty string.
std::string stampDetailText(const StampCell& c) {
  const Verdict& v = c.verdict;
  const std::string review = v.catalogReview ? " Xcode also marks it for review." : "";
  if (v.status == "unconfirmed")
    return v.stamped ? "This translation changed after it was confirmed." + review
                     : "Nobody confirmed this translation against the base text yet." + review;
  if (v.status == "stale" && v.catalogReview && v.previousSource && *v.previousSource == c.sourceValue)
    return "Xcode marks this translation for review. Accept sets it to translated.";
  if (v.status == "stale-edited") return "The translation also changed after it was confirmed. Check it.";
  if (v.status == "stale")
    return v.previousSource
               ? "The base text changed since this was confirmed. Edit the translation, or accept it if it still fits."
               : "The base text changed. The earlier text is not stored.";
  return "";
}

StampIssues stampIssues(const Project& project, const Stamps& stamps, const std::string& format) {
  StampIssues out;
  // Seeds all four statuses with zero so each is present even when no cell has it.
  for (const char* s : {"current", "stale", "stale-edited", "unconfirmed"}) out.counts.set(s, 0);
  size_t current = 0;
  walkCells(project, stamps, catalogReviewTest(project, format), [&](const StampCell& c) {
    // Counts cells that are visited, which can include current ones; those get no issue.
    ++out.counts[c.verdict.status];
    if (c.verdict.status == "current") return;
    Issue i;
    i.key = c.key;
    i.locale = c.locale;
    i.severity = "warning";
    i.code = c.verdict.status == "unconfirmed" ? "translation_unconfirmed" : "translation_stale";
    i.message = stampIssueMessage(c);
    i.quantity = c.quantity;
    out.issues.push_back(std::move(i));
    // Indexed by key, then locale, then quantity, with "" for a singular cell.
    out.verdicts[c.key][c.locale].set(c.quantity.value_or(""), c);
  }, &current);
  // Current cells counted in the walk were never visited, so they are added here.
  out.counts["current"] += current;
  return out;
}

// Any reason not listed here reads as a read failure.
std::string pausedReasonText(std::string_view reason) {
  if (reason == "absent") return "the stamps file does not exist";
  if (reason == "malformed") return "the stamps file is not valid JSON";
  if (reason == "symlinked") return "the stamps file is a symbolic link";
  if (reason == "wrong-type") return "the stamps file or its folder is the wrong type";
  return "the stamps file could not be read";
}

std::string pausedClause(std::string_view reason) {
  if (reason == "malformed") return " is not valid JSON that Quillet can read";
  if (reason == "symlinked") return ", or the .quillet folder holding it, is a symbolic link";
  if (reason == "wrong-type") return " is a folder, or .quillet is a file instead of a folder";
  return " could not be read";
}

std::string pausedFix(std::string_view reason) {
  if (reason == "malformed") return "Restore it from version control";
  if (reason == "symlinked") return "Replace the link with a plain file or folder";
  if (reason == "wrong-type") return "Move the folder or file away";
  return "Check the file's permissions";
}

std::string pausedBannerText(std::string_view reason, bool offerCreate) {
  const std::string file = kStampsFile;
  if (reason == "absent")
    return offerCreate ? file + " does not exist, but quillet.yaml turns source stamps on. Create it now, or run quillet accept --all."
                       : file + " does not exist, but quillet.yaml turns source stamps on. Run quillet accept --all to create it, then reload the project.";
  const std::string aside = reason == "symlinked" ? " Quillet reads only a plain file there." : "";
  const std::string then = reason == "malformed" ? "reload the project" : "reload";
  return file + pausedClause(reason) + "." + aside + " " + pausedFix(reason) + ", then " + then + ".";
}

}  // namespace quillet
