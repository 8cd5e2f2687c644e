// parse → serialize → parse must be stable: the second text equals the first serialization, and
// nothing the reader accepted is lost on the way. The reader's two paths (straight from simdjson's
// document, and through a JSON value tree) give the same model or the same error.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/json_detail.hpp"
#include "formats/registry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  for (bool escaping : {false, true}) {
    const auto& arb = quillet::formatRegistry().adapterFor("arb", std::nullopt, escaping);
    quillet::LocaleFile first, tree;
    std::string error, treeError;
    try {
      first = arb.parse(text, "fuzz_en.arb");
    } catch (const quillet::FormatError& e) {
      error = e.what();
    }
    try {
      quillet::json_detail::TreePathOnly treePath;
      tree = arb.parse(text, "fuzz_en.arb");
    } catch (const quillet::FormatError& e) {
      treeError = e.what();
    }
    if (error != treeError || !(first == tree)) abort();
    if (!error.empty()) continue;
    std::string written = arb.serialize(first);
    quillet::LocaleFile second = arb.parse(written, "fuzz_en.arb");
    if (arb.serialize(second) != written) abort();
    if (second.entries != first.entries || second.plurals != first.plurals) abort();
    // Verbatim members all come back, except metadata of keys without a message, which is never written.
    for (auto&& [name, source] : first.verbatim) {
      bool orphanMetadata = !name.empty() && name[0] == '@' && (name.size() == 1 || name[1] != '@') &&
                            quillet::keyMissing(first, std::string_view(name).substr(1)) &&
                            !first.verbatim.contains(std::string_view(name).substr(1));
      const std::string* back = second.verbatim.find(name);
      if (!orphanMetadata && (!back || *back != source)) abort();
    }
  }
  return 0;
}
