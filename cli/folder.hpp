#pragma once
// The FOLDER argument every headless command takes.
#include <optional>
#include <ostream>
#include <string>

namespace quillet {

// An argument that is not a known option: the folder when it is the first one. False (after telling
// `err`, with the usage) for an unknown option or a second folder.
bool takeFolderArgument(const std::string& command, const std::string& arg, std::optional<std::string>& folder,
                        const char* usage, std::ostream& err);
// The folder as an absolute, normalised path without a trailing "/"; nothing (after telling
// `err`, as "quillet {command}: …") when none was given, or it does not exist or is not a folder.
std::optional<std::string> commandFolder(const std::string& command, const std::optional<std::string>& folder,
                                         const char* usage, std::ostream& err);

}  // namespace quillet
