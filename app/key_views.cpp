/*
 * Turns a loaded project into what the key list and key panel show. Keys are filtered by text,
 * unused, stale, issue and missing-in-locale sources. Key names are folded into a tree on '.', '_'
 * and a top-level camelCase break, and that tree is walked into display rows with counts and worst
 * severity per group. Each key's JSON panel carries its kind, budget, per-locale rows, issue
 * labels, inline fixes and stamp badges. Multi-origin projects group rows first by package,
 * ordered by a label derived from each origin path.
 */
#include "app/key_views.hpp"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "checks/budget.hpp"
#include "checks/repair.hpp"
#include "core/locale.hpp"
#include "core/message.hpp"
#include "core/placeholders.hpp"
#include "core/plurals.hpp"
#include "core/profile.hpp"
#include "core/text.hpp"
#include "project/paths.hpp"

namespace quillet::app {
namespace {

// Only ASCII A–Z are folded; bytes of multi-byte UTF-8 sequences pass unchanged, so matching
// ignores case for ASCII letters only.
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = asciiLower(c);
  return out;
}

bool containsFolded(std::string_view text, const std::string& foldedQuery) {
  // The query must already be lowered, since only the text side is folded per character. An empty
  // query matches every text.
  if (foldedQuery.empty()) return true;
  if (text.size() < foldedQuery.size()) return false;
  auto it = std::search(text.begin(), text.end(), foldedQuery.begin(), foldedQuery.end(),
                        [](char a, char b) { return asciiLower(a) == b; });
  return it != text.end();
}

// Case-aware collation that agrees with plain order on ASCII letters of one case: letters compare
// without case first, then by code units.
bool collateLess(const std::string& a, const std::string& b) {
  // Example: "apple" and "Banana" compare as "apple" < "banana". "Key" and "key" fold equal, so
  // they fall back to code-unit order, which puts "Key" first.
  const std::string la = lowerAscii(a), lb = lowerAscii(b);
  if (la != lb) return utf16Less(la, lb);
  return utf16Less(a, b);
}

bool keyTextMatches(const Project& project, const std::string& key, const std::string& foldedQuery) {
  // A key matches when its name, any locale's scalar text or any plural form of it contains the
  // query.
  if (containsFolded(key, foldedQuery)) return true;
  for (const auto& [locale, file] : project.files) {
    if (const std::string* v = file.entries.find(key); v && containsFolded(*v, foldedQuery)) return true;
    if (file.plurals)
      if (const PluralForms* forms = file.plurals->find(key))
        for (const auto& [q, text] : *forms)
          if (containsFolded(text, foldedQuery)) return true;
  }
  return false;
}

const LocaleFile* baseFile(const Project& project) { return project.files.find(project.baseLocale); }

// The origin a merged key belongs to: its recorded origin, else the smallest origin path.
std::string originOfKey(const Project& project, const std::string& key, const std::vector<std::string>& origins) {
  // With no recorded origin, the lexicographically smallest origin is used. An empty origin list
  // gives the empty string.
  if (const std::string* o = project.keyOriginPath.find(key)) return *o;
  return origins.empty() ? std::string() : *std::min_element(origins.begin(), origins.end());
}

std::vector<std::string> allOrigins(const Project& project) {
  // Origins come from every locale's per-origin files plus every prefixed origin. The set removes
  // duplicates and returns them sorted.
  std::set<std::string> seen;
  for (const auto& [locale, byOrigin] : project.filesByOrigin)
    for (const auto& [origin, path] : byOrigin) seen.insert(origin);
  for (const auto& [origin, prefix] : project.originPrefixes) seen.insert(origin);
  return {seen.begin(), seen.end()};
}

std::vector<std::string> splitPath(std::string_view path) {
  std::vector<std::string> out;
  for (std::string_view seg : pathSegments(path)) out.emplace_back(seg);
  return out;
}

// Tree building over keys[idx] with the prefix length.
struct Split {
  std::string head;
  bool splits = false;
  std::string sep;
};

// Splits at the first '.' or '_' and keeps which one was found. At the top level only, a
// lowercase-to-uppercase change also splits, with no separator. Example: "homeTitle" at the top
// gives head "home" and separator "", while "home.title" gives "home" and ".".
Split splitRest(std::string_view rest, bool top) {
  const size_t dot = rest.find_first_of("._");
  if (dot != std::string_view::npos) return {std::string(rest.substr(0, dot)), true, std::string(1, rest[dot])};
  if (top)
    for (size_t i = 1; i < rest.size(); ++i)
      if (rest[i] >= 'A' && rest[i] <= 'Z' && rest[i - 1] >= 'a' && rest[i - 1] <= 'z')
        return {std::string(rest.substr(0, i)), true, ""};
  return {std::string(rest), false, ""};
}

std::vector<KeyTreeNode> buildLevel(const std::vector<std::string>& keys, const std::vector<size_t>& members,
                                    const std::string& prefix, bool top) {
  // For each head, keys that end there (`plain`) are kept apart from keys that continue past it
  // (`splitting`).
  struct Head {
    std::vector<size_t> plain;
    std::vector<size_t> splitting;
    std::optional<std::string> sep;
  };
  std::map<std::string, Head> heads;
  for (size_t idx : members) {
    std::string_view rest = std::string_view(keys[idx]).substr(prefix.size());
    Split s = splitRest(rest, top);
    Head& h = heads[s.head];
    if (s.splits) {
      h.splitting.push_back(idx);
      // The first separator seen under a head is the one used to build that head's group.
      if (!h.sep) h.sep = s.sep;
    } else {
      h.plain.push_back(idx);
    }
  }
  std::vector<std::string> order;
  order.reserve(heads.size());
  for (const auto& [name, h] : heads) order.push_back(name);
  // `std::map` already orders heads by bytes. The stable sort re-orders them by the case-folded
  // collation and keeps byte order among ties.
  std::stable_sort(order.begin(), order.end(), collateLess);

  std::vector<KeyTreeNode> out;
  for (const std::string& name : order) {
    Head& h = heads[name];
    // Under each head, keys that end there come first in UTF-16 order, then the single key or
    // group that continues.
    std::sort(h.plain.begin(), h.plain.end(), [&](size_t a, size_t b) { return utf16Less(keys[a], keys[b]); });
    for (size_t idx : h.plain) {
      KeyTreeNode leaf;
      leaf.name = keys[idx].substr(prefix.size());
      leaf.key = idx;
      out.push_back(std::move(leaf));
    }
    // A head with only one continuing key becomes a leaf with its full remaining name instead of a
    // one-child group. Example: "a.b" alone under "a" shows as the leaf "a.b".
    if (h.splitting.size() == 1) {
      KeyTreeNode leaf;
      leaf.name = keys[h.splitting[0]].substr(prefix.size());
      leaf.key = h.splitting[0];
      out.push_back(std::move(leaf));
    } else if (h.splitting.size() > 1) {
      const std::string sep = h.sep.value_or("");
      std::vector<KeyTreeNode> inner = buildLevel(keys, h.splitting, prefix + name + sep, false);
      KeyTreeNode group;
      group.group = true;
      // A group whose only child is itself a group is merged into one row. Example: keys "a.b.c"
      // and "a.b.d" give one group "a.b" holding leaves "c" and "d", instead of "a" holding "b".
      if (inner.size() == 1 && inner[0].group) {
        group.name = name + sep + inner[0].name;
        group.children = std::move(inner[0].children);
      } else {
        group.name = name;
        group.children = std::move(inner);
      }
      // The path is the full key prefix the group covers; `Walker` turns it into the row's group
      // id.
      group.path = prefix + group.name;
      out.push_back(std::move(group));
    }
  }
  return out;
}

// Emits rows depth-first. Leaves hidden by the visibility mask are skipped, a group with no
// visible key below it is dropped, and a collapsed group keeps its row but hides its children.
struct Walker {
  const std::vector<std::string>& keys;       // the names the tree's indexes refer to
  const std::vector<char>& visible;           // by index
  const std::set<std::string>& collapsed;
  std::string groupPrefix;                    // "" or "package:{origin}/"
  const std::vector<std::string>* fullNames;  // key rows carry these names when set
  const std::unordered_map<std::string, std::string>* severities;
  std::vector<DisplayRow>& out;

  // In package trees the tree indexes prefix-stripped names while rows must carry full keys, so
  // `fullNames` maps an index back to the full key.
  const std::string& nameOf(size_t key) const { return fullNames ? (*fullNames)[key] : keys[key]; }
  std::string severityOf(const std::string& key) const {
    if (!severities) return {};
    auto it = severities->find(key);
    return it == severities->end() ? std::string() : it->second;
  }
  // Visible keys below the node and the worst severity among them.
  size_t count(const KeyTreeNode& n, std::string& worst) const {
    if (!n.group) {
      if (!visible[n.key]) return 0;
      if (worst != "error") {
        std::string s = severityOf(nameOf(n.key));
        // Once `worst` is "error", further lookups stop. Otherwise the first non-empty severity
        // met is kept, even when it is not "warning". Example: leaves "warning" then "info" leave
        // `worst` as "warning".
        if (!s.empty()) worst = s == "error" || worst.empty() ? s : worst;
      }
      return 1;
    }
    size_t c = 0;
    for (const auto& child : n.children) c += count(child, worst);
    return c;
  }
  void walk(const std::vector<KeyTreeNode>& nodes, int depth) {
    for (const auto& n : nodes) {
      if (!n.group) {
        if (!visible[n.key]) continue;
        DisplayRow row;
        row.keyName = nameOf(n.key);
        row.severity = severityOf(row.keyName);
        row.id = "k:" + row.keyName;
        row.depth = depth;
        row.label = n.name;
        out.push_back(std::move(row));
        continue;
      }
      std::string worst;
      // Counting walks the whole subtree for each group row, so nested groups are recounted at
      // each level.
      const size_t inScope = count(n, worst);
      if (inScope == 0) continue;
      DisplayRow row;
      row.severity = worst;
      row.group = true;
      row.groupId = groupPrefix + n.path;
      row.id = "s:" + row.groupId;
      row.depth = depth;
      row.label = n.name;
      row.keysInScope = inScope;
      // Collapse state is keyed by the row id, "s:" plus the group id, so one set serves both
      // plain and package trees.
      row.collapsed = collapsed.contains(row.id);
      const bool open = !row.collapsed;
      out.push_back(std::move(row));
      if (open) walk(n.children, depth + 1);
    }
  }
};

bool isRtlLocale(std::string_view locale) {
  // The language is the part before the first '-' or '_', compared without ASCII case. Example:
  // "AR_eg" gives "ar", which is in the right-to-left set.
  std::string lang = lowerAscii(locale.substr(0, locale.find_first_of("-_")));
  static const std::set<std::string> rtl = {"ar", "he", "iw", "fa", "ur", "ps", "yi", "dv", "ckb", "sd", "ug"};
  return rtl.contains(lang);
}

// An entry kept verbatim, as the read-only "Unsupported entry" section shows it: why it cannot be
// edited, its format string, and each variable's forms when the file names several.
JsonValue unsupportedEntry(const KeyMetadata& meta) {
  JsonObject o;
  const JsonValue* vars = meta.find("x-ios-plural-variables");
  // Several format variables are recognised by the variables metadata being a string, and that
  // string is itself parsed as JSON below.
  const bool severalVariables = vars && vars->isString();
  o.set("message", severalVariables ? "Quillet can't edit entries with more than one format variable. Edit this one in Xcode."
                                    : "This entry holds parts Quillet can't edit, such as both width and device variants, "
                                      "or a value that is not text. Edit this one in Xcode.");
  if (const JsonValue* f = meta.find("x-ios-plural-format"); f && f->isString()) o.set("format", f->asString());
  JsonArray variables;
  if (severalVariables) try {
      const JsonValue list = readJson(vars->asString());
      if (list.isArray())
        for (const JsonValue& v : list.asArray()) {
          const JsonValue* name = v.isObject() ? v.asObject().find("name") : nullptr;
          const JsonValue* forms = v.isObject() ? v.asObject().find("forms") : nullptr;
          // Entries without a string name are skipped, and form values that are not strings are
          // dropped.
          if (!name || !name->isString()) continue;
          JsonObject out;
          out.set("name", name->asString());
          JsonArray rows;
          if (forms && forms->isObject())
            for (auto&& [q, text] : forms->asObject()) {
              if (!text.isString()) continue;
              JsonObject f;
              f.set("quantity", q);
              f.set("value", text.asString());
              rows.push_back(JsonValue(std::move(f)));
            }
          out.set("forms", JsonValue(std::move(rows)));
          variables.push_back(JsonValue(std::move(out)));
        }
    } catch (const std::exception&) {
      // A list that does not read shows no variables; the entry stays untouched either way.
    }
  o.set("variables", JsonValue(std::move(variables)));
  return JsonValue(std::move(o));
}

std::string selectRawReason(const std::string& reason) {
  if (reason == "is-plural") return "This is a plural message, not a selector";
  if (reason == "multiple-icu") return "Two ICU blocks in one message — can't show branches";
  if (reason == "text-outside-block") return "Placeholder outside the ICU block — can't show branches";
  if (reason == "nested-icu") return "Nested ICU — can't show branches";
  return "Not an ICU message";
}

std::string labelFor(const std::string& code) {
  // Codes with no label return "", and `cellLabels` then shows nothing for them.
  if (code == "missing_key") return "Missing";
  if (code == "untranslated") return "Same";
  if (code == "placeholder_mismatch" || code == "format_placeholder_mismatch") return "Param";
  if (code == "max_length_exceeded") return "Length";
  if (code == "icu_parse_error" || code == "icu_missing_plural_category") return "ICU";
  if (code == "guarded_word_violation") return "Must not change";
  if (code == "malformed_placeholder") return "Malformed";
  return "";
}

const std::string* textOf(const LocaleFile* file, const std::string& key) {
  return file ? file->entries.find(key) : nullptr;
}

// The cell labels of one locale (and form, when given) with the inline fixes they offer.
JsonArray cellLabels(const std::vector<const Issue*>& issues, const std::string& locale, bool isBase,
                     const std::optional<std::string>& quantity, const std::string* value, const std::string* baseValue) {
  JsonArray out;
  bool missing = false;
  for (const Issue* i : issues)
    if (i->locale == locale && i->code == "missing_key" && i->quantity == quantity) missing = true;
  std::set<std::string> shown;
  for (const Issue* i : issues) {
    if (i->locale != locale || i->quantity != quantity) continue;
    std::string label = labelFor(i->code);
    if (label.empty()) continue;
    // The base locale shows only Malformed labels. A plural form shows only Missing, Param and
    // ICU. Each label appears at most once per cell, and the first issue with that label supplies
    // its code and message.
    if (isBase && label != "Malformed") continue;
    if (label == "Same" && missing) continue;
    if (quantity && label != "Missing" && label != "Param" && label != "ICU") continue;
    if (!shown.insert(label).second) continue;
    JsonObject o;
    o.set("label", label);
    o.set("code", i->code);
    o.set("severity", i->severity);
    o.set("message", i->message);
    // Inline fixes are offered only for scalar cells that have a value, and only when the repair
    // actually changes the text.
    if (!quantity && value) {
      if (label == "Param" && baseValue) {
        if (auto fixed = renamePlaceholders(*baseValue, *value); fixed && *fixed != *value) {
          o.set("fixTitle", "Fix placeholder mismatch");
          o.set("fixValue", *fixed);
        }
      } else if (label == "Malformed") {
        std::string fixed = closePlaceholders(*value);
        if (fixed != *value) {
          o.set("fixTitle", "Fix malformed placeholder");
          o.set("fixValue", fixed);
        }
      }
    }
    out.push_back(JsonValue(std::move(o)));
  }
  return out;
}

void setRail(JsonObject& row, const std::vector<const Issue*>& issues, const std::string& locale, bool isBase) {
  if (isBase) {
    row.set("rail", "base");
    return;
  }
  // The rail takes the worst of error and warning among the locale's issues. Its title is the
  // first issue's message, whatever that issue's severity.
  std::string rail = "ok";
  std::string title;
  for (const Issue* i : issues) {
    if (i->locale != locale) continue;
    if (title.empty()) title = i->message;
    if (i->severity == "error") rail = "error";
    else if (i->severity == "warning" && rail != "error") rail = "warning";
  }
  row.set("rail", rail);
  if (!title.empty()) row.set("railTitle", title);
}

}  // namespace

bool isOpaque(const Project& project, const std::string& key) {
  // A key is opaque when any locale's metadata marks it so, not only the base's.
  for (const auto& [locale, file] : project.files)
    if (const KeyMetadata* meta = file.metadata.find(key); meta && pluralKind(meta) == "opaque") return true;
  return false;
}

JsonValue stampBadge(const StampCell& c) {
  const Verdict& v = c.verdict;
  // A current stamp gets no badge (JSON null). "unconfirmed" is labelled Unconfirmed, and every
  // other status is labelled Stale.
  if (v.status == "current") return nullptr;
  JsonObject o;
  o.set("status", v.status);
  o.set("label", v.status == "unconfirmed" ? "Unconfirmed" : "Stale");
  o.set("code", v.status == "unconfirmed" ? "translation_unconfirmed" : "translation_stale");
  o.set("message", stampIssueMessage(c));
  o.set("detail", stampDetailText(c));
  // The base text beside the explanation: what it was confirmed against, and what it is now.
  if (v.previousSource && *v.previousSource != c.sourceValue) o.set("was", *v.previousSource);
  o.set("now", c.sourceValue);
  o.set("nowLabel", v.status == "unconfirmed" ? "Base" : "Now");
  o.set("wholeMessage", c.wholeMessage);
  // The texts the user looks at when accepting: an edit made meanwhile makes the accept a no-op.
  o.set("seenBase", c.sourceValue);
  o.set("seenTranslation", c.targetValue);
  return JsonValue(std::move(o));
}

bool missingInLocale(const Project& project, const std::string& key, const std::string& locale) {
  const LocaleFile* file = project.files.find(locale);
  if (!file) return true;
  const bool holds = file->entries.contains(key) || (file->plurals && file->plurals->contains(key));
  // A locale with a parent that lacks the key entirely counts as present, because it inherits the
  // parent's text.
  if (!holds && parentLocale(project, locale)) return false;  // it inherits
  // For plurals, any empty form, or no forms at all, counts as missing; otherwise an absent or
  // empty scalar does. Example: forms one="" and other="x" count as missing.
  if (file->plurals)
    if (const PluralForms* forms = file->plurals->find(key)) {
      for (const auto& [q, text] : *forms)
        if (text.empty()) return true;
      return forms->empty();
    }
  const std::string* v = file->entries.find(key);
  return !v || v->empty();
}

std::vector<std::string> visibleKeys(const Project& project, const KeyFilters& filters, const FilterSources& sources) {
  // With no filter active, the project's own key order is returned unchanged.
  if (!filters.any()) return project.allKeys;
  const std::string folded = lowerAscii(filters.query);
  std::vector<std::string> out;
  for (const std::string& key : project.allKeys) {
    // The unused and issue filters drop every key while their source is absent. The stale filter
    // instead lets every key through until its source exists.
    if (filters.showOnlyUnused && (!sources.unused || !sources.unused->contains(key))) continue;
    if (filters.showOnlyStale && sources.stale && !sources.stale->contains(key)) continue;
    if (filters.showOnlyIssues && (!sources.issueKeys || !sources.issueKeys->contains(key))) continue;
    // The locale filter never shows opaque keys, even when they are missing there.
    if (filters.localeFilter &&
        (isOpaque(project, key) || !missingInLocale(project, key, *filters.localeFilter)))
      continue;
    if (!filters.query.empty() && !keyTextMatches(project, key, folded)) continue;
    out.push_back(key);
  }
  return out;
}

bool queryNarrows(const std::string& before, const std::string& after) {
  // When this is true, every key the new query matches also matched the old one, so
  // `narrowByQuery` can run over the earlier result. Example: "but" to "Button" narrows, but an
  // empty old query never does.
  return !before.empty() && lowerAscii(after).find(lowerAscii(before)) != std::string::npos;
}

std::vector<std::string> narrowByQuery(const Project& project, const std::vector<std::string>& keys,
                                       const std::string& query) {
  const std::string folded = lowerAscii(query);
  std::vector<std::string> out;
  for (const std::string& key : keys)
    if (keyTextMatches(project, key, folded)) out.push_back(key);
  return out;
}

// Indexes start as every position in `keys`, and the leaves of the returned tree refer to those
// positions.
std::vector<KeyTreeNode> buildKeyTree(const std::vector<std::string>& keys) {
  std::vector<size_t> all(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) all[i] = i;
  return buildLevel(keys, all, "", true);
}

std::string packageLabel(const std::string& originPath) {
  // Derives a short package label from an origin path according to the file type. An empty path
  // gives "(root)".
  const std::vector<std::string> seg = splitPath(originPath);
  if (seg.empty()) return originPath.empty() ? "(root)" : originPath;
  const std::string& last = seg.back();
  const size_t dot = last.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? last : last.substr(0, dot);
  if (endsWith(last, ".strings") || endsWith(last, ".stringsdict")) {
    for (size_t i = 0; i < seg.size(); ++i)
      if (endsWith(seg[i], ".lproj")) return i != 0 ? seg[0] : stem;
    return stem;
  }
  if (endsWith(last, ".xcstrings")) return stem;
  if (last == "strings.xml") {
    // For strings.xml, the folder directly above src/main/res names the package, else the file's
    // parent folder does. Example: "app/src/main/res/values-fr/strings.xml" gives "app".
    for (size_t i = 3; i < seg.size(); ++i)
      if (seg[i] == "res" && seg[i - 1] == "main" && seg[i - 2] == "src") return seg[i - 3];
    if (seg.size() >= 2) return seg[seg.size() - 2];
    return stem;
  }
  if (endsWith(last, ".json")) {
    // `before` drops the file and its locale folder. Example:
    // "packages/shop/public/locales/en/common.json" keeps "packages/shop/public/locales", strips
    // "public/locales", and gives "shop/common".
    std::vector<std::string> before(seg.begin(), seg.size() >= 2 ? seg.end() - 2 : seg.begin());
    static const std::vector<std::string> localeFolders = {
        "public/locales", "locales", "src/locales", "src/i18n", "src/i18n/locales", "src/lib/i18n",
        "i18n",           "i18n/locales", "app/locales", "app/i18n", "translations", "lang"};
    size_t strip = 0;
    for (const std::string& lf : localeFolders) {
      std::vector<std::string> parts = splitPath(lf);
      // Only folder lists longer than the current match are tried, so the longest matching suffix
      // wins whatever the list order.
      if (parts.size() > before.size() || parts.size() <= strip) continue;
      if (std::equal(parts.begin(), parts.end(), before.end() - static_cast<std::ptrdiff_t>(parts.size())))
        strip = parts.size();
    }
    before.resize(before.size() - strip);
    if (before.empty()) return stem;
    return before.back() + "/" + stem;
  }
  return stem;
}

std::vector<std::string> packageOrder(const Project& project) {
  std::vector<std::string> origins = allOrigins(project);
  // Packages sort by label with the case-folded collation, and origins sharing a label fall back
  // to path order.
  std::stable_sort(origins.begin(), origins.end(), [](const std::string& a, const std::string& b) {
    const std::string la = packageLabel(a), lb = packageLabel(b);
    if (la != lb) return collateLess(la, lb);
    return a < b;
  });
  return origins;
}

std::vector<DisplayRow> displayRows(const Project& project, const std::vector<KeyTreeNode>& tree,
                                    const std::vector<std::string>& visible, bool nested,
                                    const std::set<std::string>& collapsed,
                                    const std::unordered_map<std::string, std::string>* severities) {
  std::vector<DisplayRow> out;
  auto severityOf = [&](const std::string& k) {
    if (!severities) return std::string();
    auto it = severities->find(k);
    return it == severities->end() ? std::string() : it->second;
  };
  // A single-origin project either lists the visible keys flat in UTF-16 order or walks the given
  // tree with a mask. The tree's indexes are read against `project.allKeys`.
  if (!project.multiOrigin()) {
    if (!nested) {
      std::vector<std::string> sorted = visible;
      std::sort(sorted.begin(), sorted.end(), utf16Less);
      for (auto& k : sorted) {
        DisplayRow row;
        row.id = "k:" + k;
        row.label = k;
        row.severity = severityOf(k);
        row.keyName = std::move(k);
        out.push_back(std::move(row));
      }
      return out;
    }
    std::unordered_set<std::string_view> shown(visible.begin(), visible.end());
    std::vector<char> mask(project.allKeys.size());
    for (size_t i = 0; i < project.allKeys.size(); ++i) mask[i] = shown.contains(project.allKeys[i]);
    Walker w{project.allKeys, mask, collapsed, "", nullptr, severities, out};
    w.walk(tree, 0);
    return out;
  }
  const std::vector<std::string> origins = packageOrder(project);
  std::map<std::string, std::vector<std::string>> byOrigin;
  // Each visible key goes to its recorded origin, or else the smallest origin. Origins are then
  // emitted in package order, and those with no visible keys are skipped.
  for (const std::string& k : visible) byOrigin[originOfKey(project, k, origins)].push_back(k);
  for (const std::string& origin : origins) {
    auto it = byOrigin.find(origin);
    if (it == byOrigin.end() || it->second.empty()) continue;
    std::vector<std::string>& keys = it->second;
    std::sort(keys.begin(), keys.end(), utf16Less);
    DisplayRow group;
    group.group = true;
    group.groupId = "origin:" + origin;
    group.id = "s:" + group.groupId;
    group.label = packageLabel(origin);
    group.tooltip = origin;
    group.keysInScope = keys.size();
    for (const std::string& k : keys) {
      std::string s = severityOf(k);
      // A package row shows "error" if any key has it, else "warning" if any key has that; no
      // other severity is shown on package rows.
      if (s == "error" || (s == "warning" && group.severity.empty())) group.severity = s;
    }
    group.collapsed = collapsed.contains(group.id);
    // The row is pushed as a copy because its collapsed flag is read just below.
    out.push_back(group);
    if (group.collapsed) continue;
    const std::string* prefix = project.originPrefixes.find(origin);
    // Rows show keys without their origin prefix, while `keyName` keeps the full merged key.
    auto strip = [&](const std::string& k) {
      return prefix && startsWith(k, *prefix) ? k.substr(prefix->size()) : k;
    };
    if (!nested) {
      for (const std::string& k : keys) {
        DisplayRow row;
        row.id = "k:" + k;
        row.depth = 1;
        row.label = strip(k);
        row.severity = severityOf(k);
        row.keyName = k;
        out.push_back(std::move(row));
      }
      continue;
    }
    std::vector<std::string> stripped;
    stripped.reserve(keys.size());
    for (const std::string& k : keys) stripped.push_back(strip(k));
    // A fresh tree is built over the stripped names, and every key in it is visible. `Walker` maps
    // indexes back to full names through `keys`, whose order matches `stripped`.
    const std::vector<KeyTreeNode> inner = buildKeyTree(stripped);
    std::vector<char> mask(stripped.size(), 1);
    Walker w{stripped, mask, collapsed, "package:" + origin + "/", &keys, severities, out};
    w.walk(inner, 1);
  }
  return out;
}

JsonValue keyPanel(const Project& project, const std::string& format, const std::string& key,
                   const std::vector<const Issue*>& issues, const std::vector<StampCell>* stampCells,
                   const LocaleWindow& window) {
  const FormatProfile& profile = profileFor(format, project.jsonDialect);
  const LocaleFile* base = baseFile(project);
  const KeyMetadata* baseMeta = base ? base->metadata.find(key) : nullptr;
  const IcuOptions icu = icuOptionsForFormat(format, project.arbUseEscaping);
  const std::vector<std::string> origins = project.multiOrigin() ? allOrigins(project) : std::vector<std::string>{};
  const std::string origin = project.multiOrigin() ? originOfKey(project, key, origins) : std::string();

  // The kind is decided in order: opaque in any locale, then plural when the base holds forms,
  // then selector for ICU select text, else scalar.
  std::string kind = "scalar";
  if (isOpaque(project, key)) kind = "opaque";
  else if (base && base->plurals && base->plurals->contains(key)) kind = "plural";
  // A selector key: the base text (or, with an empty base, some locale's text) is one select or
  // selectordinal block. A base that is one but cannot be split into branches is shown raw.
  std::optional<std::string> selectType;
  std::optional<std::string> selectRaw;
  if (kind == "scalar" && profile.supportsIcu) {
    const std::string* bt = textOf(base, key);
    // A non-empty base is classified once. Nested or text-outside failures show raw values, and
    // other failures stay scalar. An empty or absent base instead takes the first locale, in
    // project order, whose text is a select block.
    if (bt && !bt->empty()) {
      SelectClassification c = classifySelect(*bt, icu);
      if (c.ok) selectType = c.type;
      else if (c.reason == "nested-icu" || c.reason == "text-outside-block")
        selectRaw = "The base locale's message can't be shown as branches (" + selectRawReason(c.reason) +
                    ") — showing raw values for every locale.";
    } else {
      for (const auto& [locale, file] : project.files)
        if (const std::string* v = file.entries.find(key); v && !v->empty())
          if (SelectClassification c = classifySelect(*v, icu); c.ok) {
            selectType = c.type;
            selectRaw = "The base locale has no value for this key — showing raw values for every locale.";
            break;
          }
    }
  }
  if (selectType || selectRaw) kind = "selector";

  JsonObject o;
  o.set("key", key);
  o.set("kind", kind);
  if (selectType) o.set("select", *selectType);
  if (selectRaw) o.set("selectRaw", *selectRaw);
  o.set("baseLocale", project.baseLocale);
  std::string displayName = key;
  if (project.multiOrigin()) {
    o.set("package", packageLabel(origin));
    if (const std::string* prefix = project.originPrefixes.find(origin); prefix && startsWith(key, *prefix))
      displayName = key.substr(prefix->size());
  }
  o.set("displayName", displayName);
  std::string copyText = key;
  // When the format's runtime name omits the origin prefix up to its last slash, the copy text
  // drops that part too. Example: prefix "shop/cart." and key "shop/cart.title" copy as
  // "cart.title".
  if (profile.mergedKeyHasRuntimePrefix && project.multiOrigin())
    if (const std::string* prefix = project.originPrefixes.find(origin); prefix && startsWith(key, *prefix)) {
      const size_t slash = prefix->rfind('/');
      if (slash != std::string::npos) copyText = key.substr(slash + 1);
    }
  o.set("copyText", copyText);
  const JsonValue* description = baseMeta ? baseMeta->find("description") : nullptr;
  o.set("description", description && description->isString() ? JsonValue(description->asString()) : JsonValue(nullptr));
  o.set("canConvertToPlural", profile.supportsNativePlural && kind == "scalar");
  o.set("canConvertToString", kind == "plural" && pluralKind(baseMeta) == "plural");
  o.set("ordinal", kind == "plural" && isOrdinalPlural(baseMeta));
  size_t missing = 0;
  // `missingCount` counts the missing_key issues among the given issues, over every locale and
  // form.
  for (const Issue* i : issues)
    if (i->code == "missing_key") ++missing;
  o.set("missingCount", static_cast<double>(missing));
  o.set("stampsReady", stampCells != nullptr);
  size_t toCheck = 0;
  if (stampCells)
    for (const StampCell& c : *stampCells)
      if (c.verdict.status != "current") ++toCheck;
  o.set("toCheck", static_cast<double>(toCheck));
  // Returns the first non-current stamp for the locale and form; current stamps never produce a
  // badge.
  auto badgeCell = [&](const std::string& locale, const std::optional<std::string>& quantity) -> const StampCell* {
    if (!stampCells) return nullptr;
    for (const StampCell& c : *stampCells)
      if (c.locale == locale && c.quantity == quantity && c.verdict.status != "current") return &c;
    return nullptr;
  };

  const std::string* baseValue = textOf(base, key);
  // The length meter: the budget the base text gives (none while the key's budget is off), and
  // each text's rendered length (its raw length under a set maximum).
  auto flag = [](const KeyMetadata* m, std::string_view name) {
    const JsonValue* v = m ? m->find(name) : nullptr;
    // A flag is on when it is stored as JSON true or as the string "true".
    return v && (v->isTrue() || (v->isString() && v->asString() == "true"));
  };
  const std::optional<size_t> maxLength = maxLengthOf(baseMeta);
  IcuOptions noTag = icu;
  noTag.ignoreTag = true;
  auto renderedLength = [&](const std::string& text) {
    // With x-max-length set, the length is the raw UTF-16 count. Otherwise it is the longest
    // rendering with tags ignored, the same measure the source budget uses.
    return maxLength ? utf16Length(text) : utf16Length(longestRendering(text, noTag));
  };
  const bool metered = (kind == "scalar" || kind == "selector") && !flag(baseMeta, "x-disabled-budget");
  if (metered) {
    // An absent base counts as empty text. `budgetOf` may then give no limit, which is reported as
    // "No budget".
    const size_t sourceLength = utf16Length(longestRendering(baseValue ? *baseValue : std::string(), noTag));
    const std::optional<Budget> budget = budgetOf(sourceLength, maxLength);
    JsonObject b;
    b.set("limit", budget ? JsonValue(static_cast<double>(budget->limit)) : JsonValue(nullptr));
    b.set("explanation", maxLength ? std::string("Set via x-max-length metadata")
                         : !budget ? std::string("No budget — the base value is empty")
                                   : "Auto: " + std::to_string(budget->limit) + "ch for a " + std::to_string(sourceLength) +
                                         "ch source (shorter strings expand more)");
    o.set("budget", JsonValue(std::move(b)));
  }
  const PluralForms* baseForms = base && base->plurals ? base->plurals->find(key) : nullptr;
  JsonArray rows;
  // The base first, then the other locales in project order.
  std::vector<std::pair<const std::string*, const LocaleFile*>> order;
  if (base) order.emplace_back(&project.baseLocale, base);
  for (const auto& [locale, file] : project.files)
    if (locale != project.baseLocale) order.emplace_back(&locale, &file);
  // Only the rows of the window are built: a list of many locales asks for the ones it draws.
  const size_t first = std::min(window.start, order.size());
  const size_t last = first + std::min(window.count, order.size() - first);
  o.set("localeCount", static_cast<double>(order.size()));
  o.set("localeStart", static_cast<double>(first));
  for (size_t at = first; at < last; ++at) {
    const auto& [localePtr, filePtr] = order[at];
    const std::string& locale = *localePtr;
    const LocaleFile& file = *filePtr;
    const bool isBase = filePtr == base;
    JsonObject row;
    row.set("locale", locale);
    row.set("name", englishDisplayName(locale));
    row.set("isBase", isBase);
    row.set("dir", isRtlLocale(locale) ? "rtl" : "ltr");
    const KeyMetadata* meta = file.metadata.find(key);
    if (meta)
      if (const JsonValue* st = meta->find("x-xcstrings-state"); st && st->isString()) row.set("state", st->asString());
    const std::string* value = file.entries.find(key);
    const PluralForms* forms = file.plurals ? file.plurals->find(key) : nullptr;

    // Locks take priority in order: excluded from translation, then no file for the key's origin,
    // then forms held against a single base string. The first lock found is kept.
    std::optional<std::string> lock;
    if (!isBase && excludedFromTranslation(baseMeta, meta)) {
      auto source = notForTranslation({baseMeta, meta});
      lock = notForTranslationLabel(source.value_or(NoTranslateSource::Quillet), profile.noTranslateFieldLabel);
    } else if (project.multiOrigin()) {
      const auto* byOrigin = project.filesByOrigin.find(locale);
      if (!byOrigin || !byOrigin->contains(origin))
        lock = "Nowhere to save this — " + locale + " has no file for the part of the project this key belongs to";
    }
    if (!lock && kind != "plural" && forms && !value && !isBase)
      lock = "This language holds the string as plural, width or device forms while the source language holds one "
             "string. Quillet cannot edit these forms yet. Edit them in the locale file.";

    if (kind == "plural") {
      JsonArray formRows;
      // Form order starts from the base's forms and appends any extra forms the locale holds, so
      // every row follows the base's order.
      std::vector<std::string> order = baseForms ? canonicalFormOrder(*baseForms) : std::vector<std::string>{};
      if (forms)
        for (const std::string& q : canonicalFormOrder(*forms))
          if (std::find(order.begin(), order.end(), q) == order.end()) order.push_back(q);
      // A locale that stores the plural key as one scalar shows it raw instead of as forms.
      if (!forms && value) {
        row.set("rawValue", *value);
      } else {
        for (const std::string& q : order) {
          JsonObject f;
          f.set("quantity", q);
          const std::string* fv = forms ? forms->find(q) : nullptr;
          f.set("value", fv ? *fv : std::string());
          f.set("present", fv != nullptr);
          // `own` marks a form that this locale has and the base lacks.
          f.set("own", !isBase && baseForms && !baseForms->contains(q) && fv != nullptr);
          f.set("labels", JsonValue(cellLabels(issues, locale, isBase, q, fv, nullptr)));
          if (const StampCell* sc = badgeCell(locale, q)) f.set("stamp", stampBadge(*sc));
          formRows.push_back(JsonValue(std::move(f)));
        }
      }
      row.set("forms", JsonValue(std::move(formRows)));
      const std::string noun = pluralKind(baseMeta) == "device" ? "device" : "form";
      row.set("formNoun", noun);
      JsonArray addable;
      const std::vector<std::string> cldr = cardinalCategories(locale);
      auto present = [&](const std::string& q) { return std::find(order.begin(), order.end(), q) != order.end(); };
      // The CLDR cardinal categories this locale lacks are required, and the rest of the six are
      // optional. The list is set only for true plurals, not device variants.
      for (const std::string& q : cldr)
        if (!present(q)) {
          JsonObject a;
          a.set("quantity", q);
          a.set("required", true);
          addable.push_back(JsonValue(std::move(a)));
        }
      for (const char* q : {"zero", "one", "two", "few", "many", "other"})
        if (!present(q) && std::find(cldr.begin(), cldr.end(), q) == cldr.end()) {
          JsonObject a;
          a.set("quantity", std::string(q));
          a.set("required", false);
          addable.push_back(JsonValue(std::move(a)));
        }
      if (pluralKind(baseMeta) == "plural") row.set("addable", JsonValue(std::move(addable)));
    } else if (kind == "opaque") {
      if (value) row.set("value", *value);
      if (pluralKind(meta) == "opaque") row.set("unsupported", unsupportedEntry(*meta));
    } else {
      if (value) {
        row.set("value", *value);
        // Branches come from each locale's own text, so a value that is not a select block shows
        // no branches.
        if (kind == "selector" && !selectRaw)
          if (SelectClassification c = classifySelect(*value, icu); c.ok) {
            JsonArray branches;
            size_t filled = 0;
            for (const Branch& b : c.branches) {
              JsonObject br;
              br.set("key", b.key);
              br.set("value", b.value);
              if (!b.value.empty()) ++filled;
              branches.push_back(JsonValue(std::move(br)));
            }
            row.set("branchesFilled", static_cast<double>(filled));
            row.set("branches", JsonValue(std::move(branches)));
          }
      } else if (forms && !isBase) {
        JsonObject f;
        for (const auto& [q, text] : *forms) f.set(q, text);
        row.set("lockedForms", JsonValue(std::move(f)));
      } else if (auto parent = isBase ? std::nullopt : parentLocale(project, locale)) {
        row.set("inherited", *parent);
        const std::string* pv = textOf(project.files.find(*parent), key);
        row.set("parentValue", pv ? *pv : std::string());
        row.set("inheritedTitle", "Not in " + locale + " — Android shows " + *parent + "'s text");
      } else {
        row.set("missing", true);
      }
    }
    if (lock) row.set("lock", *lock);
    // Length is reported only for metered keys that have a value, and a locale can switch off its
    // own meter with the same flag.
    if (metered && value && !flag(meta, "x-disabled-budget")) row.set("length", static_cast<double>(renderedLength(*value)));
    row.set("labels", JsonValue(cellLabels(issues, locale, isBase, std::nullopt, value, baseValue)));
    // A singular stamp: the scalar's own, or a plural the locale writes inside one message.
    if (const StampCell* sc = badgeCell(locale, std::nullopt)) row.set("stamp", stampBadge(*sc));
    setRail(row, issues, locale, isBase);
    // A stamp to check turns a quiet rail amber; an error keeps it red.
    if (!isBase && stampCells && row.at("rail").asString() == "ok")
      for (const StampCell& c : *stampCells)
        if (c.locale == locale && c.verdict.status != "current") {
          row.set("rail", "warning");
          row.set("railTitle", stampIssueMessage(c));
          break;
        }
    rows.push_back(JsonValue(std::move(row)));
  }
  o.set("locales", JsonValue(std::move(rows)));
  return JsonValue(std::move(o));
}

JsonValue pluralFormsInfo(const Project& project, const std::string& format, const std::string& key) {
  const FormatProfile& profile = profileFor(format, project.jsonDialect);
  const LocaleFile* base = baseFile(project);
  // No base file, or no category requirements, gives null instead of an object.
  if (!base) return nullptr;
  // Ordinal keys are recognised only through the format's ordinalPluralKey hook. A temporary
  // metadata object carrying the ordinal flag then asks for ordinal categories.
  const bool ordinal = profile.ordinalPluralKey && profile.ordinalPluralKey(key);
  KeyMetadata meta;
  if (ordinal) meta.set("x-i18next-ordinal", true);
  const auto reqs = categoryRequirements(project.baseLocale, &meta);
  if (reqs.empty()) return nullptr;
  JsonObject o;
  o.set("key", key);
  o.set("ordinal", ordinal);
  JsonArray cats;
  for (const auto& r : reqs) {
    JsonObject c;
    c.set("category", r.category);
    c.set("optional", r.optional);
    c.set("hint", categoryExampleNumbers(project.baseLocale, r.category, ordinal));
    cats.push_back(JsonValue(std::move(c)));
  }
  o.set("categories", JsonValue(std::move(cats)));
  const std::string* text = textOf(base, key);
  o.set("baseText", text ? *text : std::string());
  o.set("baseLanguage", englishDisplayName(project.baseLocale));
  // Only a single {{count}} is shown as the "count of 1" example.
  if (text) {
    const std::vector<std::string> names = i18nextPlaceholders(*text);
    size_t at = text->find("{{count}}");
    // The example is built only when the sole placeholder is one {{count}} and no other "{{"
    // appears; the 9-character "{{count}}" is replaced by "1". Example: "{{count}} item" gives "1
    // item".
    if (names.size() == 1 && names[0] == "count" && at != std::string::npos &&
        text->find("{{count}}", at + 1) == std::string::npos && text->find("{{", at + 1) == std::string::npos &&
        text->find("{{") == at)
      o.set("countOfOne", text->substr(0, at) + "1" + text->substr(at + 9));
  }
  const std::string* file = project.filePaths.find(project.baseLocale);
  if (project.multiOrigin())
    if (const std::string* origin = project.keyOriginPath.find(key)) file = origin;
  o.set("file", file ? JsonValue(*file) : JsonValue(nullptr));
  JsonArray others;
  for (const auto& [locale, f] : project.files)
    if (locale != project.baseLocale) others.push_back(JsonValue(locale));
  o.set("otherLocales", JsonValue(std::move(others)));
  return JsonValue(std::move(o));
}

std::optional<std::string> addKeyProblem(const Project& project, const std::string& format,
                                         const std::optional<std::string>& projectType, const std::string& name,
                                         const std::optional<std::string>& origin) {
  if (name.empty()) return "Key name is required";
  // Checks run in order and the first failure is returned: empty name, the format's naming rule, a
  // package for multi-origin projects, then a duplicate merged key.
  if (auto rule = newKeyRuleFor(format, projectType); rule && !rule->accepts(name))
    return "Key must use " + rule->requirement;
  std::string merged = name;
  if (project.multiOrigin()) {
    if (!origin || !project.originPrefixes.contains(*origin)) return "Pick a package for the new key";
    merged = project.originPrefixes.at(*origin) + name;
  }
  // `binary_search` requires `allKeys` to be sorted by utf16Less. The check uses the name with its
  // origin prefix added.
  if (std::binary_search(project.allKeys.begin(), project.allKeys.end(), merged, utf16Less))
    return "Key \"" + merged + "\" already exists";
  return std::nullopt;
}

}  // namespace quillet::app
