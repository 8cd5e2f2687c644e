#pragma once
// Folder watching. Each folder is watched on its own (not recursively); events are gathered and
// delivered together once no new event arrived for the debounce time. Delivery happens on the
// thread that runs the GLib main context the watcher was created on.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillet {

struct WatchEvent {
  std::string path;  // absolute path of the file the event is about
  std::string type;  // "create", "modify", "remove", "rename", "attrib" or "any"
};

using WatchCallback = std::function<void(const std::vector<WatchEvent>&)>;

class FolderWatch {
 public:
  virtual ~FolderWatch() = default;  // stops watching; no callback runs afterwards
};

class Watcher {
 public:
  virtual ~Watcher() = default;
  // Folders that cannot be watched are skipped.
  virtual std::unique_ptr<FolderWatch> watch(const std::vector<std::string>& folders, int debounceMs,
                                             WatchCallback onEvents) = 0;
};

// GIO file monitors on the thread-default main context.
std::unique_ptr<Watcher> makeGioWatcher();

}  // namespace quillet
