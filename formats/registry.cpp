#include "formats/registry.hpp"

#include "formats/android.hpp"
#include "formats/arb.hpp"

namespace quillet {

const FormatRegistry& formatRegistry() {
  static const FormatRegistry registry = [] {
    FormatRegistry r;
    r.add("arb", std::make_shared<ArbAdapter>(false));
    r.add("arb+escaping", std::make_shared<ArbAdapter>(true));
    r.add("android-xml", std::make_shared<AndroidAdapter>());
    return r;
  }();
  return registry;
}

}  // namespace quillet
