/*
 * Implements the issue helpers: identities built from code, locale, key and quantity; a static
 * code catalogue searched by code; the names and button texts of fix actions; and the save gate.
 * Label, fix and stamp lookups all go through issueCodeInfo, so an unknown code gets itself as
 * label, no fix and no badge. saveGate splits the issues after the edits with splitBySeverity and
 * checks each error against the cells that were edited and the error identities from before the
 * edits (errorIdentities).
 */
#include "checks/issue.hpp"

#include <algorithm>

#include "core/quote.hpp"

namespace quillet {

std::string issueIdentity(const Issue& issue) {
  // The quantity is passed as a view into the issue's own string, or left absent, and the message
  // is not passed. Rewording a message therefore leaves the identity unchanged.
  std::optional<std::string_view> quantity;
  if (issue.quantity) quantity = *issue.quantity;
  return lengthPrefixed({issue.code, issue.locale, issue.key, quantity});
}

std::string issueIdentityHash(const Issue& issue) { return stampHash(issueIdentity(issue)); }

const std::vector<IssueCodeInfo>& issueCatalogue() {
  using F = FixAction;
  // Built once on first call; the static has a fixed address, so the pointers issueCodeInfo
  // returns stay valid for the whole run. Only the last two rows carry a badge.
  static const std::vector<IssueCodeInfo> catalogue = {
      {"missing_key", "error", {"warning", "info"}, "Missing translation", F::Translate, std::nullopt},
      {"orphan_key", "info", {}, "Not in the source", F::None, std::nullopt},
      {"malformed_placeholder", "error", {}, "Malformed placeholder", F::DeterministicThenAi, std::nullopt},
      {"placeholder_mismatch", "error", {}, "Placeholder mismatch", F::DeterministicThenAi, std::nullopt},
      {"format_placeholder_mismatch", "error", {}, "Placeholder mismatch", F::DeterministicThenAi, std::nullopt},
      {"icu_parse_error", "error", {}, "ICU syntax error", F::Ai, std::nullopt},
      {"icu_missing_plural_category", "error", {"warning"}, "Missing plural category", F::Ai, std::nullopt},
      {"icu_pound_literal", "warning", {}, "Literal # in plural", F::DeterministicThenAi, std::nullopt},
      {"icu_plural_selector_overridden", "warning", {}, "Plural form overridden", F::None, std::nullopt},
      {"icu_plural_selector_unsupported", "error", {}, "Plural form Flutter rejects", F::None, std::nullopt},
      {"select_branch_missing", "error", {}, "Missing select branch", F::None, std::nullopt},
      {"select_branch_extra", "info", {}, "Extra select branch", F::None, std::nullopt},
      {"same_plural_forms", "warning", {}, "Identical plural forms", F::None, std::nullopt},
      {"markup_mismatch", "error", {}, "Markup mismatch", F::None, std::nullopt},
      {"source_positional_placeholders", "warning", {}, "Unorderable placeholders in source", F::None, std::nullopt},
      {"count_without_plural", "warning", {}, "Count without plural forms", F::None, std::nullopt},
      {"framed_width_variant", "warning", {}, "Width format Apple ignores", F::None, std::nullopt},
      {"untranslated", "warning", {"info"}, "Same as source", F::Translate, std::nullopt},
      {"guarded_word_violation", "warning", {}, "Guarded word", F::None, std::nullopt},
      {"max_length_exceeded", "warning", {}, "Over character budget", F::None, std::nullopt},
      {"source_length_exceeded", "warning", {}, "Source over character budget", F::None, std::nullopt},
      {"expansion_budget_exceeded", "info", {}, "Longer than the source needs", F::None, std::nullopt},
      {"whitespace_mismatch", "warning", {}, "Whitespace differs", F::None, std::nullopt},
      {"double_space", "warning", {}, "Double space", F::None, std::nullopt},
      {"zero_width_space", "warning", {}, "Invisible character", F::None, std::nullopt},
      {"duplicated_word", "info", {}, "Repeated word", F::None, std::nullopt},
      {"punctuation_mismatch", "warning", {}, "Punctuation differs", F::None, std::nullopt},
      {"inconsistent_translation", "info", {}, "Translated two ways", F::None, std::nullopt},
      {"reused_translation", "info", {}, "Same as another key", F::None, std::nullopt},
      {"duplicate_module_key", "warning", {}, "Key in two modules", F::None, std::nullopt},
      {"ambiguous_origin_prefix", "warning", {}, "Ambiguous module prefix", F::None, std::nullopt},
      {"unused_key", "info", {}, "No call site found", F::None, std::nullopt},
      {"undefined_key", "info", {}, "Called but not defined", F::None, std::nullopt},
      {"translation_stale", "warning", {}, "Stale translation", F::None, "Stale"},
      {"translation_unconfirmed", "warning", {}, "Unconfirmed translation", F::None, "Unconfirmed"},
  };
  return catalogue;
}

const IssueCodeInfo* issueCodeInfo(std::string_view code) {
  const auto& all = issueCatalogue();
  // A linear scan that returns the first row whose code matches exactly. Each code appears once in
  // the table.
  auto it = std::find_if(all.begin(), all.end(), [&](const IssueCodeInfo& i) { return i.code == code; });
  return it == all.end() ? nullptr : &*it;
}

std::string issueLabel(std::string_view code) {
  const IssueCodeInfo* info = issueCodeInfo(code);
  // Falls back to the raw code text, so a code missing from the table still gets a readable title.
  return std::string(info ? info->label : code);
}

FixAction fixAction(std::string_view code) {
  const IssueCodeInfo* info = issueCodeInfo(code);
  // An unknown code gets no fix, so fixButtonText gives it no button.
  return info ? info->fix : FixAction::None;
}

// FixAction::None breaks out of the switch to the final return, so "none" is also what any value
// outside the listed cases gives.
std::string_view fixActionName(FixAction action) {
  switch (action) {
    case FixAction::Translate:
      return "translate";
    case FixAction::DeterministicThenAi:
      return "deterministic-then-ai";
    case FixAction::Ai:
      return "ai";
    case FixAction::None:
      break;
  }
  return "none";
}

std::optional<std::string> fixButtonText(FixAction action) {
  switch (action) {
    case FixAction::Translate:
      return "Translate";
    case FixAction::DeterministicThenAi:
    case FixAction::Ai:
      return "Fix with AI";
    case FixAction::None:
      break;
  }
  return std::nullopt;
}

bool isStampCode(std::string_view code) {
  const IssueCodeInfo* info = issueCodeInfo(code);
  // True only for "translation_stale" and "translation_unconfirmed", the two rows with a badge.
  return info && info->badge.has_value();
}

IssuesBySeverity splitBySeverity(const std::vector<Issue>& issues) {
  IssuesBySeverity out;
  // Any severity other than exactly "error" lands in warnings: "warning", "info" or any other
  // string.
  for (const auto& issue : issues) (issue.severity == "error" ? out.errors : out.warnings).push_back(issue);
  return out;
}

std::set<std::string> errorIdentities(const std::vector<Issue>& issues) {
  // Only membership is needed, so repeated identities collapse into one entry.
  std::set<std::string> out;
  for (const auto& issue : issues)
    if (issue.severity == "error") out.insert(issueIdentity(issue));
  return out;
}

SaveGateResult saveGate(const std::vector<Issue>& before, const std::vector<Issue>& after,
                        const std::vector<EditedCell>& edited) {
  SaveGateResult out;
  IssuesBySeverity split = splitBySeverity(after);
  out.warnings = std::move(split.warnings);
  // With no errors after the edits nothing can block, and every other issue goes back as a
  // warning.
  if (split.errors.empty()) return out;
  std::set<EditedCell> cells(edited.begin(), edited.end());
  std::set<std::string> known = errorIdentities(before);
  for (auto& error : split.errors) {
    // A missing translation is work still to do, not a broken text: blocking it would keep a new
    // key, or a translation cleared on purpose, from ever being saved.
    if (error.code == "missing_key") {
      out.warnings.push_back(std::move(error));
      continue;
    }
    // Example: the edited cells are {("de","foo")}. An old placeholder_mismatch on de/foo blocks
    // because the edit touched that cell. The same error on fr/bar that existed before passes. A
    // new one on fr/bar blocks because its identity is unknown. A different quantity gives a
    // different identity, so it counts as new.
    bool onEditedCell = cells.count({error.locale, error.key}) > 0;
    if (onEditedCell || !known.count(issueIdentity(error))) out.blocking.push_back(std::move(error));
  }
  return out;
}

// Example: code "placeholder_mismatch" with message "x" gives "placeholder_mismatch: x".
std::string gateMessage(const Issue& issue) { return issue.code + ": " + issue.message; }

}  // namespace quillet
