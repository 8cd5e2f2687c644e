#pragma once
// The editor state of one window and every operation that changes the open catalog. Operations
// edit the project in place and record what they changed (catalog version, per-locale versions,
// changed keys, dirty locales), so the save scheduler can tell an edit made during a save from the
// text that save planned, and the page can redraw only what changed. Operations never throw for
// user input: impossible requests change nothing, and the naming refusals come back as texts.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "checks/catalog.hpp"
#include "core/model.hpp"
#include "project/commit_session.hpp"
#include "project/types.hpp"
#include "stamps/stamps.hpp"

namespace quillet::app {

struct SaveConflict {
  std::string path;
  bool open = true;
  bool operator==(const SaveConflict&) const = default;
};

// What the editor knows about the stamps file: "off" (stamps off), "ready" with its stamps, or
// "refused" with the reason it cannot be used (stamps paused).
struct StampsView {
  std::string status = "off";
  std::shared_ptr<const Stamps> stamps;  // "ready": shared with saves planning against it
  std::string reason;
  std::string message;
  bool bannerHidden = false;
  // Raised whenever the view is replaced, so a save that planned against an older view does not
  // overwrite a newer one.
  uint64_t generation = 0;
};

struct EditorState {
  std::optional<Project> project;
  std::optional<std::string> detectedProjectType;
  std::string format;  // the effective format id
  std::optional<std::string> activeKey;
  std::optional<std::string> metadataSheetKey;
  std::string viewMode = "list";
  std::vector<LoadError> loadErrors;
  std::vector<LoadIssue> loadIssues;
  std::set<std::string> dirtyLocales;
  std::map<std::string, std::string> dirtyTriggers;
  std::string saveStatus = "saved";  // "saved", "saving" or "error"
  std::optional<double> lastSavedAt;
  // Why the last save was refused by the save gate ("{code}: {message}"), until a save succeeds.
  std::optional<std::string> saveRefusal;
  bool waitingForLock = false;
  std::optional<LockHolder> lockHolder;
  std::optional<LockReclaimed> lockReclaimed;
  std::optional<SaveConflict> saveConflict;

  // Change tracking. `catalogVersion` rises with every change of the catalog; `localeVersions`
  // with every change of one locale's file (the save marks a locale clean only when its version is
  // the one it planned); `changedKeys` gathers the keys changed since the page was last told, with
  // `keysReset` when the whole key list must be redrawn (keys added, removed or renamed).
  uint64_t catalogVersion = 0;
  // Moves when the project is replaced, or changed other than by the operations below (review
  // states and plural forms taken over from written files): copies made before are out of date.
  uint64_t projectGeneration = 0;
  std::map<std::string, uint64_t> localeVersions;
  std::set<std::string> changedKeys;
  bool keysReset = false;
  // The origins (multi-origin projects) whose files the edits of a locale touched since it was last
  // saved; nothing for a locale means "every file of it".
  std::map<std::string, std::optional<std::set<std::string>>> touchedFiles;
  // What each cell edited since its locale was last saved held then (locale → key): the save gate
  // compares the errors of those keys before and after the edits.
  SavedCells savedCells;

  // Source stamps: whether quillet.yaml turns them on, the view of the file, the intents edits and
  // accepts recorded for the next save, key renames not yet applied to the file, and a counter
  // raised by every accept (the accept timer watches it).
  bool sourceStamps = false;
  StampsView stampsView;
  std::map<IntentCell, StampIntent> stampIntents;
  std::vector<std::pair<std::string, std::string>> stampRenames;
  uint64_t acceptRequests = 0;
  LoadHealth loadHealth;
};

// Where operations log programming errors of their callers ("addKey: …").
using OpsLog = std::function<void(const std::string&)>;

// Set / close the project: the resets the editor does on each.
void setProject(EditorState& s, Project project, std::optional<std::string> detectedType, std::string format);
void closeProject(EditorState& s);

void updateTranslation(EditorState& s, const std::string& locale, const std::string& key, const std::string& value,
                       const std::string& trigger = "manual");
struct KeyValue {
  std::string key;
  std::string value;
};
void applyTranslations(EditorState& s, const std::string& locale, const std::vector<KeyValue>& pairs,
                       const std::string& trigger = "manual");
void updatePluralTranslation(EditorState& s, const std::string& locale, const std::string& key,
                             const std::string& quantity, const std::string& value,
                             const std::string& trigger = "manual");
void removePluralQuantity(EditorState& s, const std::string& locale, const std::string& key,
                          const std::string& quantity);

// A refusal text, or nothing when accepted (or when there was nothing to do).
std::optional<std::string> addKey(EditorState& s, const std::string& key, const std::optional<std::string>& origin,
                                  const OpsLog& log = nullptr);
std::optional<std::string> addPluralKey(EditorState& s, const std::string& key,
                                        const std::optional<std::string>& origin, const OpsLog& log = nullptr);
void convertKeyToPlural(EditorState& s, const std::string& key);
void convertKeyFromPlural(EditorState& s, const std::string& key);
void removeKey(EditorState& s, const std::string& key);
std::optional<std::string> renameKey(EditorState& s, const std::string& oldKey, const std::string& newKey);
void updateKeyMetadata(EditorState& s, const std::string& key, const KeyMetadata& partial);
void setKeyMetadata(EditorState& s, const std::string& key, const KeyMetadata& metadata);
void addLocale(EditorState& s, const std::string& locale, const std::optional<std::vector<std::string>>& origins,
               const OpsLog& log = nullptr);
void removeLocale(EditorState& s, const std::string& locale, bool rewrite, double nowMs);
void removeLocaleFromOrigins(EditorState& s, const std::string& locale, const std::vector<std::string>& origins,
                             bool rewrite, double nowMs);
void setBaseLocale(EditorState& s, const std::string& locale);
void markClean(EditorState& s, const std::string& locale, double nowMs);
void clearUnloadedOrigin(EditorState& s, const std::string& locale, const std::string& origin);

// Accepts a translation as it was seen (default: the texts now). Ignored for the base locale, a
// cell that is not a stamp cell, and a cell whose unsaved edit the user has not seen. Returns
// whether an accept was recorded.
bool acceptStamp(EditorState& s, const std::string& key, const std::string& locale,
                 const std::optional<std::string>& quantity, const std::optional<std::string>& seenBase = std::nullopt,
                 const std::optional<std::string>& seenTranslation = std::nullopt);
// After a save: removes the taken intents that are still the same; an intent that changed
// meanwhile stays, with `before` set to the translation that landed.
struct LandedIntent {
  IntentCell cell;
  StampIntent intent;
  std::string landed;
};
void consumeStampIntents(EditorState& s, const std::vector<LandedIntent>& taken);
void dropStampIntents(EditorState& s);
// Removes the first `count` renames (those a save applied).
void consumeStampRenames(EditorState& s, size_t count);

// Whether the project holds `key` (a lookup in the sorted `allKeys`).
bool keyExists(const Project& project, const std::string& key);
// Whether `locale` has a parent among the project's locales (it may leave keys out).
bool isRegionalLocale(const Project& project, const std::string& locale);
// The refusal for a key that would be both a value and a group of keys in a format that reads
// dotted names as paths; nothing when the name is fine. `except` is left out of the comparison.
std::optional<std::string> dottedKeyCollision(const EditorState& s, const std::string& key,
                                              const std::optional<std::string>& except = std::nullopt);

}  // namespace quillet::app
