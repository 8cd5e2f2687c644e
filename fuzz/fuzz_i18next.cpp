// parse → serialize → parse must be stable for both JSON adapters: the second text equals the
// first serialization, and no message, plural form or verbatim value the reader accepted is lost.
// (Key order may change once: nesting groups keys that share an object.) The reader's two paths
// (straight from simdjson's document, and through a JSON value tree) give the same model or the
// same error.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "core/json_detail.hpp"
#include "formats/registry.hpp"

namespace {

std::map<std::string, std::string> sorted(const quillet::OrderedMap<std::string>& m) {
  std::map<std::string, std::string> out;
  for (auto&& [k, v] : m) out.emplace(k, v);
  return out;
}

std::map<std::string, std::map<std::string, std::string>> sortedPlurals(const quillet::LocaleFile& f) {
  std::map<std::string, std::map<std::string, std::string>> out;
  if (f.plurals)
    for (auto&& [k, forms] : *f.plurals) out.emplace(k, sorted(forms));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  for (bool dialect : {false, true}) {
    const auto& adapter = quillet::formatRegistry().adapterFor(
        "i18next-json", dialect ? std::optional<std::string>("slang") : std::nullopt);
    quillet::LocaleFile first, tree;
    std::string error, treeError;
    try {
      first = adapter.parse(text, "locales/en/translation.json");
    } catch (const quillet::FormatError& e) {
      error = e.what();
    }
    try {
      quillet::json_detail::TreePathOnly treePath;
      tree = adapter.parse(text, "locales/en/translation.json");
    } catch (const quillet::FormatError& e) {
      treeError = e.what();
    }
    if (error != treeError || !(first == tree)) abort();
    if (!error.empty()) continue;
    std::string written = adapter.serialize(first);
    quillet::LocaleFile second = adapter.parse(written, "locales/en/translation.json");
    if (adapter.serialize(second) != written) abort();
    if (sorted(second.entries) != sorted(first.entries)) abort();
    if (sortedPlurals(second) != sortedPlurals(first)) abort();
    if (sorted(second.verbatim) != sorted(first.verbatim)) abort();
  }
  return 0;
}
