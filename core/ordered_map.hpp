#pragma once
// Insertion-ordered string map with the JavaScript own-property order: keys that are canonical
// array indices ("0" … "4294967294") come first in ascending numeric order, every other key
// follows in insertion order. Re-setting a key keeps its place. No key is special.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quillet {

// The value of `key` when it is a canonical array index, else nothing.
std::optional<uint32_t> arrayIndexOf(std::string_view key);

struct TransparentStringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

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
    index_.clear();
    numIndexKeys_ = 0;
    indexValid_ = true;
  }

  const std::vector<std::string>& keys() const { return keys_; }
  const std::string& keyAt(size_t i) const { return keys_[i]; }
  V& valueAt(size_t i) { return values_[i]; }
  const V& valueAt(size_t i) const { return values_[i]; }

  std::optional<size_t> position(std::string_view key) const {
    if (keys_.size() <= kLinearLimit) {
      for (size_t i = 0; i < keys_.size(); ++i)
        if (keys_[i] == key) return i;
      return std::nullopt;
    }
    ensureIndex();
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    return it->second;
  }
  bool contains(std::string_view key) const { return position(key).has_value(); }
  V* find(std::string_view key) {
    auto p = position(key);
    return p ? &values_[*p] : nullptr;
  }
  const V* find(std::string_view key) const {
    auto p = position(key);
    return p ? &values_[*p] : nullptr;
  }
  const V& at(std::string_view key) const { return values_[position(key).value()]; }
  V& at(std::string_view key) { return values_[position(key).value()]; }

  // Sets the value; an existing key keeps its position.
  V& set(std::string key, V value) {
    if (auto p = position(key)) {
      values_[*p] = std::move(value);
      return values_[*p];
    }
    return insertNew(std::move(key), std::move(value));
  }
  V& operator[](std::string_view key) {
    if (auto p = position(key)) return values_[*p];
    return insertNew(std::string(key), V{});
  }
  bool erase(std::string_view key) {
    auto p = position(key);
    if (!p) return false;
    if (*p < numIndexKeys_) --numIndexKeys_;
    keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(*p));
    values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(*p));
    // Removing the last key leaves every other position intact.
    if (*p == keys_.size() && indexValid_ && index_.size() == keys_.size() + 1) {
      index_.erase(index_.find(key));
    } else {
      invalidate();
    }
    return true;
  }

  iterator begin() { return iterator{this, 0}; }
  iterator end() { return iterator{this, keys_.size()}; }
  const_iterator begin() const { return const_iterator{this, 0}; }
  const_iterator end() const { return const_iterator{this, keys_.size()}; }

  bool operator==(const OrderedMap& o) const { return keys_ == o.keys_ && values_ == o.values_; }
  bool operator!=(const OrderedMap& o) const { return !(*this == o); }

 private:
  static constexpr size_t kLinearLimit = 8;

  V& insertNew(std::string key, V value) {
    auto idx = arrayIndexOf(key);
    size_t at = keys_.size();
    if (idx) {
      size_t lo = 0, hi = numIndexKeys_;
      while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (*arrayIndexOf(keys_[mid]) < *idx) lo = mid + 1;
        else hi = mid;
      }
      at = lo;
      ++numIndexKeys_;
    }
    if (at == keys_.size()) {
      if (indexValid_ && keys_.size() >= kLinearLimit) index_.emplace(key, at);
      else invalidate();
      keys_.push_back(std::move(key));
      values_.push_back(std::move(value));
      return values_.back();
    }
    keys_.insert(keys_.begin() + static_cast<std::ptrdiff_t>(at), std::move(key));
    values_.insert(values_.begin() + static_cast<std::ptrdiff_t>(at), std::move(value));
    invalidate();
    return values_[at];
  }
  void invalidate() {
    indexValid_ = false;
    index_.clear();
  }
  void ensureIndex() const {
    if (indexValid_ && index_.size() == keys_.size()) return;
    index_.clear();
    index_.reserve(keys_.size());
    for (size_t i = 0; i < keys_.size(); ++i) index_.emplace(keys_[i], i);
    indexValid_ = true;
  }

  std::vector<std::string> keys_;
  std::vector<V> values_;
  size_t numIndexKeys_ = 0;
  mutable std::unordered_map<std::string, size_t, TransparentStringHash, std::equal_to<>> index_;
  mutable bool indexValid_ = true;
};

}  // namespace quillet
