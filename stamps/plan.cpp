// The save-time stamps plan (intents become stamps, renames move them, pruning drops stamps of
// cells that are gone) and stamping every unstamped cell when stamps are turned on.
#include <algorithm>
#include <set>

#include "core/message.hpp"
#include "core/quote.hpp"
#include "stamps/stamps.hpp"

namespace quillet {

namespace {

bool contains(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

// Groups digits in threes from the right. A comma goes before position i when the number of digits
// from i onward is a multiple of three: 1234567 gets commas at i=1 (6 left) and i=4 (3 left),
// giving "1,234,567". Numbers under 1000 get no comma.
std::string withSeparators(size_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

// The checks run in a fixed order and the first match wins, so load errors are reported ahead of a
// missing base. Pruning drops stamps of cells the project lacks. It is therefore refused on any
// sign the project was read incompletely, and when the base has no entries and no plurals (absent
// or empty).
std::optional<std::string> pruneRefusal(const Project& project, const LoadHealth& load) {
  if (load.errors > 0) return "load-errors";
  if (load.loadIssues > 0) return "load-issues";
  if (load.unloadedOrigins) return "unloaded-origin";
  // Only the ignored-flag warning says nothing about what was read.
  for (const auto& code : load.warningCodes)
    if (code != "source_stamps_flag_ignored") return "load-warning";
  const LocaleFile* base = project.files.find(project.baseLocale);
  if (!base) return "base-missing";
  if (base->entries.empty() && (!base->plurals || base->plurals->empty())) return "base-empty";
  return std::nullopt;
}

// Works on a copy of the view's stamps in three steps: renames, then intents, then pruning.
// Running renames first lets the later steps see keys under their new names. `changed` records
// whether anything differs; when nothing does, text stays empty and the file is left as it is.
StampsWritePlan planStampsWrite(const StampsWriteInput& in) {
  StampsWritePlan out;
  const Project& project = *in.project;
  out.stamps = *in.stamps;
  Stamps& stamps = out.stamps;
  bool changed = false;
  // Returns a copy of the plan as it stands, with the skips gathered so far but no text.
  auto fail = [&](std::string message) {
    out.ok = false;
    out.text.reset();
    out.message = std::move(message);
    return out;
  };

  for (const auto& [from, to] : in.renames) {
    // A key renamed to itself is passed over; rename would report true for it and mark the plan
    // changed.
    if (from == to) continue;
    if (stamps.rename(from, to)) changed = true;
  }

  const bool baseExists = project.files.contains(project.baseLocale);
  NeedsReview review = catalogReviewTest(project, in.format);
  for (const auto& taken : in.intents) {
    const IntentCell& c = taken.cell;
    const StampIntent& intent = taken.intent;
    // These intents are dropped without a skip record: no base file, an intent aimed at the base
    // locale, or a locale with no file in the project.
    if (!baseExists || c.locale == project.baseLocale || !project.files.contains(c.locale)) continue;
    const bool answered = contains(in.answered, c.locale);
    auto cell = findStampCell(project, stamps, review, c.key, c.locale, c.quantity);
    bool stampIt = false;
    // An accept counts only in a locale this save answered or one that is not dirty. It also needs
    // both the base and the translation to still equal what was seen at edit time; a mismatch
    // drops it silently.
    if (intent.op == "accept") {
      if (!answered && !contains(in.cleanLocales, c.locale)) continue;
      if (!cell) {
        out.skipped.push_back({c, "not-a-cell"});
        continue;
      }
      if (cell->sourceValue != intent.baseAtEdit || cell->targetValue != intent.value) continue;
      stampIt = true;
    } else {
      // A translation back at its pre-edit text means nothing changed. A "stamp" whose texts still
      // match becomes a fresh stamp. A "stamp" whose texts moved on, and every "carry", goes to
      // the carry path below.
      if (!answered) continue;
      if (!cell) {
        out.skipped.push_back({c, "not-a-cell"});
        continue;
      }
      if (cell->targetValue == intent.before) continue;
      stampIt = intent.op == "stamp" && cell->targetValue == intent.value && cell->sourceValue == intent.baseAtEdit;
    }
    // Empty translations never get a stamp, whichever path was chosen.
    if (cell->targetValue.empty()) {
      out.skipped.push_back({c, "empty-cell"});
      continue;
    }
    const auto old = stampOf(stamps, c.key, c.locale, c.quantity);
    Stamp stamp;
    if (stampIt) {
      // The base text must sit under its hash before a stamp can name it; a different text already
      // under that hash aborts the whole plan.
      if (auto failure = recordSource(stamps, cell->sourceValue)) return fail(*failure);
      stamp = stampOfTexts(cell->sourceValue, cell->targetValue);
    } else {
      // A carry keeps the old source hash and takes the new translation's hash, so the edit stays
      // confirmed against the same base. It needs the cell to have been stamped, with a verdict
      // against the pre-edit translation of current or stale.
      const bool reviewNow = review && review(c.key, c.locale, c.quantity);
      Verdict before = cellVerdict(old, stamps, cell->sourceValue, intent.before, reviewNow);
      if (!before.stamped || (before.status != "current" && before.status != "stale")) {
        out.skipped.push_back({c, "carry-not-allowed"});
        continue;
      }
      stamp = {old->source, textHashValue(cell->targetValue, true)};
      // A stale stamp may not become current by carrying. If the carried stamp would judge the
      // edited cell current, the carry is refused.
      if (before.status == "stale" &&
          cellVerdict(stamp, stamps, cell->sourceValue, cell->targetValue, reviewNow).status == "current") {
        out.skipped.push_back({c, "carry-not-allowed"});
        continue;
      }
    }
    // Setting an equal stamp is not a change, so it alone never rewrites the file.
    if (old != stamp) {
      stamps.set(c.key, c.locale, c.quantity, stamp);
      changed = true;
    }
  }

  if (in.prune) {
    // A refusal only blocks pruning; the renames and intents above still stand.
    out.pruneRefused = pruneRefusal(project, in.load);
    if (!out.pruneRefused) {
      const LocaleFile& base = project.files.at(project.baseLocale);
      auto inBase = [&](const std::string& key) {
        return base.entries.contains(key) || (base.plurals && base.plurals->contains(key));
      };
      std::set<std::string> known(project.allKeys.begin(), project.allKeys.end());
      Escaping escaping = escapingOfProject(project);
      std::vector<std::string> dropKeys;
      const std::optional<uint32_t> baseId = stamps.findLocale(project.baseLocale);
      for (size_t k = 0; k < stamps.keys().size(); ++k) {
        const std::string& key = stamps.keys().keyAt(k);
        // A key absent from the base is erased only when no locale knows it either; otherwise its
        // stamps are left untouched.
        if (!inBase(key)) {
          if (!known.contains(key)) dropKeys.push_back(key);
          continue;
        }
        Stamps::Entries& entries = *stamps.entriesOf(key);
        // Per locale of the key: whether its singular stamp names a cell, and its plural forms.
        const size_t had = std::erase_if(entries, [&](const StampEntry& e) {
          if (baseId && e.locale == *baseId) return false;
          const LocaleFile* f = project.files.find(stamps.localeName(e.locale));
          if (e.category == kSingular)
            return !(f && (f->entries.contains(key) || pluralShape(base, *f, key, escaping) == "locale-lifted"));
          const PluralForms* forms = f && f->plurals ? f->plurals->find(key) : nullptr;
          return !forms || !forms->contains(stamps.categoryName(e.category));
        });
        if (had) changed = true;
        if (entries.empty()) dropKeys.push_back(key);
      }
      // Keys are erased after the walk so the index loop over keys() is not disturbed.
      for (const auto& key : dropKeys) stamps.erase(key);
      if (!dropKeys.empty()) changed = true;
    }
  }

  if (!changed) return out;
  StampsText text = serializeStamps(stamps);
  if (!text.ok) return fail(text.message);
  out.text = std::move(text.text);
  return out;
}

// Verdicts come from `existing`, while new stamps go into the copy. Stamped cells are counted and
// left, except under restamp when they are not current. Catalog-review cells are counted and
// skipped. After a recordSource failure every later visit returns at once, and the plan comes back
// with ok false and no content.
StampsOnPlan planStampAll(const Project& project, const Stamps& existing, const std::string& format,
                          const std::function<bool(const StampCell&)>& select, bool restamp) {
  StampsOnPlan out;
  out.stamps = existing;
  std::set<std::string> locales;
  std::optional<std::string> failure;
  stampCells(project, existing, catalogReviewTest(project, format), [&](const StampCell& c) {
    if (failure || (select && !select(c))) return;
    if (c.verdict.stamped && (!restamp || c.verdict.status == "current")) {
      ++out.alreadyStamped;
      return;
    }
    if (c.verdict.catalogReview) {
      ++out.skippedForReview;
      return;
    }
    if (auto f = recordSource(out.stamps, c.sourceValue)) {
      failure = *f;
      return;
    }
    out.stamps.set(c.key, c.locale, c.quantity, stampOfTexts(c.sourceValue, c.targetValue));
    ++out.stamped;
    // The set counts distinct locales that received a stamp, for the summary text.
    locales.insert(c.locale);
  });
  if (failure) {
    out.message = *failure;
    return out;
  }
  out.locales = locales.size();
  StampsText text = serializeStamps(out.stamps);
  if (!text.ok) {
    out.message = text.message;
    return out;
  }
  out.ok = true;
  out.content = std::move(text.text);
  return out;
}

// The first line always appears, even at zero: "0 translations in 0 locales get a stamp now." The
// other lines appear only when their count is above zero, and lines are joined by newlines with
// none at the end.
std::string stampsOnCountsText(const StampsOnPlan& plan) {
  std::vector<std::string> lines;
  lines.push_back(withSeparators(plan.stamped) + (plan.stamped == 1 ? " translation in " : " translations in ") +
                  withSeparators(plan.locales) + (plan.locales == 1 ? " locale" : " locales") +
                  (plan.stamped == 1 ? " gets a stamp now." : " get a stamp now."));
  if (plan.alreadyStamped > 0)
    lines.push_back(withSeparators(plan.alreadyStamped) +
                    (plan.alreadyStamped == 1 ? " already has a stamp and keeps it." : " already have a stamp and keep it.") +
                    " A stale one stays stale.");
  if (plan.skippedForReview > 0)
    lines.push_back(withSeparators(plan.skippedForReview) +
                    (plan.skippedForReview == 1 ? " unit in an Xcode catalog is marked for review, so it stays unconfirmed."
                                                : " units in an Xcode catalog are marked for review, so they stay unconfirmed."));
  std::string out;
  for (const auto& l : lines) out += (out.empty() ? "" : "\n") + l;
  return out;
}

}  // namespace quillet
