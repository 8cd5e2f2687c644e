/*
 * Runs one editor window: it opens, reloads and closes a project folder, and answers the page's
 * requests through a Dispatcher. Loads run through options_.background and come back on the main
 * loop through the host's poster. Every callback first checks the shared alive flag, and open and
 * reload results also compare generation_, so a result that a newer request has overtaken is
 * dropped. Once a project is adopted, the session builds a commit session, save scheduler,
 * watcher, usage scanner and issue index around state_; each catalog request changes state_
 * through the catalog operations and then calls edited() to queue a save and a recheck and to emit
 * change events. Opening another folder, closing or reloading first flushes saves and any pending
 * settings write.
 */
#include "app/editor_session.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include <cerrno>
#include <utility>
#include <cstdio>

#include "core/locale.hpp"
#include "core/profile.hpp"
#include "core/text.hpp"
#include "project/detect.hpp"
#include "platform/tools.hpp"
#include "project/paths.hpp"
#include "project/pluralize.hpp"
#include "project/sidecar.hpp"

namespace quillet::app {

namespace {

// Wall-clock milliseconds since the epoch, as a double; stored as the openedAt of a recent-project
// record.
double nowMs() {
  using namespace std::chrono;
  return static_cast<double>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// A 32-character session id of lowercase hex digits, each drawn from std::random_device;
// session.hello reports it to the page.
std::string randomId() {
  std::random_device rd;
  std::uniform_int_distribution<int> hex(0, 15);
  std::string id;
  for (int i = 0; i < 32; ++i) id += "0123456789abcdef"[hex(rd)];
  return id;
}

// Byte-wise ASCII lowercasing. The cast to unsigned char keeps std::tolower away from negative
// char values, which would be undefined behaviour for bytes of UTF-8 text.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Maps an absent text to JSON null, so that summary fields are present in every reply, with or
// without a value.
JsonValue optText(const std::optional<std::string>& s) { return s ? JsonValue(*s) : JsonValue(nullptr); }

// Uses the error_code overload, so a missing or unreadable path gives false instead of throwing.
bool isFolder(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

}  // namespace

// The source names the page sees. The return after the switch covers a value outside the four
// enumerators, which is reported as "picker".
std::string_view openSourceName(OpenSource source) {
  switch (source) {
    case OpenSource::Picker: return "picker";
    case OpenSource::Recent: return "recent";
    case OpenSource::DragDrop: return "drag_drop";
    case OpenSource::CommandLine: return "command_line";
  }
  return "picker";
}

// Sets every field on every error, with detectedProjectType as null when no type was detected, so
// the page can read the same shape each time.
JsonValue openErrorToJson(const OpenError& e) {
  JsonObject o;
  o.set("folderPath", e.folderPath);
  o.set("message", e.message);
  o.set("source", std::string(openSourceName(e.source)));
  o.set("notFound", e.notFound);
  if (e.detectedProjectType) {
    JsonObject t;
    t.set("id", e.detectedProjectType->id);
    t.set("label", e.detectedProjectType->label);
    t.set("failureHint", e.detectedProjectType->failureHint);
    o.set("detectedProjectType", JsonValue(std::move(t)));
  } else {
    o.set("detectedProjectType", nullptr);
  }
  o.set("offerChooseFolder", e.offerChooseFolder);
  JsonArray members;
  for (const auto& m : e.workspaceMembers) members.push_back(JsonValue(m));
  o.set("workspaceMembers", JsonValue(std::move(members)));
  return JsonValue(std::move(o));
}

// Takes the project from the load result itself. adoptProject moves the project out of
// opened.load, so for an adopted project this overload sees none; callers that hold one pass
// state_.project to the three-argument form.
JsonValue projectSummary(const OpenedProject& opened, const std::string& root) {
  return projectSummary(opened, root, opened.load.project ? &*opened.load.project : nullptr);
}

// Without a project, counts are 0, baseLocale is null and the locale list is empty; load errors
// and warnings are listed either way.
JsonValue projectSummary(const OpenedProject& opened, const std::string& root, const Project* project) {
  const LoadResult& load = opened.load;
  JsonObject o;
  o.set("folderName", baseName(root));
  o.set("folderPath", root);
  o.set("name", optText(load.settings.name));
  o.set("format", optText(load.effectiveFormat));
  o.set("projectType", optText(load.detectedProjectType));
  JsonArray locales;
  if (project) {
    const Project& p = *project;
    o.set("baseLocale", p.baseLocale);
    for (auto&& [locale, file] : p.files) {
      JsonObject row;
      row.set("locale", locale);
      // A locale's count adds its plain entries and its plural keys: 10 entries and 3 plural keys
      // give 13. The project's keyCount is the size of allKeys instead.
      row.set("keyCount", static_cast<double>(file.entries.size() + (file.plurals ? file.plurals->size() : 0)));
      row.set("isBase", locale == p.baseLocale);
      locales.push_back(JsonValue(std::move(row)));
    }
    o.set("localeCount", static_cast<double>(p.files.size()));
    o.set("keyCount", static_cast<double>(p.allKeys.size()));
  } else {
    o.set("baseLocale", nullptr);
    o.set("localeCount", 0);
    o.set("keyCount", 0);
  }
  // Completion needs the checks; until a session runs them there is no figure to show.
  o.set("completionPercent", nullptr);
  o.set("locales", JsonValue(std::move(locales)));
  JsonArray errors;
  for (const auto& e : opened.shownErrors) {
    JsonObject row;
    row.set("fileName", e.fileName);
    row.set("message", e.message);
    errors.push_back(JsonValue(std::move(row)));
  }
  o.set("loadErrors", JsonValue(std::move(errors)));
  JsonArray warnings;
  for (const auto& w : load.warnings) {
    JsonObject row;
    row.set("code", w.code);
    row.set("fileName", w.fileName);
    row.set("message", w.message);
    warnings.push_back(JsonValue(std::move(row)));
  }
  o.set("warnings", JsonValue(std::move(warnings)));
  return JsonValue(std::move(o));
}

// Makes the path absolute, keeping the given text when that fails, normalises it lexically and
// strips trailing slashes while keeping a lone "/": "/p/l10n/" becomes "/p/l10n". Opens, drops and
// offered roots are compared in this form.
std::string normaliseFolder(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  if (ec) p = path;
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Only the first dropped path counts. A folder, or a path that does not exist or cannot be read,
// is opened as given; a file opens its parent folder, so dropping "/p/l10n/app_en.arb" opens
// "/p/l10n".
std::optional<std::string> dropTarget(const std::vector<std::string>& paths) {
  if (paths.empty() || paths.front().empty()) return std::nullopt;
  const std::string& first = paths.front();
  std::error_code ec;
  auto status = std::filesystem::status(first, ec);
  if (ec || status.type() == std::filesystem::file_type::not_found) return normaliseFolder(first);
  if (status.type() == std::filesystem::file_type::directory) return normaliseFolder(first);
  return normaliseFolder(parentPath(normaliseFolder(first)));
}

// Busy gets its own text about another process writing; every other unflushed result gets the
// generic one.
std::string unsavedEditsReason(FlushResult result) {
  return result == FlushResult::Busy
             ? "Another Quillet process is still writing to this project, so your latest edits are not saved yet."
             : "Your latest edits could not be saved.";
}

// Uses the caller's clock when one is given, otherwise owns a MainLoopClock. Without a background
// runner, each job gets a detached thread of its own.
EditorSession::EditorSession(std::string label, AppStore& store, SessionHost& host, const FileSystem& fs,
                             SessionOptions options)
    : label_(std::move(label)),
      sessionId_(randomId()),
      store_(store),
      host_(host),
      fs_(fs),
      alive_(std::make_shared<bool>(true)),
      options_(std::move(options)) {
  if (options_.clock) {
    clock_ = options_.clock;
  } else {
    ownClock_ = std::make_unique<MainLoopClock>();
    clock_ = ownClock_.get();
  }
  if (!options_.background) options_.background = [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
}

// The alive flag goes false first, so callbacks already posted to the main loop return at once
// instead of touching a destroyed session; then the watcher, scanner, timers and saves are torn
// down.
EditorSession::~EditorSession() {
  *alive_ = false;
  projectWatcher_.reset();
  scanner_.reset();
  clock_->cancel(settingsTimer_);
  clock_->cancel(sidecarTimer_);
  saves_.reset();
}

// Adds the "[Quillet]" prefix once; lines that already carry it are passed on unchanged. Without a
// log callback, lines go to stderr.
void EditorSession::log(const std::string& line) const {
  const std::string text = startsWith(line, "[Quillet]") ? line : "[Quillet] " + line;
  if (options_.log)
    options_.log(text);
  else
    std::fprintf(stderr, "%s\n", text.c_str());
}

void EditorSession::open(const std::string& folder, OpenSource source) {
  // Raising generation_ makes every earlier open, reload or folder choice still in flight drop its
  // result when it arrives.
  const uint64_t generation = ++generation_;
  const std::string root = normaliseFolder(folder);
  offerRoot_.reset();
  offerMembers_.clear();
  offerType_.reset();
  error_.reset();
  phase_ = Phase::Loading;
  JsonObject loading;
  loading.set("folderName", baseName(root));
  loading.set("source", std::string(openSourceName(source)));
  host_.emit("project.loading", JsonValue(std::move(loading)));

  // A path that is not a folder fails like an unreadable one: opening it would only report
  // confusing "no files" errors.
  if (!isFolder(root)) {
    // The failure is posted rather than reported at once, so it reaches the page after
    // project.loading, in the same order as a real load result.
    std::weak_ptr<bool> alive = alive_;
    host_.poster()([this, alive, generation, root, source] {
      auto a = alive.lock();
      if (!a || !*a) return;
      finishOpen(generation, root, source, std::nullopt, true);
    });
    return;
  }
  startLoad(root, [this, generation, root, source](std::optional<OpenedProject> opened, bool threw) {
    finishOpen(generation, root, source, std::move(opened), threw);
  });
}

// The project and its stamps file are read on a background job; any exception becomes threw =
// true. The result is handed to `done` on the main loop, and only while the session is still
// alive.
void EditorSession::startLoad(const std::string& root,
                              std::function<void(std::optional<OpenedProject>, bool threw)> done) {
  std::weak_ptr<bool> alive = alive_;
  auto post = host_.poster();
  const FileSystem* fs = &fs_;
  // `this` is touched only on the main thread, after `alive` says the session still exists.
  options_.background([this, alive, post, fs, root, done = std::move(done)]() mutable {
    std::optional<OpenedProject> opened;
    std::optional<StampsRead> stamps;
    bool threw = false;
    try {
      opened = openProject(root, *fs);
      stamps = readStampsForLoad(opened, root, *fs);
    } catch (...) {
      threw = true;
    }
    post([this, alive, opened = std::move(opened), stamps = std::move(stamps), threw, done = std::move(done)]() mutable {
      auto a = alive.lock();
      if (!a || !*a) return;
      // Stored before `done` runs because adoptProject takes loadedStamps_ with std::exchange. It
      // is stored even for a stale generation, and the next adopt replaces it.
      loadedStamps_ = std::move(stamps);
      done(std::move(opened), threw);
    });
  });
}

// Decides the open's outcome. No result or an exception fails, as notFound for a recent folder or
// with the generic message otherwise. A loaded project is adopted, recorded as recent and
// announced. A load without a project becomes an error that may offer workspace members or a
// folder choice.
void EditorSession::finishOpen(uint64_t generation, const std::string& root, OpenSource source,
                               std::optional<OpenedProject> opened, bool threw) {
  if (generation != generation_) return;  // overtaken by a newer open or a close
  OpenError error;
  error.folderPath = root;
  error.source = source;
  if (threw || !opened) {
    if (source == OpenSource::Recent)
      error.notFound = true;
    else
      error.message = kOpenFolderFailed;
    failOpen(std::move(error));
    return;
  }
  if (opened->load.project) {
    adoptProject(root, std::move(*opened));
    const Project& p = *state_.project;
    // The record reads settings_ and opened_ because adoptProject has already taken the loaded
    // settings and moved `opened` into opened_.
    RecentProject record;
    record.folderPath = root;
    record.openedAt = nowMs();
    record.localeCount = static_cast<double>(p.files.size());
    record.keyCount = static_cast<double>(p.allKeys.size());
    record.name = settings_.name;
    record.format = opened_->load.effectiveFormat;
    store_.addRecent(record);
    host_.emit("project.opened", projectSummary(*opened_, root_, &p));
    emitStatus();
    emitSettings();
    return;
  }
  // A recent folder that loads without a project is reported as not found; it gets no offers of
  // members or a folder choice.
  if (source == OpenSource::Recent) {
    error.notFound = true;
    failOpen(std::move(error));
    return;
  }
  const LoadResult& load = opened->load;
  const ProjectTypeProfile* profile =
      load.detectedProjectType ? projectTypeProfile(*load.detectedProjectType) : nullptr;
  // Workspace members are offered whether or not a project type was detected; offerRoot_ lets
  // project.openMember join a member name to this root.
  error.workspaceMembers = load.workspaceMembers;
  offerMembers_ = load.workspaceMembers;
  if (!offerMembers_.empty()) offerRoot_ = root;
  if (profile) {
    // The page explains the detected type, then offers the folder choice at once. The hint is the
    // loader's when it knows better (a Flutter project whose files are JSON is not told about .arb).
    error.detectedProjectType =
        DetectedType{profile->type, profile->label, load.failureHint.value_or(profile->failureHint)};
    error.offerChooseFolder = true;
  } else {
    error.message = load.errors.empty() ? "Failed to load project" : load.errors.front().message;
    // The loader's message is matched case-insensitively; only these two "no files found" messages
    // offer choosing a localization folder.
    std::string folded = lower(error.message);
    error.offerChooseFolder = folded.find("no localization files found") != std::string::npos ||
                              folded.find("no .arb files found") != std::string::npos;
  }
  // chooseLocalizationFolder reads these offers and reopens the root with the same source the
  // failed open used.
  if (error.offerChooseFolder) {
    offerRoot_ = root;
    offerType_ = error.detectedProjectType;
    offerSource_ = source;
  }
  failOpen(std::move(error));
}

// error_ keeps the failure for stateJson; the phase returns to Project when a project is still
// open, otherwise to Welcome.
void EditorSession::failOpen(OpenError error) {
  // A failed open leaves an open project as it was.
  phase_ = opened_ ? Phase::Project : Phase::Welcome;
  error_ = error;
  host_.emit("project.openFailed", openErrorToJson(error));
}

void EditorSession::openDropped(const std::vector<std::string>& paths) {
  auto target = dropTarget(paths);
  if (!target) return;
  // A drop replaces the open project only once its edits are on disk; nothing is asked here, so
  // edits that cannot be saved keep the project open and the drop is refused with the reason.
  std::weak_ptr<bool> alive = alive_;
  leave([this, alive, folder = *target](FlushResult r) {
    auto a = alive.lock();
    if (!a || !*a) return;
    // Any result other than Flushed refuses the drop. The refusal is only logged and emitted:
    // error_ and phase_ stay as they are, so stateJson still describes the open project.
    if (r == FlushResult::Flushed) return open(folder, OpenSource::DragDrop);
    OpenError error;
    error.folderPath = normaliseFolder(folder);
    error.source = OpenSource::DragDrop;
    error.message = unsavedEditsReason(r) + " " + baseName(error.folderPath) +
                    " was not opened; try again once they are saved.";
    log(error.message);
    host_.emit("project.openFailed", openErrorToJson(error));
  });
}

// Raising generation_ first makes loads, reloads and folder choices still in flight drop their
// results. The watcher, check, scanner, saves and timers then stop before the project state is
// cleared.
void EditorSession::close() {
  ++generation_;
  projectWatcher_.reset();
  issues_.reset();
  checkRunning_ = false;
  clock_->cancel(checkTimer_);
  checkTimer_ = 0;
  // Waiting callbacks run after issues_ is cleared, so they answer with an empty summary.
  // std::exchange empties the list first, so a callback that queues another one is not run in this
  // loop.
  for (auto& fn : std::exchange(afterCheck_, {})) fn();
  if (scanner_) scanner_->reset();
  if (saves_) saves_->stop();
  saves_.reset();
  commits_.reset();
  clock_->cancel(settingsTimer_);
  clock_->cancel(sidecarTimer_);
  settingsTimer_ = sidecarTimer_ = 0;
  settings_ = {};
  savedSettings_.reset();
  ++settingsVersion_;
  reloadFormat_.reset();
  closeProject(state_);
  opened_.reset();
  root_.clear();
  error_.reset();
  offerRoot_.reset();
  offerMembers_.clear();
  offerType_.reset();
  phase_ = Phase::Welcome;
  host_.emit("project.closed", nullptr);
}

// The project summary is drawn from state_.project, the project the edits changed, not from the
// load result it came from.
JsonValue EditorSession::stateJson() const {
  JsonObject o;
  o.set("phase", phase_ == Phase::Welcome ? "welcome" : phase_ == Phase::Loading ? "loading" : "project");
  o.set("project", opened_ ? projectSummary(*opened_, root_, state_.project ? &*state_.project : nullptr)
                           : JsonValue(nullptr));
  o.set("error", error_ ? openErrorToJson(*error_) : JsonValue(nullptr));
  return JsonValue(std::move(o));
}

// Offered only after a failed open that set offerRoot_. Picking nothing re-emits the failure with
// the type's hint. Picking a folder writes a configuration naming it, relative to the root, then
// opens the root again with the original source.
void EditorSession::chooseLocalizationFolder(Respond respond) {
  if (!offerRoot_) {
    respond(Reply::failed("There is no folder to choose localization files for."));
    return;
  }
  const std::string root = *offerRoot_;
  const uint64_t generation = generation_;
  std::weak_ptr<bool> alive = alive_;
  host_.pickFolder(root, [this, alive, root, generation, respond](std::optional<std::string> picked) {
    auto a = alive.lock();
    if (!a || !*a) return respond(Reply::failed("The window was closed."));
    // A newer open or close, or a changed offer, while the picker was showing makes the answer
    // refuse instead of writing a configuration.
    if (generation != generation_ || offerRoot_ != root) return respond(Reply::failed("The folder choice is no longer offered."));
    if (!picked) {
      std::string hint = offerType_ ? offerType_->failureHint : kNoLocalizationFilesHint;
      if (error_) {
        error_->message = hint;
        host_.emit("project.openFailed", openErrorToJson(*error_));
      }
      return respond(Reply::failed(hint));
    }
    std::string chosen = *picked;
    std::string rel = chosen;
    // When the picked path starts with the root text, the root and one separator are cut off: root
    // "/p" and pick "/p/assets/l10n" give "assets/l10n". Picking the root itself leaves an empty
    // text, passed on as nothing.
    if (chosen.compare(0, root.size(), root) == 0) {
      rel = chosen.substr(root.size());
      if (!rel.empty() && (rel.front() == '/' || rel.front() == '\\')) rel.erase(0, 1);
    }
    ListingCache listing(fs_);
    ConfigWriteResult written =
        initConfig(listing, root, rel.empty() ? std::nullopt : std::optional<std::string>(rel), std::nullopt);
    if (!written.ok) {
      if (error_) {
        error_->message = kConfigWriteFailed;
        host_.emit("project.openFailed", openErrorToJson(*error_));
      }
      return respond(Reply::failed(kConfigWriteFailed));
    }
    open(root, offerSource_);
    JsonObject result;
    result.set("picked", true);
    respond(Reply::success(JsonValue(std::move(result))));
  });
}

void EditorSession::registerMethods(Dispatcher& d, std::function<JsonObject()> helloExtras) {
  d.onSync("session.hello", [this, helloExtras](const JsonObject&) {
    JsonObject o = helloExtras ? helloExtras() : JsonObject{};
    o.set("sessionId", sessionId_);
    o.set("label", label_);
    return Reply::success(JsonValue(std::move(o)));
  });
  d.onSync("session.state", [this](const JsonObject&) { return Reply::success(stateJson()); });
  d.onSync("recent.list", [this](const JsonObject&) {
    JsonArray list;
    for (const auto& r : store_.recentProjects()) {
      JsonValue v = recentToJson(r);
      // Each recent entry says whether its folder still exists, so the page can mark folders that
      // have gone.
      v.asObject().set("exists", isFolder(r.folderPath));
      list.push_back(std::move(v));
    }
    return Reply::success(JsonValue(std::move(list)));
  });
  d.onSync("recent.remove", [this](const JsonObject& p) {
    store_.removeRecent(p.at("folderPath").asString());
    return Reply::success();
  });
  // Edits are discarded only when discardEdits is the literal boolean true; any other value keeps
  // them.
  auto discardOf = [](const JsonObject& p) {
    const JsonValue* v = p.find("discardEdits");
    return v && v->isBool() && v->asBool();
  };
  // The shared reply for requests that open or close: done is true, and started says whether a new
  // open began (false for close).
  auto opened = [](bool started) {
    JsonObject o;
    o.set("done", true);
    o.set("started", started);
    return Reply::success(JsonValue(std::move(o)));
  };
  // A cancelled picker or a closed window answers picked: false as a success, not a failure. The
  // wrapper adds picked: true to every reply after a pick, including the "not done" reply of
  // unsaved edits.
  d.on("project.pickFolder", [this, discardOf](const JsonObject& p, Respond respond) {
    std::weak_ptr<bool> alive = alive_;
    const bool discard = discardOf(p);
    host_.pickFolder(std::nullopt, [this, alive, respond, discard](std::optional<std::string> picked) {
      auto a = alive.lock();
      if (!a || !*a || !picked) {
        JsonObject result;
        result.set("picked", false);
        return respond(Reply::success(JsonValue(std::move(result))));
      }
      // Another folder replaces the open project only once its edits are on disk (or given up).
      afterLeave(discard, [respond](Reply r) {
        if (r.ok && r.result.isObject()) r.result.asObject().set("picked", true);
        respond(std::move(r));
      }, [this, folder = *picked](Respond respond) {
        open(folder, OpenSource::Picker);
        JsonObject result;
        result.set("picked", true);
        result.set("done", true);
        respond(Reply::success(JsonValue(std::move(result))));
      });
    });
  });
  d.on("project.openRecent", [this, discardOf, opened](const JsonObject& p, Respond respond) {
    const std::string folder = p.at("folderPath").asString();
    // Only folders on the recent list can be opened this way; any other path is refused before
    // anything is flushed.
    if (!store_.isRecent(folder)) return respond(Reply::failed(kNotRecent));
    afterLeave(discardOf(p), respond, [this, folder, opened](Respond respond) {
      open(folder, OpenSource::Recent);
      respond(opened(true));
    });
  });
  d.on("project.close", [this, discardOf, opened](const JsonObject& p, Respond respond) {
    afterLeave(discardOf(p), respond, [this, opened](Respond respond) {
      close();
      respond(opened(false));
    });
  });
  d.on("project.reload", [this, discardOf](const JsonObject& p, Respond respond) {
    if (!state_.project) return respond(Reply::failed("No project is open."));
    // Even the direct reload saves first: a cell typed into just before it must not be lost.
    afterLeave(discardOf(p), respond, [this](Respond respond) {
      reload([respond](bool reloaded) {
        JsonObject o;
        o.set("done", true);
        o.set("reloaded", reloaded);
        respond(Reply::success(JsonValue(std::move(o))));
      });
    });
  });
  d.on("project.openMember", [this, discardOf, opened](const JsonObject& p, Respond respond) {
    // Only a member this session offered for the root it failed to open: the page never names a
    // folder of its own choosing.
    const std::string member = p.at("member").asString();
    if (!offerRoot_ || std::find(offerMembers_.begin(), offerMembers_.end(), member) == offerMembers_.end())
      return respond(Reply::failed("That folder is not one of the workspace's members on offer."));
    const std::string folder = joinPath(*offerRoot_, member);
    afterLeave(discardOf(p), respond, [this, folder, opened](Respond respond) {
      open(folder, OpenSource::Picker);
      respond(opened(true));
    });
  });
  d.on("project.chooseLocalizationFolder",
       [this](const JsonObject&, Respond respond) { chooseLocalizationFolder(std::move(respond)); });
  // An empty branch text is answered as null, and so is the case with no project open.
  d.onSync("get_git_branch", [this](const JsonObject&) {
    if (!opened_) return Reply::success(nullptr);
    std::string branch = gitBranch(root_);
    return Reply::success(branch.empty() ? JsonValue(nullptr) : JsonValue(branch));
  });
  d.on("run_flutter_gen", [this](const JsonObject&, Respond respond) {
    if (!opened_) return respond(Reply::failed("No project is open."));
    // The generator can run for minutes: a thread of its own, the answer back on the main loop.
    std::thread([root = root_, post = host_.poster(), respond] {
      FlutterGenResult gen = runFlutterGen(root);
      JsonObject o;
      o.set("ok", gen.ok);
      o.set("stdout", gen.ok ? gen.output : std::string());
      o.set("stderr", gen.ok ? std::string() : gen.output);
      post([respond, result = JsonValue(std::move(o))] { respond(Reply::success(result)); });
    }).detach();
  });
  d.onSync("get_device_id", [](const JsonObject&) { return Reply::success(deviceId()); });
  registerCatalogMethods(d);
  registerViewMethods(d);
  registerStampMethods(d);
}

}  // namespace quillet::app

namespace quillet::app {

namespace {

// A missing holder is null; otherwise the pid and start time the lock recorded.
JsonValue lockHolderJson(const std::optional<LockHolder>& h) {
  if (!h) return nullptr;
  JsonObject o;
  o.set("pid", static_cast<double>(h->pid));
  o.set("startedAt", h->startedAt);
  return JsonValue(std::move(o));
}

JsonArray textList(const std::vector<std::string>& items) {
  JsonArray a;
  for (const auto& i : items) a.push_back(JsonValue(i));
  return a;
}

// Accepts the six plural category names, or "=" followed by at least one digit: "=12" passes,
// while "=" alone and "=-1" fail.
bool validQuantity(const std::string& q) {
  static const char* kCategories[] = {"zero", "one", "two", "few", "many", "other"};
  for (const char* c : kCategories)
    if (q == c) return true;
  // Explicit values ("=0", "=1") as ICU messages write them.
  return q.size() > 1 && q[0] == '=' && std::all_of(q.begin() + 1, q.end(), [](char c) { return c >= '0' && c <= '9'; });
}

inline constexpr size_t kMaxKeyBytes = 4096;

// Why a key name cannot be used, or nothing when it can.
std::optional<std::string> keyNameProblem(const std::string& key) {
  if (key.empty()) return "A key name cannot be empty.";
  if (key.size() > kMaxKeyBytes) return "A key name cannot be longer than 4096 bytes.";
  for (unsigned char c : key)
    if (c < 0x20 || c == 0x7F) return "A key name cannot contain control characters.";
  if (firstInvalidUtf8(key)) return "A key name must be valid UTF-8 text.";
  return std::nullopt;
}

// refusal is null when the operation was accepted or had nothing to do; version lets the page tell
// whether the catalog moved.
JsonValue refusalReply(const std::optional<std::string>& refusal, uint64_t version) {
  JsonObject o;
  o.set("refusal", refusal ? JsonValue(*refusal) : JsonValue(nullptr));
  o.set("version", static_cast<double>(version));
  return JsonValue(std::move(o));
}

}  // namespace

// Replaces whatever project is open. The old watcher and saves stop and timers are cancelled
// before anything changes; a new commit session takes over the texts the load read; state_,
// settings and stamps are set; then the save scheduler, watcher, usage scan and a full check
// start. Limits an old quillet.yaml kept per key are moved into metadata at the end.
void EditorSession::adoptProject(const std::string& root, OpenedProject opened) {
  projectWatcher_.reset();
  if (saves_) saves_->stop();
  clock_->cancel(settingsTimer_);
  clock_->cancel(sidecarTimer_);
  settingsTimer_ = sidecarTimer_ = 0;
  // Raising sidecarReads_ makes a sidecar write scheduled for the previous project drop itself if
  // its timer still fires.
  ++sidecarReads_;
  Project project = std::move(*opened.load.project);
  // The project now lives only in state_; opened_ keeps the rest of the load result for summaries
  // and the sidecar.
  opened.load.project.reset();
  commits_ = std::make_shared<CommitSession>(fs_, options_.commit);
  commits_->texts().adopt(root, std::move(opened.load.textsRead));
  opened.load.textsRead = {};
  opened_ = std::move(opened);
  root_ = root;
  phase_ = Phase::Project;
  error_.reset();
  setProject(state_, std::move(project), opened_->load.detectedProjectType, opened_->load.effectiveFormat.value_or("arb"));
  state_.loadErrors.clear();
  for (const auto& e : opened_->shownErrors) state_.loadErrors.push_back(e);
  state_.loadIssues = opened_->load.loadIssues;
  // A metadata sidecar that cannot be used shows the save status as error from the start.
  if (opened_->sidecarUnusable) state_.saveStatus = "error";
  settings_ = opened_->load.settings;
  savedSettings_ = opened_->load.settings;
  ++settingsVersion_;
  for (const auto& line : opened_->log) log(line);
  // std::exchange leaves loadedStamps_ empty, so a later adopt cannot reuse stamps read for
  // another load.
  applyLoadedStamps(std::exchange(loadedStamps_, std::nullopt));

  std::weak_ptr<bool> alive = alive_;
  SaveSchedulerDeps deps{*clock_, state_, commits_};
  deps.fs = &fs_;
  deps.root = root_;
  deps.background = options_.background;
  deps.post = host_.poster();
  // Save progress is reported to the page only while the session is alive, with the stamp state
  // checked again at the same time.
  deps.changed = [this, alive] {
    if (auto a = alive.lock(); a && *a) {
      emitStatus();
      stampsMaybeChanged();
    }
  };
  // Read at each call, so a save uses the settings as they are then, not as they were at adoption.
  deps.settings = [this] { return settings_; };
  deps.log = [this](const std::string& line) { log(line); };
  deps.flushSidecar = [this](std::function<void()> done) { flushSidecar(std::move(done)); };
  saves_ = std::make_unique<SaveScheduler>(std::move(deps));
  startWatcher();
  startUsageScan();
  issues_.reset();
  checkRunning_ = false;
  checkKeys_.clear();
  // The fresh index is checked at once, with no delay.
  scheduleCheck(true);

  // Limits an old quillet.yaml kept per key move into the keys' metadata, once the edit is safe.
  if (settings_.keyConstraints && !settings_.keyConstraints->empty()) {
    const FormatProfile& profile = profileFor(state_.format, state_.project->jsonDialect);
    if (!profile.supportsKeyConstraints && opened_->sidecar && !opened_->sidecar->writable) {
      log("keyConstraints migration deferred: the metadata sidecar is not writable");
      return;
    }
    const LocaleFile* base = state_.project->files.find(state_.project->baseLocale);
    if (!base) return;
    bool updated = false;
    for (const auto& [key, limit] : *settings_.keyConstraints) {
      if (!keyExists(*state_.project, key)) continue;
      // A limit must be a whole number of at least 1: 40 is moved, 2.5 or 0 is logged and dropped,
      // and NaN fails the first test.
      if (!(limit >= 1) || limit != static_cast<double>(static_cast<long long>(limit))) {
        log("keyConstraints migration: dropping an unusable limit for " + key + " — value was " +
            writeJson(JsonValue(limit)));
        continue;
      }
      const KeyMetadata* meta = base->metadata.find(key);
      const JsonValue* current = meta ? meta->find("x-max-length") : nullptr;
      // A key whose base metadata already holds the same x-max-length is left alone, so an
      // adoption with nothing new to move writes nothing.
      if (current && current->isNumber() && current->asNumber() == limit) continue;
      KeyMetadata change;
      change.set("x-max-length", JsonValue(limit));
      updateKeyMetadata(state_, key, change);
      // Looked up again after each change because updateKeyMetadata edits the files this pointer
      // came from.
      base = state_.project->files.find(state_.project->baseLocale);
      updated = true;
    }
    // Drops keyConstraints from the settings and writes quillet.yaml at once.
    auto finishMigration = [this, alive] {
      auto a = alive.lock();
      if (!a || !*a) return;
      settings_.keyConstraints.reset();
      ++settingsVersion_;
      saveSettingsNow([] {});
    };
    // With nothing moved, the settings are rewritten right away; otherwise only after a flush that
    // ends Flushed with no save error, so the limits are on disk in metadata before quillet.yaml
    // loses them.
    if (!updated) return finishMigration();
    edited();
    saves_->flush([this, alive, finishMigration](FlushResult r) {
      auto a = alive.lock();
      if (!a || !*a) return;
      if (r != FlushResult::Flushed || state_.saveStatus == "error") {
        log("keyConstraints migration deferred: a write failed");
        return;
      }
      finishMigration();
    });
  }
}

// The session's own watcher is made once and reused across restarts; a watcher from the options
// takes its place.
void EditorSession::startWatcher() {
  if (!options_.watcher && !ownWatcher_) ownWatcher_ = makeGioWatcher();
  projectWatcher_ = std::make_unique<ProjectWatcher>(fs_, options_.watcher ? options_.watcher : ownWatcher_.get());
  std::weak_ptr<bool> alive = alive_;
  ExternalChangeHooks hooks;
  // A save in flight reads the last-known texts on its own thread: an outside change waits for the
  // next save, which meets it as a conflict, rather than racing with it.
  hooks.hasUnsavedEdits = [this](const std::string& locale) {
    if (saves_ && saves_->running()) return true;
    return locale.empty() ? !state_.dirtyLocales.empty() : state_.dirtyLocales.contains(locale);
  };
  // An outside change that was read in moves the catalog and the named locales' versions, asks for
  // a full key redraw and clears the active key when it no longer exists.
  hooks.reloaded = [this, alive](const std::vector<std::string>& locales) {
    auto a = alive.lock();
    if (!a || !*a || !state_.project) return;
    ++state_.catalogVersion;
    for (const auto& l : locales) ++state_.localeVersions[l];
    state_.keysReset = true;
    if (state_.activeKey && !keyExists(*state_.project, *state_.activeKey)) state_.activeKey.reset();
    emitCatalog();
  };
  hooks.log = [this](const std::string& line) { log(line); };
  // The watcher holds pointers into state_.project, the commit texts and the sidecar;
  // adoptProject, reload and close reset it before those change.
  projectWatcher_->start(&*state_.project, &commits_->texts(), opened_->sidecar ? &*opened_->sidecar : nullptr,
                         state_.format, std::move(hooks));
}

// Does nothing unless usage scanning is on and a project is open. The scanner is made once, and
// its reports are posted to the page as usage.changed with the usage version raised.
void EditorSession::startUsageScan() {
  if (!options_.scanUsage || !state_.project) return;
  if (!scanner_) {
    std::weak_ptr<bool> alive = alive_;
    scanner_ = std::make_unique<usage::UsageScanner>(
        host_.poster(), [this, alive](const usage::EditorScanState& st, const std::optional<usage::ScanRunSummary>&) {
          auto a = alive.lock();
          if (!a || !*a) return;
          ++usageVersion_;
          // The sites of every key stay here; the page asks for one key's at a time.
          JsonObject o;
          o.set("status", st.status);
          JsonArray unused;
          for (const auto& k : st.unused) unused.push_back(JsonValue(k));
          o.set("unused", JsonValue(std::move(unused)));
          o.set("refusal", st.refusal ? JsonValue(*st.refusal) : JsonValue(nullptr));
          o.set("truncated", st.truncated);
          o.set("filesRead", static_cast<double>(st.filesRead));
          host_.emit("usage.changed", JsonValue(std::move(o)));
        });
  }
  // Without an effective format there is nothing to scan: the scanner is reset instead.
  if (!opened_->load.effectiveFormat) {
    scanner_->reset();
    return;
  }
  scanner_->scan(root_, *state_.project, *opened_->load.effectiveFormat, settings_);
}

// Reads the open folder again. Pending saves are cancelled and the watcher stopped first; a newer
// open, reload or close makes this one answer false. A failed read keeps the current project,
// marks the save status as error and restarts its watcher.
void EditorSession::reload(std::function<void(bool)> done) {
  if (!opened_) {
    if (done) done(false);
    return;
  }
  projectWatcher_.reset();
  if (saves_) saves_->cancelPendingSaves();
  const uint64_t generation = ++generation_;
  const std::string root = root_;
  startLoad(root, [this, generation, root, done](std::optional<OpenedProject> opened, bool threw) {
    if (generation != generation_) {  // overtaken by a newer open, reload or close
      if (done) done(false);
      return;
    }
    if (threw || !opened || !opened->load.project) {
      log("Failed to reload the project: " +
          (opened && !opened->load.errors.empty() ? opened->load.errors.front().message : std::string("load failed")));
      // Only when the same project is still open; otherwise the failure only logs and answers
      // false.
      if (root_ == root && state_.project) {
        state_.saveStatus = "error";
        emitStatus();
        startWatcher();
      }
      if (done) done(false);
      return;
    }
    // A successful reload replaces state_ entirely, so the page gets opened, catalog, status and
    // settings events as for a new open.
    adoptProject(root, std::move(*opened));
    host_.emit("project.opened", projectSummary(*opened_, root_, &*state_.project));
    emitCatalog();
    emitStatus();
    emitSettings();
    if (done) done(true);
  });
}

// With no project or save scheduler there is nothing to flush. Otherwise the settings write
// pending on its timer also runs before `done`, but the result passed on is always the flush's.
void EditorSession::leave(std::function<void(FlushResult)> done) {
  if (!opened_ || !saves_) return done(FlushResult::Flushed);
  std::weak_ptr<bool> alive = alive_;
  saves_->flush([this, alive, done = std::move(done)](FlushResult r) {
    auto a = alive.lock();
    if (!a || !*a) return;
    awaitConfigQueue([r, done] { done(r); });
  });
}

// Runs `then` once edits are flushed, or when the caller asked to discard them. Otherwise it
// answers success with done: false, the flush result and the reason, so the page can ask the user
// and retry with discardEdits.
void EditorSession::afterLeave(bool discard, Respond respond, std::function<void(Respond)> then) {
  std::weak_ptr<bool> alive = alive_;
  leave([this, alive, discard, respond, then = std::move(then)](FlushResult r) {
    auto a = alive.lock();
    if (!a || !*a) return respond(Reply::failed("The window was closed."));
    if (r != FlushResult::Flushed && !discard) {
      JsonObject o;
      o.set("done", false);
      o.set("flush", flushResultName(r));
      o.set("reason", unsavedEditsReason(r));
      return respond(Reply::success(JsonValue(std::move(o))));
    }
    then(respond);
  });
}

void EditorSession::edited() {
  if (saves_) saves_->stateChanged();
  // A key reset asks for a full check; otherwise the changed keys join the next partial check.
  // They must be read here, before emitCatalog clears changedKeys.
  if (state_.keysReset) {
    checkFull_ = true;
  } else {
    checkKeys_.insert(state_.changedKeys.begin(), state_.changedKeys.end());
  }
  scheduleCheck(false);
  emitCatalog();
  emitStatus();
}

// Each call cancels the pending timer, so a burst of edits leads to one check kCheckDelayMs after
// the last. With `now`, the check runs at once; with no project, nothing is scheduled.
void EditorSession::scheduleCheck(bool now) {
  clock_->cancel(checkTimer_);
  checkTimer_ = 0;
  if (!state_.project) return;
  if (now) return runCheck();
  std::weak_ptr<bool> alive = alive_;
  checkTimer_ = clock_->after(kCheckDelayMs, [this, alive] {
    auto a = alive.lock();
    if (!a || !*a) return;
    checkTimer_ = 0;
    runCheck();
  });
}

// Counts add load issues and stamp issues to the index's own. Stamp issues count as warnings, and
// load issues by severity. Example: 3 catalog errors, one load error, one load warning and 4 stamp
// issues give 4 errors and the catalog warnings plus 5.
JsonValue EditorSession::issuesSummary() const {
  JsonObject o;
  o.set("version", issues_ ? static_cast<double>(issues_->version()) : 0.0);
  const IssueCounts c = issues_ ? issues_->counts() : IssueCounts{};
  const size_t stampCount = stampIssues_ ? stampIssues_->issues.size() : 0;
  o.set("total", issues_ ? static_cast<double>(issues_->size() + state_.loadIssues.size() + stampCount) : 0.0);
  JsonObject counts;
  size_t loadErrors = 0, loadWarnings = stampCount;
  for (const auto& li : state_.loadIssues) (li.severity == "error" ? loadErrors : loadWarnings)++;
  counts.set("error", static_cast<double>(c.errors + loadErrors));
  counts.set("warning", static_cast<double>(c.warnings + loadWarnings));
  counts.set("info", static_cast<double>(c.infos));
  o.set("counts", JsonValue(std::move(counts)));
  if (issues_) {
    const Completion& done = issues_->completion();
    JsonObject completion;
    completion.set("percent", static_cast<double>(done.project.percent));
    completion.set("cells", static_cast<double>(done.project.cells));
    completion.set("filled", static_cast<double>(done.project.filled));
    JsonObject locales;
    for (const auto& [locale, counts] : done.locales) locales.set(locale, static_cast<double>(counts.percent));
    completion.set("locales", JsonValue(std::move(locales)));
    o.set("completion", JsonValue(std::move(completion)));
    JsonObject missing;
    for (const auto& [locale, n] : issues_->missingCounts()) missing.set(locale, static_cast<double>(n));
    o.set("missing", JsonValue(std::move(missing)));
  }
  return JsonValue(std::move(o));
}

// One check runs at a time; a request made meanwhile sets checkAgain_, and the keys gathered in
// the meantime are checked after it. The first check on a new index is always full.
void EditorSession::runCheck() {
  if (!state_.project || !options_.checkCatalog) return;
  if (checkRunning_) {
    checkAgain_ = true;
    return;
  }
  checkRunning_ = true;
  if (!issues_) {
    issues_ = std::make_shared<IssueIndex>();
    checkFull_ = true;
    checkedOnce_ = false;
  }
  const bool full = checkFull_;
  std::vector<std::string> keys(checkKeys_.begin(), checkKeys_.end());
  checkFull_ = false;
  checkKeys_.clear();
  std::shared_ptr<const Project> project = checkSnapshot_.take(state_, full);
  ProjectSettings settings = settings_;
  settings.format = state_.format;
  auto index = issues_;
  std::weak_ptr<bool> alive = alive_;
  auto post = host_.poster();
  std::shared_ptr<const Stamps> stamps = state_.stampsView.status == "ready" ? state_.stampsView.stamps : nullptr;
  // The background job sees only the snapshot, a copy of the settings with the effective format,
  // and the stamps taken now, so later edits cannot change what it reads.
  options_.background([index, project, settings, full, keys, post, alive, stamps, this] {
    std::shared_ptr<const StampIssues> verdicts;
    try {
      if (full)
        index->full(*project, settings);
      else
        index->recheckKeys(*project, settings, keys);
      if (stamps) verdicts = std::make_shared<const StampIssues>(::quillet::stampIssues(*project, *stamps, *settings.format));
    } catch (const std::exception&) {
      // The check words its own failures as issues; anything else leaves the last list standing.
    }
    post([alive, index, verdicts, this] {
      auto a = alive.lock();
      // A result for an index that close or adoptProject has replaced is dropped; those reset
      // checkRunning_ themselves.
      if (!a || !*a || index != issues_) return;
      checkRunning_ = false;
      checkedOnce_ = true;
      // Stamp verdicts are kept only while the stamps view is still ready; otherwise the stamp
      // issues are cleared.
      stampIssues_ = state_.stampsView.status == "ready" ? verdicts : nullptr;
      host_.emit("issues.changed", issuesSummary());
      emitStamps();
      auto waiting = std::move(afterCheck_);
      afterCheck_.clear();
      for (auto& fn : waiting) fn();
      if (checkAgain_) {
        checkAgain_ = false;
        runCheck();
      }
    });
  });
}

// With a key reset the event carries no key list, only the key count, and the page redraws every
// key. Otherwise it lists the keys changed since the last event. Both are cleared afterwards, so
// the next event carries only later changes.
void EditorSession::emitCatalog() {
  JsonObject o;
  o.set("version", static_cast<double>(state_.catalogVersion));
  if (state_.keysReset) {
    o.set("keys", nullptr);
    o.set("keyCount", state_.project ? static_cast<double>(state_.project->allKeys.size()) : 0.0);
  } else {
    JsonArray keys;
    for (const auto& k : state_.changedKeys) keys.push_back(JsonValue(k));
    o.set("keys", JsonValue(std::move(keys)));
  }
  o.set("activeKey", state_.activeKey ? JsonValue(*state_.activeKey) : JsonValue(nullptr));
  state_.changedKeys.clear();
  state_.keysReset = false;
  host_.emit("catalog.changed", JsonValue(std::move(o)));
}

// Sends the whole save state each time: status, last save, refusal, dirty locales, lock and
// conflict, with null for absent parts.
void EditorSession::emitStatus() {
  const EditorState& s = state_;
  JsonObject o;
  o.set("saveStatus", s.saveStatus);
  o.set("lastSavedAt", s.lastSavedAt ? JsonValue(*s.lastSavedAt) : JsonValue(nullptr));
  o.set("saveRefusal", s.saveRefusal ? JsonValue(*s.saveRefusal) : JsonValue(nullptr));
  o.set("dirtyLocales", JsonValue(textList(std::vector<std::string>(s.dirtyLocales.begin(), s.dirtyLocales.end()))));
  o.set("waitingForLock", s.waitingForLock);
  o.set("lockHolder", lockHolderJson(s.lockHolder));
  if (s.lockReclaimed) {
    JsonObject r;
    r.set("pid", s.lockReclaimed->pid ? JsonValue(static_cast<double>(*s.lockReclaimed->pid)) : JsonValue(nullptr));
    o.set("lockReclaimed", JsonValue(std::move(r)));
  } else {
    o.set("lockReclaimed", nullptr);
  }
  if (s.saveConflict) {
    JsonObject c;
    c.set("path", s.saveConflict->path);
    c.set("open", s.saveConflict->open);
    o.set("saveConflict", JsonValue(std::move(c)));
  } else {
    o.set("saveConflict", nullptr);
  }
  host_.emit("save.status", JsonValue(std::move(o)));
}

void EditorSession::emitSettings() {
  JsonObject o;
  o.set("settings", settingsToYaml(settings_));
  o.set("version", static_cast<double>(settingsVersion_));
  o.set("effectiveFormat", state_.format);
  host_.emit("settings.changed", JsonValue(std::move(o)));
}

// Equal settings change nothing. A change that keeps the format is written after a delay. A new
// format flushes edits, writes quillet.yaml at once and reloads the project with it; the flush
// result is not looked at, so the write and the reload follow either way.
void EditorSession::updateSettings(const ProjectSettings& merged) {
  if (!opened_ || merged == settings_) return;
  const bool formatChanged = merged.format != settings_.format;
  settings_ = merged;
  ++settingsVersion_;
  emitSettings();
  if (!formatChanged) return scheduleSettingsSave();
  // A format switch: the file must hold the new format before the project is read with it.
  reloadFormat_ = merged.format;
  std::weak_ptr<bool> alive = alive_;
  leave([this, alive](FlushResult) {
    auto a = alive.lock();
    if (!a || !*a) return;
    saveSettingsNow([this, alive] {
      auto a2 = alive.lock();
      if (!a2 || !*a2) return;
      reloadFormat_.reset();
      reload();
    });
  });
}

// Restarting the timer means a run of changes is written once, kSettingsSaveDelayMs after the
// last.
void EditorSession::scheduleSettingsSave() {
  clock_->cancel(settingsTimer_);
  std::weak_ptr<bool> alive = alive_;
  settingsTimer_ = clock_->after(kSettingsSaveDelayMs, [this, alive] {
    auto a = alive.lock();
    if (!a || !*a) return;
    settingsTimer_ = 0;
    saveSettingsNow([] {});
  });
}

// The configuration file is small; it is written on the main thread, one write at a time, which
// is what keeps its queue in order.
void EditorSession::saveSettingsNow(std::function<void()> done) {
  clock_->cancel(settingsTimer_);
  settingsTimer_ = 0;
  if (!opened_) return done();
  ListingCache listing(fs_);
  // Values merged from the file are taken over only when settingsVersion_ has not moved since the
  // write began, so a change made meanwhile is not replaced.
  const uint64_t version = settingsVersion_;
  SettingsSaveResult r = saveProjectSettings(listing, root_, savedSettings_, settings_);
  if (!r.ok) {
    // A failed write only logs; savedSettings_ keeps the last text known to be on disk, and
    // settings_ keeps the unsaved values.
    if (!r.log.empty()) log(r.log);
  } else if (r.written) {
    savedSettings_ = r.written_settings;
    // A teammate's values merged in from the file become ours, so a later save cannot put the
    // old value back.
    if (version == settingsVersion_ && !(r.written_settings == settings_)) {
      settings_ = r.written_settings;
      ++settingsVersion_;
      emitSettings();
    }
  }
  done();
}

// A settings write waiting on its timer runs now, before `done`; with none pending, `done` runs at
// once.
void EditorSession::awaitConfigQueue(std::function<void()> done) {
  if (settingsTimer_) return saveSettingsNow(std::move(done));
  done();
}

// Writes the metadata sidecar after kSidecarWriteDelayMs, restarting the timer on each call. Only
// projects with a sidecar schedule anything.
void EditorSession::scheduleSidecarWrite() {
  if (!opened_ || !opened_->sidecar) return;
  clock_->cancel(sidecarTimer_);
  std::weak_ptr<bool> alive = alive_;
  const uint64_t reads = sidecarReads_;
  const std::string root = root_;
  const std::string base = state_.project ? state_.project->baseLocale : "";
  sidecarTimer_ = clock_->after(kSidecarWriteDelayMs, [this, alive, reads, root, base] {
    auto a = alive.lock();
    if (!a || !*a) return;
    sidecarTimer_ = 0;
    // Dropped when the sidecar was read again, the project or its base locale changed meanwhile.
    if (reads != sidecarReads_ || root != root_ || !state_.project || state_.project->baseLocale != base) return;
    flushSidecar([] {});
  });
}

// Writes only when a write was scheduled: a flush with no timer pending does nothing. A sidecar
// that is not writable is skipped, and an empty store does not create a file that did not exist. A
// failed write is only logged.
void EditorSession::flushSidecar(std::function<void()> done) {
  const bool pending = sidecarTimer_ != 0;
  clock_->cancel(sidecarTimer_);
  sidecarTimer_ = 0;
  if (!pending || !opened_ || !opened_->sidecar || !state_.project) return done();
  SidecarState& sidecar = *opened_->sidecar;
  if (!sidecar.writable) return done();
  JsonObject store = buildSidecarStore(sidecar, *state_.project);
  if (store.empty() && !sidecar.existed) return done();
  ListingCache listing(fs_);
  std::string error;
  if (!writeSidecar(listing, sidecar, store, &error)) log("Failed to write the metadata sidecar: " + error);
  done();
}

// Keeps the user's side of a conflict. The conflicting file is read again into the last-known
// texts (a missing file is removed from them), so the next save plans against what the disk holds
// and writes the edits over it.
void EditorSession::keepMyEdits(std::function<void(SaveResult)> done) {
  if (!state_.saveConflict || !saves_) {
    if (done) done(SaveResult::Committed);
    return;
  }
  const std::string path = state_.saveConflict->path;
  state_.saveConflict.reset();
  emitStatus();
  std::weak_ptr<bool> alive = alive_;
  auto commits = commits_;
  const std::string root = root_;
  // The read joins the save queue so that no save uses the last-known texts while they change.
  saves_->enqueue([this, alive, commits, root, path, done](std::function<void()> next) {
    FsFailure failure;
    auto bytes = fs_.readBytes(joinPath(root, path), &failure);
    if (!bytes) {
      if (failure.code == ENOENT) {
        commits->texts().erase(path);
      } else {
        log("Failed to resolve the save conflict: " + failure.message);
        state_.saveStatus = "error";
        emitStatus();
        // The queue is released before `done`, so the next queued save can start even when this
        // one failed.
        next();
        if (done) done(SaveResult::Failed);
        return;
      }
    } else {
      commits->texts().set(path, std::move(*bytes));
    }
    // The stamps file is merged, not overwritten: the next save plans against what it now holds.
    if (path == kStampsFile && state_.sourceStamps) reloadStampsView();
    saves_->saveDirty({}, [next, done](SaveResult r) {
      next();
      if (done) done(r);
    });
  });
}

// Saves every file but the conflicting one, then reloads from disk. An unsuccessful save, or an
// edit made meanwhile (catalogVersion moved, e.g. from 12 to 13), skips the reload so the edit is
// not lost; the dirty files are saved again instead.
void EditorSession::reloadFromDisk(std::function<void(bool)> done) {
  if (!state_.saveConflict || !saves_) {
    if (done) done(false);
    return;
  }
  const std::string path = state_.saveConflict->path;
  state_.saveConflict.reset();
  emitStatus();
  const uint64_t versionAtStart = state_.catalogVersion;
  std::weak_ptr<bool> alive = alive_;
  saves_->saveAllExcept(path, [this, alive, versionAtStart, done](SaveResult r) {
    auto a = alive.lock();
    if (!a || !*a) return;
    auto saveAgain = [this, alive, done](bool reloaded) {
      auto a2 = alive.lock();
      if (!a2 || !*a2) return;
      if (!reloaded && saves_ && state_.project) saves_->saveDirty({}, [](SaveResult) {});
      if (done) done(reloaded);
    };
    if (r != SaveResult::Committed || state_.catalogVersion != versionAtStart) return saveAgain(false);
    reload(saveAgain);
  });
}

// Forces a save; a forced save that fails marks the save status as error and logs it.
void EditorSession::clearLock(std::function<void(SaveResult)> done) {
  if (!saves_) {
    if (done) done(SaveResult::Committed);
    return;
  }
  saves_->forceSave(root_, [this, done](SaveResult r) {
    if (r == SaveResult::Failed) {
      log("Failed to clear the save lock: the forced save did not complete");
      state_.saveStatus = "error";
      emitStatus();
    }
    if (done) done(r);
  });
}

void EditorSession::registerCatalogMethods(Dispatcher& d) {
  // Every operation needs an open project; unknown locales, keys and quantities change nothing.
  auto needProject = [this]() -> std::optional<Reply> {
    if (!state_.project) return Reply::failed("No project is open.");
    return std::nullopt;
  };
  auto needLocale = [this](const std::string& locale) -> std::optional<Reply> {
    if (!state_.project->files.contains(locale)) return Reply::failure("NOT_FOUND", "Unknown locale: " + locale);
    return std::nullopt;
  };
  auto needKey = [this](const std::string& key) -> std::optional<Reply> {
    if (!keyExists(*state_.project, key)) return Reply::failure("NOT_FOUND", "Unknown key: " + key);
    return std::nullopt;
  };
  // Every accepted operation answers with the catalog version after the change.
  auto ok = [this]() {
    JsonObject o;
    o.set("version", static_cast<double>(state_.catalogVersion));
    return Reply::success(JsonValue(std::move(o)));
  };
  // A missing, non-text or empty trigger counts as "manual".
  auto trigger = [](const JsonObject& p) {
    const JsonValue* t = p.find("trigger");
    return t && t->isString() && !t->asString().empty() ? t->asString() : std::string("manual");
  };

  // Pages through the sorted key list. A missing, negative or non-number offset or limit falls
  // back to 0 and 200; the offset is capped at the key count, the limit at 5000. Example: 450 keys
  // with offset 400 and limit 200 give keys 400 to 449.
  d.onSync("catalog.keys", [this, needProject](const JsonObject& p) {
    if (auto r = needProject()) return *r;
    const auto& keys = state_.project->allKeys;
    auto num = [&](const char* name, double fallback) {
      const JsonValue* v = p.find(name);
      return v && v->isNumber() && v->asNumber() >= 0 ? v->asNumber() : fallback;
    };
    const size_t offset = static_cast<size_t>(std::min<double>(num("offset", 0), static_cast<double>(keys.size())));
    const size_t limit = static_cast<size_t>(std::min<double>(num("limit", 200), 5000));
    JsonArray out;
    for (size_t i = offset; i < keys.size() && i < offset + limit; ++i) out.push_back(JsonValue(keys[i]));
    JsonObject o;
    o.set("version", static_cast<double>(state_.catalogVersion));
    o.set("total", static_cast<double>(keys.size()));
    o.set("offset", static_cast<double>(offset));
    o.set("keys", JsonValue(std::move(out)));
    return Reply::success(JsonValue(std::move(o)));
  });
  // Every locale is listed; a locale without the key gets an empty object, and a cell carries
  // value, forms and metadata only where the file holds them.
  d.onSync("catalog.key", [this, needProject, needKey](const JsonObject& p) {
    if (auto r = needProject()) return *r;
    const std::string& key = p.at("key").asString();
    if (auto r = needKey(key)) return *r;
    const Project& project = *state_.project;
    JsonObject locales;
    for (const auto& [locale, file] : project.files) {
      JsonObject cell;
      if (const std::string* v = file.entries.find(key)) cell.set("value", *v);
      if (file.plurals)
        if (const PluralForms* forms = file.plurals->find(key)) {
          JsonObject f;
          for (const auto& [q, text] : *forms) f.set(q, text);
          cell.set("forms", JsonValue(std::move(f)));
        }
      if (const KeyMetadata* meta = file.metadata.find(key)) cell.set("metadata", JsonValue(*meta));
      locales.set(locale, JsonValue(std::move(cell)));
    }
    JsonObject o;
    o.set("key", key);
    o.set("version", static_cast<double>(state_.catalogVersion));
    o.set("locales", JsonValue(std::move(locales)));
    return Reply::success(JsonValue(std::move(o)));
  });
  // A key that is not a text, such as null, clears the active key; an unknown key is refused.
  d.onSync("catalog.setActiveKey", [this, needProject, needKey, ok](const JsonObject& p) {
    if (auto r = needProject()) return *r;
    const JsonValue& key = p.at("key");
    if (key.isString()) {
      if (auto r = needKey(key.asString())) return *r;
      state_.activeKey = key.asString();
    } else {
      state_.activeKey.reset();
    }
    return ok();
  });
  d.onSync("catalog.updateTranslation", [=, this](const JsonObject& p) {
    if (auto r = needProject()) return *r;
    if (auto r = needLocale(p.at("locale").asString())) return *r;
    if (auto r = needKey(p.at("key").asString())) return *r;
    updateTranslation(state_, p.at("locale").asString(), p.at("key").asString(), p.at("value").asString(), trigger(p));
    edited();
    return ok();
  });
  // Every pair is checked before any is applied, so one bad pair or unknown key refuses the whole
  // batch and nothing changes.
  d.onSync("catalog.applyTranslations", [=, this](const JsonObject& p) {
    if (auto r = needProject()) return *r;
    if (auto r = needLocale(p.at("locale").asString())) return *r;
    std::vector<KeyValue> pairs;
    for (const auto& item : p.at("pairs").asArray()) {
      const JsonValue* key = item.isObject() ? item.asObject().find("key") : nullptr;
      const JsonValue* value = item.isObject() ? item.asObject().find("value") : nullptr;
      if (!key || !value || !key->isString() || !value->isString())
        return Reply::failure("BAD_PARAMS", "pairs must be a list of {key, value} texts.");
      if (auto r = needKey(key->asString())) return *r;
      pairs.push_back({key->asString(), value->asString()});
    }
    applyTranslations(state_, p.at("locale").asString(), pairs, trigger(p));
    edited();
    return ok();
  });
  d.onSync("catalog.updatePluralTranslation", [=, this](const JsonObject& p) {
    if (auto r = needProject()) return *r;
    if (auto r = needLocale(p.at("locale").asString())) return *r;
    if (auto r = needKey(p.at("key").asString())) return *r;
    if (!validQuantity(p.at("quantity").asString()))
      return Reply::failure("BAD_PARAMS", "Unknown plural form: " + p.at("quantity").asString());
    updatePluralTranslation(state_, p.at("locale").asString(), p.at("key").asString(), p.at("quantity").asString(),
                            p.at("value").asString(), trigger(p));
    edited();
    return ok();
  });
  // Removing a form the key does not have in that locale is refused as not found, not ignored.
  d.onSync("catalog.removePluralQuantity", [=, this](const JsonObject& p) {
    if (auto r = needProject()) return *r;
    if (auto r = needLocale(p.at("locale").asString())) return *r;
    if (auto r = needKey(p.at("key").asString())) return *r;
    const LocaleFile& file = state_.project->files.at(p.at("locale").asString());
    const PluralForms* forms = file.plurals ? file.plurals->find(p.at("key").asString()) : nullptr;
    if (!forms || !forms->contains(p.at("quantity").asString()))
      return Reply::failure("NOT_FOUND", "The key has no " + p.at("quantity").asString() + " form in this locale.");
    removePluralQuantity(state_, p.at("locale").asString(), p.at("key").asString(), p.at("quantity").asString());
    edited();
    return ok();
  });
  // Validates the name and, in a multi-origin project, requires a known origin. A refusal or a key
  // that already exists leaves catalogVersion unchanged, and then nothing is saved or rechecked;
  // the refusal text comes back in a success reply.
  d.onSync("catalog.addKey", [=, this](const JsonObject& p) {
    if (auto r = needProject()) return *r;
    const std::string& key = p.at("key").asString();
    if (auto problem = keyNameProblem(key)) return Reply::failure("BAD_PARAMS", *problem);
    std::optional<std::string> origin;
    if (const JsonValue* o = p.find("origin"); o && o->isString()) origin = o->asString();
    if (state_.project->multiOrigin() && (!origin || !state_.project->originPrefixes.contains(*origin)))
      return Reply::failure("BAD_PARAMS", origin ? "Unknown origin: " + *origin : "origin is required in this project.");
    const JsonValue* plural = p.find("plural");
    const uint64_t before = state_.catalogVersion;
    auto refusal = plural && plural->isBool() && plural->asBool()
                       ? addPluralKey(state_, key, origin, [this](const std::string& l) { log(l); })
                       : addKey(state_, key, origin, [this](const std::string& l) { log(l); });
    if (state_.catalogVersion != before) {
      edited();
      scheduleSidecarWrite();
    }
    return Reply::success(refusalReply(refusal, state_.catalogVersion));
  });
  // Wraps one-key operations; only removeKey passes metadata = true and schedules a sidecar write.
  auto keyOp = [=, this](void (*op)(EditorState&, const std::string&), bool metadata) {
    return [=, this](const JsonObject& p) {
      if (auto r = needProject()) return *r;
      if (auto r = needKey(p.at("key").asString())) return *r;
      op(state_, p.at("key").asString());
      edited();
      if (metadata) scheduleSidecarWrite();
      return ok();
    };
  };
  d.onSync("catalog.convertKeyToPlural", keyOp(&convertKeyToPlural, false));
  d.onSync("catalog.convertKeyFromPlural", keyOp(&convertKeyFromPlural, false));
  d.onSync("catalog.removeKey", keyOp(&removeKey, true));
  // The old key must exist and the new name pass the name checks; renameKey's own refusals come
  // back in a success reply, and the save and sidecar write follow only when the catalog moved.
  d.onSync("catalog.renameKey", [=, this](const JsonObject& p) {
    if (auto r = needProject()) return *r;
    const std::string& from = p.at("oldKey").asString();
    const std::string& to = p.at("newKey").asString();
    if (auto r = needKey(from)) return *r;
    if (auto problem = keyNameProblem(to)) return Reply::failure("BAD_PARAMS", *problem);
    const uint64_t before = state_.catalogVersion;
    auto refusal = renameKey(state_, from, to);
    if (state_.catalogVersion != before) {
      edited();
      scheduleSidecarWrite();
    }
    return Reply::success(refusalReply(refusal, state_.catalogVersion));
  });
  // merge = true merges the given metadata into the key's with updateKeyMetadata; false replaces
  // it with setKeyMetadata.
  auto metadataOp = [=, this](bool merge) {
    return [=, this](const JsonObject& p) {
      if (auto r = needProject()) return *r;
      if (auto r = needKey(p.at("key").asString())) return *r;
      const KeyMetadata& meta = p.at("metadata").asObject();
      if (merge)
        updateKeyMetadata(state_, p.at("key").asString(), meta);
      else
        setKeyMetadata(state_, p.at("key").asString(), meta);
      edited();
      scheduleSidecarWrite();
      return ok();
    };
  };
  d.onSync("catalog.updateKeyMetadata", metadataOp(true));
  d.onSync("catalog.setKeyMetadata", metadataOp(false));
  // Runs the pluralize command in the save queue, since it writes through the same commit port as
  // the saves. The work runs on a background job, and its envelope comes back to the main loop,
  // which may take the written forms into the open project.
  d.on("catalog.pluralizeKey", [this](const JsonObject& p, Respond respond) {
    if (!state_.project || !saves_) return respond(Reply::failed("No project is open."));
    PluralizeRequest request;
    request.projectRoot = root_;
    request.key = p.at("key").asString();
    request.forms = p.at("forms");
    const JsonValue* dry = p.find("dryRun");
    request.dryRun = dry && dry->isBool() && dry->asBool();
    std::weak_ptr<bool> alive = alive_;
    auto commits = commits_;
    auto post = host_.poster();
    // The command writes through the same port as the saves, so it waits its turn in their queue.
    const JsonValue* expect = p.find("expectVersion");
    const std::optional<double> expectVersion = expect && expect->isNumber() ? std::optional(expect->asNumber()) : std::nullopt;
    saves_->enqueue([this, alive, commits, post, request, respond, expectVersion](std::function<void()> next) {
      // Valid only for the catalog the caller flushed: an edit since then asks it to try again.
      if (expectVersion && (*expectVersion != static_cast<double>(state_.catalogVersion) || root_ != request.projectRoot)) {
        next();
        JsonObject changed;
        changed.set("status", "changed");
        return respond(Reply::success(JsonValue(std::move(changed))));
      }
      std::string error;
      CommitPort* port = commits->port(request.projectRoot, error);
      if (!port) {
        next();
        return respond(Reply::failed(error));
      }
      options_.background([this, alive, commits, post, request, respond, next, port] {
        auto envelope = std::make_shared<JsonValue>(pluralizeKey(request, *port));
        post([this, alive, commits, request, respond, next, port, envelope] {
          auto a = alive.lock();
          if (!a || !*a) return;
          const JsonObject& env = envelope->asObject();
          const bool ok = env.at("status").asString() == "ok";
          // Forms are taken over only for a real run that succeeded on the project still open; a
          // dry run or a failure changes nothing here.
          if (ok && !request.dryRun && state_.project && root_ == request.projectRoot) {
            const JsonObject& result = env.at("result").asObject();
            const JsonArray& changed = result.at("changed").asArray();
            PluralForms forms;
            for (const auto& [category, text] : request.forms.asObject())
              if (text.isString()) forms.set(category, text.asString());
            const bool adopted =
                !changed.empty() &&
                adoptPluralForms(*state_.project, commits->texts(), state_.dirtyLocales.contains(state_.project->baseLocale),
                                 root_, changed.front().asString(), request.key, forms, *port, state_.format,
                                 [this](const std::string& line) { log(line); });
            // Taking forms over outside the operations also moves projectGeneration, so copies
            // made before are out of date, and a full check runs at once.
            if (adopted) {
              ++state_.catalogVersion;
              ++state_.projectGeneration;
              state_.keysReset = true;
              checkFull_ = true;
              scheduleCheck(true);
              emitCatalog();
            }
            next();
            // The queue is released first; when the written forms could not be taken over in
            // place, the project is read again from disk.
            if (!adopted) reload();
          } else {
            next();
          }
          respond(Reply::success(*envelope));
        });
      });
    });
  });
  // The code must be valid and new. origins, when given, must be a list of texts. When addLocale
  // could plan no file, the locale is still absent and the request fails with nothing saved.
  d.onSync("catalog.addLocale", [=, this](const JsonObject& p) {
    if (auto r = needProject()) return *r;
    const std::string& locale = p.at("locale").asString();
    if (LocaleCodeValidity v = validateLocaleCode(locale); !v.valid) return Reply::failure("BAD_PARAMS", v.reason);
    if (state_.project->files.contains(locale))
      return Reply::failure("BAD_PARAMS", "The project already has the locale " + locale + ".");
    std::optional<std::vector<std::string>> origins;
    if (const JsonValue* o = p.find("origins"); o && o->isArray()) {
      origins.emplace();
      for (const auto& item : o->asArray()) {
        if (!item.isString()) return Reply::failure("BAD_PARAMS", "origins must be a list of texts.");
        origins->push_back(item.asString());
      }
    }
    addLocale(state_, locale, origins, [this](const std::string& l) { log(l); });
    if (!state_.project->files.contains(locale))
      return Reply::failed("No file could be planned for the locale " + locale + " in this project.");
    edited();
    return ok();
  });
  d.onSync("catalog.removeLocale", [=, this](const JsonObject& p) {
    if (auto r = needProject()) return *r;
    const std::string& locale = p.at("locale").asString();
    if (auto r = needLocale(locale)) return *r;
    // The base locale is refused here; removeLocale gets the rewrite flag (true only for the
    // literal boolean) and the clock's time.
    if (locale == state_.project->baseLocale) return Reply::failure("BAD_PARAMS", "The base locale cannot be removed.");
    const JsonValue* rewrite = p.find("rewrite");
    removeLocale(state_, locale, rewrite && rewrite->isBool() && rewrite->asBool(), clock_->nowMs());
    edited();
    return ok();
  });
  // The reply names the catalog version the flush left on disk, which pluralizeKey takes as
  // expectVersion.
  d.on("save.flush", [this](const JsonObject&, Respond respond) {
    leave([this, respond](FlushResult r) {
      JsonObject o;
      o.set("result", flushResultName(r));
      // The catalog the flush left on disk: a write that must not overtake later edits names it.
      o.set("version", static_cast<double>(state_.catalogVersion));
      if (r != FlushResult::Flushed) o.set("reason", unsavedEditsReason(r));
      respond(Reply::success(JsonValue(std::move(o))));
    });
  });
  d.on("session.leave", [this](const JsonObject&, Respond respond) {
    leave([respond](FlushResult r) {
      JsonObject o;
      o.set("result", flushResultName(r));
      if (r != FlushResult::Flushed) o.set("reason", unsavedEditsReason(r));
      respond(Reply::success(JsonValue(std::move(o))));
    });
  });
  // "keep" answers with the save result, "reload" with whether the project was read again; any
  // other resolution is refused.
  d.on("save.resolveConflict", [this](const JsonObject& p, Respond respond) {
    const std::string& how = p.at("resolution").asString();
    if (!state_.saveConflict) return respond(Reply::failed("There is no save conflict to resolve."));
    if (how == "keep") {
      return keepMyEdits([respond](SaveResult r) {
        JsonObject o;
        o.set("result", saveResultName(r));
        respond(Reply::success(JsonValue(std::move(o))));
      });
    }
    if (how == "reload") {
      return reloadFromDisk([respond](bool reloaded) {
        JsonObject o;
        o.set("reloaded", reloaded);
        respond(Reply::success(JsonValue(std::move(o))));
      });
    }
    respond(Reply::failure("BAD_PARAMS", "resolution must be \"keep\" or \"reload\"."));
  });
  // The conflict stays recorded, only closed on the page; status is emitted even when there is
  // none.
  d.onSync("save.dismissConflict", [this](const JsonObject&) {
    if (state_.saveConflict) state_.saveConflict->open = false;
    emitStatus();
    return Reply::success();
  });
  d.on("save.clearLock", [this](const JsonObject&, Respond respond) {
    clearLock([respond](SaveResult r) {
      JsonObject o;
      o.set("result", saveResultName(r));
      respond(Reply::success(JsonValue(std::move(o))));
    });
  });
  d.onSync("save.dismissLockReclaimed", [this](const JsonObject&) {
    state_.lockReclaimed.reset();
    if (commits_) commits_->dismissLockReclaimed();
    emitStatus();
    return Reply::success();
  });
  d.on("issues.summary", [this](const JsonObject&, Respond respond) {
    betweenChecks([this, respond] { respond(Reply::success(issuesSummary())); });
  });
  // Rows share one index space: load issues first, then catalog issues, then stamp issues. start
  // is at least 0 and count at most 1000. With L load issues and C catalog issues, the first stamp
  // issue has row index C and is shown as L + C.
  d.on("issues.rows", [this](const JsonObject& p, Respond respond) {
    const double start = std::max(0.0, p.at("start").asNumber());
    const double count = std::min(std::max(0.0, p.at("count").asNumber()), 1000.0);
    auto answer = [this, start, count, respond] {
      JsonObject o;
      o.set("version", issues_ ? static_cast<double>(issues_->version()) : 0.0);
      JsonArray rows;
      // Load issues come first, then the catalog's issues in check order.
      size_t at = static_cast<size_t>(start);
      const size_t end = at + static_cast<size_t>(count);
      const auto& load = state_.loadIssues;
      for (; at < end && at < load.size(); ++at) {
        JsonObject row;
        row.set("index", static_cast<double>(at));
        setIssueFields(row, load[at]);
        rows.push_back(JsonValue(std::move(row)));
      }
      // Then the source-stamp issues, after every catalog issue.
      std::vector<IssueRow> all;
      if (issues_ && at < end) all = issues_->rows(at - load.size(), end - at);
      const size_t catalogSize = issues_ ? issues_->size() : 0;
      if (stampIssues_) {
        const auto& stampList = stampIssues_->issues;
        size_t first = at + all.size() - load.size();
        for (size_t i = std::max(first, catalogSize); i - catalogSize < stampList.size() && i + load.size() < end; ++i)
          all.push_back(issueRow(stampList[i - catalogSize], i));
      }
      if (at < end)
        for (const IssueRow& r : all) {
          JsonObject row;
          row.set("index", static_cast<double>(r.index + load.size()));
          setIssueFields(row, r.issue);
          row.set("label", r.label);
          row.set("fixAction", r.fixAction);
          row.set("buttonText", r.buttonText ? JsonValue(*r.buttonText) : JsonValue(nullptr));
          if (r.issue.quantity) row.set("quantity", *r.issue.quantity);
          if (r.quantityTag) row.set("quantityTag", *r.quantityTag);
          if (auto fix = rowFixTitle(r.issue)) row.set("fixTitle", *fix);
          rows.push_back(JsonValue(std::move(row)));
        }
      o.set("rows", JsonValue(std::move(rows)));
      respond(Reply::success(JsonValue(std::move(o))));
    };
    betweenChecks(std::move(answer));
  });
  // usage is null until a scan is ready, while sites are listed whenever the scanner holds them
  // for the key.
  d.onSync("usage.key", [this](const JsonObject& p) {
    const std::string& key = p.at("key").asString();
    JsonObject o;
    JsonArray sites;
    const bool ready = scanner_ && scanner_->state().status == "ready";
    o.set("usage", ready ? JsonValue(scanner_->state().keyUsage(key)) : JsonValue(nullptr));
    if (const auto* refs = scanner_ ? scanner_->state().sitesOf(key) : nullptr)
      for (const auto& r : *refs) {
        JsonObject row;
        row.set("file", r.file);
        row.set("line", static_cast<double>(r.line));
        row.set("certainty", std::string(usage::certaintyName(r.certainty)));
        sites.push_back(JsonValue(std::move(row)));
      }
    o.set("sites", JsonValue(std::move(sites)));
    return Reply::success(JsonValue(std::move(o)));
  });
  d.onSync("settings.get", [this](const JsonObject&) {
    JsonObject o;
    o.set("settings", settingsToYaml(settings_));
    o.set("version", static_cast<double>(settingsVersion_));
    o.set("effectiveFormat", state_.format);
    return Reply::success(JsonValue(std::move(o)));
  });
  // Applies changes to the current settings in their YAML form: null removes a setting, an unknown
  // name refuses the request. Each non-null value must survive reading and writing back; a value
  // the reader drops refuses the whole request before anything is applied.
  d.onSync("settings.update", [this, needProject](const JsonObject& p) {
    if (auto r = needProject()) return *r;
    JsonValue merged = settingsToYaml(settings_);
    if (!merged.isObject()) merged = JsonValue(JsonObject{});
    for (const auto& [name, value] : p.at("changes").asObject()) {
      if (!isSettingsKey(name)) return Reply::failure("BAD_PARAMS", "Unknown setting: " + name);
      if (value.isNull())
        merged.asObject().erase(name);
      else
        merged.asObject().set(name, value);
    }
    ProjectSettings next = settingsFromYaml(merged);
    // Values the settings reader drops as invalid must not vanish silently.
    for (const auto& [name, value] : p.at("changes").asObject()) {
      if (value.isNull()) continue;
      const JsonValue back = settingsToYaml(next);
      const JsonValue* kept = back.isObject() ? back.asObject().find(name) : nullptr;
      if (!kept) return Reply::failure("BAD_PARAMS", "Invalid value for the setting " + name + ".");
    }
    // updateSettings decides between a delayed write and a format reload; the reply carries the
    // settings version after it.
    updateSettings(next);
    JsonObject o;
    o.set("version", static_cast<double>(settingsVersion_));
    return Reply::success(JsonValue(std::move(o)));
  });
}

}  // namespace quillet::app
