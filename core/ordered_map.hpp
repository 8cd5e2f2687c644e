#pragma once
// Insertion-ordered string map with the JavaScript own-property order: keys that are canonical
// array indices ("0" … "4294967294") come first in ascending numeric order, every other key
// follows in insertion order. Re-setting a key keeps its place. No key is special.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <type_traits>
#include <vector>

namespace quillet {

// A fast, well-mixed hash for map keys (short texts, mostly).
inline size_t hashKey(std::string_view k) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ULL;
  uint64_t h = 0xcbf29ce484222325ULL ^ (k.size() * kMul);
  const char* p = k.data();
  size_t n = k.size();
  auto mix = [&](uint64_t v) {
    h ^= v;
    h *= kMul;
    h ^= h >> 29;
  };
  while (n >= 8) {
    uint64_t v;
    __builtin_memcpy(&v, p, 8);
    mix(v);
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    uint64_t v = 0;
    __builtin_memcpy(&v, p, n);
    mix(v);
  }
  h ^= h >> 32;
  h *= kMul;
  return static_cast<size_t>(h ^ (h >> 29));
}

// The value of `key` when it is a canonical array index, else nothing.
std::optional<uint32_t> arrayIndexOf(std::string_view key);

namespace detail {
// std::vector<bool> hands out proxies, not bool&; maps of booleans store this instead.
struct BoolSlot {
  bool v;
  BoolSlot(bool b) : v(b) {}
  operator bool&() { return v; }
  operator const bool&() const { return v; }
  bool operator==(const BoolSlot&) const = default;
};
template <class V>
using MapStorage = std::conditional_t<std::is_same_v<V, bool>, BoolSlot, V>;
}  // namespace detail

template <class V>
class OrderedMap {
 public:
  template <class M, class VR>
  struct Iter {
    M* map;
    size_t i;
    struct Item {
      const std::string& first;
      VR second;
    };
    Item operator*() const { return Item{map->keys_[i], map->values_[i]}; }
    Iter& operator++() {
      ++i;
      return *this;
    }
    bool operator==(const Iter& o) const { return i == o.i; }
    bool operator!=(const Iter& o) const { return i != o.i; }
  };
  using iterator = Iter<OrderedMap, V&>;
  using const_iterator = Iter<const OrderedMap, const V&>;

  OrderedMap() = default;

  size_t size() const { return keys_.size(); }
  bool empty() const { return keys_.empty(); }
  void clear() {
    keys_.clear();
    values_.clear();
    dropIndex();
    numIndexKeys_ = 0;
  }
  void reserve(size_t n) {
    keys_.reserve(n);
    values_.reserve(n);
    // A map that will need its index gets it sized now, so that filling it never re-places keys.
    if (n > kLinearLimit) {
      hashes_.reserve(n);
      size_t cap = 16;
      while (cap < n * 2 + 2) cap *= 2;
      if (cap > slots_.size()) {
        if (hashes_.size() != keys_.size()) {
          hashes_.resize(keys_.size());
          for (size_t i = 0; i < keys_.size(); ++i) hashes_[i] = hashOf(keys_[i]);
        }
        rebuildSlots(cap);
      }
    }
  }

  const std::vector<std::string>& keys() const { return keys_; }
  // Hands the keys over and leaves the map empty.
  std::vector<std::string> releaseKeys() {
    std::vector<std::string> out = std::move(keys_);
    clear();
    return out;
  }
  const std::string& keyAt(size_t i) const { return keys_[i]; }
  V& valueAt(size_t i) { return values_[i]; }
  const V& valueAt(size_t i) const { return values_[i]; }

  std::optional<size_t> position(std::string_view key) const { return find(key, hashOf(key)); }
  bool contains(std::string_view key) const { return position(key).has_value(); }
  V* find(std::string_view key) {
    auto p = position(key);
    return p ? &static_cast<V&>(values_[*p]) : nullptr;
  }
  const V* find(std::string_view key) const {
    auto p = position(key);
    return p ? &static_cast<const V&>(values_[*p]) : nullptr;
  }
  const V& at(std::string_view key) const { return values_[position(key).value()]; }
  V& at(std::string_view key) { return values_[position(key).value()]; }

  // Sets the value; an existing key keeps its position.
  V& set(std::string key, V value) {
    size_t h = hashOf(key);
    if (auto p = find(key, h)) {
      values_[*p] = std::move(value);
      return values_[*p];
    }
    return insertNew(std::move(key), std::move(value), h);
  }
  V& operator[](std::string_view key) {
    size_t h = hashOf(key);
    if (auto p = find(key, h)) return values_[*p];
    return insertNew(std::string(key), V{}, h);
  }
  bool erase(std::string_view key) {
    auto p = position(key);
    if (!p) return false;
    if (*p < numIndexKeys_) --numIndexKeys_;
    keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(*p));
    values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(*p));
    dropIndex();
    return true;
  }

  iterator begin() { return iterator{this, 0}; }
  iterator end() { return iterator{this, keys_.size()}; }
  const_iterator begin() const { return const_iterator{this, 0}; }
  const_iterator end() const { return const_iterator{this, keys_.size()}; }

  bool operator==(const OrderedMap& o) const { return keys_ == o.keys_ && values_ == o.values_; }
  bool operator!=(const OrderedMap& o) const { return !(*this == o); }

  OrderedMap(const OrderedMap& o) : keys_(o.keys_), values_(o.values_), numIndexKeys_(o.numIndexKeys_) {}
  OrderedMap(OrderedMap&&) noexcept = default;
  OrderedMap& operator=(const OrderedMap& o) {
    if (this != &o) {
      keys_ = o.keys_;
      values_ = o.values_;
      numIndexKeys_ = o.numIndexKeys_;
      dropIndex();
    }
    return *this;
  }
  OrderedMap& operator=(OrderedMap&&) noexcept = default;

 private:
  // Small maps are searched linearly; larger ones get an open-addressing index of positions with
  // the keys' hashes cached beside them, built on first lookup and kept up to date on appends.
  static constexpr size_t kLinearLimit = 8;

  static size_t hashOf(std::string_view k) { return hashKey(k); }

  std::optional<size_t> find(std::string_view key, size_t h) const {
    if (keys_.size() <= kLinearLimit) {
      for (size_t i = 0; i < keys_.size(); ++i)
        if (keys_[i] == key) return i;
      return std::nullopt;
    }
    ensureIndex();
    size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      uint32_t s = slots_[i];
      if (s == 0) return std::nullopt;
      if (hashes_[s - 1] == h && keys_[s - 1] == key) return s - 1;
    }
  }

  V& insertNew(std::string key, V value, size_t h) {
    auto idx = arrayIndexOf(key);
    if (!idx) {
      keys_.push_back(std::move(key));
      values_.push_back(std::move(value));
      if (!slots_.empty()) {
        hashes_.push_back(h);
        if ((keys_.size() + 1) * 2 > slots_.size()) rebuildSlots(slots_.size() * 2);
        else place(keys_.size() - 1);
      }
      return values_.back();
    }
    size_t lo = 0, hi = numIndexKeys_;
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      if (*arrayIndexOf(keys_[mid]) < *idx) lo = mid + 1;
      else hi = mid;
    }
    ++numIndexKeys_;
    keys_.insert(keys_.begin() + static_cast<std::ptrdiff_t>(lo), std::move(key));
    values_.insert(values_.begin() + static_cast<std::ptrdiff_t>(lo), std::move(value));
    dropIndex();
    return values_[lo];
  }

  void place(size_t pos) const {
    size_t mask = slots_.size() - 1;
    size_t i = hashes_[pos] & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = static_cast<uint32_t>(pos + 1);
  }
  void dropIndex() const {
    slots_.clear();
    hashes_.clear();
  }
  void ensureIndex() const {
    if (!slots_.empty()) return;
    size_t cap = 16;
    while (cap < keys_.size() * 2 + 2) cap *= 2;
    hashes_.resize(keys_.size());
    for (size_t i = 0; i < keys_.size(); ++i) hashes_[i] = hashOf(keys_[i]);
    rebuildSlots(cap);
  }
  // Re-places every key from its cached hash.
  void rebuildSlots(size_t cap) const {
    slots_.assign(cap, 0);
    for (size_t i = 0; i < keys_.size(); ++i) place(i);
  }

  std::vector<std::string> keys_;
  std::vector<detail::MapStorage<V>> values_;
  size_t numIndexKeys_ = 0;
  mutable std::vector<uint32_t> slots_;
  mutable std::vector<size_t> hashes_;
};

}  // namespace quillet
