#pragma once
// Repairs made by rule, without a person or a model: placeholders renamed back to the base's
// names, unclosed "{name" closed, bracket placeholders restored, and a literal "#" in a plural
// replaced by its variable. The editor's fix buttons and `quillet check --fix` share them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checks/issue.hpp"
#include "checks/verify.hpp"
#include "core/icu.hpp"
#include "core/model.hpp"
#include "project/config.hpp"

namespace quillet {

// The target with its {names} renamed to the base's: extra names alone are deleted, equal numbers
// of missing and extra names are paired in order. Nothing when the counts differ or a deletion
// would leave an empty "{}".
std::optional<std::string> renamePlaceholders(std::string_view base, std::string_view target);
// Every "{name" that is never closed gets its "}".
std::string closePlaceholders(std::string_view text);
// "{x}" becomes "[x]" where the base writes "[x]" and never "{x}".
std::string restoreBracketPlaceholders(std::string_view base, std::string_view target);
// A plural or selectordinal message whose branches use a free-standing "#" with "{variable}" in
// its place; nothing when the text is not one such block or nothing changes.
std::optional<std::string> poundToVariable(std::string_view text, const IcuOptions& options);

// The repaired whole text of the locale's entry for an issue code, or nothing. Never for a key the
// locale holds as plural forms (an entry written there would replace the forms).
std::optional<std::string> deterministicRepair(std::string_view code, const std::string& key, const std::string& locale,
                                               const Project& project, const ProjectSettings& settings);
// The plural forms of the key in the locale with a free-standing "#" replaced by the base's
// "x-icu-variable"; nothing when there is no such variable or no form changes.
std::optional<PluralForms> repairPoundInForms(const std::string& key, const std::string& locale, const Project& project);
// One form of a key held as plural forms, repaired as a whole text would be: placeholder renames
// against the base form of the same category (else "other"), closing, or "#" to the variable.
std::optional<std::string> repairForm(std::string_view code, const std::string& key, const std::string& locale,
                                      const std::string& category, const Project& project, const ProjectSettings& settings);

// The edits that repair an issue by rule (origin "autofix"), empty when no rule applies.
std::vector<VerifiedEdit> repairEdits(const Issue& issue, const Project& project, const ProjectSettings& settings);

}  // namespace quillet
