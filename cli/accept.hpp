#pragma once
// `quillet accept FOLDER --all` stamps every translation that has no stamp against today's base
// text (creating .quillet/source-stamps.json when there is none); `quillet accept FOLDER --key K
// [--locale L]` confirms the translations of one key (in one locale) as they are now. The stamps
// file is written through the staged, locked commit, as the editor writes it.
#include <ostream>
#include <string>
#include <vector>

namespace quillet {

// Exit status: 0 written (or nothing to stamp), 1 refused (the project did not load completely,
// the stamps file cannot be used, no such cell, or the write failed), 2 bad arguments or nothing
// could be loaded.
int runAccept(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace quillet
