// Every family's extractor on arbitrary text: no crash, lines inside the text, blanking keeps
// lengths and line breaks, and the Swift budgets bound the references.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/regex.hpp"
#include "usage/extract.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* names[] = {"a.dart", "a.tsx", "a.vue", "a.swift", "a.m", "a.kt", "strings.xml", "a.svelte"};
  const char* name = names[data[0] % (sizeof names / sizeof *names)];
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;

  std::string ext = quillet::usage::extensionOf(name);
  std::string blanked = quillet::usage::blankComments(text, ext);
  if (blanked.size() != text.size()) abort();
  for (size_t i = 0; i < text.size(); ++i)
    if ((text[i] == '\n') != (blanked[i] == '\n')) abort();

  try {
    auto refs = quillet::usage::extractFile(name, text, quillet::usage::allFamilies());
    for (const auto& r : refs)
      if (r.line < 1 || r.line > lines || r.key.empty()) abort();
    if (ext == ".swift" && refs.size() > 2 * (text.size() / 4 + 128) + 64) abort();
  } catch (const quillet::RegexError&) {
    // A pattern out of backtracking room fails the file; the scan skips it.
  }
  (void)quillet::usage::unescapeJs(text);
  (void)quillet::usage::unescapeDart(text);
  (void)quillet::usage::unescapeSwift(text);
  return 0;
}
