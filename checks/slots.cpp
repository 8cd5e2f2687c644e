/*
 * Resolves what locale files hold for keys into KeySlot pointers to an entry, plural forms and
 * metadata. slotOf looks up one key in one file, while slotTable fills a flat table for a key list
 * and a list of files, with row k and file column li at k * width + li. The table is built in two
 * passes over each file's containers: a parallel pass records each element's key row, and a
 * single-threaded pass stores the pointers. Both passes must see the same containers in the same
 * order.
 */
#include "checks/slots.hpp"

#include <cstdint>
#include <unordered_map>

#include "platform/worker_pool.hpp"

namespace quillet {

KeySlot slotOf(const LocaleFile& f, std::string_view key) {
  // An absent or empty plurals map and an empty metadata map skip their lookups entirely.
  return KeySlot{f.entries.find(key), f.plurals && !f.plurals->empty() ? f.plurals->find(key) : nullptr,
                 f.metadata.empty() ? nullptr : f.metadata.find(key)};
}

std::vector<KeySlot> slotTable(const std::vector<std::string>& keys, const std::vector<const LocaleFile*>& files) {
  const size_t width = files.size();
  // Views of the key strings are stored, so keys must outlive the index. With a duplicate key,
  // emplace keeps the first row and the later duplicate row stays empty.
  std::unordered_map<std::string_view, size_t> index;
  index.reserve(keys.size());
  for (size_t k = 0; k < keys.size(); ++k) index.emplace(keys[k], k);
  // The lookups run per locale in parallel; the table is then filled on one thread, as locales
  // writing neighbouring columns of one row would share its cache lines.
  constexpr uint32_t kNone = UINT32_MAX;
  struct Found {
    std::vector<uint32_t> entries, forms, metadata;
  };
  std::vector<Found> found(width);
  // Each block of file indices fills only its own found entries, so the lambda shares no written
  // state between blocks.
  parallelBlocks(width, keys.size() >= 4096 ? 1 : width, [&](size_t begin, size_t end) {
    for (size_t li = begin; li < end; ++li) {
      const LocaleFile& f = *files[li];
      auto lookup = [&](std::string_view key) {
        auto it = index.find(key);
        return it == index.end() ? kNone : static_cast<uint32_t>(it->second);
      };
      Found& out = found[li];
      out.entries.reserve(f.entries.size());
      // One row per element in iteration order, with kNone for keys not in the list; row numbers
      // are stored as 32-bit values.
      for (auto&& [key, value] : f.entries) out.entries.push_back(lookup(key));
      if (f.plurals)
        for (auto&& [key, forms] : *f.plurals) out.forms.push_back(lookup(key));
      for (auto&& [key, meta] : f.metadata) out.metadata.push_back(lookup(key));
    }
  });
  std::vector<KeySlot> table(keys.size() * width);
  for (size_t li = 0; li < width; ++li) {
    const LocaleFile& f = *files[li];
    const Found& at = found[li];
    size_t i = 0;
    // The i-th recorded row belongs to the i-th element because this loop walks the same container
    // in the same order as the lookup pass.
    for (auto&& [key, value] : f.entries)
      if (uint32_t k = at.entries[i++]; k != kNone) table[k * width + li].entry = &value;
    i = 0;
    if (f.plurals)
      for (auto&& [key, forms] : *f.plurals)
        if (uint32_t k = at.forms[i++]; k != kNone) table[k * width + li].forms = &forms;
    i = 0;
    for (auto&& [key, meta] : f.metadata)
      if (uint32_t k = at.metadata[i++]; k != kNone) table[k * width + li].meta = &meta;
  }
  return table;
}

}  // namespace quillet
