/*
 * Reads, merges and writes the per-key metadata sidecar under the project root. readSidecar checks
 * the sidecar path strictly, reads the file and parses it with parseSidecarText, warns about keys
 * the project lacks, and then merges the result into the base locale's metadata through
 * mergeSidecar. Any failed check, read or parse returns the project unmerged and marks the state
 * not writable. For saving, buildSidecarStore rebuilds the store from the base metadata and the
 * old store, sidecarText renders it with sorted keys, and writeSidecar checks the path again
 * before replacing the file atomically. The state's native and plural field lists decide which
 * fields stay in the locale files instead.
 */
#include "project/sidecar.hpp"

#include <algorithm>
#include <exception>
#include <unordered_set>

#include "core/profile.hpp"
#include "core/text.hpp"
#include "platform/fs.hpp"
#include "project/loader.hpp"
#include "project/yaml.hpp"

namespace quillet {

namespace {

// The width handed to dumpYaml whenever the sidecar is rendered for writing.
constexpr int kYamlLineWidth = 120;
constexpr const char* kSidecarFolder = ".quillet";

// Linear search over keyConstraints. A null result means the field is unknown, and callers then
// keep such a field exactly as it was found.
const KeyConstraint* constraintByField(std::string_view field) {
  for (const auto& c : keyConstraints())
    if (field == c.field) return &c;
  return nullptr;
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The fields the base file holds itself for this key: a key the base holds only as a plural has
// the format's plural set.
const std::vector<std::string>& nativeFieldsFor(const LocaleFile& base, std::string_view key, const SidecarState& state) {
  // A key that is both a plain entry and a plural counts as a plain entry, so it gets the ordinary
  // native field list.
  bool plural = base.plurals && base.plurals->contains(key) && !base.entries.contains(key);
  return plural ? state.pluralFields : state.nativeFields;
}

// Null when "keys" is missing or is not a mapping; callers treat that as no per-key metadata at
// all.
const JsonObject* storeKeys(const JsonObject& store) {
  const JsonValue* keys = store.find("keys");
  return keys && keys->isObject() ? &keys->asObject() : nullptr;
}

// Sorting by UTF-16 order keeps the message stable, and at most five keys are named. For example,
// seven keys give the first five sorted keys, then ", and 2 more", after "7 metadata entries match
// no key in this project: ".
std::string unmatchedMessage(std::vector<std::string> keys) {
  std::stable_sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) { return utf16Less(a, b); });
  std::string list;
  for (size_t i = 0; i < keys.size() && i < 5; ++i) {
    if (i) list += ", ";
    list += keys[i];
  }
  if (keys.size() > 5) list += ", and " + std::to_string(keys.size() - 5) + " more";
  std::string n = std::to_string(keys.size());
  if (keys.size() == 1) return n + " metadata entry matches no key in this project: " + list;
  return n + " metadata entries match no key in this project: " + list;
}

// An unrecognised format id is not passed on. The native field lists then come from profileFor()
// called with no arguments.
const FormatProfile& sidecarProfile(const std::optional<std::string>& format, const std::optional<std::string>& dialect) {
  if (format && !isFormatId(*format)) return profileFor();
  return profileFor(format, dialect);
}

}  // namespace

// Text that is empty or only whitespace after the BOM gives an empty store, not an error.
// Top-level members other than "keys" are kept as they are. Inside "keys", any entry that is not a
// mapping is dropped, a known field with an invalid value is dropped, and unknown fields are kept.
JsonObject parseSidecarText(std::string_view text) {
  std::string_view body = stripBom(text);
  JsonObject store;
  if (trimJs(body).empty()) return store;
  JsonValue doc = parseYaml(body);
  if (!doc.isObject()) throw YamlError("the metadata sidecar is not a mapping");
  for (auto&& [member, value] : doc.asObject()) {
    if (member != "keys") {
      store.set(member, value);
      continue;
    }
    if (!value.isObject()) continue;  // gives no keys
    JsonObject keys;
    for (auto&& [key, fields] : value.asObject()) {
      if (!fields.isObject()) continue;
      JsonObject kept;
      for (auto&& [name, v] : fields.asObject()) {
        const KeyConstraint* c = constraintByField(name);
        if (c && !validConstraintValue(c->attribute, v)) continue;
        kept.set(name, v);
      }
      keys.set(key, std::move(kept));
    }
    store.set("keys", JsonValue(std::move(keys)));
  }
  return store;
}

// Only the base locale receives metadata. Fields the format holds natively for that key are
// skipped so the file's own value stands, and invalid values are skipped too. Without a "keys"
// mapping or a base file, nothing changes.
void mergeSidecar(Project& project, const SidecarState& state) {
  const JsonObject* keys = storeKeys(state.store);
  if (!keys) return;
  LocaleFile* base = project.files.find(project.baseLocale);
  if (!base) return;
  for (auto&& [key, fieldsValue] : *keys) {
    if (!fieldsValue.isObject()) continue;
    const auto& native = nativeFieldsFor(*base, key, state);
    for (const auto& c : keyConstraints()) {
      if (contains(native, c.field)) continue;
      const JsonValue* v = fieldsValue.asObject().find(c.field);
      if (!v || !validConstraintValue(c.attribute, *v)) continue;
      base->metadata[key].set(c.attribute, *v);
    }
  }
}

// The project is taken by value and moved into the result on every return path, so the caller gets
// it back whether or not the sidecar was merged.
SidecarRead readSidecar(const ListingCache& listing, Project project, const std::optional<std::string>& format,
                        const std::optional<std::string>& dialect) {
  SidecarRead r;
  SidecarState& state = r.state;
  state.folderPath = project.folderPath;
  const FormatProfile& profile = sidecarProfile(format, dialect);
  state.nativeFields = profile.nativeMetadataFields;
  state.pluralFields = profile.nativePluralMetadataFields;

  // Every refusal marks the state unwritable, so a later writeSidecar fails instead of touching
  // the path. `existed` records whether something was found there.
  auto refuse = [&](std::string code, std::string message, bool existed) {
    state.existed = existed;
    state.writable = false;
    r.warnings.push_back({std::move(code), std::move(message)});
    r.project = std::move(project);
    return std::move(r);
  };

  PathState where;
  // An exception from the check is reported like an unlistable directory, with existed false.
  try {
    where = checkPathStrict(listing, project.folderPath, kSidecarRelPath);
  } catch (const std::exception& e) {
    return refuse("sidecar_unreadable", "Could not check for a metadata sidecar: " + cleanErrorMessage(e.what()),
                  false);
  }
  switch (where) {
    case PathState::Absent:
      // No sidecar yet: it is writable, nothing is merged and no text is kept, so a later write
      // creates it only for a non-empty store.
      state.existed = false;
      state.writable = true;
      r.project = std::move(project);
      return r;
    case PathState::Unreadable:
      return refuse("sidecar_unreadable",
                    "Could not check for a metadata sidecar: its directory could not be listed.", false);
    case PathState::WrongType:
      return refuse("sidecar_wrong_type",
                    "The metadata sidecar is not a file, or the .quillet directory holding it is not a directory. It "
                    "was not read, and nothing will be written to it.",
                    true);
    case PathState::Symlinked:
      return refuse("sidecar_not_confined",
                    "The metadata sidecar, or the .quillet directory holding it, is a symbolic link. It was not read, "
                    "and nothing will be written to it.",
                    true);
    case PathState::Real:
      break;
  }

  FsFailure failure;
  auto bytes = listing.fs().readBytes(joinPath(project.folderPath, kSidecarRelPath), &failure);
  if (!bytes)
    return refuse("sidecar_read_failed", "Could not read the metadata sidecar: " + cleanErrorMessage(failure.message),
                  true);
  try {
    // On a parse failure the store stays empty and the refusal leaves the state unwritable.
    state.store = parseSidecarText(*bytes);
  } catch (const std::exception&) {
    return refuse("sidecar_malformed", "The metadata sidecar is not valid YAML and was ignored.", true);
  }
  state.existed = true;
  state.writable = true;
  // The raw text is kept so that writeSidecar can carry its line endings over to the new text.
  state.text = std::move(*bytes);

  if (const JsonObject* keys = storeKeys(state.store)) {
    // These string_views point into project.allKeys. They stay valid because the project is moved
    // only after this block.
    std::unordered_set<std::string_view> known(project.allKeys.begin(), project.allKeys.end());
    std::vector<std::string> unmatched;
    for (const auto& key : keys->keys())
      if (!known.contains(key)) unmatched.push_back(key);
    if (!unmatched.empty())
      r.warnings.push_back({"sidecar_keys_unmatched", unmatchedMessage(std::move(unmatched))});
  }

  mergeSidecar(project, state);
  r.project = std::move(project);
  return r;
}

// Top-level members other than "keys" carry over. For each key in the base metadata, an old field
// is kept when it is unknown, or when it is native and the metadata lacks its attribute. Then
// every valid non-native attribute in the metadata is written over it. Keys the base metadata no
// longer lists, and keys left without fields, are dropped.
JsonObject buildSidecarStore(const SidecarState& state, const Project& project) {
  JsonObject store;
  for (auto&& [member, value] : state.store)
    if (member != "keys") store.set(member, value);

  const JsonObject* oldKeys = storeKeys(state.store);
  JsonObject keys;
  if (const LocaleFile* base = project.files.find(project.baseLocale)) {
    for (auto&& [key, meta] : base->metadata) {
      const auto& native = nativeFieldsFor(*base, key, state);
      JsonObject fields;
      const JsonValue* old = oldKeys ? oldKeys->find(key) : nullptr;
      if (old && old->isObject()) {
        for (auto&& [name, value] : old->asObject()) {
          const KeyConstraint* c = constraintByField(name);
          // Unknown fields stay; a native field stays only while the file does not hold it.
          if (!c || (contains(native, name) && !meta.contains(c->attribute))) fields.set(name, value);
        }
      }
      for (const auto& c : keyConstraints()) {
        if (contains(native, c.field)) continue;
        const JsonValue* v = meta.find(c.attribute);
        if (v && validConstraintValue(c.attribute, *v)) fields.set(c.field, *v);
      }
      if (!fields.empty()) keys.set(key, JsonValue(std::move(fields)));
    }
  }
  // A sidecar that existed always gets a "keys" member, even an empty one, so emptying it rewrites
  // the file instead of leaving the old text in place.
  if (keys.empty() && store.empty() && !state.existed) return {};
  store.set("keys", JsonValue(std::move(keys)));
  return store;
}

// Keys whose value is not a mapping or is an empty mapping are left out. The rest are sorted by
// UTF-16 order, so the output does not depend on insertion order.
std::string sidecarText(const JsonObject& store) {
  JsonObject out;
  for (auto&& [member, value] : store)
    if (member != "keys") out.set(member, value);
  if (const JsonObject* keys = storeKeys(store)) {
    std::vector<std::string> names;
    for (auto&& [key, fields] : *keys)
      if (fields.isObject() && !fields.asObject().empty()) names.push_back(key);
    std::stable_sort(names.begin(), names.end(),
                     [](const std::string& a, const std::string& b) { return utf16Less(a, b); });
    JsonObject sorted;
    for (const auto& key : names) sorted.set(key, keys->at(key));
    out.set("keys", JsonValue(std::move(sorted)));
  }
  return dumpYaml(JsonValue(std::move(out)), kYamlLineWidth);
}

// On success the state takes the new store and text and existed becomes true, so the next write
// keeps these line endings and may write an empty store.
bool writeSidecar(const ListingCache& listing, SidecarState& state, const JsonObject& store, std::string* error) {
  const std::string path = joinPath(state.folderPath, kSidecarRelPath);
  auto fail = [&](std::string message) {
    if (error) *error = std::move(message);
    return false;
  };
  if (!state.writable) return fail("the metadata sidecar is not writable: " + path);
  if (store.empty() && !state.existed) return true;  // a sidecar is never created empty

  // What was safe at load time may not be now: check the disk as it is.
  ListingCache fresh(listing.fs());
  // A fresh ListingCache avoids listings cached at load time. Anything other than a real file or
  // an absent one marks the state unwritable from then on.
  PathState where = checkPathStrict(fresh, state.folderPath, kSidecarRelPath);
  if (where != PathState::Real && where != PathState::Absent) {
    state.writable = false;
    return fail("the metadata sidecar is not a plain file inside the project: " + path);
  }
  listing.fs().makeDirs(joinPath(state.folderPath, kSidecarFolder));  // a failure shows in the write
  // state.text is empty when no sidecar was read, as for a sidecar created here.
  std::string text = preserveLineEndings(state.text, sidecarText(store));
  FsFailure failure;
  if (!replaceFileAtomically(listing.fs(), path, text, &failure))
    return fail("[Quillet] metadata sidecar: write failed for " + path + ": " + failure.message);
  state.store = store;
  state.existed = true;
  state.text = std::move(text);
  return true;
}

}  // namespace quillet
