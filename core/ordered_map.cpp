/*
 * Parses keys that are canonical array indices, which OrderedMap places first in ascending numeric
 * order.
 */
#include "core/ordered_map.hpp"

namespace quillet {

std::optional<uint32_t> arrayIndexOf(std::string_view key) {
  if (key.empty() || key.size() > 10) return std::nullopt;
  // A leading zero ("07") makes the key non-canonical.
  if (key.size() > 1 && key[0] == '0') return std::nullopt;
  uint64_t v = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > 4294967294ULL) return std::nullopt;
  return static_cast<uint32_t>(v);
}

}  // namespace quillet
