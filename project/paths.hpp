#pragma once
// Path-safety checks shared by every walk, read and write of a project, and the per-load folder
// listing cache. No function here follows a symbolic link.
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.hpp"

namespace quillet {

// Lists folders through a FileSystem, remembering every successful listing for the rest of one
// load (a failed listing is not remembered, so a retry lists again). Safe to share between threads:
// a thread asking for a folder another thread is listing waits for that answer.
class ListingCache {
 public:
  explicit ListingCache(const FileSystem& fs) : fs_(fs) {}
  std::optional<std::vector<DirEntry>> list(const std::string& dir) const;
  const FileSystem& fs() const { return fs_; }

 private:
  const FileSystem& fs_;
  mutable std::mutex mutex_;
  mutable std::map<std::string, std::vector<DirEntry>, std::less<>> cache_;
  mutable std::map<std::string, std::shared_future<std::optional<std::vector<DirEntry>>>, std::less<>> pending_;
};

enum class PathState { Real, Absent, Unreadable, Symlinked, WrongType };
std::string_view pathStateName(PathState state);  // "real", "absent", …

// Walks `relPath` from `root` segment by segment through the listings (see the loader's rules on
// folded matches: NFC, lower case, trailing dots and spaces removed).
PathState checkPathStrict(const ListingCache& listing, const std::string& root, const std::string& relPath);
// True when `absPath` is `root` or lies under it with no symbolic link on the way (lenient walk).
bool checkConfined(const ListingCache& listing, const std::string& root, const std::string& absPath);
// The non-empty segments of a "/"-separated path.
std::vector<std::string_view> pathSegments(std::string_view path);
// False for "", absolute paths, backslash starts, drive prefixes and ".." segments.
bool isSafeRelativePath(std::string_view path);
// The folded form used for name comparison: NFC, lower case, trailing dots and spaces removed.
std::string foldPathSegment(std::string_view segment);

// Unicode normalisation (ICU).
std::string nfc(std::string_view s);
std::string nfd(std::string_view s);
// A stable locale-aware comparison (ICU root collator, ties broken by code units); < 0, 0, > 0.
int localeCompare(std::string_view a, std::string_view b);

}  // namespace quillet
