/*
 * Checks a whole translation catalog and keeps the results indexed for cheap rechecks. makeContext
 * builds a read-only Context once per run. KeyChecker then runs each key's phases over that key's
 * slots, one slot per locale file, and tags every issue with a bucket of phase, locale and part.
 * consistency compares texts across keys within one locale. IssueIndex::State keeps per-key rows
 * and per-locale consistency maps, laid end to end as buckets, so recheckKeys can swap only the
 * edited keys and regroup just the consistency groups their old and new texts touch. cellsOfKey
 * feeds both the completion counts and the translatable-cell lists.
 */
#include "checks/catalog.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <span>
#include <string_view>
#include <unordered_map>

#include "checks/slots.hpp"
#include "checks/text_checks.hpp"
#include "core/locale.hpp"
#include "core/message.hpp"
#include "core/placeholders.hpp"
#include "core/plurals.hpp"
#include "core/profile.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "checks/budget.hpp"
#include "formats/apple_strings.hpp"
#include "platform/worker_pool.hpp"
#include "project/paths.hpp"

namespace quillet {

namespace {

// ---- small helpers ----

const JsonValue* attr(const KeyMetadata* meta, std::string_view name) { return meta ? meta->find(name) : nullptr; }

// Accepts a JSON true or the string "true". Any other value, a missing attribute or null metadata
// gives false.
bool attrTrue(const KeyMetadata* meta, std::string_view name) {
  const JsonValue* v = attr(meta, name);
  return v && (v->isTrue() || (v->isString() && v->asString() == "true"));
}

std::optional<std::string> attrString(const KeyMetadata* meta, std::string_view name) {
  const JsonValue* v = attr(meta, name);
  if (v && v->isString()) return v->asString();
  return std::nullopt;
}

// Items are joined in the order given, with no separator before the first. An empty list gives an
// empty string.
std::string joined(const std::vector<std::string>& items, std::string_view sep = ", ") {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

template <class C>
bool has(const C& c, const std::string& v) {
  return std::find(c.begin(), c.end(), v) != c.end();
}

// The linear scan keeps first-seen order, which the reported lists rely on. It suits only the
// short lists used here.
void addUnique(std::vector<std::string>& v, const std::string& s) {
  if (!has(v, s)) v.push_back(s);
}

// A std::set orders by bytes. The names are re-sorted with utf16Less so lists match UTF-16
// code-unit order.
std::vector<std::string> sortedNames(const std::set<std::string>& s) {
  std::vector<std::string> v(s.begin(), s.end());
  std::sort(v.begin(), v.end(), [](const std::string& a, const std::string& b) { return utf16Less(a, b); });
  return v;
}


using Slot = KeySlot;

// Null forms, or forms whose texts are all empty, count as unfilled.
bool anyFilled(const PluralForms* forms) {
  if (!forms) return false;
  for (auto&& [k, v] : *forms)
    if (!v.empty()) return true;
  return false;
}

// Fields not set here, such as quantity and detail, keep their defaults until the caller sets
// them.
Issue make(std::string key, std::string locale, std::string severity, std::string code, std::string message) {
  Issue i;
  i.key = std::move(key);
  i.locale = std::move(locale);
  i.severity = std::move(severity);
  i.code = std::move(code);
  i.message = std::move(message);
  return i;
}

IssueDetail detail(std::optional<std::string> expected, std::optional<std::string> actual) {
  return IssueDetail{std::move(expected), std::move(actual)};
}

// Matches a plural-form suffix at the end of a key, case-insensitively. For "Items_ONE" the match
// starts at "_ONE", and makeContext keeps "items" as a stem.
const Regex& pluralFormKeyName() {
  static const Regex r("_(?:zero|one|two|few|many|other|plural|\\d+)$", "i");
  return r;
}

// "%1$s" contains "1$", so it counts as indexed. "%s" does not.
const Regex& indexedSpecifier() {
  static const Regex r("\\d+\\$");
  return r;
}

// ---- the run's context ----

struct Context {
  const Project& project;
  const ProjectSettings& settings;
  const FormatProfile& profile;
  IcuOptions icu;       // tags parsed
  IcuOptions icuNoTag;  // tags read as text
  Escaping escaping;
  const LocaleFile* base = nullptr;
  size_t baseIndex = 0;
  std::vector<const LocaleFile*> files;  // file order
  // One entry per file, in the same order as `files`. The base itself is always false here,
  // because its own locale is excluded.
  std::vector<bool> sameLanguageAsBase;
  std::vector<bool> hasParent;
  std::vector<bool> damagedCompanion;  // per locale: its .stringsdict could not be read, so no forms
  std::vector<KeySet> markupKeys;  // per locale, when the profile has markup keys
  std::vector<std::string> guardedTerms;
  // Runs parallel to guardedTerms: the pattern at each index matches the term at the same index.
  std::vector<std::unique_ptr<Regex>> guardedPatterns;
  std::vector<std::string> optIn;
  bool anyMultiCategoryLocale = false;
  // Lower-cased: the keys with plural forms in any locale (kept by the index between rechecks, which
  // run only while those keys are unchanged), and the stems of keys named like plural forms.
  std::shared_ptr<const std::set<std::string>> pluralKeyStems;
  std::set<std::string> pluralStems;
  // A lower-cased key is a plural stem when some locale holds plural forms under it, or when
  // another key is that key plus a plural-form suffix.
  bool isPluralStem(const std::string& lower) const { return pluralKeyStems->count(lower) || pluralStems.count(lower); }

  Context(const Project& p, const ProjectSettings& s, const FormatProfile& prof)
      : project(p), settings(s), profile(prof) {}

  bool isOptIn(const std::string& c) const { return has(optIn, c); }
};

// A configured format that profileFor rejects falls back to the "arb" profile instead of failing
// the run.
const FormatProfile& profileOf(const Project& project, const ProjectSettings& settings) {
  try {
    return profileFor(settings.format.value_or("arb"), project.jsonDialect);
  } catch (const std::exception&) {
    return profileFor("arb");
  }
}

std::unique_ptr<Context> makeContext(const Project& project, const ProjectSettings& settings,
                                     std::shared_ptr<const std::set<std::string>> pluralKeyStems = nullptr) {
  auto ctx = std::make_unique<Context>(project, settings, profileOf(project, settings));
  Context& c = *ctx;
  // A format id that isRormatId rejects is replaced by "arb", so the ICU options always come from
  // a known format.
  std::optional<std::string> format = settings.format.value_or("arb");
  if (!isFormatId(*format)) format = "arb";
  c.icu = icuOptionsForFormat(format, project.arbUseEscaping);
  // icuNoTag is a copy of icu that differs only in ignoreTag. Checks that should read "<b>" as
  // plain text parse with it.
  c.icuNoTag = c.icu;
  c.icuNoTag.ignoreTag = true;
  c.escaping = escapingOfProject(project);
  // Without a base-locale file, base stays null and baseIndex stays 0. full and cellsOfKey then
  // skip the checks that need a base.
  c.base = project.files.find(project.baseLocale);
  for (auto&& [locale, file] : project.files) {
    if (&file == c.base) c.baseIndex = c.files.size();
    c.files.push_back(&file);
    c.sameLanguageAsBase.push_back(locale != project.baseLocale && sameLanguageAndScript(locale, project.baseLocale));
    c.hasParent.push_back(parentLocale(project, locale).has_value());
    c.damagedCompanion.push_back(companionDamaged(project, locale));
    KeySet markup;
    if (c.profile.markupKeys) {
      // In a multi-origin project, markup keys come from each origin's global attributes and carry
      // that origin's key prefix. An origin without a prefix contributes its keys unprefixed.
      if (project.multiOrigin()) {
        if (const auto* byOrigin = project.originGlobalAttributes.find(locale))
          for (auto&& [origin, attrs] : *byOrigin) {
            const std::string* prefix = project.originPrefixes.find(origin);
            for (const auto& k : c.profile.markupKeys(attrs)) markup.insert((prefix ? *prefix : "") + k);
          }
      } else {
        markup = c.profile.markupKeys(file.globalAttributes);
      }
    }
    c.markupKeys.push_back(std::move(markup));
    // A single locale with more than one cardinal category enables the count_without_plural check
    // for every key.
    if (cardinalCategories(locale).size() > 1) c.anyMultiCategoryLocale = true;
  }
  // A recheck passes in the stems kept from the last full run. They are valid only while the keys
  // holding plural forms are unchanged, which recheckKeys verifies before reusing them.
  if (!pluralKeyStems) {
    auto stems = std::make_shared<std::set<std::string>>();
    for (const LocaleFile* f : c.files)
      if (f->plurals)
        for (auto&& [key, forms] : *f->plurals) stems->insert(toLowerCaseJs(key));
    pluralKeyStems = std::move(stems);
  }
  c.pluralKeyStems = std::move(pluralKeyStems);
  // Only profiles with a count placeholder collect these stems. For "cart_other" the stem "cart"
  // is recorded, so a plain "cart" key is not told to add plural forms.
  if (c.profile.pluralCountPlaceholder)
    for (const LocaleFile* f : c.files)
      for (auto&& [key, value] : f->entries)
        if (auto m = pluralFormKeyName().search(key)) c.pluralStems.insert(toLowerCaseJs(key.substr(0, m->start())));
  // Terms are trimmed, and empty or repeated terms are skipped. Each term is compiled as an
  // escaped literal matched case-insensitively in Unicode mode.
  if (settings.guardedWords)
    for (const auto& w : *settings.guardedWords) {
      std::string t(trimJs(w));
      if (t.empty() || has(c.guardedTerms, t)) continue;
      c.guardedTerms.push_back(t);
      c.guardedPatterns.push_back(std::make_unique<Regex>(escapeRegex(t), "iu"));
    }
  if (c.profile.optInPluralForms) c.optIn = c.profile.optInPluralForms->categories;
  return ctx;
}

std::string longestRendering(const Context& c, const std::string& text) { return longestRendering(text, c.icuNoTag); }

// Argument names from a parse (plain arguments and plural/select variables), sorted; the
// regular-expression fallback when the text does not parse.
std::vector<std::string> argumentNamesOf(const std::string& text, const IcuParseResult& parsed, const IcuOptions& options) {
  // When the parse failed, names come from argumentNames on the raw text. Otherwise rendered names
  // and selector variables are merged and sorted.
  if (!parsed.ok) return argumentNames(text, options);
  VariableRoles roles = variableRoles(parsed.elements);
  std::set<std::string> all = roles.rendered;
  all.insert(roles.selectors.begin(), roles.selectors.end());
  return sortedNames(all);
}

// ---- source digest ----

struct BaseBlock {
  std::string variable;
  std::string kind;  // "select", "ordinal", "cardinal"
  std::vector<std::string> branchKeys;
  std::map<std::string, VariableRoles> branches;
};

// outside holds names rendered outside every top-level block. selectors holds every selector
// variable of the whole message, including those of nested blocks.
struct BranchNeeds {
  std::set<std::string> outside;
  std::vector<BaseBlock> blocks;
  std::set<std::string> selectors;
};

// Everything the locale checks need from one base text, built once per distinct text by digestOf.
struct Digest {
  std::string text;
  TextParity parity;
  std::optional<std::string> terminator;
  std::vector<std::string> placeholders;  // ARB names
  std::optional<SelectClassification> selector;
  std::vector<std::string> inlinePlurals;
  std::optional<BranchNeeds> branchNeeds;
  std::vector<std::string> guardedFound;  // as the base spells them
  size_t longestLength = 0;               // of the longest rendering
  std::vector<std::string> repeats;       // words the base repeats on purpose
};

// Only top-level elements are split. A block nested inside a branch stays part of that branch's
// roles.
void collectBlocks(const IcuElements& elements, BranchNeeds& needs) {
  IcuElements outside;
  for (const auto& e : elements) {
    if (e.type == IcuType::Plural || e.type == IcuType::Select) {
      BaseBlock b;
      b.variable = e.value;
      b.kind = e.type == IcuType::Select ? "select" : e.ordinal ? "ordinal" : "cardinal";
      for (const auto& opt : e.options) {
        addUnique(b.branchKeys, opt.selector);
        VariableRoles roles = variableRoles(opt.value);
        auto& acc = b.branches[opt.selector];
        acc.rendered.insert(roles.rendered.begin(), roles.rendered.end());
        acc.selfOwed.insert(roles.selfOwed.begin(), roles.selfOwed.end());
      }
      needs.blocks.push_back(std::move(b));
    } else {
      outside.push_back(e);
    }
  }
  needs.outside = variableRoles(outside).rendered;
  needs.selectors = variableRoles(elements).selectors;
}

// The ICU-dependent parts are filled only when the profile supports them and the text looks like
// ICU. branchNeeds is set only when the tags-as-text parse succeeds.
Digest makeDigest(const Context& c, const std::string& text) {
  Digest d;
  d.text = text;
  d.parity = textParity(text);
  d.terminator = terminatorOf(text);
  if (c.profile.usesArbSyntax) d.placeholders = argumentNames(text, c.icu);
  bool icu = looksLikeIcu(text);
  if (c.profile.supportsIcu && icu) {
    SelectClassification sel = classifySelect(text, c.icu);
    if (sel.ok) d.selector = std::move(sel);
    if (auto names = pluralVariableNames(text, c.icu)) d.inlinePlurals = *names;
  }
  if (c.profile.usesArbSyntax && icu) {
    IcuParseResult parsed = parseIcu(text, c.icuNoTag);
    if (parsed.ok) {
      BranchNeeds needs;
      collectBlocks(parsed.elements, needs);
      d.branchNeeds = std::move(needs);
    }
  }
  for (const auto& re : c.guardedPatterns)
    if (auto m = re->search(text)) addUnique(d.guardedFound, std::string(m->str()));
  // An ICU text is measured by its longest single-block rendering, not by its raw source length
  // with braces.
  d.longestLength = utf16Length(longestRendering(c, text));
  d.repeats = repeatedWords(text);
  return d;
}

// For example, length 50, source 20 and budget 40 give "… is 50 chars against a 20-char source,
// which is more than the 40 …".
std::string budgetMessage(std::string_view head, size_t length, size_t sourceLength, size_t budget) {
  return std::string(head) + " is " + std::to_string(length) + " chars against a " + std::to_string(sourceLength) +
         "-char source, which is more than the " + std::to_string(budget) +
         " a translation of that length usually needs, so it may break the layout";
}

// ---- printf comparison ----

struct Positioned {
  size_t position;
  std::string type;
};

// A spec such as "%2$d" takes position 2. An unindexed spec takes the next value of a counter that
// only unindexed specs advance. So "%s", "%1$d", "%s" map to positions 1, 1 and 2. At most nine
// index digits are parsed.
std::vector<Positioned> positioned(const FormatProfile& profile, const std::vector<std::string>& specs) {
  std::vector<Positioned> out;
  size_t counter = 0;
  for (const auto& s : specs) {
    size_t pos;
    size_t i = 1;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i > 1 && i < s.size() && s[i] == '$') {
      pos = static_cast<size_t>(std::stoull(s.substr(1, std::min<size_t>(i - 1, 9))));
    } else {
      pos = ++counter;
    }
    out.push_back({pos, profile.printfArgumentType(s)});
  }
  return out;
}

// Positions used several times collect every type seen at that position.
std::map<size_t, std::set<std::string>> typesByPosition(const std::vector<Positioned>& v) {
  std::map<size_t, std::set<std::string>> m;
  for (const auto& p : v) m[p.position].insert(p.type);
  return m;
}

}  // namespace

// Two paths. With named placeholders, or no type function, containment means each target item
// pairs with a distinct equal base item; otherwise counts must match, and named placeholders must
// also match as sorted multisets. With typed printf specs, counts must match unless containment,
// and each target position must have the base's set of types.
bool printfEqual(const FormatProfile& profile, const std::vector<std::string>& base,
                 const std::vector<std::string>& target, bool containment) {
  if (profile.namedPlaceholders || !profile.printfArgumentType) {
    if (containment) {
      std::vector<bool> used(base.size(), false);
      for (const auto& t : target) {
        bool found = false;
        for (size_t i = 0; i < base.size() && !found; ++i)
          if (!used[i] && base[i] == t) used[i] = found = true;
        if (!found) return false;
      }
      return true;
    }
    if (base.size() != target.size()) return false;
    // Unnamed specs without a type function compare by count alone.
    if (!profile.namedPlaceholders) return true;
    std::vector<std::string> a = base, b = target;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
  }
  if (!containment && base.size() != target.size()) return false;
  auto bt = typesByPosition(positioned(profile, base));
  auto tt = typesByPosition(positioned(profile, target));
  for (const auto& [pos, types] : tt) {
    auto it = bt.find(pos);
    if (it == bt.end()) {
      // A target position unknown to the base fails only under containment. Otherwise it is
      // skipped, because the equal-count test already ran.
      if (containment) return false;
      continue;
    }
    if (it->second != types) return false;
  }
  return true;
}

// Expands each "%#@var@" token of an Apple plural format into the form's placeholders, renumbered
// to absolute positions. For "%#@n@ in %@" with form "%d items": the token takes position 1, "%d"
// becomes "%1$d", and "%@" becomes "%2$@". Every output spec is written in indexed form.
std::vector<std::string> substitutePluralFormat(const FormatProfile& profile, std::string_view format,
                                                std::string_view form) {
  static const Regex token("(%(?:\\d+\\$)?#@[^@]*@)");
  std::vector<std::string> out;
  size_t counter = 0;
  auto explicitIndex = [](std::string_view s) -> std::optional<size_t> {
    size_t i = 1;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    // The "%N$" index is read from the digits after the first character, capped at nine digits.
    // Specs without one return nothing.
    if (i > 1 && i < s.size() && s[i] == '$') return static_cast<size_t>(std::stoull(std::string(s.substr(1, std::min<size_t>(i - 1, 9)))));
    return std::nullopt;
  };
  auto withoutIndex = [&](std::string_view s) {
    size_t i = 1;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i > 1 && i < s.size() && s[i] == '$') return "%" + std::string(s.substr(i + 1));
    return std::string(s);
  };
  auto write = [&](size_t pos, std::string_view spec) {
    out.push_back("%" + std::to_string(pos) + "$" + withoutIndex(spec).substr(1));
  };
  auto plain = [&](std::string_view piece) {
    for (const auto& s : profile.extractPlaceholders(piece)) {
      auto idx = explicitIndex(s);
      write(idx ? *idx : ++counter, s);
    }
  };
  size_t last = 0;
  for (const auto& m : token.matchAll(format)) {
    plain(format.substr(last, m.start() - last));
    auto idx = explicitIndex(m.str());
    // The counter advances once per token, not once per placeholder inside the form. Form
    // placeholders are numbered from the token's start position.
    size_t start = idx ? *idx : ++counter;
    size_t pos = start;
    for (const auto& s : profile.extractPlaceholders(form)) {
      auto own = explicitIndex(s);
      // A form placeholder "%2$d" under a token at position 3 becomes position 4. Unindexed ones
      // count up from the start position.
      write(own ? start + *own - 1 : pos++, s);
    }
    last = m.end();
  }
  plain(format.substr(last));
  return out;
}

namespace {

// ---- markup ----

struct Tag {
  bool closing = false;
  bool selfClosing = false;
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
};

// These HTML void elements never close, so nestingFault skips them in HTML mode.
bool isVoidElement(const std::string& name) {
  static const std::set<std::string> voids = {"area", "base", "br",   "col",   "embed",  "hr",    "img",
                                               "input", "link", "meta", "param", "source", "track", "wbr"};
  return voids.count(name) > 0;
}

// A tag name is either an identifier or digits. Digits count only when "/" and ">" follow
// directly, as in "<0>" or "</0>". In HTML mode, tag and attribute names are lower-cased. An
// attribute without a value gets an empty string.
std::vector<Tag> readTags(std::string_view text, bool html) {
  static const Regex tagRe(
      "<\\s*(\\/?)\\s*(?:([a-zA-Z_][\\w.:-]*)|(\\d+)(?=\\s*\\/?\\s*>))((?:[^>\"'<]|\"[^\"<]*\"|'[^'<]*')*?)\\s*(\\/?)\\s*>");
  static const Regex attrRe("([\\w.:-]+)\\s*(?:=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s>]+)))?");
  std::vector<Tag> out;
  if (text.find('<') == std::string_view::npos) return out;
  for (const auto& m : tagRe.matchAll(text)) {
    Tag t;
    t.closing = !m.group(1).empty();
    t.name = std::string(m.matched(2) ? m.group(2) : m.group(3));
    if (html) t.name = toLowerCaseJs(t.name);
    t.selfClosing = !m.group(5).empty();
    for (const auto& a : attrRe.matchAll(m.group(4))) {
      std::string name(a.group(1));
      if (html) name = toLowerCaseJs(name);
      std::string value(a.matched(2) ? a.group(2) : a.matched(3) ? a.group(3) : a.group(4));
      t.attributes.emplace_back(std::move(name), std::move(value));
    }
    out.push_back(std::move(t));
  }
  return out;
}

// Opening, closing and self-closing tags of one name count as three different kinds.
std::string kindOf(const Tag& t) {
  if (t.closing) return "</" + t.name + ">";
  if (t.selfClosing) return "<" + t.name + "/>";
  return "<" + t.name + ">";
}

// The first nesting fault, or nothing when the tags nest.
std::optional<std::string> nestingFault(const std::vector<Tag>& tags, bool html) {
  std::vector<std::string> open;
  for (const auto& t : tags) {
    if (t.selfClosing || (html && isVoidElement(t.name))) continue;
    if (!t.closing) {
      open.push_back(t.name);
    } else if (open.empty()) {
      return "</" + t.name + "> closes a tag that was never opened";
    } else if (open.back() != t.name) {
      return "</" + t.name + "> closes <" + open.back() + ">";
    } else {
      open.pop_back();
    }
  }
  if (!open.empty()) return "<" + open.front() + "> is never closed";
  return std::nullopt;
}

struct MarkupDiff {
  bool nesting = false;
  std::string expected, actual;
};

// Runs three stages and returns at the first difference. Counts by kind come first, in the base's
// first-seen order, then kinds only the target has. Nesting is checked next, and only when the
// base itself nests. Last come attributes per tag name: counts by attribute name, then values of
// the listed attributes.
std::optional<MarkupDiff> compareMarkup(const std::vector<Tag>& base, const std::vector<Tag>& target, bool html) {
  // 1. counts by kind
  std::vector<std::pair<std::string, size_t>> baseKinds, targetKinds;
  auto count = [](std::vector<std::pair<std::string, size_t>>& kinds, const std::string& k) {
    for (auto& [kind, n] : kinds)
      if (kind == k) {
        ++n;
        return;
      }
    kinds.emplace_back(k, 1);
  };
  for (const auto& t : base) count(baseKinds, kindOf(t));
  for (const auto& t : target) count(targetKinds, kindOf(t));
  auto countIn = [](const std::vector<std::pair<std::string, size_t>>& kinds, const std::string& k) -> size_t {
    for (const auto& [kind, n] : kinds)
      if (kind == k) return n;
    return 0;
  };
  for (const auto& [kind, n] : baseKinds) {
    size_t m = countIn(targetKinds, kind);
    // The message names the first kind whose count differs, for example "2 × <b>" expected against
    // "1 × <b>".
    if (m != n) return MarkupDiff{false, std::to_string(n) + " × " + kind, std::to_string(m) + " × " + kind};
  }
  for (const auto& [kind, m] : targetKinds)
    if (!countIn(baseKinds, kind)) return MarkupDiff{false, "no " + kind, std::to_string(m) + " × " + kind};
  // 2. nesting
  if (!nestingFault(base, html))
    if (auto fault = nestingFault(target, html)) return MarkupDiff{true, "markup nested as in the base", *fault};
  // 3. attributes per tag name
  std::vector<std::string> names;
  for (const auto& t : base)
    if (!t.closing) addUnique(names, t.name);
  for (const auto& t : target)
    if (!t.closing) addUnique(names, t.name);
  auto attrsOf = [](const std::vector<Tag>& tags, const std::string& name) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& t : tags)
      if (!t.closing && t.name == name) out.insert(out.end(), t.attributes.begin(), t.attributes.end());
    return out;
  };
  auto countAttr = [](const std::vector<std::pair<std::string, std::string>>& v, const std::string& a) {
    return static_cast<size_t>(std::count_if(v.begin(), v.end(), [&](const auto& p) { return p.first == a; }));
  };
  // Only these attributes are compared by value; others only by how often they occur. The lookup
  // lower-cases the name, so "HREF" also qualifies outside HTML mode.
  static const std::set<std::string> valued = {"href", "src", "id", "name", "action", "formaction"};
  for (const auto& name : names) {
    auto b = attrsOf(base, name), t = attrsOf(target, name);
    for (const auto& [a, v] : b)
      if (countAttr(t, a) < countAttr(b, a))
        return MarkupDiff{false, "<" + name + " " + a + "=\"" + v + "\">", "<" + name + "> without " + a};
    for (const auto& [a, v] : t)
      if (countAttr(b, a) < countAttr(t, a))
        return MarkupDiff{false, "<" + name + "> without " + a, "<" + name + " " + a + "=\"" + v + "\">"};
    for (const auto& pair : b) {
      const std::string& a = pair.first;
      const std::string& v = pair.second;
      if (!valued.count(toLowerCaseJs(a))) continue;
      auto occurrences = [&](const std::vector<std::pair<std::string, std::string>>& list) {
        return std::count_if(list.begin(), list.end(), [&](const auto& p) { return p.first == a && p.second == v; });
      };
      if (occurrences(t) < occurrences(b)) {
        std::vector<std::string> values;
        for (const auto& [ta, tv] : t)
          if (ta == a) values.push_back("\"" + tv + "\"");
        // With base href="x" and target href="y", the result is expected href="x", actual
        // href="y". With no href left in the target, it reads "no href".
        return MarkupDiff{false, a + "=\"" + v + "\"", values.empty() ? "no " + a : a + "=" + joined(values, " / ")};
      }
    }
  }
  return std::nullopt;
}

// ---- tagged issues ----

enum Phase : uint64_t {
  kMalformed = 0,
  kPound,
  kSelectors,
  kFramed,
  kBaseIcu,
  kBaseKey,
  kLocale,
  kConsistency,
};

// The phase goes into bits 40 and up, the locale into bits 8 to 39, and the part into the low
// byte. Phase kLocale at locale 3 gives (6 << 40) | (3 << 8). Parts used in this file are 0 or 1,
// which State::slotOf requires.
uint64_t bucketOf(Phase phase, size_t locale, uint64_t sub = 0) {
  return (static_cast<uint64_t>(phase) << 40) | (static_cast<uint64_t>(locale) << 8) | sub;
}

struct Tagged {
  uint64_t bucket;
  Issue issue;
};

// ---- per key checks ----

class KeyChecker {
 public:
  // One instance serves one key. slots_ holds one slot per locale file in file order. The caches
  // below are valid only for this key.
  KeyChecker(const Context& c, const std::string& key, std::span<const Slot> slots, std::vector<Tagged>& out)
      : c_(c), key_(key), slots_(slots), out_(out) {}

  // The phases run in the same phase-then-locale order as the buckets, so a key's rows come out
  // already sorted by slot.
  void run() {
    baseMeta_ = slots_[c_.baseIndex].meta;
    // A key counts as in the base when the base slot holds it, or when baseHasKey reports it.
    inBase_ = slots_[c_.baseIndex].holds() || baseHasKey(c_.project, key_);
    guarded_ = attrTrue(baseMeta_, "x-guarded");
    maxLength_ = maxLengthOf(baseMeta_);
    baseBudgetOff_ = attrTrue(baseMeta_, "x-disabled-budget");
    excludedByBase_ = excludedFromTranslation(baseMeta_, nullptr);
    for (size_t li = 0; li < c_.files.size(); ++li) guard(kMalformed, li, [&] { malformed(li); });
    if (c_.profile.icuPoundUnsupported)
      for (size_t li = 0; li < c_.files.size(); ++li) guard(kPound, li, [&] { pound(li); });
    if (c_.profile.pluralSelectorsAliasCategories)
      for (size_t li = 0; li < c_.files.size(); ++li) guard(kSelectors, li, [&] { selectors(li); });
    for (size_t li = 0; li < c_.files.size(); ++li) guard(kFramed, li, [&] { framed(li); });
    if (c_.profile.supportsIcu) guard(kBaseIcu, c_.baseIndex, [&] { baseIcu(); });
    guard(kBaseKey, c_.baseIndex, [&] { baseKey(); });
    for (size_t li = 0; li < c_.files.size(); ++li)
      if (li != c_.baseIndex) guard(kLocale, li, [&] { localeCheck(li); });
  }

 private:
  void emit(Phase phase, size_t li, Issue issue) { out_.push_back({bucketOf(phase, li), std::move(issue)}); }

  const std::string& localeAt(size_t li) const { return c_.files[li]->locale; }

  // Records the phase and locale for add(). If the phase throws, every row it emitted since `mark`
  // is dropped and replaced by one icu_parse_error for that locale.
  void guard(Phase phase, size_t li, const std::function<void()>& f) {
    phase_ = phase;
    li_ = li;
    size_t mark = out_.size();
    try {
      f();
    } catch (const std::exception& e) {
      out_.resize(mark);
      emit(phase, li, make(key_, localeAt(li), "error", "icu_parse_error",
                           "ICU parse error in \"" + key_ + "\" for \"" + localeAt(li) + "\": " + e.what()));
    }
  }

  void add(Issue issue) { emit(phase_, li_, std::move(issue)); }

  // UTF-16 length of a base text, computed once per key and run (every locale compares with it).
  size_t sourceLength(const std::string& text) {
    for (const auto& [t, n] : sourceLengths_)
      if (t == &text) return n;
    size_t n = utf16Length(text);
    sourceLengths_.emplace_back(&text, n);
    return n;
  }

  // Cached by contents. A base text reached both directly and through a lifted message at another
  // address gets one digest.
  const Digest& digestOf(const std::string& text) {
    for (auto& d : digests_)
      if (d.text == text) return d;
    digests_.push_back(makeDigest(c_, text));
    return digests_.back();
  }

  // 3. unclosed "{name" in a text that is not an ICU message
  void malformed(size_t li) {
    if (!c_.profile.usesArbSyntax) return;
    const std::string* e = slots_[li].entry;
    if (!e || e->find('{') == std::string::npos || looksLikeIcu(*e)) return;
    static const Regex closed("\\{[a-zA-Z_]\\w*[},]");
    static const Regex open("\\{[a-zA-Z_]");
    std::string rest = closed.replaceAll(*e, [](const RegexMatch&) { return std::string(); });
    if (open.test(rest))
      add(make(key_, localeAt(li), "error", "malformed_placeholder",
               "Key \"" + key_ + "\" in \"" + localeAt(li) + "\" contains a malformed placeholder (unclosed brace)"));
  }

  // 4. "#" where the runtime shows it literally
  void pound(size_t li) {
    const LocaleFile& f = *c_.files[li];
    const std::string& loc = f.locale;
    // A "#" that stands alone in a branch has a space, a brace or an end on each side.
    if (const std::string* e = slots_[li].entry; e && hasFreePound(*e, true)) {
      // Only top-level plural or selectordinal branches of the entry are scanned. The entry gets
      // at most one warning, whichever branch comes first.
      auto parts = decomposeMessage(*e, c_.icu);
      if (parts && (parts->type == "plural" || parts->type == "selectordinal"))
        for (const auto& b : parts->categories)
          if (hasFreePound(b.value, false)) {
            add(make(key_, loc, "warning", "icu_pound_literal",
                     concat({"Key \"", key_, "\" in \"", loc, "\" uses # in a plural branch, but ", c_.profile.runtimeLabel,
                             " does not substitute it and will display \"#\" literally"})));
            break;
          }
    }
    // Native forms are checked one by one, each warning tagged with its quantity.
    if (const PluralForms* forms = slots_[li].forms)
      for (auto&& [cat, text] : *forms)
        if (hasFreePound(text, false)) {
          Issue i = make(key_, loc, "warning", "icu_pound_literal",
                         concat({"Key \"", key_, "\" in \"", loc, "\" uses # in the \"", cat, "\" plural form, but ",
                                 c_.profile.runtimeLabel, " does not substitute it and will display \"#\" literally"}));
          i.quantity = cat;
          add(std::move(i));
        }
  }

  // 5. exact selectors that gen_l10n merges or rejects
  void selectors(size_t li) {
    const LocaleFile& f = *c_.files[li];
    const std::string& loc = f.locale;
    bool native = slots_[li].forms != nullptr;
    // Both findings need an exact selector ("=1"): without a "=" there is nothing to parse.
    if (native) {
      bool any = false;
      // A native key qualifies when a category starts with "=" or any form text contains "=". An
      // entry qualifies when it contains "=". Everything else returns before any parse.
      for (auto&& [cat, form] : *slots_[li].forms) any = any || startsWith(cat, "=") || form.find('=') != std::string::npos;
      if (!any) return;
    } else if (!slots_[li].entry || slots_[li].entry->find('=') == std::string::npos) {
      return;
    }
    std::optional<std::string> text;
    // Native forms are first folded into one ICU message by pluralMessageOf. A key that cannot be
    // folded is skipped.
    if (native) text = pluralMessageOf(f, key_, c_.escaping);
    else if (const std::string* e = slots_[li].entry) text = *e;
    if (!text || text->find("plural") == std::string::npos) return;
    IcuParseResult parsed = parseIcu(*text, c_.icuNoTag);
    if (!parsed.ok) return;
    std::function<void(const IcuElements&)> visit = [&](const IcuElements& elements) {
      for (const auto& e : elements) {
        if (e.type == IcuType::Plural && !e.ordinal) {
          std::map<std::string, std::string> first;
          for (const auto& opt : e.options) {
            const std::string& s = opt.selector;
            std::string cls = s == "=0" || s == "zero" ? "zero" : s == "=1" || s == "one" ? "one" : s == "=2" || s == "two" ? "two" : "";
            if (cls.empty()) continue;
            auto it = first.find(cls);
            if (it == first.end()) {
              first[cls] = s;
              continue;
            }
            Issue i = make(key_, loc, "warning", "icu_plural_selector_overridden",
                           "Plural form \"" + it->second + "\" of \"" + key_ + "\" in \"" + loc +
                               "\" is never shown: gen_l10n reads \"" + it->second + "\" and \"" + s +
                               "\" as one form, and the later \"" + s + "\" overrides it. Keep one of the two");
            if (native) i.quantity = it->second;
            add(std::move(i));
            it->second = s;
          }
          for (const auto& opt : e.options) {
            const std::string& s = opt.selector;
            // Any exact selector other than "=0", "=1" or "=2" is an error, separate from the
            // overridden-pair warnings above.
            if (!startsWith(s, "=") || s == "=0" || s == "=1" || s == "=2") continue;
            Issue i = make(key_, loc, "error", "icu_plural_selector_unsupported",
                           "Plural form \"" + s + "\" of \"" + key_ + "\" in \"" + loc +
                               "\" stops flutter gen-l10n, which builds only =0, =1 and =2 as exact forms. Remove it, or use a plural category");
            if (native) i.quantity = s;
            add(std::move(i));
          }
        }
        if (e.type == IcuType::Plural || e.type == IcuType::Select)
          for (const auto& opt : e.options) visit(opt.value);
        if (e.type == IcuType::Tag) visit(e.children);
      }
    };
    visit(parsed.elements);
  }

  // 6. width variants under a format variable
  void framed(size_t li) {
    const LocaleFile& f = *c_.files[li];
    const PluralForms* forms = slots_[li].forms;
    if (!forms) return;
    const KeyMetadata* meta = slots_[li].meta;
    if (attrString(meta, "x-ios-plural-spec-type") != "NSStringVariableWidthRuleType") return;
    if (attrTrue(meta, "x-ios-direct-width")) return;
    for (auto&& [k, v] : *forms)
      if (isCategory(k)) return;
    static const Regex word("^\\w+$");
    auto var = attrString(meta, "x-ios-plural-variable");
    // The variable named in metadata is used only if it is a single word; otherwise "count". So a
    // bad name still gives a readable token such as "%#@count@".
    std::string variable = var && word.test(*var) ? *var : "count";
    std::string token = "%#@" + variable + "@";
    add(make(key_, f.locale, "warning", "framed_width_variant",
             "Key \"" + key_ + "\" in \"" + f.locale + "\" puts its width variants under the format variable " + token +
                 ", which Apple's Foundation does not resolve. The app shows \"" + token +
                 "\". Write the widths directly under the key with NSStringVariableWidthRuleType, as Apple documents"));
  }

  // One parse of the translation under examination per reading (tags as text, tags parsed); a
  // text without "<" reads the same both ways.
  const IcuParseResult& parsedTarget(const std::string& text, bool tags) {
    if (cachedText_ != &text) {
      cachedText_ = &text;
      noTag_.reset();
      withTags_.reset();
      select_.reset();
    }
    bool same = text.find('<') == std::string::npos;
    auto& slot = tags && !same ? withTags_ : noTag_;
    if (!slot) slot = parseIcu(text, tags ? c_.icu : c_.icuNoTag);
    return *slot;
  }

  // Calling parsedTarget first clears select_ when the text changed, so a classification never
  // outlives its text.
  const SelectClassification& targetSelect(const std::string& text) {
    parsedTarget(text, false);
    if (!select_) select_ = classifySelect(text, c_.icu);
    return *select_;
  }

  void icuCheck(const std::string& text, const std::string& locale) {
    const IcuParseResult& parsed = parsedTarget(text, true);
    if (!parsed.ok)
      add(make(key_, locale, "error", "icu_parse_error",
               "ICU parse error in \"" + key_ + "\" for \"" + locale + "\": " + parsed.errorMessage()));
  }

  // 7. base texts that are ICU messages
  void baseIcu() {
    // Resetting the cache makes the base entry parse afresh, even if it sits at the address of a
    // string read earlier.
    cachedText_ = nullptr;
    const std::string* e = slots_[c_.baseIndex].entry;
    if (e && looksLikeIcu(*e)) icuCheck(*e, c_.base->locale);
  }

  // 8. facts of the base text alone
  void baseKey() {
    if (excludedByBase_) return;
    const std::string* e = slots_[c_.baseIndex].entry;
    if (!e || e->empty()) return;
    const std::string& base = c_.base->locale;
    if (!c_.profile.namedPlaceholders) {
      std::vector<std::string> unindexed;
      for (const auto& s : c_.profile.extractPlaceholders(*e))
        if (!indexedSpecifier().test(s)) unindexed.push_back(s);
      // Two or more unindexed specs are needed. "%s of %s" warns; "%1$s of %s" has one unindexed
      // spec and does not.
      if (unindexed.size() >= 2) {
        Issue i = make(key_, base, "warning", "source_positional_placeholders",
                       "Key \"" + key_ + "\" has " + std::to_string(unindexed.size()) + " unnamed positional placeholders (" +
                           joined(unindexed) +
                           "). A language with different word order cannot reorder them. Use indexed placeholders instead (%1$s, %2$s)");
        i.detail = detail("indexed placeholders", joined(unindexed));
        add(std::move(i));
      }
    }
    if (auto max = maxLength_) {
      size_t len = utf16Length(*e);
      // A base over its own maximum is reported here once. textChecks then skips locales whose
      // base is already over.
      if (len > *max) {
        Issue i = make(key_, base, "warning", "source_length_exceeded",
                       "Key \"" + key_ + "\" already exceeds its max length of " + std::to_string(*max) +
                           " in the base locale (" + std::to_string(len) +
                           " chars), so every translation of it is guaranteed to fail");
        i.detail = detail("≤" + std::to_string(*max), std::to_string(len));
        add(std::move(i));
      }
    }
    countWithoutPlural(*e);
  }

  // Looks for a count placeholder followed, after whitespace, by a run of letters that is
  // non-ASCII or at least three ASCII letters. A count followed by "items" qualifies; one followed
  // by "x" or a digit does not. The issue lists the forms each language needs, and returns early
  // on the first condition that fails.
  void countWithoutPlural(const std::string& text) {
    const Regex* countRe = c_.profile.pluralCountPlaceholder;
    if (!countRe || !c_.anyMultiCategoryLocale) return;
    if (text.find("count") == std::string::npos) return;
    bool qualifies = false;
    countRe->forEachMatch(text, [&](const RegexMatch& m) {
      size_t i = m.end();
      while (i < text.size()) {
        size_t next = i;
        if (!isJsSpace(decodeWtf8(text, next))) break;
        i = next;
      }
      size_t start = i, j = i;
      size_t letters = 0;
      bool ascii = true;
      while (j < text.size()) {
        size_t next = j;
        char32_t cp = decodeWtf8(text, next);
        if (!u_isalpha(static_cast<UChar32>(cp))) break;
        if (cp > 0x7F) ascii = false;
        ++letters;
        j = next;
      }
      if (j == start) return true;
      if (ascii && letters <= 2) return true;
      qualifies = true;
      return false;
    });
    if (!qualifies) return;
    // Keys named like a plural form, or whose lower-cased name is a plural stem, already have
    // plural forms somewhere.
    if (pluralFormKeyName().test(key_) || c_.isPluralStem(toLowerCaseJs(key_))) return;
    // For an ordinal key, metadata with x-i18next-ordinal is built here so categoryRequirements
    // returns ordinal categories.
    bool ordinal = c_.profile.ordinalPluralKey && c_.profile.ordinalPluralKey(key_);
    KeyMetadata ordinalMeta;
    if (ordinal) ordinalMeta.set("x-i18next-ordinal", JsonValue(true));
    auto wants = [&](const std::string& locale) {
      std::vector<std::string> forms;
      for (const auto& r : categoryRequirements(locale, ordinal ? &ordinalMeta : nullptr))
        if (!r.optional) forms.push_back("_" + r.category);
      return forms;
    };
    std::string list;
    const std::string& base = c_.base->locale;
    // The base's non-optional forms are listed when it needs more than one. Otherwise every locale
    // needing more than one is listed, sorted in UTF-16 order. When no locale needs more, no issue
    // is raised.
    if (auto b = wants(base); b.size() > 1) {
      list = base + ": " + joined(b);
    } else {
      std::vector<std::string> locales;
      for (const LocaleFile* f : c_.files) locales.push_back(f->locale);
      std::sort(locales.begin(), locales.end(), [](const std::string& a, const std::string& b) { return utf16Less(a, b); });
      std::vector<std::string> parts;
      for (const auto& l : locales)
        if (auto w = wants(l); w.size() > 1) parts.push_back(l + ": " + joined(w));
      list = joined(parts, "; ");
    }
    if (list.empty()) return;
    // The example in the message replaces every count match with "1", showing the single text a
    // count of 1 would get.
    std::string example = countRe->replaceAll(text, [](const RegexMatch&) { return std::string("1"); });
    add(make(key_, base, "warning", "count_without_plural",
             "Key \"" + key_ + "\" interpolates {{count}} but has no plural forms, so " + c_.profile.runtimeLabel +
                 " uses one text for every count (\"" + example + "\"). Add the plural forms each language needs (" + list +
                 ")"));
  }

  // ---- the locale check ----

  bool anyOpaque() {
    // Computed once per key. A key that is opaque in any locale skips every locale check.
    if (!opaque_) {
      opaque_ = false;
      for (const Slot& slot : slots_)
        if (slot.meta && pluralKind(slot.meta) == "opaque") opaque_ = true;
    }
    return *opaque_;
  }

  // Flow: exclusion and skip tests, orphan report, plural shape, then either pluralQuantities for
  // native forms or a text comparison. That comparison checks missing, text, pair, placeholder,
  // ICU, select and inline-plural findings in that order.
  void localeCheck(size_t li) {
    const LocaleFile& f = *c_.files[li];
    const std::string& loc = f.locale;
    const LocaleFile& base = *c_.base;
    cachedText_ = nullptr;  // the parse cache holds one translation at a time
    const Slot& slot = slots_[li];
    const Slot& baseSlot = slots_[c_.baseIndex];
    const KeyMetadata* meta = slot.meta;
    // With locale metadata, exclusion is decided from both base and locale metadata. Without it,
    // the base-only result read in run() is reused.
    if (meta ? excludedFromTranslation(baseMeta_, meta) : excludedByBase_) return;
    if (anyOpaque()) return;
    bool holds = slot.holds();
    // A locale with a parent locale and nothing of its own inherits the key, so nothing is checked
    // for it.
    if (c_.hasParent[li] && !holds) return;
    if (!inBase_ && holds)
      add(make(key_, loc, "info", "orphan_key",
               "Key \"" + key_ + "\" is in \"" + loc + "\" but not in the base locale \"" + base.locale + "\". Add it to \"" +
                   base.locale + "\", or remove it from \"" + loc + "\""));
    const PluralForms* baseForms = baseSlot.forms;
    const PluralForms* localeForms = slot.forms;
    // Lifted shapes and forms only in the locale need plural forms on one side.
    std::optional<std::string> shape;
    // pluralShape is asked only when one side has native forms. Keys with none keep an empty shape
    // and take the plain path.
    if (baseForms || localeForms) shape = pluralShape(base, f, key_, c_.escaping);
    // The texts compared: the files' own strings, or a lifted message made here.
    std::optional<std::string> lifted;
    const std::string* baseText = nullptr;
    const std::string* targetText = nullptr;
    std::vector<std::string> liftedVariables;
    // For "base-lifted", the base's forms become one ICU message that is compared with the
    // locale's plain entry.
    if (shape == "base-lifted") {
      lifted = pluralMessageOf(base, key_, c_.escaping);
      if (lifted) baseText = &*lifted;
      targetText = slot.entry;
    } else if (shape == "locale-lifted") {
      baseText = baseSlot.entry;
      lifted = pluralMessageOf(f, key_, c_.escaping);
      if (lifted) targetText = &*lifted;
      // The locale's own plural variable is added to the inline-plural variables, so its lifted
      // message is checked under that name too.
      if (auto v = attrString(meta, "x-icu-variable")) liftedVariables.push_back(*v);
    } else {
      baseText = baseSlot.entry;
      targetText = slot.entry;
      // Native forms on the base side, or forms only in this locale, are compared form by form in
      // pluralQuantities instead of as texts.
      bool onlyInLocale = localeForms && pluralOnlyInLocale(base, f, key_);
      if (baseForms || onlyInLocale) {
        pluralQuantities(f, meta, onlyInLocale);
        return;
      }
    }
    // A lifted message that could not be built leaves baseText null, so that case is never
    // reported as missing.
    if (baseText && (!targetText || targetText->empty())) {
      add(make(key_, loc, "error", "missing_key", concat({"Key \"", key_, "\" exists in base locale but is missing in \"", loc, "\""})));
      return;
    }
    if (!targetText) return;
    const std::string& target = *targetText;
    const Digest* d = baseText ? &digestOf(*baseText) : nullptr;
    if (d) {
      if (textChecks(li, *d, target, meta)) return;
      pairChecks(li, *d, target);
    } else if (guarded_) {
      return;
    }
    if (d && c_.profile.usesArbSyntax) namedPlaceholders(loc, *d, target);
    if (d && !c_.profile.usesArbSyntax) {
      auto b = c_.profile.extractPlaceholders(d->text), t = c_.profile.extractPlaceholders(target);
      if (!printfEqual(c_.profile, b, t, false)) {
        Issue i = make(key_, loc, "error", "format_placeholder_mismatch",
                       "Format placeholder mismatch in \"" + key_ + "\" for \"" + loc + "\"");
        i.detail = detail(joined(b), joined(t));
        add(std::move(i));
      }
    }
    bool targetIcu = looksLikeIcu(target);
    if (c_.profile.supportsIcu && targetIcu) icuCheck(target, loc);
    if (d && d->selector) {
      const SelectClassification& t = targetSelect(target);
      if (t.ok) selectBranches(loc, *d->selector, t);
    }
    if (d && targetIcu) {
      std::vector<std::string> vars = d->inlinePlurals;
      for (const auto& v : liftedVariables) addUnique(vars, v);
      if (!vars.empty()) inlinePluralCategories(loc, vars, target);
    }
  }

  // Guarded key, guarded terms, untranslated, maximum length, expansion budget. True when the key
  // is guarded (nothing more is examined).
  bool textChecks(size_t li, const Digest& d, const std::string& target, const KeyMetadata* meta) {
    const std::string& loc = localeAt(li);
    if (guarded_) {
      if (target != d.text)
        add(make(key_, loc, "warning", "guarded_word_violation",
                 "Key \"" + key_ + "\" in \"" + loc + "\" is guarded and should not be translated"));
      return true;
    }
    std::vector<std::string> dropped;
    for (const auto& term : d.guardedFound)
      if (target.find(term) == std::string::npos) dropped.push_back(term);
    if (!dropped.empty()) {
      std::vector<std::string> q;
      for (const auto& t : dropped) q.push_back(quoted(t));
      Issue i = make(key_, loc, "warning", "guarded_word_violation",
                     "Key \"" + key_ + "\" in \"" + loc + "\" drops guarded term" + (dropped.size() > 1 ? "s " : " ") + joined(q));
      i.detail = detail(joined(dropped), target);
      add(std::move(i));
    }
    // A target equal to the base counts as untranslated only when the languages differ, the whole
    // trimmed base is not a guarded term, and the base has letters.
    if (target == d.text && !c_.sameLanguageAsBase[li] && !has(d.guardedFound, std::string(trimJs(d.text))) &&
        !isLetterless(d.text)) {
      auto kept = keptOnPurpose(d.text);
      if (kept.holds) {
        std::string agreement = kept.same == kept.held ? "all " + std::to_string(kept.held)
                                                       : std::to_string(kept.same) + " of the " + std::to_string(kept.held);
        add(make(key_, loc, "info", "untranslated",
                 "Key \"" + key_ + "\" in \"" + loc + "\" is the same as the base, as in " + agreement +
                     " locales that have it, so it looks like a name or term kept on purpose"));
      } else {
        add(make(key_, loc, "warning", "untranslated",
                 "Key \"" + key_ + "\" in \"" + loc + "\" appears to be untranslated (same as base)"));
      }
    }
    auto max = maxLength_;
    if (max) {
      size_t len = utf16Length(target);
      // The locale is reported only when the base fits its maximum. An over-long base was already
      // reported once by baseKey.
      if (len > *max && utf16Length(d.text) <= *max) {
        Issue i = make(key_, loc, "warning", "max_length_exceeded",
                       "Key \"" + key_ + "\" in \"" + loc + "\" exceeds max length of " + std::to_string(*max) + " (" +
                           std::to_string(len) + " chars)");
        i.detail = detail("≤" + std::to_string(*max), std::to_string(len));
        add(std::move(i));
      }
    }
    if (baseBudgetOff_ || attrTrue(meta, "x-disabled-budget")) return false;
    // Each target branch is measured against the source branch of the same key, else "other", else
    // "one". With no source branch, srcLen is 0 and no expansion budget results, so the branch is
    // never reported.
    if (d.selector && targetSelect(target).ok) {
      const SelectClassification& t = targetSelect(target);
      for (const auto& b : t.branches) {
        const Branch* src = nullptr;
        for (const char* k : {b.key.c_str(), "other", "one"}) {
          for (const auto& sb : d.selector->branches)
            if (sb.key == k) {
              src = &sb;
              break;
            }
          if (src) break;
        }
        size_t srcLen = src ? utf16Length(src->value) : 0;
        auto budget = budgetOf(srcLen, max);
        size_t len = utf16Length(b.value);
        // Only expansion budgets are reported here. A set maximum gives a budget with expansion
        // false and was handled above.
        if (budget && budget->expansion && len > budget->limit) {
          Issue i = make(key_, loc, "info", "expansion_budget_exceeded",
                         budgetMessage("Branch \"" + b.key + "\" of \"" + key_ + "\" in \"" + loc + "\"", len, srcLen,
                                       budget->limit));
          i.quantity = b.key;
          i.detail = detail("≤" + std::to_string(budget->limit), std::to_string(len));
          add(std::move(i));
        }
      }
    } else {
      // A source "Save" has 4 units, so its budget is 12. A 13-byte plain target is then measured;
      // a 12-byte one is accepted without counting.
      size_t srcLen = d.longestLength;
      auto budget = budgetOf(srcLen, max);
      // A text without ICU syntax has no more UTF-16 units than bytes: most are far inside the budget.
      if (budget && budget->expansion && (target.size() > budget->limit || target.find('{') != std::string::npos)) {
        size_t len = utf16Length(target.find('{') == std::string::npos ? target
                                                                       : longestRenderingOf(target, parsedTarget(target, false)));
        if (len > budget->limit) {
          Issue i = make(key_, loc, "info", "expansion_budget_exceeded",
                         budgetMessage("Key \"" + key_ + "\" in \"" + loc + "\"", len, srcLen, budget->limit));
          i.detail = detail("≤" + std::to_string(budget->limit), std::to_string(len));
          add(std::move(i));
        }
      }
    }
    return false;
  }

  struct Kept {
    bool holds = false;
    size_t same = 0, held = 0;
  };

  // Counted once per key over locales that are not the base and not the base's language, and that
  // hold the key through a non-empty display value or a filled form. It holds when at least three
  // match and they are at least half: 3 of 5 holds, 3 of 7 does not.
  Kept keptOnPurpose(const std::string& baseText) {
    if (kept_) return *kept_;
    Kept k;
    for (size_t li = 0; li < c_.files.size(); ++li) {
      if (li == c_.baseIndex || c_.sameLanguageAsBase[li]) continue;
      const LocaleFile& f = *c_.files[li];
      auto v = displayValue(c_.project, f, key_);
      bool held = (v && !v->empty()) || anyFilled(slots_[li].forms);
      if (!held) continue;
      ++k.held;
      if (v && *v == baseText) ++k.same;
    }
    // Even with agreement, a base that readsAsProse is treated as untranslated, not as a kept
    // name.
    k.holds = k.same >= 3 && 2 * k.same >= k.held && !readsAsProse(baseText);
    kept_ = k;
    return k;
  }

  void pairChecks(size_t li, const Digest& d, const std::string& target) {
    const std::string& loc = localeAt(li);
    std::string lang = primaryLanguage(loc);
    if (auto w = whitespaceDifference(d.parity, target)) {
      Issue i = make(key_, loc, "warning", "whitespace_mismatch",
                     "Key \"" + key_ + "\" in \"" + loc + "\" differs from the base in " + w->what);
      i.detail = detail(w->expected, w->actual);
      add(std::move(i));
    }
    // Flagged only when the base has no double space of its own.
    if (!d.parity.doubleSpace && target.find("  ") != std::string::npos)
      add(make(key_, loc, "warning", "double_space",
               "Key \"" + key_ + "\" in \"" + loc + "\" contains a double space the base does not"));
    // Only zero-width characters beyond the base's own count are reported.
    if (zeroWidthCount(target) > d.parity.zeroWidth)
      add(make(key_, loc, "warning", "zero_width_space",
               "Key \"" + key_ + "\" in \"" + loc +
                   "\" contains a zero-width character the base does not. It is invisible in an editor but will render in the app"));
    if (auto rep = repeatedWord(d.repeats, target, lang)) {
      Issue i = make(key_, loc, "info", "duplicated_word", concat({"Key \"", key_, "\" in \"", loc, "\" repeats a word: \"", *rep, "\""}));
      i.detail = detail(std::nullopt, *rep);
      add(std::move(i));
    }
    markup(li, d.text, target);
    if (auto p = punctuationDifference(d.terminator, target, loc)) {
      Issue i = make(key_, loc, "warning", "punctuation_mismatch", "Key \"" + key_ + "\" in \"" + loc + "\" " + p->message);
      i.detail = detail(p->expected, p->actual);
      add(std::move(i));
    }
  }

  // With markup keys in the profile, only keys flagged as markup in the base or this locale are
  // compared. Otherwise only texts where one side contains "<" are compared.
  void markup(size_t li, const std::string& base, const std::string& target) {
    bool html = c_.profile.valueMarkupLanguage == "html";
    if (c_.profile.markupKeys) {
      if (!c_.markupKeys[c_.baseIndex].count(key_) && !c_.markupKeys[li].count(key_)) return;
    } else if (base.find('<') == std::string::npos && target.find('<') == std::string::npos) {
      return;
    }
    auto b = readTags(base, html), t = readTags(target, html);
    if (!c_.profile.markupKeys) {
      auto structural = [&](const std::vector<Tag>& tags) {
        return std::any_of(tags.begin(), tags.end(),
                           [&](const Tag& x) { return x.closing || x.selfClosing || isVoidElement(toLowerCaseJs(x.name)); });
      };
      // Without markup keys, at least one side needs a closing, self-closing or void tag. "if a<b
      // and c>d" reads as one opening tag and is skipped.
      if (!structural(b) && !structural(t)) return;
    }
    auto diff = compareMarkup(b, t, html);
    if (!diff) return;
    const std::string& loc = localeAt(li);
    Issue i = make(key_, loc, "error", "markup_mismatch",
                   diff->nesting ? "Markup in \"" + key_ + "\" for \"" + loc + "\" is malformed: " + diff->actual
                                 : "Markup mismatch in \"" + key_ + "\" for \"" + loc + "\": expected " + diff->expected +
                                       ", found " + diff->actual);
    i.detail = detail(diff->expected, diff->actual);
    add(std::move(i));
  }

  // For missing {name} and extra {count} this gives " (missing: name; extra: count)".
  static std::string differenceNote(const std::vector<std::string>& missing, const std::vector<std::string>& extra) {
    std::vector<std::string> halves;
    if (!missing.empty()) halves.push_back("missing: " + joined(missing));
    if (!extra.empty()) halves.push_back("extra: " + joined(extra));
    return " (" + joined(halves, "; ") + ")";
  }

  // Names come from the tags-as-text parse of the target. The missing names are passed on, so the
  // branch check does not report them again.
  void namedPlaceholders(const std::string& loc, const Digest& d, const std::string& target) {
    std::vector<std::string> names = argumentNamesOf(target, parsedTarget(target, false), c_.icu);
    std::vector<std::string> missing, extra;
    for (const auto& n : d.placeholders)
      if (!has(names, n)) missing.push_back(n);
    for (const auto& n : names)
      if (!has(d.placeholders, n)) extra.push_back(n);
    if (!missing.empty() || !extra.empty()) {
      Issue i = make(key_, loc, "error", "placeholder_mismatch",
                     "Placeholder mismatch in \"" + key_ + "\" for \"" + loc + "\"" + differenceNote(missing, extra));
      i.detail = detail(joined(d.placeholders), joined(names));
      add(std::move(i));
    }
    if (d.branchNeeds) branchPlaceholders(loc, *d.branchNeeds, target, missing);
  }

  // Each top-level target block is paired with the first unused base block of the same variable
  // and kind. Each target branch is compared with the base branch of the same selector, else
  // "other" (never for "=n"). A branch owes the base branch's rendered names plus names rendered
  // outside all blocks. Names that only select are not owed, except a select's own variable in its
  // "other" branch.
  void branchPlaceholders(const std::string& loc, const BranchNeeds& needs, const std::string& target,
                          const std::vector<std::string>& reported) {
    const IcuParseResult& parsed = parsedTarget(target, false);
    if (!parsed.ok) return;
    VariableRoles whole = variableRoles(parsed.elements);
    std::vector<bool> matched(needs.blocks.size(), false);
    std::vector<std::string> order;
    std::map<std::string, std::pair<std::set<std::string>, std::set<std::string>>> owedPresent;
    std::map<std::string, std::set<std::string>> missingBy;
    const IcuElements& els = parsed.elements;
    for (size_t bi = 0; bi < els.size(); ++bi) {
      const IcuElement& e = els[bi];
      if (e.type != IcuType::Plural && e.type != IcuType::Select) continue;
      std::string kind = e.type == IcuType::Select ? "select" : e.ordinal ? "ordinal" : "cardinal";
      const BaseBlock* block = nullptr;
      for (size_t k = 0; k < needs.blocks.size(); ++k)
        if (!matched[k] && needs.blocks[k].variable == e.value && needs.blocks[k].kind == kind) {
          matched[k] = true;
          block = &needs.blocks[k];
          break;
        }
      if (!block) continue;
      IcuElements others;
      for (size_t k = 0; k < els.size(); ++k)
        if (k != bi) others.push_back(els[k]);
      std::set<std::string> otherRendered = variableRoles(others).rendered;
      bool select = e.type == IcuType::Select;
      for (const auto& opt : e.options) {
        auto it = block->branches.find(opt.selector);
        std::string sourceKey = opt.selector;
        if (it == block->branches.end() && !startsWith(opt.selector, "=")) it = block->branches.find("other");
        if (it == block->branches.end()) continue;
        bool inOther = select && opt.selector == "other";
        const VariableRoles& src = it->second;
        std::set<std::string> owed;
        auto consider = [&](const std::string& n) {
          bool ownInOther = inOther && n == e.value;
          if (needs.selectors.count(n) && !src.selfOwed.count(n) && !ownInOther) return;
          owed.insert(n);
        };
        for (const auto& n : src.rendered) consider(n);
        for (const auto& n : needs.outside) consider(n);
        std::set<std::string> branchRendered = variableRoles(opt.value).rendered;
        auto& [owedAll, presentAll] = owedPresent[opt.selector];
        if (!has(order, opt.selector)) order.push_back(opt.selector);
        for (const auto& n : owed) {
          owedAll.insert(n);
          bool present;
          // A self-owed name counts as present if the whole target exposes it or owes it itself.
          // Any other name counts if this branch or any other top-level element renders it.
          if (src.selfOwed.count(n) && !(inOther && n == e.value)) present = whole.exposed.count(n) || whole.selfOwed.count(n);
          else present = branchRendered.count(n) || otherRendered.count(n);
          if (present) presentAll.insert(n);
          else missingBy[opt.selector].insert(n);
        }
      }
    }
    // One issue per branch, in the order the target's branches first appeared. The detail lists
    // what the branch owed against what it had.
    for (const auto& branch : order) {
      auto mit = missingBy.find(branch);
      if (mit == missingBy.end()) continue;
      std::vector<std::string> names;
      for (const auto& n : sortedNames(mit->second))
        if (!has(reported, n)) names.push_back(n);
      if (names.empty()) continue;
      Issue i = make(key_, loc, "error", "placeholder_mismatch",
                     "Placeholder mismatch in \"" + key_ + "\" branch \"" + branch + "\" for \"" + loc +
                         "\" (missing: " + joined(names) + ")");
      i.quantity = branch;
      i.detail = detail(joined(sortedNames(owedPresent[branch].first)), joined(sortedNames(owedPresent[branch].second)));
      add(std::move(i));
    }
  }

  void selectBranches(const std::string& loc, const SelectClassification& base, const SelectClassification& target) {
    std::vector<std::string> targetKeys, baseKeys;
    for (const auto& b : target.branches) targetKeys.push_back(b.key);
    for (const auto& b : base.branches) baseKeys.push_back(b.key);
    auto word = [](size_t n) { return n == 1 ? std::string("branch") : std::string("branches"); };
    // For selectordinal, the target is held to the locale's CLDR ordinal categories, not to the
    // base's branches, and extra branches are not reported.
    if (base.type == "selectordinal") {
      std::vector<std::string> needed = ordinalCategories(loc), missing;
      for (const auto& c : needed)
        if (!has(targetKeys, c)) missing.push_back(c);
      if (missing.empty()) return;
      Issue i = make(key_, loc, "error", "select_branch_missing",
                     "\"" + key_ + "\" is missing CLDR-required ordinal " + word(missing.size()) + " in \"" + loc +
                         "\": " + joined(missing));
      i.detail = detail(joined(needed), joined(targetKeys));
      add(std::move(i));
      return;
    }
    std::vector<std::string> missing, extra;
    for (const auto& k : baseKeys)
      if (!has(targetKeys, k)) missing.push_back(k);
    for (const auto& k : targetKeys)
      if (!has(baseKeys, k)) extra.push_back(k);
    std::vector<std::string> notes;
    // A missing and an extra key that are equal after NFC are named together, and the note is
    // added to both findings.
    for (const auto& m : missing)
      for (const auto& x : extra)
        if (nfc(m) == nfc(x))
          notes.push_back("\"" + m + "\" and \"" + x +
                          "\" look identical but differ in Unicode normalization, so ICU treats them as different branches");
    std::string note = notes.empty() ? "" : ". " + joined(notes, "; ");
    if (!missing.empty()) {
      Issue i = make(key_, loc, "error", "select_branch_missing",
                     "Missing select " + word(missing.size()) + " in \"" + key_ + "\" for \"" + loc + "\": " + joined(missing) + note);
      i.detail = detail(joined(baseKeys), joined(targetKeys));
      add(std::move(i));
    }
    if (!extra.empty()) {
      Issue i = make(key_, loc, "info", "select_branch_extra",
                     "Select " + word(extra.size()) + " in \"" + key_ + "\" for \"" + loc + "\" not declared by the base: " +
                         joined(extra) + note);
      i.detail = detail(joined(baseKeys), joined(targetKeys));
      add(std::move(i));
    }
  }

  // For each variable the base pluralizes inline, every occurrence in the target is checked.
  // Categories the locale needs given that occurrence's selectors, minus opt-in ones, must be
  // present. The detail shows the selectors of the worst occurrence of the worst variable.
  void inlinePluralCategories(const std::string& loc, const std::vector<std::string>& vars, const std::string& target) {
    auto occurrences = pluralVariables(target, c_.icu);
    if (!occurrences) return;
    std::vector<std::string> wanted;
    for (const auto& c : cardinalCategories(loc))
      if (!c_.isOptIn(c)) wanted.push_back(c);
    std::vector<std::string> parts;
    std::set<std::string> allMissing;
    size_t worstCount = 0;
    const std::vector<std::string>* worstSelectors = nullptr;
    for (const auto& var : vars) {
      const auto* occ = occurrences->find(var);
      if (!occ) continue;
      std::set<std::string> missingSet;
      size_t varWorst = 0;
      const std::vector<std::string>* varWorstSel = nullptr;
      for (const auto& selectors : *occ) {
        auto required = requiredCategoriesGiven(loc, nullptr, selectors);
        size_t lacking = 0;
        for (const auto& c : wanted)
          if (has(required, c) && !has(selectors, c)) {
            missingSet.insert(c);
            ++lacking;
          }
        if (lacking > varWorst) {
          varWorst = lacking;
          varWorstSel = &selectors;
        }
      }
      if (missingSet.empty()) continue;
      std::vector<std::string> missing;
      for (const auto& c : wanted)
        if (missingSet.count(c)) missing.push_back(c);
      parts.push_back(var + " lacks " + joined(missing));
      allMissing.insert(missingSet.begin(), missingSet.end());
      if (missing.size() > worstCount) {
        worstCount = missing.size();
        worstSelectors = varWorstSel;
      }
    }
    if (parts.empty()) return;
    // Only when "many" is the sole missing category and the locale uses "many" only for millions
    // does the finding drop to a warning.
    bool manyOnly = allMissing.size() == 1 && allMissing.count("many") && usesManyOnlyForMillions(loc);
    std::string message = "Plural in \"" + key_ + "\" is missing forms \"" + loc + "\" needs: " + joined(parts, "; ");
    if (manyOnly) message += "; " + millionsOnlyManyExplanation(loc);
    Issue i = make(key_, loc, manyOnly ? "warning" : "error", "icu_missing_plural_category", message);
    i.detail = detail(joined(wanted), worstSelectors ? joined(*worstSelectors) : "");
    add(std::move(i));
  }

  // Relies on li_, which guard set for the current locale, to find the target slot. The oneText
  // flag means the forms exist only in this locale.
  void pluralQuantities(const LocaleFile& f, const KeyMetadata* meta, bool oneText) {
    const std::string& loc = f.locale;
    const PluralForms& baseForms = basePluralForms();
    const Slot& slot = slots_[li_];
    const PluralForms* tf = slot.forms;
    PluralForms empty;
    const PluralForms& target = tf ? *tf : empty;
    // No filled forms at all gives one missing_key. Its wording depends on whether the locale
    // holds a plain string, and it uses "width" or "device" in place of "plural" when the base is
    // that kind.
    if (!anyFilled(tf)) {
      std::string kindAttr = pluralKind(baseMeta_);
      std::string kind = kindAttr == "width" || kindAttr == "device" ? kindAttr : "plural";
      const std::string* e = slot.entry;
      add(make(key_, loc, "error", "missing_key",
               e && !e->empty() ? "Key \"" + key_ + "\" is a " + kind + " in the base but a plain string in \"" + loc +
                                      "\". Translate it per " + kind + " category to replace the string"
                                : "Key \"" + key_ + "\" has no " + kind + " translations in \"" + loc + "\""));
      return;
    }
    // Forms that exist only in the locale take their ordinal flag and required categories from the
    // locale's own metadata.
    const KeyMetadata* keyMeta = oneText ? meta : baseMeta_;
    bool ordinal = isOrdinalPlural(keyMeta);
    std::vector<std::string> filled = filledCategories(target);
    std::vector<std::string> required = requiredCategoriesGiven(loc, keyMeta, filled);
    std::vector<std::string> examined;
    // Categories are examined in a fixed order: the base's first, then the target's, then required
    // ones, each listed once.
    for (auto&& [k, v] : baseForms) addUnique(examined, k);
    for (auto&& [k, v] : target) addUnique(examined, k);
    for (const auto& k : required) addUnique(examined, k);
    auto maxLen = maxLength_;
    bool budgetOff = baseBudgetOff_ || attrTrue(meta, "x-disabled-budget");
    std::vector<std::string> knownHere;
    const std::vector<std::string>* knownOf = &knownHere;
    if (c_.profile.usesArbSyntax) {
      knownOf = &baseKnownNames();
      if (auto v = attrString(meta, "x-icu-variable"); v && !has(*knownOf, *v)) {
        knownHere = *knownOf;
        knownHere.push_back(*v);
        knownOf = &knownHere;
      }
    }
    const std::vector<std::string>& known = *knownOf;
    for (const auto& cat : examined) {
      const std::string* form = target.find(cat);
      if (!form || form->empty()) {
        // An absent, unrequired category is skipped. A present but empty form is still reported,
        // even when the category is not required.
        if (!has(required, cat) && !form) continue;
        std::string message = "Plural quantity \"" + cat + "\" for \"" + key_ + "\" is missing in \"" + loc + "\"";
        std::string severity = "error";
        // An opt-in category drops to info and names the setting that enables it. A cardinal
        // "many" in a millions-only locale drops to warning. Everything else stays an error.
        if (c_.isOptIn(cat)) {
          message += "; " + c_.profile.runtimeLabel + " reads it only with " + c_.profile.optInPluralForms->setting;
          severity = "info";
        } else if (!ordinal && cat == "many" && usesManyOnlyForMillions(loc)) {
          message += "; " + millionsOnlyManyExplanation(loc);
          severity = "warning";
        }
        Issue i = make(key_, loc, severity, "missing_key", message);
        i.quantity = cat;
        add(std::move(i));
        continue;
      }
      const std::string* source = baseForms.find(cat);
      if (!budgetOff) {
        // The source is the base form of this category, else "other", else "one". The byte-size
        // test avoids counting UTF-16 units for forms that cannot exceed the limit.
        const std::string* src = source ? source : baseForms.find("other") ? baseForms.find("other") : baseForms.find("one");
        size_t srcLen = src ? sourceLength(*src) : 0;
        auto budget = budgetOf(srcLen, maxLen);
        size_t len = budget && budget->expansion && form->size() > budget->limit ? utf16Length(*form) : 0;
        if (budget && budget->expansion && len > budget->limit) {
          Issue i = make(key_, loc, "info", "expansion_budget_exceeded",
                         budgetMessage("Quantity \"" + cat + "\" of \"" + key_ + "\" in \"" + loc + "\"", len, srcLen,
                                       budget->limit));
          i.quantity = cat;
          i.detail = detail("≤" + std::to_string(budget->limit), std::to_string(len));
          add(std::move(i));
        }
      }
      if (c_.profile.usesArbSyntax) {
        // Any name the form uses that is not in the known list is extra.
        std::vector<std::string> names = argumentNames(*form, c_.icu), extra, missing;
        for (const auto& n : names)
          if (!has(known, n)) extra.push_back(n);
        const std::string* owedFrom = source;
        if (!owedFrom && !startsWith(cat, "=")) owedFrom = baseForms.find("other");
        if (owedFrom) {
          const OwedRoles& owed = owedRolesOf(*owedFrom);
          if (owed.ok) {
            const VariableRoles& roles = owed.roles;
            std::string baseVar = attrString(baseMeta_, "x-icu-variable").value_or("count");
            auto localeVar = attrString(meta, "x-icu-variable");
            IcuParseResult tp = parseIcu(*form, c_.icuNoTag);
            VariableRoles troles;
            if (tp.ok) troles = variableRoles(tp.elements);
            for (const auto& n : owed.rendered) {
              // The plural variable of the base or the locale, and names that only select, are
              // never owed by a form.
              if (n == baseVar || (localeVar && n == *localeVar)) continue;
              if (roles.selectors.count(n) && !roles.selfOwed.count(n)) continue;
              // When the form parses, a name counts as present if it is a plural variable, exposed
              // or self-owed. When it does not parse, the name must simply appear among the form's
              // arguments.
              bool ok = tp.ok ? (troles.pluralVars.count(n) || troles.exposed.count(n) || troles.selfOwed.count(n))
                              : has(names, n);
              if (!ok) missing.push_back(n);
            }
          }
        }
        if (!missing.empty() || !extra.empty()) {
          Issue i = make(key_, loc, "error", "placeholder_mismatch",
                         "Placeholder mismatch in \"" + key_ + "\" quantity \"" + cat + "\" for \"" + loc + "\"" +
                             differenceNote(missing, extra));
          i.quantity = cat;
          i.detail = detail(joined(known), joined(names));
          add(std::move(i));
        }
      } else {
        // Forms that exist only in the locale compare against the base's "other" text. With
        // x-ios-plural-format, the format is expanded with the form first.
        const std::string* src = oneText ? baseForms.find("other") : source;
        if (src) {
          std::vector<std::string> b = c_.profile.extractPlaceholders(*src);
          std::vector<std::string> t;
          bool containment = false;
          auto format = oneText ? attrString(meta, "x-ios-plural-format") : std::nullopt;
          if (format) t = substitutePluralFormat(c_.profile, *format, *form);
          else t = c_.profile.extractPlaceholders(*form);
          // For these iOS and xcstrings shapes, a form may use a subset of the base's
          // placeholders, so containment replaces equality.
          if (oneText)
            containment = attrTrue(meta, "x-xcstrings-varies-by-plural") || attrString(meta, "x-ios-plural-variable") ||
                          attrTrue(meta, "x-ios-direct-width") || attrTrue(meta, "x-ios-direct-device");
          if (!printfEqual(c_.profile, b, t, containment)) {
            Issue i = make(key_, loc, "error", "format_placeholder_mismatch",
                           "Format placeholder mismatch in \"" + key_ + "\" quantity \"" + cat + "\" for \"" + loc + "\"");
            i.quantity = cat;
            i.detail = detail(joined(b), joined(t));
            add(std::move(i));
          }
        }
      }
    }
    // Only required, non-opt-in categories are checked for copied text.
    std::vector<std::string> considered;
    for (const auto& c : required)
      if (!c_.isOptIn(c)) considered.push_back(c);
    samePluralForms(loc, considered, baseForms, target);
  }

  // The base side of a plural key is the same for every locale: worked out at the first locale that
  // needs it. A failure (an exception) is not kept, so each locale reports it as before.
  const PluralForms& basePluralForms() {
    // The slot's own forms are used when present. Otherwise forms are made from the base entry by
    // singleOtherForms and kept in liftedBaseForms_; otherwise the empty member is used.
    if (!baseFormsOf_) {
      if (const PluralForms* bf = slots_[c_.baseIndex].forms) baseFormsOf_ = bf;
      else if (const std::string* e = slots_[c_.baseIndex].entry) baseFormsOf_ = &(liftedBaseForms_ = singleOtherForms(*e));
      else baseFormsOf_ = &liftedBaseForms_;
    }
    return *baseFormsOf_;
  }

  // ARB: the names a form may use — the base's declared placeholders, every argument of its forms,
  // and its plural variable.
  const std::vector<std::string>& baseKnownNames() {
    // Built once per key from the base metadata and base forms, so every locale compares against
    // the same list.
    if (!baseKnown_) {
      std::vector<std::string> known;
      if (const JsonValue* p = attr(baseMeta_, "placeholders"); p && p->isObject())
        for (const auto& k : p->asObject().keys()) addUnique(known, k);
      for (auto&& [k, v] : basePluralForms())
        for (const auto& n : argumentNames(v, c_.icu)) addUnique(known, n);
      if (auto v = attrString(baseMeta_, "x-icu-variable")) addUnique(known, *v);
      baseKnown_ = std::move(known);
    }
    return *baseKnown_;
  }

  struct OwedRoles {
    const std::string* text;
    bool ok;
    VariableRoles roles;
    std::vector<std::string> rendered;  // sorted
  };
  // Cached by the address of the base form. The deque keeps the returned references valid as more
  // forms are added.
  const OwedRoles& owedRolesOf(const std::string& text) {
    for (const auto& o : owedRoles_)
      if (o.text == &text) return o;
    IcuParseResult sp = parseIcu(text, c_.icuNoTag);
    OwedRoles o{&text, sp.ok, {}, {}};
    if (sp.ok) {
      o.roles = variableRoles(sp.elements);
      o.rendered = sortedNames(o.roles.rendered);
    }
    owedRoles_.push_back(std::move(o));
    return owedRoles_.back();
  }

  // Nothing is checked when only "one" and "other" are considered. Categories sharing a non-empty
  // target text form a group. A group is excused when the base has at least two texts for it and
  // they are all equal. For target few="x", many="x" with base few="a", many="b", both categories
  // are warned.
  void samePluralForms(const std::string& loc, const std::vector<std::string>& considered, const PluralForms& baseForms,
                       const PluralForms& target) {
    if (std::all_of(considered.begin(), considered.end(), [](const std::string& c) { return c == "one" || c == "other"; }))
      return;
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    for (const auto& c : considered) {
      const std::string* t = target.find(c);
      if (!t || t->empty()) continue;
      auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == *t; });
      if (it == groups.end()) groups.push_back({*t, {c}});
      else it->second.push_back(c);
    }
    for (const auto& [text, cats] : groups) {
      if (cats.size() < 2) continue;
      std::vector<std::string> baseTexts;
      for (const auto& c : cats)
        if (const std::string* b = baseForms.find(c); b && !b->empty()) baseTexts.push_back(*b);
      if (baseTexts.size() >= 2 && std::all_of(baseTexts.begin(), baseTexts.end(), [&](const std::string& s) { return s == baseTexts[0]; }))
        continue;
      for (const auto& c : cats) {
        std::vector<std::string> others;
        for (const auto& o : cats)
          if (o != c) others.push_back(quoted(o));
        Issue i = make(key_, loc, "warning", "same_plural_forms",
                       "Plural form \"" + c + "\" of \"" + key_ + "\" has the same text as " + joined(others, " and ") + " in \"" +
                           loc + "\", which uses them for different counts. Identical text there is often one form copied into another.");
        i.quantity = c;
        i.detail = detail(std::nullopt, text);
        add(std::move(i));
      }
    }
  }

  const Context& c_;
  const std::string& key_;
  std::span<const Slot> slots_;
  std::vector<Tagged>& out_;
  bool inBase_ = false;
  // Facts of the base metadata, read once per key.
  bool guarded_ = false, baseBudgetOff_ = false, excludedByBase_ = false;
  std::optional<size_t> maxLength_;
  // The parse cache: the address of the text it holds, its two parses and its select
  // classification.
  const std::string* cachedText_ = nullptr;
  std::optional<IcuParseResult> noTag_, withTags_;
  std::optional<SelectClassification> select_;
  const KeyMetadata* baseMeta_ = nullptr;
  Phase phase_ = kMalformed;
  size_t li_ = 0;
  std::deque<Digest> digests_;  // references into it stay valid as it grows
  std::vector<std::pair<const std::string*, size_t>> sourceLengths_;
  std::optional<bool> opaque_;
  std::optional<Kept> kept_;
  // Points either into the base slot or at liftedBaseForms_. It is set once, on the first call to
  // basePluralForms.
  const PluralForms* baseFormsOf_ = nullptr;
  PluralForms liftedBaseForms_;
  std::optional<std::vector<std::string>> baseKnown_;
  std::deque<OwedRoles> owedRoles_;
};

// ---- consistency (per non-base locale) ----

struct KeyedIssue {
  size_t keyIndex;
  Tagged tagged;
};

// Up to three keys from the other subgroups are quoted, then the rest are counted. Five others
// give three names and " and 2 more".
std::string othersText(const std::vector<std::vector<size_t>>& subgroups, size_t own, const std::vector<std::string>& keys) {
  std::vector<std::string> names;
  size_t total = 0;
  for (size_t g = 0; g < subgroups.size(); ++g) {
    if (g == own) continue;
    for (size_t k : subgroups[g]) {
      ++total;
      if (names.size() < 3) names.push_back(quoted(keys[k]));
    }
  }
  std::string out = joined(names);
  if (total > names.size()) out += " and " + std::to_string(total - names.size()) + " more";
  return out;
}

// The included rows that share one text, each group in row order; only groups of two or more.
// Sorting the texts' hashes keeps this free of a map node per row.
template <class Include, class HashOf, class TextOf>
std::vector<std::vector<size_t>> sharedGroups(size_t rows, Include&& include, HashOf&& hashOf, TextOf&& textOf) {
  std::vector<std::pair<uint64_t, size_t>> hashed;  // (hash, row)
  hashed.reserve(rows);
  for (size_t r = 0; r < rows; ++r)
    if (include(r)) hashed.emplace_back(hashOf(r), r);
  std::sort(hashed.begin(), hashed.end());
  std::vector<std::vector<size_t>> groups;
  for (size_t i = 0; i < hashed.size();) {
    size_t j = i;
    while (j < hashed.size() && hashed[j].first == hashed[i].first) ++j;
    if (j - i >= 2) {
      std::vector<size_t> members;
      for (size_t x = i; x < j; ++x) members.push_back(hashed[x].second);
      while (!members.empty()) {  // equal hashes, texts compared to be sure
        std::vector<size_t> same, rest;
        for (size_t m : members) (textOf(m) == textOf(members[0]) ? same : rest).push_back(m);
        if (same.size() >= 2) groups.push_back(std::move(same));
        members = std::move(rest);
      }
    }
    i = j;
  }
  return groups;
}

// The consistency issues of one locale. With `only` (key indexes, ascending), just the groups
// those keys form among themselves: callers pass every key that shares a text with them. `parts`:
// 1 translated two ways, 2 one translation for different sources, 3 both.
// `table`, when given, holds every key's slots (key index × file count) so nothing is looked up
// again; `hashes` every key's entry hashes by file (hashesOf), so no text is hashed again.
std::vector<KeyedIssue> consistency(const Context& c, size_t li, const std::vector<std::vector<uint64_t>>& hashes,
                                    const std::vector<size_t>* only = nullptr, int parts = 3, const Slot* table = nullptr) {
  std::vector<KeyedIssue> out;
  const LocaleFile& f = *c.files[li];
  const std::vector<std::string>& keys = c.project.allKeys;
  struct Row {
    size_t k;
    const std::string* base;
    const std::string* target;
    uint64_t baseHash, targetHash;
  };
  std::vector<Row> rows;
  size_t n = only ? only->size() : keys.size();
  for (size_t x = 0; x < n; ++x) {
    size_t k = only ? (*only)[x] : x;
    const std::string& key = keys[k];
    const Slot baseSlot = table ? table[k * c.files.size() + c.baseIndex] : slotOf(*c.base, key);
    const std::string* b = baseSlot.entry;
    if (!b || b->empty() || baseSlot.forms) continue;
    const Slot* own = table ? &table[k * c.files.size() + li] : nullptr;
    const std::string* t = own ? own->entry : f.entries.find(key);
    if (!t || t->empty()) continue;
    const KeyMetadata* bm = baseSlot.meta;
    if (attrTrue(bm, "x-guarded")) continue;
    if (excludedFromTranslation(bm, own ? own->meta : f.metadata.find(key))) continue;
    rows.push_back({k, b, t, hashes[k][c.baseIndex], hashes[k][li]});
  }
  const std::string& loc = f.locale;
  // 1. one source text translated two ways
  if (parts & 1) {
    // Only rows whose translation differs from the base are grouped by base text. Each group
    // splits into subgroups by exact translation. Every key of a group with two or more
    // translations gets one info.
    auto byBase = sharedGroups(
        rows.size(), [&](size_t r) { return *rows[r].target != *rows[r].base; }, [&](size_t r) { return rows[r].baseHash; },
        [&](size_t r) -> const std::string& { return *rows[r].base; });
    for (const auto& members : byBase) {
      const std::string& text = *rows[members[0]].base;
      std::vector<std::vector<size_t>> subgroups;  // keys by translation, in order of first appearance
      std::vector<std::string_view> translations;
      for (size_t r : members) {
        auto it = std::find(translations.begin(), translations.end(), std::string_view(*rows[r].target));
        if (it == translations.end()) {
          translations.push_back(*rows[r].target);
          subgroups.push_back({rows[r].k});
        } else {
          subgroups[static_cast<size_t>(it - translations.begin())].push_back(rows[r].k);
        }
      }
      if (subgroups.size() < 2) continue;
      for (size_t g = 0; g < subgroups.size(); ++g)
        for (size_t k : subgroups[g]) {
          Issue i = make(keys[k], loc, "info", "inconsistent_translation",
                         concat({"Key \"", keys[k], "\" in \"", loc, "\" shares its source text with ", othersText(subgroups, g, keys),
                                 ", translated differently"}));
          i.detail = detail(std::string(text), std::string(translations[g]));
          out.push_back({k, {bucketOf(kConsistency, li, 0), std::move(i)}});
        }
    }
  }
  // 2. one translation for different source texts
  if (parts & 2) {
    // All kept rows, including ones equal to the base, are grouped by translation. The group
    // splits by normalizedSource of the base. The detail shows up to three sources as first
    // written.
    auto byTarget = sharedGroups(
        rows.size(), [](size_t) { return true; }, [&](size_t r) { return rows[r].targetHash; },
        [&](size_t r) -> const std::string& { return *rows[r].target; });
    for (const auto& members : byTarget) {
      const std::string& text = *rows[members[0]].target;
      std::vector<std::vector<size_t>> subgroups;
      std::vector<std::string> normals, firstWritten;
      for (size_t r : members) {
        std::string n = normalizedSource(*rows[r].base);
        auto it = std::find(normals.begin(), normals.end(), n);
        if (it == normals.end()) {
          normals.push_back(n);
          firstWritten.push_back(*rows[r].base);
          subgroups.push_back({rows[r].k});
        } else {
          subgroups[static_cast<size_t>(it - normals.begin())].push_back(rows[r].k);
        }
      }
      if (subgroups.size() < 2) continue;
      std::vector<std::string> shown(firstWritten.begin(), firstWritten.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(3, firstWritten.size())));
      std::string expected = joined(shown);
      if (firstWritten.size() > 3) expected += " and " + std::to_string(firstWritten.size() - 3) + " more";
      for (size_t g = 0; g < subgroups.size(); ++g)
        for (size_t k : subgroups[g]) {
          Issue i = make(keys[k], loc, "info", "reused_translation",
                         concat({"Key \"", keys[k], "\" in \"", loc, "\" has the same translation as ", othersText(subgroups, g, keys),
                                 ", which say something different in the base locale"}));
          i.detail = detail(expected, std::string(text));
          out.push_back({k, {bucketOf(kConsistency, li, 1), std::move(i)}});
        }
    }
  }
  // Orders by part, then key index. The stable sort keeps the emission order where both are equal.
  std::stable_sort(out.begin(), out.end(), [](const KeyedIssue& a, const KeyedIssue& b) {
    if (a.tagged.bucket != b.tagged.bucket) return a.tagged.bucket < b.tagged.bucket;
    return a.keyIndex < b.keyIndex;
  });
  return out;
}

// ---- translatable cells ----

std::string variantKind(const KeyMetadata* meta) {
  std::string k = pluralKind(meta);
  return k == "width" || k == "device" ? k : "";
}

// What the completion counts need of one translatable cell: its locale, whether it is filled and
// whether translation fills it (a target cell). The index keeps these per key, not whole cells.
struct CellFact {
  uint32_t locale;
  bool filled;
  bool target;
};

// Calls sink(localeIndex, quantity, filled, target) for each translatable cell of `key`.
template <class Sink>
void cellsOfKey(const Context& c, const std::string& key, std::span<const Slot> slots, Sink&& sink) {
  const Project& p = c.project;
  for (const Slot& slot : slots)
    if (slot.meta && pluralKind(slot.meta) == "opaque") return;
  if (c.base && !slots[c.baseIndex].holds() && !baseHasKey(p, key)) return;
  const KeyMetadata* baseMeta = c.base ? slots[c.baseIndex].meta : nullptr;
  const PluralForms* baseForms = c.base ? slots[c.baseIndex].forms : nullptr;
  const bool excludedByBase = excludedFromTranslation(baseMeta, nullptr);
  for (size_t li = 0; li < c.files.size(); ++li) {
    const LocaleFile& f = *c.files[li];
    bool isBase = &f == c.base;
    const KeyMetadata* meta = slots[li].meta;
    if (!isBase && (meta ? excludedFromTranslation(baseMeta, meta) : excludedByBase)) continue;
    if (c.hasParent[li] && !slots[li].holds()) continue;
    const PluralForms* forms = slots[li].forms;
    auto cell = [&](std::optional<std::string> q, bool filled, bool target) { sink(li, std::move(q), filled, target && !isBase); };
    // Lifted shapes and forms only in the locale need plural forms on one side.
    bool anyForms = baseForms || forms;
    // Without base forms: forms only in the locale give one non-target cell per category (all keys
    // for width or device). Otherwise there is one target cell, filled by a non-empty entry or a
    // locale-lifted message.
    if (!baseForms) {
      if (c.base && forms && pluralOnlyInLocale(*c.base, f, key)) {
        std::vector<std::string> cats;
        std::string vk = variantKind(meta);
        if (!vk.empty()) {
          for (auto&& [k, v] : *forms) cats.push_back(k);
        } else {
          for (const auto& cat : requiredCategoriesGiven(f.locale, meta, filledCategories(*forms)))
            if (!c.isOptIn(cat)) cats.push_back(cat);
        }
        for (const auto& cat : cats) {
          const std::string* v = forms->find(cat);
          cell(cat, v && !v->empty(), false);
        }
      } else {
        const std::string* e = slots[li].entry;
        bool lifted = c.base && anyForms && pluralShape(*c.base, f, key, c.escaping) == "locale-lifted";
        cell(std::nullopt, (e && !e->empty()) || lifted, true);
      }
      continue;
    }
    std::string baseKind = variantKind(baseMeta);
    // Locale forms of a different variant kind are counted as they stand, one non-target cell per
    // key, and are not held to the base's categories.
    bool otherKind = forms && variantKind(meta) != baseKind &&
                     (!variantKind(meta).empty() || attr(meta, "x-ios-plural-spec-type") || attr(meta, "x-ios-plural-format"));
    if (otherKind) {
      for (auto&& [k, v] : *forms) cell(k, !v.empty(), false);
      continue;
    }
    // A width or device base with no forms gives one cell, filled when the locale has any filled
    // form.
    if (!baseKind.empty() && baseForms->empty()) {
      cell(std::nullopt, anyFilled(forms), false);
      continue;
    }
    auto shape = c.base ? pluralShape(*c.base, f, key, c.escaping) : std::nullopt;
    bool baseLifted = shape == "base-lifted";
    std::vector<std::string> cats;
    if (!baseKind.empty()) {
      for (auto&& [k, v] : *baseForms) cats.push_back(k);
    } else {
      std::vector<std::string> filled = forms ? filledCategories(*forms) : std::vector<std::string>{};
      for (const auto& cat : requiredCategoriesGiven(f.locale, baseMeta, filled))
        if (!c.isOptIn(cat)) cats.push_back(cat);
    }
    std::optional<PluralVariables> inlineVars;
    std::string variable = attrString(baseMeta, "x-icu-variable").value_or("count");
    // For a base-lifted key, a category is filled only when every occurrence of the plural
    // variable in the locale entry has that category, wherever the locale requires it.
    if (baseLifted)
      if (const std::string* e = slots[li].entry) inlineVars = pluralVariables(*e, c.icu);
    for (const auto& cat : cats) {
      bool filled;
      if (baseLifted) {
        filled = true;
        const auto* occ = inlineVars ? inlineVars->find(variable) : nullptr;
        if (!occ) filled = false;
        else
          for (const auto& selectors : *occ) {
            auto required = requiredCategoriesGiven(f.locale, nullptr, selectors);
            if (has(required, cat) && !has(selectors, cat)) filled = false;
          }
      } else {
        const std::string* v = forms ? forms->find(cat) : nullptr;
        filled = v && !v->empty();
      }
      // Base-lifted cells, and cells of a locale whose companion file is damaged, are counted but
      // never offered as targets.
      cell(cat, filled, !baseLifted && !c.damagedCompanion[li]);
    }
  }
}

}  // namespace

// ---- public: the catalog check ----

struct IssueIndex::State {
  // Raised by each full run and by each recheck that does not fall back to a full run.
  uint64_t version = 0;
  std::vector<std::string> keys;
  std::vector<std::string> locales;
  std::vector<std::vector<uint32_t>> pluralLocales;  // per key: the locales that hold forms for it
  std::vector<std::vector<Tagged>> perKey;
  // Consistency issues by locale index, then part (translated two ways, reused), by key index: a
  // key has at most one of each per locale.
  std::vector<std::array<std::map<size_t, Issue>, 2>> consistencyIssues;
  std::vector<std::vector<uint64_t>> textHashes;   // per key, per locale: the entry text
  size_t localeCount = 0;
  std::shared_ptr<const std::set<std::string>> pluralKeyStems;  // valid while the plural keys are
  // The list is the buckets (phase, locale, part) laid end to end: within a bucket keys come in key
  // order and one key's issues in check order. The per-key phases are kept as (key index, issue)
  // rows so that a recheck swaps one key's rows in place; the consistency buckets are the maps
  // above. `ends` holds the running totals of every bucket, consistency last.
  std::vector<std::vector<std::pair<uint32_t, const Issue*>>> buckets;
  std::vector<size_t> ends;
  // Mutable so the const issues() can build the list. finish() drops it whenever the buckets
  // change.
  mutable std::optional<std::vector<Issue>> list;  // made on first request
  IssueCounts counts;
  std::vector<std::vector<CellFact>> cells;  // per key
  Completion completion;
  // Non-base locales with at least one empty target cell, paired with how many keys have one.
  std::vector<std::pair<std::string, size_t>> missing;
  // Running sums over the keys' cells, so that a recheck only swaps one key's share.
  size_t cellTotal = 0, filledTotal = 0;
  std::vector<size_t> localeKeys, localeFilledKeys, localeMissing;

  // Maps a bucket to its index in `buckets`. Phase 6, locale 2 and part 0 with four locales gives
  // (6 × 4 + 2) × 2 = 52. Every per-key phase fits below kConsistency × locales × 2.
  size_t slotOf(uint64_t bucket) const {
    size_t phase = static_cast<size_t>(bucket >> 40), locale = static_cast<size_t>((bucket >> 8) & 0xFFFFFFFF),
           sub = static_cast<size_t>(bucket & 0xFF);
    return (phase * std::max<size_t>(localeCount, 1) + locale) * 2 + sub;
  }
  // A sign of size_t(-1) wraps around and takes one away from the count.
  void count(const Issue& i, size_t sign) {
    size_t& n = i.severity == "error" ? counts.errors : i.severity == "warning" ? counts.warnings : counts.infos;
    n += sign;  // unsigned wrap-around subtracts
  }
  void placeKey(size_t k);
  void unplaceKey(size_t k);
  void finish();
  template <class F>
  void visit(size_t start, size_t count, F&& fn) const;
  void tally(const std::vector<CellFact>& keyCells, bool add);
  void publish(const Context& c);
};

namespace {

// The entry texts of a key, to tell which locales an edit changed.
std::vector<uint64_t> hashesOf(std::span<const Slot> slots) {
  std::vector<uint64_t> h;
  h.reserve(slots.size());
  for (const Slot& slot : slots) h.push_back(slot.entry ? std::hash<std::string_view>{}(*slot.entry) * 31 + 1 : 0x9e3779b97f4a7c15ull);
  return h;
}

void factsOfKey(const Context& c, const std::string& key, std::span<const Slot> slots, std::vector<CellFact>& out) {
  cellsOfKey(c, key, slots, [&](size_t li, std::optional<std::string>&&, bool filled, bool target) {
    out.push_back({static_cast<uint32_t>(li), filled, target});
  });
}

std::vector<Slot> slotsOf(const Context& c, const std::string& key) {
  std::vector<Slot> slots;
  slots.reserve(c.files.size());
  for (const LocaleFile* f : c.files) slots.push_back(slotOf(*f, key));
  return slots;
}

// The thread_local buffer keeps its capacity between keys on the same thread. Only the returned
// vector is sized to the rows.
std::vector<Tagged> checkKey(const Context& c, size_t k, std::span<const Slot> slots) {
  // Rows gather in a buffer each thread keeps, and move once into a list of their exact size.
  thread_local std::vector<Tagged> scratch;
  scratch.clear();
  KeyChecker(c, c.project.allKeys[k], slots, scratch).run();
  std::vector<Tagged> out;
  out.reserve(scratch.size());
  std::move(scratch.begin(), scratch.end(), std::back_inserter(out));
  scratch.clear();
  return out;
}

// The locales (file order) that hold plural forms for a key.
std::vector<uint32_t> pluralLocalesOf(std::span<const Slot> slots) {
  std::vector<uint32_t> out;
  for (size_t li = 0; li < slots.size(); ++li)
    if (slots[li].forms) out.push_back(static_cast<uint32_t>(li));
  return out;
}

}  // namespace

// upper_bound places each row after every row of equal or lower key index. The bucket stays in key
// order, and one key's rows stay in check order. The stored pointers refer into perKey[k].
void IssueIndex::State::placeKey(size_t k) {
  for (const auto& t : perKey[k]) {
    auto& b = buckets[slotOf(t.bucket)];
    auto at = std::upper_bound(b.begin(), b.end(), k, [](size_t key, const auto& row) { return key < row.first; });
    b.insert(at, {static_cast<uint32_t>(k), &t.issue});
    count(t.issue, 1);
  }
}

// Must run before perKey[k] is replaced, because the rows point into it. The first row of a bucket
// erases all of the key's rows there; later ones find nothing, but every issue is still subtracted
// once.
void IssueIndex::State::unplaceKey(size_t k) {
  for (const auto& t : perKey[k]) {
    auto& b = buckets[slotOf(t.bucket)];
    auto [from, to] = std::equal_range(b.begin(), b.end(), std::pair<uint32_t, const Issue*>{static_cast<uint32_t>(k), nullptr},
                                       [](const auto& x, const auto& y) { return x.first < y.first; });
    b.erase(from, to);
    count(t.issue, static_cast<size_t>(-1));
  }
}

// ends gets one running total per per-key bucket, then one per consistency map in locale, part
// order. size() and visit depend on it.
void IssueIndex::State::finish() {
  ends.clear();
  size_t total = 0;
  for (const auto& b : buckets) ends.push_back(total += b.size());
  for (const auto& parts : consistencyIssues)
    for (const auto& part : parts) ends.push_back(total += part.size());
  list.reset();
}

// Calls fn(position, issue) for the issues [start, start + count) of the list.
template <class F>
void IssueIndex::State::visit(size_t start, size_t count, F&& fn) const {
  size_t total = ends.empty() ? 0 : ends.back();
  size_t stop = count > total - std::min(start, total) ? total : start + count;
  size_t i = start;
  for (size_t b = static_cast<size_t>(std::upper_bound(ends.begin(), ends.end(), start) - ends.begin());
       i < stop && b < ends.size(); ++b) {
    size_t first = b == 0 ? 0 : ends[b - 1];
    if (b < buckets.size()) {
      for (size_t at = i - first; i < stop && at < buckets[b].size(); ++at, ++i) fn(i, *buckets[b][at].second);
    } else {
      size_t c = b - buckets.size();
      const auto& part = consistencyIssues[c / 2][c % 2];
      auto it = part.begin();
      std::advance(it, static_cast<std::ptrdiff_t>(i - first));
      for (; i < stop && it != part.end(); ++it, ++i) fn(i, it->second);
    }
  }
}

// Adds (or takes away) one key's share: its cells, and per locale whether it has cells there,
// whether all of them are filled, and whether a target cell is empty.
void IssueIndex::State::tally(const std::vector<CellFact>& keyCells, bool add) {
  if (keyCells.empty()) return;
  size_t sign = add ? 1 : static_cast<size_t>(-1);  // unsigned wrap-around subtracts
  std::vector<std::pair<size_t, std::pair<bool, bool>>> locales;  // locale → (all filled, target empty)
  for (const auto& kc : keyCells) {
    cellTotal += sign;
    if (kc.filled) filledTotal += sign;
    auto it = std::find_if(locales.begin(), locales.end(), [&](const auto& l) { return l.first == kc.locale; });
    if (it == locales.end()) {
      locales.push_back({kc.locale, {true, false}});
      it = locales.end() - 1;
    }
    if (!kc.filled) {
      it->second.first = false;
      if (kc.target) it->second.second = true;
    }
  }
  for (const auto& [li, facts] : locales) {
    localeKeys[li] += sign;
    if (facts.first) localeFilledKeys[li] += sign;
    if (facts.second) localeMissing[li] += sign;
  }
}

// The base locale is never listed in missing, even with empty cells.
void IssueIndex::State::publish(const Context& c) {
  Completion comp;
  comp.project = {cellTotal, filledTotal, completionPercent(cellTotal, filledTotal)};
  missing.clear();
  for (size_t li = 0; li < c.files.size(); ++li) {
    comp.locales.emplace_back(c.files[li]->locale, CompletionCounts{localeKeys[li], localeFilledKeys[li],
                                                                    completionPercent(localeKeys[li], localeFilledKeys[li])});
    if (li != c.baseIndex && localeMissing[li] > 0) missing.emplace_back(c.files[li]->locale, localeMissing[li]);
  }
  completion = std::move(comp);
}

IssueIndex::IssueIndex() : s_(std::make_unique<State>()) {}
IssueIndex::~IssueIndex() = default;
IssueIndex::IssueIndex(IssueIndex&&) noexcept = default;
IssueIndex& IssueIndex::operator=(IssueIndex&&) noexcept = default;

// Rebuilds everything. Per-key work runs in parallel blocks of keys over a row-major slot table.
// Without a base file, keys still get cells and plural locales but no issues and no hashes, so
// recheckKeys later skips them.
void IssueIndex::full(const Project& project, const ProjectSettings& settings) {
  State& s = *s_;
  uint64_t version = s.version + 1;
  // The previous pass's issues are freed by the parallel blocks below, not here on one thread.
  State old = std::move(s);
  s = State{};
  s.version = version;
  s.keys = project.allKeys;
  for (auto&& [locale, file] : project.files) s.locales.push_back(locale);
  s.localeCount = s.locales.size();
  auto ctx = makeContext(project, settings);
  const Context& c = *ctx;
  size_t n = project.allKeys.size();
  s.perKey.resize(n);
  s.cells.resize(n);
  s.textHashes.resize(n);
  s.pluralLocales.resize(n);
  s.localeKeys.assign(c.files.size(), 0);
  s.localeFilledKeys.assign(c.files.size(), 0);
  s.localeMissing.assign(c.files.size(), 0);
  const std::vector<Slot> table = slotTable(c.project.allKeys, c.files);
  // Keys are checked independently, each writing only its own rows; the context is read-only.
  parallelBlocks(n, 256, [&](size_t begin, size_t end) {
    for (size_t k = begin; k < end; ++k) {
      if (k < old.perKey.size()) std::vector<Tagged>().swap(old.perKey[k]);
      std::span<const Slot> slots(table.data() + k * c.files.size(), c.files.size());
      factsOfKey(c, project.allKeys[k], slots, s.cells[k]);
      s.pluralLocales[k] = pluralLocalesOf(slots);
      if (!c.base) continue;
      s.perKey[k] = checkKey(c, k, slots);
      s.textHashes[k] = hashesOf(slots);
    }
  });
  // Tallied on one thread after the parallel blocks, because the sums are shared.
  for (size_t k = 0; k < n; ++k) s.tally(s.cells[k], true);
  s.consistencyIssues.resize(c.files.size());
  if (c.base)
    // A thread per locale only pays on a large catalog.
    parallelBlocks(c.files.size(), n >= 4096 ? 1 : c.files.size(), [&](size_t begin, size_t end) {
      for (size_t li = begin; li < end; ++li) {
        if (li < old.consistencyIssues.size()) old.consistencyIssues[li] = {};
        if (li == c.baseIndex) {
          // The old cached list is freed by whichever block reaches the base locale, which does no
          // consistency work.
          old.list.reset();
          continue;
        }
        for (auto& ki : consistency(c, li, s.textHashes, nullptr, 3, table.data()))
          s.consistencyIssues[li][ki.tagged.bucket & 0xFF].emplace(ki.keyIndex, std::move(ki.tagged.issue));
      }
    });
  // One bucket per phase before kConsistency, per locale (at least one), per part.
  s.buckets.assign(static_cast<size_t>(kConsistency) * std::max<size_t>(s.localeCount, 1) * 2, {});
  for (size_t k = 0; k < n; ++k)
    for (const auto& t : s.perKey[k]) {
      // Keys are walked in ascending order, so each bucket starts sorted by key index, as placeKey
      // expects.
      s.buckets[s.slotOf(t.bucket)].emplace_back(static_cast<uint32_t>(k), &t.issue);
      s.count(t.issue, 1);
    }
  for (const auto& parts : s.consistencyIssues)
    for (const auto& part : parts)
      for (const auto& [k, issue] : part) s.count(issue, 1);
  s.pluralKeyStems = c.pluralKeyStems;
  s.finish();
  s.publish(c);
}

// Returns false after falling back to a full run. That happens when the key list or locale list
// changed, the base file is gone, or an edited key gained or lost forms in some locale. Names not
// in the index are ignored.
bool IssueIndex::recheckKeys(const Project& project, const ProjectSettings& settings, const std::vector<std::string>& keys) {
  State& s = *s_;
  std::vector<std::string> locales;
  for (auto&& [locale, file] : project.files) locales.push_back(locale);
  if (project.allKeys != s.keys || locales != s.locales || !project.files.find(project.baseLocale)) {
    full(project, settings);
    return false;
  }
  auto ctx = makeContext(project, settings, s.pluralKeyStems);
  const Context& c = *ctx;
  // The edited keys and their slots. Which keys hold plural forms where shapes the context and
  // every locale's checks: when an edit changed that, the whole project is checked again.
  std::vector<std::pair<size_t, std::vector<Slot>>> targets;
  for (const auto& key : keys) {
    // s.keys is searched by binary search in UTF-16 order first, then linearly if that misses.
    auto it = std::lower_bound(s.keys.begin(), s.keys.end(), key, [](const std::string& a, const std::string& b) { return utf16Less(a, b); });
    size_t k;
    if (it != s.keys.end() && *it == key) {
      k = static_cast<size_t>(it - s.keys.begin());
    } else {
      auto lin = std::find(s.keys.begin(), s.keys.end(), key);
      if (lin == s.keys.end()) continue;
      k = static_cast<size_t>(lin - s.keys.begin());
    }
    std::vector<Slot> slots = slotsOf(c, key);
    if (pluralLocalesOf(slots) != s.pluralLocales[k]) {
      full(project, settings);
      return false;
    }
    targets.emplace_back(k, std::move(slots));
  }
  ++s.version;
  // The texts each edited key had and has: its consistency groups, before and after.
  std::vector<std::pair<std::vector<uint64_t>, std::vector<uint64_t>>> edited;
  std::vector<size_t> editedKeys;
  for (auto& [k, slots] : targets) {
    const std::string& key = s.keys[k];
    // The order matters: unplace while the old rows exist, check, then place the new rows. Cells
    // are taken out and added back the same way.
    s.unplaceKey(k);
    s.perKey[k] = checkKey(c, k, slots);
    s.placeKey(k);
    s.tally(s.cells[k], false);
    s.cells[k].clear();
    factsOfKey(c, key, slots, s.cells[k]);
    s.tally(s.cells[k], true);
    std::vector<uint64_t> h = hashesOf(slots);
    edited.emplace_back(s.textHashes[k], h);
    editedKeys.push_back(k);
    s.textHashes[k] = std::move(h);
  }
  // In every locale, the groups the edited keys left or joined are formed again: every key whose
  // base text or translation has one of their hashes, old or new (metadata edits included, as the
  // key's own groups are always redone).
  for (size_t li = 0; li < c.files.size(); ++li) {
    if (li == c.baseIndex || edited.empty()) continue;
    std::vector<uint64_t> baseHashes, targetHashes;
    for (const auto& [before, after] : edited)
      for (const auto* h : {&before, &after})
        if (h->size() == c.files.size()) {
          baseHashes.push_back((*h)[c.baseIndex]);
          targetHashes.push_back((*h)[li]);
        }
    std::vector<size_t> byBase, byTarget;
    for (size_t k = 0; k < s.textHashes.size(); ++k) {
      const auto& h = s.textHashes[k];
      bool mine = std::find(editedKeys.begin(), editedKeys.end(), k) != editedKeys.end();
      if (h.size() != c.files.size()) continue;
      if (mine || std::find(baseHashes.begin(), baseHashes.end(), h[c.baseIndex]) != baseHashes.end()) byBase.push_back(k);
      if (mine || std::find(targetHashes.begin(), targetHashes.end(), h[li]) != targetHashes.end()) byTarget.push_back(k);
    }
    auto& [twoWays, reusedOnes] = s.consistencyIssues[li];
    auto drop = [&](std::map<size_t, Issue>& part, size_t k) {
      if (auto it = part.find(k); it != part.end()) {
        s.count(it->second, static_cast<size_t>(-1));
        part.erase(it);
      }
    };
    auto put = [&](std::map<size_t, Issue>& part, KeyedIssue& ki) {
      // When a key already has an issue in that part, emplace keeps it and nothing is counted
      // twice.
      if (auto [it, added] = part.emplace(ki.keyIndex, std::move(ki.tagged.issue)); added) s.count(it->second, 1);
    };
    for (size_t k : byBase) drop(twoWays, k);
    for (size_t k : byTarget) drop(reusedOnes, k);
    for (auto& ki : consistency(c, li, s.textHashes, &byBase, 1)) put(twoWays, ki);
    for (auto& ki : consistency(c, li, s.textHashes, &byTarget, 2)) put(reusedOnes, ki);
  }
  s.finish();
  s.publish(c);
  return true;
}

uint64_t IssueIndex::version() const { return s_->version; }
const std::vector<Issue>& IssueIndex::issues() const {
  // Built on first request by visiting every position, then kept until finish() runs again.
  if (!s_->list) {
    std::vector<Issue> list;
    list.reserve(size());
    s_->visit(0, size(), [&](size_t, const Issue& i) { list.push_back(i); });
    s_->list = std::move(list);
  }
  return *s_->list;
}

// The key is found by binary search in UTF-16 order, falling back to a linear search. Per-key rows
// are stable-sorted by slot, then the consistency issues follow, locale by locale and part by
// part.
std::vector<const Issue*> IssueIndex::issuesOfKey(std::string_view key) const {
  const State& s = *s_;
  std::vector<const Issue*> out;
  auto it = std::lower_bound(s.keys.begin(), s.keys.end(), key,
                             [](const std::string& a, std::string_view b) { return utf16Less(a, b); });
  if (it == s.keys.end() || *it != key) it = std::find(s.keys.begin(), s.keys.end(), key);
  if (it == s.keys.end()) return out;
  size_t k = static_cast<size_t>(it - s.keys.begin());
  // The per-key buckets come first, in slot order (which the check emits them in already; sorted so
  // a change of that order cannot reorder a panel), one key's rows in check order within each; then
  // the consistency buckets, locale by locale.
  if (k < s.perKey.size()) {
    std::vector<std::pair<size_t, const Issue*>> rows;
    for (const auto& t : s.perKey[k]) rows.emplace_back(s.slotOf(t.bucket), &t.issue);
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [slot, issue] : rows) out.push_back(issue);
  }
  for (const auto& parts : s.consistencyIssues)
    for (const auto& part : parts)
      if (auto found = part.find(k); found != part.end()) out.push_back(&found->second);
  return out;
}

// Ranks each key by its worst issue. Any severity other than error or warning ranks as info. Keys
// without issues are left out, and the rest keep index order.
std::vector<std::pair<const std::string*, std::string_view>> IssueIndex::keysWithIssues() const {
  const State& s = *s_;
  std::vector<uint8_t> worst(s.keys.size(), 0);  // 0 none, 1 info, 2 warning, 3 error
  auto note = [&](size_t k, const Issue& i) {
    uint8_t rank = i.severity == "error" ? 3 : i.severity == "warning" ? 2 : 1;
    if (k < worst.size() && rank > worst[k]) worst[k] = rank;
  };
  for (size_t k = 0; k < s.perKey.size(); ++k)
    for (const auto& t : s.perKey[k]) note(k, t.issue);
  for (const auto& parts : s.consistencyIssues)
    for (const auto& part : parts)
      for (const auto& [k, issue] : part) note(k, issue);
  static constexpr std::string_view kNames[] = {"", "info", "warning", "error"};
  std::vector<std::pair<const std::string*, std::string_view>> out;
  for (size_t k = 0; k < worst.size(); ++k)
    if (worst[k]) out.emplace_back(&s.keys[k], kNames[worst[k]]);
  return out;
}

size_t IssueIndex::size() const { return s_->ends.empty() ? 0 : s_->ends.back(); }
IssueCounts IssueIndex::counts() const { return s_->counts; }
const Completion& IssueIndex::completion() const { return s_->completion; }
const std::vector<std::pair<std::string, size_t>>& IssueIndex::missingCounts() const { return s_->missing; }

// Positions are absolute in the list, so a page starting at `start` numbers its rows from `start`.
std::vector<IssueRow> IssueIndex::rows(size_t start, size_t count, bool aiAvailable) const {
  std::vector<IssueRow> out;
  s_->visit(start, count, [&](size_t i, const Issue& issue) { out.push_back(issueRow(issue, i, aiAvailable)); });
  return out;
}

// A fresh index per call. The issues are copied out before it is destroyed.
std::vector<Issue> catalogCheck(const Project& project, const ProjectSettings& settings) {
  IssueIndex index;
  index.full(project, settings);
  return index.issues();
}

CatalogCheck catalogCheckFunction() {
  return [](const Project& project, const ProjectSettings& settings) { return catalogCheck(project, settings); };
}

// True when a file of the locale has a companion path listed among the damaged companions. An
// absent or empty list gives false.
bool companionDamaged(const Project& project, const std::string& locale) {
  if (!project.damagedCompanions || project.damagedCompanions->empty()) return false;
  for (const auto& path : filesOfLocale(project, locale))
    if (auto companion = companionPath(path))
      if (std::find(project.damagedCompanions->begin(), project.damagedCompanions->end(), *companion) !=
          project.damagedCompanions->end())
        return true;
  return false;
}

// Each part stays unset when the file lacks it for this key.
CellContent cellContentOf(const LocaleFile& file, const std::string& key) {
  CellContent c;
  if (const std::string* e = file.entries.find(key)) c.entry = *e;
  if (file.plurals)
    if (const PluralForms* f = file.plurals->find(key)) c.forms = *f;
  if (const KeyMetadata* m = file.metadata.find(key)) c.meta = *m;
  if (file.pluralSources)
    if (const std::string* ps = file.pluralSources->find(key)) c.pluralSource = *ps;
  return c;
}

namespace {

// Only the parts present in the content are written; the plural maps are created on first use.
void putCell(LocaleFile& f, const std::string& key, const CellContent& c) {
  if (c.entry) f.entries.set(key, *c.entry);
  if (c.forms) {
    if (!f.plurals) f.plurals.emplace();
    f.plurals->set(key, *c.forms);
  }
  if (c.meta) f.metadata.set(key, *c.meta);
  if (c.pluralSource) {
    if (!f.pluralSources) f.pluralSources.emplace();
    f.pluralSources->set(key, *c.pluralSource);
  }
}

// The project cut down to `keys` (every locale, its file attributes and routing kept), with the
// cells of `saved` put back when given: what the checks of those keys see, without the rest.
Project keysOnly(const Project& p, const std::set<std::string>& keys, const SavedCells* saved) {
  Project out;
  copyProjectFields(out, p);
  out.keyOriginPath = {};
  for (const auto& key : keys)
    if (const std::string* origin = p.keyOriginPath.find(key)) out.keyOriginPath.set(key, *origin);
  for (auto&& [locale, file] : p.files) {
    LocaleFile f;
    f.locale = file.locale;
    f.globalAttributes = file.globalAttributes;
    if (file.plurals) f.plurals.emplace();
    if (file.pluralSources) f.pluralSources.emplace();
    const std::map<std::string, CellContent>* before = nullptr;
    if (saved)
      if (auto it = saved->find(locale); it != saved->end()) before = &it->second;
    for (const auto& key : keys) {
      if (before)
        if (auto it = before->find(key); it != before->end()) {
          putCell(f, key, it->second);
          continue;
        }
      putCell(f, key, cellContentOf(file, key));
    }
    out.files.set(locale, std::move(f));
  }
  out.allKeys = computeAllKeys(out.files);
  return out;
}

}  // namespace

// The edited keys are checked alone as they stand now. The same keys with the saved cells put back
// are checked only when the current check has an error, and both lists go to saveGate with the
// edited cells.
SaveGateResult gateSavedCells(const Project& project, const ProjectSettings& settings, const SavedCells& saved) {
  std::set<std::string> keys;
  std::vector<EditedCell> edited;
  for (const auto& [locale, cells] : saved)
    for (const auto& [key, content] : cells) {
      keys.insert(key);
      edited.emplace_back(locale, key);
    }
  // No saved cells gives a default result without any check.
  if (keys.empty()) return {};
  std::vector<Issue> after = catalogCheck(keysOnly(project, keys, nullptr), settings);
  // The state before the edits matters only when the edited keys have errors now.
  std::vector<Issue> before;
  if (std::any_of(after.begin(), after.end(), [](const Issue& i) { return i.severity == "error"; }))
    before = catalogCheck(keysOnly(project, keys, &saved), settings);
  return saveGate(before, after, edited);
}

std::vector<TranslatableCell> translatableCells(const Project& project, const ProjectSettings& settings) {
  auto ctx = makeContext(project, settings);
  std::vector<TranslatableCell> out;
  for (const auto& key : project.allKeys)
    cellsOfKey(*ctx, key, slotsOf(*ctx, key), [&](size_t li, std::optional<std::string>&& q, bool filled, bool) {
      out.push_back(TranslatableCell{key, ctx->files[li]->locale, std::move(q), filled});
    });
  return out;
}

std::vector<TranslatableCell> targetCells(const Project& project, const ProjectSettings& settings,
                                          const std::vector<std::string>& locales) {
  auto ctx = makeContext(project, settings);
  std::vector<TranslatableCell> out;
  for (const auto& key : project.allKeys)
    cellsOfKey(*ctx, key, slotsOf(*ctx, key), [&](size_t li, std::optional<std::string>&& q, bool filled, bool target) {
      // Keeps only target cells of the requested locales. Base cells are never targets, so the
      // base never appears.
      if (target && has(locales, ctx->files[li]->locale))
        out.push_back(TranslatableCell{key, ctx->files[li]->locale, std::move(q), filled});
    });
  return out;
}

int completionPercent(size_t cells, size_t filled) {
  // No cells, or filled at least equal to cells, gives 100.
  if (cells == 0 || filled >= cells) return 100;
  // Rounding is capped at 99, so 199 of 200 shows 99 rather than 100 while a cell is empty.
  return static_cast<int>(std::min(99.0, std::round(100.0 * static_cast<double>(filled) / static_cast<double>(cells))));
}

// Expects the cells of one key to be adjacent. Per locale, a key counts once and is filled only
// when all its cells there are filled. Project totals count every cell. For a key with cells "one"
// filled and "other" empty in one locale, that locale gets one key and no filled key.
Completion completionOf(const std::vector<TranslatableCell>& cells, const Project& project) {
  Completion comp;
  std::vector<std::string> locales;
  for (auto&& [locale, file] : project.files) locales.push_back(locale);
  std::vector<CompletionCounts> per(locales.size());
  size_t i = 0;
  while (i < cells.size()) {
    size_t j = i;
    while (j < cells.size() && cells[j].key == cells[i].key) ++j;
    for (size_t li = 0; li < locales.size(); ++li) {
      int state = -1;
      for (size_t x = i; x < j; ++x)
        if (cells[x].locale == locales[li]) state = state == 0 || !cells[x].filled ? 0 : 1;
      if (state == -1) continue;
      ++per[li].cells;
      if (state == 1) ++per[li].filled;
    }
    for (size_t x = i; x < j; ++x) {
      ++comp.project.cells;
      if (cells[x].filled) ++comp.project.filled;
    }
    i = j;
  }
  comp.project.percent = completionPercent(comp.project.cells, comp.project.filled);
  for (size_t li = 0; li < locales.size(); ++li) {
    per[li].percent = completionPercent(per[li].cells, per[li].filled);
    comp.locales.emplace_back(locales[li], per[li]);
  }
  return comp;
}

// Runs a full check and returns only the per-locale missing counts.
std::vector<std::pair<std::string, size_t>> missingKeyCounts(const Project& project, const ProjectSettings& settings) {
  IssueIndex index;
  index.full(project, settings);
  return index.missingCounts();
}

// Any severity other than error or warning counts as info, matching keysWithIssues.
IssueCounts countIssues(const std::vector<Issue>& issues) {
  IssueCounts c;
  for (const auto& i : issues) {
    if (i.severity == "error") ++c.errors;
    else if (i.severity == "warning") ++c.warnings;
    else ++c.infos;
  }
  return c;
}

IssueRow issueRow(const Issue& issue, size_t index, bool aiAvailable) {
  IssueRow row;
  row.index = index;
  row.issue = issue;
  row.label = issueLabel(issue.code);
  FixAction action = fixAction(issue.code);
  row.fixAction = std::string(fixActionName(action));
  // count_without_plural has its own button text. An AI action without AI available has no button
  // at all.
  row.buttonText = issue.code == "count_without_plural" ? std::optional<std::string>("Add plural forms…") : fixButtonText(action);
  if (action == FixAction::Ai && !aiAvailable) row.buttonText.reset();
  // Only codes that isStampCode accepts, and that carry a quantity, get a tag such as "[few]".
  if (issue.quantity && isStampCode(issue.code)) row.quantityTag = "[" + *issue.quantity + "]";
  return row;
}

}  // namespace quillet
