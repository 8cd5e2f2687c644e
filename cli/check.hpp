#pragma once
// `quillet check FOLDER [--json] [--roundtrip]`: loads a folder as the editor does and reports.
#include <ostream>
#include <string>
#include <vector>

namespace quillet {

// Exit status: 0 loaded without errors, 1 loaded with errors, 2 nothing could be loaded (or bad
// arguments).
int runCheck(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace quillet
