#pragma once
// The FOLDER argument every headless command takes.
#include <optional>
#include <ostream>
#include <string>

namespace quillet {

// The folder as an absolute, normalised path without a trailing "/"; nothing (after telling
// `err`, as "quillet {command}: …") when it does not exist or is not a folder.
std::optional<std::string> commandFolder(const std::string& command, const std::string& folder, std::ostream& err);

}  // namespace quillet
