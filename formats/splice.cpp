/*
 * Carries an edit into a localisation file while keeping the file's own layout. Each reader turns
 * a text into a tree of named members with byte spans: JSON objects, Android resources, a plist
 * dict, or .strings pairs. Splicer compares the standard writing of the original (before) with the
 * new standard writing (after), turns each difference into an edit on the original's spans, and
 * apply stitches those edits together. writeOver keeps the result only when it rewrites back to
 * exactly the new writing; otherwise it returns the standard writing with a reason, and
 * writeLocaleFile picks the reader from the format.
 */
#include "formats/splice.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "core/json.hpp"
#include "core/text.hpp"
#include "formats/apple_strings.hpp"

namespace quillet {
namespace {

// Nesting limit for the JSON scanner, the plist reader and the tree comparison; deeper input is
// refused rather than recursed into.
constexpr int kMaxDepth = 64;

// ---- lines and indentation ----

size_t lineStart(std::string_view s, size_t pos) {
  // Searches from pos-1 so that a newline at pos itself counts as the end of the line before. In
  // "ab\ncd", pos 3 finds the newline at 2 and gives 3; pos 0 always gives 0.
  size_t nl = s.rfind('\n', pos == 0 ? 0 : pos - 1);
  if (pos == 0) return 0;
  return nl == std::string_view::npos ? 0 : nl + 1;
}

bool spaceOrTab(char c) { return c == ' ' || c == '\t'; }

// The white space that starts the line holding `pos`.
std::string_view indentAt(std::string_view s, size_t pos) {
  size_t start = lineStart(s, pos), i = start;
  while (i < s.size() && spaceOrTab(s[i])) ++i;
  return s.substr(start, i - start);
}

// An empty range counts as only space; callers keep `to` within the text.
bool onlySpaceBetween(std::string_view s, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i)
    if (!spaceOrTab(s[i])) return false;
  return true;
}

// One level of indentation inside an object: its members' indentation beyond the object's own.
std::optional<std::string> indentUnit(std::string_view s, const SpliceNode& object) {
  // Example: an object whose brace line is indented "  " and whose first member is indented "    "
  // gives "  ". There is nothing for an empty object, for a member on the brace's own line, or for
  // a member not indented deeper in the same characters.
  if (object.members.empty()) return std::nullopt;
  std::string_view member = indentAt(s, object.members.front().start);
  std::string_view own = indentAt(s, object.start);
  if (lineStart(s, object.members.front().start) == lineStart(s, object.start)) return std::nullopt;
  if (member.size() <= own.size() || !startsWith(member, own)) return std::nullopt;
  return std::string(member.substr(own.size()));
}

// `block` (whose first line starts at a member indented `fromIndent`) with every later line moved
// from `fromIndent` + levels of `fromUnit` to `toIndent` + as many levels of `toUnit`. Nothing when
// a later line does not follow that pattern.
std::optional<std::string> reindent(std::string_view block, std::string_view fromIndent,
                                    const std::optional<std::string>& fromUnit, std::string_view toIndent,
                                    const std::optional<std::string>& toUnit) {
  // A one-line block has no later lines to move, so it is copied as is.
  if (block.find('\n') == std::string_view::npos) return std::string(block);
  if (fromIndent == toIndent && fromUnit == toUnit) return std::string(block);
  // Both units must be known, and the source unit must be non-empty, or the level-counting loop
  // below would never end on an empty unit.
  if (!fromUnit || !toUnit || fromUnit->empty()) return std::nullopt;
  std::string out;
  size_t i = 0;
  bool first = true;
  // The loop uses <= so that a line after a final newline is still visited. Example: with from "
  // "/"  " and to "\t"/"\t", the later line "      x" loses "  ", counts two units and becomes
  // "\t\t\tx".
  while (i <= block.size()) {
    size_t nl = block.find('\n', i);
    std::string_view line = block.substr(i, nl == std::string_view::npos ? std::string_view::npos : nl - i);
    if (first) {
      out += line;
      first = false;
    } else {
      size_t w = 0;
      while (w < line.size() && spaceOrTab(line[w])) ++w;
      std::string_view lead = line.substr(0, w);
      if (!startsWith(lead, fromIndent)) return std::nullopt;
      std::string_view rest = lead.substr(fromIndent.size());
      size_t levels = 0;
      while (startsWith(rest, *fromUnit)) {
        rest.remove_prefix(fromUnit->size());
        ++levels;
      }
      // Leftover indentation that is not a whole number of units cannot be mapped, so the whole
      // block is refused.
      if (!rest.empty()) return std::nullopt;
      out += toIndent;
      for (size_t l = 0; l < levels; ++l) out += *toUnit;
      out += line.substr(w);
    }
    if (nl == std::string_view::npos) break;
    out += '\n';
    i = nl + 1;
  }
  return out;
}

// ---- the tree comparison ----

struct Edit {
  // One replacement of t's bytes [start, end) by text; start == end makes it a pure insertion.
  size_t start, end;
  std::string text;
};

// Collects edits against the original while walking the three trees, then builds the new text from
// them. Nothing is written into t until apply.
struct Splicer {
  // t is the original file, c0 is its standard writing and c1 is the new standard writing. Every
  // node's offsets index the text it was read from.
  std::string_view t, c0, c1;
  SpliceStyle style;
  std::vector<Edit> edits;

  // Members by name; a name given more than once maps to its last member and is listed in `repeated`.
  static std::map<std::string, size_t> indexOf(const SpliceNode& n, std::map<std::string, std::vector<size_t>>& repeated) {
    // Example: members a, b, a give {a: 2, b: 1} and repeated {a: [0, 2]}, with every position of
    // a listed.
    std::map<std::string, size_t> index;
    for (size_t i = 0; i < n.members.size(); ++i) {
      auto [it, fresh] = index.emplace(n.members[i].name, i);
      if (fresh) continue;
      auto& list = repeated[n.members[i].name];
      if (list.empty()) list.push_back(it->second);
      list.push_back(i);
      it->second = i;
    }
    return index;
  }

  static std::string_view text(std::string_view s, size_t start, size_t end) { return s.substr(start, end - start); }

  // A member of c1 written where `at` (a member of t) is, or next to it: indented like it.
  std::optional<std::string> memberText(const SpliceNode& c1Object, const SpliceMember& m, const SpliceNode& tObject,
                                        size_t at) const {
    // Takes the member's bytes from c1 and moves its later lines from c1's indentation scheme to
    // t's, using the indentation of the line holding `at`. It gives nothing when either layout
    // cannot be mapped.
    auto block = reindent(text(c1, m.start, m.end), indentAt(c1, m.start), indentUnit(c1, c1Object), indentAt(t, at),
                          indentUnit(t, tObject));
    return block;
  }

  // The JSON separator between members of `object` in t: a comma and the white space after it.
  std::optional<std::string> jsonSeparator(const SpliceNode& object) const {
    // Example: in t, `"a": 1,\n  "b"` gives ",\n  ". The result is nothing when no comma sits
    // between the first two members.
    if (object.members.size() >= 2) {
      std::string_view between = text(t, object.members[0].end, object.members[1].start);
      size_t comma = between.find(',');
      if (comma == std::string_view::npos) return std::nullopt;
      return "," + std::string(between.substr(comma + 1));
    }
    if (object.members.empty()) return std::nullopt;
    // A single member has no separator to copy, so the white space between the opening brace and
    // that member stands in for what follows the comma.
    return "," + std::string(text(t, object.start + 1, object.members[0].start));
  }

  // JSON removal must take one comma with the member. A member that has a next one is cut up to
  // that member's start, together with its own trailing comma and space. The last member is cut
  // from the previous member's end, together with the comma before it. An only member is cut
  // alone.
  void removeMember(const SpliceNode& object, size_t k) {
    const SpliceMember& m = object.members[k];
    if (style == SpliceStyle::Json) {
      if (k + 1 < object.members.size()) edits.push_back({m.start, object.members[k + 1].start, ""});
      else if (k > 0) edits.push_back({object.members[k - 1].end, m.end, ""});
      else edits.push_back({m.start, m.end, ""});
      return;
    }
    // In line-based formats, a member that sits alone on its line is removed with that whole line
    // and its newline, so no blank line is left behind.
    size_t start = m.start, end = m.end;
    size_t ls = lineStart(t, start);
    size_t nl = t.find('\n', end);
    if (onlySpaceBetween(t, ls, start) && onlySpaceBetween(t, end, nl == std::string_view::npos ? t.size() : nl)) {
      start = ls;
      end = nl == std::string_view::npos ? t.size() : nl + 1;
    }
    edits.push_back({start, end, ""});
  }

  // Replaces the whole member span in t with c1's member, reindented to where it sits. The result
  // is false when the layouts cannot be mapped.
  bool replaceMember(const SpliceNode& c1Object, const SpliceMember& m1, const SpliceNode& tObject,
                     const SpliceMember& tm) {
    auto block = memberText(c1Object, m1, tObject, tm.start);
    if (!block) return false;
    edits.push_back({tm.start, tm.end, std::move(*block)});
    return true;
  }

  // Members of c1 (by index) inserted after the member of t at `after` (nothing: before the first).
  bool insert(const SpliceNode& tObject, const SpliceNode& c1Object, std::optional<size_t> after,
              const std::vector<size_t>& added) {
    // Every insertion needs an existing member of t as a neighbour, both for its indentation and
    // for the JSON separator.
    if (tObject.members.empty()) return false;
    const SpliceMember& anchor = after ? tObject.members[*after] : tObject.members.front();
    std::string out;
    if (style == SpliceStyle::Json) {
      auto separator = jsonSeparator(tObject);
      if (!separator) return false;
      // The spacing around the colon, as the file writes it.
      std::optional<std::string> colon;
      // The colon spacing is copied only when the anchor's value starts inside its own span.
      if (anchor.value.size() == 1 && anchor.value[0].start >= anchor.start)
        colon = std::string(text(t, memberNameEnd(t, anchor.start), anchor.value[0].start));
      for (size_t i : added) {
        const SpliceMember& m = c1Object.members[i];
        auto block = memberText(c1Object, m, tObject, anchor.start);
        if (!block) return false;
        if (colon) {
          size_t nameEnd = memberNameEnd(c1, m.start) - m.start;
          size_t valueStart = m.value[0].start - m.start;
          // Example: if the file writes `"a" : 1` and c1 writes `"b": 2`, the block becomes `"b" :
          // 2`. The offsets measured in c1 still hold because reindent copies the block's first
          // line unchanged.
          block = block->substr(0, nameEnd) + *colon + block->substr(valueStart);
        }
        // After the anchor, each block is preceded by the separator; before the first member, each
        // block is followed by it. Example: adding b and c after a gives `"a":1` + `,\n  "b":2` +
        // `,\n  "c":3`.
        if (after) out += *separator + *block;
        else out += *block + *separator;
      }
      size_t at = after ? anchor.end : anchor.start;
      edits.push_back({at, at, std::move(out)});
      return true;
    }
    // Line-based insertion puts each block on its own line at the anchor's indentation, ending
    // with a newline.
    std::string_view indent = indentAt(t, anchor.start);
    for (size_t i : added) {
      auto block = memberText(c1Object, c1Object.members[i], tObject, anchor.start);
      if (!block) return false;
      out += std::string(indent) + *block + "\n";
    }
    size_t at;
    if (after) {
      size_t nl = t.find('\n', anchor.end);
      // When the anchor's line is the file's last and has no newline, the text moves its newline
      // to the front and is appended at the very end.
      if (nl == std::string_view::npos) {
        out = "\n" + out.substr(0, out.size() - 1);
        at = t.size();
      } else {
        at = nl + 1;
      }
    } else {
      at = lineStart(t, anchor.start);
      // Inserting before the first member starts at that member's line start. It is refused when
      // something other than space precedes the member on that line.
      if (!onlySpaceBetween(t, at, anchor.start)) return false;
    }
    edits.push_back({at, at, std::move(out)});
    return true;
  }

  // The end of a JSON member's name (after its closing quote).
  static size_t memberNameEnd(std::string_view s, size_t start) {
    // The scan starts just past the opening quote and skips escape pairs, so `"a\"b": 1` ends
    // after the quote that follows b. The result is clamped to the text's size when the name is
    // never closed.
    size_t i = start + 1;
    while (i < s.size() && s[i] != '"') i += s[i] == '\\' ? 2 : 1;
    return std::min(i + 1, s.size());
  }

  // Makes t's edits so that the object reads as o1 where it read as o0. Removals come first, then
  // changes and new members, then insertions grouped by neighbour. It returns false whenever an
  // edit cannot be placed; some edits may already be pushed by then.
  bool diff(const SpliceNode& tObject, const SpliceNode& o0, const SpliceNode& o1, int depth) {
    if (depth > kMaxDepth) return false;
    // A name both writings repeat (a duplicate member written back as read) is placed only while it
    // is untouched: the same members, with the same text.
    std::map<std::string, std::vector<size_t>> repeated0, repeated1;
    auto index0 = indexOf(o0, repeated0), index1 = indexOf(o1, repeated1);
    auto* i0 = &index0;
    auto* i1 = &index1;
    std::set<std::string> untouchedRepeats;
    // Any name repeated on either side must be repeated equally often on both, with identical text
    // at each position; otherwise the whole splice fails. Names that pass are skipped by every
    // later step.
    for (const auto* repeated : {&repeated0, &repeated1})
      for (const auto& [name, list] : *repeated) {
        (void)list;
        const auto* a = repeated0.count(name) ? &repeated0.at(name) : nullptr;
        const auto* b = repeated1.count(name) ? &repeated1.at(name) : nullptr;
        if (!a || !b || a->size() != b->size()) return false;
        for (size_t r = 0; r < a->size(); ++r)
          if (text(c0, o0.members[(*a)[r]].start, o0.members[(*a)[r]].end) !=
              text(c1, o1.members[(*b)[r]].start, o1.members[(*b)[r]].end))
            return false;
        untouchedRepeats.insert(name);
      }
    // t may repeat a name even where c0 does not; find reports that case as -2 and the callers
    // give up.
    std::multimap<std::string, size_t> ti;
    for (size_t i = 0; i < tObject.members.size(); ++i) ti.emplace(tObject.members[i].name, i);
    // -1: absent, -2: more than once.
    auto find = [&](const std::string& name) -> long {
      auto [a, b] = ti.equal_range(name);
      if (a == b) return -1;
      if (std::next(a) != b) return -2;
      return static_cast<long>(a->second);
    };
    // Members both writings hold keep their order; a reordering is not an edit this places.
    std::vector<std::string> common0, common1;
    for (const auto& m : o0.members)
      if (i1->count(m.name)) common0.push_back(m.name);
    for (const auto& m : o1.members)
      if (i0->count(m.name)) common1.push_back(m.name);
    // Example: c0 with a, b, c and c1 with c, a give [a, c] against [c, a], so the splice fails
    // and the standard writing is used.
    if (common0 != common1) return false;

    std::vector<bool> removed(tObject.members.size(), false);
    // A member that leaves the writing is removed from t if t has it exactly once. A member t
    // lacks needs no edit.
    for (const auto& m : o0.members) {
      if (i1->count(m.name) || untouchedRepeats.count(m.name)) continue;
      long k = find(m.name);
      if (k == -2) return false;
      if (k >= 0) {
        removeMember(tObject, static_cast<size_t>(k));
        removed[static_cast<size_t>(k)] = true;
      }
      // A JSON key's "@key" metadata member leaves with it, also when the standard writing had
      // nothing to say about it ("@key": {}).
      if (style == SpliceStyle::Json && !i1->count("@" + m.name)) {
        long meta = find("@" + m.name);
        if (meta == -2) return false;
        // The removed flags keep the metadata member from being removed twice when two keys reach
        // it.
        if (meta >= 0 && !removed[static_cast<size_t>(meta)]) {
          removeMember(tObject, static_cast<size_t>(meta));
          removed[static_cast<size_t>(meta)] = true;
        }
      }
    }
    std::vector<bool> add(o1.members.size(), false);
    for (size_t j = 0; j < o1.members.size(); ++j) {
      const SpliceMember& m1 = o1.members[j];
      if (untouchedRepeats.count(m1.name)) continue;
      auto it = i0->find(m1.name);
      // A member whose text is unchanged between c0 and c1 needs no edit, whatever t writes.
      if (it != i0->end() && text(c0, o0.members[it->second].start, o0.members[it->second].end) ==
                                 text(c1, m1.start, m1.end))
        continue;
      long k = find(m1.name);
      if (k == -2) return false;
      if (it == i0->end()) {
        // A member the standard writing leaves out ("@key": {}) may be in the file already.
        if (k >= 0) {
          if (!replaceMember(o1, m1, tObject, tObject.members[static_cast<size_t>(k)])) return false;
        } else {
          add[j] = true;
        }
        continue;
      }
      const SpliceMember& m0 = o0.members[it->second];
      if (k < 0) {
        add[j] = true;
        continue;
      }
      const SpliceMember& tm = tObject.members[static_cast<size_t>(k)];
      const SpliceNode &v0 = m0.value[0], &v1 = m1.value[0], &tv = tm.value[0];
      // When all three values are objects, the comparison recurses so that only the changed inner
      // members are edited.
      if (v0.object && v1.object && tv.object) {
        if (!diff(tv, v0, v1, depth + 1)) return false;
        continue;
      }
      // When everything around the value is written the same way in c0 and c1, only the value's
      // bytes in t are replaced, which keeps t's name, quoting and spacing. Example: `"a": "x"`
      // becoming `"a": "y"` swaps only t's "x".
      bool sameFrame = !v0.object && !v1.object && !tv.object &&
                       text(c0, m0.start, v0.start) == text(c1, m1.start, v1.start) &&
                       text(c0, v0.end, m0.end) == text(c1, v1.end, m1.end);
      if (sameFrame) {
        edits.push_back({tv.start, tv.end, std::string(text(c1, v1.start, v1.end))});
        continue;
      }
      // Any other change, including a switch between an object and a scalar, replaces the whole
      // member with c1's text.
      if (!replaceMember(o1, m1, tObject, tm)) return false;
    }
    // Added members go after the nearest earlier member of the new writing that the file holds.
    std::map<long, std::vector<size_t>> groups;  // t index (-1: before the first) → added members
    for (size_t j = 0; j < o1.members.size(); ++j) {
      if (!add[j]) continue;
      long anchor = -1;
      // The walk goes back over c1's members, skipping those that are themselves being added, and
      // stops at the first one that t holds and does not remove. Example: with c1 = a, b, n1, n2
      // and b at t index 1, both n1 and n2 are anchored at 1.
      for (size_t p = j; p-- > 0;) {
        if (add[p]) continue;
        long k = find(o1.members[p].name);
        if (k >= 0 && !removed[static_cast<size_t>(k)]) {
          anchor = k;
          break;
        }
      }
      // Not between a JSON key and the "@key" metadata that follows it.
      if (anchor >= 0 && style == SpliceStyle::Json) {
        size_t next = static_cast<size_t>(anchor) + 1;
        if (next < tObject.members.size() && !removed[next] &&
            tObject.members[next].name == "@" + tObject.members[static_cast<size_t>(anchor)].name)
          anchor = static_cast<long>(next);
      }
      // With no earlier member, before the file's first one, which must stay to be a neighbour.
      if (anchor == -1 && (removed.empty() || removed.front())) return false;
      groups[anchor].push_back(j);
    }
    // The map orders the groups by t index, so the -1 group comes first. Each group becomes one
    // insertion whose members keep c1's order.
    for (auto& [anchor, members] : groups) {
      std::optional<size_t> after;
      if (anchor >= 0) after = static_cast<size_t>(anchor);
      if (!insert(tObject, o1, after, members)) return false;
    }
    return true;
  }

  std::optional<std::string> apply() {
    // Edits are sorted by position; the sort is stable, so edits with the same span keep the order
    // in which they were made.
    std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) {
      return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    std::string out;
    size_t at = 0;
    for (const auto& e : edits) {
      // Overlapping or out-of-range edits give nothing, and the caller then falls back. Example:
      // edits [5,9) and [7,7) fail because 7 is less than 9.
      if (e.start < at || e.end < e.start || e.end > t.size()) return std::nullopt;
      out.append(t.substr(at, e.start - at));
      out += e.text;
      at = e.end;
    }
    out.append(t.substr(at));
    return out;
  }
};

// Moves `i` past a double-quoted text starting at it (backslash escapes skipped); false when no
// quote starts there or it is never closed.
static bool skipQuoted(std::string_view s, size_t& i) {
  if (i >= s.size() || s[i] != '"') return false;
  for (++i; i < s.size(); ++i) {
    // A backslash skips the character after it, so `\"` never closes the text.
    if (s[i] == '\\') ++i;
    else if (s[i] == '"') {
      ++i;
      return true;
    }
  }
  return false;
}

// ---- JSON ----

struct JsonScan {
  // Scans JSON for spans only: it records object members and their values' byte ranges, and
  // decodes nothing but member names.
  std::string_view s;
  size_t i = 0;

  void space() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  }
  bool string() { return skipQuoted(s, i); }
  bool value(SpliceNode& out, int depth) {
    if (depth > kMaxDepth) return false;
    space();
    if (i >= s.size()) return false;
    // The start is recorded after leading white space, so a value's span begins at its first
    // character.
    out.start = i;
    if (s[i] == '{') {
      out.object = true;
      ++i;
      space();
      // An empty object ends at once, with no members.
      if (i < s.size() && s[i] == '}') {
        out.end = ++i;
        return true;
      }
      while (true) {
        space();
        SpliceMember m;
        m.start = i;
        // Member names must be quoted; a trailing comma as in `{"a":1,}` fails here because '}' is
        // not a string.
        if (!string()) return false;
        std::string_view raw = s.substr(m.start, i - m.start);
        // A name without a backslash is taken as written between its quotes; an escaped name is
        // decoded through readJson, and a decoding error fails the scan.
        if (raw.find('\\') == std::string_view::npos) {
          m.name = std::string(raw.substr(1, raw.size() - 2));
        } else {
          try {
            m.name = readJson(raw).asString();
          } catch (const std::exception&) {
            return false;
          }
        }
        space();
        if (i >= s.size() || s[i] != ':') return false;
        ++i;
        m.value.emplace_back();
        if (!value(m.value[0], depth + 1)) return false;
        // A member ends where its value ends, so the comma after it stays outside its span.
        m.end = m.value[0].end;
        out.members.push_back(std::move(m));
        space();
        if (i < s.size() && s[i] == ',') {
          ++i;
          continue;
        }
        if (i < s.size() && s[i] == '}') {
          out.end = ++i;
          return true;
        }
        return false;
      }
    }
    if (s[i] == '"') {
      if (!string()) return false;
      out.end = i;
      return true;
    }
    // Arrays are one opaque span found by counting both bracket kinds while skipping strings; e.g.
    // `[1,{"a":2}]` goes to depths 1, 2, 1 and then 0. The --i undoes the string skip's step past
    // the quote, because the loop's ++i follows.
    if (s[i] == '[') {
      int nesting = 0;
      for (; i < s.size(); ++i) {
        if (s[i] == '"') {
          if (!string()) return false;
          --i;
        } else if (s[i] == '[' || s[i] == '{') {
          ++nesting;
        } else if (s[i] == ']' || s[i] == '}') {
          if (--nesting == 0) {
            out.end = ++i;
            return true;
          }
        }
      }
      return false;
    }
    // Numbers, true, false and null are read as a run up to a delimiter or white space; an empty
    // run, such as a value position holding ',', fails.
    while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != ' ' && s[i] != '\t' &&
           s[i] != '\n' && s[i] != '\r')
      ++i;
    out.end = i;
    return out.end > out.start;
  }
};

// ---- XML ----

std::string_view xmlName(std::string_view s, size_t i) {
  // Stops at white space, '>' or '/'; e.g. `<string name=` gives "string" and `<br/>` gives "br".
  size_t start = i;
  while (i < s.size() && !spaceOrTab(s[i]) && s[i] != '\n' && s[i] != '\r' && s[i] != '>' && s[i] != '/') ++i;
  return s.substr(start, i - start);
}

// The end of a markup construct that starts at `i` ("<!--", "<![CDATA[", "<?", "<!DOCTYPE"), or npos.
size_t skipSpecial(std::string_view s, size_t i) {
  auto past = [&](std::string_view close) {
    size_t at = s.find(close, i);
    return at == std::string_view::npos ? at : at + close.size();
  };
  if (s.compare(i, 4, "<!--") == 0) return past("-->");
  if (s.compare(i, 9, "<![CDATA[") == 0) return past("]]>");
  if (s.compare(i, 2, "<?") == 0) return past("?>");
  // Inside a DOCTYPE, brackets are counted so that a '>' within an internal subset [...] does not
  // end it.
  if (s.compare(i, 2, "<!") == 0) {
    int bracket = 0;
    for (size_t j = i; j < s.size(); ++j) {
      if (s[j] == '[') ++bracket;
      else if (s[j] == ']') --bracket;
      else if (s[j] == '>' && bracket <= 0) return j + 1;
    }
    return std::string_view::npos;
  }
  return std::string_view::npos;
}

// start is at '<' and end is past the end tag. contentStart is past the start tag and contentEnd
// is at the end tag's '<'. For a self-closing element, both content bounds equal end.
struct XmlElement {
  std::string name;
  std::string_view startTag;
  size_t start = 0, contentStart = 0, contentEnd = 0, end = 0;
  bool selfClosing = false;
};

// The end of the tag opening at `i` ('>' included), minding quoted attribute values.
size_t tagEnd(std::string_view s, size_t i) {
  // A '>' inside a single- or double-quoted attribute value does not end the tag.
  char quote = 0;
  for (; i < s.size(); ++i) {
    if (quote) {
      if (s[i] == quote) quote = 0;
    } else if (s[i] == '"' || s[i] == '\'') {
      quote = s[i];
    } else if (s[i] == '>') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

std::optional<XmlElement> scanElement(std::string_view s, size_t i) {
  XmlElement e;
  e.start = i;
  e.name = std::string(xmlName(s, i + 1));
  if (e.name.empty()) return std::nullopt;
  size_t end = tagEnd(s, i);
  if (end == std::string_view::npos) return std::nullopt;
  e.startTag = s.substr(i, end - i);
  e.contentStart = end;
  // The character before '>' is '/' only in a self-closing tag such as `<item/>`.
  if (s[end - 2] == '/') {
    e.selfClosing = true;
    e.contentEnd = e.end = end;
    return e;
  }
  // End tags are matched by count, not by name, while comments, CDATA and processing instructions
  // are skipped. Example: `<a><b/><c>x</c></a>` gives depth 1, then 1, 2, 1 and finally 0 at </a>.
  int depth = 1;
  size_t j = end;
  while (j < s.size()) {
    size_t lt = s.find('<', j);
    if (lt == std::string_view::npos) return std::nullopt;
    if (s.compare(lt, 2, "<!") == 0 || s.compare(lt, 2, "<?") == 0) {
      j = skipSpecial(s, lt);
      if (j == std::string_view::npos) return std::nullopt;
      continue;
    }
    size_t close = tagEnd(s, lt);
    if (close == std::string_view::npos) return std::nullopt;
    if (s[lt + 1] == '/') {
      if (--depth == 0) {
        e.contentEnd = lt;
        e.end = close;
        return e;
      }
    } else if (s[close - 2] != '/') {
      ++depth;
    }
    j = close;
  }
  return std::nullopt;
}

// The root element, after the declaration, comments, processing instructions and DOCTYPE.
std::optional<XmlElement> documentElement(std::string_view s) {
  // Everything before the first element that is not a "<?" or "<!" construct is skipped.
  size_t i = 0;
  while (true) {
    size_t lt = s.find('<', i);
    if (lt == std::string_view::npos) return std::nullopt;
    if (s.compare(lt, 2, "<?") != 0 && s.compare(lt, 2, "<!") != 0) return scanElement(s, lt);
    i = skipSpecial(s, lt);
    if (i == std::string_view::npos) return std::nullopt;
  }
}

// The value of attribute `name` in a start tag, as written.
std::optional<std::string> attributeOf(std::string_view tag, std::string_view name) {
  // The search starts at the first space, past the element name, and walks name="value" pairs. The
  // value is returned raw, with entities undecoded. Example: looking up translatable in `<string
  // name="a" translatable="false">` passes name and returns false.
  size_t i = tag.find(' ');
  while (i != std::string_view::npos && i < tag.size()) {
    while (i < tag.size() && (spaceOrTab(tag[i]) || tag[i] == '\n' || tag[i] == '\r')) ++i;
    size_t eq = tag.find('=', i);
    // A tag remainder with no '=' holds no further attributes.
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view attr = tag.substr(i, eq - i);
    while (!attr.empty() && (spaceOrTab(attr.back()) || attr.back() == '\n')) attr.remove_suffix(1);
    size_t q = eq + 1;
    while (q < tag.size() && (spaceOrTab(tag[q]) || tag[q] == '\n')) ++q;
    if (q >= tag.size() || (tag[q] != '"' && tag[q] != '\'')) return std::nullopt;
    size_t close = tag.find(tag[q], q + 1);
    if (close == std::string_view::npos) return std::nullopt;
    if (attr == name) return std::string(tag.substr(q + 1, close - q - 1));
    i = close + 1;
  }
  return std::nullopt;
}

// The children of an element as members: `memberOf` names a child element (false: not a member)
// and reads its value. The comments above a member since the element before it, and one after
// it on its line, belong to it.
template <class MemberOf>
bool xmlMembers(std::string_view s, const XmlElement& parent, SpliceNode& out, MemberOf memberOf) {
  // Walks the parent's content construct by construct. It returns false only when a nested
  // construct cannot be scanned; elements that memberOf declines are simply not members.
  size_t i = parent.contentStart;
  std::optional<size_t> pendingComment;  // start of the comment right above the next element
  SpliceMember* previous = nullptr;
  size_t previousEnd = 0;
  while (i < parent.contentEnd) {
    size_t lt = s.find('<', i);
    if (lt == std::string_view::npos || lt >= parent.contentEnd) break;
    std::string_view gap = s.substr(i, lt - i);
    // Text other than white space between constructs breaks every link between comments and
    // elements.
    bool blankGap = std::all_of(gap.begin(), gap.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
    if (!blankGap) {
      pendingComment.reset();
      previous = nullptr;
    }
    if (s.compare(lt, 4, "<!--") == 0) {
      size_t end = skipSpecial(s, lt);
      if (end == std::string_view::npos) return false;
      // A comment that follows a member directly, on the same line, extends that member's end, so
      // it moves or leaves with it.
      if (previous && previousEnd == i && blankGap && gap.find('\n') == std::string_view::npos) {
        previous->end = end;  // on the line of the element before it
      } else if (!pendingComment) {
        // Only the first of several comments above an element is kept, so the member starts at the
        // topmost one.
        pendingComment = lt;  // the first of the comments above the next element
      }
      previous = nullptr;
      previousEnd = end;
      i = end;
      continue;
    }
    // Other markup between comments and an element detaches those comments.
    if (s.compare(lt, 2, "<!") == 0 || s.compare(lt, 2, "<?") == 0) {
      size_t end = skipSpecial(s, lt);
      if (end == std::string_view::npos) return false;
      pendingComment.reset();
      previous = nullptr;
      i = end;
      continue;
    }
    auto e = scanElement(s, lt);
    if (!e) return false;
    // The comments above an element, up to the one before it, belong to it as they do when read.
    std::optional<size_t> comment;
    if (pendingComment && blankGap) comment = pendingComment;
    pendingComment.reset();
    SpliceMember m;
    if (memberOf(*e, m)) {
      // A start of 0 means memberOf left it unset, because no member can begin at offset 0 inside
      // a parent; plist values set it to their key.
      if (m.start == 0) m.start = e->start;
      if (comment && *comment < m.start) m.start = *comment;
      m.end = e->end;
      out.members.push_back(std::move(m));
      // The pointer is taken after the push_back and replaced before the next one, so growth of
      // members never leaves it pointing at a moved element.
      previous = &out.members.back();
    } else {
      previous = nullptr;
    }
    previousEnd = e->end;
    i = e->end;
  }
  return true;
}

// A plural item becomes a member named by its quantity attribute, such as "one" or "other", whose
// value is its content span. Items without content or without a quantity are not members.
bool androidItem(std::string_view, const XmlElement& e, SpliceMember& m) {
  if (e.name != "item" || e.selfClosing) return false;
  auto quantity = attributeOf(e.startTag, "quantity");
  if (!quantity) return false;
  m.name = *quantity;
  m.value.push_back(SpliceNode{false, e.contentStart, e.contentEnd, {}});
  return true;
}

// ---- plist ----

std::string xmlUnescape(std::string_view s) {
  // Only the five predefined entities are decoded. Example: "a&amp;b" gives "a&b", while "&#38;"
  // is kept as written.
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    static const std::pair<std::string_view, char> entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    bool done = false;
    for (const auto& [name, c] : entities)
      if (s.compare(i, name.size(), name) == 0) {
        out += c;
        i += name.size() - 1;
        done = true;
        break;
      }
    if (!done) out += s[i];
  }
  return out;
}

// Pairs each <key> with the element after it into one member spanning both. Two keys in a row, a
// value with no key before it, or a key left without a value at the end fail the read.
bool plistDict(std::string_view s, const XmlElement& dict, SpliceNode& out, int depth) {
  if (depth > kMaxDepth) return false;
  out.object = true;
  out.start = dict.start;
  out.end = dict.end;
  if (dict.selfClosing) return true;
  std::optional<SpliceMember> open;  // a <key> waiting for its value
  bool ok = true;
  bool scanned = xmlMembers(s, dict, out, [&](const XmlElement& e, SpliceMember& m) {
    if (e.name == "key") {
      if (open) ok = false;
      open = SpliceMember{};
      open->name = xmlUnescape(s.substr(e.contentStart, e.contentEnd - e.contentStart));
      open->start = e.start;
      return false;
    }
    if (!open) {
      ok = false;
      return false;
    }
    m.name = open->name;
    SpliceNode value;
    // A nested dict becomes an object node for recursion. A string's value is its content; any
    // other value, such as <true/> or <integer>, is its whole element.
    if (e.name == "dict") {
      if (!plistDict(s, e, value, depth + 1)) ok = false;
    } else if (e.name == "string" && !e.selfClosing) {
      value = SpliceNode{false, e.contentStart, e.contentEnd, {}};
    } else {
      value = SpliceNode{false, e.start, e.end, {}};
    }
    m.value.push_back(std::move(value));
    m.start = open->start;  // the member starts at its key
    open.reset();
    return true;
  });
  if (!scanned || !ok || open) return false;
  return true;
}

// ---- .strings ----

struct StringsScan {
  // Scanner state for .strings text, where i is the read position shared by the helpers below.
  std::string_view s;
  size_t i = 0;

  // Skips white space and comments; the start of the last comment, when one directly precedes the
  // next token (nothing but one line break between).
  std::optional<size_t> trivia() {
    std::optional<size_t> comment;
    size_t lastCommentEnd = std::string_view::npos;
    while (i < s.size()) {
      char c = s[i];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++i;
        continue;
      }
      if (s.compare(i, 2, "/*") == 0) {
        size_t end = s.find("*/", i + 2);
        if (end == std::string_view::npos) return std::nullopt;
        comment = i;
        i = end + 2;
        lastCommentEnd = i;
        continue;
      }
      if (s.compare(i, 2, "//") == 0) {
        size_t end = s.find('\n', i);
        comment = i;
        i = end == std::string_view::npos ? s.size() : end;
        lastCommentEnd = i;
        continue;
      }
      break;
    }
    if (!comment || lastCommentEnd == std::string_view::npos) return std::nullopt;
    std::string_view gap = s.substr(lastCommentEnd, i - lastCommentEnd);
    if (std::count(gap.begin(), gap.end(), '\n') > 1) return std::nullopt;
    if (!onlySpaceBetween(s, lineStart(s, *comment), *comment)) return std::nullopt;
    return comment;
  }
  bool quoted() { return skipQuoted(s, i); }
  // Skips line breaks as well, so a key, '=', the value and ';' may sit on different lines.
  void inlineSpace() {
    while (i < s.size()) {
      if (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r') ++i;
      else break;
    }
  }
};

}  // namespace

std::optional<std::string> spliceEdits(std::string_view original, std::string_view before, std::string_view after,
                                       const SpliceReader& read, SpliceStyle style) {
  // All three texts must read, and each root must be an object, before any comparison runs.
  auto t = read(original), c0 = read(before), c1 = read(after);
  if (!t || !c0 || !c1 || !t->object || !c0->object || !c1->object) return std::nullopt;
  Splicer splicer{original, before, after, style, {}};
  if (!splicer.diff(*t, *c0, *c1, 0)) return std::nullopt;
  return splicer.apply();
}

// The whole text must be one value, followed only by white space.
std::optional<SpliceNode> jsonSpliceTree(std::string_view text) {
  JsonScan scan{text, 0};
  SpliceNode root;
  if (!scan.value(root, 0)) return std::nullopt;
  scan.space();
  if (scan.i != text.size()) return std::nullopt;
  return root;
}

std::optional<SpliceNode> androidSpliceTree(std::string_view s) {
  auto root = documentElement(s);
  if (!root || root->name != "resources") return std::nullopt;
  // The member names below join the element name and its name attribute, so `<string name="hi">`
  // is "string/hi" and a string and a plurals with the same name stay apart. Elements without a
  // name attribute are not members and stay untouched.
  SpliceNode out{true, root->start, root->end, {}};
  if (root->selfClosing) return out;
  bool ok = true;
  if (!xmlMembers(s, *root, out, [&](const XmlElement& e, SpliceMember& m) {
        auto name = attributeOf(e.startTag, "name");
        if (!name) return false;
        m.name = e.name + "/" + *name;
        // A plurals element becomes an object of its items by quantity, so that the comparison can
        // recurse into single items.
        if (e.name == "plurals" && !e.selfClosing) {
          SpliceNode items{true, e.start, e.end, {}};
          if (!xmlMembers(s, e, items, [&](const XmlElement& item, SpliceMember& im) { return androidItem(s, item, im); }))
            ok = false;
          m.value.push_back(std::move(items));
        } else if (e.selfClosing) {
          m.value.push_back(SpliceNode{false, e.start, e.end, {}});
        } else {
          m.value.push_back(SpliceNode{false, e.contentStart, e.contentEnd, {}});
        }
        return true;
      }) ||
      !ok)
    return std::nullopt;
  return out;
}

std::optional<SpliceNode> plistSpliceTree(std::string_view s) {
  auto plist = documentElement(s);
  // Only the first element inside <plist>, after any comments, is read, and it must be a <dict>.
  if (!plist || plist->name != "plist" || plist->selfClosing) return std::nullopt;
  size_t j = plist->contentStart;
  while (true) {
    size_t d = s.find('<', j);
    if (d == std::string_view::npos || d >= plist->contentEnd) return std::nullopt;
    if (s.compare(d, 4, "<!--") == 0) {
      j = skipSpecial(s, d);
      if (j == std::string_view::npos) return std::nullopt;
      continue;
    }
    auto dict = scanElement(s, d);
    if (!dict || dict->name != "dict") return std::nullopt;
    SpliceNode out;
    if (!plistDict(s, *dict, out, 0)) return std::nullopt;
    return out;
  }
}

std::optional<SpliceNode> stringsSpliceTree(std::string_view s) {
  StringsScan scan{s, 0};
  // The root spans the whole text. Keys are quoted, and then unescaped, or are a bare run of
  // letters, digits, '_', '.' and '-'. Example: `"greeting" = "Hi";` gives the name greeting and
  // the value span `"Hi"` with its quotes.
  SpliceNode root{true, 0, s.size(), {}};
  while (true) {
    std::optional<size_t> comment = scan.trivia();
    if (scan.i >= s.size()) break;
    size_t start = scan.i;
    SpliceMember m;
    if (s[scan.i] == '"') {
      if (!scan.quoted()) return std::nullopt;
      m.name = unescapeStringsText(s.substr(start + 1, scan.i - start - 2));
    } else {
      while (scan.i < s.size() && (std::isalnum(static_cast<unsigned char>(s[scan.i])) || s[scan.i] == '_' ||
                                   s[scan.i] == '.' || s[scan.i] == '-'))
        ++scan.i;
      if (scan.i == start) return std::nullopt;
      m.name = std::string(s.substr(start, scan.i - start));
    }
    scan.inlineSpace();
    if (scan.i >= s.size() || s[scan.i] != '=') return std::nullopt;
    ++scan.i;
    scan.inlineSpace();
    size_t valueStart = scan.i;
    if (!scan.quoted()) return std::nullopt;
    size_t valueEnd = scan.i;
    scan.inlineSpace();
    if (scan.i >= s.size() || s[scan.i] != ';') return std::nullopt;
    ++scan.i;
    // A comment attached by trivia becomes part of the member, so it moves or leaves with its
    // entry.
    m.start = comment ? *comment : start;
    m.end = scan.i;
    m.value.push_back(SpliceNode{false, valueStart, valueEnd, {}});
    root.members.push_back(std::move(m));
  }
  return root;
}

WrittenText writeOver(std::string_view original, const std::string& after,
                      const std::function<std::string(std::string_view)>& rewrite, const SpliceReader& read,
                      SpliceStyle style, const std::function<std::string(std::string_view)>& rewriteOriginal) {
  // The commit puts the byte-order mark and CR LF line ends back, as it does for any text.
  std::string t = crlfToLf(stripBom(original));
  // before is the original's standard writing, taken from the cached rewriteOriginal when one is
  // given.
  std::string before;
  try {
    before = rewriteOriginal ? rewriteOriginal(t) : rewrite(t);
  } catch (const std::exception&) {
    return {after, "its earlier text no longer reads as it did"};
  }
  // When the new writing equals the original's own standard writing, nothing changed in meaning
  // and the original text is kept as it is.
  if (before == after) return {t, std::nullopt, true};
  // An original already in the standard layout gains nothing from splicing.
  if (t == before) return {after, std::nullopt};
  auto spliced = spliceEdits(t, before, after, read, style);
  if (!spliced) return {after, "the edit could not be placed in the file's own layout"};
  try {
    // The spliced text is kept only if reading and rewriting it gives exactly the new writing; a
    // throw counts as a mismatch.
    if (rewrite(*spliced) == after) return {std::move(*spliced), std::nullopt, true};
  } catch (const std::exception&) {
  }
  return {after, "the edit in the file's own layout would not read back as meant"};
}

WrittenText writeLocaleFile(const FormatAdapter& adapter, const std::string& format, const LocaleFile& file,
                            std::string_view fileName) {
  // The standard writing is always produced; every path below either returns it or uses it as the
  // target of the splice.
  std::string after = adapter.serialize(file);
  if (!file.source.text) return {std::move(after), std::nullopt};
  SpliceReader read;
  SpliceStyle style = SpliceStyle::Lines;
  // Only these exact format names are spliced; the "+escaping" and "+dialect" variants, xcstrings
  // and non-.strings Apple files go to the final branch and get the standard writing with no
  // reason.
  if (format == "arb" || format == "i18next-json") {
    read = jsonSpliceTree;
    style = SpliceStyle::Json;
  } else if (format == "android-xml") {
    // The writer returns text in a declared encoding other than UTF-8; only UTF-8 is spliced.
    if (file.encoding) return {std::move(after), "it is not written in UTF-8"};
    read = androidSpliceTree;
  } else if (format == "ios-strings" && endsWith(fileName, ".strings")) {
    read = stringsSpliceTree;
  } else {
    return {std::move(after), std::nullopt};
  }
  // The last text read is kept as read: when it is the one written, it is also the read-back.
  std::optional<LocaleFile> lastRead;
  // Reads a text and writes it in the standard way with the file's locale and encoding swapped in,
  // so that those fields never make it differ from after. The parsed values are put back before
  // the read is kept. lastRead is cleared first so that a throwing parse leaves none.
  auto rewrite = [&](std::string_view text) {
    lastRead.reset();
    LocaleFile m = adapter.parse(text, fileName);
    std::string locale = std::exchange(m.locale, file.locale);
    std::optional<std::string> encoding = std::exchange(m.encoding, file.encoding);
    std::string out = adapter.serialize(m);
    m.locale = std::move(locale);
    m.encoding = std::move(encoding);
    lastRead = std::move(m);
    return out;
  };
  // The original's writing is the same for every save of this text under the same key.
  StandardWritingCache* cache = file.source.standardWriting.get();
  StandardWritingCache::Key key{&adapter, std::string(fileName), file.locale, file.encoding};
  // A cache hit clears lastRead, since no read took place, and that leaves no read-back to hand
  // on.
  auto rewriteOriginal = [&](std::string_view text) {
    if (auto known = cache->find(key)) {
      lastRead.reset();
      return *known;
    }
    std::string out = rewrite(text);
    cache->store(key, std::make_shared<const std::string>(out));
    return out;
  };
  // Without a cache, writeOver rewrites the original through rewrite itself.
  WrittenText written = cache ? writeOver(*file.source.text, after, rewrite, read, style, rewriteOriginal)
                              : writeOver(*file.source.text, after, rewrite, read, style);
  // Only when the written text was itself rewritten and checked does the last read match it.
  if (written.rewritten) written.readBack = std::move(lastRead);
  return written;
}

// Example: ("en.arb", "it is not written in UTF-8") gives "Rewrote en.arb in the standard layout:
// it is not written in UTF-8."
std::string spliceFallbackWarning(std::string_view fileName, std::string_view reason) {
  return "Rewrote " + std::string(fileName) + " in the standard layout: " + std::string(reason) + ".";
}

}  // namespace quillet
