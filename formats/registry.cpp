#include "formats/registry.hpp"

namespace quillet {

const FormatRegistry& formatRegistry() {
  static const FormatRegistry registry = [] {
    FormatRegistry r;
    return r;
  }();
  return registry;
}

}  // namespace quillet
