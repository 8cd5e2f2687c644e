/*
 * Reads, checks and writes the project settings file. Loading goes through readConfigFile: a
 * confinement check, parseSettingsText and settingsFromYaml, which keep only valid values, plus a
 * warning for a sourceStamps value that is not a boolean. A settings save rereads the file from
 * disk with readConfigRaw, merges three ways in mergeSettingsForSave, folds the result into the
 * raw mapping with mergeIntoRaw, and writes it through writeConfigBytes with the old line endings.
 * forEachField is the shared key table behind settingsToYaml, isSet, isSettingsKey and the merge.
 * writeConfigForProject and initConfig replace the whole file, while setSourceStampsFlag changes
 * only one key in an existing file.
 */
#include "project/config.hpp"

#include <exception>
#include <type_traits>

#include "core/model.hpp"
#include "core/quote.hpp"
#include "core/text.hpp"
#include "platform/fs.hpp"
#include "project/detect.hpp"
#include "project/yaml.hpp"

namespace quillet {

namespace {

// Passed to dumpYaml as the line width on every write, so all three writers fold long values the
// same way.
constexpr int kYamlLineWidth = 120;

// Every settings key with its member, in the order a new file lists them. keyConstraints comes
// last: it is read but never written.
template <class F>
void forEachField(F&& f) {
  // Each call passes the key and a pointer to member, so a generic lambda sees the member's own
  // optional type. A new setting listed here reaches settingsToYaml, isSet, isSettingsKey and
  // mergeSettingsForSave, but settingsFromYaml reads its keys separately and must be extended by
  // hand.
  f("name", &ProjectSettings::name);
  f("format", &ProjectSettings::format);
  f("path", &ProjectSettings::path);
  f("layout", &ProjectSettings::layout);
  f("baseLocale", &ProjectSettings::baseLocale);
  f("defaultFileLocale", &ProjectSettings::defaultFileLocale);
  f("defaultNamespace", &ProjectSettings::defaultNamespace);
  f("guardedWords", &ProjectSettings::guardedWords);
  f("ignoreKeyPatterns", &ProjectSettings::ignoreKeyPatterns);
  f("ignoreFilePatterns", &ProjectSettings::ignoreFilePatterns);
  f("productContext", &ProjectSettings::productContext);
  f("brandingGuidelines", &ProjectSettings::brandingGuidelines);
  f("localeContext", &ProjectSettings::localeContext);
  f("columnVisibility", &ProjectSettings::columnVisibility);
  f("sourceStamps", &ProjectSettings::sourceStamps);
  f("keyConstraints", &ProjectSettings::keyConstraints);
}

// Compile-time test that is true only for OrderedMap specialisations. mergeSettingsForSave uses it
// to merge mapping-valued settings such as localeContext member by member instead of replacing
// them whole.
template <class T>
struct IsOrderedMap : std::false_type {};
template <class V>
struct IsOrderedMap<OrderedMap<V>> : std::true_type {};

// Removed from the file on every settings write: the legacy per-key limits (migrated into key
// metadata) and the legacy AI keys (the application's own settings hold those).
bool isDroppedOnWrite(std::string_view key) {
  // mergeIntoRaw checks this only after the defined-settings and sourceStamps cases.
  // settingsToYaml never emits keyConstraints, so all four keys leave the file on any save.
  return key == "keyConstraints" || key == "aiProvider" || key == "aiModel" || key == "localLlmBaseUrl";
}

// The comparison is exact and case-sensitive, so "ARB" or "Flat" is rejected as an invalid value.
bool isOneOf(std::string_view v, std::initializer_list<std::string_view> options) {
  for (auto o : options)
    if (v == o) return true;
  return false;
}

// Tests ASCII ranges directly, so the result does not depend on the C locale the way std::isalpha
// does.
bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// /^[A-Za-z][A-Za-z0-9_+-]{0,34}$/
bool isLocaleSetting(std::string_view s) {
  // 35 is the leading letter plus at most 34 more characters. For example "en-US" and "pt_BR"
  // pass, while "1en", "" and "en US" fail.
  if (s.empty() || s.size() > 35 || !isAsciiLetter(s[0])) return false;
  for (char c : s.substr(1)) {
    bool ok = isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '+' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// An empty string counts as absent, so "name: ''" leaves the setting unset rather than set to "".
std::optional<std::string> nonEmptyString(const JsonValue& v) {
  if (v.isString() && !v.asString().empty()) return v.asString();
  return std::nullopt;
}

// Non-string items are skipped: [a, 1, b] gives {a, b}. An empty list stays a present empty
// vector, while a non-list gives nothing, the same as a missing key.
std::optional<std::vector<std::string>> stringList(const JsonValue& v) {
  if (!v.isArray()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : v.asArray())
    if (item.isString()) out.push_back(item.asString());
  return out;
}

// saveProjectSettings uses this to decide whether the file has content to merge with. A BOM
// followed only by whitespace counts as blank.
bool isBlank(std::string_view text) { return trimJs(stripBom(text)).empty(); }

// The raw reading of file text: a mapping (blank text and a null document give an empty one), or
// nothing when the text is not YAML or its top level is a list or a scalar.
std::optional<JsonValue> rawFromText(std::string_view text) {
  // The BOM is removed before both the blank test and the parse. Any exception from parseYaml ends
  // in nothing, so a caller treats unparsable text like a list or a scalar document.
  std::string_view body = stripBom(text);
  if (trimJs(body).empty()) return JsonValue(JsonObject{});
  try {
    JsonValue v = parseYaml(body);
    if (v.isNull()) return JsonValue(JsonObject{});
    if (v.isObject()) return v;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// {value} of the sourceStamps warning.
std::string describeValue(const JsonValue& v) {
  // Strings are quoted and shortened by quoteValue. Other scalars are serialised as JSON and cut
  // after 40 code points, and decodeWtf8 advances i past whole sequences so a multibyte character
  // is never split. "…" marks the cut.
  if (v.isObject()) return "an object";
  if (v.isArray()) return "a list";
  if (v.isString()) return quoteValue(v.asString(), 40);
  std::string text = writeJson(v);
  std::string cut;
  size_t i = 0, points = 0;
  while (i < text.size() && points < 40) {
    appendWtf8(cut, decodeWtf8(text, i));
    ++points;
  }
  if (i < text.size()) cut += "…";
  return cut;
}

std::optional<LoadWarning> sourceStampsWarning(std::string_view text) {
  // A cheap substring test first: text that never mentions the key skips the second parse. A
  // mention only in a comment still parses, but find then returns null and no warning follows.
  if (text.find("sourceStamps") == std::string_view::npos) return std::nullopt;
  auto raw = rawFromText(text);
  if (!raw) {
    return LoadWarning{"source_stamps_flag_ignored", kConfigFileName,
                       "quillet.yaml names sourceStamps but could not be read as YAML, so source stamps are off. "
                       "Fix the file, then run the command again."};
  }
  const JsonValue* v = raw->asObject().find("sourceStamps");
  // A missing key or a YAML boolean gives no warning. A quoted 'true' is a string, so it is warned
  // about and stamps stay off.
  if (!v || v->isBool()) return std::nullopt;
  return LoadWarning{"source_stamps_flag_ignored", kConfigFileName,
                     "quillet.yaml sets sourceStamps to " + describeValue(*v) +
                         ", which is not true or false, so source stamps are off. Write sourceStamps: true to turn "
                         "them on."};
}

// One overload per value type of ProjectSettings. OrderedMap<double> has none, which is why
// settingsToYaml excludes keyConstraints at compile time.
JsonValue toYamlValue(const std::string& s) { return JsonValue(s); }
JsonValue toYamlValue(bool b) { return JsonValue(b); }
JsonValue toYamlValue(const std::vector<std::string>& list) {
  JsonArray a;
  for (const auto& s : list) a.emplace_back(s);
  return JsonValue(std::move(a));
}
JsonValue toYamlValue(const OrderedMap<std::string>& m) {
  JsonObject o;
  for (auto&& [k, v] : m) o.set(k, JsonValue(v));
  return JsonValue(std::move(o));
}
JsonValue toYamlValue(const JsonObject& m) { return JsonValue(m); }

bool isEmptyValue(const std::string& s) { return s.empty(); }
bool isEmptyValue(bool) { return false; }  // sourceStamps is written when set, also when false
// Strings and containers that are empty are omitted by settingsToYaml, so "guardedWords: []" is
// never written even when the member holds an empty list.
template <class T>
bool isEmptyValue(const T& container) {
  return container.empty();
}

// Applies the members of one mapping-valued key that changed between `before` and `after` to
// `out`: a changed member takes the new value, a member that became absent is removed.
template <class V>
void mergeMembers(std::optional<OrderedMap<V>>& out, const std::optional<OrderedMap<V>>& before,
                  const std::optional<OrderedMap<V>>& after) {
  // Only members present in `before` or `after` are touched, so members added to the file since
  // the last save survive. For example, with before {de: a, fr: b}, after {de: c} and out {de: a,
  // fr: b, it: x}, the result is {de: c, it: x}. An empty result resets `out`, so the key is left
  // unset rather than holding an empty mapping.
  const OrderedMap<V> none;
  const OrderedMap<V>& b = before ? *before : none;
  const OrderedMap<V>& a = after ? *after : none;
  OrderedMap<V> merged = out ? *out : OrderedMap<V>{};
  for (auto&& [k, v] : b) {
    const V* now = a.find(k);
    if (!now) merged.erase(k);
    else if (!(*now == v)) merged.set(k, *now);
  }
  for (auto&& [k, v] : a)
    if (!b.contains(k)) merged.set(k, v);
  if (merged.empty()) out.reset();
  else out = std::move(merged);
}

// Scans all fields and never stops early. An unknown key gives false, so mergeIntoRaw keeps it.
bool isSet(const ProjectSettings& s, std::string_view key) {
  bool set = false;
  forEachField([&](std::string_view name, auto member) {
    if (name == key) set = (s.*member).has_value();
  });
  return set;
}

std::string configPath(const std::string& root) { return joinPath(root, kConfigFileName); }

// The one place configuration bytes reach the disk.
bool writeConfigBytes(const ListingCache& listing, const std::string& path, const std::string& bytes,
                      std::string* error) {
  // Writes through listing.fs(); `listing` only supplies the file system here. `error` may be
  // null, and it is left untouched on success.
  FsFailure failure;
  if (replaceFileAtomically(listing.fs(), path, bytes, &failure)) return true;
  if (error) *error = failure.message;
  return false;
}

std::string refusalText(const std::string& reason) {
  // Any reason other than "refused", in practice "unreadable", gets the second sentence.
  if (reason == "refused") return "it is a symbolic link, a folder, or its folder could not be listed.";
  return "it is not a YAML mapping, and overwriting it would lose its content.";
}

}  // namespace

// Each key is validated on its own, and an invalid value leaves only that member unset. A value
// that is not a mapping gives settings with every member unset.
ProjectSettings settingsFromYaml(const JsonValue& value) {
  ProjectSettings s;
  if (!value.isObject()) return s;
  const JsonObject& o = value.asObject();
  auto get = [&](std::string_view key) { return o.find(key); };

  if (auto* v = get("name")) s.name = nonEmptyString(*v);
  if (auto* v = get("format"); v && v->isString() &&
                               isOneOf(v->asString(), {"arb", "ios-strings", "android-xml", "i18next-json", "xcstrings"}))
    s.format = v->asString();
  // The path is stored in NFC, the same form settingsToYaml writes, so a read value compares equal
  // to a written one.
  if (auto* v = get("path"); v && v->isString() && !v->asString().empty()) s.path = nfc(v->asString());
  if (auto* v = get("layout"); v && v->isString() && isOneOf(v->asString(), {"flat", "namespaced", "slang-namespaced"}))
    s.layout = v->asString();
  if (auto* v = get("baseLocale"); v && v->isString() && isLocaleSetting(v->asString())) s.baseLocale = v->asString();
  if (auto* v = get("defaultFileLocale"); v && v->isString() && isLocaleSetting(v->asString()))
    s.defaultFileLocale = v->asString();
  // Whitespace-only values are rejected, but an accepted value keeps its spaces, so " common " is
  // stored as is. Any ':' or '/' rejects it, for example "a/b".
  if (auto* v = get("defaultNamespace"); v && v->isString()) {
    const std::string& ns = v->asString();
    if (!trimJs(ns).empty() && ns.find(':') == std::string::npos && ns.find('/') == std::string::npos)
      s.defaultNamespace = ns;
  }
  if (auto* v = get("guardedWords")) s.guardedWords = stringList(*v);
  if (auto* v = get("ignoreKeyPatterns")) s.ignoreKeyPatterns = stringList(*v);
  if (auto* v = get("ignoreFilePatterns")) s.ignoreFilePatterns = stringList(*v);
  // Entries without a numeric maxLength are skipped. A mapping with none of them still gives a
  // present empty map. The key is only read, never written back.
  if (auto* v = get("keyConstraints"); v && v->isObject()) {
    OrderedMap<double> limits;
    for (auto&& [key, c] : v->asObject()) {
      if (!c.isObject()) continue;
      const JsonValue* max = c.asObject().find("maxLength");
      if (max && max->isNumber()) limits.set(key, max->asNumber());
    }
    s.keyConstraints = std::move(limits);
  }
  if (auto* v = get("productContext")) s.productContext = nonEmptyString(*v);
  if (auto* v = get("brandingGuidelines")) s.brandingGuidelines = nonEmptyString(*v);
  if (auto* v = get("sourceStamps"); v && v->isBool()) s.sourceStamps = v->asBool();
  // Notes that are empty or not strings are dropped. A mapping with no usable notes still sets an
  // empty map.
  if (auto* v = get("localeContext"); v && v->isObject()) {
    OrderedMap<std::string> notes;
    for (auto&& [locale, note] : v->asObject())
      if (note.isString() && !note.asString().empty()) notes.set(locale, note.asString());
    s.localeContext = std::move(notes);
  }
  // Only boolean entries are kept, so "title: yes" stays only if the YAML parser reads it as a
  // boolean.
  if (auto* v = get("columnVisibility"); v && v->isObject()) {
    JsonObject columns;
    for (auto&& [column, shown] : v->asObject())
      if (shown.isBool()) columns.set(column, shown);
    s.columnVisibility = std::move(columns);
  }
  return s;
}

// Parse failures and blank text both give default settings, so a caller cannot tell them apart
// from the result. readConfigFile adds a warning only for sourceStamps.
ProjectSettings parseSettingsText(std::string_view text) {
  std::string_view body = stripBom(text);
  if (trimJs(body).empty()) return {};
  try {
    return settingsFromYaml(parseYaml(body));
  } catch (const std::exception&) {
    return {};
  }
}

// Keys appear in forEachField order, and unset or empty members are left out.
JsonValue settingsToYaml(const ProjectSettings& settings) {
  JsonObject out;
  forEachField([&](std::string_view name, auto member) {
    if (name == "keyConstraints") return;
    const auto& field = settings.*member;
    // The lambda body is compiled for every member type, including keyConstraints'
    // OrderedMap<double>, which has no toYamlValue overload. The runtime return above would not
    // stop that compile error, so this branch must stay.
    if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(*field)>, OrderedMap<double>>) {
      if (!field || isEmptyValue(*field)) return;
      if constexpr (std::is_same_v<std::remove_cvref_t<decltype(*field)>, std::string>) {
        // The path is normalised again on write, so a path set directly in code, as initConfig
        // does, is still written in NFC.
        if (name == "path") {
          out.set(std::string(name), JsonValue(nfc(*field)));
          return;
        }
      }
      out.set(std::string(name), toYamlValue(*field));
    }
  });
  return JsonValue(std::move(out));
}

// keyConstraints counts as a settings key because forEachField lists it, but the legacy AI keys do
// not.
bool isSettingsKey(std::string_view key) {
  bool found = false;
  forEachField([&](std::string_view name, auto) { found = found || name == key; });
  return found;
}

ConfigRead readConfigFile(const ListingCache& listing, const std::string& root) {
  ConfigRead r;
  const std::string path = configPath(root);
  // A refused file is reported as present, yet its settings stay empty and its bytes are never
  // read, so loading falls back to discovery.
  if (!checkConfined(listing, root, path)) {
    r.configFilePresent = true;
    r.configRefused = true;
    r.warnings.push_back({"config_not_confined", kConfigFileName,
                          "Ignoring \"quillet.yaml\": it is a symlink, or sits behind one, so it may point outside the "
                          "project folder. Falling back to auto-discovery, and leaving the file alone."});
    return r;
  }
  auto bytes = listing.fs().readBytes(path);
  if (!bytes) return r;  // a file that cannot be read counts as no file
  r.configExists = true;
  r.configFilePresent = true;
  r.settings = parseSettingsText(*bytes);
  // The warning is computed from the same bytes as the settings, so the two cannot disagree about
  // the file.
  if (auto w = sourceStampsWarning(*bytes)) r.warnings.push_back(std::move(*w));
  r.text = std::move(*bytes);
  return r;
}

// The outcomes are: ok with no raw for an absent file; ok with a mapping and text; or not ok with
// reason "refused" (strict check threw, or a link, folder or similar) or "unreadable" (unreadable
// bytes, not YAML, or not a mapping).
ConfigRaw readConfigRaw(const ListingCache& listing, const std::string& root) {
  ConfigRaw r;
  PathState state;
  try {
    state = checkPathStrict(listing, root, kConfigFileName);
  } catch (const std::exception&) {
    r.reason = "refused";
    return r;
  }
  if (state == PathState::Absent) {
    r.ok = true;
    return r;
  }
  if (state != PathState::Real) {
    r.reason = "refused";
    return r;
  }
  auto bytes = listing.fs().readBytes(configPath(root));
  if (!bytes) {
    // It is there but could not be read: overwriting it could lose its content.
    r.reason = "unreadable";
    return r;
  }
  auto raw = rawFromText(*bytes);
  if (!raw) {
    r.reason = "unreadable";
    return r;
  }
  r.ok = true;
  r.raw = std::move(*raw);
  r.text = std::move(*bytes);
  return r;
}

ProjectSettings mergeSettingsForSave(const ProjectSettings& fileNow, const std::optional<ProjectSettings>& lastSaved,
                                     const ProjectSettings& editor, bool fileHasText) {
  // With nothing saved before, or an absent or blank file, the editor's settings are used whole.
  // Only sourceStamps comes from the file, because the settings editor does not own it.
  if (!lastSaved || !fileHasText) {
    ProjectSettings out = editor;
    out.sourceStamps = fileNow.sourceStamps;  // written on its own, never from the settings editor
    return out;
  }
  // Otherwise the result starts from the file and takes only the fields the editor changed since
  // lastSaved. For example, if name was "A" at the last save, the editor still has "A" and the
  // file now says "B", then "B" stays; a format the editor changed replaces the file's format.
  ProjectSettings out = fileNow;
  forEachField([&](std::string_view name, auto member) {
    if (name == "sourceStamps") return;
    const auto& before = (*lastSaved).*member;
    const auto& after = editor.*member;
    if (before == after) return;
    using Value = std::remove_cvref_t<decltype(*after)>;
    // Mapping-valued settings are merged per member. Any other changed field is replaced outright,
    // including becoming unset when the editor cleared it.
    if constexpr (IsOrderedMap<Value>::value) mergeMembers(out.*member, before, after);
    else out.*member = after;
  });
  return out;
}

JsonValue mergeIntoRaw(const JsonValue& raw, const ProjectSettings& toWrite) {
  const JsonObject defined = settingsToYaml(toWrite).asObject();
  const JsonObject none;
  // A raw value that is not a mapping is treated as an empty one, so only the defined settings are
  // written.
  const JsonObject& in = raw.isObject() ? raw.asObject() : none;
  // Parsed here only to know which keys in the file hold valid values, for the clearing rule
  // below.
  const ProjectSettings inFile = settingsFromYaml(raw);
  JsonObject out;
  for (auto&& [key, value] : in) {
    if (const JsonValue* v = defined.find(key)) {
      out.set(key, *v);
      continue;
    }
    // Kept when toWrite does not define it, for example when sourceStamps is unset. A defined
    // value is handled by the first branch.
    if (key == "sourceStamps") {
      out.set(key, value);
      continue;
    }
    if (isDroppedOnWrite(key)) continue;
    // A settings key with a valid value that the settings no longer define was cleared; unknown
    // keys and values this program does not understand stay.
    if (isSettingsKey(key) && isSet(inFile, key)) continue;
    out.set(key, value);
  }
  // Keys not already in the file are appended after the existing ones, in the order settingsToYaml
  // built them.
  for (auto&& [key, value] : defined)
    if (!in.contains(key)) out.set(key, value);
  return JsonValue(std::move(out));
}

ConfigWriteResult writeConfigForProject(const ListingCache& listing, const std::string& root,
                                        const ProjectSettings& settings) {
  // Checked against the disk as it is now, not a listing remembered from the load.
  ListingCache fresh(listing.fs());
  // The existing file is read only to refuse links and unreadable content and to carry over its
  // line endings. The new text is settingsToYaml(settings) alone, so no other key in the old file
  // is kept.
  ConfigRaw existing = readConfigRaw(fresh, root);
  if (!existing.ok) return {false, refusalText(existing.reason)};
  std::string text = preserveLineEndings(existing.text, dumpYaml(settingsToYaml(settings), kYamlLineWidth));
  ConfigWriteResult result;
  result.ok = writeConfigBytes(listing, configPath(root), text, &result.message);
  return result;
}

ConfigWriteResult initConfig(const ListingCache& listing, const std::string& root,
                             const std::optional<std::string>& relLocalesFolder,
                             const std::optional<std::string>& format) {
  ProjectSettings settings;
  std::string rel = relLocalesFolder.value_or("");
  // With an explicit format, the given folder becomes the path and no discovery runs.
  if (format) {
    settings.format = *format;
    if (!rel.empty()) settings.path = rel;
  } else {
    LocalesLocation found = discoverLocales(listing, rel.empty() ? root : joinPath(root, rel));
    settings.format = found.format;
    std::string sub = found.subPath.value_or("");
    // For example, rel "app" and subPath "src/main/res" give "app/src/main/res". rel "" and an
    // empty subPath leave path unset, which means the project root.
    std::string path = rel.empty() ? sub : sub.empty() ? rel : rel + "/" + sub;
    if (!path.empty()) settings.path = path;
  }
  return writeConfigForProject(listing, root, settings);
}

SettingsSaveResult saveProjectSettings(const ListingCache& listing, const std::string& root,
                                       const std::optional<ProjectSettings>& lastSaved,
                                       const ProjectSettings& editor) {
  SettingsSaveResult result;
  const std::string path = configPath(root);
  ListingCache fresh(listing.fs());
  ConfigRaw raw = readConfigRaw(fresh, root);
  if (!raw.ok) {
    result.log = "Not saving " + path + ": " + refusalText(raw.reason);
    return result;
  }
  const JsonValue empty{JsonObject{}};
  // An absent file is merged as an empty mapping, and a new file is created.
  const JsonValue& current = raw.raw ? *raw.raw : empty;
  // False for an absent or blank file, which makes mergeSettingsForSave use the editor's settings
  // whole.
  bool hasText = raw.text && !isBlank(*raw.text);
  ProjectSettings toWrite = mergeSettingsForSave(settingsFromYaml(current), lastSaved, editor, hasText);
  JsonValue merged = mergeIntoRaw(current, toWrite);
  std::string text = preserveLineEndings(raw.text, dumpYaml(merged, kYamlLineWidth));
  std::string error;
  if (!writeConfigBytes(listing, path, text, &error)) {
    result.log = "Failed to save " + path + ": " + error;
    return result;
  }
  result.ok = true;
  result.written = true;
  // Parsed back from the merged mapping, so the result holds what was written, including values
  // kept from the file that the editor never had.
  result.written_settings = settingsFromYaml(merged);
  return result;
}

// Only reads the keys. Empty or non-string values count as absent, and a raw value that is not a
// mapping gives all three unset.
LegacyAiSettings legacyAiSettings(const JsonValue& raw) {
  LegacyAiSettings legacy;
  if (!raw.isObject()) return legacy;
  const JsonObject& o = raw.asObject();
  if (auto* v = o.find("aiProvider")) legacy.aiProvider = nonEmptyString(*v);
  if (auto* v = o.find("aiModel")) legacy.aiModel = nonEmptyString(*v);
  if (auto* v = o.find("localLlmBaseUrl")) legacy.localLlmBaseUrl = nonEmptyString(*v);
  return legacy;
}

}  // namespace quillet

namespace quillet {

FlagWriteResult setSourceStampsFlag(const ListingCache& listing, const std::string& root, bool value) {
  FlagWriteResult result;
  const std::string path = configPath(root);
  ListingCache fresh(listing.fs());
  ConfigRaw raw = readConfigRaw(fresh, root);
  auto refuse = [&](std::string reason, std::string why) {
    result.reason = std::move(reason);
    result.log = "Did not write sourceStamps to " + path + ": " + std::move(why);
    return result;
  };
  // The checks run in this order: refused, then unreadable, then absent. An unreadable file is
  // reported as such even though it exists.
  if (!raw.ok && raw.reason == "refused")
    return refuse("refused", "it is a symbolic link, a folder, or its folder could not be listed.");
  if (!raw.ok || (raw.raw && !raw.raw->isObject()))
    return refuse("unreadable", "it could not be read as a YAML mapping, and overwriting it would lose its content.");
  // An absent file is refused, so turning stamps on never creates a settings file.
  if (!raw.raw) return refuse("absent", "the file does not exist, and this does not create it.");
  JsonValue mapping = *raw.raw;
  // The rest of the mapping is copied unchanged, including unknown and legacy keys, unlike a
  // settings save, which drops the legacy ones.
  mapping.asObject().set("sourceStamps", JsonValue(value));
  std::string text = preserveLineEndings(raw.text, dumpYaml(mapping, kYamlLineWidth));
  std::string error;
  if (!writeConfigBytes(listing, path, text, &error)) {
    result.reason = "write-failed";
    result.log = "Failed to save " + path + ": " + error;
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace quillet
