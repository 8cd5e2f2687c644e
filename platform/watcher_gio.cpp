#include <gio/gio.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/watcher.hpp"

namespace quillet {
namespace {

// Everything a watch needs while events arrive. Shared so that a callback that drops its own
// FolderWatch does not pull the state out from under the running delivery.
struct WatchState : std::enable_shared_from_this<WatchState> {
  GMainContext* context = nullptr;
  int debounceMs = 0;
  WatchCallback onEvents;
  std::vector<std::pair<GFileMonitor*, gulong>> monitors;
  GSource* timer = nullptr;
  std::vector<WatchEvent> pending;
  std::set<std::pair<std::string, std::string>> seen;  // path + type already in `pending`
  bool stopped = false;

  ~WatchState() { stop(); }

  void stop() {
    stopped = true;
    for (auto& [monitor, handler] : monitors) {
      g_signal_handler_disconnect(monitor, handler);
      g_file_monitor_cancel(monitor);
      g_object_unref(monitor);
    }
    monitors.clear();
    dropTimer();
    pending.clear();
    seen.clear();
    if (context) {
      g_main_context_unref(context);
      context = nullptr;
    }
  }

  void dropTimer() {
    if (!timer) return;
    g_source_destroy(timer);
    g_source_unref(timer);
    timer = nullptr;
  }

  void add(GFile* file, const char* type) {
    if (!file) return;
    char* raw = g_file_get_path(file);
    if (!raw) return;
    std::string path(raw);
    g_free(raw);
    if (seen.emplace(path, type).second) pending.push_back({std::move(path), type});
  }

  // Every event pushes delivery back, so a burst of writes arrives as one batch.
  void restartTimer() {
    dropTimer();
    timer = g_timeout_source_new(static_cast<guint>(debounceMs > 0 ? debounceMs : 0));
    g_source_set_callback(timer, &WatchState::onTimer, this, nullptr);
    g_source_attach(timer, context);
  }

  static gboolean onTimer(gpointer data) {
    auto* self = static_cast<WatchState*>(data);
    // The source is finishing; GLib keeps its own reference until dispatch ends.
    g_source_unref(self->timer);
    self->timer = nullptr;
    if (self->stopped || self->pending.empty()) return G_SOURCE_REMOVE;
    auto keep = self->shared_from_this();
    std::vector<WatchEvent> batch;
    batch.swap(self->pending);
    self->seen.clear();
    // Copied: the callback may destroy the watch and with it the stored function.
    WatchCallback deliver = self->onEvents;
    if (deliver) deliver(batch);
    return G_SOURCE_REMOVE;
  }

  static void onChanged(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event, gpointer data) {
    auto* self = static_cast<WatchState*>(data);
    if (self->stopped) return;
    switch (event) {
      case G_FILE_MONITOR_EVENT_CHANGED:
      case G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT:
        self->add(file, "modify");
        break;
      case G_FILE_MONITOR_EVENT_CREATED:
        self->add(file, "create");
        break;
      case G_FILE_MONITOR_EVENT_DELETED:
      case G_FILE_MONITOR_EVENT_MOVED_OUT:
        self->add(file, "remove");
        break;
      case G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED:
        self->add(file, "attrib");
        break;
      case G_FILE_MONITOR_EVENT_RENAMED:
        // The old name is gone; the new one now holds the content.
        self->add(file, "remove");
        self->add(other, "rename");
        break;
      case G_FILE_MONITOR_EVENT_MOVED_IN:
        self->add(file, "rename");
        break;
      default:
        return;  // mount events say nothing about file contents
    }
    self->restartTimer();
  }
};

class GioFolderWatch final : public FolderWatch {
 public:
  explicit GioFolderWatch(std::shared_ptr<WatchState> state) : state_(std::move(state)) {}
  ~GioFolderWatch() override { state_->stop(); }

 private:
  std::shared_ptr<WatchState> state_;
};

class GioWatcher final : public Watcher {
 public:
  std::unique_ptr<FolderWatch> watch(const std::vector<std::string>& folders, int debounceMs,
                                     WatchCallback onEvents) override {
    auto state = std::make_shared<WatchState>();
    state->context = g_main_context_ref_thread_default();
    state->debounceMs = debounceMs;
    state->onEvents = std::move(onEvents);
    std::set<std::string> done;
    for (const auto& folder : folders) {
      if (!done.insert(folder).second) continue;
      GFile* dir = g_file_new_for_path(folder.c_str());
      // A missing folder would be watched for its creation; we only want existing folders.
      if (g_file_query_file_type(dir, G_FILE_QUERY_INFO_NONE, nullptr) != G_FILE_TYPE_DIRECTORY) {
        g_object_unref(dir);
        continue;
      }
      GFileMonitor* monitor = g_file_monitor_directory(dir, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
      g_object_unref(dir);
      if (!monitor) continue;
      gulong handler = g_signal_connect(monitor, "changed", G_CALLBACK(&WatchState::onChanged), state.get());
      state->monitors.emplace_back(monitor, handler);
    }
    return std::make_unique<GioFolderWatch>(std::move(state));
  }
};

}  // namespace

std::unique_ptr<Watcher> makeGioWatcher() { return std::make_unique<GioWatcher>(); }

}  // namespace quillet
