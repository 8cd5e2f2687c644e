#pragma once
// A hash map from views of texts that outlive it to small values, held in one block: for indexes
// built over many keys at once (every key of a file), where a node per key would cost more than
// the lookups.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ordered_map.hpp"

namespace quillet {

template <class V>
class ViewIndex {
 public:
  explicit ViewIndex(size_t expected = 0) {
    entries_.reserve(expected);
    rehash(capacityFor(expected));
  }

  // The value stored for `key`, after storing `value` when the key is new; whether it was new.
  std::pair<V*, bool> tryEmplace(std::string_view key, V value) {
    if ((entries_.size() + 1) * 2 > slots_.size()) rehash(slots_.size() * 2);
    size_t h = hashKey(key);
    size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      uint32_t s = slots_[i];
      if (s == 0) {
        entries_.push_back(Entry{key, h, std::move(value)});
        slots_[i] = static_cast<uint32_t>(entries_.size());
        return {&entries_.back().value, true};
      }
      Entry& e = entries_[s - 1];
      if (e.hash == h && e.key == key) return {&e.value, false};
    }
  }
  bool insert(std::string_view key) { return tryEmplace(key, V{}).second; }
  const V* find(std::string_view key) const {
    size_t h = hashKey(key);
    size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      uint32_t s = slots_[i];
      if (s == 0) return nullptr;
      const Entry& e = entries_[s - 1];
      if (e.hash == h && e.key == key) return &e.value;
    }
  }
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string_view key;
    size_t hash;
    V value;
  };
  static size_t capacityFor(size_t n) {
    size_t cap = 16;
    while (cap < n * 2 + 2) cap *= 2;
    return cap;
  }
  void rehash(size_t cap) {
    slots_.assign(cap, 0);
    size_t mask = cap - 1;
    for (size_t k = 0; k < entries_.size(); ++k) {
      size_t i = entries_[k].hash & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = static_cast<uint32_t>(k + 1);
    }
  }

  std::vector<uint32_t> slots_;  // positions in entries_ + 1; 0 is free
  std::vector<Entry> entries_;
};

}  // namespace quillet
