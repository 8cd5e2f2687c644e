// The editing session's source stamps: the view of the stamps file after each load, the verdicts
// the page shows, accepting translations, and turning stamps on and off.
#include <algorithm>

#include "app/editor_session.hpp"
#include "project/paths.hpp"
#include "stamps/stamps.hpp"

namespace quillet::app {

namespace {

// Serializes one cell for "stamps.cells". An absent quantity and an absent previous source become
// JSON null. The message and detail texts are only built for verdicts other than "current", so a
// current cell carries null for both.
JsonValue cellJson(const StampCell& c) {
  JsonObject o;
  o.set("key", c.key);
  o.set("locale", c.locale);
  o.set("quantity", c.quantity ? JsonValue(*c.quantity) : JsonValue(nullptr));
  o.set("status", c.verdict.status);
  o.set("stamped", c.verdict.stamped);
  o.set("previousSource", c.verdict.previousSource ? JsonValue(*c.verdict.previousSource) : JsonValue(nullptr));
  o.set("catalogReview", c.verdict.catalogReview);
  o.set("wholeMessage", c.wholeMessage);
  o.set("sourceValue", c.sourceValue);
  o.set("targetValue", c.targetValue);
  o.set("message", c.verdict.status == "current" ? JsonValue(nullptr) : JsonValue(stampIssueMessage(c)));
  o.set("detail", c.verdict.status == "current" ? JsonValue(nullptr) : JsonValue(stampDetailText(c)));
  return JsonValue(std::move(o));
}

// Load errors and load issues go out as counts only. The warnings keep just their codes, in the
// order the load reported them.
LoadHealth healthOf(const OpenedProject& opened) {
  LoadHealth h;
  h.errors = opened.load.errors.size();
  h.loadIssues = opened.load.loadIssues.size();
  for (const auto& w : opened.load.warnings) h.warningCodes.push_back(w.code);
  return h;
}

}  // namespace

// Nothing is read when no project was opened, the load produced no project, or the settings leave
// sourceStamps unset or false. Callers then get nullopt, which applyLoadedStamps shows as "off". A
// read that throws a std::exception becomes a StampsRead with reason "read-failed" and a message
// naming the stamps file, instead of escaping to the caller.
std::optional<StampsRead> readStampsForLoad(const std::optional<OpenedProject>& opened, const std::string& root,
                                            const FileSystem& fs) {
  if (!opened || !opened->load.project || !opened->load.settings.sourceStamps.value_or(false)) return std::nullopt;
  try {
    ListingCache listing(fs);
    return readStampsFile(listing, root);
  } catch (const std::exception&) {
    StampsRead failed;
    failed.reason = "read-failed";
    failed.message = std::string(kStampsFile) + " could not be read.";
    return failed;
  }
}

// Dereferences opened_, so it must run only after a project was opened. Each call builds a fresh
// view whose generation is one past the old one, even when the result is "off", so anything keyed
// on the generation sees every load.
void EditorSession::applyLoadedStamps(std::optional<StampsRead> read) {
  EditorState& s = state_;
  s.loadHealth = healthOf(*opened_);
  s.loadHealth.unloadedOrigins = s.project && !s.project->unloadedOrigins.empty();
  s.sourceStamps = settings_.sourceStamps.value_or(false);
  StampsView view;
  view.generation = s.stampsView.generation + 1;
  // There are three outcomes. The view is "off" when stamps are disabled or no read was made,
  // "ready" with the parsed stamps, and otherwise "refused", carrying the read's reason and
  // message for the banner.
  if (!s.sourceStamps || !read) {
    view.status = "off";
  } else if (read->ok) {
    view.status = "ready";
    view.stamps = std::make_shared<const Stamps>(std::move(read->stamps));
    // The text just read becomes the commit session's last-known text for the stamps file, so
    // later saves that write that file start from it.
    commits_->texts().set(kStampsFile, std::move(read->text));
  } else {
    view.status = "refused";
    view.reason = read->reason;
    view.message = read->message;
  }
  s.stampsView = std::move(view);
  // Old verdict counts belong to the previous view. Recording the new pointer in lastStamps_ makes
  // stampsMaybeChanged treat this view as already seen.
  stampIssues_.reset();
  lastStamps_ = s.stampsView.stamps;
}

JsonValue EditorSession::stampsJson() const {
  const StampsView& v = state_.stampsView;
  JsonObject o;
  o.set("status", v.status);
  o.set("sourceStamps", state_.sourceStamps);
  o.set("reason", v.reason.empty() ? JsonValue(nullptr) : JsonValue(v.reason));
  o.set("message", v.message.empty() ? JsonValue(nullptr) : JsonValue(v.message));
  o.set("bannerHidden", v.bannerHidden);
  if (v.status == "refused") {
    JsonObject banner;
    banner.set("title", kPausedBannerTitle);
    // The banner text gets true as its second argument only for a missing file while no turn-on is
    // running. Only a missing file offers to create one.
    banner.set("text", pausedBannerText(v.reason, v.reason == "absent" && !stampingInFlight_));
    banner.set("offerCreate", v.reason == "absent");
    o.set("banner", JsonValue(std::move(banner)));
    o.set("statusItem", kStampsPausedStatus);
    o.set("settingsHelp", "Paused: " + pausedReasonText(v.reason) + ". See the message above the editor.");
  } else {
    o.set("banner", nullptr);
    o.set("statusItem", nullptr);
    o.set("settingsHelp", v.status == "ready" ? JsonValue("Edits you save in Quillet confirm the translation.")
                                              : JsonValue(nullptr));
  }
  // Totals come from the last check; after a reset they are empty and toCheck is 0. Every status
  // other than "current" adds to toCheck. For example, current 5 plus two other statuses with 2
  // and 1 gives toCheck 3 and the text "3 to check".
  JsonObject counts;
  size_t toCheck = 0;
  if (stampIssues_) {
    for (auto&& [status, n] : stampIssues_->counts) {
      counts.set(status, static_cast<double>(n));
      if (status != "current") toCheck += n;
    }
  }
  o.set("verdictCounts", JsonValue(std::move(counts)));
  o.set("toCheck", static_cast<double>(toCheck));
  o.set("toCheckText", toCheck > 0 ? JsonValue(std::to_string(toCheck) + " to check") : JsonValue(nullptr));
  // Pending accepts are the stamp intents whose op is "accept"; other intents are not counted.
  o.set("pendingAccepts", static_cast<double>(std::count_if(state_.stampIntents.begin(), state_.stampIntents.end(),
                                                            [](const auto& i) { return i.second.op == "accept"; })));
  o.set("inFlight", stampingInFlight_);
  return JsonValue(std::move(o));
}

void EditorSession::emitStamps() { host_.emit("stamps.changed", stampsJson()); }

// Compares the shared pointers, not the stamps they hold. Only a new Stamps object reruns the
// check and re-emits; a view that kept the same pointer does nothing.
void EditorSession::stampsMaybeChanged() {
  if (state_.stampsView.stamps == lastStamps_) return;
  lastStamps_ = state_.stampsView.stamps;
  scheduleCheck(false);
  emitStamps();
}

// Returns no cells unless the view is "ready" with stamps loaded. The review test is built once,
// and each locale file of the project adds the cells keyStampCells reports for that key.
std::vector<StampCell> EditorSession::stampCellsOfKey(const std::string& key) const {
  std::vector<StampCell> out;
  if (!state_.project || state_.stampsView.status != "ready" || !state_.stampsView.stamps) return out;
  const Project& p = *state_.project;
  NeedsReview review = catalogReviewTest(p, state_.format);
  for (auto&& [locale, file] : p.files)
    keyStampCells(p, *state_.stampsView.stamps, review, key, locale, [&](const StampCell& c) { out.push_back(c); });
  return out;
}

void EditorSession::previewStampsOn(const std::string& mode, std::function<void(JsonValue)> done) {
  auto kind = [](const char* k) {
    JsonObject o;
    o.set("kind", k);
    return o;
  };
  // Only one turn-on may run per session. The flag is set before the flush, and every path after
  // it goes through finish, which clears the flag and emits the stamps state. If the session is
  // gone when the flush returns, nothing is answered.
  if (!state_.project) return done(JsonValue(kind("no-project")));
  if (stampingInFlight_) return done(JsonValue(kind("in-flight")));
  stampingInFlight_ = true;
  std::weak_ptr<bool> alive = alive_;
  // The root is copied so that a project closed or switched during the flush answers "closed"
  // instead of planning against another project.
  const std::string root = root_;
  saves_->flush([this, alive, mode, root, kind, done = std::move(done)](FlushResult flushed) mutable {
    if (auto a = alive.lock(); !a || !*a) return;
    auto finish = [this, done](JsonObject o) {
      stampingInFlight_ = false;
      emitStamps();
      done(JsonValue(std::move(o)));
    };
    if (!state_.project || root != root_) return finish(kind("closed"));
    // Anything short of a full flush stops here, so stamping never plans over edits still waiting
    // to be saved.
    if (flushed != FlushResult::Flushed) {
      JsonObject o = kind("unsaved");
      o.set("flush", flushResultName(flushed));
      return finish(std::move(o));
    }
    if (state_.loadHealth.errors > 0 || state_.loadHealth.loadIssues > 0) return finish(kind("not-loaded"));
    if (mode == "enable") {
      ListingCache listing(fs_);
      ConfigRaw raw = readConfigRaw(listing, root_);
      // Enable mode checks the config first, choosing the reason in order: the read's own reason
      // when it failed, "absent" when there is no config, and "unreadable" when it is not an
      // object. A config that the load refused overrides all of these.
      std::string reason = !raw.ok ? raw.reason : !raw.raw ? "absent" : !raw.raw->isObject() ? "unreadable" : "";
      if (opened_ && opened_->load.configState == "refused") reason = "refused";
      if (!reason.empty()) {
        JsonObject o = kind("config");
        o.set("reason", reason);
        return finish(std::move(o));
      }
    }
    ListingCache listing(fs_);
    StampsRead read = readStampsFile(listing, root_);
    // A stamps file that exists but cannot be used stops both modes; a missing one goes on to
    // planning. In create mode the view itself becomes refused with a new generation, which finish
    // then emits.
    if (!read.ok && read.reason != "absent") {
      if (mode == "create") {
        state_.stampsView.status = "refused";
        state_.stampsView.reason = read.reason;
        state_.stampsView.message = read.message;
        ++state_.stampsView.generation;
      }
      JsonObject o = kind("refused");
      o.set("reason", read.reason);
      o.set("text", "The existing " + std::string(kStampsFile) + pausedClause(read.reason) + ". " +
                        pausedFix(read.reason) + ", then turn this on.");
      return finish(std::move(o));
    }
    // When create mode finds a readable file, nothing is written: the file is adopted as it stands
    // and the answer is "present".
    if (read.ok && mode == "create") {
      adoptStampsView(std::make_shared<const Stamps>(std::move(read.stamps)), read.text);
      return finish(kind("present"));
    }
    // Planning starts from the existing stamps when the file was read, and from an empty set
    // otherwise.
    StampsOnPlan plan = planStampAll(*state_.project, read.ok ? read.stamps : Stamps{}, state_.format);
    if (!plan.ok) {
      log("Did not turn source stamps on: " + plan.message);
      state_.saveStatus = "error";
      emitStatus();
      return finish(kind("failed"));
    }
    // The plan is kept until applyStampsOn. The catalog version lets that call detect edits made
    // in between, and the old text and existed flag describe the file the commit will replace or
    // create.
    PendingStampsOn pending;
    pending.mode = mode;
    pending.catalogVersion = state_.catalogVersion;
    pending.root = root_;
    pending.existed = read.ok;
    if (read.ok) pending.oldText = read.text;
    // When nothing new was stamped and the file exists, its current text is written back unchanged
    // instead of the planned content.
    pending.content = plan.stamped == 0 && read.ok ? read.text : plan.content;
    pending.stamps = std::make_shared<const Stamps>(plan.stamps);
    pendingOn_ = std::move(pending);
    JsonObject o = kind("ready");
    o.set("stamped", static_cast<double>(plan.stamped));
    o.set("locales", static_cast<double>(plan.locales));
    o.set("alreadyStamped", static_cast<double>(plan.alreadyStamped));
    o.set("skippedForReview", static_cast<double>(plan.skippedForReview));
    o.set("countsText", stampsOnCountsText(plan));
    finish(std::move(o));
  });
}

// Accepts only the plan a preview left for this same root and mode; anything else answers
// "closed".
void EditorSession::applyStampsOn(const std::string& mode, std::function<void(JsonValue)> done) {
  auto kind = [](const char* k) {
    JsonObject o;
    o.set("kind", k);
    return o;
  };
  if (!state_.project || !pendingOn_ || pendingOn_->root != root_ || pendingOn_->mode != mode)
    return done(JsonValue(kind("closed")));
  // Edits made since the preview make its counts stale. The plan is dropped, a new preview runs,
  // and its answer comes back wrapped as "recount", so the caller must confirm and call again.
  if (pendingOn_->catalogVersion != state_.catalogVersion) {
    pendingOn_.reset();
    return previewStampsOn(mode, [done](JsonValue preview) {
      JsonObject o;
      o.set("kind", "recount");
      o.set("preview", std::move(preview));
      done(JsonValue(std::move(o)));
    });
  }
  if (stampingInFlight_) return done(JsonValue(kind("in-flight")));
  stampingInFlight_ = true;
  // The plan is taken out before the commit, so a second call for the same plan answers "closed".
  PendingStampsOn pending = std::move(*pendingOn_);
  pendingOn_.reset();
  std::weak_ptr<bool> alive = alive_;
  // The background part of the job uses only these copies and the plan.
  auto commits = commits_;
  auto post = host_.poster();
  auto background = options_.background;
  // Through the save queue, so that it never overlaps a save of this window.
  saves_->enqueue([this, alive, commits, post, background, pending, mode, done, kind](std::function<void()> next) {
    background([this, alive, commits, post, pending, mode, done, kind, next] {
      CommitFile file;
      file.path = kStampsFile;
      file.before = pending.oldText;
      file.content = pending.content;
      // Parent folders are created only when the file did not exist before.
      file.createParents = !pending.existed;
      CommitResult result = commits->commitFiles(pending.root, {std::move(file)});
      post([this, alive, pending, mode, done, kind, next, result] {
        // next() runs before the alive check, so the save queue moves on even when the session has
        // gone.
        next();
        if (auto a = alive.lock(); !a || !*a) return;
        auto finish = [this, done](JsonObject o) {
          stampingInFlight_ = false;
          emitStamps();
          done(JsonValue(std::move(o)));
        };
        if (!state_.project || pending.root != root_) return finish(kind("closed"));
        if (result.kind != CommitKind::Committed) {
          JsonObject o = kind("stamps-not-written");
          o.set("outcome", commitKindName(result.kind));
          o.set("text", "Could not write " + std::string(kStampsFile) +
                            (mode == "enable" ? ", so stamps stay off. Try again." : ", so the stamps file was not created. Try again."));
          return finish(std::move(o));
        }
        // Enable mode also writes the flag to the config. If that write fails, the stamps file is
        // already on disk, so the answer says stamps stay off while stamped translations keep
        // their stamp.
        if (mode == "enable")
          if (auto failed = writeStampsFlag(true)) {
            JsonObject o = kind("flag-not-written");
            o.set("reason", *failed);
            o.set("text", "Could not save quillet.yaml, so stamps stay off. Try again: translations stamped a moment ago keep their stamp.");
            return finish(std::move(o));
          }
        // Consumes every stamp rename recorded so far, then shows the written stamps and their
        // text.
        state_.sourceStamps = true;
        consumeStampRenames(state_, state_.stampRenames.size());
        adoptStampsView(pending.stamps, pending.content);
        finish(kind(mode == "enable" ? "on" : "created"));
      });
    });
  });
}

// Flushes first and only then clears the flag; the stamps file is left on disk. An incomplete
// flush, or a failed flag write, leaves stamps on and answers with the reason.
void EditorSession::turnStampsOff(std::function<void(JsonValue)> done) {
  if (!state_.project) {
    JsonObject o;
    o.set("kind", "no-project");
    return done(JsonValue(std::move(o)));
  }
  std::weak_ptr<bool> alive = alive_;
  saves_->flush([this, alive, done = std::move(done)](FlushResult flushed) {
    if (auto a = alive.lock(); !a || !*a) return;
    JsonObject o;
    if (flushed != FlushResult::Flushed) {
      o.set("kind", "unsaved");
      o.set("flush", flushResultName(flushed));
      return done(JsonValue(std::move(o)));
    }
    if (auto failed = writeStampsFlag(false)) {
      o.set("kind", "flag-not-written");
      o.set("reason", *failed);
      return done(JsonValue(std::move(o)));
    }
    state_.sourceStamps = false;
    // The off view gets a new generation. Clearing lastStamps_ lets any later view count as a
    // change.
    StampsView off;
    off.generation = state_.stampsView.generation + 1;
    state_.stampsView = std::move(off);
    stampIssues_.reset();
    lastStamps_.reset();
    scheduleCheck(false);
    emitStamps();
    o.set("kind", "off");
    o.set("text", "Off. " + std::string(kStampsFile) + " stays. Turn this on again to use it: translations with a stamp keep it.");
    done(JsonValue(std::move(o)));
  });
}

// Used by create, enable and reload. The view becomes "ready", the text becomes the last-known
// text for commits, and the check is rescheduled. It emits nothing itself.
void EditorSession::adoptStampsView(std::shared_ptr<const Stamps> stamps, const std::string& text) {
  StampsView view;
  view.status = "ready";
  view.stamps = std::move(stamps);
  view.generation = state_.stampsView.generation + 1;
  state_.stampsView = std::move(view);
  commits_->texts().set(kStampsFile, text);
  lastStamps_ = state_.stampsView.stamps;
  scheduleCheck(false);
}

// Returns nullopt on success and the failure reason otherwise; a failure is logged and shows as a
// save error. On success the live settings take the value, as does the saved copy when present,
// and the settings version moves forward.
std::optional<std::string> EditorSession::writeStampsFlag(bool value) {
  ListingCache listing(fs_);
  FlagWriteResult flag = setSourceStampsFlag(listing, root_, value);
  if (!flag.ok) {
    log(flag.log);
    state_.saveStatus = "error";
    emitStatus();
    return flag.reason;
  }
  settings_.sourceStamps = value;
  if (savedSettings_) savedSettings_->sourceStamps = value;
  ++settingsVersion_;
  emitSettings();
  return std::nullopt;
}

// Rereads the stamps file from disk. A good read goes through adoptStampsView; anything else
// replaces the view with a refused one and drops the counts.
void EditorSession::reloadStampsView() {
  ListingCache listing(fs_);
  StampsRead read = readStampsFile(listing, root_);
  if (read.ok) return adoptStampsView(std::make_shared<const Stamps>(std::move(read.stamps)), read.text);
  StampsView refused;
  refused.status = "refused";
  refused.reason = read.reason;
  refused.message = read.message;
  refused.generation = state_.stampsView.generation + 1;
  state_.stampsView = std::move(refused);
  stampIssues_.reset();
  lastStamps_.reset();
  emitStamps();
}

void EditorSession::registerStampMethods(Dispatcher& d) {
  d.onSync("stamps.state", [this](const JsonObject&) { return Reply::success(stampsJson()); });
  // The view status goes with the cells, so an empty list can be told apart from stamps that are
  // not ready.
  d.onSync("stamps.cells", [this](const JsonObject& p) {
    JsonArray cells;
    for (const auto& c : stampCellsOfKey(p.at("key").asString())) cells.push_back(cellJson(c));
    JsonObject o;
    o.set("status", state_.stampsView.status);
    o.set("cells", JsonValue(std::move(cells)));
    return Reply::success(JsonValue(std::move(o)));
  });
  d.onSync("stamps.accept", [this](const JsonObject& p) {
    if (!state_.project) return Reply::failed("No project is open.");
    // Optional parameters that are missing or not strings become nullopt.
    auto text = [&](const char* name) -> std::optional<std::string> {
      const JsonValue* v = p.find(name);
      return v && v->isString() ? std::optional<std::string>(v->asString()) : std::nullopt;
    };
    bool accepted = acceptStamp(state_, p.at("key").asString(), p.at("locale").asString(), text("quantity"),
                                text("seenBase"), text("seenTranslation"));
    // Only an accepted stamp restarts the save debounce and re-emits status and stamps; a refused
    // accept emits nothing.
    if (accepted) {
      if (saves_) saves_->stateChanged();
      emitStatus();
      emitStamps();
    }
    JsonObject o;
    o.set("accepted", accepted);
    return Reply::success(JsonValue(std::move(o)));
  });
  d.on("stamps.previewOn", [this](const JsonObject& p, Respond respond) {
    const std::string mode = p.at("mode").asString();
    // Only "enable" and "create" are valid modes; any other value is refused before any work is
    // done.
    if (mode != "enable" && mode != "create") return respond(Reply::failure("BAD_PARAMS", "mode is enable or create"));
    previewStampsOn(mode, [respond](JsonValue v) { respond(Reply::success(std::move(v))); });
  });
  d.on("stamps.turnOn", [this](const JsonObject& p, Respond respond) {
    const std::string mode = p.at("mode").asString();
    if (mode != "enable" && mode != "create") return respond(Reply::failure("BAD_PARAMS", "mode is enable or create"));
    applyStampsOn(mode, [respond](JsonValue v) { respond(Reply::success(std::move(v))); });
  });
  d.on("stamps.turnOff", [this](const JsonObject&, Respond respond) {
    turnStampsOff([respond](JsonValue v) { respond(Reply::success(std::move(v))); });
  });
  // Registers two methods. The hidden flag lives on the current view, so any new view built by a
  // load, reload or adopt replaces it.
  for (const bool hidden : {true, false})
    d.onSync(hidden ? "stamps.hideBanner" : "stamps.showBanner", [this, hidden](const JsonObject&) {
      state_.stampsView.bannerHidden = hidden;
      emitStamps();
      return Reply::success();
    });
}

}  // namespace quillet::app
