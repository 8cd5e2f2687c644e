// The stamps parser either refuses a text with a message naming the file, or accepts stamps that
// the writer writes and the parser reads back to the same text; its shortcut for valid files reads
// what the full parser reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/text.hpp"
#include "stamps/stamps.hpp"

using namespace quillet;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  StampsParse parsed = parseStamps(text);
  // The shortcut for valid files and the full parser agree on every text.
  StampsParse full = stamps_detail::parseStampsDocument(text);
  check(parsed.ok == full.ok && parsed.message == full.message && parsed.stamps == full.stamps);
  if (!parsed.ok) {
    check(startsWith(parsed.message, std::string(kStampsFile) + " "));
    return 0;
  }
  StampsText written = serializeStamps(parsed.stamps);
  check(written.ok);
  StampsParse again = parseStamps(written.text);
  check(again.ok);
  StampsText twice = serializeStamps(again.stamps);
  check(twice.ok && twice.text == written.text);
  // What was written reads back to the same stamps (keys without stamps are not written).
  size_t withStamps = 0;
  for (auto&& [key, entries] : parsed.stamps.keys()) withStamps += entries.empty() ? 0 : 1;
  check(again.stamps.size() == withStamps && again.stamps.sources().size() <= parsed.stamps.sources().size());
  for (auto&& [key, entries] : parsed.stamps.keys())
    for (const StampEntry& e : entries) {
      std::optional<std::string> quantity;
      if (e.category != kSingular) quantity = parsed.stamps.categoryName(e.category);
      check(stampOf(again.stamps, key, parsed.stamps.localeName(e.locale), quantity) == e.stamp);
    }
  return 0;
}
