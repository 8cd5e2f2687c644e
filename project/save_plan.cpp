/*
 * Plans a project save: for every file to write it queues a step that serializes the model, parses
 * the text back and refuses the file when the read-back differs from what was meant. planSave
 * builds a Planner that handles either a single-origin or a multi-origin project, records the
 * questions about files on disk and pushes one step per file, plus one for each .stringsdict
 * companion. The returned decide callback first runs the prepared serializations, on a worker pool
 * when it has more than one. It then runs the steps in order against the answers and drops every
 * planned file whose origin and locale pair was refused. answerQuestions stats the asked files and
 * reads text where asked, giving the answers the steps consult. Views and steps live in the
 * planner, which the decide callback keeps alive.
 */
#include "project/save_plan.hpp"

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>

#include "core/locale.hpp"
#include "core/plurals.hpp"
#include "core/profile.hpp"
#include "core/text.hpp"
#include "formats/registry.hpp"
#include "formats/splice.hpp"
#include "formats/stringsdict.hpp"
#include "project/paths.hpp"

namespace quillet {
namespace {

// Ordering predicate delegating to utf16Less; used for the sorts of origins, locales and metadata
// keys so views and messages come out in one fixed order.
bool codeUnitLess(const std::string& a, const std::string& b) { return utf16Less(a, b); }

// The separator is chosen by whether out is still empty, so {"a", "b"} gives "a, b" and an empty
// list gives an empty string.
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
  return out;
}

// Empty means no entries, no plural forms (an absent or empty map) and no metadata; global
// attributes, layout and source are not looked at.
bool isEmptyFile(const LocaleFile& f) {
  return f.entries.empty() && (!f.plurals || f.plurals->empty()) && f.metadata.empty();
}

// Plural content is a non-empty plurals map or any metadata record that livesOnlyInMetadata
// accepts; this decides whether a .stringsdict companion must be written.
bool hasPluralContent(const LocaleFile& f) {
  if (f.plurals && !f.plurals->empty()) return true;
  for (auto&& [key, meta] : f.metadata) {
    (void)key;
    if (livesOnlyInMetadata(meta)) return true;
  }
  return false;
}

// The sidecar field names a format keeps in its own files, as metadata attribute names.
std::vector<std::pair<std::string, std::string>> ownedAttributes(const std::vector<std::string>& fields) {
  // The attribute is the field name unless a keyConstraints entry for that field names another,
  // the last match winning; the field name is kept for messages and the attribute for lookups.
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& field : fields) {
    std::string attribute = field;
    for (const auto& c : keyConstraints())
      if (field == c.field) attribute = c.attribute;
    out.emplace_back(field, attribute);
  }
  return out;
}

// The prefix keeps a JSON string apart from other values, so the string "1" gives "s:1" while the
// number 1 gives "j:1", and the two compare unequal.
std::string valueText(const JsonValue& v) { return v.isString() ? "s:" + v.asString() : "j:" + writeJson(v); }

// Each key is quoted, so {a, b} gives "a", "b" with the quotes included.
std::string differenceList(const std::vector<std::string>& keys) {
  std::vector<std::string> quoted;
  for (const auto& k : keys) quoted.push_back("\"" + k + "\"");
  return joined(quoted);
}

// Whether two maps hold the same keys in the same order. A text read back mostly lists its keys
// as the model does, so the comparisons below can then go by position instead of by lookup.
template <class V>
bool sameKeyOrder(const OrderedMap<V>& a, const OrderedMap<V>& b) {
  // Sizes are compared first so keyAt(i) is valid on both maps in the loop.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a.keyAt(i) != b.keyAt(i)) return false;
  return true;
}

// Whether one key's owned metadata fields are certainly the same on both sides. Equal values
// write the same JSON text; anything else goes to the ordered comparison, which names it.
bool sameOwnedFields(const KeyMetadata* ma, const KeyMetadata* mb,
                     const std::vector<std::pair<std::string, std::string>>& fields) {
  for (const auto& [field, attribute] : fields) {
    (void)field;
    // A missing metadata record is treated like a record without the attribute.
    const JsonValue* va = ma ? ma->find(attribute) : nullptr;
    const JsonValue* vb = mb ? mb->find(attribute) : nullptr;
    if (!va && !vb) continue;
    // A value on one side only, or unequal values, means not certainly the same; the caller then
    // walks every key in sorted order to name the difference.
    if (!va || !vb || !(*va == *vb)) return false;
  }
  return true;
}

// Fast check done before the sorted walk in compareLocale; true only when every owned attribute
// matches for every metadata key of either file. A key listed in either file's plurals is checked
// against the plural field list, any other against the ordinary list.
bool metadataCertainlySame(const LocaleFile& a, const LocaleFile& b,
                           const std::vector<std::pair<std::string, std::string>>& owned,
                           const std::vector<std::pair<std::string, std::string>>& ownedPlural) {
  auto isPlural = [&](const std::string& k) {
    return (a.plurals && a.plurals->contains(k)) || (b.plurals && b.plurals->contains(k));
  };
  bool aligned = sameKeyOrder(a.metadata, b.metadata);
  for (size_t i = 0; i < a.metadata.size(); ++i) {
    const std::string& k = a.metadata.keyAt(i);
    // With aligned key orders the same index holds the same key; otherwise a lookup is used, and a
    // key missing from b gives null, which counts as all fields absent.
    const KeyMetadata* mb = aligned ? &b.metadata.valueAt(i) : b.metadata.find(k);
    if (!sameOwnedFields(&a.metadata.valueAt(i), mb, isPlural(k) ? ownedPlural : owned)) return false;
  }
  // Aligned maps have the same key set, so b has no key left unchecked.
  if (aligned) return true;
  // Keys only in b are checked against an absent a side, so any owned attribute on them makes the
  // result false.
  for (size_t i = 0; i < b.metadata.size(); ++i) {
    const std::string& k = b.metadata.keyAt(i);
    if (a.metadata.contains(k)) continue;
    if (!sameOwnedFields(nullptr, &b.metadata.valueAt(i), isPlural(k) ? ownedPlural : owned)) return false;
  }
  return true;
}

// Returns the first difference as a message, or nullopt. Entries are checked first (lost keys,
// then gained keys, then values), then plurals unless they live in a companion file, then only the
// metadata attributes the format's profile owns.
std::optional<std::string> compareLocale(const FormatProfile& profile, const std::string& locale, const LocaleFile& a,
                                         const LocaleFile& b, bool pluralsInCompanion) {
  // Entries.
  std::vector<std::string> lost, gained;
  // Equal key order lets values compare by index; a changed value is reported under its key from
  // a.
  if (sameKeyOrder(a.entries, b.entries)) {
    for (size_t i = 0; i < a.entries.size(); ++i)
      if (a.entries.valueAt(i) != b.entries.valueAt(i)) return locale + ": value changed for \"" + a.entries.keyAt(i) + "\"";
  } else {
    for (auto&& [k, v] : a.entries) {
      (void)v;
      if (!b.entries.contains(k)) lost.push_back(k);
    }
    for (auto&& [k, v] : b.entries) {
      (void)v;
      if (!a.entries.contains(k)) gained.push_back(k);
    }
    // Lost keys are reported before gained ones; when neither exists both maps hold the same keys,
    // so the find below always succeeds.
    if (!lost.empty()) return locale + ": entries lost key(s): " + differenceList(lost);
    if (!gained.empty()) return locale + ": entries gained key(s): " + differenceList(gained);
    for (auto&& [k, v] : a.entries)
      if (*b.entries.find(k) != v) return locale + ": value changed for \"" + k + "\"";
  }
  // Plurals.
  if (!pluralsInCompanion) {
    // A shared empty map stands in for an absent plurals map, so absent and empty compare the
    // same; lost and gained are still empty here because the entry check returned on any
    // difference.
    static const OrderedMap<PluralForms> none;
    const auto& pa = a.plurals ? *a.plurals : none;
    const auto& pb = b.plurals ? *b.plurals : none;
    for (auto&& [k, f] : pa) {
      (void)f;
      if (!pb.contains(k)) lost.push_back(k);
    }
    for (auto&& [k, f] : pb) {
      (void)f;
      if (!pa.contains(k)) gained.push_back(k);
    }
    if (!lost.empty()) return locale + ": plurals lost key(s): " + differenceList(lost);
    if (!gained.empty()) return locale + ": plurals gained key(s): " + differenceList(gained);
    for (auto&& [k, forms] : pa) {
      const PluralForms& other = *pb.find(k);
      // Categories are compared as sorted sets, so their order in a file does not matter; e.g.
      // {one, other} read back as {other} gives "categories one, other became other".
      std::vector<std::string> ca = forms.keys(), cb = other.keys();
      std::sort(ca.begin(), ca.end());
      std::sort(cb.begin(), cb.end());
      if (ca != cb) return locale + ": plurals \"" + k + "\" categories " + joined(ca) + " became " + joined(cb);
    }
    // Category sets are equal by now, so both nested finds succeed.
    for (auto&& [k, forms] : pa)
      for (auto&& [category, text] : forms)
        if (*pb.find(k)->find(category) != text)
          return locale + ": plurals \"" + k + "\" form \"" + category + "\" changed";
  }
  // Owned metadata fields.
  auto owned = ownedAttributes(profile.nativeMetadataFields);
  auto ownedPlural = ownedAttributes(profile.nativePluralMetadataFields);
  if (metadataCertainlySame(a, b, owned, ownedPlural)) return std::nullopt;
  // The union of metadata keys from both sides, re-sorted by code units so the first key reported
  // does not depend on either file's order.
  std::set<std::string> keys;
  for (auto&& [k, m] : a.metadata) {
    (void)m;
    keys.insert(k);
  }
  for (auto&& [k, m] : b.metadata) {
    (void)m;
    keys.insert(k);
  }
  std::vector<std::string> ordered(keys.begin(), keys.end());
  std::sort(ordered.begin(), ordered.end(), codeUnitLess);
  for (const auto& k : ordered) {
    bool plural = (a.plurals && a.plurals->contains(k)) || (b.plurals && b.plurals->contains(k));
    const KeyMetadata* ma = a.metadata.find(k);
    const KeyMetadata* mb = b.metadata.find(k);
    for (const auto& [field, attribute] : plural ? ownedPlural : owned) {
      const JsonValue* va = ma ? ma->find(attribute) : nullptr;
      const JsonValue* vb = mb ? mb->find(attribute) : nullptr;
      if (!va && !vb) continue;
      // A value only in the read-back is reported as gained; a value missing from the read-back,
      // or differing in its valueText, is reported as lost.
      if (!va) return locale + ": metadata \"" + k + "\" gained owned field \"" + field + "\"";
      if (!vb || valueText(*va) != valueText(*vb))
        return locale + ": metadata \"" + k + "\" lost owned field \"" + field + "\"";
    }
  }
  return std::nullopt;
}

// A serialized text and whether it reads back as meant.
struct Serialized {
  // Set only when serialization and the read-back comparison both succeeded.
  bool ok = false;
  std::string text;
  // When non-empty, refusalText reports this instead of the mismatch.
  std::string error;     // serializer failure
  std::string mismatch;  // read-back difference
  // Cleared through the onStateDrift callback in serializeCatalog and passed on with the planned
  // file.
  bool statesUnchanged = true;
  std::optional<std::string> warning;  // written in the standard layout instead of spliced
};

// Parses the text back and records the first difference from what was meant.
void checkReadBack(Serialized& out, const std::string& format, const LocaleFileMap& meant,
                   const std::function<LocaleFileMap()>& readBack, bool pluralsInCompanion) {
  // readBack() runs inside the try, so a parse failure becomes a mismatch instead of escaping.
  try {
    if (auto d = roundtripDifference(format, meant, readBack(), pluralsInCompanion)) {
      out.mismatch = *d;
      return;
    }
  } catch (const std::exception& e) {
    out.mismatch = std::string("the written text could not be read back: ") + e.what();
    return;
  }
  out.ok = true;
}

// Serializes one locale file and checks it against its own read-back; the text is kept even when
// splicing fell back, with a warning attached.
Serialized serializeOne(const std::string& format, const FormatAdapter& adapter, const LocaleFile& file,
                        const std::string& path, bool pluralsInCompanion) {
  Serialized out;
  std::optional<LocaleFile> readBack;
  try {
    WrittenText written = writeLocaleFile(adapter, format, file, path);
    out.text = std::move(written.text);
    readBack = std::move(written.readBack);
    if (written.fallback) out.warning = spliceFallbackWarning(path, *written.fallback);
  } catch (const std::exception& e) {
    out.error = e.what();
    return out;
  }
  // One locale against its own read-back (taken from the writing when it read these very bytes):
  // compared in place, without a copy of the model.
  try {
    // A read-back produced while writing is moved out and used; only without one is the text
    // parsed here.
    LocaleFile back = readBack ? std::move(*readBack) : adapter.parse(out.text, path);
    if (auto d = compareLocale(profileFor(format), file.locale, file, back, pluralsInCompanion)) {
      out.mismatch = *d;
      return out;
    }
  } catch (const std::exception& e) {
    out.mismatch = std::string("the written text could not be read back: ") + e.what();
    return out;
  }
  out.ok = true;
  return out;
}

// `held`: the locales the catalog has of its own. The views of a multi-origin project cover every
// locale of the project; one the catalog neither has nor gets content for is not written to it,
// so its read-back is not expected to hold it.
Serialized serializeCatalog(const std::string& format, const FormatAdapter& adapter, const LocaleFileMap& files,
                            const std::string& path, bool reviewOnSourceEdit,
                            const std::vector<std::string>* held = nullptr) {
  // Serializes a multi-locale catalog and checks every locale against the parsed text; with held,
  // empty locales the catalog neither holds nor wrote are not expected back.
  Serialized out;
  MultiLocaleSerializeOptions options;
  if (reviewOnSourceEdit) options.reviewOnSourceEdit = true;
  // Any state drift reported during serialization clears statesUnchanged in this result.
  options.onStateDrift = [&] { out.statesUnchanged = false; };
  try {
    out.text = adapter.serializeMultiLocale(files, options);
  } catch (const std::exception& e) {
    out.error = e.what();
    return out;
  }
  std::optional<LocaleFileMap> readBack;
  // Parses the text at most once and caches it; each call returns a copy of the cached map.
  auto read = [&] {
    if (!readBack) readBack = adapter.parseMultiLocale(out.text, path);
    return *readBack;
  };
  // Without held, every locale given must read back.
  if (!held) {
    checkReadBack(out, format, files, read, false);
    return out;
  }
  // Parsed up front so notWritten can test what the read-back contains; a failure here is reported
  // like any read-back failure.
  try {
    read();
  } catch (const std::exception& e) {
    out.mismatch = std::string("the written text could not be read back: ") + e.what();
    return out;
  }
  // E.g. with held {en, fr}, an empty "de" view that is absent from the read-back counts as not
  // written, while an absent "fr" or a non-empty "de" is still expected.
  auto notWritten = [&](const std::string& locale, const LocaleFile& file) {
    return !readBack->contains(locale) && isEmptyFile(file) &&
           std::find(held->begin(), held->end(), locale) == held->end();
  };
  // A narrowed map is built only when some locale is dropped; otherwise the given map is compared
  // as it is, without a copy.
  bool narrowed = false;
  for (auto&& [locale, file] : files) narrowed = narrowed || notWritten(locale, file);
  if (!narrowed) {
    checkReadBack(out, format, files, read, false);
    return out;
  }
  LocaleFileMap meant;
  for (auto&& [locale, file] : files)
    if (!notWritten(locale, file)) meant.set(locale, file);
  checkReadBack(out, format, meant, read, false);
  return out;
}

std::string mismatchReason(const std::string& path, const std::string& difference) {
  return "Refused to write " + path + ": it would not read back as saved (" + difference +
         "). Nothing was written to it; please report this file.";
}

// Why a file that failed to serialize or to read back is not written.
std::string refusalText(const std::string& path, const Serialized& s) {
  // A serializer error takes precedence over a read-back mismatch.
  return s.error.empty() ? mismatchReason(path, s.mismatch) : "Failed to serialize " + path + ": " + s.error;
}

// The decision under construction, with the origin and locales each planned file belongs to.
struct Decision : SaveDecision {
  // Parallel to files: index i of owners and fileWarnings belongs to files[i]; decide uses the
  // origin and locales to drop files of refused pairs.
  std::vector<std::pair<std::string, std::vector<std::string>>> owners;
  std::vector<std::optional<std::string>> fileWarnings;
  // Appends to all three vectors together so their indices stay aligned.
  void plan(PlannedFile file, std::string origin, std::vector<std::string> locales,
            std::optional<std::string> warning = std::nullopt) {
    files.push_back(std::move(file));
    owners.emplace_back(std::move(origin), std::move(locales));
    fileWarnings.push_back(std::move(warning));
  }
};

using Step = std::function<void(const SaveAnswers&, Decision&)>;

// A locale file's text and read-back check, worked out before the steps run so that several can be
// worked out at once. Each reads only its own file and writes only its own result; the step that
// owns it falls back to doing the work itself when it was not prepared.
struct Prepared {
  // Reads only its own file and fills only its own result, so prepared jobs can run on the pool
  // side by side.
  std::function<Serialized()> work;
  // Filled by the pool in decide and consumed by take.
  std::optional<Serialized> result;
};

struct Planner {
  const Project& project;
  std::string format;
  bool sourceStamps;
  std::vector<SaveQuestion> questions;
  std::vector<Step> steps;
  // Only jobs registered through prepare are run ahead of the steps.
  std::vector<std::shared_ptr<Prepared>> prepared;
  // std::map nodes never move, so references handed out by view stay valid as more locales are
  // added; steps hold pointers into these views.
  std::map<std::string, OrderedMap<LocaleFile>> viewsByLocale;  // computed once per locale
  const OriginsByLocale* onlyOrigins = nullptr;

  std::shared_ptr<Prepared> prepare(std::function<Serialized()> work) {
    auto p = std::make_shared<Prepared>();
    p->work = std::move(work);
    prepared.push_back(p);
    return p;
  }
  // The prepared result, once (a later decision works it out again), or the work done now.
  static Serialized take(Prepared& p) {
    // Without a prepared result (no pool, one job only, or already taken) the work runs now on the
    // calling thread.
    if (!p.result) return p.work();
    Serialized s = std::move(*p.result);
    // Resetting the result makes the next take run the work again.
    p.result.reset();
    return s;
  }

  // The first request for a locale builds the views of all its origins; an origin without a view
  // gets one shared static empty file.
  const LocaleFile& view(const std::string& locale, const std::string& origin) {
    auto it = viewsByLocale.find(locale);
    if (it == viewsByLocale.end()) it = viewsByLocale.emplace(locale, originViews(project, locale)).first;
    static const LocaleFile none;
    const LocaleFile* v = it->second.find(origin);
    return v ? *v : none;
  }

  void ask(const std::string& fileName, const std::string& want) {
    SaveQuestion q{fileName, want};
    // Questions are kept unique by value, so one path asked for twice is asked once; the same path
    // with a different want is a separate question.
    if (std::find(questions.begin(), questions.end(), q) == questions.end()) questions.push_back(q);
  }

  const FormatAdapter& adapter(const std::string& fmt) const {
    return formatRegistry().adapterFor(fmt, project.jsonDialect, project.arbUseEscaping);
  }

  // Review on source edits applies only when source stamps are on and the format's profile has a
  // catalogReview setting.
  bool reviewOnSourceEdit(const std::string& fmt) const { return sourceStamps && profileFor(fmt).catalogReview.has_value(); }

  bool damaged(const std::string& companion) const {
    // True only when the list of damaged companions exists and holds exactly this path.
    return project.damagedCompanions && std::find(project.damagedCompanions->begin(), project.damagedCompanions->end(),
                                                  companion) != project.damagedCompanions->end();
  }

  // The .stringsdict beside a .strings file: refused, written, or left alone. `file` decides what
  // is asked; the step reads the file and the base locale's metadata through `fileNow` and
  // `baseMetadataNow` when it runs.
  void companionRule(const std::string& origin, const std::string& locale, const std::string& path,
                     const LocaleFile& file, std::function<const LocaleFile&()> fileNow,
                     std::function<const OrderedMap<KeyMetadata>*()> baseMetadataNow, bool createParents) {
    if (!endsWith(path, ".strings")) return;
    // Drops the 8 characters of ".strings", so "en.lproj/Main.strings" gives
    // "en.lproj/Main.stringsdict".
    std::string companion = path.substr(0, path.size() - 8) + ".stringsdict";
    if (damaged(companion)) {
      // A damaged companion is refused only when there are plurals to write; otherwise no step is
      // queued and the file is left as it is.
      if (hasPluralContent(file)) {
        steps.push_back([origin, locale, companion](const SaveAnswers&, Decision& d) {
          d.refused.push_back({origin, {locale},
                               "Refused to overwrite " + companion +
                                   ": it is damaged (a git conflict, a cut-off file, or not a plist), so its plurals "
                                   "were not loaded and writing would discard what it holds. Fix the file on disk and "
                                   "reopen the project."});
        });
      }
      return;
    }
    bool plurals = hasPluralContent(file);
    // With no plurals in the model at planning time, the companion's current text is asked for, so
    // the step can tell whether one already on disk holds plurals.
    if (!plurals) ask(companion, "text");
    steps.push_back([origin, locale, companion, fileNow, baseMetadataNow, plurals, createParents](
                        const SaveAnswers& answers, Decision& d) {
      const LocaleFile& file = fileNow();
      // Without model plurals the companion is written only when it is present, its text gives a
      // false checkStringsdict result, and it parses to plural content; writing then replaces
      // those plurals with what the model holds.
      bool write = plurals;
      if (!write) {
        const SaveAnswer* a = answers.find(companion);
        if (a && a->kind == "present" && a->text && !checkStringsdict(*a->text)) {
          try {
            LocaleFile existing = readStringsdict(*a->text, companion);
            write = (existing.plurals && !existing.plurals->empty()) || hasPluralContent(existing);
          } catch (const std::exception&) {
          }
        }
      }
      if (!write) return;
      try {
        const OrderedMap<KeyMetadata>* baseMetadata = baseMetadataNow();
        std::string text = writeStringsdict(file, baseMetadata);
        std::optional<std::string> warning;
        // A companion loaded from disk gets the new text spliced over its earlier text; rewrite
        // renders any earlier text through the same writer, and a fallback to the standard layout
        // yields a warning.
        if (file.source.companion) {
          auto rewrite = [&](std::string_view earlier) {
            return writeStringsdict(readStringsdict(earlier, companion), baseMetadata);
          };
          WrittenText written = writeOver(*file.source.companion, text, rewrite, plistSpliceTree, SpliceStyle::Lines);
          text = std::move(written.text);
          if (written.fallback) warning = spliceFallbackWarning(companion, *written.fallback);
        }
        // The written text is parsed back and its plurals must equal the model's exactly, absent
        // counting as empty; a refusal here also drops the .strings file planned for the same
        // origin and locale in decide.
        LocaleFile back = readStringsdict(text, companion);
        static const OrderedMap<PluralForms> none;
        const auto& meant = file.plurals ? *file.plurals : none;
        const auto& got = back.plurals ? *back.plurals : none;
        if (meant != got) {
          d.refused.push_back({origin, {locale}, mismatchReason(companion, locale + ": plurals changed")});
          return;
        }
        d.plan({companion, std::move(text), createParents, std::nullopt}, origin, {locale}, std::move(warning));
      } catch (const std::exception& e) {
        // Any exception, including from the read-back parse or baseMetadataNow, becomes a
        // serialize refusal for this pair.
        d.refused.push_back({origin, {locale}, "Failed to serialize " + companion + ": " + e.what()});
      }
    });
  }

  void singleOrigin(const std::optional<std::vector<std::string>>& locales) {
    const FormatAdapter& a = adapter(format);
    // A multi-locale format writes one catalog at the first file path holding every locale; the
    // locale filter does not apply to it, and no file path means nothing is planned.
    if (a.multiLocale()) {
      if (project.filePaths.empty()) return;
      std::string path = project.filePaths.valueAt(0);
      std::vector<std::string> all = project.files.keys();
      bool review = reviewOnSourceEdit(format);
      std::string fmt = format;
      steps.push_back([this, fmt, path, all, review](const SaveAnswers&, Decision& d) {
        // Serializes project.files as they are when the step runs, with no held list, so every
        // locale must read back.
        Serialized s = serializeCatalog(fmt, adapter(fmt), project.files, path, review);
        if (!s.ok) {
          d.refused.push_back({path, all, refusalText(path, s)});
          return;
        }
        // The catalog path is also its owning origin; the last field carries whether states stayed
        // unchanged.
        d.plan({path, std::move(s.text), false, s.statesUnchanged}, path, all);
      });
      return;
    }
    for (auto&& [locale, file] : project.files) {
      // Locales outside the filter, and locales without a file path, are skipped.
      if (locales && std::find(locales->begin(), locales->end(), locale) == locales->end()) continue;
      const std::string* path = project.filePaths.find(locale);
      if (!path) continue;
      std::string p = *path, l = locale, fmt = format;
      // Plurals of a .strings file go to its companion, so they are left out of the main read-back
      // comparison.
      bool companion = fmt == "ios-strings" && endsWith(p, ".strings");
      const FormatAdapter* a = &adapter(fmt);
      // The project's file as it is when the decision runs.
      auto work = prepare([this, fmt, a, l, p, companion] {
        return serializeOne(fmt, *a, project.files.at(l), p, companion);
      });
      steps.push_back([p, l, work](const SaveAnswers&, Decision& d) {
        Serialized s = take(*work);
        if (!s.ok) {
          d.refused.push_back({p, {l}, refusalText(p, s)});
          return;
        }
        d.plan({p, std::move(s.text), false, std::nullopt}, p, {l}, std::move(s.warning));
      });
      companionRule(
          p, locale, p, file, [this, l]() -> const LocaleFile& { return project.files.at(l); },
          [this]() -> const OrderedMap<KeyMetadata>* {
            const LocaleFile* base = project.files.find(project.baseLocale);
            return base ? &base->metadata : nullptr;
          },
          false);
    }
  }

  std::vector<std::string> sortedOrigins() const {
    std::vector<std::string> origins = project.originPrefixes.keys();
    std::sort(origins.begin(), origins.end(), codeUnitLess);
    return origins;
  }

  bool unloaded(const std::string& locale, const std::string& origin) const {
    const auto* list = project.unloadedOrigins.find(locale);
    return list && std::find(list->begin(), list->end(), origin) != list->end();
  }

  void perOriginFile(const std::string& locale, const std::string& origin, const std::string& path) {
    // An unsafe path is refused before anything is asked or serialized.
    if (!isSafeRelativePath(path)) {
      steps.push_back([origin, locale, path](const SaveAnswers&, Decision& d) {
        d.refused.push_back({origin, {locale}, "Refused unsafe origin path: " + path});
      });
      return;
    }
    const LocaleFile& view = this->view(locale, origin);
    bool emptyView = isEmptyFile(view);
    bool isUnloaded = unloaded(locale, origin);
    // The file's existence is asked only when the view is empty or its origin failed to load;
    // other files are written without asking.
    if (emptyView || isUnloaded) ask(path, "exists");
    std::string fmt = originFormat(project, origin, format);
    // at() throws for a locale without a merged file; both callers check project.files first.
    bool mergedEmpty = isEmptyFile(project.files.at(locale));
    bool companion = fmt == "ios-strings" && endsWith(path, ".strings");
    const LocaleFile* viewPtr = &view;  // held by viewsByLocale for the planner's life
    const FormatAdapter* a = &adapter(fmt);
    std::function<Serialized()> serialize = [fmt, a, viewPtr, path, companion] {
      return serializeOne(fmt, *a, *viewPtr, path, companion);
    };
    // A file the answers may skip is worked out only when it is written.
    std::shared_ptr<Prepared> work;
    // Not registered with prepare, so the pool never runs it; take runs it only when the step goes
    // on to write.
    if (emptyView || isUnloaded) {
      work = std::make_shared<Prepared>();
      work->work = std::move(serialize);
    } else {
      work = prepare(std::move(serialize));
    }
    steps.push_back([locale, origin, path, work, emptyView, isUnloaded, mergedEmpty](const SaveAnswers& answers,
                                                                                     Decision& d) {
      if (emptyView || isUnloaded) {
        const SaveAnswer* a = answers.find(path);
        std::string kind = a ? a->kind : "unknown";
        // Known absent with an empty view while the merged locale has content, which then sits in
        // other origins: nothing to write here. An absent file with an empty view and an empty
        // merged locale falls through and is written.
        if (kind == "absent" && emptyView && !mergedEmpty) {
          d.skipped.push_back({origin, locale, "no-content"});
          return;
        }
        // An unloaded origin whose file is present or of unknown state is skipped when empty and
        // refused otherwise; an absent one falls through and is written.
        if (kind != "absent" && isUnloaded) {
          if (emptyView) {
            d.skipped.push_back({origin, locale, "unloaded-and-empty"});
            return;
          }
          d.refused.push_back({origin, {locale},
                               "Refused to overwrite " + path +
                                   ": its content failed to load, so writing would discard it. Fix the file on disk "
                                   "and reopen the project."});
          return;
        }
      }
      Serialized s = take(*work);
      if (!s.ok) {
        d.refused.push_back({origin, {locale}, refusalText(path, s)});
        return;
      }
      // Parent directories may be created; once written, the pair is listed for clearing its
      // unloaded mark, unless decide finds it refused.
      d.plan({path, std::move(s.text), true, std::nullopt}, origin, {locale}, std::move(s.warning));
      d.clearUnloaded.emplace_back(locale, origin);
    });
    if (companion) {
      // Views belong to the planner and stay as they were planned.
      const OrderedMap<KeyMetadata>* baseMetadata = &this->view(project.baseLocale, origin).metadata;
      companionRule(
          origin, locale, path, view, [viewPtr]() -> const LocaleFile& { return *viewPtr; },
          [baseMetadata] { return baseMetadata; }, true);
    }
  }

  void catalogOrigin(const std::string& origin) {
    std::string fmt = originFormat(project, origin, format);
    const FormatAdapter& a = adapter(fmt);
    std::vector<std::string> locales;
    // The catalog's locales are those whose origin map lists it.
    for (auto&& [locale, byOrigin] : project.filesByOrigin)
      if (byOrigin.contains(origin)) locales.push_back(locale);
    if (!a.multiLocale()) {
      steps.push_back([origin, locales](const SaveAnswers&, Decision& d) {
        d.refused.push_back({origin, locales, "No catalog writer for " + origin});
      });
      return;
    }
    if (!isSafeRelativePath(origin)) {
      steps.push_back([origin, locales](const SaveAnswers&, Decision& d) {
        d.refused.push_back({origin, locales, "Refused unsafe origin path: " + origin});
      });
      return;
    }
    // A copy of each project locale's view, with its locale and the "@@locale" global attribute
    // set to that locale.
    LocaleFileMap views;
    for (auto&& [locale, file] : project.files) {
      (void)file;
      LocaleFile v = this->view(locale, origin);
      v.locale = locale;
      v.globalAttributes.set("@@locale", locale);
      views.set(locale, std::move(v));
    }
    // A locale of this catalog with nothing in it yet gets every translatable key, empty.
    const LocaleFile* baseFile = project.files.find(project.baseLocale);
    // E.g. a catalog locale with no entries and no plurals gets each key of the other views as "",
    // unless the base metadata under the origin's prefix excludes it. A plural key gets empty
    // forms for the locale's required categories, else the other view's categories, else just
    // "other".
    for (const auto& locale : locales) {
      LocaleFile* v = views.find(locale);
      if (!v || !v->entries.empty() || (v->plurals && !v->plurals->empty())) continue;
      for (auto&& [otherLocale, other] : views) {
        if (otherLocale == locale) continue;
        for (auto&& [key, value] : other.entries) {
          (void)value;
          const KeyMetadata* baseMeta = baseFile ? baseFile->metadata.find(originPrefix(origin) + key) : nullptr;
          if (excludedFromTranslation(baseMeta, nullptr) || v->entries.contains(key)) continue;
          v->entries.set(key, "");
        }
        if (!other.plurals) continue;
        for (auto&& [key, forms] : *other.plurals) {
          const KeyMetadata* baseMeta = baseFile ? baseFile->metadata.find(originPrefix(origin) + key) : nullptr;
          if (excludedFromTranslation(baseMeta, nullptr)) continue;
          if (!v->plurals) v->plurals.emplace();
          if (v->plurals->contains(key)) continue;
          std::vector<std::string> categories = requiredCategories(locale, other.metadata.find(key));
          if (categories.empty()) categories = forms.keys();
          if (categories.empty()) categories = {"other"};
          PluralForms empty;
          for (const auto& c : categories) empty.set(c, "");
          v->plurals->set(key, std::move(empty));
        }
      }
    }
    bool review = reviewOnSourceEdit(fmt);
    // The views move into the step; passing the catalog's locales as held lets empty locales it
    // does not hold stay out of the read-back check.
    steps.push_back([this, origin, fmt, views = std::move(views), locales, review](const SaveAnswers&, Decision& d) {
      Serialized s = serializeCatalog(fmt, adapter(fmt), views, origin, review, &locales);
      if (!s.ok) {
        d.refused.push_back({origin, locales, refusalText(origin, s)});
        return;
      }
      // The origin path is both the file written and its owner.
      d.plan({origin, std::move(s.text), true, s.statesUnchanged}, origin, locales);
    });
  }

  std::string originPrefix(const std::string& origin) const {
    const std::string* p = project.originPrefixes.find(origin);
    // An unknown origin has an empty prefix.
    return p ? *p : std::string();
  }

  void multiOrigin(const std::optional<std::vector<std::string>>& locales) {
    // Without a locale filter, origins go in sorted order: an xcstrings origin becomes one
    // catalog, any other gets one file per locale that has both a path and a merged file.
    if (!locales) {
      for (const auto& origin : sortedOrigins()) {
        if (originFormat(project, origin, format) == "xcstrings") {
          catalogOrigin(origin);
          continue;
        }
        for (auto&& [locale, byOrigin] : project.filesByOrigin)
          if (const std::string* path = byOrigin.find(origin); path && project.files.contains(locale))
            perOriginFile(locale, origin, *path);
      }
      return;
    }
    // With a filter, catalog origins are never written, and onlyOrigins limits the origins of a
    // locale it lists; a locale it does not list keeps all its origins.
    for (const auto& locale : *locales) {
      if (!project.files.contains(locale)) continue;
      const auto* byOrigin = project.filesByOrigin.find(locale);
      if (!byOrigin) continue;
      const std::set<std::string>* only = nullptr;
      if (onlyOrigins)
        if (auto it = onlyOrigins->find(locale); it != onlyOrigins->end()) only = &it->second;
      for (auto&& [origin, path] : *byOrigin) {
        if (only && !only->contains(origin)) continue;
        if (!adapter(originFormat(project, origin, format)).multiLocale()) perOriginFile(locale, origin, path);
      }
    }
  }
};

}  // namespace

std::string originFormat(const Project& project, const std::string& originPath, const std::string& projectFormat) {
  // A path ending in .xcstrings is a catalog; in a project with any xcstrings origin every other
  // origin is ios-strings; otherwise the project format, or "arb" when that is empty.
  if (endsWith(originPath, ".xcstrings")) return "xcstrings";
  for (auto&& [origin, prefix] : project.originPrefixes) {
    (void)prefix;
    if (endsWith(origin, ".xcstrings")) return "ios-strings";
  }
  return projectFormat.empty() ? "arb" : projectFormat;
}

// Builds one view per origin in sorted order, carrying the locale's stored attributes, trailing
// newline and layout, then splits the merged locale file among them.
OrderedMap<LocaleFile> originViews(const Project& project, const std::string& locale) {
  OrderedMap<LocaleFile> views;
  std::vector<std::string> origins = project.originPrefixes.keys();
  std::sort(origins.begin(), origins.end(), codeUnitLess);
  for (const auto& origin : origins) {
    LocaleFile view;
    view.locale = locale;
    if (const auto* perLocale = project.originGlobalAttributes.find(locale))
      if (const auto* attrs = perLocale->find(origin)) view.globalAttributes = *attrs;
    if (const auto* perLocale = project.originTrailingNewline.find(locale))
      if (const bool* t = perLocale->find(origin)) view.trailingNewline = *t;
    if (const auto* perLocale = project.originLayouts.find(locale))
      if (const OriginLayout* layout = perLocale->find(origin)) {
        view.keyOrder = layout->keyOrder;
        view.blankLinesBefore = layout->blankLinesBefore;
        view.source = layout->source;
      }
    views.set(origin, std::move(view));
  }
  const LocaleFile* merged = project.files.find(locale);
  // With no merged file or no origins, the views carry only their stored attributes and layout.
  if (!merged || origins.empty()) return views;
  // One pass over the merged file: each key goes to the origin that owns it (a key without an
  // owner belongs to the first origin), without that origin's prefix.
  // Keys of one origin mostly come together: the last owner's view and prefix are kept at hand.
  struct Placement {
    const std::string* owner = nullptr;
    LocaleFile* view = nullptr;
    const std::string* prefix = nullptr;
  } last;
  auto place = [&](const std::string& key) -> std::pair<LocaleFile*, std::string> {
    const std::string* owner = project.keyOriginPath.find(key);
    // The cached placement is reused only when this key's owner matches the last one; keys without
    // an owner leave last.owner null, so each is placed afresh.
    if (!(owner && last.owner && *owner == *last.owner)) {
      // An owner with no view falls back to the first origin, like a key without an owner.
      const std::string& origin = owner && views.contains(*owner) ? *owner : origins.front();
      last = {owner, views.find(origin), project.originPrefixes.find(origin)};
      if (!owner) last.owner = nullptr;
    }
    // Every view was built from an originPrefixes key, so this lookup always found a prefix.
    const std::string& prefix = *last.prefix;
    // The prefix is stripped only when present, so with prefix "auth." the key "auth.login" gives
    // "login" while "login" stays as it is.
    return {last.view, startsWith(key, prefix) ? key.substr(prefix.size()) : key};
  };
  // Entries, plurals and metadata are placed by the same rule, so all records of one key land in
  // the same view.
  for (auto&& [key, value] : merged->entries) {
    auto [view, local] = place(key);
    view->entries.set(std::move(local), value);
  }
  if (merged->plurals)
    for (auto&& [key, forms] : *merged->plurals) {
      auto [view, local] = place(key);
      if (!view->plurals) view->plurals.emplace();
      view->plurals->set(std::move(local), forms);
    }
  for (auto&& [key, meta] : merged->metadata) {
    auto [view, local] = place(key);
    view->metadata.set(std::move(local), meta);
  }
  return views;
}

LocaleFile originView(const Project& project, const std::string& locale, const std::string& originPath) {
  OrderedMap<LocaleFile> views = originViews(project, locale);
  // An origin without a view gives an empty file carrying only the locale.
  if (LocaleFile* v = views.find(originPath)) return std::move(*v);
  LocaleFile empty;
  empty.locale = locale;
  return empty;
}

// Locales missing from the read-back are reported first, and extra locales in it are not reported;
// then the locales are compared in code-unit order and the first difference is returned.
std::optional<std::string> roundtripDifference(const std::string& format, const LocaleFileMap& meant,
                                               const LocaleFileMap& readBack, bool pluralsInCompanion) {
  std::vector<std::string> lost;
  for (auto&& [locale, file] : meant) {
    (void)file;
    if (!readBack.contains(locale)) lost.push_back(locale);
  }
  if (!lost.empty()) return "round trip lost locale(s): " + joined(lost);
  std::vector<std::string> locales = meant.keys();
  std::sort(locales.begin(), locales.end(), codeUnitLess);
  const FormatProfile& profile = profileFor(format);
  for (const auto& locale : locales)
    if (auto d = compareLocale(profile, locale, meant.at(locale), readBack.at(locale), pluralsInCompanion)) return d;
  return std::nullopt;
}

SavePlan planSave(const Project& project, const std::optional<std::vector<std::string>>& locales,
                  const std::string& format, bool sourceStamps, WorkerPool* pool, const OriginsByLocale* onlyOrigins) {
  // The planner sits in a shared_ptr so the decide callback keeps it, its views and its steps
  // alive; an empty format becomes "arb".
  auto planner = std::make_shared<Planner>(Planner{project, format.empty() ? "arb" : format, sourceStamps, {}, {}, {}, {}});
  planner->onlyOrigins = onlyOrigins;
  if (project.multiOrigin()) planner->multiOrigin(locales);
  else planner->singleOrigin(locales);
  SavePlan plan;
  plan.questions = planner->questions;
  std::vector<std::string> requested = locales ? *locales : project.files.keys();
  // The project is captured by reference, so it must outlive every call to decide.
  plan.decide = [planner, requested, &project, pool](const SaveAnswers& answers) {
    auto& jobs = planner->prepared;
    // The pool is used only with more than one prepared job; each job fills only its own result
    // slot.
    if (pool && jobs.size() > 1) {
      // Jobs look their locale file up in the project's map, which builds its lookup index on first
      // use; it is built here, before they share it.
      (void)project.files.contains(std::string_view());
      pool->mapOrdered(jobs.size(), [&jobs](size_t i) {
        jobs[i]->result = jobs[i]->work();
        return 0;
      });
    }
    Decision d;
    // Steps run in the order they were pushed, each appending plans, refusals and skips to d.
    for (const auto& step : planner->steps) step(answers, d);
    // A refusal fails its locales for its origin: none of that origin's files for them is written
    // (a .strings file is not written without the companion its plurals need).
    std::set<std::pair<std::string, std::string>> refusedPairs;
    std::set<std::string> failed;
    for (const auto& r : d.refused)
      for (const auto& l : r.locales) {
        refusedPairs.emplace(r.origin, l);
        failed.insert(l);
      }
    SaveDecision out;
    // A planned file is kept only when none of its locales is refused for its own origin, and its
    // warning goes with it.
    for (size_t i = 0; i < d.files.size(); ++i) {
      const std::string& origin = d.owners[i].first;
      const std::vector<std::string>& locales = d.owners[i].second;
      bool refused = std::any_of(locales.begin(), locales.end(),
                                 [&](const std::string& l) { return refusedPairs.count({origin, l}) > 0; });
      if (refused) continue;
      out.files.push_back(std::move(d.files[i]));
      if (d.fileWarnings[i]) out.warnings.push_back(std::move(*d.fileWarnings[i]));
    }
    for (auto& c : d.clearUnloaded)
      if (!refusedPairs.count({c.second, c.first})) out.clearUnloaded.push_back(std::move(c));
    out.refused = std::move(d.refused);
    out.skipped = std::move(d.skipped);
    // A requested locale counts as answered when it has a merged file and no origin refused it.
    for (const auto& l : requested)
      if (project.files.contains(l) && !failed.count(l)) out.answered.push_back(l);
    return out;
  };
  return plan;
}

// Each question's path is resolved under localesPath and the answers are keyed by that relative
// name.
SaveAnswers answerQuestions(const FileSystem& fs, const std::string& localesPath,
                            const std::vector<SaveQuestion>& questions) {
  SaveAnswers answers;
  for (const auto& q : questions) {
    std::string abs = joinPath(localesPath, q.fileName);
    FsFailure failure;
    auto st = fs.stat(abs, &failure);
    SaveAnswer a;
    if (!st) {
      // Only a missing file or a missing directory on the path counts as absent; any other stat
      // failure is unknown.
      a.kind = failure.code == ENOENT || failure.code == ENOTDIR ? "absent" : "unknown";
    } else {
      a.kind = "present";
      if (q.want == "text") {
        auto bytes = fs.readBytes(abs, &failure);
        // A failed read turns a present file into unknown, so a companion rule never acts on text
        // it could not read.
        if (bytes) a.text = std::move(*bytes);
        else a.kind = "unknown";
      }
    }
    answers.set(q.fileName, std::move(a));
  }
  return answers;
}

}  // namespace quillet
