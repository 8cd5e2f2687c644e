#pragma once
// `quillet check FOLDER [--json] [--roundtrip] [--fail-on error|warning] [--fix]`: loads a folder as
// the editor does and reports what it found and the issues of the catalog check;
// `quillet init FOLDER`: writes the quillet.yaml detection would write.
#include <ostream>
#include <string>
#include <vector>

namespace quillet {

// Exit status: 0 loaded without errors, 1 loaded with errors, 2 nothing could be loaded (or bad
// arguments). With --fail-on, an issue of that severity or worse also gives 1.
int runCheck(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// 0 written; 1 not written (a quillet.yaml exists, nothing was found, or the write failed); 2 bad
// arguments or no such folder.
int runInit(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace quillet
