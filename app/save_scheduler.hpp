#pragma once
// When the open project is written: a 500 ms debounce per dirty locale (one shared timer when the
// project writes String Catalogs, where every save writes every locale), one queue so that saves
// of a window never overlap, the wait for a save lock another process holds, and the flush the
// editor runs before it closes, reloads or quits. Planning, serializing and committing run off the
// main thread on a copy of the project; the outcome comes back to the main thread, where a locale
// is marked clean only when it was not edited again while its save ran.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/catalog_ops.hpp"
#include "app/project_snapshot.hpp"
#include "platform/clock.hpp"
#include "platform/fs.hpp"
#include "project/commit_session.hpp"
#include "project/config.hpp"

namespace quillet::app {

inline constexpr int kSaveDebounceMs = 500;
inline constexpr const char* kCatalogTimer = "__xcstrings__";
inline constexpr const char* kAcceptTimer = "__accept__";

enum class SaveResult { Committed, Busy, Stale, Failed };
const char* saveResultName(SaveResult r);  // "committed", "busy", "stale", "failed"
enum class FlushResult { Flushed, Busy, Failed };
const char* flushResultName(FlushResult r);  // "flushed", "busy", "failed"

struct SaveOptions {
  std::optional<std::string> exclude;  // a path (relative to the root) this save leaves out
  bool force = false;                  // take the save lock over even from a live holder
};

struct SaveSchedulerDeps {
  Clock& clock;
  EditorState& state;
  std::shared_ptr<CommitSession> commits;  // touched only by the queued operation that runs
  const FileSystem* fs = &realFileSystem();
  std::string root;
  // Runs a job off the main thread (tests may run it at once).
  std::function<void(std::function<void()>)> background;
  // Brings a result back to the main thread; dropped when the owner is gone.
  std::function<void(std::function<void()>)> post;
  // The editor state changed (save status, dirty locales, lock or conflict display).
  std::function<void()> changed;
  std::function<void(const std::string&)> log;
  // Waits for pending sidecar and configuration writes (the last step of a flush).
  std::function<void(std::function<void()>)> flushSidecar;
  // The project settings a save checks against (confirming String Catalog review states).
  std::function<ProjectSettings()> settings;
};

class SaveScheduler {
 public:
  explicit SaveScheduler(SaveSchedulerDeps deps);
  ~SaveScheduler();
  SaveScheduler(const SaveScheduler&) = delete;
  SaveScheduler& operator=(const SaveScheduler&) = delete;

  // Call after every change of the editor state: (re)starts the debounce of each locale that just
  // became dirty or was edited while dirty.
  void stateChanged();
  // Clears the timers only (before a reload); the queue keeps running.
  void cancelPendingSaves();
  // Clears timers, queue and the lock wait: the project closed.
  void stop();

  void saveDirty(SaveOptions options, std::function<void(SaveResult)> done);
  // Writes pending accepts: with the dirty locales when there are any, with every locale when an
  // accept must clear a String Catalog review state, else only the stamps file.
  void saveAcceptsOnly(SaveOptions options, std::function<void(SaveResult)> done);
  bool acceptPending() const;
  void flush(std::function<void(FlushResult)> done);
  // "Clear Lock": a queued forced save, only while `root` is still the open project.
  void forceSave(const std::string& root, std::function<void(SaveResult)> done = nullptr);
  // "Reload from disk": a queued save of every dirty locale except that file.
  void saveAllExcept(const std::string& path, std::function<void(SaveResult)> done);
  // Runs `op` on the queue: it starts when every earlier operation has settled and must call
  // `next` exactly once when it has.
  void enqueue(std::function<void(std::function<void()> next)> op);

  bool catalogMode() const;
  // An operation of the queue is running (a save may be reading the last-known texts).
  bool running() const { return running_; }
  bool lockWaitPending() const { return retry_.has_value(); }
  // Saves run so far (planned and committed or not), for tests and the status bar.
  int savesRun() const { return savesRun_; }

 private:
  struct Retry {
    int attempts = 0;
    Clock::TimerId note = 0;
    Clock::TimerId next = 0;
  };
  struct Job;

  void schedule(const std::string& timerKey);
  void timerFired(const std::string& timerKey);
  void clearTimers();
  void save(std::optional<std::vector<std::string>> locales, SaveOptions options, std::function<void(SaveResult)> done);
  SaveResult applyOutcome(Job& job);
  // Runs off the main thread: gate, plan, serialize and commit one save into the job.
  static void runSave(Job& job, CommitSession& commits, const FileSystem& fs);
  // Runs off the main thread: the save gate over the cells this save writes. False when a new
  // error refuses it.
  static bool gate(Job& job);
  // Runs off the main thread: pending accepts that clear String Catalog review states.
  static void confirmAccepts(Job& job);
  // Runs off the main thread: the stamps file request of a save, if any.
  static std::optional<CommitFile> planStamps(Job& job, const SaveDecision& decision, const LastKnownTexts& texts);
  // Back on the main thread after a commit: the view takes the written stamps, intents go.
  void adoptStamps(const Job& job);
  void onBusy();
  void clearLockWait();
  void pump();
  void flushStep(double startedAt, std::function<void(FlushResult)> done);

  SaveSchedulerDeps d_;
  std::map<std::string, Clock::TimerId> timers_;
  std::map<std::string, uint64_t> seenVersions_;  // dirty locales' versions already scheduled
  uint64_t seenAccepts_ = 0;
  std::deque<std::function<void(std::function<void()>)>> queue_;
  bool running_ = false;
  std::optional<Retry> retry_;
  int savesRun_ = 0;
  // The project each save plans from, copied again only where edits moved it.
  ProjectSnapshot snapshot_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quillet::app
