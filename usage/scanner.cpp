/*
 * Turns a scan envelope into the editor's scan state and runs each requested scan on its own
 * background thread. scan() cancels earlier runs, bumps a shared generation counter and publishes
 * a "scanning" state. It then starts a thread that calls scanProject with sites included and hands
 * the resulting state to the poster. The posted callback applies that state only while the scanner
 * is alive and no later scan or reset has bumped the generation. Ended threads are joined by
 * reapFinished, and the destructor cancels and joins every run.
 */
#include "usage/scanner.hpp"

namespace quillet::usage {

// Sites are checked first, so a key in both sets counts as "used"; a key in neither, as after a
// refusal or failure, is "excluded".
std::string EditorScanState::keyUsage(std::string_view key) const {
  if (sites.find(key) != sites.end()) return "used";
  if (unused.find(key) != unused.end()) return "unused";
  return "excluded";
}

// The pointer is valid only while this state holds the shared list.
const std::vector<Reference>* EditorScanState::sitesOf(std::string_view key) const {
  auto it = sites.find(key);
  return it == sites.end() ? nullptr : it->second.get();
}

JsonValue EditorScanState::toJson() const {
  JsonObject o;
  o.set("status", status);
  JsonArray list;
  for (const auto& k : unused) list.push_back(k);
  o.set("unused", std::move(list));
  o.set("refusal", refusal ? JsonValue(*refusal) : JsonValue(nullptr));
  o.set("truncated", truncated);
  o.set("filesRead", static_cast<double>(filesRead));
  JsonObject s;
  for (const auto& [key, refs] : sites) {
    JsonArray rows;
    for (const auto& r : *refs) {
      JsonObject row;
      row.set("file", r.file);
      row.set("line", static_cast<double>(r.line));
      row.set("certainty", std::string(certaintyName(r.certainty)));
      rows.push_back(std::move(row));
    }
    s.set(key, std::move(rows));
  }
  o.set("sites", std::move(s));
  return o;
}

EditorScanState stateFromEnvelope(const ScanEnvelope& env) {
  EditorScanState s;
  s.warnings = env.warnings;
  // The warnings are kept even when the scan failed.
  if (env.status == "error" || !env.result) {
    s.status = "failed";
    return s;
  }
  const ScanResult& r = *env.result;
  s.truncated = r.truncated;
  s.filesRead = r.filesRead;
  // A refusal carries only truncated and filesRead; unused and sites stay empty.
  if (r.refusal) {
    s.status = "refused";
    s.refusal = r.refusal;
    return s;
  }
  s.status = "ready";
  for (const auto& u : r.unused) s.unused.insert(u.key);
  // The shared lists are taken as they are, not copied.
  if (r.sites)
    for (const auto& [key, refs] : *r.sites) s.sites.emplace(key, refs);
  return s;
}

UsageScanner::UsageScanner(Poster poster, Listener listener, WorkerPool* pool, const FileSystem& fs)
    : poster_(std::move(poster)), listener_(std::move(listener)), pool_(pool), fs_(fs) {
  // Without a given pool the scanner makes and owns one, so runs always have a pool.
  if (!pool_) {
    ownPool_ = std::make_unique<WorkerPool>();
    pool_ = ownPool_.get();
  }
}

UsageScanner::~UsageScanner() {
  *alive_ = false;
  cancelRuns();
  for (auto& run : runs_)
    if (run.thread.joinable()) run.thread.join();
}

void UsageScanner::cancelRuns() {
  for (auto& run : runs_) run.cancelled->store(true);
}

void UsageScanner::reapFinished() {
  // Only threads that have ended are joined: the main thread never waits for a scan.
  std::erase_if(runs_, [](Run& run) {
    if (!run.done->load()) return false;
    run.thread.join();
    return true;
  });
}

void UsageScanner::scan(std::string root, Project project, std::string format, ProjectSettings settings) {
  cancelRuns();
  reapFinished();
  // The run's generation is the new counter value: a counter at 3 gives run 4, and a later scan or
  // reset moves it to 5, so run 4's result is dropped.
  uint64_t generation = wanted_->fetch_add(1) + 1;
  state_ = EditorScanState{};
  state_.status = "scanning";
  if (listener_) listener_(state_, std::nullopt);

  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  auto done = std::make_shared<std::atomic<bool>>(false);
  Run run{cancelled, done, {}};
  run.thread = std::thread([this, root = std::move(root), project = std::move(project), format = std::move(format),
                            settings = std::move(settings), cancelled, done, generation, poster = poster_,
                            wanted = wanted_, caches = shared_->caches, alive = alive_, pool = pool_,
                            fs = &fs_]() mutable {
    // Marks the run done on every exit, including the cancel return and an exception, so
    // reapFinished can join it.
    struct Finish {
      std::atomic<bool>& flag;
      ~Finish() { flag.store(true); }
    } finish{*done};
    std::optional<ScanEnvelope> env;
    bool failed = false;
    try {
      ScanOptions options;
      options.includeSites = true;
      env = scanProject(root, project, format, settings, options, ScanContext{fs, pool, caches.get(), cancelled.get()});
    } catch (const std::exception&) {
      failed = true;
    }
    // A cancelled run posts nothing.
    if (!failed && !env) return;  // cancelled
    EditorScanState next = failed ? EditorScanState{} : stateFromEnvelope(*env);
    if (failed) next.status = "failed";
    poster([this, next = std::move(next), generation, wanted, alive]() mutable {
      // The alive flag is checked before `this` is used, since the scanner may be gone by the time
      // the poster runs this.
      if (!*alive || wanted->load() != generation) return;
      ScanRunSummary summary{next.status, next.refusal, next.filesRead, next.unused.size(), next.truncated};
      state_ = std::move(next);
      if (listener_) listener_(state_, summary);
    });
  });
  runs_.push_back(std::move(run));
}

void UsageScanner::reset() {
  cancelRuns();
  reapFinished();
  wanted_->fetch_add(1);
  // Clearing the caches makes the next scan read every file again.
  shared_->caches->clear();
  state_ = EditorScanState{};
  if (listener_) listener_(state_, std::nullopt);
}

}  // namespace quillet::usage
