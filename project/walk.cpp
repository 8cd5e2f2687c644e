/*
 * Listing helpers that keep directory walks away from symbolic links and from hidden or excluded
 * folders. Each one lists through the shared ListingCache and treats a folder that cannot be
 * listed as empty.
 */
#include "project/walk.hpp"

#include "core/text.hpp"
#include "project/detect.hpp"

namespace quillet::walk {

bool enterable(const DirEntry& e) {
  return e.isDirectory && !e.isSymlink && !e.name.empty() && e.name[0] != '.' && !isExcludedFolderName(e.name);
}

std::vector<DirEntry> listNoLinks(const ListingCache& listing, const std::string& dir) {
  std::vector<DirEntry> out;
  auto entries = listing.list(dir);
  if (!entries) return out;
  for (DirEntry& e : *entries)
    if (!e.isSymlink) out.push_back(std::move(e));
  return out;
}

bool holdsPlainFile(const ListingCache& listing, const std::string& dir, std::string_view name) {
  auto entries = listing.list(dir);
  if (!entries) return false;
  for (const DirEntry& e : *entries)
    if (e.name == name) return !e.isSymlink && !e.isDirectory;
  return false;
}

std::optional<std::string> relativeTo(const std::string& root, const std::string& path) {
  if (path == root) return std::nullopt;
  return relativePath(root, path);
}

std::string firstStringsFile(const ListingCache& listing, const std::string& lproj) {
  std::string first;
  // Only non-link files count. "Localizable.strings" wins wherever it appears in the listing;
  // otherwise the first ".strings" file in listing order is used.
  for (const DirEntry& e : listNoLinks(listing, lproj)) {
    if (e.isDirectory) continue;
    if (e.name == "Localizable.strings") return e.name;
    if (first.empty() && endsWith(e.name, ".strings")) first = e.name;
  }
  return first;
}

}  // namespace quillet::walk
