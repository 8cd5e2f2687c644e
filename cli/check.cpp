#include "cli/check.hpp"

namespace quillet {

int runCheck(const std::vector<std::string>&, std::ostream&, std::ostream& err) {
  err << "quillet check: not built yet\n";
  return 2;
}

}  // namespace quillet
