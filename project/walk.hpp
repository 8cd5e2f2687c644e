#pragma once
// Small listing helpers shared by detection and the origin walks (not part of the public API).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/paths.hpp"

namespace quillet::walk {

// A sub-folder a walk may enter: a real folder, not "."-prefixed, not an excluded name.
bool enterable(const DirEntry& entry);
// The folder's entries without symbolic links; empty when it cannot be listed.
std::vector<DirEntry> listNoLinks(const ListingCache& listing, const std::string& dir);
// True when `dir` lists `name` as a plain file (not a folder, not a link).
bool holdsPlainFile(const ListingCache& listing, const std::string& dir, std::string_view name);
// `path` relative to `root`; nothing for the root itself.
std::optional<std::string> relativeTo(const std::string& root, const std::string& path);
// "Localizable.strings" when the .lproj folder holds it, else its first ".strings" file, else "".
std::string firstStringsFile(const ListingCache& listing, const std::string& lproj);

}  // namespace quillet::walk
