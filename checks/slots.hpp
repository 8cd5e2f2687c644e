#pragma once
// What each locale file holds for each key, found once: the catalog check and the stamps'
// verdicts both walk every key in every file, and a lookup by key name per key and file costs more
// than the work done with what it finds.
#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"

namespace quillet {

// What one locale file holds for one key.
struct KeySlot {
  const std::string* entry = nullptr;
  const PluralForms* forms = nullptr;
  const KeyMetadata* meta = nullptr;
  bool holds() const { return entry || forms; }
};

KeySlot slotOf(const LocaleFile& f, std::string_view key);

// Every key's slots (key index × file order), made by walking each file once and finding its keys
// in one small index of the key list: far fewer cache misses than a lookup per key in every file.
std::vector<KeySlot> slotTable(const std::vector<std::string>& keys, const std::vector<const LocaleFile*>& files);

}  // namespace quillet
