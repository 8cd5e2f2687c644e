/*
 * Keeps the recent-projects list as JSON in one file under the data folder, with free functions
 * that turn each record into a JSON object and back. Every public call takes the mutex and reads
 * the whole file. A change rebuilds the list and writes the file back in one atomic replace,
 * keeping any other top-level fields of the stored object. A missing, unparsable or non-object
 * file reads as an empty object, and a record that cannot be read is skipped instead of failing
 * the whole list.
 */
#include "app/app_store.hpp"

#include <algorithm>
#include <cmath>

namespace quillet::app {

JsonValue recentToJson(const RecentProject& r) {
  JsonObject o;
  o.set("folderPath", r.folderPath);
  o.set("openedAt", r.openedAt);
  o.set("localeCount", r.localeCount);
  o.set("keyCount", r.keyCount);
  // Optional fields are written only when set, so reading the record back leaves them unset.
  if (r.completionPercent) o.set("completionPercent", *r.completionPercent);
  if (r.name) o.set("name", *r.name);
  if (r.format) o.set("format", *r.format);
  return JsonValue(std::move(o));
}

std::optional<RecentProject> recentFromJson(const JsonValue& v) {
  if (!v.isObject()) return std::nullopt;
  const JsonObject& o = v.asObject();
  const JsonValue* folder = o.find("folderPath");
  if (!folder || !folder->isString()) return std::nullopt;
  RecentProject r;
  r.folderPath = folder->asString();
  // A missing, non-numeric or non-finite count or time reads as 0 instead of rejecting the whole
  // record.
  auto number = [&](const char* key) {
    const JsonValue* n = o.find(key);
    return n && n->isNumber() && std::isfinite(n->asNumber()) ? n->asNumber() : 0.0;
  };
  r.openedAt = number("openedAt");
  r.localeCount = number("localeCount");
  r.keyCount = number("keyCount");
  if (const JsonValue* c = o.find("completionPercent"); c && c->isNumber() && std::isfinite(c->asNumber()))
    r.completionPercent = c->asNumber();
  if (const JsonValue* n = o.find("name"); n && n->isString()) r.name = n->asString();
  if (const JsonValue* f = o.find("format"); f && f->isString()) r.format = f->asString();
  return r;
}

AppStore::AppStore(std::string dataDir, const FileSystem& fs) : dataDir_(std::move(dataDir)), fs_(fs) {}

std::string AppStore::filePath() const { return joinPath(dataDir_, kAppStoreFileName); }

JsonObject AppStore::readStore() const {
  auto bytes = fs_.readBytes(filePath());
  // When readBytes yields nothing, the store is empty, and the next write creates the file from
  // scratch.
  if (!bytes) return {};
  try {
    JsonValue v = readJson(*bytes);
    // A parse error or a top-level array or scalar is treated like a missing file, so the next
    // write replaces it.
    if (v.isObject()) return v.asObject();
  } catch (const std::exception&) {
  }
  return {};
}

std::vector<RecentProject> AppStore::storedList(const JsonObject& store) const {
  std::vector<RecentProject> out;
  const JsonValue* list = store.find("recentProjects");
  if (!list || !list->isArray()) return out;
  for (const auto& item : list->asArray())
    if (auto r = recentFromJson(item)) out.push_back(std::move(*r));
  return out;
}

void AppStore::writeList(JsonObject store, const std::vector<RecentProject>& list) {
  JsonArray array;
  for (const auto& r : list) array.push_back(recentToJson(r));
  store.set("recentProjects", JsonValue(std::move(array)));
  // If the data folder cannot be created, the write is dropped silently; the folder is created
  // with owner-only permissions (0700).
  if (!fs_.makeDirs(dataDir_, nullptr, 0700)) return;
  replaceFileAtomically(fs_, filePath(), writeJson(JsonValue(std::move(store))));
}

std::vector<RecentProject> AppStore::recentProjects() const {
  std::lock_guard lock(mutex_);
  auto list = storedList(readStore());
  // stable_sort keeps stored order among records with equal openedAt.
  std::stable_sort(list.begin(), list.end(),
                   [](const RecentProject& a, const RecentProject& b) { return a.openedAt > b.openedAt; });
  return list;
}

void AppStore::addRecent(const RecentProject& record) {
  std::lock_guard lock(mutex_);
  JsonObject store = readStore();
  auto list = storedList(store);
  // For example, with stored folders [A,B,C,D,E], adding C gives [C,A,B,D,E]; adding F gives
  // [F,A,B,C,D,E], and the trim to five drops E.
  std::erase_if(list, [&](const RecentProject& r) { return r.folderPath == record.folderPath; });
  list.insert(list.begin(), record);
  if (list.size() > kMaxRecentProjects) list.resize(kMaxRecentProjects);
  writeList(std::move(store), list);
}

void AppStore::removeRecent(const std::string& folderPath) {
  std::lock_guard lock(mutex_);
  JsonObject store = readStore();
  auto list = storedList(store);
  // When no record matched, nothing is written and the file stays untouched.
  if (std::erase_if(list, [&](const RecentProject& r) { return r.folderPath == folderPath; }) == 0) return;
  writeList(std::move(store), list);
}

bool AppStore::isRecent(const std::string& folderPath) const {
  // Goes through recentProjects, so each call rereads the file under the lock.
  for (const auto& r : recentProjects())
    if (r.folderPath == folderPath) return true;
  return false;
}

}  // namespace quillet::app
