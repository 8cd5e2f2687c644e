#pragma once
// One window's session: which project is open (or opening), why the last open failed, and the
// requests the page makes about it. Lives on the main thread; loading runs on its own thread and
// comes back through the host's `post`.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_store.hpp"
#include "app/catalog_ops.hpp"
#include "app/key_views.hpp"
#include "app/project_snapshot.hpp"
#include "app/protocol.hpp"
#include "app/save_scheduler.hpp"
#include "core/json.hpp"
#include "platform/clock.hpp"
#include "platform/fs.hpp"
#include "project/commit_session.hpp"
#include "project/config.hpp"
#include "project/loader.hpp"
#include "project/watch.hpp"
#include "checks/catalog.hpp"
#include "stamps/stamps.hpp"
#include "usage/scanner.hpp"

namespace quillet::app {

// What the session needs from its window.
class SessionHost {
 public:
  virtual ~SessionHost() = default;
  // Runs `fn` on the main thread later. Callable from any thread.
  virtual void post(std::function<void()> fn) = 0;
  // A function doing the same that stays valid after this object is gone: loading threads keep it
  // while their window may close.
  virtual std::function<void(std::function<void()>)> poster() = 0;
  virtual void emit(std::string_view event, const JsonValue& payload) = 0;
  // Shows the native folder picker (starting in `startAt` when given); `done` gets the chosen
  // folder, or nothing when cancelled.
  virtual void pickFolder(const std::optional<std::string>& startAt,
                          std::function<void(std::optional<std::string>)> done) = 0;
};

enum class OpenSource { Picker, Recent, DragDrop, CommandLine };
std::string_view openSourceName(OpenSource source);

inline constexpr const char* kOpenFolderFailed =
    "Could not open folder. Check that it exists and the app has permission to read it.";
inline constexpr const char* kNoLocalizationFilesHint =
    "No localization files found. Add a quillet.yaml with a path field pointing to your localization folder.";
inline constexpr const char* kConfigWriteFailed = "Could not write quillet.yaml. Check folder permissions.";
inline constexpr const char* kNotRecent = "That folder is not in the recent projects list.";

struct DetectedType {
  std::string id;
  std::string label;
  std::string failureHint;
};

struct OpenError {
  std::string folderPath;
  std::string message;
  OpenSource source = OpenSource::Picker;
  bool notFound = false;
  std::optional<DetectedType> detectedProjectType;
  bool offerChooseFolder = false;
  // A workspace root without localization files of its own: the member folders (relative to it)
  // that hold them, offered instead.
  std::vector<std::string> workspaceMembers;
};
JsonValue openErrorToJson(const OpenError& e);

// The page's view of a loaded project.
JsonValue projectSummary(const OpenedProject& opened, const std::string& root);
// The same with the catalog the session holds (the load's own project moves into the session).
JsonValue projectSummary(const OpenedProject& opened, const std::string& root, const Project* project);

// The drop rule: the first path; a folder is itself, anything else its parent folder (the path
// itself when it cannot be examined). Nothing for an empty list.
std::optional<std::string> dropTarget(const std::vector<std::string>& paths);

// An absolute, normalised folder path (no trailing "/").
std::string normaliseFolder(const std::string& path);

// What a session is given besides its window; everything has a working default.
struct SessionOptions {
  Clock* clock = nullptr;  // the main loop's clock when not given
  // Runs a job off the main thread (loading, saving, configuration writes); a thread of its own
  // when not given. Tests may run jobs at once: their results still come back through `post`.
  std::function<void(std::function<void()>)> background;
  CommitSessionOptions commit;
  // "[Quillet] …" lines; standard error when not given.
  std::function<void(const std::string&)> log;
  // Folder watching for outside edits; GIO monitors on the main loop when not given.
  Watcher* watcher = nullptr;
  // Whether the project's source code is scanned for key usage after every open and reload.
  bool scanUsage = true;
  // Whether the catalog check runs after opening and 300 ms after edits.
  bool checkCatalog = true;
};

inline constexpr int kSettingsSaveDelayMs = 500;
inline constexpr int kSidecarWriteDelayMs = 500;
inline constexpr int kCheckDelayMs = 300;

// The stamps file of a project that was just loaded, when quillet.yaml turns stamps on (read on the
// loading thread).
std::optional<StampsRead> readStampsForLoad(const std::optional<OpenedProject>& opened, const std::string& root,
                                            const FileSystem& fs);

// The unsaved-edits confirmation's reason for a flush that did not write everything.
std::string unsavedEditsReason(FlushResult result);

class EditorSession {
 public:
  EditorSession(std::string label, AppStore& store, SessionHost& host, const FileSystem& fs = realFileSystem(),
                SessionOptions options = {});
  ~EditorSession();
  EditorSession(const EditorSession&) = delete;
  EditorSession& operator=(const EditorSession&) = delete;

  const std::string& label() const { return label_; }
  // One id for the window's whole life: the session outlives a page reload, so its events stay
  // true for the reloaded page, and a second hello (a test script) does not cut the page off.
  const std::string& sessionId() const { return sessionId_; }

  // Starts opening `folder`; a later open overtakes this one.
  void open(const std::string& folder, OpenSource source);
  void openDropped(const std::vector<std::string>& paths);
  // Closes without saving; the leave flow (`leave`) runs first where edits must not be lost.
  void close();
  // Reads the open project again from disk; a newer open or reload overtakes it.
  void reload(std::function<void(bool reloaded)> done = nullptr);
  // The leave flow before closing, reloading, opening another folder or quitting: flushes every
  // pending save and the configuration and sidecar queues. `Flushed` means nothing is lost.
  void leave(std::function<void(FlushResult)> done);

  EditorState& state() { return state_; }
  const EditorState& state() const { return state_; }
  SaveScheduler* saves() { return saves_.get(); }
  // The watcher of outside edits while a project is open (tests feed it events).
  ProjectWatcher* projectWatcher() { return projectWatcher_.get(); }
  const usage::UsageScanner* scanner() const { return scanner_.get(); }
  const ProjectSettings& settings() const { return settings_; }
  // Merges changes into the project settings; the configuration file is written 500 ms after the
  // last change. A new format reloads the project with it once the file holds it.
  void updateSettings(const ProjectSettings& merged);
  // The catalog changed through an operation: schedule saves and tell the page.
  void edited();
  // Save-conflict resolutions: "Keep my edits" and "Reload from disk".
  void keepMyEdits(std::function<void(SaveResult)> done = nullptr);
  void reloadFromDisk(std::function<void(bool reloaded)> done = nullptr);
  // "Clear Lock": a forced save of the open project.
  void clearLock(std::function<void(SaveResult)> done = nullptr);

  enum class Phase { Welcome, Loading, Project };
  Phase phase() const { return phase_; }
  const std::optional<OpenError>& error() const { return error_; }
  const OpenedProject* project() const { return opened_ ? &*opened_ : nullptr; }
  const std::string& projectRoot() const { return root_; }
  JsonValue stateJson() const;

  // Registers session.*, recent.* and project.* methods. `hello` fills the members the host knows.
  void registerMethods(Dispatcher& dispatcher, std::function<JsonObject()> helloExtras);

  // Source stamps: the view as the page shows it, the cells of one key with their verdicts, and
  // turning stamps on ("enable" writes the file and the flag, "create" only the file) and off. Each
  // answers with an outcome object {kind, …}.
  JsonValue stampsJson() const;
  std::vector<StampCell> stampCellsOfKey(const std::string& key) const;
  void previewStampsOn(const std::string& mode, std::function<void(JsonValue)> done);
  void applyStampsOn(const std::string& mode, std::function<void(JsonValue)> done);
  void turnStampsOff(std::function<void(JsonValue)> done);
  // The stamp issues of the last check pass (none while stamps are off or paused).
  const StampIssues* stampIssues() const { return stampIssues_.get(); }

  // Picker result handling, public for the host's menu path and for tests.
  void chooseLocalizationFolder(Respond respond);

 private:
  void finishOpen(uint64_t generation, const std::string& root, OpenSource source,
                  std::optional<OpenedProject> opened, bool threw);
  void failOpen(OpenError error);
  void adoptProject(const std::string& root, OpenedProject opened);
  void startWatcher();
  void startUsageScan();
  void scheduleCheck(bool full);
  void runCheck();
  JsonValue issuesSummary() const;
  void startLoad(const std::string& root, std::function<void(std::optional<OpenedProject>, bool threw)> done);
  void emitCatalog();
  void emitStatus();
  void emitSettings();
  void log(const std::string& line) const;
  void scheduleSettingsSave();
  void saveSettingsNow(std::function<void()> done);
  void awaitConfigQueue(std::function<void()> done);
  void scheduleSidecarWrite();
  void flushSidecar(std::function<void()> done);
  void registerCatalogMethods(Dispatcher& d);
  // The editor views' queries (editor_session_views.cpp): filtered key rows, one key's panel.
  void registerViewMethods(Dispatcher& d);
  const std::vector<DisplayRow>& viewRows(const KeyFilters& filters, bool nested, const std::set<std::string>& collapsed);
  std::vector<const Issue*> issuesOfKey(const std::string& key);
  // Runs `fn` now, or when the running check pass has ended: a pass writes the issue index on a
  // worker, so whatever reads it waits.
  void betweenChecks(std::function<void()> fn);
  // The issue index when no pass is writing it, else null.
  const IssueIndex* readableIssues() const;
  // Now when the project's first check pass is still running (nothing to wait for), else between checks.
  void drawnWithoutIssuesUntilChecked(std::function<void()> fn);
  // The issues panel's repair by rule for an issue row: its button title when a rule changes the text.
  std::optional<std::string> rowFixTitle(const Issue& issue) const;
  // The "Stale or unconfirmed" filter works only while the stamps view is ready.
  bool staleFilterEffective() const { return state_.stampsView.status == "ready"; }
  void registerStampMethods(Dispatcher& d);
  void applyLoadedStamps(std::optional<StampsRead> read);
  void adoptStampsView(std::shared_ptr<const Stamps> stamps, const std::string& text);
  // Writes `sourceStamps: value` into quillet.yaml and the settings; the failure's reason, if any.
  std::optional<std::string> writeStampsFlag(bool value);
  // Reads the stamps file again into the view (after a conflict on it).
  void reloadStampsView();
  void emitStamps();
  // After a save: a view that took new stamps is checked and shown again.
  void stampsMaybeChanged();
  // Runs `then` after the leave flow; a flush that did not write everything answers the page
  // with the confirmation's reason instead, unless it asked to discard edits.
  void afterLeave(bool discard, Respond respond, std::function<void(Respond)> then);

  std::string label_;
  std::string sessionId_;
  AppStore& store_;
  SessionHost& host_;
  const FileSystem& fs_;
  std::shared_ptr<bool> alive_;
  SessionOptions options_;
  std::unique_ptr<Clock> ownClock_;
  Clock* clock_ = nullptr;
  EditorState state_;
  std::shared_ptr<CommitSession> commits_;
  std::unique_ptr<SaveScheduler> saves_;
  std::unique_ptr<Watcher> ownWatcher_;
  std::unique_ptr<ProjectWatcher> projectWatcher_;
  std::unique_ptr<usage::UsageScanner> scanner_;
  // The catalog check: one index per open project, run on a worker one pass at a time; the page
  // reads windows of rows between passes. Keys edited since the last pass wait for the 300 ms timer.
  std::shared_ptr<IssueIndex> issues_;
  bool checkRunning_ = false;
  // The project as the check last saw it, brought up to date by the locale files edited since.
  ProjectSnapshot checkSnapshot_;
  bool checkAgain_ = false;
  bool checkFull_ = true;
  std::set<std::string> checkKeys_;
  Clock::TimerId checkTimer_ = 0;
  std::vector<std::function<void()>> afterCheck_;
  // Project settings: current, as last written, and a counter every change raises.
  ProjectSettings settings_;
  std::optional<ProjectSettings> savedSettings_;
  uint64_t settingsVersion_ = 0;
  Clock::TimerId settingsTimer_ = 0;
  int configWritesPending_ = 0;
  std::vector<std::function<void()>> configWaiters_;
  std::optional<std::string> reloadFormat_;  // a format switch waiting for its reload
  // The metadata sidecar: its timer, the base metadata it last saw, writes in flight.
  Clock::TimerId sidecarTimer_ = 0;
  int sidecarWritesPending_ = 0;
  uint64_t sidecarReads_ = 0;
  std::vector<std::function<void()>> sidecarWaiters_;
  uint64_t generation_ = 0;
  Phase phase_ = Phase::Welcome;
  std::optional<OpenError> error_;
  std::optional<OpenedProject> opened_;
  std::string root_;
  // Source stamps: the file read by the last load, the verdicts of the last check pass, the stamps
  // last shown, and a stamping operation (turning on, creating the file) in progress.
  std::optional<StampsRead> loadedStamps_;
  std::shared_ptr<const StampIssues> stampIssues_;
  std::shared_ptr<const Stamps> lastStamps_;
  bool stampingInFlight_ = false;
  struct PendingStampsOn {
    std::string mode;
    uint64_t catalogVersion = 0;
    std::string root;
    bool existed = false;
    std::optional<std::string> oldText;
    std::string content;
    std::shared_ptr<const Stamps> stamps;
  };
  std::optional<PendingStampsOn> pendingOn_;
  // The root for which "Choose localization folder" is offered, and the source of that open.
  std::optional<std::string> offerRoot_;
  std::optional<DetectedType> offerType_;
  std::vector<std::string> offerMembers_;
  OpenSource offerSource_ = OpenSource::Picker;

  // Caches of the view queries, each valid for the catalog and issue versions it was built at.
  struct ViewCache {
    uint64_t catalogVersion = UINT64_MAX;
    uint64_t issuesVersion = UINT64_MAX;
    uint64_t usageVersion = UINT64_MAX;
    const StampIssues* stampIssues = nullptr;  // the verdicts the stale set was taken from
    std::vector<KeyTreeNode> tree;  // over treeKeys
    std::vector<std::string> treeKeys;  // allKeys when the tree was built
    size_t localeCount = 0;
    NameSet staleKeys;
    NameSet issueKeys;
    std::unordered_map<std::string, std::string> severities;
    // The last row lists, newest first.
    struct Entry {
      KeyFilters filters;
      bool nested = true;
      std::set<std::string> collapsed;
      std::vector<std::string> visible;
      std::vector<DisplayRow> rows;
    };
    std::vector<Entry> entries;
  };
  bool checkedOnce_ = false;  // a check pass of the open project's index has finished
  ViewCache view_;
  uint64_t usageVersion_ = 0;
};

}  // namespace quillet::app
