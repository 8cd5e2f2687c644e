#pragma once
// The project save lock: "apply.lock" in the project's state folder names the process that is
// committing. A lock left by a dead process (or holding an unreadable record) is taken over; a live
// holder makes the caller wait. Held only for the duration of one commit.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs.hpp"
#include "platform/state.hpp"

namespace quillet {

inline constexpr const char* kLockFileName = "apply.lock";

struct LockHolder {
  long long pid = -1;
  std::string startedAt = "unknown";
  bool reclaimed = false;
  bool unreadable = false;
  bool operator==(const LockHolder&) const = default;
};

struct LockResult {
  bool ok = false;
  // ok: nothing = taken; a holder not `reclaimed` = busy (a live process holds it); a `reclaimed`
  // holder = taken over from it.
  std::optional<LockHolder> holder;
  std::string path = kLockFileName;  // failures only
  std::string message;               // failures only
  bool taken() const { return ok && (!holder || holder->reclaimed); }
  bool busy() const { return ok && holder && !holder->reclaimed; }
};

// The record this process writes: {"pid":N,"startedAt":"…"} with no spaces or line end.
std::string lockRecordText(const ProcessIdentity& self);

class SaveLock {
 public:
  using LivenessCheck = std::function<bool(long long pid)>;
  // `stateFolder` is this project's state folder (created on demand, mode 0700). `isAlive` defaults
  // to pidAlive.
  SaveLock(const FileSystem& fs, std::string stateFolder, ProcessIdentity self, bool forceUnlock = false,
           LivenessCheck isAlive = nullptr);

  LockResult acquire();
  // Removes the lock file only when it still holds this process's record. Never fails.
  void release();
  bool held() const { return held_; }
  // The per-port counter used for temporary names (restore files, moved-aside locks).
  unsigned long long nextCounter() { return counter_++; }

  // True once after the first acquisition that took the lock and after every reclaim: the caller
  // then removes stale staging files with `removeStaleStaging`.
  bool takeStagingCleanupDue();
  // Removes, in each folder (absolute; checked for confinement by the caller), plain files named
  // ".{name}.{pid}.stage.tmp" whose process is not alive. Errors are ignored.
  void removeStaleStaging(const std::vector<std::string>& folders);

  const std::string& lockPath() const { return lockPath_; }
  const ProcessIdentity& self() const { return self_; }

 private:
  LockResult reclaim(const LockHolder& holder, const std::string& textRead);
  LockResult reportBusy(const LockHolder& fallback);
  bool alive(long long pid) const;
  enum class Publish { Created, Exists, Failed };
  // Puts `text` in place as the lock file, complete or not at all.
  Publish publish(const std::string& text, FsFailure* failure);
  // Whether an empty lock file stays empty for a while (not one whose writer is about to fill it).
  bool staysEmpty() const;
  // Removes records that processes which are gone prepared and never put in place.
  void removeStaleRecordTemps();

  const FileSystem& fs_;
  std::string stateFolder_;
  std::string lockPath_;
  ProcessIdentity self_;
  bool forceUnlock_;
  LivenessCheck isAlive_;
  bool held_ = false;
  bool cleanupDue_ = false;
  bool cleanedOnce_ = false;
  unsigned long long counter_ = 0;
};

// "took over the apply lock from {who}. A previous apply on this project did not finish. …"
std::string lockReclaimedWarning(const LockHolder& holder);
// "APPLY_LOCK_RECLAIMED"
inline constexpr const char* kLockReclaimedCode = "APPLY_LOCK_RECLAIMED";

// The editor's waiting policy: the delay before retry number `attempts` (1-based): 250, 500, 1000,
// 2000, 2000 … ms; the "waiting" note after 5000 ms; a flush retries only while the total wait
// stays within 10000 ms.
int lockRetryDelayMs(int attempts);
inline constexpr int kLockWaitingNoteMs = 5000;
inline constexpr int kFlushLockWaitLimitMs = 10000;
bool flushMayWait(int waitedMs, int nextDelayMs);

// The sentence shown for a failed file operation, chosen by its error code.
std::string friendlyFsError(const FsFailure& failure);

}  // namespace quillet
