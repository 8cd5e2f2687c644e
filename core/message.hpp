#pragma once
// Operations on ICU messages: taking a single plural or select block apart and putting it back,
// whole-message plurals as plural forms, select editing, argument names and variable roles.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/icu.hpp"
#include "core/model.hpp"

namespace quillet {

struct Escaping {
  std::optional<bool> useEscaping;
};

IcuOptions icuOptionsForFormat(const std::optional<std::string>& format, std::optional<bool> arbUseEscaping);
IcuOptions icuOptionsForArb(std::optional<bool> useEscaping);
Escaping escapingOfProject(const Project& project);

bool looksLikeIcu(std::string_view text);

struct Branch {
  std::string key;
  std::string value;
  bool operator==(const Branch&) const = default;
};

struct MessageParts {
  std::string variable;
  std::string type;  // "plural", "selectordinal" or "select"
  std::vector<Branch> categories;
  std::optional<std::string> prefixText;
  std::optional<std::string> suffixText;
  std::optional<int64_t> offset;  // only when not 0
  bool operator==(const MessageParts&) const = default;
};

// The branch text of a list of elements (literals, "#" and plain arguments only).
std::optional<std::string> branchText(const IcuElements& elements);

std::optional<MessageParts> decomposeMessage(std::string_view text, const IcuOptions& options);
std::optional<MessageParts> decomposeMessageWithArguments(std::string_view text, const IcuOptions& options);
std::string buildMessage(const std::string& variable, const std::string& type, const std::vector<Branch>& categories,
                         const std::optional<std::string>& prefixText, const std::optional<std::string>& suffixText,
                         std::optional<int64_t> offset);
std::string buildMessage(const MessageParts& parts);
bool sameMessage(std::string_view text, const MessageParts& parts, const IcuOptions& options);

struct WholeMessagePlural {
  std::string variable;
  PluralForms forms;
};
std::optional<WholeMessagePlural> wholeMessagePlural(std::string_view text, const IcuOptions& options);

struct SelectClassification {
  bool ok = false;
  std::string reason;  // "not-icu", "multiple-icu", "is-plural", "text-outside-block", "nested-icu"
  std::string variable;
  std::string type;  // "select" or "selectordinal"
  std::vector<Branch> branches;
  std::optional<std::string> prefixText;
  std::optional<std::string> suffixText;
  std::optional<int64_t> offset;
};
SelectClassification classifySelect(std::string_view text, const IcuOptions& options);

struct SelectEdit {
  bool ok = false;
  std::string value;
  bool changed = false;
  std::string reason;  // "no-such-branch", "escaped-text", "required-branch", "unrepresentable", or a classification reason
};
SelectEdit setBranchText(std::string_view text, std::string_view selector, std::string_view newText, const IcuOptions& options);
SelectEdit addBranch(std::string_view text, std::string_view selector, std::string_view branchText, const IcuOptions& options);
// The new branch text defaults to "".
SelectEdit addBranch(std::string_view text, std::string_view selector, const IcuOptions& options);
SelectEdit removeBranch(std::string_view text, std::string_view selector, const IcuOptions& options);

// Cardinal plural variable → the selector sets it is used with, in order of appearance.
using PluralVariables = OrderedMap<std::vector<std::vector<std::string>>>;
std::optional<PluralVariables> pluralVariables(std::string_view text, const IcuOptions& options);
std::optional<std::vector<std::string>> pluralVariableNames(std::string_view text, const IcuOptions& options);
std::vector<std::string> argumentNames(std::string_view text, const IcuOptions& options);

struct VariableRoles {
  std::set<std::string> rendered, selectors, pluralVars, selfOwed, exposed;
};
VariableRoles variableRoles(const IcuElements& elements);

std::string poundToVariableInMessage(std::string_view source, std::string_view target, const IcuOptions& options);
PluralForms poundToVariableInForms(const PluralForms& target, const PluralForms& source,
                                   const std::optional<std::string>& variable);

// "locale-lifted", "base-lifted" or nothing.
std::optional<std::string> pluralShape(const LocaleFile& base, const LocaleFile& locale, std::string_view key,
                                       const Escaping& escaping);
std::optional<std::string> displayValue(const Project& project, const LocaleFile& file, std::string_view key);
bool pluralOnlyInLocale(const LocaleFile& base, const LocaleFile& locale, std::string_view key);
PluralForms singleOtherForms(std::string_view text);
std::optional<std::string> pluralMessageOf(const LocaleFile& file, std::string_view key, const Escaping& escaping);
std::optional<std::string> inheritedPluralVariable(const KeyMetadata* locale, const KeyMetadata* base);

}  // namespace quillet
