#include "formats/registry.hpp"

#include "formats/apple_strings.hpp"
#include "formats/arb.hpp"

namespace quillet {

const FormatRegistry& formatRegistry() {
  static const FormatRegistry registry = [] {
    FormatRegistry r;
    r.add("arb", std::make_shared<ArbAdapter>(false));
    r.add("arb+escaping", std::make_shared<ArbAdapter>(true));
    r.add("ios-strings", std::make_shared<AppleStringsAdapter>());
    return r;
  }();
  return registry;
}

}  // namespace quillet
