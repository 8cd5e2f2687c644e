#include "checks/slots.hpp"

#include <unordered_map>

namespace quillet {

KeySlot slotOf(const LocaleFile& f, std::string_view key) {
  return KeySlot{f.entries.find(key), f.plurals && !f.plurals->empty() ? f.plurals->find(key) : nullptr,
                 f.metadata.empty() ? nullptr : f.metadata.find(key)};
}

std::vector<KeySlot> slotTable(const std::vector<std::string>& keys, const std::vector<const LocaleFile*>& files) {
  const size_t width = files.size();
  std::unordered_map<std::string_view, size_t> index;
  index.reserve(keys.size());
  for (size_t k = 0; k < keys.size(); ++k) index.emplace(keys[k], k);
  std::vector<KeySlot> table(keys.size() * width);
  for (size_t li = 0; li < width; ++li) {
    const LocaleFile& f = *files[li];
    auto at = [&](std::string_view key) -> KeySlot* {
      auto it = index.find(key);
      return it == index.end() ? nullptr : &table[it->second * width + li];
    };
    for (auto&& [key, value] : f.entries)
      if (KeySlot* s = at(key)) s->entry = &value;
    if (f.plurals)
      for (auto&& [key, forms] : *f.plurals)
        if (KeySlot* s = at(key)) s->forms = &forms;
    for (auto&& [key, meta] : f.metadata)
      if (KeySlot* s = at(key)) s->meta = &meta;
  }
  return table;
}

}  // namespace quillet
