#pragma once
// Picks up outside edits to the open project's locale files: watches their folders, recognises
// the program's own writes by their last-known text, and replaces a locale's file in the catalog
// when it changed on disk and the user has no unsaved edits in it.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/model.hpp"
#include "platform/fs.hpp"
#include "platform/watcher.hpp"
#include "project/loader.hpp"
#include "project/sidecar.hpp"

namespace quillet {

struct ExternalChangeHooks {
  // A cell of that locale is being edited (multi-locale formats ask with "" for any locale).
  std::function<bool(const std::string& locale)> editing;
  std::function<bool(const std::string& locale)> hasUnsavedEdits;
  // The catalog changed; the locales whose files were replaced.
  std::function<void(const std::vector<std::string>& locales)> reloaded;
  std::function<void(const std::string& line)> log;
};

class ProjectWatcher {
 public:
  static constexpr int kDebounceMs = 100;

  explicit ProjectWatcher(const FileSystem& fs, Watcher* watcher = nullptr) : fs_(fs), watcher_(watcher) {}

  // Starts watching (a previous watch stops). The pointers must outlive the watch; `sidecar` may be
  // null when the project has none.
  void start(Project* project, LastKnownTexts* texts, const SidecarState* sidecar, std::string format,
             ExternalChangeHooks hooks);
  void stop();
  // Handles a batch of events (the watcher's callback; tests call it directly).
  void handle(const std::vector<WatchEvent>& events);
  // Editing ended: handles the paths deferred while a cell was being edited.
  void editingEnded();

  // The distinct existing parent folders of every locale file; the root when none exists.
  static std::vector<std::string> watchedFolders(const Project& project, const FileSystem& fs);

 private:
  void handlePath(const std::string& path);
  bool reloadSingle(const std::string& path);
  bool reloadCatalog(const std::string& path);
  void logFailure(const std::string& path, const std::string& message);
  std::optional<std::string> readOrLog(const std::string& abs, const std::string& eventPath);

  const FileSystem& fs_;
  Watcher* watcher_;
  std::unique_ptr<FolderWatch> watch_;
  Project* project_ = nullptr;
  LastKnownTexts* texts_ = nullptr;
  const SidecarState* sidecar_ = nullptr;
  std::string format_;
  ExternalChangeHooks hooks_;
  std::vector<std::string> deferred_;
};

}  // namespace quillet
