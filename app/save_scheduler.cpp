/*
 * Debounces and serializes saves of the editor's dirty locales. stateChanged starts a timer per
 * changed locale, or one catalog timer when all locales share one file, plus an accept timer. Each
 * fired timer enqueues an operation, and pump runs queued operations one at a time, each releasing
 * the next through a once-only callback. save copies the project and session state into a Job,
 * runSave plans and commits files on a background thread, and applyOutcome is posted back to
 * update dirty state, stamps, lock-wait retries and status. A shared alive flag makes callbacks
 * that arrive after destruction do nothing.
 */
#include "app/save_scheduler.hpp"

#include <algorithm>
#include <exception>
#include <set>

#include "core/model.hpp"
#include "core/profile.hpp"
#include "core/text.hpp"
#include "formats/registry.hpp"
#include "project/save_lock.hpp"
#include "project/save_plan.hpp"
#include "checks/catalog.hpp"
#include "checks/verify.hpp"
#include "stamps/stamps.hpp"

namespace quillet::app {

const char* saveResultName(SaveResult r) {
  switch (r) {
    case SaveResult::Committed: return "committed";
    case SaveResult::Busy: return "busy";
    case SaveResult::Stale: return "stale";
    case SaveResult::Failed: return "failed";
  }
  return "failed";
}

const char* flushResultName(FlushResult r) {
  switch (r) {
    case FlushResult::Flushed: return "flushed";
    case FlushResult::Busy: return "busy";
    case FlushResult::Failed: return "failed";
  }
  return "failed";
}

// What one save carries from the main thread to its worker and back.
struct SaveScheduler::Job {
  // In: a copy of the project as it was when the save started (not touched again by the session).
  std::shared_ptr<const Project> project;
  std::string format;
  std::string root;
  std::optional<std::vector<std::string>> locales;  // nothing: "all"
  SaveOptions options;
  std::map<std::string, uint64_t> versions;  // locale versions the plan saw
  SavedCells saved;                          // what the cells this save writes held when last saved
  std::optional<OriginsByLocale> onlyOrigins;
  // Out.
  bool threw = false;
  // Set by the gate, by a failed review confirmation or by refused files; applyOutcome then
  // reports Failed and status "error".
  bool refused = false;
  // A planned path escaped the project folder; nothing is committed.
  bool outsideRoot = false;
  // Nothing was written, either because no files were left or because the gate refused; an
  // existing saveRefusal is then kept unless a gate message replaces it.
  bool noFiles = false;
  CommitResult commit;
  std::optional<LockHolder> holder;
  std::optional<LockReclaimed> reclaimed;
  // Locales the plan chose to write; applyOutcome marks each one clean if its version did not move
  // during the save.
  std::vector<std::string> answered;
  std::vector<std::pair<std::string, std::string>> clearUnloaded;
  std::vector<std::string> logs;
  // Source stamps. In: the view the save plans against, the pending intents and renames, which
  // locales were dirty, what the last load said, and the settings for review confirmations.
  bool sourceStamps = false;
  std::string viewStatus;
  uint64_t viewGeneration = 0;
  std::shared_ptr<const Stamps> stamps;
  std::vector<TakenIntent> intents;
  std::vector<std::pair<std::string, std::string>> renames;
  std::set<std::string> dirty;
  LoadHealth load;
  ProjectSettings settings;
  // Out: the intents taken (with the translation that landed), the stamps written, failures.
  std::vector<LandedIntent> taken;
  std::shared_ptr<const Stamps> written;
  bool renamesApplied = false;
  bool stampsFailed = false;
  std::vector<ReviewedMark> reviewed;
  std::optional<std::string> gateMessage;  // the first error that refused the save
};

SaveScheduler::SaveScheduler(SaveSchedulerDeps deps) : d_(std::move(deps)) {}

// The flag is cleared first, so any timer, posted result or queue callback still pending sees a
// dead scheduler and returns.
SaveScheduler::~SaveScheduler() {
  *alive_ = false;
  clearTimers();
  if (retry_) {
    d_.clock.cancel(retry_->note);
    d_.clock.cancel(retry_->next);
  }
}

bool SaveScheduler::catalogMode() const {
  if (!d_.state.project) return false;
  const Project& p = *d_.state.project;
  try {
    // A single-origin project asks its format adapter. A multi-origin project is in catalog mode
    // when any base-locale file path holds several locales. A thrown error counts as not catalog
    // mode.
    if (!p.multiOrigin()) return formatRegistry().adapterFor(d_.state.format, p.jsonDialect, p.arbUseEscaping).multiLocale();
    const auto* base = p.filesByOrigin.find(p.baseLocale);
    if (!base) return false;
    for (const auto& [origin, path] : *base)
      if (isMultiLocaleFilePath(path)) return true;
  } catch (const std::exception&) {
  }
  return false;
}

void SaveScheduler::stateChanged() {
  const EditorState& s = d_.state;
  std::map<std::string, uint64_t> now;
  for (const auto& locale : s.dirtyLocales) {
    auto v = s.localeVersions.find(locale);
    uint64_t version = v == s.localeVersions.end() ? 0 : v->second;
    now[locale] = version;
    auto seen = seenVersions_.find(locale);
    // Example: dirty {de, fr} at versions de 3 and fr 5, with seen holding only de 3. Only fr is
    // scheduled. Locales no longer dirty drop out because `now` replaces seenVersions_.
    if (seen == seenVersions_.end() || seen->second != version) schedule(catalogMode() ? kCatalogTimer : locale);
  }
  seenVersions_ = std::move(now);
  if (s.acceptRequests != seenAccepts_) {
    seenAccepts_ = s.acceptRequests;
    schedule(kAcceptTimer);
  }
}

void SaveScheduler::schedule(const std::string& key) {
  // Rescheduling a key cancels its pending timer, so a burst of edits gives one save
  // kSaveDebounceMs after the last edit.
  if (auto it = timers_.find(key); it != timers_.end()) d_.clock.cancel(it->second);
  std::weak_ptr<bool> alive = alive_;
  timers_[key] = d_.clock.after(kSaveDebounceMs, [this, alive, key] {
    if (auto a = alive.lock(); a && *a) timerFired(key);
  });
}

void SaveScheduler::timerFired(const std::string& key) {
  // The spent timer id is dropped so that clearTimers and schedule do not cancel it later.
  timers_.erase(key);
  if (key == kAcceptTimer) {
    enqueue([this](std::function<void()> next) { saveAcceptsOnly({}, [next](SaveResult) { next(); }); });
    return;
  }
  if (key == kCatalogTimer) {
    enqueue([this](std::function<void()> next) {
      // Dirtiness is checked again when the queued operation runs, because an earlier save in the
      // queue may already have cleaned it.
      if (d_.state.dirtyLocales.empty()) return next();
      save(std::nullopt, {}, [next](SaveResult) { next(); });
    });
    return;
  }
  enqueue([this, key](std::function<void()> next) {
    if (!d_.state.dirtyLocales.contains(key)) return next();
    save(std::vector<std::string>{key}, {}, [next](SaveResult) { next(); });
  });
}

void SaveScheduler::clearTimers() {
  for (auto& [key, id] : timers_) d_.clock.cancel(id);
  timers_.clear();
}

void SaveScheduler::cancelPendingSaves() {
  clearTimers();
  // Clearing the seen versions makes the next stateChanged schedule every dirty locale again.
  seenVersions_.clear();
}

void SaveScheduler::stop() {
  clearTimers();
  seenVersions_.clear();
  queue_.clear();
  clearLockWait();
  // Queued operations are discarded; an operation already running still completes through its own
  // callbacks.
  if (d_.commits) d_.commits->closeProject();
}

void SaveScheduler::enqueue(std::function<void(std::function<void()>)> op) {
  queue_.push_back(std::move(op));
  // When an operation is running, its next callback starts this one later.
  if (!running_) pump();
}

void SaveScheduler::pump() {
  if (running_ || queue_.empty()) return;
  running_ = true;
  auto op = std::move(queue_.front());
  queue_.pop_front();
  auto settled = std::make_shared<bool>(false);
  std::weak_ptr<bool> alive = alive_;
  // settled makes next one-shot, so an operation that calls it twice, or throws after calling it,
  // cannot start two operations at once.
  auto next = [this, alive, settled] {
    if (*settled) return;
    *settled = true;
    auto a = alive.lock();
    if (!a || !*a) return;
    running_ = false;
    pump();
  };
  try {
    op(next);
  } catch (const std::exception& e) {
    // A throwing operation marks the save status "error" and still releases the queue.
    if (d_.log) d_.log(std::string("Failed to save: ") + e.what());
    d_.state.saveStatus = "error";
    if (d_.changed) d_.changed();
    next();
  }
}

bool SaveScheduler::acceptPending() const {
  for (const auto& [cell, intent] : d_.state.stampIntents)
    if (intent.op == "accept") return true;
  return false;
}

void SaveScheduler::saveDirty(SaveOptions options, std::function<void(SaveResult)> done) {
  EditorState& s = d_.state;
  // With nothing dirty, and either an excluded path or no pending accept, the call reports
  // Committed without starting a job and clears any lock wait.
  if (s.dirtyLocales.empty() && (options.exclude || !acceptPending())) {
    clearLockWait();
    if (d_.changed) d_.changed();
    return done(SaveResult::Committed);
  }
  if (s.dirtyLocales.empty()) return saveAcceptsOnly(std::move(options), std::move(done));
  std::optional<std::vector<std::string>> locales;
  // In catalog mode locales stays nullopt so the whole catalog is saved; otherwise only the dirty
  // locales are named.
  if (!catalogMode()) locales = std::vector<std::string>(s.dirtyLocales.begin(), s.dirtyLocales.end());
  const bool thenAccepts = !options.exclude;
  SaveOptions again = options;
  // After a committed, non-excluding save, a pending accept gets its own follow-up save; `again`
  // keeps the options because `options` is moved into save.
  save(std::move(locales), std::move(options), [this, thenAccepts, again, done = std::move(done)](SaveResult r) mutable {
    if (r != SaveResult::Committed || !thenAccepts || !acceptPending()) return done(r);
    saveAcceptsOnly(std::move(again), std::move(done));
  });
}

void SaveScheduler::saveAcceptsOnly(SaveOptions options, std::function<void(SaveResult)> done) {
  EditorState& s = d_.state;
  // Without a project or a pending accept there is nothing to write, which counts as Committed.
  if (!s.project || !acceptPending()) return done(SaveResult::Committed);
  if (!s.dirtyLocales.empty()) {
    std::optional<std::vector<std::string>> locales;
    if (!catalogMode()) locales = std::vector<std::string>(s.dirtyLocales.begin(), s.dirtyLocales.end());
    return save(std::move(locales), std::move(options), std::move(done));
  }
  // An accept that clears a String Catalog review state rewrites the catalog.
  if (s.stampsView.status == "ready")
    if (NeedsReview review = catalogReviewTest(*s.project, s.format))
      for (const auto& [cell, intent] : s.stampIntents)
        if (intent.op == "accept" && review(cell.key, cell.locale, cell.quantity))
          return save(std::nullopt, std::move(options), std::move(done));
  // An empty list, unlike nullopt, names no locale file to write.
  save(std::vector<std::string>{}, std::move(options), std::move(done));
}

void SaveScheduler::save(std::optional<std::vector<std::string>> locales, SaveOptions options,
                         std::function<void(SaveResult)> done) {
  EditorState& s = d_.state;
  if (!s.project) return done(SaveResult::Committed);
  ++savesRun_;
  auto job = std::make_shared<Job>();
  // The snapshot reuses the previous copy only when no earlier job still holds it, so a running
  // worker's project is never changed.
  job->project = snapshot_.take(s);
  job->format = s.format;
  job->root = d_.root;
  job->locales = std::move(locales);
  job->options = std::move(options);
  job->versions = s.localeVersions;
  job->sourceStamps = s.sourceStamps;
  job->viewStatus = s.stampsView.status;
  job->viewGeneration = s.stampsView.generation;
  job->stamps = s.stampsView.stamps;
  for (const auto& [cell, intent] : s.stampIntents) job->intents.push_back({cell, intent});
  job->renames = s.stampRenames;
  job->dirty = s.dirtyLocales;
  // Saved cells are copied only for locales this save writes, or for all of them when locales is
  // nullopt.
  for (const auto& [locale, cells] : s.savedCells)
    if (!job->locales || std::find(job->locales->begin(), job->locales->end(), locale) != job->locales->end())
      job->saved.emplace(locale, cells);
  job->load = s.loadHealth;
  if (d_.settings) job->settings = d_.settings();
  // A save writes only the files its edits touched.
  if (job->locales && s.project->multiOrigin()) {
    OriginsByLocale only;
    bool narrowed = true;
    for (const auto& locale : *job->locales) {
      auto t = s.touchedFiles.find(locale);
      // If any locale lacks a touched-files record, narrowing is abandoned. Example: locales {de,
      // fr} with only de recorded leaves onlyOrigins empty, and every origin stays in the plan.
      if (t == s.touchedFiles.end() || !t->second) {
        narrowed = false;
        break;
      }
      only[locale] = *t->second;
    }
    if (narrowed) job->onlyOrigins = std::move(only);
  }
  // Deps members are copied into locals so the worker lambda holds its own copies instead of
  // reading them through this.
  auto commits = d_.commits;
  const FileSystem* fs = d_.fs;
  auto post = d_.post;
  std::weak_ptr<bool> alive = alive_;
  // A worker exception becomes threw plus a log line. The job is always posted back, and the alive
  // check there drops it if the scheduler is gone.
  d_.background([job, commits, fs, post, alive, this, done = std::move(done)]() mutable {
    try {
      runSave(*job, *commits, *fs);
    } catch (const std::exception& e) {
      job->threw = true;
      job->logs.push_back(std::string("Failed to save: ") + e.what());
    }
    post([job, alive, this, done = std::move(done)] {
      auto a = alive.lock();
      if (!a || !*a) return;
      done(applyOutcome(*job));
    });
  });
}

void SaveScheduler::runSave(Job& job, CommitSession& commits, const FileSystem& fs) {
  // A gate refusal writes nothing yet is recorded as committed with no files; job.refused turns it
  // into Failed in applyOutcome.
  if (!gate(job)) {
    job.commit.kind = CommitKind::Committed;
    job.noFiles = true;
    return;
  }
  // Review confirmations run first because they may replace job.project, and the plan must write
  // that confirmed copy.
  confirmAccepts(job);
  const Project& p = *job.project;
  SavePlan plan = planSave(p, job.locales, job.format, job.sourceStamps, nullptr,
                           job.onlyOrigins ? &*job.onlyOrigins : nullptr);
  SaveDecision decision = plan.decide(answerQuestions(fs, p.localesPath, plan.questions));
  for (const auto& r : decision.refused)
    job.logs.push_back("Refused to save " + join(r.locales, ", ") + " (" + r.origin + "): " + r.reason);
  job.refused = !decision.refused.empty();
  // A file that could not be spliced was written in the standard layout: say so.
  for (const auto& w : decision.warnings) job.logs.push_back(w);
  job.answered = decision.answered;
  job.clearUnloaded = decision.clearUnloaded;
  std::vector<CommitFile> files =
      commitFilesFor(decision, relativePath(job.root, p.localesPath), commits.texts(), p, job.format);
  std::vector<CommitFile> kept;
  for (auto& f : files) {
    // Example: "de.json" is kept. "", "/x", ".." and "../a.json" are refused; the first such path
    // stops the loop and sets outsideRoot, so nothing at all is committed.
    if (f.path.empty() || f.path.front() == '/' || f.path == ".." || startsWith(f.path, "../")) {
      job.logs.push_back("Refused to save " + f.path + ": it is not inside the project folder.");
      job.outsideRoot = true;
      break;
    }
    // The excluded path is left out silently while the other files are still written.
    if (job.options.exclude && f.path == *job.options.exclude) continue;
    kept.push_back(std::move(f));
  }
  // The stamps file goes last, so that no kill between renames leaves a stamp on disk for a
  // text that is not.
  if (!job.outsideRoot && !job.options.exclude)
    if (auto stampsFile = planStamps(job, decision, commits.texts())) kept.push_back(std::move(*stampsFile));
  if (!job.outsideRoot) {
    job.noFiles = kept.empty();
    if (!kept.empty()) {
      job.commit = commits.commitFiles(job.root, std::move(kept), job.options.force);
      // A commit that went through may still have something to say (a lock taken over from a
      // process that is gone): it belongs in the log beside the save.
      for (const auto& w : job.commit.warnings) job.logs.push_back(w.message);
    } else {
      job.commit.kind = CommitKind::Committed;
    }
    // Lock holder and reclaim state are read even when nothing was committed, so a Busy outcome
    // can show who holds the lock.
    job.holder = commits.lockHolder();
    job.reclaimed = commits.lockReclaimed();
  }
}

SaveResult SaveScheduler::applyOutcome(Job& job) {
  EditorState& s = d_.state;
  for (const auto& line : job.logs)
    if (d_.log) d_.log(line);
  auto finish = [this](SaveResult r) {
    if (d_.changed) d_.changed();
    return r;
  };
  // The project closed or another one opened while this save ran: nothing here is about it.
  if (!s.project || d_.root != job.root) return SaveResult::Failed;
  if (job.reclaimed) s.lockReclaimed = job.reclaimed;
  if (job.threw || job.outsideRoot) {
    clearLockWait();
    s.saveStatus = "error";
    return finish(SaveResult::Failed);
  }
  switch (job.commit.kind) {
    case CommitKind::Busy:
      s.lockHolder = job.holder;
      onBusy();
      return finish(SaveResult::Busy);
    case CommitKind::Stale:
      clearLockWait();
      // The conflict records the path the commit reported, or an empty path if it named none.
      s.saveConflict = SaveConflict{job.commit.path.value_or(""), true};
      return finish(SaveResult::Stale);
    case CommitKind::Failed:
      clearLockWait();
      s.saveStatus = "error";
      return finish(SaveResult::Failed);
    case CommitKind::Committed: break;
  }
  for (const auto& [locale, origin] : job.clearUnloaded) clearUnloadedOrigin(s, locale, origin);
  adoptStamps(job);
  if (!job.options.exclude) {
    const double now = d_.clock.nowMs();
    std::vector<std::string> clean;
    for (const auto& locale : job.answered) {
      // A whole-catalog save can answer locales that were never dirty; those need no cleaning.
      if (!job.locales && !s.dirtyLocales.contains(locale)) continue;
      auto planned = job.versions.find(locale);
      auto current = s.localeVersions.find(locale);
      uint64_t pv = planned == job.versions.end() ? 0 : planned->second;
      uint64_t cv = current == s.localeVersions.end() ? 0 : current->second;
      // Example: de planned at 4 and still 4 becomes clean; fr planned at 2 but now 3 (edited
      // during the save) stays dirty. Missing versions count as 0.
      if (pv == cv) clean.push_back(locale);
    }
    for (const auto& locale : clean) {
      s.dirtyLocales.erase(locale);
      s.dirtyTriggers.erase(locale);
      s.touchedFiles.erase(locale);
      s.savedCells.erase(locale);
      seenVersions_.erase(locale);
    }
    // A locale edited while its save ran stays dirty; what the save wrote is its new starting
    // point, and cells not edited again are no longer edits.
    for (const auto& locale : job.answered) {
      auto planned = job.saved.find(locale);
      auto now = s.savedCells.find(locale);
      if (planned == job.saved.end() || now == s.savedCells.end()) continue;
      const LocaleFile* written = job.project->files.find(locale);
      const LocaleFile* current = s.project->files.find(locale);
      if (!written || !current) continue;
      for (const auto& [key, was] : planned->second) {
        CellContent onDisk = cellContentOf(*written, key);
        // A cell now equal to what was written is no longer an edit; otherwise the written content
        // becomes its new saved baseline for the next gate.
        if (cellContentOf(*current, key) == onDisk) now->second.erase(key);
        else now->second[key] = std::move(onDisk);
      }
      if (now->second.empty()) s.savedCells.erase(now);
    }
    // "saved" is reported only when every locale is clean and nothing was refused.
    if (s.dirtyLocales.empty() && !job.refused) {
      s.saveStatus = "saved";
      s.lastSavedAt = now;
      s.saveRefusal.reset();
    }
  }
  if (s.dirtyLocales.empty()) {
    clearLockWait();
    s.saveConflict.reset();
  }
  if (job.stampsFailed) s.saveStatus = "error";
  // A gate message replaces the refusal; a save that wrote files clears it; a save with no files
  // leaves it as it was.
  if (job.gateMessage) s.saveRefusal = job.gateMessage;
  else if (!job.noFiles) s.saveRefusal.reset();
  if (job.refused) {
    s.saveStatus = "error";
    return finish(SaveResult::Failed);
  }
  return finish(SaveResult::Committed);
}

bool SaveScheduler::gate(Job& job) {
  // Cells edited and put back are not edits.
  for (auto locale = job.saved.begin(); locale != job.saved.end();) {
    const LocaleFile* file = job.project->files.find(locale->first);
    // Example: cell "title" last saved as "Hi" and still "Hi" in the copy is dropped, and a locale
    // left with no cells is removed. Cells of a locale missing from the copy are kept.
    std::erase_if(locale->second, [&](const auto& cell) { return file && cellContentOf(*file, cell.first) == cell.second; });
    locale = locale->second.empty() ? job.saved.erase(locale) : std::next(locale);
  }
  if (job.saved.empty()) return true;
  ProjectSettings settings = job.settings;
  settings.format = job.format;
  SaveGateResult verdict = gateSavedCells(*job.project, settings, job.saved);
  if (verdict.ok()) return true;
  std::vector<std::string> locales;
  for (const auto& [locale, cells] : job.saved) locales.push_back(locale);
  for (const auto& issue : verdict.blocking)
    job.logs.push_back("Refused to save " + join(locales, ", ") + ": " + gateMessage(issue));
  job.refused = true;
  // Every blocking issue is logged, but only the first one becomes the refusal shown in the
  // session.
  job.gateMessage = gateMessage(verdict.blocking.front());
  return false;
}

void SaveScheduler::confirmAccepts(Job& job) {
  // Review confirmation happens only in a full, non-excluding save with source stamps on and a
  // ready stamps view.
  if (job.options.exclude || !job.sourceStamps || job.viewStatus != "ready") return;
  NeedsReview review = catalogReviewTest(*job.project, job.format);
  if (!review) return;
  Stamps none;
  for (const auto& [cell, intent] : job.intents) {
    // Accepts in the base locale are skipped.
    if (intent.op != "accept" || cell.locale == job.project->baseLocale) continue;
    // In a partial save, accepts in dirty locales it does not write wait for their own save.
    if (job.locales && job.dirty.contains(cell.locale) &&
        std::find(job.locales->begin(), job.locales->end(), cell.locale) == job.locales->end())
      continue;
    auto now = findStampCell(*job.project, none, review, cell.key, cell.locale, cell.quantity);
    // An accept counts only if both the source and the target still equal what they were when it
    // was made.
    if (!now || now->sourceValue != intent.baseAtEdit || now->targetValue != intent.value) continue;
    if (now->verdict.catalogReview) job.reviewed.push_back({cell.key, cell.locale, cell.quantity});
  }
  if (job.reviewed.empty()) return;
  ProjectSettings settings = job.settings;
  settings.format = job.format;
  ConfirmReviewedResult confirmed = confirmReviewed(*job.project, settings, job.reviewed, catalogCheckFunction());
  // On success only the job's copy changes; adoptStamps later applies the same marks to the
  // session's catalog.
  if (confirmed.ok && confirmed.project) {
    job.project = std::make_shared<const Project>(std::move(*confirmed.project));
    return;
  }
  job.logs.push_back("Did not accept the marked translation: " + confirmed.message);
  // On failure the affected accepts are dropped from the intents so they are not taken, and the
  // save is refused.
  std::erase_if(job.intents, [&](const TakenIntent& t) {
    return t.intent.op == "accept" &&
           std::find(job.reviewed.begin(), job.reviewed.end(), ReviewedMark{t.cell.key, t.cell.locale, t.cell.quantity}) !=
               job.reviewed.end();
  });
  job.reviewed.clear();
  job.refused = true;
}

std::optional<CommitFile> SaveScheduler::planStamps(Job& job, const SaveDecision& decision, const LastKnownTexts& texts) {
  const Project& p = *job.project;
  auto answered = [&](const std::string& locale) {
    return std::find(decision.answered.begin(), decision.answered.end(), locale) != decision.answered.end();
  };
  Stamps none;
  for (const auto& t : job.intents) {
    // An intent is taken when its locale was written, or when it is an accept in a locale with no
    // pending edits. An accept in a dirty locale the plan did not write waits for a later save.
    const bool take = answered(t.cell.locale) || (t.intent.op == "accept" && !job.dirty.contains(t.cell.locale));
    if (!take) continue;
    auto cell = findStampCell(p, none, nullptr, t.cell.key, t.cell.locale, t.cell.quantity);
    // The landed translation is recorded, or an empty string when the cell no longer exists.
    job.taken.push_back({t.cell, t.intent, cell ? cell->targetValue : std::string()});
  }
  // Intents are taken even when no stamps are written, so paused or off views still consume them.
  if (job.viewStatus != "ready" || !job.stamps) return std::nullopt;
  StampsWriteInput in;
  in.project = &p;
  in.stamps = job.stamps.get();
  in.format = job.format;
  for (const auto& t : job.taken) in.intents.push_back({t.cell, t.intent});
  in.answered = decision.answered;
  for (const auto& [locale, file] : p.files)
    if (!job.dirty.contains(locale)) in.cleanLocales.push_back(locale);
  in.renames = job.renames;
  std::vector<std::string> requested = job.locales ? *job.locales : p.files.keys();
  // Pruning happens only when nothing was refused or skipped and every requested locale was
  // answered. Example: requesting de and fr with only de answered does not prune.
  in.prune = decision.refused.empty() && decision.skipped.empty() && !job.refused &&
             std::all_of(requested.begin(), requested.end(), [&](const std::string& l) { return answered(l); });
  in.load = job.load;
  StampsWritePlan plan = planStampsWrite(in);
  if (!plan.ok) {
    job.logs.push_back(std::string("Did not update ") + kStampsFile + ": " + plan.message);
    job.stampsFailed = true;
    return std::nullopt;
  }
  job.renamesApplied = true;
  job.written = std::make_shared<const Stamps>(std::move(plan.stamps));
  // The plan may yield stamps without new text: they are adopted in memory, but no file is
  // committed.
  if (!plan.text) return std::nullopt;
  CommitFile file;
  file.path = kStampsFile;
  if (const std::string* before = texts.get(kStampsFile)) file.before = *before;
  file.content = std::move(*plan.text);
  return file;
}

void SaveScheduler::adoptStamps(const Job& job) {
  EditorState& s = d_.state;
  const bool sameView = s.stampsView.generation == job.viewGeneration;
  // Written stamps are adopted only if the view has the same generation and is still ready;
  // otherwise they would replace a newer view.
  if (sameView && s.stampsView.status == "ready" && job.written) s.stampsView.stamps = job.written;
  // Taken intents are consumed whatever the view: written, failed, or dropped while paused or off.
  consumeStampIntents(s, job.taken);
  // Renames are consumed only when planStamps applied them or the view is off.
  if (job.renamesApplied || job.viewStatus == "off") consumeStampRenames(s, job.renames.size());
  // Review states the save confirmed: the session's catalog takes them too.
  if (!job.reviewed.empty() && s.project)
    for (const auto& mark : job.reviewed) {
      LocaleFile* file = s.project->files.find(mark.locale);
      if (!file) continue;
      KeyMetadata* meta = file->metadata.find(mark.key);
      const FormatProfile& profile = profileFor(job.format, s.project->jsonDialect);
      if (!meta || !profile.catalogReview) continue;
      std::optional<std::string_view> category;
      if (mark.quantity) category = *mark.quantity;
      *meta = profile.catalogReview->markReviewed(*meta, category);
      // The generation is bumped per mark, so the next snapshot take makes a fresh copy instead of
      // reusing one without the review change.
      ++s.projectGeneration;
    }
}

void SaveScheduler::onBusy() {
  // The first Busy starts a one-time note that sets waitingForLock after kLockWaitingNoteMs; later
  // Busy results only count more attempts.
  if (!retry_) {
    retry_ = Retry{};
    std::weak_ptr<bool> alive = alive_;
    retry_->note = d_.clock.after(kLockWaitingNoteMs, [this, alive] {
      auto a = alive.lock();
      if (!a || !*a || !retry_) return;
      retry_->note = 0;
      d_.state.waitingForLock = true;
      if (d_.changed) d_.changed();
    });
  }
  ++retry_->attempts;
  d_.clock.cancel(retry_->next);
  std::weak_ptr<bool> alive = alive_;
  // Each attempt replaces the pending retry with one after lockRetryDelayMs(attempts), which
  // queues a new saveDirty.
  retry_->next = d_.clock.after(lockRetryDelayMs(retry_->attempts), [this, alive] {
    auto a = alive.lock();
    if (!a || !*a || !retry_) return;
    retry_->next = 0;
    enqueue([this](std::function<void()> next) { saveDirty({}, [next](SaveResult) { next(); }); });
  });
}

void SaveScheduler::clearLockWait() {
  if (retry_) {
    d_.clock.cancel(retry_->note);
    d_.clock.cancel(retry_->next);
    retry_.reset();
  }
  // Waiting state and lock holder are cleared even when no retry was pending.
  d_.state.waitingForLock = false;
  d_.state.lockHolder.reset();
}

void SaveScheduler::flush(std::function<void(FlushResult)> done) {
  // Pending debounce timers are cancelled because the flush saves all dirty locales now.
  clearTimers();
  flushStep(d_.clock.nowMs(), std::move(done));
}

void SaveScheduler::flushStep(double startedAt, std::function<void(FlushResult)> done) {
  std::weak_ptr<bool> alive = alive_;
  enqueue([this, alive, startedAt, done = std::move(done)](std::function<void()> next) mutable {
    saveDirty({}, [this, alive, startedAt, next, done = std::move(done)](SaveResult) mutable {
      // The queue is released at once so other operations can run while the flush waits or
      // concludes.
      next();
      auto a = alive.lock();
      if (!a || !*a) return;
      if (retry_) {
        const int delay = lockRetryDelayMs(retry_->attempts);
        const int waited = static_cast<int>(d_.clock.nowMs() - startedAt);
        // While flushMayWait allows it, the flush takes over the retry. It waits out the delay
        // itself and tries again with the original start time, so the total wait is measured from
        // the first flush call.
        if (flushMayWait(waited, delay)) {
          d_.clock.cancel(retry_->next);
          retry_->next = 0;
          d_.clock.after(delay, [this, alive, startedAt, done = std::move(done)]() mutable {
            auto a2 = alive.lock();
            if (!a2 || !*a2) return;
            flushStep(startedAt, std::move(done));
          });
          return;
        }
      }
      auto conclude = [this, alive, done = std::move(done)]() mutable {
        auto a2 = alive.lock();
        if (!a2 || !*a2) return;
        // The result is Flushed only if nothing is dirty and no accept is pending; otherwise Busy
        // while a lock retry is pending, else Failed.
        if (d_.state.dirtyLocales.empty() && !acceptPending()) return done(FlushResult::Flushed);
        done(retry_ ? FlushResult::Busy : FlushResult::Failed);
      };
      if (d_.flushSidecar)
        d_.flushSidecar(std::move(conclude));
      else
        conclude();
    });
  });
}

void SaveScheduler::forceSave(const std::string& root, std::function<void(SaveResult)> done) {
  enqueue([this, root, done = std::move(done)](std::function<void()> next) mutable {
    // A force save for a root that is no longer open reports Committed without writing anything.
    if (root != d_.root || !d_.state.project) {
      next();
      if (done) done(SaveResult::Committed);
      return;
    }
    SaveOptions options;
    options.force = true;
    saveDirty(options, [next, done = std::move(done)](SaveResult r) {
      next();
      if (done) done(r);
    });
  });
}

void SaveScheduler::saveAllExcept(const std::string& path, std::function<void(SaveResult)> done) {
  enqueue([this, path, done = std::move(done)](std::function<void()> next) mutable {
    SaveOptions options;
    // With a path excluded, planStamps writes no stamps file and saveDirty does not follow up with
    // a separate accept save.
    options.exclude = path;
    saveDirty(options, [next, done = std::move(done)](SaveResult r) {
      next();
      if (done) done(r);
    });
  });
}

}  // namespace quillet::app
