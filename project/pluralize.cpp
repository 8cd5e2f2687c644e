/*
 * Turns a flat base-locale key into i18next-style plural forms as a protocol command, and lets an
 * open editor take such a write in. pluralizeKey loads the project context and checks the key and
 * the requested forms against the base locale's plural categories and the interpolations of the
 * current text. It then routes the key to one file, confirms that file on disk still matches what
 * was loaded, and builds the new file text. That text is parsed back to prove it reads as exactly
 * the old content plus the forms, and only then is it written through the CommitPort, unless the
 * request is a dry run. Each outcome is one JSON envelope carrying the warnings gathered along the
 * way. adoptPluralForms accepts such a file into the in-memory project only when it reads as the
 * last-known text plus the forms.
 */
#include "project/pluralize.hpp"

#include <algorithm>
#include <exception>
#include <iostream>
#include <set>
#include <vector>

#include "core/locale.hpp"
#include "core/message.hpp"
#include "core/placeholders.hpp"
#include "core/plurals.hpp"
#include "core/profile.hpp"
#include "core/quote.hpp"
#include "core/text.hpp"
#include "formats/i18next.hpp"
#include "formats/registry.hpp"
#include "project/save_plan.hpp"

namespace quillet {

namespace {

constexpr const char* kNothingWritten = " Nothing was written.";
constexpr const char* kNextStep = "Open the project in Quillet and use Translate to fill them.";
constexpr const char* kArbHint =
    " Here a plural is one ICU message in the key's value, for example \"{count, plural, =1{1 item} other{{count} "
    "items}}\": add a new key with that value in the editor's add-key form.";

// Becomes the error object of a failed answer; unresolved and detectedProjectType are written only
// when present.
struct Failure {
  std::string code;
  std::string message;
  std::optional<std::string> path;
  std::vector<std::string> unresolved;
  std::optional<std::string> detectedProjectType;
};

// The answer being built: the warnings gathered so far and the closing record.
class Envelope {
 public:
  // Warnings are kept in call order and go into the record that ok or fail closes.
  void warn(const std::string& code, const std::string& message, const std::optional<std::string>& path = std::nullopt) {
    JsonObject w;
    w.set("code", code);
    w.set("message", message);
    if (path) w.set("path", *path);
    warnings_.push_back(JsonValue(std::move(w)));
  }

  JsonValue ok(JsonObject result) { return close("ok", "result", JsonValue(std::move(result))); }

  JsonValue fail(const Failure& f) {
    JsonObject error;
    error.set("code", f.code);
    error.set("message", f.message);
    if (f.path) error.set("path", *f.path);
    if (!f.unresolved.empty()) {
      JsonArray unresolved;
      for (const auto& p : f.unresolved) unresolved.push_back(p);
      error.set("unresolved", std::move(unresolved));
    }
    if (f.detectedProjectType) error.set("detectedProjectType", *f.detectedProjectType);
    return close("error", "error", JsonValue(std::move(error)));
  }

 private:
  // The gathered warnings are moved into the record, so they belong to the first answer this
  // Envelope closes.
  JsonValue close(const char* status, const char* member, JsonValue body) {
    JsonObject out;
    out.set("protocolVersion", "1");
    out.set("command", "pluralizeKey");
    out.set("status", status);
    out.set(member, std::move(body));
    out.set("warnings", std::move(warnings_));
    return JsonValue(std::move(out));
  }
  JsonArray warnings_;
};

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& parts) {
  // With zero or one part, the join gives "" or that part alone.
  if (parts.size() <= 1) return join(parts, "");
  std::vector<std::string> head(parts.begin(), parts.end() - 1);
  return join(head, ", ") + " and " + parts.back();
}

std::string localesRelativePath(const Project& project) { return relativePath(project.folderPath, project.localesPath); }

std::string underLocales(const Project& project, const std::string& fileName) {
  // rel is empty when the locales folder is the project folder itself, and then the file name is
  // used as it stands.
  std::string rel = localesRelativePath(project);
  return rel.empty() ? fileName : joinPath(rel, fileName);
}

// ---- how checks and the runtime spell a key ----

// The key the runtime sees: the origin prefix removed, for formats whose merged key keeps a
// runtime namespace only up to the prefix's last "/".
std::string runtimeKey(const Project& project, const std::string& key, const FormatProfile& profile) {
  // With a prefix "auth/", the key "auth/login" gives "login". When the merged key keeps a runtime
  // prefix, only the part after the prefix's last "/" survives: "app/common:title" under the
  // prefix "app/common:" gives "common:title". A prefix with no "/" leaves the key whole.
  if (!project.multiOrigin()) return key;
  const std::string* origin = project.keyOriginPath.find(key);
  const std::string* prefix = origin ? project.originPrefixes.find(*origin) : nullptr;
  // Keys without an origin, keys with an empty prefix, and keys that do not start with their
  // prefix are returned unchanged.
  if (!prefix || prefix->empty() || !startsWith(key, *prefix)) return key;
  if (!profile.mergedKeyHasRuntimePrefix) return key.substr(prefix->size());
  size_t slash = prefix->rfind('/');
  return slash == std::string::npos ? key : key.substr(slash + 1);
}

// Without the "~N~" markers that keep clashing origin prefixes apart.
std::string withoutDisambiguation(std::string_view key) {
  std::string out;
  size_t i = 0;
  while (i < key.size()) {
    // A marker needs at least one digit between the tildes, so "a~2~/b" becomes "a/b" while "~~"
    // and "~x~" are kept as text.
    if (key[i] == '~') {
      size_t j = i + 1;
      while (j < key.size() && key[j] >= '0' && key[j] <= '9') ++j;
      if (j > i + 1 && j < key.size() && key[j] == '~') {
        i = j + 1;
        continue;
      }
    }
    out += key[i++];
  }
  return out;
}

// Base keys that the requested name reaches when it was copied from a report instead of the
// catalog: a runtime form, without a "{base}/" prefix, without disambiguation markers, or the
// part after a namespace ":".
std::vector<std::string> keysMatching(const Project& project, const LocaleFile& base, const std::string& asked,
                                      const FormatProfile& profile) {
  // With base locale "en", a request for "en/title" is also looked for as "title".
  std::set<std::string> names = {asked};
  const std::string basePrefix = project.baseLocale + "/";
  if (startsWith(asked, basePrefix)) names.insert(asked.substr(basePrefix.size()));
  std::vector<std::string> out;
  auto consider = [&](const std::string& key) {
    // The exact key is left out; the caller has already looked it up directly, so only other keys
    // count as matches.
    if (key == asked) return;
    std::string runtime = runtimeKey(project, key, profile);
    std::vector<std::string> spellings = {key, runtime, withoutDisambiguation(key), withoutDisambiguation(runtime)};
    // For a namespaced runtime key such as "common:title", the part after the colon ("title") is
    // also accepted.
    if (size_t colon = runtime.find(':'); colon != std::string::npos) spellings.push_back(runtime.substr(colon + 1));
    for (const auto& s : spellings)
      if (names.count(s)) {
        out.push_back(key);
        return;
      }
  };
  for (const auto& key : base.entries.keys()) consider(key);
  if (base.plurals)
    for (const auto& key : base.plurals->keys()) consider(key);
  // A key that appears among both the entries and the plurals is listed once, in UTF-16 order.
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) { return utf16Less(a, b); });
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// ---- the requested forms ----

KeyMetadata pluralMetadataFor(const FormatProfile& profile, const std::string& key) {
  KeyMetadata meta;
  meta.set("x-i18next-plural", JsonValue(true));
  if (profile.ordinalPluralKey && profile.ordinalPluralKey(key)) meta.set("x-i18next-ordinal", JsonValue(true));
  return meta;
}

bool hasName(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// An unescaped interpolation is written "{{- name}}", an escaped one "{{name}}".
std::string interpolation(const std::string& name, bool unescaped) {
  return std::string(unescaped ? "{{- " : "{{") + escapeInvisible(name) + "}}";
}

// The interpolations of each form against the current text: every name but count as the text has
// it, written the same way; count in "other" when the text has it.
std::optional<std::string> placeholderProblem(const std::string& k, const std::string& current,
                                              const PluralForms& forms) {
  // Each form, in canonical order, faces three checks, and the first problem found is returned. It
  // must not drop a name the text has, must not add one the text lacks, and must write each name
  // escaped or unescaped as the text does. count is exempt: forms other than "other" may leave it
  // out, and any form may add it.
  const std::vector<std::string> textNames = i18nextPlaceholders(current);
  const std::vector<std::string> textUnescaped = unescapedInterpolations(current);
  for (const auto& category : canonicalFormOrder(forms)) {
    const std::string& text = forms.at(category);
    const std::vector<std::string> names = i18nextPlaceholders(text);
    const std::vector<std::string> unescaped = unescapedInterpolations(text);
    const std::string form = k + ": the " + quoteValue(category) + " form";
    for (const auto& name : textNames) {
      if (name == "count" && category != "other") continue;
      if (!hasName(names, name))
        return form + " is missing " + interpolation(name, hasName(textUnescaped, name)) +
               ", which the current text has." + kNothingWritten;
    }
    for (const auto& name : names) {
      if (name == "count") continue;
      if (!hasName(textNames, name))
        return form + " has " + interpolation(name, hasName(unescaped, name)) +
               ", which the current text does not have." + kNothingWritten;
    }
    for (const auto& name : names) {
      if (name == "count") continue;
      bool formRaw = hasName(unescaped, name), textRaw = hasName(textUnescaped, name);
      if (formRaw != textRaw)
        return form + " writes " + interpolation(name, formRaw) + ", and the current text writes " +
               interpolation(name, textRaw) + ". Write it the same way." + kNothingWritten;
    }
  }
  return std::nullopt;
}

// The forms as validated text in canonical order, or the refusal.
struct FormsCheck {
  PluralForms forms;
  std::optional<std::string> refusal;
};
FormsCheck checkForms(const std::string& k, const std::string& baseLocale, const KeyMetadata& meta,
                      const JsonValue& given) {
  // Optional categories are accepted in the request but never demanded.
  const std::vector<CategoryRequirement> requirements = categoryRequirements(baseLocale, &meta);
  std::vector<std::string> shown;
  for (const auto& r : requirements) shown.push_back(r.optional ? r.category + " (optional)" : r.category);
  const std::string uses = "(" + baseLocale + " uses " + join(shown, ", ") + ")";
  auto refuse = [](std::string message) { return FormsCheck{{}, std::move(message) + kNothingWritten}; };

  if (!given.isObject())
    return refuse(k + ": the forms must be an object of plural category to text, for example {\"one\": \"...\", "
                      "\"other\": \"...\"} " + uses + ".");
  const JsonObject& asked = given.asObject();
  std::vector<std::string> missing;
  for (const auto& r : requirements)
    if (!r.optional && !asked.contains(r.category)) missing.push_back(quoteValue(r.category));
  // For example, a request with neither "one" nor "other" is told it needs the "one" and "other"
  // forms, with the base locale's categories in brackets.
  if (missing.size() == 1) return refuse(k + " needs a " + missing.front() + " form " + uses + ".");
  if (missing.size() > 1) return refuse(k + " needs the " + listed(missing) + " forms " + uses + ".");
  auto required = [&](const std::string& category) {
    return std::any_of(requirements.begin(), requirements.end(),
                       [&](const CategoryRequirement& r) { return r.category == category; });
  };
  // Refusals come in a fixed order. Missing categories come first, then non-text or blank values
  // of known categories, then categories the base language does not use.
  for (auto&& [category, value] : asked) {
    if (!required(category)) continue;
    if (!value.isString()) return refuse(k + ": the " + quoteValue(category) + " form must be text.");
    // A form that is only whitespace counts as empty.
    if (trimJs(value.asString()).empty())
      return refuse(k + ": the " + quoteValue(category) +
                    " form is empty, and an empty form renders as nothing. Write the text for it.");
  }
  for (auto&& [category, value] : asked) {
    (void)value;
    if (!required(category)) return refuse(k + ": " + quoteValue(category) + " is not a form the base language uses " + uses + ".");
  }
  FormsCheck out;
  // The result is rebuilt in kPluralCategories order, whatever order the request used. asString
  // holds here, because every category the request has already passed the text check above.
  for (std::string_view category : kPluralCategories)
    if (const JsonValue* v = asked.find(category)) out.forms.set(std::string(category), v->asString());
  return out;
}

// ---- comparing files ----

// Same members with equal values, in any order.
template <class V>
bool sameMembers(const OrderedMap<V>& a, const OrderedMap<V>& b) {
  // Member order is ignored; only the keys and their values count.
  if (a.size() != b.size()) return false;
  for (auto&& [key, value] : a) {
    const V* other = b.find(key);
    if (!other || !(*other == value)) return false;
  }
  return true;
}

const OrderedMap<PluralForms>& pluralsOf(const LocaleFile& file) {
  // A file without a plurals section compares as if it had an empty one.
  static const OrderedMap<PluralForms> none;
  return file.plurals ? *file.plurals : none;
}

// The first member of `section` that differs, as "{section} {quoted key}".
template <class V, class Equal>
std::optional<std::string> firstDifference(const char* section, const OrderedMap<V>& meant, const OrderedMap<V>& got,
                                           Equal equal) {
  // Reports the first member of `meant` that is missing or unequal, in its own order, and only
  // then the first extra member of `got`.
  for (auto&& [key, value] : meant) {
    const V* other = got.find(key);
    if (!other || !equal(value, *other)) return std::string(section) + " " + quoteValue(key);
  }
  for (auto&& [key, value] : got) {
    (void)value;
    if (!meant.contains(key)) return std::string(section) + " " + quoteValue(key);
  }
  return std::nullopt;
}

// Metadata is compared only when asked for, because the staleness check must tolerate metadata
// while the read-back check must not.
std::optional<std::string> contentDifference(const LocaleFile& meant, const LocaleFile& got, bool withMetadata) {
  auto plain = [](const auto& a, const auto& b) { return a == b; };
  auto members = [](const auto& a, const auto& b) { return sameMembers(a, b); };
  if (auto d = firstDifference("entries", meant.entries, got.entries, plain)) return d;
  if (auto d = firstDifference("plurals", pluralsOf(meant), pluralsOf(got), members)) return d;
  if (withMetadata)
    if (auto d = firstDifference("metadata", meant.metadata, got.metadata, members)) return d;
  return std::nullopt;
}

// The file with the key's singular entry replaced by these forms.
void putForms(LocaleFile& file, const std::string& key, const PluralForms& forms) {
  // The flat entry is removed so the key is never both flat and plural, and a plurals section is
  // created when the file has none.
  file.entries.erase(key);
  if (!file.plurals) file.plurals.emplace();
  file.plurals->set(key, forms);
}

// ---- the file on disk ----

std::string fileFormatOf(const Project& project, const PluralRoute& route, const std::string& format) {
  return route.origin ? originFormat(project, *route.origin, format) : format;
}

const FormatAdapter& adapterOf(const Project& project, const std::string& fileFormat) {
  return formatRegistry().adapterFor(fileFormat, project.jsonDialect, project.arbUseEscaping);
}

struct ReadBack {
  std::string text;  // decoded
  LocaleFile file;
};
// Decodes and parses file bytes; throws what the decoder or adapter throws.
ReadBack parseBytes(const std::string& bytes, const FormatAdapter& adapter, const std::string& fileFormat,
                    const std::string& fileName) {
  // Decoding and parsing use the same format and file name, so an error names the file the way a
  // normal load would.
  DecodedText decoded = decodeLocaleBytes(bytes, fileFormat, fileName);
  LocaleFile file = adapter.parse(decoded.text, fileName);
  return {std::move(decoded.text), std::move(file)};
}

// A JSON file the model would lose or merge something of when written again: a dotted key reached
// by two paths, or a value that is not text (an empty object included).
std::optional<std::string> structureProblem(const std::string& text) {
  JsonValue root;
  try {
    root = readJson(stripBom(text));
  } catch (const std::exception&) {
    // Text the strict reader rejects is not judged here; the adapter's successful parse stands.
    return std::nullopt;  // the adapter already accepted the text; it decides
  }
  if (!root.isObject()) return std::nullopt;
  // Records the first path that reached each flat key, so that a second path can be reported
  // beside it.
  OrderedMap<std::vector<std::string>> seen;  // flat key → the first path that reached it
  std::vector<std::string> path;
  std::optional<std::string> problem;
  auto walk = [&](auto&& self, const JsonObject& object) -> void {
    for (auto&& [name, value] : object) {
      if (problem) return;
      path.push_back(name);
      // An empty object is a value of its own: the model keeps it only as read-only text.
      if (value.isObject() && !value.asObject().empty()) {
        self(self, value.asObject());
      } else {
        std::string dotted = join(path, ".");
        if (const auto* first = seen.find(dotted)) {
          problem = "holds " + dotted + " twice, as " + join(*first, " > ") + " and " + join(path, " > ");
        } else if (!value.isString()) {
          problem = "holds a value that is not text at " + dotted;
        } else {
          seen.set(dotted, path);
        }
      }
      path.pop_back();
    }
  };
  walk(walk, root.asObject());
  return problem;
}

JsonArray localizationFiles(const Project& project) {
  std::vector<std::string> paths;
  for (const auto& fileName : localeFilePaths(project)) paths.push_back(underLocales(project, fileName));
  // Paths are sorted in UTF-16 order and de-duplicated, since two locales can map to the same
  // file.
  std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) { return utf16Less(a, b); });
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  JsonArray out;
  for (auto& p : paths) out.push_back(std::move(p));
  return out;
}

// Per non-base locale (sorted), the categories of the key it still owes: required, translatable
// and empty.
JsonObject owedByLocale(const Project& project, const std::string& key, const KeyMetadata& pluralMeta) {
  // A locale with no forms for the key owes every required category. A locale whose key is
  // excluded from translation owes nothing but still appears with an empty list.
  std::vector<std::string> locales = project.files.keys();
  std::sort(locales.begin(), locales.end(), [](const std::string& a, const std::string& b) { return utf16Less(a, b); });
  const LocaleFile* base = project.files.find(project.baseLocale);
  const KeyMetadata* baseMeta = base ? base->metadata.find(key) : nullptr;
  JsonObject out;
  for (const auto& locale : locales) {
    if (locale == project.baseLocale) continue;
    const LocaleFile& file = project.files.at(locale);
    JsonArray owed;
    if (!excludedFromTranslation(baseMeta, file.metadata.find(key))) {
      const PluralForms* forms = file.plurals ? file.plurals->find(key) : nullptr;
      for (const auto& r : categoryRequirements(locale, &pluralMeta)) {
        if (r.optional) continue;
        const std::string* text = forms ? forms->find(r.category) : nullptr;
        if (!text || text->empty()) owed.push_back(r.category);
      }
    }
    out.set(locale, std::move(owed));
  }
  return out;
}

std::string staleMessage(const std::string& path) {
  return path + " changed since this project was loaded, so writing would discard that edit. Nothing was written. "
                "Read the project again and retry.";
}

// The planned text of the route's file when the base locale of a multi-origin project is saved,
// or why there is none.
struct PlannedText {
  std::optional<std::string> text;
  std::string reason;
};
PlannedText plannedFile(const Project& project, const PluralRoute& route, const std::string& format,
                        bool sourceStamps, const FileSystem& fs) {
  // Plans a save of the base locale across the whole project, with the new forms already in
  // memory, and answers the plan's questions against the disk. The route's file is then picked out
  // of the result. Without it, the reason comes from a refusal for the route's origin first, then
  // from a skip.
  SavePlan plan = planSave(project, std::vector<std::string>{project.baseLocale}, format, sourceStamps);
  SaveDecision decision = plan.decide(answerQuestions(fs, project.localesPath, plan.questions));
  for (auto& file : decision.files)
    if (file.fileName == route.fileName) return {std::move(file.content), {}};
  for (const auto& r : decision.refused)
    if (route.origin && r.origin == *route.origin &&
        std::find(r.locales.begin(), r.locales.end(), project.baseLocale) != r.locales.end())
      return {std::nullopt, r.reason};
  for (const auto& s : decision.skipped)
    if (route.origin && s.origin == *route.origin && s.locale == project.baseLocale)
      return {std::nullopt, "the save set skipped it"};
  return {std::nullopt, "the save set has no file for it"};
}

}  // namespace

// With one origin, the key goes to the base locale's file unchanged. With several, it goes to its
// origin's base-locale file with the origin prefix removed, so "auth/login" under the prefix
// "auth/" becomes the local key "login". Every case that cannot be resolved gives nothing.
std::optional<PluralRoute> routeBaseKey(const Project& project, const std::string& key) {
  if (!project.multiOrigin()) {
    const std::string* fileName = project.filePaths.find(project.baseLocale);
    if (!fileName) return std::nullopt;
    return PluralRoute{underLocales(project, *fileName), *fileName, key, std::nullopt};
  }
  const std::string* origin = project.keyOriginPath.find(key);
  if (!origin) return std::nullopt;
  const auto* byOrigin = project.filesByOrigin.find(project.baseLocale);
  const std::string* fileName = byOrigin ? byOrigin->find(*origin) : nullptr;
  if (!fileName) return std::nullopt;
  const std::string* prefix = project.originPrefixes.find(*origin);
  std::string p = prefix ? *prefix : std::string();
  // A key that does not start with its origin's prefix has no local form, so it gets no route.
  if (!startsWith(key, p)) return std::nullopt;
  return PluralRoute{underLocales(project, *fileName), *fileName, key.substr(p.size()), *origin};
}

JsonValue pluralizeKey(const PluralizeRequest& request, CommitPort& port, const LoadOptions& options) {
  Envelope envelope;
  ProjectContext ctx = loadProjectContext(request.projectRoot, port.fs(), options);
  for (const auto& w : ctx.warnings) envelope.warn(w.code, w.message, w.path);
  // A context error, when present, replaces the generic failure and keeps its code, path and
  // detected project type.
  if (!ctx.ok || !ctx.project) {
    Failure f{"INVALID_PROJECT", "Failed to load project", std::nullopt, {}, std::nullopt};
    if (ctx.error) f = {ctx.error->code, ctx.error->message, ctx.error->path, {}, ctx.error->detectedProjectType};
    return envelope.fail(f);
  }
  if (!ctx.errors.empty()) {
    // Every load error is passed on as a warning before the refusal, so the caller sees which
    // files to fix.
    for (const auto& e : ctx.errors) envelope.warn(e.kind.value_or("parse_failed"), e.message, e.fileName);
    return envelope.fail({"INVALID_PROJECT",
                          "this project did not fully load, so writing it back would drop what could not be parsed. "
                          "Fix the reported files first.",
                          std::nullopt,
                          {},
                          std::nullopt});
  }
  Project& project = *ctx.project;
  // Without a format in the settings, the profile for "arb" is used.
  const std::string format = ctx.settings.format.value_or("arb");
  const FormatProfile& profile = profileFor(format, project.jsonDialect);
  const std::string& key = request.key;
  const std::string k = quoteValue(key);
  auto refuse = [&](std::string message, const char* code = "VALIDATION_FAILED",
                    std::optional<std::string> path = std::nullopt) {
    return envelope.fail({code, std::move(message), std::move(path), {}, std::nullopt});
  };

  // ---- validation ----
  if (!profile.pluralCountPlaceholder) {
    const std::string& label = project.jsonDialect ? *project.jsonDialect : format;
    return refuse(k + " cannot get plural forms here: the " + label +
                  " format does not write plurals as i18next-style {{count}} keys." +
                  (profile.usesArbSyntax ? kArbHint : "") + kNothingWritten);
  }
  const std::string noBaseFile =
      "this project has no base locale " + quoteValue(project.baseLocale) + " file to add plural forms to";
  LocaleFile* base = project.files.find(project.baseLocale);
  if (!base) return refuse(noBaseFile, "INVALID_PROJECT");
  const std::string* entry = base->entries.find(key);
  if (!entry) {
    // Without a flat entry, the key is checked in turn against an existing plural, then against
    // other spellings that reach a base key, and is otherwise reported as unknown.
    if (base->plurals && base->plurals->contains(key))
      return refuse(k + " already has plural forms in the base locale." + kNothingWritten);
    std::vector<std::string> matches = keysMatching(project, *base, key, profile);
    if (!matches.empty()) {
      for (auto& m : matches) m = quoteValue(m);
      return refuse(k + " is not a key as quillet check reports it. It matches " + join(matches, " and ") +
                    (matches.size() == 1 ? ". Use it exactly." : ". Use one of them exactly.") + kNothingWritten);
    }
    return refuse(k + " is not a key in the base locale " + quoteValue(project.baseLocale) +
                  ". Use the key exactly as `quillet check` reports it." + kNothingWritten);
  }
  const std::string current = *entry;
  // Refused when a load issue reports this key as a duplicate across origins.
  for (const auto& issue : ctx.loadIssues)
    if (issue.code == "duplicate_module_key" && issue.key == key)
      return refuse(k + " is held by more than one origin, and the other copy would stay flat: " + issue.message +
                    " Resolve the duplicate first." + kNothingWritten);
  // Compared case-insensitively, so a sibling whose plural stem differs from the key only in
  // letter case also blocks the write.
  const std::string lowered = toLowerCaseJs(key);
  for (const auto& other : base->entries.keys()) {
    if (other == key) continue;
    std::optional<std::string> stem = pluralStem(other);
    if (stem && toLowerCaseJs(*stem) == lowered)
      return refuse(k + " has a flat key " + quoteValue(other) +
                    " beside it that is spelled as one of its forms, and writing the forms would overwrite it. Rename "
                    "or remove that key first." +
                    kNothingWritten);
  }
  if (looksLikeIcu(current))
    return refuse(k + " is an ICU message in the base locale, and i18next does not read ICU plurals." + kNothingWritten);
  const KeyMetadata pluralMeta = pluralMetadataFor(profile, key);
  FormsCheck checked = checkForms(k, project.baseLocale, pluralMeta, request.forms);
  if (checked.refusal) return refuse(*checked.refusal);
  const PluralForms& forms = checked.forms;
  if (auto problem = placeholderProblem(k, current, forms)) return refuse(*problem);

  // ---- route ----
  std::optional<PluralRoute> route = routeBaseKey(project, key);
  if (!route) {
    if (!project.multiOrigin()) return refuse(noBaseFile, "INVALID_PROJECT");
    return refuse("cannot tell which file holds " + k + "." + kNothingWritten, "INVALID_PROJECT");
  }
  const std::string& path = route->path;
  const std::string fileFormat = fileFormatOf(project, *route, format);
  const FormatAdapter& adapter = adapterOf(project, fileFormat);
  // The base locale as loaded, narrowed to the routed origin's view when there is one. This is
  // what the file on disk is compared with.
  const LocaleFile loaded =
      route->origin ? originView(project, project.baseLocale, *route->origin) : *base;

  // ---- the file as it is now ----
  ReadOutcome read = port.readFile(path);
  // A failed read is a write failure. A read with no text, meaning the file is gone, counts as a
  // stale project.
  if (!read.ok) return refuse(read.failure.message, kWriteFailed, path);
  if (!read.text) return refuse(staleMessage(path), kStaleProject, path);
  ReadBack disk;
  try {
    disk = parseBytes(*read.text, adapter, fileFormat, route->fileName);
  } catch (const std::exception&) {
    return refuse(staleMessage(path), kStaleProject, path);
  }
  if (auto problem = structureProblem(disk.text))
    return refuse(k + ": " + path + " " + *problem + ", and rewriting the file would lose or merge it." +
                      kNothingWritten,
                  "VALIDATION_FAILED", path);
  // Metadata is left out of this comparison; only the entries and plurals must still match what
  // was loaded.
  if (contentDifference(loaded, disk.file, false)) return refuse(staleMessage(path), kStaleProject, path);

  // ---- build, serialize, read back ----
  const KeyMetadata localMeta = pluralMetadataFor(profile, route->localKey);
  // The expected result is built from the disk file, not the loaded view, with the local key and
  // its metadata.
  LocaleFile expected = disk.file;
  putForms(expected, route->localKey, forms);
  expected.metadata.set(route->localKey, localMeta);
  // The in-memory base gets the forms too. The save plan, the serializer and owedByLocale all read
  // it, and allKeys is recomputed to match.
  putForms(*base, key, forms);
  {
    KeyMetadata& meta = base->metadata[key];
    for (auto&& [name, value] : pluralMeta) meta.set(name, value);
  }
  project.allKeys = computeAllKeys(project.files);

  std::string content;
  try {
    std::string serialized;
    // A multi-origin file goes through the save plan, so it gets the shape an editor save would
    // give it. A single file is serialized whole from the base.
    if (route->origin) {
      PlannedText planned =
          plannedFile(project, *route, format, ctx.settings.sourceStamps.value_or(false), port.fs());
      if (!planned.text) return refuse(path + " was not written: " + planned.reason, kWriteFailed, path);
      serialized = std::move(*planned.text);
    } else {
      serialized = adapter.serialize(*base);
    }
    // The disk text is passed as the earlier text, so the new file keeps its line ends and
    // byte-order mark.
    content = encodeLocaleText(serialized, fileFormat, route->fileName, disk.file, std::string_view(disk.text));
  } catch (const std::exception& e) {
    return refuse(k + ": could not write plural forms into this project's format: " + escapeInvisible(e.what()) + "." +
                      kNothingWritten,
                  kWriteFailed, path);
  }
  std::optional<std::string> difference;
  try {
    ReadBack back = parseBytes(content, adapter, fileFormat, route->fileName);
    // The read-back must equal the expected file including metadata. Any difference, or a parse
    // failure, refuses the write.
    difference = contentDifference(expected, back.file, true);
  } catch (const std::exception&) {
    difference = "the file does not read back";
  }
  if (difference)
    return refuse(k + ": the file this would write does not read back as the base plus these forms (" + *difference +
                      ")." + kNothingWritten,
                  kWriteFailed, path);

  // ---- write ----
  if (!request.dryRun) {
    // The text read earlier goes along as the file's expected content, so writeFiles can tell
    // whether the file changed again since.
    WriteOutcome outcome = writeFiles(port, {CommitFile{path, *read.text, content, false}});
    for (const auto& w : outcome.warnings) envelope.warn(w.code, w.message);
    if (!outcome.ok)
      return envelope.fail({outcome.code, outcome.message, outcome.path, outcome.unresolved, std::nullopt});
  }
  JsonObject result;
  result.set("changed", JsonArray{JsonValue(path)});
  result.set("localizationFiles", localizationFiles(project));
  JsonArray written;
  // The forms' keys are already in canonical category order from checkForms.
  for (const auto& category : forms.keys()) written.push_back(category);
  result.set("forms", std::move(written));
  result.set("owedByLocale", owedByLocale(project, key, pluralMeta));
  result.set("nextStep", kNextStep);
  return envelope.ok(std::move(result));
}

// Returns false and logs one "[Quillet]" line for each refusal (to stderr when no log is given).
// The project and texts are changed only on success.
bool adoptPluralForms(Project& project, LastKnownTexts& texts, bool baseHasUnsavedEdits, const std::string& root,
                      const std::string& path, const std::string& key, const PluralForms& forms, CommitPort& port,
                      const std::string& format, const std::function<void(const std::string& line)>& log) {
  auto fail = [&](const std::string& why) {
    std::string line = "[Quillet] Failed to adopt " + path + ": " + why;
    if (log) log(line);
    else std::cerr << line << "\n";
    return false;
  };
  // Both the project and the last-known texts must belong to this root.
  if (project.folderPath != root || texts.root() != root) return fail("another project is open");
  if (baseHasUnsavedEdits) return fail("the base locale has unsaved edits");
  LocaleFile* base = project.files.find(project.baseLocale);
  if (!base) return fail("the base locale has no file");
  std::optional<PluralRoute> route = routeBaseKey(project, key);
  if (!route || route->path != path) return fail("the key is not held by this file");
  const std::string* known = texts.get(path);
  if (!known) return fail("its last-known text is not known");
  ReadOutcome read = port.readFile(path);
  if (!read.ok) return fail(read.failure.message);
  if (!read.text) return fail("the file no longer exists");
  const std::string fileFormat = fileFormatOf(project, *route, format);
  LocaleFile before, after;
  try {
    const FormatAdapter& adapter = adapterOf(project, fileFormat);
    before = parseBytes(*known, adapter, fileFormat, route->fileName).file;
    after = parseBytes(*read.text, adapter, fileFormat, route->fileName).file;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  // The last-known text plus the forms must read as the file now on disk; metadata is not
  // compared.
  putForms(before, route->localKey, forms);
  if (auto d = contentDifference(before, after, false))
    return fail("it does not read as the last text seen plus these forms (" + *d + ")");

  // Takes the forms as read from the file. at() cannot fail here, because the comparison above
  // matched a plurals section that holds the local key.
  putForms(*base, key, after.plurals->at(route->localKey));
  if (const KeyMetadata* fileMeta = after.metadata.find(route->localKey)) {
    for (auto&& [name, value] : *fileMeta)
      if (name != "x-i18next-plural") base->metadata[key].set(name, value);
  }
  project.allKeys = computeAllKeys(project.files);
  // The file's current text becomes the last-known text, so a later save sees this write as
  // already known.
  texts.set(path, *read.text);
  return true;
}

}  // namespace quillet
