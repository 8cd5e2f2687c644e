#include "formats/arb.hpp"

#include <algorithm>
#include <cctype>
#include <unordered_map>
#include <unordered_set>

#include "core/json.hpp"
#include "core/message.hpp"
#include "core/text.hpp"

namespace quillet {

namespace {

// One top-level member as it stands in the raw text.
struct RawMember {
  std::string_view value;  // the value's source text
  int blankLines = 0;      // blank lines before the member's name
};

// Decodes a member name given as its JSON string literal (quotes included).
std::optional<std::string> decodeName(std::string_view literal) {
  std::string_view inner = literal.substr(1, literal.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return std::string(inner);
  try {
    JsonValue v = readJson(literal);
    if (v.isString()) return v.asString();
  } catch (const JsonError&) {
  }
  return std::nullopt;
}

// Walks the top-level object of a valid JSON text: the source text of every member's value and the
// blank lines before every member name. Later duplicates replace earlier values, as the reader does.
std::unordered_map<std::string, RawMember> scanTopLevel(std::string_view t) {
  std::unordered_map<std::string, RawMember> members;
  size_t depth = 0;
  std::optional<size_t> remembered;
  std::string* pendingName = nullptr;  // name whose value starts after the next ':'
  RawMember* valueOf = nullptr;        // member whose value is being read
  size_t valueStart = 0;
  auto endValue = [&](size_t end) {
    if (!valueOf) return;
    size_t e = end;
    while (e > valueStart && (t[e - 1] == ' ' || t[e - 1] == '\n' || t[e - 1] == '\r' || t[e - 1] == '\t')) --e;
    valueOf->value = t.substr(valueStart, e - valueStart);
    valueOf = nullptr;
  };
  std::string name;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == '"') {
      size_t start = i;
      for (++i; i < t.size() && t[i] != '"'; ++i)
        if (t[i] == '\\') ++i;
      if (depth == 1 && remembered) {
        int lfs = static_cast<int>(std::count(t.begin() + static_cast<std::ptrdiff_t>(*remembered),
                                              t.begin() + static_cast<std::ptrdiff_t>(start), '\n'));
        remembered.reset();
        if (auto decoded = decodeName(t.substr(start, i - start + 1))) {
          name = std::move(*decoded);
          RawMember& m = members[name];
          if (lfs >= 2) m.blankLines = lfs - 1;
          pendingName = &name;
        }
      }
      continue;
    }
    switch (c) {
      case ':':
        if (depth == 1 && pendingName) {
          valueOf = &members[*pendingName];
          pendingName = nullptr;
          valueStart = i + 1;
          while (valueStart < t.size() && (t[valueStart] == ' ' || t[valueStart] == '\n' || t[valueStart] == '\r' ||
                                           t[valueStart] == '\t'))
            ++valueStart;
        }
        break;
      case '{':
      case '[':
        if (depth == 0) remembered = i + 1;
        ++depth;
        break;
      case '}':
      case ']':
        if (depth == 1) endValue(i);
        if (depth > 0) --depth;
        break;
      case ',':
        if (depth == 1) {
          endValue(i);
          remembered = i + 1;
        }
        break;
      default:
        break;
    }
  }
  return members;
}

bool isIntegerAtLeastOne(const JsonValue& v) {
  if (!v.isNumber()) return false;
  double d = v.asNumber();
  return d >= 1 && d <= 9007199254740991.0 && d == static_cast<double>(static_cast<int64_t>(d));
}

bool acceptedAttribute(std::string_view name, const JsonValue& v) {
  if (name == "description") return v.isString();
  if (name == "x-max-length") return isIntegerAtLeastOne(v);
  if (name == "x-guarded" || name == "x-no-translate" || name == "x-disabled-budget" || name == "x-dynamic-key")
    return v.isBool();
  return name != "x-arb-rejected";
}

// A whole-message plural necessarily is one "{…}" block that mentions "plural".
bool mayBeWholePlural(std::string_view s) {
  return s.size() > 8 && s.front() == '{' && s.back() == '}' && s.find("plural") != std::string_view::npos;
}

std::string normalizeNewlines(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    out += raw[i];
  }
  return out;
}

void appendIndented(std::string& out, std::string_view json) {
  for (char c : json) {
    out += c;
    if (c == '\n') out += "  ";
  }
}

}  // namespace

std::optional<std::string> arbLocaleFromFileName(std::string_view fileName) {
  size_t slash = fileName.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
  auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  if (name.size() < 4) return std::nullopt;
  std::string tail;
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
    while (s <= stem.size()) {
      size_t e = s;
      while (e < stem.size() && !isSep(stem[e])) ++e;
      parts.push_back(stem.substr(s, e - s));
      if (e == stem.size()) break;
      s = e + 1;
    }
    if (parts.empty() || parts.size() > 3) continue;
    size_t k = 0;
    if (!(parts[k].size() >= 2 && parts[k].size() <= 3 && letters(parts[k]))) continue;
    ++k;
    if (k < parts.size() && parts[k].size() == 4 && letters(parts[k])) ++k;
    if (k < parts.size() && ((parts[k].size() == 2 && letters(parts[k])) ||
                             (parts[k].size() == 3 && std::all_of(parts[k].begin(), parts[k].end(), isDigit))))
      ++k;
    ok = k == parts.size();
    if (ok) return std::string(stem.substr(p + 1));
  }
  return std::nullopt;
}

KeyMetadata validateArbMetadata(const JsonObject& value) {
  KeyMetadata accepted;
  JsonObject rejected;
  for (auto&& [name, v] : value) {
    if (acceptedAttribute(name, v)) accepted.set(name, v);
    else rejected.set(name, v);
  }
  if (!rejected.empty()) accepted.set("x-arb-rejected", JsonValue(std::move(rejected)));
  return accepted;
}

LocaleFile ArbAdapter::parse(std::string_view text, std::string_view fileName) const {
  JsonValue root;
  try {
    root = readJson(text);
  } catch (const JsonError& e) {
    throw FormatError("Invalid JSON in ARB file \"" + std::string(fileName) + "\": " + e.what());
  }
  if (!root.isObject())
    throw FormatError("Invalid ARB file \"" + std::string(fileName) +
                      "\": the file must hold one JSON object of messages");
  const JsonObject& members = root.asObject();
  auto raw = scanTopLevel(text);
  auto rawText = [&](const std::string& name) {
    auto it = raw.find(name);
    return it == raw.end() ? writeJson(*members.find(name)) : normalizeNewlines(it->second.value);
  };

  LocaleFile file;
  const JsonValue* localeValue = members.find("@@locale");
  if (localeValue && localeValue->isString()) file.locale = localeValue->asString();
  else file.locale = arbLocaleFromFileName(fileName).value_or("unknown");
  if (const JsonValue* lm = members.find("@@last_modified"); lm && lm->isString()) file.lastModified = lm->asString();

  const IcuOptions options = icuOptionsForArb(useEscaping_);
  std::vector<std::string> keyOrder;
  keyOrder.reserve(members.size() / 2 + 1);
  OrderedMap<PluralForms> plurals;
  OrderedMap<std::string> pluralSources;
  for (auto&& [name, value] : members) {
    if (startsWith(name, "@@")) {
      if (value.isString()) {
        file.globalAttributes.set(name, value.asString());
      } else {
        std::string source = rawText(name);
        file.globalAttributes.set(name, source);
        file.verbatim.set(name, std::move(source));
      }
    } else if (startsWith(name, "@")) {
      std::string key = name.substr(1);
      if (!value.isObject()) {
        file.verbatim.set(name, rawText(name));
        continue;
      }
      KeyMetadata meta = validateArbMetadata(value.asObject());
      if (KeyMetadata* existing = file.metadata.find(key)) {
        for (auto&& [attr, v] : meta)
          if (!existing->contains(attr)) existing->set(attr, v);
      } else {
        file.metadata.set(key, std::move(meta));
      }
    } else {
      keyOrder.push_back(name);
      if (!value.isString()) {
        file.verbatim.set(name, rawText(name));
        continue;
      }
      const std::string& message = value.asString();
      std::optional<WholeMessagePlural> plural;
      if (mayBeWholePlural(message)) plural = wholeMessagePlural(message, options);
      if (plural) {
        plurals.set(name, std::move(plural->forms));
        pluralSources.set(name, message);
        file.metadata[name].set("x-icu-variable", JsonValue(plural->variable));
      } else {
        file.entries.set(name, message);
      }
    }
  }
  OrderedMap<int> blankLines;
  for (const auto& name : members.keys()) {
    auto it = raw.find(name);
    if (it != raw.end() && it->second.blankLines > 0) blankLines.set(name, it->second.blankLines);
  }
  file.keyOrder = std::move(keyOrder);
  if (!blankLines.empty()) file.blankLinesBefore = std::move(blankLines);
  if (!plurals.empty()) {
    file.plurals = std::move(plurals);
    file.pluralSources = std::move(pluralSources);
  }
  return file;
}

std::string ArbAdapter::serialize(const LocaleFile& file) const {
  std::string out;
  bool first = true;
  auto member = [&](const std::string& name, auto&& writeValue) {
    out += first ? "{\n" : ",\n";
    first = false;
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
  auto jsonMember = [&](const std::string& name, const JsonValue& value) {
    member(name, [&] { appendIndented(out, writeJson(value)); });
  };

  const auto& globals = file.globalAttributes;
  if (globals.contains("@@locale")) {
    if (const std::string* v = file.verbatim.find("@@locale")) verbatimMember("@@locale", *v);
    else stringMember("@@locale", file.locale);
  }
  if (file.lastModified && !file.lastModified->empty()) {
    stringMember("@@last_modified", *file.lastModified);
  } else if (const std::string* v = file.verbatim.find("@@last_modified")) {
    verbatimMember("@@last_modified", *v);
  } else if (file.lastModified && globals.contains("@@last_modified")) {
    stringMember("@@last_modified", "");
  }
  for (auto&& [name, value] : globals) {
    if (name == "@@locale" || name == "@@last_modified") continue;
    if (const std::string* v = file.verbatim.find(name)) verbatimMember(name, *v);
    else stringMember(name, value);
  }

  // Message keys: the file's order, then plural and singular keys it does not list.
  std::vector<std::string> order;
  std::unordered_set<std::string_view> listed;
  auto add = [&](const std::string& k) {
    if (listed.insert(k).second) order.push_back(k);
  };
  if (file.keyOrder) {
    order.reserve(file.keyOrder->size());
    for (const auto& k : *file.keyOrder) add(k);
  }
  if (file.plurals)
    for (const auto& k : file.plurals->keys()) add(k);
  for (const auto& k : file.entries.keys()) add(k);

  const Escaping escaping{useEscaping_};
  for (const std::string& key : order) {
    bool plural = file.plurals && file.plurals->contains(key);
    if (plural) {
      stringMember(key, pluralMessageOf(file, key, escaping).value_or(""));
    } else if (const std::string* text = file.entries.find(key)) {
      stringMember(key, *text);
    } else if (const std::string* source = file.verbatim.find(key)) {
      verbatimMember(key, *source);
    } else {
      continue;
    }
    const std::string metaName = "@" + key;
    if (const std::string* source = file.verbatim.find(metaName)) {
      verbatimMember(metaName, *source);
      continue;
    }
    const KeyMetadata* meta = file.metadata.find(key);
    if (!meta) continue;
    JsonObject written;
    for (auto&& [attr, v] : *meta) {
      if (attr == "x-arb-rejected" || (plural && attr == "x-icu-variable")) continue;
      written.set(attr, v);
    }
    if (const JsonValue* rejected = meta->find("x-arb-rejected"); rejected && rejected->isObject())
      for (auto&& [attr, v] : rejected->asObject())
        if (!written.contains(attr)) written.set(attr, v);
    if (!written.empty()) jsonMember(metaName, JsonValue(std::move(written)));
  }
  out += first ? "{}" : "\n}";
  return out;
}

std::string ArbAdapter::createEmptyFile(std::string_view locale, const std::vector<std::string>& keys) const {
  LocaleFile f;
  f.locale = std::string(locale);
  for (const auto& k : keys) f.entries.set(k, "");
  f.globalAttributes.set("@@locale", std::string(locale));
  return serialize(f);
}

std::optional<PlacedKeys> placeNewKeys(const LocaleFile& file, const LocaleFile* base,
                                       const std::vector<std::string>& keys) {
  if (!file.keyOrder || !base || !base->keyOrder) return std::nullopt;
  const auto& oldOrder = *file.keyOrder;
  std::unordered_set<std::string_view> inFile(oldOrder.begin(), oldOrder.end());
  std::vector<std::string> newKeys;
  std::unordered_set<std::string_view> newSet;
  for (const auto& k : keys)
    if (!inFile.contains(k) && newSet.insert(k).second) newKeys.push_back(k);

  // Attach each new key after the nearest preceding base key that the file already has.
  std::vector<std::string> atStart;
  std::unordered_map<std::string_view, std::vector<std::string>> attached;
  std::unordered_set<std::string_view> placed;
  const std::string* anchor = nullptr;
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
    newGaps = gapsOf(order);
    if (!newGaps) takeGaps = false;
  }

  OrderedMap<int> blank;
  if (file.blankLinesBefore) {
    for (auto&& [name, n] : *file.blankLinesBefore) {
      bool keep = !takeGaps || !inFile.contains(name) || (!oldOrder.empty() && name == oldOrder.front());
      if (keep) blank.set(name, n);
    }
  }
  if (takeGaps)
    for (size_t i = 1; i < order.size(); ++i)
      if ((*newGaps)[i] > 0) blank.set(order[i], (*newGaps)[i]);

  PlacedKeys result{std::move(order), std::nullopt};
  if (!blank.empty()) result.blankLinesBefore = std::move(blank);
  return result;
}

}  // namespace quillet
