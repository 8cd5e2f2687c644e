/*
 * Parses and resolves the FOLDER argument shared by the headless commands. takeFolderArgument
 * takes one positional argument while a command loops over its arguments. commandFolder then turns
 * it into a checked absolute path, telling `err` about each refusal.
 */
#include "cli/folder.hpp"

#include <filesystem>

#include "platform/fs.hpp"

namespace quillet {

bool takeFolderArgument(const std::string& command, const std::string& arg, std::optional<std::string>& folder,
                        const char* usage, std::ostream& err) {
  // Only arguments the command did not recognise reach here, so anything starting with "-" counts
  // as an unknown option; an empty argument passes this test and becomes the folder.
  if (!arg.empty() && arg[0] == '-') {
    err << "quillet " << command << ": unknown option \"" << arg << "\"\n" << usage;
    return false;
  }
  if (folder) {
    err << "quillet " << command << ": give one folder\n" << usage;
    return false;
  }
  folder = arg;
  return true;
}

std::optional<std::string> commandFolder(const std::string& command, const std::optional<std::string>& given,
                                         const char* usage, std::ostream& err) {
  if (!given) {
    err << usage;
    return std::nullopt;
  }
  const std::string& folder = *given;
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
