#include "app/editor_session.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "project/detect.hpp"
#include "platform/tools.hpp"
#include "project/paths.hpp"

namespace quillet::app {

namespace {

double nowMs() {
  using namespace std::chrono;
  return static_cast<double>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

std::string randomId() {
  std::random_device rd;
  std::uniform_int_distribution<int> hex(0, 15);
  std::string id;
  for (int i = 0; i < 32; ++i) id += "0123456789abcdef"[hex(rd)];
  return id;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

JsonValue optText(const std::optional<std::string>& s) { return s ? JsonValue(*s) : JsonValue(nullptr); }

bool isFolder(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

}  // namespace

std::string_view openSourceName(OpenSource source) {
  switch (source) {
    case OpenSource::Picker: return "picker";
    case OpenSource::Recent: return "recent";
    case OpenSource::DragDrop: return "drag_drop";
    case OpenSource::CommandLine: return "command_line";
  }
  return "picker";
}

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
  return JsonValue(std::move(o));
}

JsonValue projectSummary(const OpenedProject& opened, const std::string& root) {
  const LoadResult& load = opened.load;
  JsonObject o;
  o.set("folderName", baseName(root));
  o.set("folderPath", root);
  o.set("name", optText(load.settings.name));
  o.set("format", optText(load.effectiveFormat));
  o.set("projectType", optText(load.detectedProjectType));
  JsonArray locales;
  if (load.project) {
    const Project& p = *load.project;
    o.set("baseLocale", p.baseLocale);
    for (auto&& [locale, file] : p.files) {
      JsonObject row;
      row.set("locale", locale);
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

std::string normaliseFolder(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  if (ec) p = path;
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::optional<std::string> dropTarget(const std::vector<std::string>& paths) {
  if (paths.empty() || paths.front().empty()) return std::nullopt;
  const std::string& first = paths.front();
  std::error_code ec;
  auto status = std::filesystem::status(first, ec);
  if (ec || status.type() == std::filesystem::file_type::not_found) return normaliseFolder(first);
  if (status.type() == std::filesystem::file_type::directory) return normaliseFolder(first);
  return normaliseFolder(parentPath(normaliseFolder(first)));
}

EditorSession::EditorSession(std::string label, AppStore& store, SessionHost& host, const FileSystem& fs)
    : label_(std::move(label)),
      sessionId_(randomId()),
      store_(store),
      host_(host),
      fs_(fs),
      alive_(std::make_shared<bool>(true)) {}

EditorSession::~EditorSession() { *alive_ = false; }

void EditorSession::open(const std::string& folder, OpenSource source) {
  const uint64_t generation = ++generation_;
  const std::string root = normaliseFolder(folder);
  offerRoot_.reset();
  offerType_.reset();
  error_.reset();
  phase_ = Phase::Loading;
  JsonObject loading;
  loading.set("folderName", baseName(root));
  loading.set("source", std::string(openSourceName(source)));
  host_.emit("project.loading", JsonValue(std::move(loading)));

  std::weak_ptr<bool> alive = alive_;
  auto post = host_.poster();
  const FileSystem* fs = &fs_;
  // A path that is not a folder fails like an unreadable one: opening it would only report
  // confusing "no files" errors.
  if (!isFolder(root)) {
    post([this, alive, generation, root, source] {
      auto a = alive.lock();
      if (!a || !*a) return;
      finishOpen(generation, root, source, std::nullopt, true);
    });
    return;
  }
  // `this` is touched only on the main thread, after `alive` says the session still exists.
  std::thread([this, alive, post, fs, generation, root, source] {
    std::optional<OpenedProject> opened;
    bool threw = false;
    try {
      opened = openProject(root, *fs);
    } catch (...) {
      threw = true;
    }
    post([this, alive, generation, root, source, opened = std::move(opened), threw]() mutable {
      auto a = alive.lock();
      if (!a || !*a) return;
      finishOpen(generation, root, source, std::move(opened), threw);
    });
  }).detach();
}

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
    opened_ = std::move(opened);
    root_ = root;
    phase_ = Phase::Project;
    error_.reset();
    const Project& p = *opened_->load.project;
    RecentProject record;
    record.folderPath = root;
    record.openedAt = nowMs();
    record.localeCount = static_cast<double>(p.files.size());
    record.keyCount = static_cast<double>(p.allKeys.size());
    record.name = opened_->load.settings.name;
    record.format = opened_->load.effectiveFormat;
    store_.addRecent(record);
    host_.emit("project.opened", projectSummary(*opened_, root_));
    return;
  }
  if (source == OpenSource::Recent) {
    error.notFound = true;
    failOpen(std::move(error));
    return;
  }
  const LoadResult& load = opened->load;
  const ProjectTypeProfile* profile =
      load.detectedProjectType ? projectTypeProfile(*load.detectedProjectType) : nullptr;
  if (profile) {
    // The page explains the detected type, then offers the folder choice at once.
    error.detectedProjectType = DetectedType{profile->type, profile->label, profile->failureHint};
    error.offerChooseFolder = true;
  } else {
    error.message = load.errors.empty() ? "Failed to load project" : load.errors.front().message;
    std::string folded = lower(error.message);
    error.offerChooseFolder = folded.find("no localization files found") != std::string::npos ||
                              folded.find("no .arb files found") != std::string::npos;
  }
  if (error.offerChooseFolder) {
    offerRoot_ = root;
    offerType_ = error.detectedProjectType;
    offerSource_ = source;
  }
  failOpen(std::move(error));
}

void EditorSession::failOpen(OpenError error) {
  // A failed open leaves an open project as it was.
  phase_ = opened_ ? Phase::Project : Phase::Welcome;
  error_ = error;
  host_.emit("project.openFailed", openErrorToJson(error));
}

void EditorSession::openDropped(const std::vector<std::string>& paths) {
  if (auto target = dropTarget(paths)) open(*target, OpenSource::DragDrop);
}

void EditorSession::close() {
  ++generation_;
  opened_.reset();
  root_.clear();
  error_.reset();
  offerRoot_.reset();
  offerType_.reset();
  phase_ = Phase::Welcome;
  host_.emit("project.closed", nullptr);
}

JsonValue EditorSession::stateJson() const {
  JsonObject o;
  o.set("phase", phase_ == Phase::Welcome ? "welcome" : phase_ == Phase::Loading ? "loading" : "project");
  o.set("project", opened_ ? projectSummary(*opened_, root_) : JsonValue(nullptr));
  o.set("error", error_ ? openErrorToJson(*error_) : JsonValue(nullptr));
  return JsonValue(std::move(o));
}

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
      v.asObject().set("exists", isFolder(r.folderPath));
      list.push_back(std::move(v));
    }
    return Reply::success(JsonValue(std::move(list)));
  });
  d.onSync("recent.remove", [this](const JsonObject& p) {
    store_.removeRecent(p.at("folderPath").asString());
    return Reply::success();
  });
  d.on("project.pickFolder", [this](const JsonObject&, Respond respond) {
    std::weak_ptr<bool> alive = alive_;
    host_.pickFolder(std::nullopt, [this, alive, respond](std::optional<std::string> picked) {
      auto a = alive.lock();
      if (a && *a && picked) open(*picked, OpenSource::Picker);
      JsonObject result;
      result.set("picked", picked.has_value());
      respond(Reply::success(JsonValue(std::move(result))));
    });
  });
  d.onSync("project.openRecent", [this](const JsonObject& p) {
    const std::string& folder = p.at("folderPath").asString();
    if (!store_.isRecent(folder)) return Reply::failed(kNotRecent);
    open(folder, OpenSource::Recent);
    JsonObject result;
    result.set("started", true);
    return Reply::success(JsonValue(std::move(result)));
  });
  d.onSync("project.close", [this](const JsonObject&) {
    close();
    return Reply::success();
  });
  d.on("project.chooseLocalizationFolder",
       [this](const JsonObject&, Respond respond) { chooseLocalizationFolder(std::move(respond)); });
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
}

}  // namespace quillet::app
