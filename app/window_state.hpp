#pragma once
// ".window-state.json" in the configuration folder: each window's size, position and
// maximized/fullscreen state under its label, restored when a window with that label is created.
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/fs.hpp"

namespace quillet::app {

inline constexpr const char* kWindowStateFileName = ".window-state.json";

struct WindowGeometry {
  int width = 0;
  int height = 0;
  std::optional<int> x;
  std::optional<int> y;
  bool maximized = false;
  bool fullscreen = false;
  bool operator==(const WindowGeometry&) const = default;
};

class WindowStateStore {
 public:
  WindowStateStore(std::string configDir, const FileSystem& fs = realFileSystem());
  // Reads the file; an unreadable or malformed file, or a bad entry, is ignored.
  void load();
  std::optional<WindowGeometry> get(const std::string& label) const;
  void set(const std::string& label, const WindowGeometry& geometry);
  // Writes the file when something changed since the last write. Failures are ignored.
  void save();
  std::string filePath() const;

 private:
  std::string configDir_;
  const FileSystem& fs_;
  mutable std::mutex mutex_;
  std::map<std::string, WindowGeometry> windows_;
  bool dirty_ = false;
};

}  // namespace quillet::app
