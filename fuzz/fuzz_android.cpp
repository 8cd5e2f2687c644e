// parse → serialize → parse must be stable: the second text equals the first serialization, and
// the messages, their metadata and every kept node come back.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "formats/registry.hpp"

namespace {

// Same plurals, each key's forms compared whatever their order (a save writes forms in canonical
// order, a read keeps the file's).
bool samePlurals(const quillet::LocaleFile& a, const quillet::LocaleFile& b) {
  if (a.plurals.has_value() != b.plurals.has_value()) return false;
  if (!a.plurals) return true;
  if (a.plurals->keys() != b.plurals->keys()) return false;
  for (auto&& [key, forms] : *a.plurals) {
    const auto& other = b.plurals->at(key);
    if (other.size() != forms.size()) return false;
    for (auto&& [quantity, text] : forms) {
      const std::string* t = other.find(quantity);
      if (!t || *t != text) return false;
    }
  }
  return true;
}

// Same metadata per key, whatever the order of the keys (strings are written before plurals).
bool sameMetadata(const quillet::LocaleFile& a, const quillet::LocaleFile& b) {
  if (a.metadata.size() != b.metadata.size()) return false;
  for (auto&& [key, meta] : a.metadata) {
    const auto* other = b.metadata.find(key);
    if (!other || *other != meta) return false;
  }
  return true;
}

// Same JSON, objects compared member by member whatever their order.
bool sameJson(const quillet::JsonValue& x, const quillet::JsonValue& y, bool arraysAsSets) {
  if (x.isObject() && y.isObject()) {
    if (x.asObject().size() != y.asObject().size()) return false;
    for (auto&& [key, value] : x.asObject()) {
      const auto* other = y.asObject().find(key);
      if (!other || !sameJson(value, *other, arraysAsSets)) return false;
    }
    return true;
  }
  if (x.isArray() && y.isArray()) {
    if (x.asArray().size() != y.asArray().size()) return false;
    for (size_t i = 0; i < x.asArray().size(); ++i) {
      if (arraysAsSets) {
        if (std::find(y.asArray().begin(), y.asArray().end(), x.asArray()[i]) == y.asArray().end()) return false;
      } else if (!sameJson(x.asArray()[i], y.asArray()[i], false)) {
        return false;
      }
    }
    return true;
  }
  return x == y;
}

// Same attribute; the per-key maps may list their keys in another order after a save, and a
// plural's markup quantities follow its forms, which a save writes in canonical order.
bool sameAttribute(const std::string* a, const std::string* b, bool arraysAsSets) {
  if (!a || !b) return a == b;
  return *a == *b || sameJson(quillet::readJson(*a), quillet::readJson(*b), arraysAsSets);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  const auto& android = quillet::formatRegistry().adapterFor("android-xml");
  quillet::LocaleFile first;
  try {
    first = android.parse(text, "res/values-fr/strings.xml");
  } catch (const quillet::FormatError&) {
    return 0;
  }
  std::string written = android.serialize(first);
  quillet::LocaleFile second;
  try {
    second = android.parse(written, "res/values-fr/strings.xml");
  } catch (const quillet::FormatError&) {
    abort();  // the writer produced text the reader refuses
  }
  if (android.serialize(second) != written) abort();
  if (second.entries != first.entries || !samePlurals(first, second) || !sameMetadata(first, second)) abort();
  for (const char* kept : {"x-android-preserved", "x-android-nested", "x-android-header-comments",
                           "x-android-footer-comments", "x-android-root-attrs", "x-android-doctype",
                           "x-android-string-attrs", "x-android-plural-item-attrs", "x-android-plural-markup"})
    if (!sameAttribute(first.globalAttributes.find(kept), second.globalAttributes.find(kept),
                       std::string_view(kept) == "x-android-plural-markup"))
      abort();
  return 0;
}
