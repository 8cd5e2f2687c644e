/*
 * Builds, on first use, one shared table of format adapters keyed by format name. The ARB and
 * i18next formats each get two entries, one built with false and one with true.
 */
#include "formats/registry.hpp"

#include "formats/android.hpp"
#include "formats/apple_strings.hpp"
#include "formats/arb.hpp"
#include "formats/i18next.hpp"
#include "formats/string_catalog.hpp"

namespace quillet {

const FormatRegistry& formatRegistry() {
  // The initialising lambda runs only once, so every call gets the same filled table.
  static const FormatRegistry registry = [] {
    FormatRegistry r;
    r.add("arb", std::make_shared<ArbAdapter>(false));
    r.add("arb+escaping", std::make_shared<ArbAdapter>(true));
    r.add("i18next-json", std::make_shared<I18nextAdapter>(false));
    r.add("i18next-json+dialect", std::make_shared<I18nextAdapter>(true));
    r.add("android-xml", std::make_shared<AndroidAdapter>());
    r.add("ios-strings", std::make_shared<AppleStringsAdapter>());
    r.add("xcstrings", std::make_shared<StringCatalogAdapter>());
    return r;
  }();
  return registry;
}

}  // namespace quillet
