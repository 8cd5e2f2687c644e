#pragma once
// "app-store.json" in the application data folder: the recent-projects list. Every failure is
// swallowed; the list simply stays as it was.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "platform/fs.hpp"

namespace quillet::app {

inline constexpr const char* kAppStoreFileName = "app-store.json";
inline constexpr size_t kMaxRecentProjects = 5;

struct RecentProject {
  std::string folderPath;
  double openedAt = 0;  // milliseconds since the Unix epoch
  double localeCount = 0;
  double keyCount = 0;
  // Nothing until the project's completion is known; the welcome screen then leaves it out.
  std::optional<double> completionPercent;
  std::optional<std::string> name;
  std::optional<std::string> format;
  bool operator==(const RecentProject&) const = default;
};

JsonValue recentToJson(const RecentProject& r);
// Nothing when the value is not a usable record (no folderPath text).
std::optional<RecentProject> recentFromJson(const JsonValue& v);

class AppStore {
 public:
  // `dataDir` is the application data folder; it is created on the first write.
  AppStore(std::string dataDir, const FileSystem& fs = realFileSystem());

  // Newest first; anything unreadable reads as empty.
  std::vector<RecentProject> recentProjects() const;
  // Puts the record first, drops older records of the same folder, keeps the first five.
  void addRecent(const RecentProject& record);
  void removeRecent(const std::string& folderPath);
  bool isRecent(const std::string& folderPath) const;

  std::string filePath() const;

 private:
  JsonObject readStore() const;
  // The stored list in stored order (records that cannot be read are left out).
  std::vector<RecentProject> storedList(const JsonObject& store) const;
  void writeList(JsonObject store, const std::vector<RecentProject>& list);

  std::string dataDir_;
  const FileSystem& fs_;
  mutable std::mutex mutex_;
};

}  // namespace quillet::app
