// A .stringsdict that the check accepts reads, writes and reads again to the same model, and
// the written text is accepted by the check; nothing crashes, hangs or expands entities.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "formats/stringsdict.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto problem = quillet::checkStringsdict(text);
  quillet::LocaleFile first = quillet::readStringsdict(text, "fuzz.lproj/Localizable.stringsdict");
  if (problem) return 0;
  std::string written;
  try {
    written = quillet::writeStringsdict(first, nullptr);
  } catch (const quillet::FormatError&) {
    return 0;  // text XML 1.0 cannot hold (read from a character reference)
  }
  if (quillet::checkStringsdict(written)) abort();
  quillet::LocaleFile second = quillet::readStringsdict(written, "fuzz.lproj/Localizable.stringsdict");
  if (second.plurals != first.plurals || second.metadata != first.metadata) abort();
  if (quillet::writeStringsdict(second, nullptr) != written) abort();
  return 0;
}
