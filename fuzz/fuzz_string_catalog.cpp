// parseMultiLocale → serializeMultiLocale → parseMultiLocale must be stable: the second write equals
// the first, and every text and attribute the reader accepted comes back, except the state of a
// plural unit that had no value (the model has no form for it, so it is not written).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "formats/registry.hpp"

namespace {

quillet::OrderedMap<quillet::KeyMetadata> withoutStatesOfMissingForms(const quillet::LocaleFile& file) {
  quillet::OrderedMap<quillet::KeyMetadata> metadata = file.metadata;
  for (auto&& [key, meta] : metadata) {
    quillet::JsonValue* states = meta.find("x-xcstrings-plural-state");
    const quillet::PluralForms* forms = file.plurals ? file.plurals->find(key) : nullptr;
    if (!states || !states->isObject() || !forms) continue;
    quillet::JsonObject kept;
    for (auto&& [category, state] : states->asObject())
      if (forms->contains(category)) kept.set(category, state);
    *states = quillet::JsonValue(std::move(kept));
  }
  return metadata;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  const auto& catalog = quillet::formatRegistry().adapterFor("xcstrings");
  quillet::LocaleFileMap first;
  try {
    first = catalog.parseMultiLocale(text, "Localizable.xcstrings");
  } catch (const quillet::FormatError&) {
    return 0;
  }
  for (bool review : {false, true}) {
    quillet::MultiLocaleSerializeOptions options;
    options.reviewOnSourceEdit = review;
    std::string written = catalog.serializeMultiLocale(first, options);
    quillet::LocaleFileMap second = catalog.parseMultiLocale(written, "Localizable.xcstrings");
    if (catalog.serializeMultiLocale(second, options) != written) abort();
    if (second.keys() != first.keys()) abort();
    for (size_t i = 0; i < first.size(); ++i) {
      const auto& a = first.valueAt(i);
      const auto& b = second.valueAt(i);
      if (a.entries != b.entries || a.plurals != b.plurals || withoutStatesOfMissingForms(a) != b.metadata) abort();
    }
  }
  return 0;
}
