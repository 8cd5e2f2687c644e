#pragma once
// `quillet set FOLDER --locale L --key K --value V [--form Q] [--json]`: changes one translation
// through the editor's own catalog operation and saves it as the editor does (verified, planned,
// spliced into the file's own text, committed under the save lock), then prints what it wrote.
#include <ostream>
#include <string>
#include <vector>

#include "checks/verify.hpp"

namespace quillet {

// Exit status: 0 written, 1 refused (the reason is printed), 2 nothing could be loaded (or bad
// arguments). `check` is the catalog check the save gate runs on the edited project; without one
// the gate refuses only what would not be written exactly as planned.
int runSet(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const CatalogCheck& check = {});

}  // namespace quillet
