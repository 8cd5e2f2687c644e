#pragma once
// The editor's side of the usage scan: one scanner per window. `scan` starts a scan of the open
// project on a thread of its own (file reads and extraction on a worker pool), a newer scan
// cancels and replaces an older one, and the finished state comes back on the main thread
// through the window's poster. The caches of the 4 most recently scanned roots stay in memory.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "usage/scan.hpp"

namespace quillet::usage {

// What the filter and the detail panel read.
struct EditorScanState {
  std::string status = "not-scanned";  // "scanning", "ready", "refused", "failed"
  std::set<std::string, std::less<>> unused;
  std::optional<std::string> refusal;  // "no-source-files" / "no-references"
  bool truncated = false;
  size_t filesRead = 0;
  std::map<std::string, ReferenceList, std::less<>> sites;  // merged key → references
  std::vector<ScanWarning> warnings;

  // "used" when the key has references, "unused" when it is in `unused`, else "excluded"
  // (silenced by a pattern or metadata). Meaningful when `status` is "ready".
  std::string keyUsage(std::string_view mergedKey) const;
  const std::vector<Reference>* sitesOf(std::string_view mergedKey) const;
  // {status, unused[], refusal?, truncated, filesRead, sites{key: [{file, line, certainty}]}}
  JsonValue toJson() const;
};

// The numbers of the analytics event "usage_scan_run", for one finished scan.
struct ScanRunSummary {
  std::string outcome;  // "ready", "refused", "failed"
  std::optional<std::string> refusal;
  size_t filesRead = 0;
  size_t unusedCount = 0;
  bool truncated = false;
};

// The state after a finished scan: an error envelope "failed", a refusal "refused" with the file
// count, otherwise "ready" with the unused keys and the sites.
EditorScanState stateFromEnvelope(const ScanEnvelope& envelope);

class UsageScanner {
 public:
  using Poster = std::function<void(std::function<void()>)>;
  // Called on the main thread whenever the state changes (to "scanning", then to the result).
  using Listener = std::function<void(const EditorScanState& state, const std::optional<ScanRunSummary>& finished)>;

  // `poster` runs a function on the main thread and must stay callable after this object is gone.
  // `pool` runs the file reads; the scanner makes its own when none is given.
  UsageScanner(Poster poster, Listener listener, WorkerPool* pool = nullptr, const FileSystem& fs = realFileSystem());
  ~UsageScanner();  // cancels a running scan and waits for its thread
  UsageScanner(const UsageScanner&) = delete;
  UsageScanner& operator=(const UsageScanner&) = delete;

  // Main thread: scans `project` (a copy the scan owns) under `root`; the state becomes
  // "scanning" at once. A scan still running is cancelled and its result never applied.
  void scan(std::string root, Project project, std::string format, ProjectSettings settings);
  // Main thread: cancels any scan, forgets the caches, state "not-scanned".
  void reset();

  const EditorScanState& state() const { return state_; }
  const ScanCacheStore& caches() const { return *shared_->caches; }

 private:
  struct Shared {
    std::shared_ptr<ScanCacheStore> caches = std::make_shared<ScanCacheStore>(4);
  };
  struct Run {
    std::shared_ptr<std::atomic<bool>> cancelled;
    std::shared_ptr<std::atomic<bool>> done;
    std::thread thread;
  };
  void cancelRuns();
  void reapFinished();

  Poster poster_;
  Listener listener_;
  std::unique_ptr<WorkerPool> ownPool_;
  WorkerPool* pool_;
  const FileSystem& fs_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  // The generation the main thread still wants; a result of any other is dropped.
  std::shared_ptr<std::atomic<uint64_t>> wanted_ = std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // main thread only
  std::vector<Run> runs_;
  EditorScanState state_;
};

}  // namespace quillet::usage
