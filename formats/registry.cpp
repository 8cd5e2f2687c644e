#include "formats/registry.hpp"

#include "formats/arb.hpp"
#include "formats/string_catalog.hpp"

namespace quillet {

const FormatRegistry& formatRegistry() {
  static const FormatRegistry registry = [] {
    FormatRegistry r;
    r.add("arb", std::make_shared<ArbAdapter>(false));
    r.add("arb+escaping", std::make_shared<ArbAdapter>(true));
    r.add("xcstrings", std::make_shared<StringCatalogAdapter>());
    return r;
  }();
  return registry;
}

}  // namespace quillet
