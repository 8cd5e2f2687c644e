/*
 * Takes apart, checks and rewrites ICU message texts built around a single plural or select block.
 * parseIcu supplies element trees. decompose and classifySelect split a text into prefix,
 * variable, branches and suffix, buildMessage writes that shape back, and sameMessage re-parses
 * both texts and compares the trees. Every edit goes through the same round trip: classify, check
 * the original rebuilds identically, change branches, then re-classify the result in finishEdit.
 * The rest collects variable names and roles, turns "#" into the variable when translating, and
 * relates plural forms between a base file and a locale file through their entries, plural forms
 * and metadata.
 */
#include "core/message.hpp"

#include <algorithm>

#include "core/icu_chars.hpp"
#include "core/placeholders.hpp"
#include "core/profile.hpp"
#include "core/text.hpp"

namespace quillet {

namespace {

// decodeWtf8 works on a copy of the position, so i moves only past code points that are spaces and
// ends at the first non-space or at the end.
size_t skipJsSpace(std::string_view s, size_t i) {
  while (i < s.size()) {
    size_t next = i;
    if (!icu_chars::isJsSpace(decodeWtf8(s, next))) break;
    i = next;
  }
  return i;
}

// Only s is case-folded, so word must be given in lower case.
bool startsWithAsciiNoCase(std::string_view s, size_t at, std::string_view word) {
  // This needs at <= s.size(); the caller passes skipJsSpace output, which never exceeds the size.
  if (s.size() - at < word.size()) return false;
  for (size_t k = 0; k < word.size(); ++k) {
    char c = s[at + k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[k]) return false;
  }
  return true;
}

bool isPluralOrSelect(const IcuElement& e) { return e.type == IcuType::Plural || e.type == IcuType::Select; }

// Plural covers both cardinal and ordinal blocks, told apart only by the ordinal flag.
std::string typeName(const IcuElement& block) {
  if (block.type == IcuType::Select) return "select";
  return block.ordinal ? "selectordinal" : "plural";
}

// Empty text around a block is stored as no text, so "{n, plural, ...}" has neither prefix nor
// suffix.
std::optional<std::string> nonEmpty(std::string s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// An offset of zero counts as none, so buildMessage never writes "offset:0".
std::optional<int64_t> offsetOf(const IcuElement& block) {
  if (block.type == IcuType::Plural && block.offset != 0) return block.offset;
  return std::nullopt;
}

const JsonValue* attribute(const KeyMetadata* meta, std::string_view name) {
  return meta ? meta->find(name) : nullptr;
}

const KeyMetadata* metadataOf(const LocaleFile& file, std::string_view key) { return file.metadata.find(key); }

bool isStringAttribute(const KeyMetadata* meta, std::string_view name) {
  const JsonValue* v = attribute(meta, name);
  return v && v->isString();
}

bool isStringTrue(const KeyMetadata* meta, std::string_view name) {
  const JsonValue* v = attribute(meta, name);
  return v && v->isString() && v->asString() == "true";
}

const PluralForms* pluralFormsOf(const LocaleFile& file, std::string_view key) {
  return file.plurals ? file.plurals->find(key) : nullptr;
}

// Forms that exist but are all empty count the same as no forms.
bool hasNonEmptyForm(const PluralForms* forms) {
  if (!forms) return false;
  for (const auto& item : *forms)
    if (!item.second.empty()) return true;
  return false;
}

// An empty entry counts as missing, so both need the value to come from plural forms.
bool entryMissingOrEmpty(const LocaleFile& file, std::string_view key) {
  const std::string* e = file.entries.find(key);
  return !e || e->empty();
}

// A plural read from ICU: in `plurals`, with a string "x-icu-variable".
bool pluralReadFromIcu(const LocaleFile& file, std::string_view key) {
  return pluralFormsOf(file, key) && isStringAttribute(metadataOf(file, key), "x-icu-variable");
}

// Every "#" in the branch becomes "{variable}", including any inside literal text.
void replacePounds(std::string& text, std::string_view variable) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '#') {
      out += '{';
      out += variable;
      out += '}';
    } else {
      out += c;
    }
  }
  text = std::move(out);
}

// Collects only cardinal plurals, keyed by variable. A variable used in two blocks gets two
// selector lists.
void collectPluralVariables(const IcuElements& elements, PluralVariables& out) {
  for (const auto& e : elements) {
    if (e.type == IcuType::Plural && !e.ordinal) {
      std::vector<std::string> selectors;
      for (const auto& opt : e.options) {
        // Exact-value selectors such as "=0" with empty text are left out, while "=0 {none}"
        // stays. Repeated selectors are kept once.
        if (startsWith(opt.selector, "=") && opt.value.empty()) continue;
        if (std::find(selectors.begin(), selectors.end(), opt.selector) == selectors.end()) selectors.push_back(opt.selector);
      }
      out[e.value].push_back(std::move(selectors));
    }
    // Branches of any plural or select, and tag children, are searched too, so nested cardinal
    // plurals are found.
    if (isPluralOrSelect(e))
      for (const auto& opt : e.options) collectPluralVariables(opt.value, out);
    if (e.type == IcuType::Tag) collectPluralVariables(e.children, out);
  }
}

void collectArgumentNames(const IcuElements& elements, std::vector<std::string>& out) {
  for (const auto& e : elements) {
    switch (e.type) {
      case IcuType::Argument:
        out.push_back(e.value);
        break;
      // The variable of a plural or select also counts as an argument, along with everything
      // inside its branches.
      case IcuType::Plural:
      case IcuType::Select:
        out.push_back(e.value);
        for (const auto& opt : e.options) collectArgumentNames(opt.value, out);
        break;
      case IcuType::Tag:
        collectArgumentNames(e.children, out);
        break;
      default:
        break;
    }
  }
}

// Matches of \{([a-zA-Z_][a-zA-Z0-9_]*)\}, for texts that do not parse.
void scanBracedNames(std::string_view s, std::vector<std::string>& out) {
  // This is the fallback for unparseable text. Only simple "{name}" forms count, so "{n, plural"
  // adds nothing.
  auto isStart = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  auto isRest = [&](char c) { return isStart(c) || (c >= '0' && c <= '9'); };
  size_t i = 0;
  while ((i = s.find('{', i)) != std::string_view::npos) {
    size_t j = i + 1;
    if (j < s.size() && isStart(s[j])) {
      ++j;
      while (j < s.size() && isRest(s[j])) ++j;
      if (j < s.size() && s[j] == '}') {
        out.emplace_back(s.substr(i + 1, j - i - 1));
        i = j + 1;
        continue;
      }
    }
    // A failed match moves one byte on, so in "{{a}" the second brace still yields "a".
    ++i;
  }
}

// rendered holds every argument printed somewhere. exposed leaves out a select's own variable when
// it appears inside that select. selfOwed holds select variables whose "other" branch prints them.
// pluralVars holds both cardinal and ordinal variables.
void analyseRoles(const IcuElements& elements, VariableRoles& rec) {
  for (const auto& e : elements) {
    if (e.type == IcuType::Argument) {
      rec.rendered.insert(e.value);
      rec.exposed.insert(e.value);
    } else if (isPluralOrSelect(e)) {
      // Each branch is analysed into a fresh record, so the exposed filter and the "other" test
      // apply to that branch alone.
      bool select = e.type == IcuType::Select;
      rec.selectors.insert(e.value);
      if (!select) rec.pluralVars.insert(e.value);
      for (const auto& opt : e.options) {
        VariableRoles inner;
        analyseRoles(opt.value, inner);
        rec.rendered.insert(inner.rendered.begin(), inner.rendered.end());
        rec.selectors.insert(inner.selectors.begin(), inner.selectors.end());
        rec.selfOwed.insert(inner.selfOwed.begin(), inner.selfOwed.end());
        rec.pluralVars.insert(inner.pluralVars.begin(), inner.pluralVars.end());
        for (const auto& name : inner.exposed)
          if (!(select && name == e.value)) rec.exposed.insert(name);
        // For "{g, select, other {{g}}}", g is rendered and self-owed but not exposed.
        if (select && opt.selector == "other" && inner.rendered.contains(e.value)) rec.selfOwed.insert(e.value);
      }
    } else if (e.type == IcuType::Tag) {
      analyseRoles(e.children, rec);
    }
  }
}

// Accepts only texts whose top level is one plural or select block among plain literals, or also
// simple arguments when withArguments is set. Anything else gives nothing.
std::optional<MessageParts> decompose(std::string_view text, const IcuOptions& options, bool withArguments) {
  IcuParseResult parsed = parseIcu(text, options);
  if (!parsed.ok || parsed.elements.empty()) return std::nullopt;
  const IcuElements& elements = parsed.elements;

  // blockAt == size means no block found yet. A second block returns at once.
  size_t blockAt = elements.size();
  for (size_t i = 0; i < elements.size(); ++i) {
    if (isPluralOrSelect(elements[i])) {
      if (blockAt != elements.size()) return std::nullopt;
      blockAt = i;
    } else if (elements[i].type != IcuType::Literal && !(withArguments && elements[i].type == IcuType::Argument)) {
      return std::nullopt;
    }
  }
  // A text with no block, such as plain literals, has nothing to decompose.
  if (blockAt == elements.size()) return std::nullopt;
  const IcuElement& block = elements[blockAt];

  // The prefix and suffix are rebuilt from elements, so an argument before the block reads back as
  // "{name}".
  auto before = branchText(IcuElements(elements.begin(), elements.begin() + static_cast<std::ptrdiff_t>(blockAt)));
  auto after = branchText(IcuElements(elements.begin() + static_cast<std::ptrdiff_t>(blockAt) + 1, elements.end()));
  if (!before || !after) return std::nullopt;

  MessageParts parts;
  parts.prefixText = nonEmpty(std::move(*before));
  parts.suffixText = nonEmpty(std::move(*after));

  // With arguments the parsed prefix must appear verbatim in the text. Quoting or escaping that
  // rendered differently would make a rebuild change the text, so it is refused.
  if (withArguments) {
    std::string head = parts.prefixText.value_or("") + "{";
    std::string tail = "}" + parts.suffixText.value_or("");
    if (!startsWith(text, head) || !endsWith(text, tail)) return std::nullopt;
  }

  for (const auto& opt : block.options) {
    auto value = branchText(opt.value);
    if (!value) return std::nullopt;
    parts.categories.push_back(Branch{opt.selector, std::move(*value)});
  }
  parts.variable = block.value;
  parts.type = typeName(block);
  parts.offset = offsetOf(block);

  // The final round trip is enforced only with arguments. Callers of the plain form check
  // sameMessage themselves where they need it.
  if (withArguments && !sameMessage(text, parts, options)) return std::nullopt;
  return parts;
}

// The aggregate's field order is variable, type, categories, prefix, suffix, offset.
MessageParts partsOf(const SelectClassification& c) {
  return MessageParts{c.variable, c.type, c.branches, c.prefixText, c.suffixText, c.offset};
}

SelectEdit failed(std::string reason) {
  SelectEdit r;
  r.reason = std::move(reason);
  return r;
}

SelectEdit unchanged(std::string_view text) {
  SelectEdit r;
  r.ok = true;
  r.value = std::string(text);
  return r;
}

// Builds the edited text and proves that it reads back as exactly the intended branches.
SelectEdit finishEdit(const SelectClassification& c, std::vector<Branch> branches, const IcuOptions& options) {
  std::string text = buildMessage(c.variable, c.type, branches, c.prefixText, c.suffixText, c.offset);
  SelectClassification again = classifySelect(text, options);
  if (!again.ok || again.offset != c.offset || again.branches != branches) return failed("unrepresentable");
  SelectEdit r;
  r.ok = true;
  r.value = std::move(text);
  r.changed = true;
  return r;
}

const Branch* findBranch(const std::vector<Branch>& branches, std::string_view selector) {
  for (const auto& b : branches)
    if (b.key == selector) return &b;
  return nullptr;
}

}  // namespace

// ---- options ----

IcuOptions icuOptionsForFormat(const std::optional<std::string>& format, std::optional<bool> arbUseEscaping) {
  // Without a format the default options are returned unchanged.
  IcuOptions options;
  if (!format) return options;
  const FormatProfile* profile = profileOrNone(format);
  // Formats whose profile ties ICU quoting to useEscaping quote apostrophes only when the project
  // sets it to true. Any other format, or an unknown one, always quotes.
  options.apostrophesQuote = profile && profile->icuQuotingNeedsUseEscaping ? arbUseEscaping == true : true;
  return options;
}

IcuOptions icuOptionsForArb(std::optional<bool> useEscaping) {
  IcuOptions options;
  // Tags are ignored so that markup such as "<b>" reads as plain text in ARB messages.
  options.ignoreTag = true;
  options.apostrophesQuote = useEscaping == true;
  return options;
}

Escaping escapingOfProject(const Project& project) {
  Escaping e;
  if (project.arbUseEscaping == true) e.useEscaping = true;
  return e;
}

// \{[^}]+,\s*(plural|select|selectordinal) ignoring case. A comma qualifies when some "{" at least
// two units before it has no "}" in between; the earliest "{" since the last "}" decides.
bool looksLikeIcu(std::string_view text) {
  // open keeps the earliest "{" since the last "}". A later "{" does not move it.
  std::optional<size_t> open;
  size_t first = text.find('{');  // most texts have no brace: one fast scan answers them
  if (first == std::string_view::npos) return false;
  // Scanning starts at the first brace, since nothing earlier can open a block.
  for (size_t i = first; i < text.size(); ++i) {
    char c = text[i];
    if (c == '}') {
      open.reset();
    } else if (c == '{') {
      if (!open) open = i;
    } else if (c == ',' && open && *open + 2 <= i) {
      size_t k = skipJsSpace(text, i + 1);
      // The "select" prefix also matches "selectordinal", so no separate test is needed.
      if (startsWithAsciiNoCase(text, k, "plural") || startsWithAsciiNoCase(text, k, "select")) return true;
    }
  }
  return false;
}

// ---- decomposition ----

std::optional<std::string> branchText(const IcuElements& elements) {
  // Gives branch text back in source-like form: "#" stays "#" and arguments become "{name}". Any
  // nested block or tag gives nothing.
  std::string out;
  for (const auto& e : elements) {
    switch (e.type) {
      case IcuType::Literal:
        out += e.value;
        break;
      case IcuType::Pound:
        out += '#';
        break;
      case IcuType::Argument:
        out += '{';
        out += e.value;
        out += '}';
        break;
      // The nullopt lets callers reject branches that hold a nested plural, select or tag.
      default:
        return std::nullopt;
    }
  }
  return out;
}

std::optional<MessageParts> decomposeMessage(std::string_view text, const IcuOptions& options) {
  return decompose(text, options, false);
}

std::optional<MessageParts> decomposeMessageWithArguments(std::string_view text, const IcuOptions& options) {
  return decompose(text, options, true);
}

// Writes "prefix{var, type, offset:N key {text} ...}suffix". For n, plural, one "# item", other "#
// items" it gives "{n, plural, one {# item} other {# items}}". Branch text is inserted without
// escaping.
std::string buildMessage(const std::string& variable, const std::string& type, const std::vector<Branch>& categories,
                         const std::optional<std::string>& prefixText, const std::optional<std::string>& suffixText,
                         std::optional<int64_t> offset) {
  std::string out = prefixText.value_or("");
  out += '{';
  out += variable;
  out += ", ";
  out += type;
  out += ", ";
  // A zero offset is treated as none, matching offsetOf.
  if (offset && *offset != 0) {
    out += "offset:";
    out += std::to_string(*offset);
    out += ' ';
  }
  for (size_t i = 0; i < categories.size(); ++i) {
    if (i) out += ' ';
    out += categories[i].key;
    out += " {";
    out += categories[i].value;
    out += '}';
  }
  out += '}';
  out += suffixText.value_or("");
  return out;
}

std::string buildMessage(const MessageParts& parts) {
  return buildMessage(parts.variable, parts.type, parts.categories, parts.prefixText, parts.suffixText, parts.offset);
}

// Element trees are compared, not strings, so spacing inside the block syntax may differ. An
// unparseable original never matches.
bool sameMessage(std::string_view text, const MessageParts& parts, const IcuOptions& options) {
  IcuParseResult original = parseIcu(text, options);
  if (!original.ok) return false;
  IcuParseResult rebuilt = parseIcu(buildMessage(parts), options);
  return rebuilt.ok && rebuilt.elements == original.elements;
}

std::optional<WholeMessagePlural> wholeMessagePlural(std::string_view text, const IcuOptions& options) {
  // Only a whole-text cardinal plural qualifies. An ordinal or select, or any text around the
  // block, gives nothing.
  auto parts = decomposeMessage(text, options);
  if (!parts || parts->type != "plural" || parts->prefixText || parts->suffixText) return std::nullopt;
  if (!sameMessage(text, *parts, options)) return std::nullopt;
  WholeMessagePlural result;
  result.variable = parts->variable;
  // The forms are keyed by selector, in branch order.
  for (auto& b : parts->categories) result.forms.set(b.key, std::move(b.value));
  return result;
}

// ---- select classification and editing ----

SelectClassification classifySelect(std::string_view text, const IcuOptions& options) {
  // reason names the first rule broken; ok stays false unless every test passes.
  SelectClassification c;
  IcuParseResult parsed = parseIcu(text, options);
  if (!parsed.ok) {
    c.reason = "not-icu";
    return c;
  }
  const IcuElements& elements = parsed.elements;
  // Every top-level block is counted, so "multiple-icu" is reported before the block's own kind is
  // examined.
  size_t blocks = 0, blockAt = 0;
  for (size_t i = 0; i < elements.size(); ++i)
    if (isPluralOrSelect(elements[i])) {
      ++blocks;
      blockAt = i;
    }
  // Text that parses but has no top-level block counts as "not-icu", the same as text that does
  // not parse.
  if (blocks == 0) {
    c.reason = "not-icu";
    return c;
  }
  if (blocks > 1) {
    c.reason = "multiple-icu";
    return c;
  }
  const IcuElement& block = elements[blockAt];
  // Cardinal plurals are refused, but selectordinal passes, since it goes through the same branch
  // edits as select.
  if (block.type == IcuType::Plural && !block.ordinal) {
    c.reason = "is-plural";
    return c;
  }
  std::string before, after;
  // Only literals may stand beside the block. An argument or tag outside it gives
  // "text-outside-block".
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i == blockAt) continue;
    if (elements[i].type != IcuType::Literal) {
      c.reason = "text-outside-block";
      return c;
    }
    (i < blockAt ? before : after) += elements[i].value;
  }
  std::vector<Branch> branches;
  for (const auto& opt : block.options) {
    auto value = branchText(opt.value);
    if (!value) {
      c.reason = "nested-icu";
      return c;
    }
    branches.push_back(Branch{opt.selector, std::move(*value)});
  }
  c.ok = true;
  c.variable = block.value;
  // The type comes from the block itself; the ordinal flag needs no check, since cardinal plurals
  // were refused above.
  c.type = block.type == IcuType::Select ? "select" : "selectordinal";
  c.branches = std::move(branches);
  c.prefixText = nonEmpty(std::move(before));
  c.suffixText = nonEmpty(std::move(after));
  c.offset = offsetOf(block);
  return c;
}

SelectEdit setBranchText(std::string_view text, std::string_view selector, std::string_view newText,
                         const IcuOptions& options) {
  // Passes the classification reason through unchanged, such as "is-plural" or "multiple-icu".
  SelectClassification c = classifySelect(text, options);
  if (!c.ok) return failed(c.reason);
  const Branch* current = findBranch(c.branches, selector);
  if (!current) return failed("no-such-branch");
  // No change is reported before the escape check, so setting a branch to its current text always
  // succeeds.
  if (current->value == newText) return unchanged(text);
  // If rebuilding the unchanged parts does not reproduce the original, writing a rebuilt text
  // would alter something beyond the branch, so the edit is refused.
  if (!sameMessage(text, partsOf(c), options)) return failed("escaped-text");
  std::vector<Branch> branches = c.branches;
  for (auto& b : branches)
    if (b.key == selector) b.value = std::string(newText);
  return finishEdit(c, std::move(branches), options);
}

SelectEdit addBranch(std::string_view text, std::string_view selector, std::string_view branchText,
                     const IcuOptions& options) {
  SelectClassification c = classifySelect(text, options);
  if (!c.ok) return failed(c.reason);
  // An existing selector leaves the text as it was. Its branch text is not replaced.
  if (findBranch(c.branches, selector)) return unchanged(text);
  if (!sameMessage(text, partsOf(c), options)) return failed("escaped-text");
  std::vector<Branch> branches = c.branches;
  // New branches go last, after "other" if present.
  branches.push_back(Branch{std::string(selector), std::string(branchText)});
  return finishEdit(c, std::move(branches), options);
}

SelectEdit addBranch(std::string_view text, std::string_view selector, const IcuOptions& options) {
  return addBranch(text, selector, "", options);
}

SelectEdit removeBranch(std::string_view text, std::string_view selector, const IcuOptions& options) {
  SelectClassification c = classifySelect(text, options);
  if (!c.ok) return failed(c.reason);
  // "other" cannot be removed, even when the text lacks it.
  if (selector == "other") return failed("required-branch");
  if (!findBranch(c.branches, selector)) return failed("no-such-branch");
  if (!sameMessage(text, partsOf(c), options)) return failed("escaped-text");
  std::vector<Branch> branches;
  for (const auto& b : c.branches)
    if (b.key != selector) branches.push_back(b);
  return finishEdit(c, std::move(branches), options);
}

// ---- variables ----

std::optional<PluralVariables> pluralVariables(std::string_view text, const IcuOptions& options) {
  // A parse failure gives nothing, while a parsed text with no cardinal plural gives an empty map.
  IcuParseResult parsed = parseIcu(text, options);
  if (!parsed.ok) return std::nullopt;
  PluralVariables out;
  collectPluralVariables(parsed.elements, out);
  return out;
}

std::optional<std::vector<std::string>> pluralVariableNames(std::string_view text, const IcuOptions& options) {
  auto vars = pluralVariables(text, options);
  // Only an empty map is turned into nothing here.
  if (!vars || vars->empty()) return std::nullopt;
  return vars->keys();
}

std::vector<std::string> argumentNames(std::string_view text, const IcuOptions& options) {
  // Tags are ignored so that markup cannot cause a parse failure and push the text onto the regex
  // fallback.
  IcuOptions withoutTags = options;
  withoutTags.ignoreTag = true;
  IcuParseResult parsed = parseIcu(text, withoutTags);
  std::vector<std::string> names;
  if (parsed.ok) collectArgumentNames(parsed.elements, names);
  else scanBracedNames(text, names);
  // std::unique drops only adjacent duplicates, which is why sorting comes first. The result is
  // sorted by UTF-16 order with no repeats.
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return utf16Less(a, b); });
  // For "{a} {b} {a}" the result is "a", "b".
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

VariableRoles variableRoles(const IcuElements& elements) {
  VariableRoles rec;
  analyseRoles(elements, rec);
  return rec;
}

// ---- "#" to the variable ----

std::string poundToVariableInMessage(std::string_view source, std::string_view target, const IcuOptions& options) {
  // Only a target that is one plural or selectordinal block and rebuilds identically is changed.
  // Any other target is returned as given.
  auto t = decomposeMessage(target, options);
  if (!t || (t->type != "plural" && t->type != "selectordinal") || !sameMessage(target, *t, options))
    return std::string(target);
  // A source that is not one block has no branches, so none of them uses "#".
  auto s = decomposeMessage(source, options);
  // Target branches without "#" are skipped, and so are those whose matching source branch also
  // uses "#".
  bool changed = false;
  // Example: source one "1 item" and target one "# Artikel" with variable n gives one "{n}
  // Artikel".
  for (auto& branch : t->categories) {
    if (branch.value.find('#') == std::string::npos) continue;
    const Branch* src = s ? findBranch(s->categories, branch.key) : nullptr;
    if (src && src->value.find('#') != std::string::npos) continue;
    replacePounds(branch.value, t->variable);
    changed = true;
  }
  // Unchanged targets are returned verbatim, not rebuilt, so their spelling is kept.
  if (!changed) return std::string(target);
  return buildMessage(*t);
}

PluralForms poundToVariableInForms(const PluralForms& target, const PluralForms& source,
                                   const std::optional<std::string>& variable) {
  PluralForms out = target;
  // Without a variable the target forms are returned as copied.
  if (!variable) return out;
  for (auto item : out) {
    if (item.second.find('#') == std::string::npos) continue;
    const std::string* src = source.find(item.first);
    if (src && src->find('#') != std::string::npos) continue;
    replacePounds(item.second, *variable);
  }
  return out;
}

// ---- plural shapes across base and locale ----

std::optional<std::string> pluralShape(const LocaleFile& base, const LocaleFile& locale, std::string_view key,
                                       const Escaping& escaping) {
  // A file compared with itself has no shape.
  if (&base == &locale) return std::nullopt;
  // "locale-lifted" means the base has a plain entry and no forms, while the locale has an empty
  // or missing entry but non-empty forms read from ICU.
  if (!pluralFormsOf(base, key) && base.entries.contains(key) && entryMissingOrEmpty(locale, key) &&
      pluralReadFromIcu(locale, key) && hasNonEmptyForm(pluralFormsOf(locale, key)))
    return "locale-lifted";
  // The locale entry is looked up once here for the second case.
  const std::string* localeEntry = locale.entries.find(key);
  // "base-lifted" means the base forms came from ICU and the locale still has a non-empty entry,
  // no non-empty forms, and a cardinal plural in that entry.
  if (pluralReadFromIcu(base, key) && localeEntry && !localeEntry->empty() &&
      !hasNonEmptyForm(pluralFormsOf(locale, key)) &&
      pluralVariableNames(*localeEntry, icuOptionsForArb(escaping.useEscaping)))
    return "base-lifted";
  return std::nullopt;
}

std::optional<std::string> displayValue(const Project& project, const LocaleFile& file, std::string_view key) {
  // A non-empty entry always wins.
  const std::string* entry = file.entries.find(key);
  if (entry && !entry->empty()) return *entry;
  std::optional<std::string> value;
  // An empty entry is kept as the fallback, so the caller can tell empty from missing.
  if (entry) value = *entry;
  const LocaleFile* base = project.files.find(project.baseLocale);
  if (!base) return value;
  Escaping escaping = escapingOfProject(project);
  // Only the locale-lifted shape rebuilds a message from the forms. Without a base file, the entry
  // or nothing is returned.
  if (pluralShape(*base, file, key, escaping) == "locale-lifted") return pluralMessageOf(file, key, escaping);
  return value;
}

bool pluralOnlyInLocale(const LocaleFile& base, const LocaleFile& locale, std::string_view key) {
  if (&base == &locale) return false;
  if (!hasNonEmptyForm(pluralFormsOf(locale, key))) return false;
  const KeyMetadata* meta = metadataOf(locale, key);
  // These string attributes mark forms that came from the file format itself, not from an ICU
  // message.
  bool nativeForms = isStringTrue(meta, "x-xcstrings-varies-by-plural") || isStringAttribute(meta, "x-ios-plural-variable") ||
                     isStringTrue(meta, "x-ios-direct-width") || isStringTrue(meta, "x-ios-direct-device");
  if (!nativeForms) {
    const JsonValue* i18next = attribute(meta, "x-i18next-plural");
    const std::string* baseEntry = base.entries.find(key);
    // The i18next marker counts only when its value is true and the base entry matches the count
    // pattern.
    nativeForms = i18next && i18next->isTrue() && baseEntry && i18nextCountPattern().test(*baseEntry);
  }
  if (!nativeForms) return false;
  // If the base has its own forms or no entry at all, the forms are not unique to the locale.
  if (pluralFormsOf(base, key) || !base.entries.contains(key)) return false;
  return entryMissingOrEmpty(locale, key);
}

PluralForms singleOtherForms(std::string_view text) {
  PluralForms forms;
  forms.set("other", std::string(text));
  return forms;
}

std::optional<std::string> pluralMessageOf(const LocaleFile& file, std::string_view key, const Escaping& escaping) {
  const PluralForms* forms = pluralFormsOf(file, key);
  if (!forms || forms->empty()) return std::nullopt;
  const JsonValue* declared = attribute(metadataOf(file, key), "x-icu-variable");
  // Without a string "x-icu-variable" the variable defaults to "count".
  std::string variable = declared && declared->isString() ? declared->asString() : "count";

  // The stored source is reused when it decodes to the same variable and the same forms, so its
  // exact spelling survives a round trip.
  if (const std::string* source = file.pluralSources ? file.pluralSources->find(key) : nullptr) {
    auto whole = wholeMessagePlural(*source, icuOptionsForArb(escaping.useEscaping));
    // Matching sizes plus a lookup of every decoded form means both sides hold exactly the same
    // selectors with the same text.
    if (whole && whole->variable == variable && whole->forms.size() == forms->size()) {
      bool same = true;
      for (const auto& item : whole->forms) {
        const std::string* form = forms->find(item.first);
        if (!form || *form != item.second) {
          same = false;
          break;
        }
      }
      if (same) return *source;
    }
  }

  // Rebuilt messages list forms in canonicalFormOrder. Form text is inserted as stored, without
  // escaping.
  std::string out = "{" + variable + ", plural, ";
  bool first = true;
  // Each name comes from the forms themselves, so at() finds it.
  for (const auto& name : canonicalFormOrder(*forms)) {
    if (!first) out += ' ';
    first = false;
    out += name;
    out += " {";
    out += forms->at(name);
    out += '}';
  }
  out += '}';
  return out;
}

std::optional<std::string> inheritedPluralVariable(const KeyMetadata* locale, const KeyMetadata* base) {
  // Any locale attribute, even a non-string one, blocks inheritance. Only a string base value is
  // passed on.
  if (attribute(locale, "x-icu-variable")) return std::nullopt;
  const JsonValue* v = attribute(base, "x-icu-variable");
  if (v && v->isString()) return v->asString();
  return std::nullopt;
}

}  // namespace quillet
