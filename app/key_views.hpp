#pragma once
// What the editor's views draw, computed where the catalog lives: the keys the sidebar filters
// leave visible, the key tree and its display rows, and the rows of one key's detail panel. The
// page asks for windows of these; it never holds the catalog.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "checks/issue.hpp"
#include "core/json.hpp"
#include "core/model.hpp"
#include "stamps/stamps.hpp"

namespace quillet::app {

struct KeyFilters {
  std::string query;
  bool showOnlyIssues = false;
  std::optional<std::string> localeFilter;
  bool showOnlyUnused = false;
  bool showOnlyStale = false;
  bool operator==(const KeyFilters&) const = default;
  bool any() const { return !query.empty() || showOnlyIssues || localeFilter || showOnlyUnused || showOnlyStale; }
};

// What the filters read besides the project. A null set means "not available": the unused set
// exists only while the usage scan is ready, the stale keys only while the stamps view is.
using NameSet = std::set<std::string, std::less<>>;
struct FilterSources {
  const NameSet* issueKeys = nullptr;
  const NameSet* unused = nullptr;
  const NameSet* stale = nullptr;
};

// The project's keys that pass the filters, in `allKeys` order.
std::vector<std::string> visibleKeys(const Project& project, const KeyFilters& filters, const FilterSources& sources);

// Whether every key a query `after` finds is also found by `before` (its text holds `before`,
// ignoring case): typing on in the search field only narrows the list already found.
bool queryNarrows(const std::string& before, const std::string& after);
// The keys among `keys` (in their order) whose name or texts hold the query, ignoring case.
std::vector<std::string> narrowByQuery(const Project& project, const std::vector<std::string>& keys,
                                       const std::string& query);

// Whether some locale keeps the key as an entry Quillet cannot edit (held verbatim).
bool isOpaque(const Project& project, const std::string& key);

// Whether a locale still owes a translation of the key (the "Missing in locale" filter).
bool missingInLocale(const Project& project, const std::string& key, const std::string& locale);

// The nested key tree. A leaf names a key by its index in the list the tree was built from.
struct KeyTreeNode {
  bool group = false;
  std::string name;  // a group's name or a leaf's label
  std::string path;  // a group's path (prefix + name)
  size_t key = 0;    // a leaf's index
  std::vector<KeyTreeNode> children;
};
std::vector<KeyTreeNode> buildKeyTree(const std::vector<std::string>& keys);

struct DisplayRow {
  bool group = false;
  std::string id;
  std::string groupId;
  int depth = 0;
  std::string label;  // group label, or the key row's leaf text
  std::string tooltip;
  size_t keysInScope = 0;
  bool collapsed = false;
  std::string keyName;  // key rows: the merged key
  std::string severity;  // "error", "warning" or "" (groups: the worst of their keys in scope)
};

// The package label of an origin path ("packages/app/locales/en/common.json" → "app/common").
std::string packageLabel(const std::string& originPath);
// Origins in package order.
std::vector<std::string> packageOrder(const Project& project);

// The rows the key panel draws. `tree` is the nested tree of all the project's keys (single-origin
// nested mode reuses it across filters); `visible` the filtered keys; `collapsed` the row ids of
// collapsed groups.
std::vector<DisplayRow> displayRows(const Project& project, const std::vector<KeyTreeNode>& tree,
                                    const std::vector<std::string>& visible, bool nested,
                                    const std::set<std::string>& collapsed,
                                    const std::unordered_map<std::string, std::string>* severities = nullptr);

// Which locale rows of a panel to build (base first, then the project's order): a list of many
// locales asks for the rows it draws.
struct LocaleWindow {
  size_t start = 0;
  size_t count = SIZE_MAX;
};

// Everything the detail panel shows for one key, as the page reads it. `issues` are the current
// issues of that key; `stampCells` the key's stamp cells with their verdicts now, or null while
// stamps are off or paused. `locales` holds the rows of `window`; `localeCount` counts them all.
JsonValue keyPanel(const Project& project, const std::string& format, const std::string& key,
                   const std::vector<const Issue*>& issues, const std::vector<StampCell>* stampCells = nullptr,
                   const LocaleWindow& window = {});

// A cell's stamp badge as the detail panel draws it ("Stale" or "Unconfirmed", the issue message as
// its title, the explanation and the texts accepting confirms); null for a current cell.
JsonValue stampBadge(const StampCell& cell);

// What the "Add plural forms" dialog shows for a key of the base locale: the categories with
// their hints, the current base text, the file it writes and the other locales. Null when the
// base language has no categories for it.
JsonValue pluralFormsInfo(const Project& project, const std::string& format, const std::string& key);

// The add-key form's checks, first failure wins; nothing when the name may be added.
std::optional<std::string> addKeyProblem(const Project& project, const std::string& format,
                                         const std::optional<std::string>& projectType, const std::string& trimmedName,
                                         const std::optional<std::string>& origin);

}  // namespace quillet::app
