/*
 * Reads and writes i18next JSON in two modes: plain groups "<stem>_<category>" keys into plurals,
 * while the dialect reads "<stem>.<category>" leaves as forms. Reading flattens nested objects to
 * dot-joined keys. Distinct paths can meet on one flat key; the better candidate stays live and
 * the rest are parked. Parked values and paths with dotted names are kept in the
 * "x-i18next-positions" global attribute, and non-string values keep their source text in
 * verbatim. Writing rebuilds a flat map in key order, and nest uses the records to rebuild the
 * objects and put parked values back.
 */
#include "formats/i18next.hpp"

#include <algorithm>
#include <deque>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "core/icu_chars.hpp"
#include "core/json.hpp"
#include "core/json_dom.hpp"
#include "core/locale.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "core/view_index.hpp"

namespace quillet {

namespace {

// Global attribute holding the position records as compact JSON.
constexpr const char* kPositions = "x-i18next-positions";
constexpr const char* kOrder = "x-i18next-order";
// Category order here is also the order in which pluralSuffix tries suffixes, and the index stored
// in a plural group.
constexpr std::string_view kCategories[] = {"zero", "one", "two", "few", "many", "other"};

using Path = std::vector<std::string>;

bool isCategory(std::string_view s) {
  return std::find(std::begin(kCategories), std::end(kCategories), s) != std::end(kCategories);
}

bool isJsonSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Only ASCII letters are folded; other bytes must match exactly.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Both sides are folded, so the case of the suffix does not matter.
bool endsWithIgnoringAsciiCase(std::string_view s, std::string_view lowerSuffix) {
  return s.size() >= lowerSuffix.size() && equalsIgnoringAsciiCase(s.substr(s.size() - lowerSuffix.size()), lowerSuffix);
}

// "a..b" gives "a", "", "b", and an empty key gives one empty name.
template <class Out>
void splitDotsInto(std::string_view key, Out& out) {
  size_t from = 0;
  for (size_t dot; (dot = key.find('.', from)) != std::string_view::npos; from = dot + 1) out.emplace_back(key.substr(from, dot - from));
  out.emplace_back(key.substr(from));
}

Path splitDots(std::string_view key) {
  Path p;
  splitDotsInto(key, p);
  return p;
}

template <class P>
std::string joinDots(const P& path, size_t from = 0) {
  std::string s;
  for (size_t i = from; i < path.size(); ++i) {
    if (i > from) s += '.';
    s += path[i];
  }
  return s;
}

template <class P>
bool isSimple(const P& path) {
  return std::none_of(path.begin(), path.end(), [](std::string_view n) { return n.find('.') != std::string_view::npos; });
}

// The number of names a name would split into at its dots, used to rank colliding paths.
size_t partsOf(std::string_view name) { return static_cast<size_t>(std::count(name.begin(), name.end(), '.')) + 1; }

// A path as one string, each name as its byte length, ":" and the name: distinct paths encode
// differently and the names before position j encode as a prefix of the whole.
void appendEncoded(std::string& out, std::string_view name) {
  // ["a.b","c"] encodes as "3:a.b1:c" and ["a","b.c"] as "1:a3:b.c", while joining with dots would
  // give "a.b.c" for both.
  out += std::to_string(name.size());
  out += ':';
  out += name;
}

template <class P>
std::string encodePath(const P& path, std::vector<size_t>* boundaries = nullptr) {
  std::string enc;
  for (const auto& n : path) {
    appendEncoded(enc, n);
    if (boundaries) boundaries->push_back(enc.size());
  }
  return enc;
}

// ---- collision ranking ----

template <class P>
int rankOf(const P& path, std::string_view text) {
  if (text.empty()) return 2;
  if (isSimple(path)) return 0;
  if (path.size() == 1) return 1;
  return 2;
}

// Whether a new candidate for a flat key wins against the stored one.
template <class A, class B>
bool beats(const A& newPath, std::string_view newText, const B& oldPath, std::string_view oldText) {
  // For example, a live ["a.b"] with text ranks 1, and a new ["a","b"] with text ranks 0, so the
  // new one wins.
  int rn = rankOf(newPath, newText), ro = rankOf(oldPath, oldText);
  if (rn != ro) return rn < ro;
  // On equal rank, the first position where the names split into different numbers of parts
  // decides, and fewer parts wins: ["a","b.c"] beats ["a.b","c"].
  for (size_t i = 0; i < std::min(newPath.size(), oldPath.size()); ++i) {
    size_t a = partsOf(newPath[i]), b = partsOf(oldPath[i]);
    if (a != b) return a < b;
  }
  // A full tie keeps the stored candidate, so the first one met wins.
  return false;
}

// ---- position records ----

struct Parked {
  // The path a losing candidate was read at.
  Path path;
  std::string text;
  // Source text of a value that was not a string, written back instead of `text`.
  std::optional<std::string> raw;
};

struct Record {
  // The live value's path, stored only when splitting the key at dots would not give it back.
  std::optional<Path> path;
  std::vector<Parked> parked;
  // An empty record is not written.
  bool empty() const { return !path && parked.empty(); }
};

using Records = OrderedMap<Record>;

// Only a non-empty array of strings makes a path.
std::optional<Path> pathOfJson(const JsonValue* v) {
  if (!v || !v->isArray() || v->asArray().empty()) return std::nullopt;
  Path p;
  for (const auto& n : v->asArray()) {
    if (!n.isString()) return std::nullopt;
    p.push_back(n.asString());
  }
  return p;
}

// A third parked element is accepted only when it parses as JSON that is not a string; malformed
// text gives false rather than throwing.
bool isNonStringJson(std::string_view text) {
  try {
    return !readJson(text).isString();
  } catch (const JsonError&) {
    return false;
  }
}

// Damaged attribute text, wrong shapes and bad entries are skipped silently, so a hand-edited
// attribute never stops parsing.
Records readRecords(const LocaleFile& file) {
  Records records;
  const std::string* attr = file.globalAttributes.find(kPositions);
  if (!attr) return records;
  JsonValue root;
  try {
    root = readJson(*attr);
  } catch (const JsonError&) {
    return records;
  }
  if (!root.isObject()) return records;
  for (auto&& [key, value] : root.asObject()) {
    if (!value.isObject()) continue;
    Record r;
    r.path = pathOfJson(value.asObject().find("path"));
    if (const JsonValue* parked = value.asObject().find("parked"); parked && parked->isArray()) {
      for (const auto& pair : parked->asArray()) {
        // Each parked entry is [path, text] with an optional third element holding the raw source.
        if (!pair.isArray() || pair.asArray().size() < 2) continue;
        const JsonArray& a = pair.asArray();
        auto path = pathOfJson(&a[0]);
        if (!path || !a[1].isString()) continue;
        Parked p{std::move(*path), a[1].asString(), std::nullopt};
        if (a.size() >= 3 && a[2].isString() && isNonStringJson(a[2].asString())) p.raw = a[2].asString();
        r.parked.push_back(std::move(p));
      }
    }
    if (!r.empty()) records.set(key, std::move(r));
  }
  return records;
}

void appendStringArray(std::string& out, const Path& path) {
  out += '[';
  for (size_t i = 0; i < path.size(); ++i) {
    if (i) out += ',';
    appendJsonString(out, path[i]);
  }
  out += ']';
}

// Compact JSON text of the non-empty records, or nothing.
std::optional<std::string> writeRecords(const Records& records) {
  // Gives {"key":{"path":[...],"parked":[[path,text,raw?],...]}} with no spaces; empty records are
  // left out.
  std::string out;
  for (auto&& [key, r] : records) {
    if (r.empty()) continue;
    out += out.empty() ? "{" : ",";
    appendJsonString(out, key);
    out += ":{";
    if (r.path) {
      out += "\"path\":";
      appendStringArray(out, *r.path);
    }
    if (!r.parked.empty()) {
      if (r.path) out += ',';
      out += "\"parked\":[";
      for (size_t i = 0; i < r.parked.size(); ++i) {
        if (i) out += ',';
        out += '[';
        appendStringArray(out, r.parked[i].path);
        out += ',';
        appendJsonString(out, r.parked[i].text);
        if (r.parked[i].raw) {
          out += ',';
          appendJsonString(out, *r.parked[i].raw);
        }
        out += ']';
      }
      out += ']';
    }
    out += '}';
  }
  if (out.empty()) return std::nullopt;
  return out + "}";
}

std::string writeStringList(const std::vector<std::string>& keys) {
  std::string out = "[";
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i) out += ',';
    appendJsonString(out, keys[i]);
  }
  return out + "]";
}

// Missing text, bad JSON or a non-array gives an empty list; non-string items are dropped.
std::vector<std::string> readStringList(const std::string* text) {
  std::vector<std::string> list;
  if (!text) return list;
  try {
    JsonValue v = readJson(*text);
    if (!v.isArray()) return list;
    for (auto& item : v.asArray())
      if (item.isString()) list.push_back(std::move(item.asString()));
  } catch (const JsonError&) {
  }
  return list;
}

// ---- reading ----

// Source text of every member value that is not a string or a non-empty object, by encoded path.
// The text has been accepted by the JSON reader, so the scan need not check syntax.
class RawScanner {
 public:
  // Only a top-level object is scanned; any other root leaves `values` empty.
  explicit RawScanner(std::string_view text) : t_(text) {
    ws();
    if (i_ < t_.size() && t_[i_] == '{') object();
  }
  std::unordered_map<std::string, std::string_view> values;

 private:
  void ws() {
    while (i_ < t_.size() && isJsonSpace(t_[i_])) ++i_;
  }
  // A backslash skips the character after it, so an escaped quote does not end the string; i_ ends
  // just past the closing quote.
  void skipString() {
    for (++i_; i_ < t_.size() && t_[i_] != '"'; ++i_)
      if (t_[i_] == '\\') ++i_;
    ++i_;
  }
  // Strings inside arrays or objects are skipped whole, so brackets in them do not change the
  // depth; a scalar runs to the next delimiter or whitespace.
  void skipValue() {
    char c = t_[i_];
    if (c == '"') return skipString();
    if (c == '{' || c == '[') {
      size_t depth = 0;
      while (i_ < t_.size()) {
        c = t_[i_];
        if (c == '"') {
          skipString();
          continue;
        }
        if (c == '{' || c == '[') {
          ++depth;
        } else if (c == '}' || c == ']') {
          if (--depth == 0) {
            ++i_;
            return;
          }
        }
        ++i_;
      }
      return;
    }
    while (i_ < t_.size() && !isJsonSpace(t_[i_]) && t_[i_] != ',' && t_[i_] != '}' && t_[i_] != ']') ++i_;
  }
  // Entered with i_ on "{"; it leaves i_ just past the matching "}".
  void object() {
    ++i_;
    ws();
    if (i_ < t_.size() && t_[i_] == '}') {
      ++i_;
      return;
    }
    while (i_ < t_.size()) {
      ws();
      size_t nameStart = i_;
      skipString();
      // The literal keeps its quotes, because it is decoded below.
      std::string_view literal = t_.substr(nameStart, i_ - nameStart);
      ws();
      // The reader accepted the text, so the next character is the ":".
      ++i_;  // ':'
      ws();
      if (i_ >= t_.size()) return;
      // The encoded path is cut back after each member, so enc_ always holds the path of the
      // member being scanned.
      size_t encLen = enc_.size();
      auto name = decodeJsonStringLiteral(literal);
      // A literal that does not decode is encoded as written, so its lookup will not match.
      appendEncoded(enc_, name ? std::string_view(*name) : literal);
      size_t start = i_;
      if (t_[i_] == '{') {
        size_t j = i_ + 1;
        while (j < t_.size() && isJsonSpace(t_[j])) ++j;
        // "{}" and "{ }" are stored as values, because the flattener treats an empty object as a
        // leaf; a later duplicate name overwrites the entry.
        if (j < t_.size() && t_[j] == '}') {
          i_ = j + 1;
          values[enc_] = t_.substr(start, i_ - start);
        } else {
          object();
        }
      } else if (t_[i_] == '"') {
        skipString();
      } else {
        skipValue();
        values[enc_] = t_.substr(start, i_ - start);
      }
      enc_.resize(encLen);
      ws();
      if (i_ < t_.size() && t_[i_] == ',') {
        ++i_;
        continue;
      }
      ++i_;  // '}'
      return;
    }
  }

  std::string_view t_;
  size_t i_ = 0;
  std::string enc_;
};

// A leaf value: `text` is what a string holds or how the value ranks; `raw` is set only for
// non-strings.
struct Leaf {
  std::string text;
  std::optional<std::string> raw;  // source text of a value that is not a string
};

// Flat keys in the order first met, with position records for keys that collided or have dotted
// names.
struct Flat {
  OrderedMap<Leaf> leaves;
  Records records;
};

// Walks the objects depth first; a flat key met twice keeps the better candidate and parks the
// other.
class Flattener {
 public:
  // `text` must outlive the Flattener, because rawSource scans it on demand; `out` collects the
  // result.
  Flattener(std::string_view text, Flat& out) : text_(text), out_(out) {}

  // Strings are moved out of the tree, so the tree can be walked only once.
  void walk(JsonObject& object) {
    for (size_t i = 0; i < object.size(); ++i) {
      JsonValue& value = object.valueAt(i);
      enter(object.keyAt(i));
      // An empty object is a leaf that keeps its source text, not a branch.
      if (value.isObject() && !value.asObject().empty()) {
        walk(value.asObject());
      } else if (value.isString()) {
        leaf(Leaf{std::move(value.asString()), std::nullopt});
      } else {
        leaf(nonString(value));
      }
      leave();
    }
  }

  // The same walk over simdjson's document, `depth` containers deep; false when an object repeats
  // a name or something nests deeper than the reader allows (the tree walk then does it all).
  bool walk(simdjson::dom::object object, size_t depth) {
    if (depth >= kMaxDepth) return false;
    // One member buffer per depth, reused by sibling objects; a deque keeps shallower buffers in
    // place while deeper ones are added.
    if (scratch_.size() <= depth) scratch_.emplace_back();
    std::vector<DomMember>& members = scratch_[depth];
    if (!distinctMembersInOrder(object, members)) return false;
    for (const DomMember& m : members) {
      enter(m.name);
      simdjson::dom::object child;
      if (m.value.is_string()) {
        leaf(Leaf{std::string(m.value.get_string().value_unsafe()), std::nullopt});
      } else if (!m.value.get_object().get(child) && child.begin() != child.end()) {
        if (!walk(child, depth + 1)) return false;
      } else {
        // A non-string scalar, array or empty object becomes a tree value once for its text; a
        // too-deep value makes the whole walk fail.
        auto value = jsonValueFromDom(m.value, depth + 1);
        if (!value) return false;
        leaf(nonString(*value));
      }
      leave();
    }
    return true;
  }

 private:
  // The flat key is the names joined by dots.
  void enter(std::string_view name) {
    if (!names_.empty()) key_ += '.';
    key_ += name;
    names_.push_back(name);
    // `dotted_` counts dotted names on the current path: if any, splitting the key alone cannot
    // rebuild the path.
    if (name.find('.') != std::string_view::npos) ++dotted_;
  }
  void leave() {
    std::string_view name = names_.back();
    names_.pop_back();
    if (name.find('.') != std::string_view::npos) --dotted_;
    // Removes ".name" from the end of the key, or clears it at the top level.
    key_.resize(names_.empty() ? 0 : key_.size() - name.size() - 1);
  }

  Path currentPath() const { return Path(names_.begin(), names_.end()); }

  // The raw scanner is built on first need, so files holding only strings and objects are never
  // scanned.
  std::string rawSource() {
    if (!raw_) raw_ = std::make_unique<RawScanner>(text_);
    std::string enc;
    for (std::string_view n : names_) appendEncoded(enc, n);
    auto it = raw_->values.find(enc);
    // The scan sees every member the reader kept; the fallback only guards against a mismatch.
    return it == raw_->values.end() ? std::string() : crlfToLf(it->second);
  }

  Leaf nonString(const JsonValue& value) {
    Leaf leaf;
    // Null ranks as empty text; other values rank by their text in JavaScript.
    leaf.text = value.isNull() ? std::string() : jsString(value);
    leaf.raw = rawSource();
    // If the scan has no entry, the value is written as JSON instead.
    if (leaf.raw->empty()) leaf.raw = writeJson(value);
    return leaf;
  }

  void leaf(Leaf leaf) {
    const size_t had = out_.leaves.size();
    Leaf* stored = &out_.leaves[key_];
    // operator[] added an entry only if the map grew, so this is the first candidate for the key.
    if (out_.leaves.size() != had) {
      *stored = std::move(leaf);
      // A path record is needed only when a dotted name makes the key ambiguous.
      if (dotted_) out_.records[key_].path = currentPath();
      return;
    }
    Path newPath = currentPath();
    Record& record = out_.records[key_];
    // An earlier winner without a record had no dotted names, so splitting the key gives its path
    // back.
    Path oldPath = record.path ? *record.path : splitDots(key_);
    // With {"a.b":"x","a":{"b":"y"}}, the first leaf ["a.b"] ranks 1. The later ["a","b"] ranks 0
    // and takes over, while "x" is parked at ["a.b"].
    if (beats(newPath, leaf.text, oldPath, stored->text)) {
      record.parked.push_back(Parked{std::move(oldPath), std::move(stored->text), std::move(stored->raw)});
      *stored = std::move(leaf);
      // The record keeps a path only when the new winner needs one.
      if (dotted_) record.path = std::move(newPath);
      else record.path.reset();
    } else {
      record.parked.push_back(Parked{std::move(newPath), std::move(leaf.text), std::move(leaf.raw)});
    }
  }

  std::string_view text_;
  Flat& out_;
  std::vector<std::string_view> names_;
  size_t dotted_ = 0;
  std::string key_;
  std::unique_ptr<RawScanner> raw_;
  std::deque<std::vector<DomMember>> scratch_;  // members of the objects being walked, by depth
};

Flat flatten(std::string_view text, std::string_view fileName) {
  {
    // The common case: one pass from simdjson's document.
    JsonDocument doc(text);
    simdjson::dom::object object;
    // The fast walk fails on duplicate names or excess depth. The partial result is thrown away
    // and the tree reader walks again.
    if (doc.root() && !doc.root()->get_object().get(object)) {
      Flat flat;
      if (Flattener(text, flat).walk(object, 0)) return flat;
    }
  }
  JsonValue root;
  try {
    root = readJson(text);
  } catch (const JsonError& e) {
    throw FormatError("Invalid JSON in \"" + std::string(fileName) + "\": " + e.what());
  }
  if (!root.isObject())
    throw FormatError("Invalid i18next file \"" + std::string(fileName) + "\": the file must hold one JSON object");
  // A fresh Flat, so nothing from a failed fast walk remains.
  Flat flat;
  Flattener(text, flat).walk(root.asObject());
  return flat;
}

// Values the model cannot hold as text go to `verbatim`; `keyOrder` then keeps every flat key's
// place (the leaves are done with after this).
void keepVerbatim(LocaleFile& file, Flat& flat) {
  // Files without non-string values keep no key order, and serializers then fall back to entry
  // order.
  bool any = false;
  for (size_t i = 0; i < flat.leaves.size() && !any; ++i) any = flat.leaves.valueAt(i).raw.has_value();
  if (!any) return;
  for (size_t i = 0; i < flat.leaves.size(); ++i)
    if (auto& raw = flat.leaves.valueAt(i).raw) file.verbatim.set(flat.leaves.keyAt(i), std::move(*raw));
  // Every flat key, string or not, keeps its place, so verbatim values can be put back among the
  // entries.
  file.keyOrder = flat.leaves.releaseKeys();
}

// Nothing is written when every record is empty.
void storeRecords(LocaleFile& file, const Records& records) {
  if (auto text = writeRecords(records)) file.globalAttributes.set(kPositions, std::move(*text));
}

// A plain plural form: the category and the length of the stem, or nothing.
struct Suffix {
  std::string_view category;
  size_t stemLength;
};
// The first category whose "_" + name ends the key wins; "items_Other" gives category "other" and
// stem length 5.
std::optional<Suffix> pluralSuffix(std::string_view key) {
  // Only ASCII letters lower-case to the suffix letters, so an ASCII comparison of the tail is
  // the lower-cased comparison.
  for (std::string_view category : kCategories) {
    // The key must hold at least the underscore and the category.
    if (key.size() < category.size() + 1) continue;
    size_t at = key.size() - category.size() - 1;
    if (key[at] == '_' && equalsIgnoringAsciiCase(key.substr(at + 1), category)) return Suffix{category, at};
  }
  return std::nullopt;
}

// Whether a key is spelled stem + "_" + category exactly.
bool isCanonical(std::string_view key, std::string_view stem, std::string_view category) {
  // Exact case for the whole key: "Items_one" is canonical for stem "Items", but "Items_ONE" is
  // not.
  return key.size() == stem.size() + 1 + category.size() && startsWith(key, stem) && key[stem.size()] == '_' &&
         endsWith(key, category);
}

// Plain mode: string leaves ending in "_<category>" become plural forms, grouped by their stem
// ignoring case.
LocaleFile parsePlain(std::string_view text, std::string_view fileName) {
  Flat flat = flatten(text, fileName);
  LocaleFile file;
  file.locale = localeFromJsonPath(fileName);
  auto& leaves = flat.leaves;

  struct Candidate {
    size_t index;
    std::string_view category;
    size_t stemLength;
  };
  // Raw leaves are never plural candidates.
  std::vector<Candidate> candidates;
  for (size_t i = 0; i < leaves.size(); ++i)
    if (!leaves.valueAt(i).raw)
      if (auto s = pluralSuffix(leaves.keyAt(i))) candidates.push_back({i, s->category, s->stemLength});

  // Groups by lower-cased stem; each names its first suffixed key's stem spelling and, per
  // category, the winning leaf (in the order the categories were first met).
  constexpr size_t kNone = static_cast<size_t>(-1);
  struct Group {
    std::string_view spelling;
    size_t winner[6] = {kNone, kNone, kNone, kNone, kNone, kNone};
    uint8_t order[6] = {};
    uint8_t numCategories = 0;
  };
  auto categoryIndex = [](std::string_view c) {
    return static_cast<size_t>(std::find(std::begin(kCategories), std::end(kCategories), c) - std::begin(kCategories));
  };
  std::vector<Group> groups;
  std::vector<size_t> groupOf(candidates.size(), kNone);
  std::vector<char> grouped(leaves.size(), 0);
  if (!candidates.empty()) {
    // Lower-cased keys; keys already in lower case are not copied.
    std::deque<std::string> lowered;
    auto lower = [&](std::string_view k) -> std::string_view {
      // Keys with no ASCII upper-case and no non-ASCII bytes are already lower case and are used
      // as they are; a deque keeps views into copied keys valid.
      bool plain = std::all_of(k.begin(), k.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80 && !(c >= 'A' && c <= 'Z'); });
      if (plain) return k;
      lowered.push_back(toLowerCaseJs(k));
      return lowered.back();
    };
    // The lower-cased form of every flat key, for checking whether a stem is itself a key.
    ViewIndex<char> lowerKeys(leaves.size());
    for (const auto& k : leaves.keys()) lowerKeys.insert(lower(k));
    ViewIndex<size_t> groupByStem(candidates.size());
    for (size_t ci = 0; ci < candidates.size(); ++ci) {
      const Candidate& c = candidates[ci];
      std::string_view key = leaves.keyAt(c.index);
      std::string_view stem = key.substr(0, c.stemLength);
      std::string_view lowerStem = lower(stem);
      // A stem that is itself a key, ignoring case, blocks grouping: with "item" and "item_one"
      // both present, "item_one" stays a plain entry.
      if (lowerKeys.contains(lowerStem)) continue;
      // Stems that differ only in case share one group, which keeps the spelling of its first key.
      auto [at, added] = groupByStem.tryEmplace(lowerStem, groups.size());
      if (added) groups.push_back(Group{stem});
      Group& g = groups[*at];
      groupOf[ci] = *at;
      grouped[c.index] = 1;
      size_t cat = categoryIndex(c.category);
      // Records the category's first appearance, which sets the order of the forms.
      if (g.winner[cat] == kNone) g.order[g.numCategories++] = static_cast<uint8_t>(cat);
      // The first key takes a category, and a later key spelled exactly stem + "_" + category
      // replaces it. After "Items_ONE", an "Items_one" wins.
      if (g.winner[cat] == kNone || isCanonical(key, g.spelling, c.category)) g.winner[cat] = c.index;
    }
  }

  file.entries.reserve(leaves.size() - candidates.size());
  // Only leaves that were neither grouped nor raw stay entries.
  for (size_t i = 0; i < leaves.size(); ++i)
    if (!grouped[i] && !leaves.valueAt(i).raw) file.entries.set(leaves.keyAt(i), std::move(leaves.valueAt(i).text));

  // Spellings other than stem + "_" + category keep their place through a position record.
  for (size_t ci = 0; ci < candidates.size(); ++ci) {
    // Candidates blocked by an existing stem key stay entries.
    if (groupOf[ci] == kNone) continue;
    const Group& g = groups[groupOf[ci]];
    const Candidate& c = candidates[ci];
    const std::string& key = leaves.keyAt(c.index);
    if (isCanonical(key, g.spelling, c.category)) continue;
    std::string canonical = std::string(g.spelling) + "_" + std::string(c.category);
    Record moved;
    // The key's record moves to the canonical name, because serialize writes the canonical key and
    // looks up records by it.
    if (Record* r = flat.records.find(key)) {
      moved = std::move(*r);
      *r = Record{};  // left empty, so it is not written
    }
    Path path = moved.path ? std::move(*moved.path) : splitDots(key);
    Record& target = flat.records[canonical];
    // The winner's original path becomes the canonical key's path, so it is written back at its
    // original spelling; each losing form is parked.
    if (g.winner[categoryIndex(c.category)] == c.index) target.path = std::move(path);
    else target.parked.push_back(Parked{std::move(path), leaves.valueAt(c.index).text, std::nullopt});
    for (auto& p : moved.parked) target.parked.push_back(std::move(p));
  }

  OrderedMap<PluralForms> plurals;
  plurals.reserve(groups.size());
  file.metadata.reserve(groups.size());
  // Forms keep the order in which their categories were first met; each plural gets
  // "x-i18next-plural", plus "x-i18next-ordinal" for a stem ending in "_ordinal" in any case.
  for (const Group& g : groups) {
    PluralForms forms;
    forms.reserve(g.numCategories);
    for (uint8_t k = 0; k < g.numCategories; ++k)
      forms.set(std::string(kCategories[g.order[k]]), std::move(leaves.valueAt(g.winner[g.order[k]]).text));
    KeyMetadata meta;
    meta.set("x-i18next-plural", JsonValue(true));
    if (endsWith(toLowerCaseJs(g.spelling), "_ordinal")) meta.set("x-i18next-ordinal", JsonValue(true));
    file.metadata.set(std::string(g.spelling), std::move(meta));
    plurals.set(std::string(g.spelling), std::move(forms));
  }
  // Runs after entries are built, because keepVerbatim releases the leaves' keys.
  keepVerbatim(file, flat);
  storeRecords(file, flat.records);
  if (!plurals.empty()) file.plurals = std::move(plurals);
  return file;
}

// A modifier list at the end of a slang key that makes it something other than a plural.
bool hasNonPluralModifier(std::string_view stem) {
  // For example "count(map)" and "x(ordinal, param=n)" return true, while "items(param=n)" returns
  // false.
  if (stem.empty() || stem.back() != ')') return false;
  size_t open = stem.rfind('(');
  if (open == std::string_view::npos) return false;
  // The text between the last "(" and the final ")", split at commas and trimmed.
  std::string_view list = stem.substr(open + 1, stem.size() - open - 2);
  size_t from = 0;
  while (true) {
    size_t comma = list.find(',', from);
    std::string_view item = list.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
    item = icu_chars::trimEndJs(icu_chars::trimStartJs(item));
    if (item == "map" || item == "ordinal" || startsWith(item, "context=")) return true;
    if (comma == std::string_view::npos) return false;
    from = comma + 1;
  }
}

// Dialect mode: a leaf "<stem>.<category>" is a plural form unless its stem is refused.
LocaleFile parseDialect(std::string_view text, std::string_view fileName) {
  Flat flat = flatten(text, fileName);
  LocaleFile file;
  file.locale = localeFromJsonPath(fileName);
  auto& leaves = flat.leaves;

  // Forms: key "<stem>.<category>" whose recorded path, if any, ends with the category.
  std::vector<size_t> stemLength(leaves.size(), 0);  // 0: not a form
  std::unordered_map<std::string_view, size_t> formsOfStem;
  for (size_t i = 0; i < leaves.size(); ++i) {
    if (leaves.valueAt(i).raw) continue;
    std::string_view key = leaves.keyAt(i);
    size_t dot = key.rfind('.');
    // A key starting with the dot has an empty stem and is not a form.
    if (dot == std::string_view::npos || dot == 0 || !isCategory(key.substr(dot + 1))) continue;
    // {"a.one":"x"} has the recorded path ["a.one"], whose last name is not "one", so it stays an
    // entry.
    if (const Record* r = flat.records.find(key); r && r->path && r->path->back() != key.substr(dot + 1)) continue;
    stemLength[i] = dot;
    ++formsOfStem[key.substr(0, dot)];
  }
  std::unordered_set<std::string_view> refused;
  // A stem is refused when it is itself a key, when other keys sit under it, or when it carries a
  // non-plural modifier.
  if (!formsOfStem.empty()) {
    std::unordered_map<std::string_view, size_t> below;  // flat keys under stem + "."
    for (const auto& key : leaves.keys())
      for (size_t dot = key.find('.'); dot != std::string::npos; dot = key.find('.', dot + 1)) {
        std::string_view prefix = std::string_view(key).substr(0, dot);
        if (formsOfStem.contains(prefix)) ++below[prefix];
      }
    // `below` counts every key under the stem, forms included. For "a.one", "a.other" and
    // "a.label", 3 is more than 2, so "a" is refused.
    for (auto [stem, count] : formsOfStem)
      if (leaves.contains(stem) || below[stem] > count || hasNonPluralModifier(stem)) refused.insert(stem);
  }

  OrderedMap<PluralForms> plurals;
  for (size_t i = 0; i < leaves.size(); ++i) {
    Leaf& leaf = leaves.valueAt(i);
    if (leaf.raw) continue;
    const std::string& key = leaves.keyAt(i);
    // A form whose stem was refused becomes a plain entry.
    if (stemLength[i] && !refused.contains(std::string_view(key).substr(0, stemLength[i]))) {
      plurals[key.substr(0, stemLength[i])].set(key.substr(stemLength[i] + 1), leaf.text);
    } else {
      file.entries.set(key, leaf.text);
    }
  }
  // The full flat key order is saved, so serializeDialect can put each plural back where its first
  // form stood.
  if (!plurals.empty()) file.globalAttributes.set(kOrder, writeStringList(leaves.keys()));
  keepVerbatim(file, flat);
  storeRecords(file, flat.records);
  if (!plurals.empty()) file.plurals = std::move(plurals);
  return file;
}

// ---- writing ----

struct FlatValue {
  // Points into the LocaleFile being written, so it is valid only while that file lives; `raw`
  // marks JSON source text.
  const std::string* text;
  bool raw = false;
};
using FlatMap = OrderedMap<FlatValue>;

// A value node when `children` is empty, an object node otherwise.
struct Node {
  const std::string* text = nullptr;
  bool raw = false;
  std::unique_ptr<OrderedMap<Node>> children;  // set for an object
};

void appendIndent(std::string& out, size_t depth) { out.append(depth * 2, ' '); }

// Two spaces per level; an empty object prints as "{}".
void writeObject(std::string& out, const OrderedMap<Node>& members, size_t depth) {
  if (members.empty()) {
    out += "{}";
    return;
  }
  out += "{\n";
  for (size_t i = 0; i < members.size(); ++i) {
    if (i) out += ",\n";
    appendIndent(out, depth + 1);
    appendJsonString(out, members.keyAt(i));
    out += ": ";
    const Node& n = members.valueAt(i);
    if (n.children) writeObject(out, *n.children, depth + 1);
    else if (n.raw) out += *n.text;
    else appendJsonString(out, *n.text);
  }
  out += '\n';
  appendIndent(out, depth);
  out += '}';
}

// The text a value ranks with: the string itself, "" for null, otherwise its text in JavaScript.
std::string rankingText(const std::string& text, bool raw) {
  // Raw text that fails to parse ranks as the text itself.
  if (!raw) return text;
  try {
    JsonValue v = readJson(text);
    if (v.isNull()) return "";
    return v.isString() ? v.asString() : jsString(v);
  } catch (const JsonError&) {
    return text;
  }
}

// Splittings of a parked key into names: every combination of joined dots, in binary counter
// order; with more than 12 dots only the all-split form, the forms with one pair joined, and the
// whole key.
std::vector<Path> keySplittings(std::string_view key) {
  std::vector<std::string_view> parts;
  splitDotsInto(key, parts);
  // "a.b.c" gives, for masks 0 to 3: [a,b,c], [a.b,c], [a,b.c] and [a.b.c]; bit i joins the names
  // on either side of dot i.
  size_t dots = parts.size() - 1;
  auto build = [&](auto joined) {
    Path p;
    std::string cur(parts[0]);
    for (size_t i = 0; i < dots; ++i) {
      if (joined(i)) {
        cur += '.';
        cur += parts[i + 1];
      } else {
        p.push_back(std::move(cur));
        cur = std::string(parts[i + 1]);
      }
    }
    p.push_back(std::move(cur));
    return p;
  };
  std::vector<Path> out;
  // Above 12 dots the full set would double with each dot, so only 2 + dots forms are built.
  if (dots <= 12) {
    for (uint32_t mask = 0; mask < (1u << dots); ++mask) out.push_back(build([&](size_t i) { return (mask >> i) & 1u; }));
  } else {
    out.push_back(build([](size_t) { return false; }));
    for (size_t j = 0; j < dots; ++j) out.push_back(build([&](size_t i) { return i == j; }));
    out.push_back(Path{std::string(key)});
  }
  return out;
}

// Allows lookup by string_view without building a string.
struct TransparentHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return hashKey(s); }
};
using PathSet = std::unordered_set<std::string, TransparentHash, std::equal_to<>>;

// Turns the flat map and the position records into the nested file text.
std::string nest(const FlatMap& flat, const Records& records) {
  // Builds the tree in flat-map order, so members keep their order at every level.
  const size_t n = flat.size();
  // A recorded path wins; otherwise the key is split at its dots.
  auto initialPath = [&](size_t i, std::vector<std::string_view>& path) {
    path.clear();
    const Record* r = records.empty() ? nullptr : records.find(flat.keyAt(i));
    if (r && r->path) path.assign(r->path->begin(), r->path->end());
    else splitDotsInto(flat.keyAt(i), path);
  };

  OrderedMap<Node> root;
  // Places a value; false when its path runs through another value or ends on an object, which
  // is exactly when some key's complete path is a proper prefix of another's.
  auto place = [&](const auto& path, const FlatValue& value) {
    // Creates missing objects on the way; a value already on the path, or an object where the
    // value should go, refuses the placement.
    OrderedMap<Node>* at = &root;
    for (size_t j = 0; j + 1 < path.size(); ++j) {
      Node& child = (*at)[path[j]];
      if (!child.children) {
        if (child.text) return false;
        child.children = std::make_unique<OrderedMap<Node>>();
      }
      at = child.children.get();
    }
    Node& leaf = (*at)[path.back()];
    if (leaf.children) return false;
    leaf.text = value.text;
    leaf.raw = value.raw;
    return true;
  };

  // Most files have no such conflict: then placing every key in map order is the whole work.
  bool hasParked = false;
  // Only records whose key is still written can bring parked values back.
  for (auto&& [key, r] : records) hasParked = hasParked || (!r.parked.empty() && flat.contains(key));
  // Fast path: place everything at its first path; any conflict clears the tree and takes the slow
  // path.
  if (!hasParked) {
    std::vector<std::string_view> path;
    bool conflict = false;
    for (size_t i = 0; i < n && !conflict; ++i) {
      initialPath(i, path);
      conflict = !place(path, flat.valueAt(i));
    }
    if (!conflict) {
      std::string out;
      writeObject(out, root, 0);
      return out;
    }
    root.clear();
  }

  // A deque keeps the joined names in place, since paths hold views into them.
  std::deque<std::string> arena;  // names made by joining
  std::vector<std::vector<std::string_view>> paths(n);
  for (size_t i = 0; i < n; ++i) initialPath(i, paths[i]);

  // A key whose path runs through another key's value keeps the rest of its path as one name.
  bool anyDeep = std::any_of(paths.begin(), paths.end(), [](const auto& p) { return p.size() > 1; });
  // Repeats until nothing changes, because a shortened path can become the prefix of another. With
  // keys "a" and "a.b", the prefix [a] is a full path, so the second becomes ["a.b"] and both sit
  // at the top level.
  for (bool changed = anyDeep; changed;) {
    changed = false;
    PathSet full;
    full.reserve(n);
    for (const auto& p : paths) full.insert(encodePath(p));
    for (auto& p : paths) {
      if (p.size() < 2) continue;
      std::vector<size_t> bounds;
      std::string enc = encodePath(p, &bounds);
      // Checks prefixes from the shortest, and joins from the name that ends the blocking prefix.
      for (size_t j = 1; j < p.size(); ++j) {
        if (!full.contains(std::string_view(enc).substr(0, bounds[j - 1]))) continue;
        arena.push_back(joinDots(p, j - 1));
        p.resize(j - 1);
        p.push_back(arena.back());
        changed = true;
        break;
      }
    }
  }

  // Unlike place, this returns the parent object and leaves it to the caller to check the final
  // name.
  auto walkTo = [&](const auto& path) -> OrderedMap<Node>* {
    OrderedMap<Node>* at = &root;
    for (size_t j = 0; j + 1 < path.size(); ++j) {
      Node& child = (*at)[path[j]];
      if (!child.children) {
        if (child.text) return nullptr;  // a value blocks the way
        child.children = std::make_unique<OrderedMap<Node>>();
      }
      at = child.children.get();
    }
    return at;
  };
  // A walk blocked by a value skips the key; an object already in place is kept.
  for (size_t i = 0; i < n; ++i) place(paths[i], flat.valueAt(i));

  // Parked values go back where they stood, or to the first free splitting of their key.
  if (hasParked) {
    // `occupied` holds full paths of values; `prefixes` holds the proper prefixes of them, which
    // are objects.
    PathSet occupied, prefixes;
    auto occupy = [&](const auto& path) {
      std::vector<size_t> bounds;
      std::string enc = encodePath(path, &bounds);
      for (size_t j = 0; j + 1 < bounds.size(); ++j) prefixes.insert(enc.substr(0, bounds[j]));
      occupied.insert(std::move(enc));
    };
    for (const auto& p : paths) occupy(p);
    for (size_t ri = 0; ri < records.size(); ++ri) {
      const std::string& key = records.keyAt(ri);
      const Record& r = records.valueAt(ri);
      if (r.parked.empty()) continue;
      auto at = flat.position(key);
      if (!at) continue;
      const auto& livePath = paths[*at];
      const std::string liveText = rankingText(*flat.valueAt(*at).text, flat.valueAt(*at).raw);
      std::vector<Path> splittings;
      for (const auto& parked : r.parked) {
        if (splittings.empty()) splittings = keySplittings(key);
        auto acceptable = [&](const Path& c, bool itself) {
          std::vector<size_t> bounds;
          // A candidate must not pass through a value, land on a value, or land on an object.
          std::string enc = encodePath(c, &bounds);
          for (size_t j = 0; j + 1 < bounds.size(); ++j)
            if (occupied.contains(std::string_view(enc).substr(0, bounds[j]))) return false;
          if (occupied.contains(enc) || prefixes.contains(enc)) return false;
          // A recorded path that joins to a different flat key cannot collide with this key when
          // the file is read again.
          if (itself && joinDots(c) != key) return true;
          // Otherwise the parked value must not beat the live one, so reading the file again keeps
          // the same winner.
          return !beats(c, parked.text, livePath, liveText);
        };
        const Path* taken = nullptr;
        // The parked value's own path is tried first, then the splittings in counter order.
        if (acceptable(parked.path, true)) taken = &parked.path;
        for (size_t s = 0; !taken && s < splittings.size(); ++s)
          if (acceptable(splittings[s], false)) taken = &splittings[s];
        // A parked value with no acceptable path is not written.
        if (!taken) continue;
        occupy(*taken);
        OrderedMap<Node>* parent = walkTo(*taken);
        // The path is claimed even when the walk is blocked, so later candidates avoid it.
        if (!parent || parent->contains(taken->back())) continue;
        Node& leaf = (*parent)[taken->back()];
        // Raw source wins over the ranking text.
        leaf.text = parked.raw ? &*parked.raw : &parked.text;
        leaf.raw = parked.raw.has_value();
      }
    }
  }

  std::string out;
  writeObject(out, root, 0);
  return out;
}

// Order: the saved key order first, kept only when the file had non-string values, then remaining
// entries, verbatim values, and plural forms as stem + "_" + category.
std::string serializePlain(const LocaleFile& file) {
  FlatMap flat;
  flat.reserve(file.entries.size() + file.verbatim.size());
  if (file.keyOrder)
    for (const auto& k : *file.keyOrder) {
      if (flat.contains(k)) continue;
      if (const std::string* v = file.entries.find(k)) flat.set(k, FlatValue{v});
      else if (const std::string* raw = file.verbatim.find(k)) flat.set(k, FlatValue{raw, true});
    }
  for (auto&& [k, v] : file.entries)
    if (!flat.contains(k)) flat.set(k, FlatValue{&v});
  for (auto&& [k, raw] : file.verbatim)
    if (!flat.contains(k)) flat.set(k, FlatValue{&raw, true});
  if (file.plurals)
    for (auto&& [stem, forms] : *file.plurals)
      for (const auto& category : canonicalFormOrder(forms)) flat.set(stem + "_" + category, FlatValue{forms.find(category)});
  // The position records put colliding and dotted-name keys back at their paths.
  return nest(flat, readRecords(file));
}

// Order: the saved flat order first, then keyOrder, then remaining entries and verbatim values,
// with plurals emitted whole wherever their first key appears.
std::string serializeDialect(const LocaleFile& file) {
  Records records = readRecords(file);
  FlatMap flat;
  flat.reserve(file.entries.size() + file.verbatim.size());
  const size_t numPlurals = file.plurals ? file.plurals->size() : 0;
  std::vector<char> emitted(numPlurals, 0);
  auto emit = [&](size_t index) {
    if (emitted[index]) return;
    emitted[index] = 1;
    const std::string& stem = file.plurals->keyAt(index);
    const PluralForms& forms = file.plurals->valueAt(index);
    // New forms nest like the existing ones.
    const Path* found = nullptr;
    // New forms follow the nesting of the first existing form that has a recorded path. For
    // ["x.a","one"], a new "other" goes to ["x.a","other"].
    for (const auto& category : forms.keys())
      if (const Record* r = records.find(stem + "." + category); r && r->path) {
        found = &*r->path;
        break;
      }
    std::optional<Path> model;
    if (found) model = *found;
    for (const auto& category : canonicalFormOrder(forms)) {
      std::string name = stem + "." + category;
      if (model) {
        // Forms that already have their own recorded path keep it.
        Record& r = records[name];
        if (!r.path) {
          Path p = *model;
          p.back() = category;
          r.path = std::move(p);
        }
      }
      flat.set(std::move(name), FlatValue{forms.find(category)});
    }
  };
  // A key can name an entry, a verbatim value, a plural stem, or a "stem.category" form; a form
  // emits its whole plural.
  auto place = [&](const std::string& key) {
    if (flat.contains(key)) return;
    if (const std::string* v = file.entries.find(key)) return void(flat.set(key, FlatValue{v}));
    if (const std::string* raw = file.verbatim.find(key)) return void(flat.set(key, FlatValue{raw, true}));
    if (!file.plurals) return;
    if (auto p = file.plurals->position(key)) return emit(*p);
    size_t dot = key.rfind('.');
    if (dot == std::string::npos) return;
    if (auto p = file.plurals->position(std::string_view(key).substr(0, dot))) emit(*p);
  };
  // The order saved at parse time puts each plural where its first form stood.
  for (const auto& k : readStringList(file.globalAttributes.find(kOrder))) place(k);
  if (file.keyOrder)
    for (const auto& k : *file.keyOrder) place(k);
  for (auto&& [k, v] : file.entries)
    if (!flat.contains(k)) flat.set(k, FlatValue{&v});
  for (auto&& [k, raw] : file.verbatim)
    if (!flat.contains(k)) flat.set(k, FlatValue{&raw, true});
  // Plurals not reached through any key order go last.
  for (size_t i = 0; i < numPlurals; ++i) emit(i);
  return nest(flat, records);
}

}  // namespace

// `dialect_` selects the format for reading; serialize uses the same flag.
LocaleFile I18nextAdapter::parse(std::string_view text, std::string_view fileName) const {
  return dialect_ ? parseDialect(text, fileName) : parsePlain(text, fileName);
}

std::string I18nextAdapter::serialize(const LocaleFile& file) const {
  return dialect_ ? serializeDialect(file) : serializePlain(file);
}

// The locale is unused. Each key becomes an empty string, nested at its dots; the static string
// outlives the map that points to it.
std::string I18nextAdapter::createEmptyFile(std::string_view, const std::vector<std::string>& keys) const {
  static const std::string empty;
  FlatMap flat;
  for (const auto& k : keys) flat.set(k, FlatValue{&empty});
  return nest(flat, Records{});
}

// "locales/de/translation.json" gives "de" and "fr.i18n.json" gives "fr"; the extensions match in
// any case.
std::string localeFromJsonPath(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (endsWithIgnoringAsciiCase(name, ".json")) {
    name.remove_suffix(5);
    if (endsWithIgnoringAsciiCase(name, ".i18n")) name.remove_suffix(5);
  }
  // Generic file names take the locale from the parent folder; with no folder, the name itself is
  // returned.
  if (name == "translation" || name == "common" || name == "messages" || name == "strings") {
    if (slash == std::string_view::npos) return std::string(name);
    std::string_view parent = path.substr(0, slash);
    size_t before = parent.find_last_of("/\\");
    return std::string(before == std::string_view::npos ? parent : parent.substr(before + 1));
  }
  return std::string(name);
}

std::optional<SlangFileName> parseSlangFileName(std::string_view fileName) {
  static const Regex pattern(
      R"(^([a-zA-Z0-9]+|_default)([_-])([a-z]{2,3}(?:[_-][A-Za-z]{4})?(?:[_-](?:[A-Z]{2}|[0-9]{3}))?)\.i18n\.json$)");
  // "strings_de_AT.i18n.json" gives namespace "strings", separator "_" and locale "de_AT"; the
  // namespace may also be "_default".
  auto m = pattern.search(fileName);
  if (!m) return std::nullopt;
  return SlangFileName{std::string(m->group(1)), std::string(m->group(3)), std::string(m->group(2))};
}

// Builds the name in the same shape that parseSlangFileName matches.
std::string slangFileName(std::string_view namespaceName, std::string_view separator, std::string_view locale) {
  return std::string(namespaceName) + std::string(separator) + std::string(locale) + ".i18n.json";
}

// Category suffixes are tried first, then "_plural" or "_<digits>" in any case: "key_plural" and
// "key_2" both give "key".
std::optional<std::string> pluralStem(std::string_view key) {
  if (auto s = pluralSuffix(key)) return std::string(key.substr(0, s->stemLength));
  static const Regex numbered(R"(^(.*)_(?:plural|\d+)$)", "i");
  if (auto m = numbered.search(key)) return std::string(m->group(1));
  return std::nullopt;
}

}  // namespace quillet
