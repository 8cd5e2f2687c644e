#pragma once
// `quillet scan FOLDER [--json] [--key K] [--sites] [--max-source-files N] [--ignore-key P]…
// [--ignore-file P]…`: which keys the project's source code uses. Reads only.
#include <ostream>
#include <string>
#include <vector>

namespace quillet {

// Exit status: 0 nothing unused or undefined, 1 something is, 2 a rejected request, a folder
// without a project, or a scan that refused to judge.
int runScan(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace quillet
