/*
 * Keeps each window's geometry in a map keyed by label, behind one mutex that every public method
 * takes. load() rebuilds the map from the JSON file. set() changes an entry and raises a dirty
 * flag only when the value really differs. save() writes the whole map back only while that flag
 * is up, and lowers it once the file has been replaced.
 */
#include "app/window_state.hpp"

#include <cmath>

#include "core/json.hpp"

namespace quillet::app {

namespace {

std::optional<int> intMember(const JsonObject& o, const char* key) {
  const JsonValue* v = o.find(key);
  if (!v || !v->isNumber() || !std::isfinite(v->asNumber())) return std::nullopt;
  double d = v->asNumber();
  if (d < -1e6 || d > 1e6) return std::nullopt;
  return static_cast<int>(std::lround(d));
}

}  // namespace

WindowStateStore::WindowStateStore(std::string configDir, const FileSystem& fs)
    : configDir_(std::move(configDir)), fs_(fs) {}

std::string WindowStateStore::filePath() const { return joinPath(configDir_, kWindowStateFileName); }

void WindowStateStore::load() {
  std::lock_guard lock(mutex_);
  // Clearing first means a missing or unreadable file leaves an empty store with dirty_ false,
  // which a following save() does not write.
  windows_.clear();
  dirty_ = false;
  auto bytes = fs_.readBytes(filePath());
  if (!bytes) return;
  JsonValue root;
  try {
    root = readJson(*bytes);
  } catch (const std::exception&) {
    return;
  }
  if (!root.isObject()) return;
  for (auto&& [label, value] : root.asObject()) {
    if (!value.isObject()) continue;
    const JsonObject& o = value.asObject();
    auto w = intMember(o, "width");
    auto h = intMember(o, "height");
    // An entry is kept only with a positive width and height; x and y may be absent and then stay
    // empty.
    if (!w || !h || *w <= 0 || *h <= 0) continue;
    WindowGeometry g;
    g.width = *w;
    g.height = *h;
    g.x = intMember(o, "x");
    g.y = intMember(o, "y");
    // An absent member keeps the default false.
    if (const JsonValue* m = o.find("maximized")) g.maximized = m->isTrue();
    if (const JsonValue* f = o.find("fullscreen")) g.fullscreen = f->isTrue();
    windows_[label] = g;
  }
}

std::optional<WindowGeometry> WindowStateStore::get(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

void WindowStateStore::set(const std::string& label, const WindowGeometry& geometry) {
  std::lock_guard lock(mutex_);
  // operator[] inserts a default geometry for a new label, so a new label set to exactly that
  // default is stored but does not raise dirty_.
  auto& slot = windows_[label];
  if (slot == geometry) return;
  slot = geometry;
  dirty_ = true;
}

void WindowStateStore::save() {
  std::lock_guard lock(mutex_);
  if (!dirty_) return;
  JsonObject root;
  for (const auto& [label, g] : windows_) {
    JsonObject o;
    o.set("width", g.width);
    o.set("height", g.height);
    if (g.x) o.set("x", *g.x);
    if (g.y) o.set("y", *g.y);
    o.set("maximized", g.maximized);
    o.set("fullscreen", g.fullscreen);
    root.set(label, JsonValue(std::move(o)));
  }
  // A failed directory creation or file replacement leaves dirty_ set, so the next save() tries
  // again.
  if (!fs_.makeDirs(configDir_, nullptr, 0700)) return;
  if (replaceFileAtomically(fs_, filePath(), writeJson(JsonValue(std::move(root))))) dirty_ = false;
}

}  // namespace quillet::app
