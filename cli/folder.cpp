#include "cli/folder.hpp"

#include <filesystem>

#include "platform/fs.hpp"

namespace quillet {

std::optional<std::string> commandFolder(const std::string& command, const std::string& folder, std::ostream& err) {
  std::error_code ec;
  std::string root = std::filesystem::absolute(folder, ec).lexically_normal().string();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  FileKind kind = realFileSystem().kind(root);
  if (kind == FileKind::Missing) {
    err << "quillet " << command << ": \"" << folder << "\" does not exist\n";
    return std::nullopt;
  }
  if (kind != FileKind::Directory && kind != FileKind::Symlink) {
    err << "quillet " << command << ": \"" << folder << "\" is not a folder\n";
    return std::nullopt;
  }
  return root;
}

}  // namespace quillet
