/*
 * Reads and writes .stringsdict property lists. libxml2 parses the XML, buildNode turns the root
 * dict's entries into PlistNode trees, and readEntry maps each entry to plural forms plus x-ios-*
 * attributes in KeyMetadata. An entry stays structured only when entryNode, fed those attributes,
 * rebuilds the identical tree; otherwise the whole tree is stored as JSON in x-ios-verbatim-entry.
 * checkStringsdict rejects files holding anything a rewrite would lose, and loadStringsdict runs
 * it before the lenient readStringsdict. writeStringsdict orders entries by x-ios-plural-order,
 * rebuilds each with entryNode and renders it, and mergeStringsdict folds the result into a
 * .strings file's LocaleFile.
 */
#include "formats/stringsdict.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/plurals.hpp"
#include "core/text.hpp"
#include "formats/apple_strings.hpp"

namespace quillet {

namespace {

constexpr std::string_view kFormatKey = "NSStringLocalizedFormatKey";
constexpr std::string_view kSpecTypeKey = "NSStringFormatSpecTypeKey";
constexpr std::string_view kValueTypeKey = "NSStringFormatValueTypeKey";
constexpr std::string_view kWidthRule = "NSStringVariableWidthRuleType";
constexpr std::string_view kDeviceRule = "NSStringDeviceSpecificRuleType";
constexpr std::string_view kPluralRule = "NSStringPluralRuleType";
// Caps nesting in both buildNode and plistNodeFromJson, so recursion over hostile input stays
// bounded.
constexpr int kMaxDepth = 32;

// These deleters let unique_ptr free the libxml document and context on every return path, early
// returns included.
struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct CtxtFree {
  void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

// Parses without network access, entity substitution or DTD loading. `wellFormed` reports
// whether any error (not a warning) occurred.
DocPtr parseXml(std::string_view text, bool recover, bool& wellFormed) {
  std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt(xmlNewParserCtxt());
  wellFormed = false;
  // xmlCtxtReadMemory takes an int length, so longer text is refused rather than truncated by the
  // cast.
  if (!ctxt || text.size() > static_cast<size_t>(INT32_MAX)) return nullptr;
  // NOERROR and NOWARNING keep libxml from printing diagnostics. NOCDATA merges CDATA sections
  // into plain text nodes. No NOENT or DTDLOAD flag is set, so entities stay as reference nodes
  // and no external DTD is fetched.
  int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
  // Recovery lets readStringsdict salvage a partial tree from broken input; checkStringsdict
  // parses without it.
  if (recover) options |= XML_PARSE_RECOVER;
  DocPtr doc(xmlCtxtReadMemory(ctxt.get(), text.data(), static_cast<int>(text.size()), "stringsdict.xml", "UTF-8",
                               options));
  // Under recovery a document can come back from input that is not well formed, so a non-null doc
  // alone does not prove the input was sound.
  wellFormed = doc && ctxt->wellFormed && ctxt->errNo == XML_ERR_OK;
  return doc;
}

// A null name reads as "", so tag comparisons never dereference null.
std::string_view nameOf(const xmlNode* n) { return n->name ? reinterpret_cast<const char*>(n->name) : ""; }

bool isElement(const xmlNode* n, std::string_view name) {
  return n && n->type == XML_ELEMENT_NODE && nameOf(n) == name;
}

// Skips text, comments and every other non-element node, so whitespace between elements never
// takes a key/value position.
std::vector<xmlNode*> elementChildren(const xmlNode* n) {
  std::vector<xmlNode*> out;
  for (xmlNode* c = n->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) out.push_back(c);
  return out;
}

// Only the four XML whitespace characters count here; isBlankText below also accepts \f and \v.
bool isXmlSpace(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  return true;
}

// The plist value tags. Any other tag is refused by buildNode and plistNodeFromJson alike.
bool isKnownTag(std::string_view t) {
  for (std::string_view k : {"dict", "array", "true", "false", "key", "string", "integer", "real", "date", "data"})
    if (t == k) return true;
  return false;
}

// Containers hold child elements. true and false are written self-closing and carry no text. Every
// other known tag is a leaf whose text is kept.
bool isContainer(std::string_view t) { return t == "dict" || t == "array"; }
bool isEmptyTag(std::string_view t) { return t == "true" || t == "false"; }

std::string lineOf(const xmlNode* n) { return "line " + std::to_string(xmlGetLineNo(n)); }

// Converts an element into a PlistNode. `problem` names the first thing the node holds that a
// PlistNode cannot, which saving would therefore drop.
bool buildNode(const xmlNode* el, int depth, PlistNode& out, std::string* problem) {
  // Only the first problem is recorded, so the message names the earliest offending spot. problem
  // may be null, as in readStringsdict. Returning false makes every caller up the recursion stop.
  auto refuse = [&](const std::string& what) {
    if (problem && problem->empty()) *problem = what;
    return false;
  };
  std::string_view tag = nameOf(el);
  if (!isKnownTag(tag)) return refuse("holds an element <" + std::string(tag) + "> at " + lineOf(el));
  if (depth > kMaxDepth) return refuse("nests entries deeper than " + std::to_string(kMaxDepth) + " levels at " + lineOf(el));
  // PlistNode has nowhere to keep attributes or namespaces, so any of them would be lost on save.
  if (el->properties || el->nsDef || el->ns) return refuse("holds XML attributes or namespaces at " + lineOf(el));
  out.tag = std::string(tag);
  for (const xmlNode* c = el->children; c; c = c->next) {
    switch (c->type) {
      case XML_ELEMENT_NODE: {
        // An element inside a leaf, such as <string><b/></string>, cannot be represented.
        if (!isContainer(tag)) return refuse("holds an element inside <" + std::string(tag) + "> at " + lineOf(c));
        PlistNode child;
        if (!buildNode(c, depth + 1, child, problem)) return false;
        out.children.push_back(std::move(child));
        break;
      }
      case XML_TEXT_NODE:
      case XML_CDATA_SECTION_NODE: {
        std::string_view t = c->content ? reinterpret_cast<const char*>(c->content) : "";
        // Whitespace between elements of a container or inside <true/> is dropped. In leaves,
        // successive text nodes are joined, so text split by the parser comes back whole.
        if (isContainer(tag) || isEmptyTag(tag)) {
          if (!isXmlSpace(t)) return refuse("holds text outside <key> and <string> at " + lineOf(c));
        } else {
          out.text.append(t);
        }
        break;
      }
      case XML_COMMENT_NODE: return refuse("holds an XML comment at " + lineOf(c));
      // Entity substitution is off, so an entity the parser does not expand remains a reference
      // node here and would be lost on save.
      case XML_ENTITY_REF_NODE: return refuse("holds an entity reference &" + std::string(nameOf(c)) + "; at " + lineOf(el));
      case XML_PI_NODE: return refuse("holds a processing instruction at " + lineOf(c));
      default: return refuse("holds XML content that a property list cannot hold at " + lineOf(el));
    }
  }
  return true;
}

// The string value of a node, when it is a <string>.
const std::string* stringValue(const PlistNode* n) { return n && n->tag == "string" ? &n->text : nullptr; }

// One key/value pairing of a PlistNode dict.
struct Pair {
  const PlistNode* key;
  const PlistNode* value;  // null when the key stands last without a value
};

// Pairs are taken by position: index 0 with 1, 2 with 3, and so on. An even-position child that is
// not <key> is passed over together with the child after it.
std::vector<Pair> pairsOf(const PlistNode& dict) {
  std::vector<Pair> out;
  for (size_t i = 0; i < dict.children.size(); i += 2) {
    if (dict.children[i].tag != "key") continue;
    out.push_back(Pair{&dict.children[i], i + 1 < dict.children.size() ? &dict.children[i + 1] : nullptr});
  }
  return out;
}

// The first matching key wins. The result is null both for a missing key and for a key without a
// value.
const PlistNode* valueOf(const std::vector<Pair>& pairs, std::string_view key) {
  for (const Pair& p : pairs)
    if (p.key->text == key) return p.value;
  return nullptr;
}

bool isAsciiWordChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}
// Non-empty ASCII letters, digits and underscore. Variable and spec-type names must pass this
// before they are reused.
bool isWord(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!isAsciiWordChar(static_cast<unsigned char>(c))) return false;
  return true;
}
// Like isWord but also allows '@', so value types such as "@" or "lld" pass.
bool isValueTypeText(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!isAsciiWordChar(static_cast<unsigned char>(c)) && c != '@') return false;
  return true;
}
// A positive decimal with no leading zero: "20" passes, "020" and "0" do not.
bool isWidthNumber(std::string_view s) {
  if (s.empty() || s[0] < '1' || s[0] > '9') return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}
// Shorter first, then lexicographic, which for isWidthNumber strings equals numeric order: "9"
// sorts before "10".
bool widthLess(std::string_view a, std::string_view b) { return a.size() != b.size() ? a.size() < b.size() : a < b; }

// The distinct names of the format's %#@name@ tokens (optionally positional), in order.
std::vector<std::string> formatVariables(std::string_view f) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < f.size()) {
    if (f[i] != '%') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    size_t d = j;
    while (d < f.size() && f[d] >= '0' && f[d] <= '9') ++d;
    if (d > j && d < f.size() && f[d] == '$') j = d + 1;
    if (j + 1 < f.size() && f[j] == '#' && f[j + 1] == '@') {
      size_t s = j + 2, e = s;
      while (e < f.size() && isAsciiWordChar(static_cast<unsigned char>(f[e]))) ++e;
      if (e > s && e < f.size() && f[e] == '@') {
        std::string name(f.substr(s, e - s));
        if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
        i = e + 1;
        continue;
      }
    }
    ++i;
  }
  return out;
}

// specType and valueType come from the two type keys. keyOrder lists every string-valued key in
// file order, type keys included, and all other string-valued keys become forms.
struct VariableDict {
  std::string specType, valueType;
  std::vector<std::string> keyOrder;
  PluralForms forms;
};

VariableDict readVariableDict(const PlistNode& dict) {
  VariableDict v;
  for (const Pair& p : pairsOf(dict)) {
    const std::string* s = stringValue(p.value);
    // Non-string values are skipped entirely and appear in neither keyOrder nor forms.
    if (!s) continue;
    if (p.key->text == kValueTypeKey) v.valueType = *s;
    else if (p.key->text == kSpecTypeKey) v.specType = *s;
    else v.forms.set(p.key->text, *s);
    v.keyOrder.push_back(p.key->text);
  }
  return v;
}

// These JSON shapes are what the x-ios-plural-key-order and x-ios-plural-variables attributes hold
// as serialized text.
JsonValue stringList(const std::vector<std::string>& items) {
  JsonArray a;
  for (const auto& s : items) a.emplace_back(s);
  return JsonValue(std::move(a));
}

JsonValue formsJson(const PluralForms& forms) {
  JsonObject o;
  for (auto&& [k, v] : forms) o.set(k, JsonValue(v));
  return JsonValue(std::move(o));
}

// Only string-valued attributes count. attrTrue wants the string "true", not a JSON boolean, which
// is why readEntry stores the direct flags as strings.
const std::string* attrString(const KeyMetadata* m, std::string_view name) {
  if (!m) return nullptr;
  const JsonValue* v = m->find(name);
  return v && v->isString() ? &v->asString() : nullptr;
}
bool attrTrue(const KeyMetadata* m, std::string_view name) {
  const std::string* s = attrString(m, name);
  return s && *s == "true";
}
// Presence alone, whatever the value's type.
bool has(const KeyMetadata* m, std::string_view name) { return m && m->contains(name); }

std::vector<std::string> recordedKeyOrder(const KeyMetadata* m) {
  std::vector<std::string> out;
  const std::string* s = attrString(m, "x-ios-plural-key-order");
  if (!s) return out;
  // Malformed JSON or a non-array gives an empty order, and non-string items are skipped, so a
  // damaged attribute only loses ordering.
  try {
    JsonValue v = readJson(*s);
    if (v.isArray())
      for (const JsonValue& k : v.asArray())
        if (k.isString()) out.push_back(k.asString());
  } catch (const JsonError&) {
  }
  return out;
}

bool anyCategory(const PluralForms& forms) {
  for (const auto& k : forms.keys())
    if (isCategory(k)) return true;
  return false;
}

// Whether the forms can be written under the device rule. Any non-category key is enough. With
// only category keys, each must appear in the recorded order, and then a recorded format, the
// direct-device flag or a non-category name in that order is required. Example: forms {other} with
// order ["other","mac"] fits, while forms {one, other} with no order do not.
bool fitsDeviceRule(const PluralForms& forms, const KeyMetadata* m) {
  if (forms.empty()) return false;
  for (const auto& k : forms.keys())
    if (!isCategory(k)) return true;
  std::vector<std::string> order = recordedKeyOrder(m);
  for (const auto& k : forms.keys())
    if (std::find(order.begin(), order.end(), k) == order.end()) return false;
  if (has(m, "x-ios-plural-format") || attrTrue(m, "x-ios-direct-device")) return true;
  for (const auto& k : order)
    if (!isCategory(k)) return true;
  return false;
}

// True for empty forms as well, since no key fails the test.
bool allWidthNumbers(const PluralForms& forms) {
  for (const auto& k : forms.keys())
    if (!isWidthNumber(k)) return false;
  return true;
}

// Keys of a variable dictionary in the order they are written.
std::vector<std::string> writeOrder(const PluralForms& forms, const KeyMetadata* m, bool writeValueType, bool width) {
  // Starts from the recorded order, keeping type keys and keys still present in forms, without
  // duplicates.
  std::vector<std::string> listed;
  for (const auto& k : recordedKeyOrder(m)) {
    if (k != kSpecTypeKey && k != kValueTypeKey && !forms.contains(k)) continue;
    if (std::find(listed.begin(), listed.end(), k) == listed.end()) listed.push_back(k);
  }
  std::vector<std::string> out;
  // Nothing recorded, as for a new entry: both type keys first, then forms in their own order.
  // Callers skip the value type key when it should not be written.
  if (listed.empty()) {
    out.emplace_back(kSpecTypeKey);
    out.emplace_back(kValueTypeKey);
    for (const auto& k : forms.keys()) out.push_back(k);
    return out;
  }
  auto listedHas = [&](std::string_view k) { return std::find(listed.begin(), listed.end(), k) != listed.end(); };
  // Type keys missing from the recorded order go first. The value type key goes only when
  // writeValueType is set.
  if (!listedHas(kSpecTypeKey)) out.emplace_back(kSpecTypeKey);
  if (!listedHas(kValueTypeKey) && writeValueType) out.emplace_back(kValueTypeKey);
  out.insert(out.end(), listed.begin(), listed.end());
  std::vector<std::string> fresh;
  for (const auto& k : forms.keys())
    if (!listedHas(k)) fresh.push_back(k);
  bool ascending = true;
  std::string_view last;
  for (const auto& k : listed) {
    if (!isWidthNumber(k)) continue;
    if (!last.empty() && !widthLess(last, k)) ascending = false;
    last = k;
  }
  // Under the width rule, with the recorded widths ascending, each new width goes before the first
  // recorded width larger than it. Example: recorded [spec, "20", "40"] and new "30", "10",
  // "other" give [spec, "10", "20", "30", "40", "other"]. Otherwise new keys simply follow.
  if (width && ascending) {
    std::vector<std::string> numbers, others;
    for (auto& k : fresh) (isWidthNumber(k) ? numbers : others).push_back(k);
    std::stable_sort(numbers.begin(), numbers.end(), [](const std::string& a, const std::string& b) { return widthLess(a, b); });
    for (auto& n : numbers) {
      auto at = std::find_if(out.begin(), out.end(), [&](const std::string& k) {
        return isWidthNumber(k) && listedHas(k) && widthLess(n, k);
      });
      out.insert(at, n);
    }
    out.insert(out.end(), others.begin(), others.end());
  } else {
    out.insert(out.end(), fresh.begin(), fresh.end());
  }
  return out;
}

PlistNode leaf(std::string_view tag, std::string_view text) { return PlistNode{std::string(tag), std::string(text), {}}; }
// Appends the key, then its value, keeping the even/odd positions that pairsOf relies on.
void addPair(PlistNode& dict, std::string_view key, PlistNode value) {
  dict.children.push_back(leaf("key", key));
  dict.children.push_back(std::move(value));
}

// Bad JSON and trees plistNodeFromJson refuses both give nothing, so the entry is left out rather
// than written damaged.
std::optional<PlistNode> parseTree(const std::string& json) {
  try {
    return plistNodeFromJson(readJson(json));
  } catch (const JsonError&) {
    return std::nullopt;
  }
}

// The value node written for a key, from its forms (when plural) and its effective attributes;
// nothing when the entry is not written.
std::optional<PlistNode> entryNode(const PluralForms* forms, const KeyMetadata* m) {
  // A verbatim tree wins over everything else, even over forms the model holds for the key.
  if (const std::string* tree = attrString(m, "x-ios-verbatim-entry")) return parseTree(*tree);
  // Several variables: the format is required, and an item that is not an object or lacks a string
  // name drops the whole entry.
  if (const std::string* vars = attrString(m, "x-ios-plural-variables")) {
    const std::string* format = attrString(m, "x-ios-plural-format");
    if (!format) return std::nullopt;
    JsonValue list;
    try {
      list = readJson(*vars);
    } catch (const JsonError&) {
      return std::nullopt;
    }
    if (!list.isArray()) return std::nullopt;
    PlistNode dict{"dict", "", {}};
    addPair(dict, kFormatKey, leaf("string", *format));
    for (const JsonValue& v : list.asArray()) {
      if (!v.isObject()) return std::nullopt;
      const JsonObject& o = v.asObject();
      const JsonValue* name = o.find("name");
      if (!name || !name->isString()) return std::nullopt;
      const JsonValue* spec = o.find("specType");
      const JsonValue* valueType = o.find("valueType");
      const JsonValue* order = o.find("keyOrder");
      const JsonValue* formsV = o.find("forms");
      PlistNode inner{"dict", "", {}};
      std::vector<std::string> keys;
      // Recorded key order first, then form keys not yet listed. A missing spec type writes "", a
      // listed form without text writes "", and the value type appears only when recorded as a
      // string.
      if (order && order->isArray())
        for (const JsonValue& k : order->asArray())
          if (k.isString()) keys.push_back(k.asString());
      if (formsV && formsV->isObject())
        for (const auto& k : formsV->asObject().keys())
          if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
      for (const auto& k : keys) {
        if (k == kSpecTypeKey) {
          addPair(inner, k, leaf("string", spec && spec->isString() ? spec->asString() : ""));
        } else if (k == kValueTypeKey) {
          if (valueType && valueType->isString()) addPair(inner, k, leaf("string", valueType->asString()));
        } else {
          const JsonValue* text = formsV && formsV->isObject() ? formsV->asObject().find(k) : nullptr;
          addPair(inner, k, leaf("string", text && text->isString() ? text->asString() : ""));
        }
      }
      addPair(dict, name->asString(), std::move(inner));
    }
    return dict;
  }
  // No forms and no recorded structure leaves nothing to write.
  if (!forms) return std::nullopt;
  bool directWidth = attrTrue(m, "x-ios-direct-width");
  bool directDevice = attrTrue(m, "x-ios-direct-device");
  // A direct width rule needs no plural category among the keys and takes precedence. A direct
  // device rule needs fitsDeviceRule. These rule dicts hold only forms, so the type keys are
  // skipped below.
  if ((directWidth && !anyCategory(*forms)) || (!directWidth && directDevice && fitsDeviceRule(*forms, m))) {
    PlistNode rule{"dict", "", {}};
    for (const auto& k : writeOrder(*forms, m, false, directWidth)) {
      if (k == kSpecTypeKey || k == kValueTypeKey) continue;
      addPair(rule, k, leaf("string", forms->at(k)));
    }
    PlistNode dict{"dict", "", {}};
    addPair(dict, directWidth ? kWidthRule : kDeviceRule, std::move(rule));
    return dict;
  }
  const std::string* recordedVar = attrString(m, "x-ios-plural-variable");
  // A recorded variable that is not a plain word falls back to "count".
  std::string variable = recordedVar && isWord(*recordedVar) ? *recordedVar : "count";
  const std::string* recordedFormat = attrString(m, "x-ios-plural-format");
  std::string format = "%#@" + variable + "@";
  // The recorded format is reused only when it names exactly this one variable. Example: "%#@n@
  // left" is kept for variable "n", while a variable that fell back to "count" gets "%#@count@".
  if (recordedFormat) {
    auto vars = formatVariables(*recordedFormat);
    if (vars.size() == 1 && vars[0] == variable) format = *recordedFormat;
  }
  const std::string* recordedValue = attrString(m, "x-ios-plural-value-type");
  std::string valueType = recordedValue && isValueTypeText(*recordedValue) ? *recordedValue : "d";
  const std::string* recordedSpec = attrString(m, "x-ios-plural-spec-type");
  std::string spec(kPluralRule);
  // A recorded spec type is kept unless it clashes: the width rule with category keys, or the
  // device rule with forms that do not fit. Example: the width rule with {one, other} falls back
  // to the plural rule.
  if (recordedSpec && isWord(*recordedSpec)) {
    bool conflict = (*recordedSpec == kWidthRule && anyCategory(*forms)) ||
                    (*recordedSpec == kDeviceRule && !fitsDeviceRule(*forms, m));
    if (!conflict) spec = *recordedSpec;
  }
  // The value type key is written for new entries (no recorded format), and for read ones only
  // when the file had it, so an entry read without it round-trips unchanged.
  bool writeValueType = !has(m, "x-ios-plural-format") || has(m, "x-ios-plural-value-type");
  PlistNode inner{"dict", "", {}};
  for (const auto& k : writeOrder(*forms, m, writeValueType, spec == kWidthRule)) {
    if (k == kSpecTypeKey) addPair(inner, k, leaf("string", spec));
    else if (k == kValueTypeKey) {
      if (writeValueType) addPair(inner, k, leaf("string", valueType));
    } else addPair(inner, k, leaf("string", forms->at(k)));
  }
  PlistNode dict{"dict", "", {}};
  addPair(dict, kFormatKey, leaf("string", format));
  addPair(dict, variable, std::move(inner));
  return dict;
}

// Reads one entry into `out`; false when it is not read at all.
bool readEntry(const PlistNode& value, int order, KeyMetadata& meta, std::optional<PluralForms>& forms) {
  // Outputs are reset first, so nothing from a previous entry leaks in. keepWhole stores only the
  // order and the whole tree as JSON, dropping any partial attributes set before it.
  meta = KeyMetadata();
  forms.reset();
  auto keepWhole = [&] {
    meta = KeyMetadata();
    forms.reset();
    meta.set("x-ios-plural-order", JsonValue(order));
    meta.set("x-ios-verbatim-entry", JsonValue(writeJson(plistNodeToJson(value))));
    return true;
  };
  // Only dict values are analysed; anything else is kept verbatim.
  if (value.tag != "dict") return keepWhole();
  std::vector<Pair> pairs = pairsOf(value);
  const PlistNode* formatNode = valueOf(pairs, kFormatKey);
  bool hasFormat = formatNode != nullptr;
  const std::string* formatText = stringValue(formatNode);
  std::string format = formatText ? *formatText : "";
  std::vector<std::string> vars = formatVariables(format);
  // Each variable that has a dict is stored as one object in a JSON list. No forms are set, so
  // these entries live only in metadata, and if no variable has a dict the entry is kept whole.
  if (vars.size() >= 2) {
    JsonArray list;
    for (const auto& name : vars) {
      const PlistNode* d = valueOf(pairs, name);
      if (!d || d->tag != "dict") continue;
      VariableDict v = readVariableDict(*d);
      JsonObject o;
      o.set("name", JsonValue(name));
      o.set("specType", JsonValue(v.specType));
      if (!v.valueType.empty()) o.set("valueType", JsonValue(v.valueType));
      o.set("keyOrder", stringList(v.keyOrder));
      o.set("forms", formsJson(v.forms));
      list.emplace_back(std::move(o));
    }
    if (list.empty()) return keepWhole();
    meta.set("x-ios-plural-order", JsonValue(order));
    meta.set("x-ios-plural-variables", JsonValue(writeJson(JsonValue(std::move(list)))));
    meta.set("x-ios-plural-format", JsonValue(format));
  } else if (vars.size() == 1) {
    const PlistNode* d = valueOf(pairs, vars[0]);
    if (!d || d->tag != "dict") return keepWhole();
    VariableDict v = readVariableDict(*d);
    if (v.forms.empty()) return keepWhole();
    meta.set("x-ios-plural-order", JsonValue(order));
    meta.set("x-ios-plural-variable", JsonValue(vars[0]));
    meta.set("x-ios-plural-key-order", JsonValue(writeJson(stringList(v.keyOrder))));
    if (!v.specType.empty()) meta.set("x-ios-plural-spec-type", JsonValue(v.specType));
    if (!v.valueType.empty()) meta.set("x-ios-plural-value-type", JsonValue(v.valueType));
    meta.set("x-ios-plural-format", JsonValue(format));
    forms = std::move(v.forms);
  } else {
    // A format key naming no variable cannot be rebuilt. Without one, a width-rule dict with forms
    // is preferred over a device-rule dict.
    if (hasFormat) return keepWhole();
    std::string_view rule;
    const PlistNode* ruleDict = nullptr;
    for (std::string_view r : {kWidthRule, kDeviceRule}) {
      const PlistNode* d = valueOf(pairs, r);
      if (d && d->tag == "dict" && !readVariableDict(*d).forms.empty()) {
        rule = r;
        ruleDict = d;
        break;
      }
    }
    if (!ruleDict) return keepWhole();
    VariableDict v = readVariableDict(*ruleDict);
    meta.set("x-ios-plural-order", JsonValue(order));
    meta.set("x-ios-plural-key-order", JsonValue(writeJson(stringList(v.keyOrder))));
    meta.set("x-ios-plural-spec-type", JsonValue(std::string(rule)));
    meta.set(rule == kWidthRule ? "x-ios-direct-width" : "x-ios-direct-device", JsonValue("true"));
    forms = std::move(v.forms);
  }
  // Kept as read only when writing it back from the model gives the same entry.
  std::optional<PlistNode> rewritten = entryNode(forms ? &*forms : nullptr, &meta);
  if (!rewritten || !(*rewritten == value)) return keepWhole();
  return true;
}

// Scans line by line; a last line without a newline runs to the end, and adding one skips the
// newline.
bool hasConflictMarkers(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    std::string_view line = text.substr(i, text.find('\n', i) == std::string_view::npos ? text.size() - i : text.find('\n', i) - i);
    // The seven-character markers git writes around conflicting hunks.
    if (startsWith(line, "<<<<<<<") || startsWith(line, ">>>>>>>") || startsWith(line, "=======")) return true;
    i += line.size() + 1;
  }
  return false;
}

// Empty or whitespace-only text counts as a file with no entries rather than an error.
bool isBlankText(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  return true;
}

// Escapes the five XML special characters. A CR is written as a character reference, since raw CR
// is normalised on reading.
void appendXmlText(std::string& out, std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '&': out += "&amp;"; ++i; continue;
      case '<': out += "&lt;"; ++i; continue;
      case '>': out += "&gt;"; ++i; continue;
      case '\'': out += "&apos;"; ++i; continue;
      case '"': out += "&quot;"; ++i; continue;
      case '\r': out += "&#13;"; ++i; continue;  // a raw CR would read back as a line feed
      default: break;
    }
    // Control characters other than tab and LF cannot appear in XML 1.0. The code point is written
    // as two hex digits from its nibbles, so 0x1B reads "U+001B".
    if (c < 0x20 && c != '\t' && c != '\n')
      throw FormatError("a .stringsdict cannot hold the control character U+00" + std::string(1, "0123456789ABCDEF"[c >> 4]) +
                        "0123456789ABCDEF"[c & 15]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t j = i;
    // Decodes only to check the code point and advance j past it; the original bytes are then
    // copied unchanged.
    char32_t cp = decodeWtf8(s, j);
    if ((cp >= 0xD800 && cp < 0xE000) || cp == 0xFFFE || cp == 0xFFFF)
      throw FormatError("a .stringsdict cannot hold a lone surrogate or a noncharacter U+FFFE/U+FFFF");
    out.append(s.substr(i, j - i));
    i = j;
  }
}

// Two spaces of indent per level. Containers open and close on their own lines, true/false are
// self-closing, and leaf text stays inline: "    <string>a</string>".
void render(std::string& out, const PlistNode& n, size_t indent) {
  out.append(indent, ' ');
  if (isContainer(n.tag)) {
    out += '<' + n.tag + ">\n";
    for (const auto& c : n.children) render(out, c, indent + 2);
    out.append(indent, ' ');
    out += "</" + n.tag + ">\n";
  } else if (isEmptyTag(n.tag)) {
    out += '<' + n.tag + "/>\n";
  } else {
    out += '<' + n.tag + '>';
    appendXmlText(out, n.text);
    out += "</" + n.tag + ">\n";
  }
}

struct Root {
  DocPtr doc;
  xmlNode* dict = nullptr;
  xmlNode* plist = nullptr;
};

// Depth-first through siblings and their element children, returning the first <plist> in document
// order, so a plist wrapped in other elements in a recovered tree is still found.
xmlNode* firstPlist(xmlNode* n) {
  for (; n; n = n->next) {
    if (isElement(n, "plist")) return n;
    if (n->type == XML_ELEMENT_NODE)
      if (xmlNode* inner = firstPlist(n->children)) return inner;
  }
  return nullptr;
}

}  // namespace

// Example: <string>a</string> becomes {"t":"string","v":"a"}, a dict becomes
// {"t":"dict","c":[...]}, and <true/> becomes just {"t":"true"}.
JsonValue plistNodeToJson(const PlistNode& node) {
  JsonObject o;
  o.set("t", JsonValue(node.tag));
  if (isContainer(node.tag)) {
    JsonArray c;
    for (const auto& child : node.children) c.push_back(plistNodeToJson(child));
    o.set("c", JsonValue(std::move(c)));
  } else if (!isEmptyTag(node.tag)) {
    o.set("v", JsonValue(node.text));
  }
  return JsonValue(std::move(o));
}

std::optional<PlistNode> plistNodeFromJson(const JsonValue& value, int depth) {
  // The inverse of plistNodeToJson. An unknown tag, a missing "c" or "v", excess depth or any
  // failing child rejects the whole tree.
  if (depth > kMaxDepth || !value.isObject()) return std::nullopt;
  const JsonObject& o = value.asObject();
  const JsonValue* t = o.find("t");
  if (!t || !t->isString() || !isKnownTag(t->asString())) return std::nullopt;
  PlistNode n;
  n.tag = t->asString();
  if (isContainer(n.tag)) {
    const JsonValue* c = o.find("c");
    if (!c || !c->isArray()) return std::nullopt;
    for (const JsonValue& child : c->asArray()) {
      auto node = plistNodeFromJson(child, depth + 1);
      if (!node) return std::nullopt;
      n.children.push_back(std::move(*node));
    }
  } else if (!isEmptyTag(n.tag)) {
    const JsonValue* v = o.find("v");
    if (!v || !v->isString()) return std::nullopt;
    n.text = v->asString();
  }
  return n;
}

// Returns a description of the first problem, or nothing when the file can be read and rewritten
// without loss. Blank text passes as an empty file.
std::optional<std::string> checkStringsdict(std::string_view text) {
  text = stripBom(text);
  if (isBlankText(text)) return std::nullopt;
  bool wellFormed = false;
  // Parsed without recovery, so any XML error fails the check.
  DocPtr doc = parseXml(text, false, wellFormed);
  if (!wellFormed) {
    if (hasConflictMarkers(text)) return "does not parse as XML (it may hold git conflict markers)";
    return "does not parse as XML (it may be cut off, or not a plist at all)";
  }
  xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!isElement(root, "plist")) return "has no <plist> root element";
  // Only the first <dict> under <plist> is the root; any other element beside it is refused below.
  std::vector<xmlNode*> inPlist = elementChildren(root);
  xmlNode* dict = nullptr;
  for (xmlNode* c : inPlist)
    if (isElement(c, "dict")) {
      dict = c;
      break;
    }
  if (!dict) return "has no root <dict>";
  // From here on: what the model would not carry into the rewritten file.
  if (doc->intSubset && doc->intSubset->children) return "declares XML entities or other DTD content, which are not read";
  // Comments and processing instructions outside the root element.
  for (xmlNode* n = doc->children; n; n = n->next)
    if (n->type == XML_COMMENT_NODE) return "holds an XML comment at " + lineOf(n);
    else if (n->type == XML_PI_NODE) return "holds a processing instruction at " + lineOf(n);
  for (xmlNode* n = root->children; n; n = n->next) {
    if (n == dict) continue;
    if (n->type == XML_ELEMENT_NODE) return "holds <" + std::string(nameOf(n)) + "> beside the root <dict> at " + lineOf(n);
    if (n->type == XML_COMMENT_NODE) return "holds an XML comment at " + lineOf(n);
    // Whitespace text between the root dict and <plist> is allowed; any other node there is
    // refused.
    if (n->type != XML_TEXT_NODE || (n->content && !isXmlSpace(reinterpret_cast<const char*>(n->content))))
      return "holds content beside the root <dict> at " + lineOf(n);
  }
  std::string problem;
  PlistNode tree;
  if (!buildNode(dict, 0, tree, &problem)) return problem;
  // A trailing key without a value would be dropped on save.
  if (tree.children.size() % 2 != 0) return "has a key without a value in its root <dict>";
  OrderedMap<int> seen;
  for (size_t i = 0; i < tree.children.size(); i += 2) {
    if (tree.children[i].tag != "key") return "has a <" + tree.children[i].tag + "> where a <key> belongs in its root <dict>";
    const std::string& k = tree.children[i].text;
    // seen serves as a set; a duplicate key would leave only one of its entries.
    if (seen.contains(k)) return "has the key \"" + k + "\" twice";
    seen.set(k, 1);
  }
  return std::nullopt;
}

// The lenient reader: recovers from XML errors and silently skips entries it cannot build. The
// locale comes from the path.
LocaleFile readStringsdict(std::string_view text, std::string_view path) {
  LocaleFile file;
  file.locale = appleLocaleOfPath(path);
  text = stripBom(text);
  if (isBlankText(text)) return file;
  bool wellFormed = false;
  DocPtr doc = parseXml(text, true, wellFormed);
  if (!doc) return file;
  xmlNode* plist = firstPlist(doc->children);
  if (!plist) return file;
  xmlNode* dict = nullptr;
  for (xmlNode* c = plist->children; c; c = c->next)
    if (isElement(c, "dict")) {
      dict = c;
      break;
    }
  if (!dict) return file;
  std::vector<xmlNode*> children = elementChildren(dict);
  int order = 0;
  // Stepping by two with i + 1 < size ignores a trailing key without a value.
  for (size_t i = 0; i + 1 < children.size(); i += 2) {
    if (!isElement(children[i], "key")) continue;
    PlistNode keyNode;
    if (!buildNode(children[i], 1, keyNode, nullptr)) continue;
    PlistNode value;
    if (!buildNode(children[i + 1], 1, value, nullptr)) continue;  // cannot be kept: checkStringsdict refuses the file
    KeyMetadata meta;
    std::optional<PluralForms> forms;
    // order counts only entries read, so x-ios-plural-order runs 0, 1, 2 in file order.
    if (!readEntry(value, order, meta, forms)) continue;
    ++order;
    // A later duplicate key replaces the earlier one. If the later one has no forms, the earlier
    // forms are erased so plurals and metadata agree.
    if (forms) {
      if (!file.plurals) file.plurals.emplace();
      file.plurals->set(keyNode.text, std::move(*forms));
    } else if (file.plurals) {
      file.plurals->erase(keyNode.text);
    }
    file.metadata.set(keyNode.text, std::move(meta));
  }
  // A file holding only verbatim or multi-variable entries ends with no plural map.
  if (file.plurals && file.plurals->empty()) file.plurals.reset();
  return file;
}

LocaleFile loadStringsdict(std::string_view text, std::string_view path) {
  // The strict check runs first, so the lenient reader never silently drops content on this path.
  if (auto problem = checkStringsdict(text))
    throw FormatError(std::string(path) + " " + *problem +
                      ", so its plurals were not loaded. Resolve any git conflict in it, or restore it from version control.");
  return readStringsdict(text, path);
}

std::string writeStringsdict(const OrderedMap<PluralForms>& plurals, const OrderedMap<KeyMetadata>& metadata,
                             const OrderedMap<KeyMetadata>* baseMetadata) {
  // Keys with forms first, then metadata-only keys with several variables, then metadata-only keys
  // kept verbatim. Other metadata-only keys are not written.
  std::vector<std::string> keys = plurals.keys();
  for (auto&& [k, m] : metadata)
    if (!plurals.contains(k) && m.contains("x-ios-plural-variables")) keys.push_back(k);
  for (auto&& [k, m] : metadata)
    if (!plurals.contains(k) && !m.contains("x-ios-plural-variables") && m.contains("x-ios-verbatim-entry")) keys.push_back(k);

  auto hasStructure = [](const KeyMetadata* m) {
    return has(m, "x-ios-plural-format") || attrTrue(m, "x-ios-direct-width") || attrTrue(m, "x-ios-direct-device");
  };
  struct Entry {
    const std::string* key;
    const KeyMetadata* meta;
    double order;
  };
  std::vector<Entry> entries;
  entries.reserve(keys.size());
  for (const auto& k : keys) {
    const KeyMetadata* own = metadata.find(k);
    const KeyMetadata* base = baseMetadata ? baseMetadata->find(k) : nullptr;
    const PluralForms* forms = plurals.find(k);
    const KeyMetadata* eff = own;
    // Without structure of its own, a key borrows the base metadata's structure when both agree on
    // having several variables and the forms fit the base's width or device rule.
    if (!has(own, "x-ios-verbatim-entry") && !hasStructure(own) && hasStructure(base)) {
      bool ok = has(own, "x-ios-plural-variables") == has(base, "x-ios-plural-variables");
      std::string kind = pluralKind(base);
      if (ok && kind == "width" && forms && !allWidthNumbers(*forms)) ok = false;
      if (ok && kind == "device" && forms && !fitsDeviceRule(*forms, base)) ok = false;
      if (ok) eff = base;
    }
    const JsonValue* order = eff ? eff->find("x-ios-plural-order") : nullptr;
    // A missing or non-finite order sorts last as infinity. The stable sort keeps the key-list
    // order among ties: orders 2, none, 0 are written as 0, 2, none.
    double o = order && order->isNumber() && std::isfinite(order->asNumber()) ? order->asNumber() : INFINITY;
    entries.push_back(Entry{&k, eff, o});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.order < b.order; });

  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n";
  for (const Entry& e : entries) {
    std::optional<PlistNode> node = entryNode(plurals.find(*e.key), e.meta);
    // Entries that entryNode cannot rebuild are left out of the file.
    if (!node) continue;
    out += "  <key>";
    appendXmlText(out, *e.key);
    out += "</key>\n";
    render(out, *node, 2);
  }
  out += "</dict>\n</plist>\n";
  return out;
}

std::string writeStringsdict(const LocaleFile& file, const OrderedMap<KeyMetadata>* baseMetadata) {
  // A file without plurals is written from an empty map, so only metadata-backed entries appear.
  static const OrderedMap<PluralForms> none;
  return writeStringsdict(file.plurals ? *file.plurals : none, file.metadata, baseMetadata);
}

// True when the file has forms, or any key's metadata holds a parseable variable array or verbatim
// tree.
bool needsStringsdict(const LocaleFile& file) {
  if (file.plurals && !file.plurals->empty()) return true;
  for (auto&& [k, m] : file.metadata) {
    (void)k;
    if (const std::string* vars = attrString(&m, "x-ios-plural-variables")) {
      try {
        if (readJson(*vars).isArray()) return true;
      } catch (const JsonError&) {
      }
    }
    if (const std::string* tree = attrString(&m, "x-ios-verbatim-entry"))
      if (parseTree(*tree)) return true;
  }
  return false;
}

void mergeStringsdict(LocaleFile& strings, const LocaleFile& stringsdict) {
  // The companion text is recorded even when there is nothing else to merge.
  strings.source.companion = stringsdict.source.text;
  bool hasPlurals = stringsdict.plurals && !stringsdict.plurals->empty();
  if (!hasPlurals && stringsdict.metadata.empty()) return;
  // Forms from the stringsdict replace any forms of the same key.
  if (hasPlurals) {
    if (!strings.plurals) strings.plurals.emplace();
    for (auto&& [k, forms] : *stringsdict.plurals) strings.plurals->set(k, forms);
  }
  // Attributes merge one by one into the key's metadata, with the stringsdict's values winning;
  // attributes it lacks are left as they were.
  for (auto&& [k, meta] : stringsdict.metadata) {
    KeyMetadata& target = strings.metadata[k];
    for (auto&& [name, value] : meta) target.set(name, value);
  }
}

}  // namespace quillet
