#include "project/save_lock.hpp"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <atomic>
#include <cstdio>
#include <functional>
#include <iterator>
#include <random>
#include <thread>

#include "core/json.hpp"
#include "core/regex.hpp"

namespace quillet {

namespace {

constexpr unsigned kLockFileMode = 0600;
constexpr unsigned kStateFolderMode = 0700;
// This program publishes a complete record under the lock's name in one step (below), so a record
// it wrote is never seen empty or cut off. Other writers of the same lock may still create the file
// first and write the record after it: an empty record is taken over only once it has stayed empty
// this long. A non-empty record that does not parse is not one being written (a record of a few
// dozen bytes lands in one write) and is taken over at once.
constexpr int kSettleStepMs = 20;
constexpr int kEmptySettleMs = 1000;

// A file another program holds open briefly (EBUSY) gets a few more chances.
constexpr int kBusyRetryDelaysMs[] = {10, 50, 150, 400, 900};

bool retryingBusy(const std::function<bool(FsFailure*)>& op, FsFailure* failure) {
  for (size_t attempt = 0;; ++attempt) {
    FsFailure f;
    if (op(&f)) return true;
    if (f.code != EBUSY || attempt >= std::size(kBusyRetryDelaysMs)) {
      if (failure) *failure = std::move(f);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kBusyRetryDelaysMs[attempt]));
  }
}

// Records are prepared under names no other writer uses: this process's pid, a nonce drawn once per
// process (a later process that reuses the pid draws another) and a counter shared by every lock
// of the process.
constexpr const char* kRecordTempPrefix = "apply.lock.";
constexpr const char* kRecordTempSuffix = ".tmp";

const std::string& processNonce() {
  static const std::string nonce = [] {
    std::random_device device;
    unsigned long long n = (static_cast<unsigned long long>(device()) << 32) ^ device();
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", n);
    return std::string(hex);
  }();
  return nonce;
}

std::string recordTempName(long long pid) {
  static std::atomic<unsigned long long> counter{0};
  return std::string(kRecordTempPrefix) + std::to_string(pid) + "." + processNonce() + "." +
         std::to_string(counter.fetch_add(1)) + kRecordTempSuffix;
}

// A lock record as written by any process of the family; nothing when the text is not one.
struct ParsedRecord {
  double pid = 0;
  std::string startedAt;
};
std::optional<ParsedRecord> parseRecord(const std::string& text) {
  try {
    JsonValue v = readJson(text);
    if (!v.isObject()) return std::nullopt;
    const JsonValue* pid = v.asObject().find("pid");
    const JsonValue* startedAt = v.asObject().find("startedAt");
    if (!pid || !pid->isNumber() || !startedAt || !startedAt->isString()) return std::nullopt;
    return ParsedRecord{pid->asNumber(), startedAt->asString()};
  } catch (const JsonError&) {
    return std::nullopt;
  }
}

// Process ids are positive integers; anything else names no process.
std::optional<long long> positivePid(double pid) {
  if (!(pid >= 1 && pid <= 9007199254740991.0) || std::floor(pid) != pid) return std::nullopt;
  return static_cast<long long>(pid);
}

LockHolder holderOf(const ParsedRecord& record) {
  LockHolder h;
  double p = record.pid;
  h.pid = std::isfinite(p) && std::fabs(p) < 9.2e18 ? static_cast<long long>(p) : -1;
  h.startedAt = record.startedAt;
  return h;
}

LockResult failed(std::string message) {
  LockResult r;
  r.message = std::move(message);
  return r;
}

LockResult succeeded(std::optional<LockHolder> holder) {
  LockResult r;
  r.ok = true;
  r.holder = std::move(holder);
  return r;
}

}  // namespace

std::string lockRecordText(const ProcessIdentity& self) {
  return "{\"pid\":" + std::to_string(self.pid) + ",\"startedAt\":" + jsonString(self.startedAt) + "}";
}

SaveLock::SaveLock(const FileSystem& fs, std::string stateFolder, ProcessIdentity self, bool forceUnlock,
                   LivenessCheck isAlive)
    : fs_(fs),
      stateFolder_(std::move(stateFolder)),
      lockPath_(joinPath(stateFolder_, kLockFileName)),
      self_(std::move(self)),
      forceUnlock_(forceUnlock),
      isAlive_(std::move(isAlive)) {}

bool SaveLock::alive(long long pid) const {
  if (pid < 1) return false;
  return isAlive_ ? isAlive_(pid) : pidAlive(pid);
}

SaveLock::Publish SaveLock::publish(const std::string& text, FsFailure* failure) {
  // The record is written and flushed under a name of its own and then given the lock's name with
  // link(2), which fails when the lock exists: whoever sees the lock sees the whole record.
  const std::string temp = joinPath(stateFolder_, recordTempName(self_.pid));
  if (!retryingBusy([&](FsFailure* f) { return fs_.createNew(temp, text, kLockFileMode, f); }, failure))
    return Publish::Failed;
  FsFailure linkFailure;
  bool linked = retryingBusy([&](FsFailure* f) { return fs_.link(temp, lockPath_, f); }, &linkFailure);
  if (!linked && (linkFailure.code == EPERM || linkFailure.code == EOPNOTSUPP)) {
    // A file system without hard links: exclusive creation is the best it offers.
    fs_.remove(temp);
    if (retryingBusy([&](FsFailure* f) { return fs_.createNew(lockPath_, text, kLockFileMode, f); }, failure))
      return Publish::Created;
    return failure && failure->code == EEXIST ? Publish::Exists : Publish::Failed;
  }
  fs_.remove(temp);
  if (linked) return Publish::Created;
  if (failure) *failure = linkFailure;
  return linkFailure.code == EEXIST ? Publish::Exists : Publish::Failed;
}

LockResult SaveLock::acquire() {
  const std::string record = lockRecordText(self_);
  for (int attempt = 0; attempt < 5; ++attempt) {
    FsFailure failure;
    Publish published = publish(record, &failure);
    if (published == Publish::Failed && failure.code == ENOENT) {
      FsFailure dirFailure;
      if (!fs_.makeDirs(stateFolder_, &dirFailure, kStateFolderMode)) return failed(friendlyFsError(dirFailure));
      failure = {};
      published = publish(record, &failure);
    }
    if (published == Publish::Created) {
      held_ = true;
      if (!cleanedOnce_) {
        cleanedOnce_ = true;
        cleanupDue_ = true;
      }
      removeStaleRecordTemps();
      return succeeded(std::nullopt);
    }
    if (published == Publish::Failed) return failed(friendlyFsError(failure));

    auto text = fs_.readBytes(lockPath_);
    if (!text) continue;  // gone again: try to create it once more
    auto parsed = parseRecord(*text);
    if (!parsed) {
      if (text->empty() && !staysEmpty()) continue;
      LockHolder unreadable;
      unreadable.unreadable = true;
      return reclaim(unreadable, *text);
    }
    auto pid = positivePid(parsed->pid);
    bool holderAlive = pid && alive(*pid);
    if (!forceUnlock_ && holderAlive) return succeeded(holderOf(*parsed));
    return reclaim(holderOf(*parsed), *text);
  }
  return failed(
      "the apply lock kept appearing and disappearing while it was being taken. Another Quillet process is "
      "starting and stopping repeatedly; no lock was taken and nothing was written.");
}

bool SaveLock::staysEmpty() const {
  for (int waited = 0; waited < kEmptySettleMs; waited += kSettleStepMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kSettleStepMs));
    auto again = fs_.readBytes(lockPath_);
    if (!again || !again->empty()) return false;
  }
  return true;
}

void SaveLock::removeStaleRecordTemps() {
  static const Regex temp("^apply\\.lock\\.([0-9]{1,10})\\.[0-9a-f]{16}\\.[0-9]+\\.tmp$");
  auto entries = fs_.list(stateFolder_);
  if (!entries) return;
  for (const auto& entry : *entries) {
    if (entry.isDirectory || entry.isSymlink) continue;
    auto match = temp.search(entry.name);
    if (!match || alive(std::stoll(std::string(match->group(1))))) continue;
    fs_.remove(joinPath(stateFolder_, entry.name));
  }
}

LockResult SaveLock::reportBusy(const LockHolder& fallback) {
  if (auto text = fs_.readBytes(lockPath_)) {
    if (auto parsed = parseRecord(*text)) return succeeded(holderOf(*parsed));
  }
  LockHolder h = fallback;
  h.reclaimed = false;
  return succeeded(h);
}

LockResult SaveLock::reclaim(const LockHolder& holder, const std::string& textRead) {
  const std::string movedName =
      std::string(kLockFileName) + ".reclaiming." + std::to_string(self_.pid) + "." + std::to_string(nextCounter());
  const std::string moved = joinPath(stateFolder_, movedName);
  if (!fs_.rename(lockPath_, moved)) return reportBusy(holder);

  auto movedText = fs_.readBytes(moved);
  if (!movedText || *movedText != textRead) {
    // Someone replaced the lock between our read and the rename: give theirs back.
    if (!movedText) {
      fs_.remove(moved);
      return failed(
          "the apply lock could not be read back after being moved aside; its state is indeterminate. No lock was "
          "taken. Try again; if this persists, clear the lock.");
    }
    // The moved file already holds their whole record: it gets the lock's name back in one step.
    FsFailure putBack;
    bool restored = fs_.link(moved, lockPath_, &putBack);
    if (!restored && (putBack.code == EPERM || putBack.code == EOPNOTSUPP))
      restored = fs_.createNew(lockPath_, *movedText, kLockFileMode);
    if (!restored) {
      return failed(
          "another process took the apply lock while a displaced lock record was being restored. The displaced "
          "record was kept as \"" +
          movedName +
          "\" beside the lock file rather than deleted. No lock was taken; try again once the other process "
          "finishes.");
    }
    fs_.remove(moved);
    return reportBusy(holder);
  }

  fs_.remove(moved);
  FsFailure failure;
  Publish published = publish(lockRecordText(self_), &failure);
  if (published == Publish::Created) {
    held_ = true;
    cleanedOnce_ = true;
    cleanupDue_ = true;
    removeStaleRecordTemps();
    LockHolder taken = holder;
    taken.reclaimed = true;
    return succeeded(taken);
  }
  if (published == Publish::Exists) return reportBusy(holder);
  return failed(friendlyFsError(failure));
}

void SaveLock::release() {
  if (!held_) return;
  held_ = false;
  auto text = fs_.readBytes(lockPath_);
  // A lock another process took over meanwhile is theirs now.
  if (text && *text == lockRecordText(self_)) fs_.remove(lockPath_);
}

bool SaveLock::takeStagingCleanupDue() {
  bool due = cleanupDue_;
  cleanupDue_ = false;
  return due;
}

void SaveLock::removeStaleStaging(const std::vector<std::string>& folders) {
  static const Regex staging("^\\..+\\.([0-9]{1,10})\\.stage\\.tmp$");
  for (const auto& folder : folders) {
    auto entries = fs_.list(folder);
    if (!entries) continue;
    for (const auto& entry : *entries) {
      if (entry.isDirectory || entry.isSymlink) continue;
      auto match = staging.search(entry.name);
      if (!match) continue;
      const std::string path = joinPath(folder, entry.name);
      if (fs_.kind(path) != FileKind::File) continue;
      if (alive(std::stoll(std::string(match->group(1))))) continue;
      fs_.remove(path);
    }
  }
}

std::string lockReclaimedWarning(const LockHolder& holder) {
  std::string who = holder.unreadable ? std::string("an unreadable lock record left behind by a previous apply")
                                      : "process " + std::to_string(holder.pid) + ", which is no longer running";
  return "took over the apply lock from " + who +
         ". A previous apply on this project did not finish. Check its output files if it was interrupted mid-write.";
}

int lockRetryDelayMs(int attempts) {
  if (attempts < 1) attempts = 1;
  if (attempts >= 4) return 2000;
  return 250 << (attempts - 1);
}

bool flushMayWait(int waitedMs, int nextDelayMs) { return waitedMs + nextDelayMs <= kFlushLockWaitLimitMs; }


std::string friendlyFsError(const FsFailure& failure) {
  switch (failure.code) {
    case EACCES:
    case EPERM:
      return "permission denied — the project directory is not writable";
    case EEXIST:
      return "a stale temporary file is in the way — remove it and retry";
    case ENOSPC:
      return "no space left on device";
    case EROFS:
      return "the filesystem is read-only";
    case ENOENT:
    case ENOTDIR:
      return "the file or its folder no longer exists";
    case EBUSY:
      return "the file is in use by another program";
    default:
      return "the file operation failed";
  }
}

}  // namespace quillet
