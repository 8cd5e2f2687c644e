/*
 * Repairs one reported issue in a translation by fixed rules, checking each result against the
 * base locale's text. repairEdits is the entry point: it picks a single plural form when the issue
 * names a category the locale holds, handles "icu_pound_literal" across all forms, and otherwise
 * repairs the whole entry through deterministicRepair. Each repair returns nothing when the rule
 * is refused or would leave the text as it is, so no edit is produced. The lookup helpers tolerate
 * a missing file, key, forms map or metadata; a missing text is read as an empty string.
 */
#include "checks/repair.hpp"

#include <algorithm>

#include "core/message.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"

namespace quillet {

namespace {

// ASCII letters and underscore may start a name, and isWordChar adds digits; closePlaceholders
// uses them to spot "{name".
bool isNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isWordChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }

// Distinct names in order of first appearance, so "{a} {b} {a}" gives a, b; the positions of this
// list are what renamePlaceholders pairs up.
std::vector<std::string> bracedNames(std::string_view text) {
  static const Regex names("\\{(\\w+)\\}");
  std::vector<std::string> out;
  for (const auto& m : names.matchAll(text)) {
    std::string n(m.group(1));
    if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(std::move(n));
  }
  return out;
}

// Replaces non-overlapping matches left to right, so "aaa" with "aa" to "b" gives "ba". An empty
// pattern returns at once, since find would match it at every position and never advance.
void replaceAllOf(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::string out;
  size_t i = 0, at;
  while ((at = s.find(from, i)) != std::string::npos) {
    out.append(s, i, at - i);
    out += to;
    i = at + from.size();
  }
  out.append(s, i, std::string::npos);
  s = std::move(out);
}

// Counts non-overlapping "{}" pairs; renamePlaceholders compares counts before and after a
// deletion to see whether a new one appeared.
size_t emptyPairs(std::string_view s) {
  size_t n = 0, i = 0;
  while ((i = s.find("{}", i)) != std::string_view::npos) {
    ++n;
    i += 2;
  }
  return n;
}

const Regex& freePound() {
  // Group 1 holds the start of the text or the white space before the "#", so the replacement can
  // put it back. The lookahead checks the following space or end without consuming it, so "# of #"
  // matches both pounds.
  static const Regex r("(^|\\s)#(?=\\s|$)");
  return r;
}

std::string poundsToVariable(std::string_view text, const std::string& variable) {
  // With variable "n", "# items" becomes "{n} items".
  return freePound().replaceAll(text, [&](const RegexMatch& m) { return std::string(m.group(1)) + "{" + variable + "}"; });
}

// A null result means the project has no file for the locale, and every helper below accepts that
// null.
const LocaleFile* fileOf(const Project& project, const std::string& locale) { return project.files.find(locale); }

const PluralForms* formsOf(const LocaleFile* f, std::string_view key) {
  return f && f->plurals ? f->plurals->find(key) : nullptr;
}

// A missing file or key gives "", so a base without the key is compared as empty text.
std::string entryOf(const LocaleFile* f, std::string_view key) {
  const std::string* e = f ? f->entries.find(key) : nullptr;
  return e ? *e : std::string();
}

IcuOptions optionsOf(const Project& project, const ProjectSettings& settings) {
  // Without a format in the settings, the options are those for "arb".
  return icuOptionsForFormat(settings.format.value_or("arb"), project.arbUseEscaping);
}

// Takes the variable name from the base locale's "x-icu-variable" metadata for the key; anything
// that is not a string counts as absent.
std::optional<std::string> variableOf(const LocaleFile* base, std::string_view key) {
  const KeyMetadata* meta = base ? base->metadata.find(key) : nullptr;
  const JsonValue* v = meta ? meta->find("x-icu-variable") : nullptr;
  if (v && v->isString()) return v->asString();
  return std::nullopt;
}

// Close and restore, refused when it would bring in a name the base lacks.
std::optional<std::string> closeAgainst(std::string_view base, std::string_view target, const IcuOptions& options) {
  // Brackets are restored before closing. For example, base "Hi {name}" and target "Hi {name" give
  // "Hi {name}". An unchanged result is refused, and so is any result whose argument names are not
  // all found in the base.
  std::string result = closePlaceholders(restoreBracketPlaceholders(base, target));
  if (result == target) return std::nullopt;
  std::vector<std::string> known = argumentNames(base, options);
  for (const auto& n : argumentNames(result, options))
    if (std::find(known.begin(), known.end(), n) == known.end()) return std::nullopt;
  return result;
}

// Keeps a repair only when it exists and differs from the current text, because renamePlaceholders
// hands back an unchanged target when nothing is wrong.
std::optional<std::string> differing(std::optional<std::string> repaired, std::string_view current) {
  if (repaired && *repaired != current) return repaired;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> renamePlaceholders(std::string_view base, std::string_view target) {
  // missing holds base names absent from the target; extra holds target names absent from the
  // base.
  std::vector<std::string> b = bracedNames(base), t = bracedNames(target), missing, extra;
  for (const auto& n : b)
    if (std::find(t.begin(), t.end(), n) == t.end()) missing.push_back(n);
  for (const auto& n : t)
    if (std::find(b.begin(), b.end(), n) == b.end()) extra.push_back(n);
  std::string out(target);
  // The target comes back as it is, not as nothing, so callers must compare the result with the
  // input.
  if (missing.empty() && extra.empty()) return out;
  // Only extra names: each is deleted together with one neighbouring space, trying the space
  // before it first. For example, "Hi {x} there" becomes "Hi there" and not "Hi  there".
  if (missing.empty()) {
    for (const auto& n : extra) {
      std::string braced = "{" + n + "}";
      if (out.find(" " + braced) != std::string::npos) replaceAllOf(out, " " + braced, "");
      else if (out.find(braced + " ") != std::string::npos) replaceAllOf(out, braced + " ", "");
      else replaceAllOf(out, braced, "");
    }
    // Refuses a deletion that creates a new "{}", as when "{{x}}" loses "{x}".
    if (emptyPairs(out) > emptyPairs(target)) return std::nullopt;
    return out;
  }
  // This also covers missing names with no extras, since then the counts are unequal.
  if (missing.size() != extra.size()) return std::nullopt;
  // Every name at once, so that a rename never feeds the next one.
  static const Regex names("\\{(\\w+)\\}");
  // The i-th extra name becomes the i-th missing name: base "{a} {b}" with target "{x} {y}" gives
  // "{a} {b}"; braces holding names in neither list are left as they are.
  return names.replaceAll(target, [&](const RegexMatch& m) {
    auto it = std::find(extra.begin(), extra.end(), std::string(m.group(1)));
    if (it == extra.end()) return std::string(m.str());
    return "{" + missing[static_cast<size_t>(it - extra.begin())] + "}";
  });
}

// Copies the text, and after each "{" plus name checks what follows. A "," or "}" means the name
// is already in use. Otherwise a "}" is added only when none appears before the next "{". So "Hi
// {name!" gives "Hi {name}!", "{a b}" stays, and "{count, plural" stays.
std::string closePlaceholders(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    out += c;
    ++i;
    if (c != '{' || i >= text.size() || !isNameStart(text[i])) continue;
    size_t j = i;
    while (j < text.size() && isWordChar(text[j])) ++j;
    out.append(text.substr(i, j - i));
    bool followed = j < text.size() && (text[j] == ',' || text[j] == '}');
    if (!followed) {
      size_t nextOpen = text.find('{', j);
      size_t close = text.find('}', j);
      bool closedLater = close != std::string_view::npos && (nextOpen == std::string_view::npos || close < nextOpen);
      if (!closedLater) out += '}';
    }
    // Scanning resumes after the name, so a "{" inside it cannot start a second check.
    i = j;
  }
  return out;
}

// With base "Press [key]", the target "Drücken {key}" becomes "Drücken [key]". A name the base
// also writes in braces stays braced.
std::string restoreBracketPlaceholders(std::string_view base, std::string_view target) {
  static const Regex names("\\{(\\w+)\\}");
  return names.replaceAll(target, [&](const RegexMatch& m) {
    std::string x(m.group(1));
    if (base.find("[" + x + "]") != std::string_view::npos && base.find("{" + x + "}") == std::string_view::npos)
      return "[" + x + "]";
    return std::string(m.str());
  });
}

std::optional<std::string> poundToVariable(std::string_view text, const IcuOptions& options) {
  auto parts = decomposeMessage(text, options);
  // The rewrite applies only to a message that decomposes as a plural or selectordinal block and
  // that sameMessage matches against the original text; otherwise rebuilding from the parts could
  // alter the text.
  if (!parts || (parts->type != "plural" && parts->type != "selectordinal") || !sameMessage(text, *parts, options))
    return std::nullopt;
  bool changed = false;
  for (auto& b : parts->categories) {
    std::string next = poundsToVariable(b.value, parts->variable);
    if (next != b.value) {
      b.value = std::move(next);
      changed = true;
    }
  }
  // When no branch had a free "#", nothing is returned, so buildMessage never reformats an
  // otherwise untouched message.
  if (!changed) return std::nullopt;
  return buildMessage(*parts);
}

std::optional<std::string> deterministicRepair(std::string_view code, const std::string& key, const std::string& locale,
                                               const Project& project, const ProjectSettings& settings) {
  const LocaleFile* file = fileOf(project, locale);
  if (!file || formsOf(file, key)) return std::nullopt;
  // The base entry is read even when the base lacks the key, in which case it is "".
  std::string base = entryOf(fileOf(project, project.baseLocale), key);
  std::string target = entryOf(file, key);
  IcuOptions options = optionsOf(project, settings);
  // Both placeholder codes share the rename rule.
  if (code == "placeholder_mismatch" || code == "format_placeholder_mismatch")
    return differing(renamePlaceholders(base, target), target);
  if (code == "icu_pound_literal") {
    // An empty target has no "#" to replace.
    if (target.empty()) return std::nullopt;
    return poundToVariable(target, options);
  }
  // Any other code has no rule here and gives nothing.
  if (code == "malformed_placeholder") return closeAgainst(base, target, options);
  return std::nullopt;
}

std::optional<PluralForms> repairPoundInForms(const std::string& key, const std::string& locale, const Project& project) {
  // Both the locale's forms and the base's variable must exist.
  const PluralForms* forms = formsOf(fileOf(project, locale), key);
  auto variable = variableOf(fileOf(project, project.baseLocale), key);
  if (!forms || !variable) return std::nullopt;
  PluralForms out = *forms;
  bool changed = false;
  for (auto item : out) {
    std::string next = poundsToVariable(item.second, *variable);
    if (next != item.second) {
      item.second = std::move(next);
      changed = true;
    }
  }
  if (!changed) return std::nullopt;
  return out;
}

std::optional<std::string> repairForm(std::string_view code, const std::string& key, const std::string& locale,
                                      const std::string& category, const Project& project, const ProjectSettings& settings) {
  // The category must be one the locale actually holds for this key.
  const PluralForms* forms = formsOf(fileOf(project, locale), key);
  const std::string* form = forms ? forms->find(category) : nullptr;
  if (!form) return std::nullopt;
  const LocaleFile* baseFile = fileOf(project, project.baseLocale);
  const PluralForms* baseForms = formsOf(baseFile, key);
  std::string base;
  // The base text is the base form of the same category, else its "other" form. When the base
  // holds a plain entry instead, the whole entry is used. When it holds neither, the base is "".
  if (baseForms) {
    const std::string* b = baseForms->find(category);
    if (!b) b = baseForms->find("other");
    if (b) base = *b;
  } else {
    base = entryOf(baseFile, key);
  }
  IcuOptions options = optionsOf(project, settings);
  if (code == "placeholder_mismatch" || code == "format_placeholder_mismatch")
    return differing(renamePlaceholders(base, *form), *form);
  if (code == "malformed_placeholder") return closeAgainst(base, *form, options);
  // Unlike poundToVariable, the form text is rewritten directly without being decomposed, since a
  // single form is not a plural block.
  if (code == "icu_pound_literal") {
    auto variable = variableOf(baseFile, key);
    if (!variable) return std::nullopt;
    return differing(poundsToVariable(*form, *variable), *form);
  }
  return std::nullopt;
}

std::vector<VerifiedEdit> repairEdits(const Issue& issue, const Project& project, const ProjectSettings& settings) {
  std::vector<VerifiedEdit> edits;
  // Only codes whose fix action is DeterministicThenAi get rule-based edits.
  if (fixAction(issue.code) != FixAction::DeterministicThenAi) return edits;
  const LocaleFile* file = fileOf(project, issue.locale);
  if (!file) return edits;
  if (const PluralForms* forms = formsOf(file, issue.key)) {
    // An issue about one existing category yields at most one edit, for that category only.
    if (issue.quantity && forms->contains(*issue.quantity)) {
      if (auto text = repairForm(issue.code, issue.key, issue.locale, *issue.quantity, project, settings))
        edits.push_back({issue.key, issue.locale, issue.quantity, *text});
      return edits;
    }
    // Without a usable category, only pound literals are repaired, and an edit is added only for
    // forms whose text differs from the current one.
    if (issue.code == "icu_pound_literal")
      if (auto repaired = repairPoundInForms(issue.key, issue.locale, project))
        for (auto&& [category, text] : *repaired)
          if (text != forms->at(category)) edits.push_back({issue.key, issue.locale, category, text});
    // Other codes on a key held as plural forms never reach deterministicRepair, which would
    // refuse them anyway.
    return edits;
  }
  // A plain entry's edit carries no category.
  if (auto text = deterministicRepair(issue.code, issue.key, issue.locale, project, settings))
    edits.push_back({issue.key, issue.locale, std::nullopt, *text});
  return edits;
}

}  // namespace quillet
