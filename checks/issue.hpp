#pragma once
// The issue record every producer reports (catalog checks, loading, source stamps, usage scan),
// the catalogue of issue codes with their severity, label and fix action, and the save gate that
// refuses edits which would write new errors.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace quillet {

struct IssueDetail {
  std::optional<std::string> expected;
  std::optional<std::string> actual;
  bool operator==(const IssueDetail&) const = default;
};

// A source location that calls a key (project-relative path, 1-based line).
struct IssueSite {
  std::string file;
  int line = 0;
  bool operator==(const IssueSite&) const = default;
};

struct Issue {
  std::string key;  // the merged key (the origin id for "ambiguous_origin_prefix")
  std::string locale;
  std::string severity;  // "error", "warning" or "info"
  std::string code;
  std::string message;
  std::optional<IssueDetail> detail;
  std::optional<std::string> quantity;  // plural category, exact selector, width/device form or branch
  std::optional<std::vector<IssueSite>> sites;  // "undefined_key" only
  bool operator==(const Issue&) const = default;
};

// Two issues are the same problem when code, locale, key and quantity agree; the message is not
// part of it. The four texts are length-prefixed (UTF-16 lengths) so that no two tuples collide:
// "missing_key", "de", "foo", no quantity → "11:missing_key2:de3:foo0:".
std::string issueIdentity(const Issue& issue);
// The same identity as a 16-digit hash, for places that store identities. Comparisons inside one
// process use the unhashed identity, which is equal exactly when the hashes are (barring
// collisions, which the plain text cannot have).
std::string issueIdentityHash(const Issue& issue);

enum class FixAction { Translate, DeterministicThenAi, Ai, None };

// One row of the code catalogue.
struct IssueCodeInfo {
  std::string_view code;
  std::string_view severity;                       // the severity the code is usually raised with
  std::vector<std::string_view> otherSeverities;  // what some cases of it are raised with instead
  std::string_view label;
  FixAction fix;
  std::optional<std::string_view> badge;  // stamp codes are shown as a badge on their cell
};

// Every known code, in catalogue order.
const std::vector<IssueCodeInfo>& issueCatalogue();
const IssueCodeInfo* issueCodeInfo(std::string_view code);

// The panel's row title: the code's label, or the code itself when it has none.
std::string issueLabel(std::string_view code);
FixAction fixAction(std::string_view code);
// "translate", "deterministic-then-ai", "ai" or "none".
std::string_view fixActionName(FixAction action);
// "Translate", "Fix with AI", or nothing for codes without a fix.
std::optional<std::string> fixButtonText(FixAction action);
// The two source-stamp codes, which show as a badge on the cell of their quantity.
bool isStampCode(std::string_view code);

struct IssuesBySeverity {
  std::vector<Issue> errors;
  std::vector<Issue> warnings;  // every issue that is not an error, info included
};
IssuesBySeverity splitBySeverity(const std::vector<Issue>& issues);
std::set<std::string> errorIdentities(const std::vector<Issue>& issues);

// A cell an edit changes: (locale, key).
using EditedCell = std::pair<std::string, std::string>;

struct SaveGateResult {
  std::vector<Issue> blocking;  // errors that refuse the edits
  std::vector<Issue> warnings;  // everything that is not an error, handed back with the save
  bool ok() const { return blocking.empty(); }
};
// Compares the issues of the project after the edits with those before them. An error after the
// edits blocks when it lies on an edited cell (same locale and key; it may have existed before) or
// when no error before had its identity. Errors that were there already elsewhere do not block, nor
// does a missing translation ("missing_key"), which comes back with the warnings.
SaveGateResult saveGate(const std::vector<Issue>& before, const std::vector<Issue>& after,
                        const std::vector<EditedCell>& edited);
// The refusal text of a blocking issue: "{code}: {message}".
std::string gateMessage(const Issue& issue);

// The members every JSON form of an issue starts with: key, locale, severity, code, message (an
// Issue, or a load issue, which has the same members).
template <class AnyIssue>
void setIssueFields(JsonObject& row, const AnyIssue& issue) {
  row.set("key", issue.key);
  row.set("locale", issue.locale);
  row.set("severity", issue.severity);
  row.set("code", issue.code);
  row.set("message", issue.message);
}

}  // namespace quillet
