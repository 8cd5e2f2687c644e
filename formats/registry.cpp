#include "formats/registry.hpp"

#include "formats/arb.hpp"

namespace quillet {

const FormatRegistry& formatRegistry() {
  static const FormatRegistry registry = [] {
    FormatRegistry r;
    r.add("arb", std::make_shared<ArbAdapter>(false));
    r.add("arb+escaping", std::make_shared<ArbAdapter>(true));
    return r;
  }();
  return registry;
}

}  // namespace quillet
