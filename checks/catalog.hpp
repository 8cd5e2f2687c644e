#pragma once
// The catalog check: every message, placeholder, text, length and consistency check over a loaded
// project, in a fixed order; the translatable cells and the completion they give; and a run that
// keeps its results per key so that one edit is rechecked without a full pass.
#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "checks/issue.hpp"
#include "checks/verify.hpp"
#include "core/model.hpp"
#include "project/config.hpp"

namespace quillet {

// Every issue of the project under `settings` (with `format` set to the effective format). Pure and
// never throws: a check that fails on one message reports "icu_parse_error" for it and the run goes
// on. No base locale file → no issues.
std::vector<Issue> catalogCheck(const Project& project, const ProjectSettings& settings);

// The catalog check as the save gate takes it.
CatalogCheck catalogCheckFunction();

// What one locale held for one key: its text, forms, metadata and lifted plural source (each
// absent where the locale had none).
struct CellContent {
  std::optional<std::string> entry;
  std::optional<PluralForms> forms;
  std::optional<KeyMetadata> meta;
  std::optional<std::string> pluralSource;
  bool operator==(const CellContent&) const = default;
};
CellContent cellContentOf(const LocaleFile& file, const std::string& key);
// Locale → key → what the cell held when its locale was last saved: the unsaved edits of a save.
using SavedCells = std::map<std::string, std::map<std::string, CellContent>>;

// The save gate of unsaved edits known cell by cell (`project` holds them; `saved` what the edited
// cells held before). Gives the verdict `saveGate` gives over a full check of the project before
// and after the edits, from the edited keys alone: errors come only from the checks of one key, so
// no other key's errors can differ. The warnings are those of the edited keys.
SaveGateResult gateSavedCells(const Project& project, const ProjectSettings& settings, const SavedCells& saved);

// One unit of translation work.
struct TranslatableCell {
  std::string key;
  std::string locale;
  std::optional<std::string> quantity;  // plural category, exact selector, width or device form
  bool filled = false;
  bool operator==(const TranslatableCell&) const = default;
};

// Key by key in allKeys order, within a key locale by locale in file order; the base included.
std::vector<TranslatableCell> translatableCells(const Project& project, const ProjectSettings& settings);
// The cells of the non-base locales that translation fills (whole texts of keys whose base holds
// forms, form cells of keys whose base holds none and lifted cells are left out).
std::vector<TranslatableCell> targetCells(const Project& project, const ProjectSettings& settings,
                                          const std::vector<std::string>& locales);

struct CompletionCounts {
  size_t cells = 0;
  size_t filled = 0;
  int percent = 100;  // 100 when nothing is to do or everything is filled, else rounded and at most 99
  bool operator==(const CompletionCounts&) const = default;
};
struct Completion {
  CompletionCounts project;  // over every translatable cell
  // Per locale (file order) the keys that have cells there; a key is filled when all its cells are.
  std::vector<std::pair<std::string, CompletionCounts>> locales;
  bool operator==(const Completion&) const = default;
};
Completion completionOf(const std::vector<TranslatableCell>& cells, const Project& project);
int completionPercent(size_t cells, size_t filled);

// Whether a .strings file of the locale has a .stringsdict companion that failed to load: its
// plural forms were not read, so they are not work to translate.
bool companionDamaged(const Project& project, const std::string& locale);

// Non-base locales (file order) with the number of keys that still have an empty target cell
// there; locales with none are left out.
std::vector<std::pair<std::string, size_t>> missingKeyCounts(const Project& project, const ProjectSettings& settings);

struct IssueCounts {
  size_t errors = 0;
  size_t warnings = 0;
  size_t infos = 0;
  bool operator==(const IssueCounts&) const = default;
};
IssueCounts countIssues(const std::vector<Issue>& issues);

// One row of the issues panel, as data.
struct IssueRow {
  size_t index = 0;  // position in the list
  Issue issue;
  std::string label;
  std::string fixAction;                   // "translate", "deterministic-then-ai", "ai" or "none"
  // "Translate", "Fix with AI", "Add plural forms…" or nothing. Codes whose only fix is the AI's
  // get no button while no AI provider is available.
  std::optional<std::string> buttonText;
  std::optional<std::string> quantityTag;  // "[one]" after the key for stamp codes with a quantity
};
IssueRow issueRow(const Issue& issue, size_t index, bool aiAvailable = false);

// The catalog check of one open project, kept per key: `full` runs every check; `recheckKeys`
// recomputes only what edits of those keys can change (the keys in every locale, the consistency
// groups of the locales involved) and gives the same list a full pass would. A change of the key
// list, of the plural keys or of the locales falls back to a full pass; a change of the settings
// needs `full`. Not thread-safe: the owner runs it on one worker at a time and drops stale results
// by its version. The index keeps copies of its issues, never references into the project.
class IssueIndex {
 public:
  IssueIndex();
  ~IssueIndex();
  IssueIndex(IssueIndex&&) noexcept;
  IssueIndex& operator=(IssueIndex&&) noexcept;

  void full(const Project& project, const ProjectSettings& settings);
  // `project` is the project after the edits; `keys` the merged keys whose cells changed.
  // Returns false when it had to run a full pass instead.
  bool recheckKeys(const Project& project, const ProjectSettings& settings, const std::vector<std::string>& keys);

  // Bumped by every full pass and recheck.
  uint64_t version() const;
  // The list in check order.
  const std::vector<Issue>& issues() const;
  size_t size() const;
  IssueCounts counts() const;
  // Rows [start, start + count) of the list (clamped).
  std::vector<IssueRow> rows(size_t start, size_t count, bool aiAvailable = false) const;
  // One key's issues in list order, without making the list (they stay valid until the next pass).
  std::vector<const Issue*> issuesOfKey(std::string_view key) const;
  // Every key that has issues, in key order, with the worst of their severities ("error",
  // "warning" or "info").
  std::vector<std::pair<const std::string*, std::string_view>> keysWithIssues() const;
  const Completion& completion() const;
  const std::vector<std::pair<std::string, size_t>>& missingCounts() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace quillet
