/*
 * Reads and writes ARB locale files. parse first builds the model from simdjson's document; when
 * that fails it uses the tree reader, which also words any JSON error. Both paths feed one
 * buildArbFile template through a small member-access adapter. A raw scan of the text adds what
 * the parsed object loses, namely blank lines before top-level names and the source text of
 * non-string values, so serialize can write them back. serialize writes "@@" attributes first,
 * then messages in the recorded key order followed by unlisted keys, each with its "@key"
 * metadata; placeNewKeys plans where added keys go.
 */
#include "formats/arb.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "core/json.hpp"
#include "core/json_dom.hpp"
#include "core/message.hpp"
#include "core/text.hpp"

namespace quillet {

namespace {

// What the raw text adds to the parsed object: blank lines before member names, and the source
// text of values the model keeps verbatim (anything but a string). Only members that have either
// are recorded, so the common case costs one pass and no allocation per member.
struct RawScan {
  // Decoded member name to the number of blank lines before it, that is its line feeds minus one;
  // counts of zero are not stored.
  std::unordered_map<std::string, int> blankLines;
  // Views into the scanned text with trailing JSON whitespace trimmed, so they are valid only
  // while that text lives.
  std::unordered_map<std::string, std::string_view> values;
};

bool isJsonSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// The position of the quote that ends the string literal opening at `open`, or the text's size.
// A quote ends it when an even number of backslashes precedes it; memchr finds the candidates
// much faster than a walk over every character of a megabyte of messages.
size_t closingQuote(std::string_view t, size_t open) {
  // The search starts after the opening quote, so the opening quote itself is never a candidate.
  size_t from = open + 1;
  while (from < t.size()) {
    const void* hit = std::memchr(t.data() + from, '"', t.size() - from);
    if (!hit) break;
    size_t quote = static_cast<size_t>(static_cast<const char*>(hit) - t.data());
    // Counts the backslashes just before the candidate; the loop stops at the first character
    // after the opening quote, so the opening quote is never counted.
    size_t backslashes = 0;
    while (quote - backslashes > open + 1 && t[quote - backslashes - 1] == '\\') ++backslashes;
    // In "a\\" the last quote follows two backslashes, an escaped backslash, so it closes the
    // literal; in "a\"b" the first candidate follows one backslash and is skipped.
    if (backslashes % 2 == 0) return quote;
    from = quote + 1;
  }
  // An unterminated literal reports the end of the text, which also ends the caller's loop.
  return t.size();
}

// Walks the top-level object of a valid JSON text. A later duplicate replaces an earlier value, as
// the reader does.
RawScan scanTopLevel(std::string_view t) {
  RawScan scan;
  // Objects and arrays both count, so depth 1 means directly inside the top-level container.
  size_t depth = 0;
  std::optional<size_t> remembered;  // just after "{" or "," at depth 1
  std::string_view nameLiteral;      // the member whose value follows the next ':'
  int nameBlankLines = 0;
  // Set only for values kept as source text; the value runs from its first non-space character to
  // the next "," or closing bracket at depth 1.
  bool inValue = false;
  size_t valueStart = 0;
  // Closes the open verbatim value, if any, at `end`. Storing by decoded name means a later
  // duplicate overwrites an earlier one.
  auto endValue = [&](size_t end) {
    if (!inValue) return;
    inValue = false;
    size_t e = end;
    while (e > valueStart && isJsonSpace(t[e - 1])) --e;
    // A name literal that does not decode is not recorded.
    if (auto name = decodeJsonStringLiteral(nameLiteral)) scan.values[*name] = t.substr(valueStart, e - valueStart);
  };
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    // Each string literal is skipped whole, so brackets, colons and commas inside it never change
    // the depth or end a value.
    if (c == '"') {
      size_t start = i;
      i = closingQuote(t, i);
      // Only the first string after a "{" or "," at depth 1 is a member name; resetting
      // `remembered` keeps a string value from being taken as a name.
      if (depth == 1 && remembered) {
        auto from = t.begin() + static_cast<std::ptrdiff_t>(*remembered);
        // Counts the line feeds between the separator and the name. For `,\n\n  "b"` there are two
        // line feeds, which gives one blank line.
        int lfs = static_cast<int>(std::count(from, t.begin() + static_cast<std::ptrdiff_t>(start), '\n'));
        remembered.reset();
        nameLiteral = t.substr(start, i - start + 1);
        // Three line feeds give two blank lines; a single line feed is the normal line break and
        // counts as none.
        nameBlankLines = lfs >= 2 ? lfs - 1 : 0;
        if (nameBlankLines > 0)
          if (auto name = decodeJsonStringLiteral(nameLiteral)) scan.blankLines[*name] = nameBlankLines;
      }
      continue;
    }
    switch (c) {
      case ':':
        // `nameLiteral` is cleared at each depth-1 comma, so a colon counts only after a member
        // name.
        if (depth == 1 && !nameLiteral.empty()) {
          size_t v = i + 1;
          while (v < t.size() && isJsonSpace(t[v])) ++v;
          // Strings are held as text and metadata objects as attributes; everything else is kept
          // as its source text.
          bool metadataObject = startsWith(nameLiteral, "\"@") && !startsWith(nameLiteral, "\"@@") &&
                                v < t.size() && t[v] == '{';
          // String values and "@key" metadata objects are not recorded here; numbers, booleans,
          // null, arrays and "@@" objects are.
          if (v < t.size() && t[v] != '"' && !metadataObject) {
            inValue = true;
            valueStart = v;
          }
        }
        break;
      case '{':
      case '[':
        // The root bracket records the position just after it, so blank lines before the first
        // name count from there.
        if (depth == 0) remembered = i + 1;
        ++depth;
        break;
      case '}':
      case ']':
        // At depth 1 a closing bracket closes the root and ends the last value; the closing
        // bracket of a nested value is met at depth 2 or more and is ignored.
        if (depth == 1) endValue(i);
        // The guard keeps a stray closing bracket from wrapping the unsigned depth.
        if (depth > 0) --depth;
        break;
      case ',':
        // Commas deeper than depth 1 lie inside a value and are ignored.
        if (depth == 1) {
          endValue(i);
          nameLiteral = {};
          remembered = i + 1;
        }
        break;
      default:
        break;
    }
  }
  return scan;
}

bool isIntegerAtLeastOne(const JsonValue& v) {
  if (!v.isNumber()) return false;
  double d = v.asNumber();
  // The upper bound is the largest range where a double holds every integer exactly, so casting to
  // int64 and back proves that the value has no fraction.
  return d >= 1 && d <= 9007199254740991.0 && d == static_cast<double>(static_cast<int64_t>(d));
}

// Known attributes must have their expected JSON type; other names are accepted, except
// "x-arb-rejected".
bool acceptedAttribute(std::string_view name, const JsonValue& v) {
  if (name == "description") return v.isString();
  if (name == "x-max-length") return isIntegerAtLeastOne(v);
  if (name == "x-guarded" || name == "x-no-translate" || name == "x-disabled-budget" || name == "x-dynamic-key")
    return v.isBool();
  // An incoming "x-arb-rejected" counts as rejected, so it cannot clash with the object that
  // validateArbMetadata adds under that name.
  return name != "x-arb-rejected";
}

// A whole-message plural necessarily is one "{…}" block that mentions "plural".
bool mayBeWholePlural(std::string_view s) {
  // A cheap filter that spares most messages the full plural parse in wholeMessagePlural.
  return s.size() > 8 && s.front() == '{' && s.back() == '}' && s.find("plural") != std::string_view::npos;
}

// Appends JSON text nested one level deeper: every line break gains `indent`.
void appendIndented(std::string& out, std::string_view json, std::string_view indent = "  ") {
  // For example, "[\n1\n]" with indent "    " becomes "[\n    1\n    ]": text after each break
  // gains the indent.
  size_t from = 0;
  for (size_t nl; (nl = json.find('\n', from)) != std::string_view::npos; from = nl + 1) {
    // Each line is copied with its line break, then the indent is added for the line that follows.
    out.append(json.substr(from, nl + 1 - from));
    out.append(indent);
  }
  out.append(json.substr(from));
}

}  // namespace

// Works on the last path component, with either slash as the separator.
std::optional<std::string> arbLocaleFromFileName(std::string_view fileName) {
  size_t slash = fileName.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
  auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  // A name shorter than four characters cannot end in ".arb".
  if (name.size() < 4) return std::nullopt;
  std::string tail;
  // The extension is compared in lower case, so "App_EN.ARB" is accepted; the locale keeps its
  // original case.
  for (char c : name.substr(name.size() - 4)) tail += lower(c);
  if (tail != ".arb") return std::nullopt;
  std::string_view stem = name.substr(0, name.size() - 4);
  auto isAlpha = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  auto isSep = [](char c) { return c == '_' || c == '-'; };
  auto letters = [&](std::string_view s) { return std::all_of(s.begin(), s.end(), isAlpha); };
  // Subtags after a separator: language (2–3 letters), optional script (4 letters), optional
  // region (2 letters or 3 digits). The leftmost separator that starts a valid tail wins.
  for (size_t p = 0; p < stem.size(); ++p) {
    if (!isSep(stem[p])) continue;
    std::vector<std::string_view> parts;
    size_t s = p + 1;
    bool ok = true;
    // Splits the rest of the stem at every separator. Adjacent separators give an empty part,
    // which fails the language check.
    while (s <= stem.size()) {
      size_t e = s;
      while (e < stem.size() && !isSep(stem[e])) ++e;
      parts.push_back(stem.substr(s, e - s));
      if (e == stem.size()) break;
      s = e + 1;
    }
    // A tail of more than three subtags cannot be language, script and region.
    if (parts.empty() || parts.size() > 3) continue;
    size_t k = 0;
    // Trace for "app_zh_Hant_TW": at the first "_" the parts are zh, Hant and TW. The language is
    // zh, the four-letter script is Hant, and the region is TW, so k reaches 3.
    if (!(parts[k].size() >= 2 && parts[k].size() <= 3 && letters(parts[k]))) continue;
    ++k;
    if (k < parts.size() && parts[k].size() == 4 && letters(parts[k])) ++k;
    if (k < parts.size() && ((parts[k].size() == 2 && letters(parts[k])) ||
                             (parts[k].size() == 3 && std::all_of(parts[k].begin(), parts[k].end(), isDigit))))
      ++k;
    ok = k == parts.size();
    // For "intl_es_419" the parts es and 419 pass, and "es_419" is returned with its separators
    // and case as written.
    if (ok) return std::string(stem.substr(p + 1));
  }
  return std::nullopt;
}

// A first pass counts the accepted attributes. When all of them pass, the object is returned as it
// stands and nothing is rebuilt.
KeyMetadata validateArbMetadata(JsonObject value) {
  size_t valid = 0;
  for (auto&& [name, v] : value) valid += acceptedAttribute(name, v) ? 1 : 0;
  if (valid == value.size()) return value;
  KeyMetadata accepted;
  JsonObject rejected;
  // Moves each value into one of two objects, so both keep the source order.
  for (size_t i = 0; i < value.size(); ++i) {
    JsonValue& v = value.valueAt(i);
    if (acceptedAttribute(value.keyAt(i), v)) accepted.set(value.keyAt(i), std::move(v));
    else rejected.set(value.keyAt(i), std::move(v));
  }
  // Here at least one attribute failed, so the rejected object is never empty; serialize writes
  // these attributes back.
  accepted.set("x-arb-rejected", JsonValue(std::move(rejected)));
  return accepted;
}

namespace {

// The top-level members of a text the reader accepted, as a JsonObject (names distinct, in
// JavaScript's order).
struct TreeMembers {
  // takeString and takeObject move values out of this object, so each member can be taken only
  // once.
  JsonObject& members;
  size_t size() const { return members.size(); }
  std::string_view name(size_t i) const { return members.keyAt(i); }
  bool isString(size_t i) const { return members.valueAt(i).isString(); }
  bool isObject(size_t i) const { return members.valueAt(i).isObject(); }
  std::string takeString(size_t i) { return std::move(members.valueAt(i).asString()); }
  std::optional<JsonObject> takeObject(size_t i) { return std::move(members.valueAt(i).asObject()); }
  std::optional<JsonValue> value(size_t i) const { return members.valueAt(i); }
};

// The same members read straight from simdjson's document.
struct DomMembers {
  const std::vector<DomMember>& members;
  size_t size() const { return members.size(); }
  std::string_view name(size_t i) const { return members[i].name; }
  bool isString(size_t i) const { return members[i].value.is_string(); }
  bool isObject(size_t i) const { return members[i].value.is_object(); }
  // value_unsafe is used without an error check; buildArbFile calls this only after isString is
  // true.
  std::string takeString(size_t i) const { return std::string(members[i].value.get_string().value_unsafe()); }
  std::optional<JsonObject> takeObject(size_t i) const {
    // The member's value sits one container deep, so the depth count starts at 1; nothing comes
    // back when it nests past the limit.
    auto v = jsonValueFromDom(members[i].value, 1);
    if (!v) return std::nullopt;
    return std::move(v->asObject());
  }
  std::optional<JsonValue> value(size_t i) const { return jsonValueFromDom(members[i].value, 1); }
};

// The model of an ARB file from its top-level members; nothing when a member nests deeper than the
// reader allows (the tree reader then words the error).
template <class Members>
std::optional<LocaleFile> buildArbFile(Members members, std::string_view text, std::string_view fileName,
                                       bool useEscaping) {
  // Scanned once, whichever member source is used.
  const RawScan raw = scanTopLevel(text);
  bool tooDeep = false;
  // Prefers the scanned source text, with CRLF turned to LF, and otherwise writes the parsed value
  // as JSON. An empty value optional marks the file as too deep.
  auto rawText = [&](size_t i) {
    auto it = raw.values.find(std::string(members.name(i)));
    if (it != raw.values.end()) return crlfToLf(it->second);
    auto v = members.value(i);
    if (!v) {
      tooDeep = true;
      return std::string();
    }
    return writeJson(*v);
  };

  LocaleFile file;
  std::optional<std::string> locale;
  const IcuOptions options = icuOptionsForArb(useEscaping);
  std::vector<std::string> keyOrder;
  // Most messages come with an "@key" member, so about half the members are keys.
  keyOrder.reserve(members.size() / 2 + 1);
  file.entries.reserve(members.size() / 2 + 1);
  file.metadata.reserve(members.size() / 2 + 1);
  OrderedMap<PluralForms> plurals;
  OrderedMap<std::string> pluralSources;
  for (size_t i = 0; i < members.size(); ++i) {
    const std::string_view name = members.name(i);
    // "@@" is tested before "@" because every "@@" name also starts with "@".
    if (startsWith(name, "@@")) {
      if (members.isString(i)) {
        std::string value = members.takeString(i);
        // "@@locale" and "@@last_modified" also go into globalAttributes, so serialize knows they
        // were present.
        if (name == "@@locale") locale = value;
        else if (name == "@@last_modified") file.lastModified = value;
        file.globalAttributes.set(std::string(name), std::move(value));
      } else {
        // A non-string "@@" member keeps its source in verbatim, and also in globalAttributes so
        // it keeps its place.
        std::string source = rawText(i);
        file.globalAttributes.set(std::string(name), source);
        file.verbatim.set(std::string(name), std::move(source));
      }
    } else if (startsWith(name, "@")) {
      std::string_view key = name.substr(1);
      if (!members.isObject(i)) {
        // A non-object "@key" is written back as it was read and never becomes metadata.
        file.verbatim.set(std::string(name), rawText(i));
        continue;
      }
      std::optional<JsonObject> object = members.takeObject(i);
      // This is reached only from the simdjson path when the object nests too deep, and it makes
      // parse fall back to the tree reader.
      if (!object) return std::nullopt;
      KeyMetadata meta = validateArbMetadata(std::move(*object));
      // Names are distinct here, so existing metadata can only come from an earlier plural
      // message's "x-icu-variable". Attributes read later only fill names that are missing; the
      // plural's variable wins whichever member comes first.
      if (KeyMetadata* existing = file.metadata.find(key)) {
        for (auto&& [attr, v] : meta)
          if (!existing->contains(attr)) existing->set(attr, std::move(v));
      } else {
        file.metadata.set(std::string(key), std::move(meta));
      }
    } else {
      // Every message name is recorded, including non-string values and plurals, so serialize can
      // restore the source order.
      keyOrder.emplace_back(name);
      if (!members.isString(i)) {
        file.verbatim.set(std::string(name), rawText(i));
        continue;
      }
      std::string message = members.takeString(i);
      std::optional<WholeMessagePlural> plural;
      // Only a message that is one whole plural becomes plural forms; the source text is kept for
      // writing back.
      if (mayBeWholePlural(message)) plural = wholeMessagePlural(message, options);
      if (plural) {
        plurals.set(std::string(name), std::move(plural->forms));
        pluralSources.set(std::string(name), std::move(message));
        // Uses operator[], so the metadata entry is created when the message has none yet.
        file.metadata[name].set("x-icu-variable", JsonValue(std::move(plural->variable)));
      } else {
        file.entries.set(std::string(name), std::move(message));
      }
    }
  }
  // Checked after the loop, because rawText only flags the problem.
  if (tooDeep) return std::nullopt;
  // An "@@locale" member overrides the file name; with neither, the locale is "unknown".
  file.locale = locale ? std::move(*locale) : arbLocaleFromFileName(fileName).value_or("unknown");
  // The scan's map has no order, so the counts are put back into member order here.
  OrderedMap<int> blankLines;
  if (!raw.blankLines.empty())
    for (size_t i = 0; i < members.size(); ++i)
      if (auto it = raw.blankLines.find(std::string(members.name(i))); it != raw.blankLines.end())
        blankLines.set(it->first, it->second);
  file.keyOrder = std::move(keyOrder);
  if (!blankLines.empty()) file.blankLinesBefore = std::move(blankLines);
  if (!plurals.empty()) {
    file.plurals = std::move(plurals);
    file.pluralSources = std::move(pluralSources);
  }
  return file;
}

}  // namespace

// The fast path needs a root object with distinct member names; anything else, such as invalid
// JSON or duplicate names, goes to the tree reader.
LocaleFile ArbAdapter::parse(std::string_view text, std::string_view fileName) const {
  {
    // The common case: one pass from simdjson's document into the model.
    JsonDocument doc(text);
    simdjson::dom::object object;
    std::vector<DomMember> members;
    if (doc.root() && !doc.root()->get_object().get(object) && distinctMembersInOrder(object, members))
      if (auto file = buildArbFile(DomMembers{members}, text, fileName, useEscaping_)) return std::move(*file);
  }
  // The tree reader either returns a value or throws; its JsonError is turned into a FormatError
  // that names the file.
  JsonValue root;
  try {
    root = readJson(text);
  } catch (const JsonError& e) {
    throw FormatError("Invalid JSON in ARB file \"" + std::string(fileName) + "\": " + e.what());
  }
  if (!root.isObject())
    throw FormatError("Invalid ARB file \"" + std::string(fileName) +
                      "\": the file must hold one JSON object of messages");
  return *buildArbFile(TreeMembers{root.asObject()}, text, fileName, useEscaping_);
}

// Writes a two-space indented JSON object: global attributes first, then messages, each followed
// by its "@key" metadata.
std::string ArbAdapter::serialize(const LocaleFile& file) const {
  std::string out;
  {
    // A rough size up front spares the copies of a growing megabyte text.
    size_t estimate = 64;
    for (auto&& [key, value] : file.entries) estimate += key.size() + value.size() + 8;
    if (file.plurals)
      for (auto&& [key, forms] : *file.plurals) estimate += key.size() + 32 + forms.size() * 24;
    for (auto&& [key, meta] : file.metadata) estimate += key.size() + 16 + meta.size() * 48;
    // An eighth more is reserved as a margin over the estimate.
    out.reserve(estimate + estimate / 8);
  }
  bool first = true;
  // The first member opens the object and later ones are preceded by ",\n"; recorded blank lines
  // go before the name.
  auto member = [&](const std::string& name, auto&& writeValue) {
    out += first ? "{\n" : ",\n";
    first = false;
    // Negative counts are clamped to zero.
    if (file.blankLinesBefore)
      if (const int* n = file.blankLinesBefore->find(name))
        out.append(static_cast<size_t>(std::max(0, *n)), '\n');
    out += "  ";
    appendJsonString(out, name);
    out += ": ";
    writeValue();
  };
  auto stringMember = [&](const std::string& name, std::string_view value) {
    member(name, [&] { appendJsonString(out, value); });
  };
  auto verbatimMember = [&](const std::string& name, const std::string& source) {
    member(name, [&] { out += source; });
  };

  const auto& globals = file.globalAttributes;
  // "@@locale" is written only when the file had one. Its value comes from file.locale, so a
  // changed locale is saved, unless its source was not a string.
  if (globals.contains("@@locale")) {
    if (const std::string* v = file.verbatim.find("@@locale")) verbatimMember("@@locale", *v);
    else stringMember("@@locale", file.locale);
  }
  // A non-empty lastModified wins, then a verbatim source; an empty string is written only when
  // the attribute was present and lastModified is set.
  if (file.lastModified && !file.lastModified->empty()) {
    stringMember("@@last_modified", *file.lastModified);
  } else if (const std::string* v = file.verbatim.find("@@last_modified")) {
    verbatimMember("@@last_modified", *v);
  } else if (file.lastModified && globals.contains("@@last_modified")) {
    stringMember("@@last_modified", "");
  }
  // Other global attributes follow in their stored order.
  for (auto&& [name, value] : globals) {
    if (name == "@@locale" || name == "@@last_modified") continue;
    if (const std::string* v = file.verbatim.find(name)) verbatimMember(name, *v);
    else stringMember(name, value);
  }

  // Message keys: the file's order, then plural and singular keys it does not list; each once.
  const Escaping escaping{useEscaping_};
  const size_t numPlurals = file.plurals ? file.plurals->size() : 0;
  // Flags by position make sure each key is written once, even when keyOrder repeats a key.
  std::vector<char> donePlural(numPlurals, 0), doneEntry(file.entries.size(), 0);
  std::unordered_set<std::string_view> doneVerbatim;
  auto writeKey = [&](const std::string& key) {
    // A name found among the plurals is written as a plural, even if entries also holds it.
    std::optional<size_t> pluralAt = file.plurals ? file.plurals->position(key) : std::nullopt;
    std::optional<size_t> entryAt;
    if (pluralAt) {
      if (donePlural[*pluralAt]) return;
      donePlural[*pluralAt] = 1;
      // The plural is written as one ICU message string; if pluralMessageOf gives nothing, an
      // empty string is written.
      stringMember(key, pluralMessageOf(file, key, escaping).value_or(""));
    } else if ((entryAt = file.entries.position(key))) {
      if (doneEntry[*entryAt]) return;
      doneEntry[*entryAt] = 1;
      stringMember(key, file.entries.valueAt(*entryAt));
    } else if (const std::string* source = file.verbatim.empty() ? nullptr : file.verbatim.find(key)) {
      if (!doneVerbatim.insert(key).second) return;
      verbatimMember(key, *source);
    } else {
      // A listed key found nowhere is skipped, and so is its metadata.
      return;
    }
    // A verbatim "@key" source replaces the model's metadata for that key entirely.
    if (!file.verbatim.empty()) {
      const std::string metaName = "@" + key;
      if (const std::string* source = file.verbatim.find(metaName)) {
        verbatimMember(metaName, *source);
        return;
      }
    }
    const KeyMetadata* meta = file.metadata.find(key);
    if (!meta) return;
    // "x-arb-rejected" is used only when it is an object.
    const JsonValue* rejected = meta->find("x-arb-rejected");
    if (rejected && !rejected->isObject()) rejected = nullptr;
    // "x-arb-rejected" is never written under its own name, and a plural's "x-icu-variable" is
    // left out because the plural message already carries it.
    auto written = [&](const std::string& attr) { return attr != "x-arb-rejected" && !(pluralAt && attr == "x-icu-variable"); };
    bool any = false;
    for (const auto& attr : meta->keys()) any = any || written(attr);
    // With nothing to write, the "@key" member is left out rather than written as an empty object.
    if (!any && !(rejected && !rejected->asObject().empty())) return;
    member("@" + key, [&] {
      bool firstAttr = true;
      auto attribute = [&](const std::string& name, const JsonValue& v) {
        // Attributes sit four spaces deep; appendIndented lines up the inner lines of non-string
        // values with them.
        out += firstAttr ? "{\n    " : ",\n    ";
        firstAttr = false;
        appendJsonString(out, name);
        out += ": ";
        if (v.isString()) appendJsonString(out, v.asString());
        else appendIndented(out, writeJson(v), "    ");
      };
      for (auto&& [attr, v] : *meta)
        if (written(attr)) attribute(attr, v);
      // Rejected attributes are written back after the accepted ones, except where a written
      // accepted attribute has the same name.
      if (rejected)
        for (auto&& [attr, v] : rejected->asObject())
          if (!(meta->contains(attr) && written(attr))) attribute(attr, v);
      out += firstAttr ? "{}" : "\n  }";
    });
  };
  // Keys follow the file's order first, then plurals and entries it does not list, in map order.
  if (file.keyOrder)
    for (const auto& k : *file.keyOrder) writeKey(k);
  for (size_t i = 0; i < numPlurals; ++i)
    if (!donePlural[i]) writeKey(file.plurals->keyAt(i));
  for (size_t i = 0; i < file.entries.size(); ++i)
    if (!doneEntry[i]) writeKey(file.entries.keyAt(i));
  // A file with no members becomes "{}".
  out += first ? "{}" : "\n}";
  return out;
}

// For locale "de" and keys ["a","b"] this writes "@@locale": "de", then "a": "" and "b": "", each
// on its own line.
std::string ArbAdapter::createEmptyFile(std::string_view locale, const std::vector<std::string>& keys) const {
  LocaleFile f;
  f.locale = std::string(locale);
  for (const auto& k : keys) f.entries.set(k, "");
  f.globalAttributes.set("@@locale", std::string(locale));
  return serialize(f);
}

std::optional<PlacedKeys> placeNewKeys(const LocaleFile& file, const LocaleFile* base,
                                       const std::vector<std::string>& keys) {
  // Needs the key order of both files; otherwise the caller gets nothing.
  if (!file.keyOrder || !base || !base->keyOrder) return std::nullopt;
  const auto& oldOrder = *file.keyOrder;
  std::unordered_set<std::string_view> inFile(oldOrder.begin(), oldOrder.end());
  std::vector<std::string> newKeys;
  std::unordered_set<std::string_view> newSet;
  // New keys are kept only when the file lacks them; duplicates are dropped and the order of
  // `keys` is kept.
  for (const auto& k : keys)
    if (!inFile.contains(k) && newSet.insert(k).second) newKeys.push_back(k);

  // Attach each new key after the nearest preceding base key that the file already has.
  std::vector<std::string> atStart;
  std::unordered_map<std::string_view, std::vector<std::string>> attached;
  std::unordered_set<std::string_view> placed;
  const std::string* anchor = nullptr;
  // The anchor is the latest base key that the file already has. For base [a,x,b,y], file [a,b]
  // and new [x,y,z], x attaches after a and y after b.
  for (const auto& k : *base->keyOrder) {
    if (inFile.contains(k)) {
      anchor = &k;
    } else if (newSet.contains(k) && !placed.contains(k)) {
      placed.insert(k);
      (anchor ? attached[*anchor] : atStart).push_back(k);
    }
  }
  std::vector<std::string> order = atStart;
  for (const auto& k : oldOrder) {
    order.push_back(k);
    if (auto it = attached.find(k); it != attached.end())
      order.insert(order.end(), it->second.begin(), it->second.end());
  }
  // New keys that are not in the base go at the end, so the example gives [a,x,b,y,z].
  for (const auto& k : newKeys)
    if (!placed.contains(k)) order.push_back(k);

  // Gaps: for a list occurring as a subsequence of the base order, the largest base blank-line
  // count over the base keys from just after the previous list key up to this one.
  auto gapsOf = [&](const std::vector<std::string>& list) -> std::optional<std::vector<int>> {
    const auto& b = *base->keyOrder;
    std::vector<int> gaps;
    size_t j = 0;
    for (const auto& k : list) {
      int gap = 0;
      bool found = false;
      for (; j < b.size(); ++j) {
        if (base->blankLinesBefore)
          if (const int* n = base->blankLinesBefore->find(b[j])) gap = std::max(gap, *n);
        if (b[j] == k) {
          found = true;
          ++j;
          break;
        }
      }
      // The list is not a subsequence of the base order, so its gaps have no base counterpart.
      if (!found) return std::nullopt;
      gaps.push_back(gap);
    }
    return gaps;
  };
  auto hasBlank = [&](const std::string& k) {
    const int* n = file.blankLinesBefore ? file.blankLinesBefore->find(k) : nullptr;
    return n && *n > 0;
  };
  bool takeGaps = false;
  // Base gaps are taken over only when the file already mirrors them: from the second key on, each
  // key has a blank line exactly when its base gap is positive. The counts themselves may differ.
  if (auto oldGaps = gapsOf(oldOrder)) {
    takeGaps = true;
    for (size_t i = 1; i < oldOrder.size(); ++i)
      if (hasBlank(oldOrder[i]) != ((*oldGaps)[i] > 0)) {
        takeGaps = false;
        break;
      }
  }
  std::optional<std::vector<int>> newGaps;
  if (takeGaps) {
    // The new order must also be a subsequence of the base order; a new key missing from the base
    // keeps the file's own blank lines.
    newGaps = gapsOf(order);
    if (!newGaps) takeGaps = false;
  }

  OrderedMap<int> blank;
  if (file.blankLinesBefore) {
    for (auto&& [name, n] : *file.blankLinesBefore) {
      // When base gaps are taken, the file's own counts for its ordered keys are dropped, except
      // for the first key, which the gaps do not cover.
      bool keep = !takeGaps || !inFile.contains(name) || (!oldOrder.empty() && name == oldOrder.front());
      if (keep) blank.set(name, n);
    }
  }
  // Index 0 is skipped: the first key's gap is not taken from the base.
  if (takeGaps)
    for (size_t i = 1; i < order.size(); ++i)
      if ((*newGaps)[i] > 0) blank.set(order[i], (*newGaps)[i]);

  PlacedKeys result{std::move(order), std::nullopt};
  if (!blank.empty()) result.blankLinesBefore = std::move(blank);
  return result;
}

}  // namespace quillet
