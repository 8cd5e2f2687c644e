// Random edits on a file written over its own text: whatever the splice or its fallback writes
// reads back as the edited model (keys and forms in any order). The first byte picks the
// format; the rest is the file.
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include "formats/registry.hpp"
#include "formats/splice.hpp"

namespace {

struct Format {
  const char* id;
  const char* name;
};
constexpr Format kFormats[] = {{"arb", "app_en.arb"},
                               {"i18next-json", "locales/en.json"},
                               {"android-xml", "res/values/strings.xml"},
                               {"ios-strings", "en.lproj/Localizable.strings"}};

std::string pick(std::mt19937& rng) {
  static const char* const pieces[] = {"a", "B", " ", "\"", "\\", "/", "<", ">", "&", "'", "\n", "%d", "{x}", "\xC3\xA9"};
  std::string s;
  for (int n = static_cast<int>(rng() % 5); n >= 0; --n) s += pieces[rng() % std::size(pieces)];
  return s;
}

// Plural forms compared by category: a splice keeps the file's order of forms.
bool samePlurals(const quillet::LocaleFile& a, const quillet::LocaleFile& b) {
  static const quillet::OrderedMap<quillet::PluralForms> none;
  const auto& pa = a.plurals ? *a.plurals : none;
  const auto& pb = b.plurals ? *b.plurals : none;
  if (pa.size() != pb.size()) return false;
  for (auto&& [key, forms] : pa) {
    const quillet::PluralForms* other = pb.find(key);
    if (!other || other->size() != forms.size()) return false;
    for (auto&& [category, text] : forms)
      if (const std::string* t = other->find(category); !t || *t != text) return false;
  }
  return true;
}

bool same(const quillet::LocaleFile& a, const quillet::LocaleFile& b) {
  if (a.entries.size() != b.entries.size() || a.metadata.size() != b.metadata.size()) return false;
  for (auto&& [key, text] : a.entries)
    if (const std::string* t = b.entries.find(key); !t || *t != text) return false;
  for (auto&& [key, meta] : a.metadata)
    if (const quillet::KeyMetadata* m = b.metadata.find(key); !m || !(*m == meta)) return false;
  return samePlurals(a, b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const Format& format = kFormats[data[0] % std::size(kFormats)];
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const quillet::FormatAdapter& adapter = quillet::formatRegistry().adapterFor(format.id);
  quillet::LocaleFile file;
  try {
    file = adapter.parse(text, format.name);
  } catch (const quillet::FormatError&) {
    return 0;
  }
  file.source.text = std::make_shared<const std::string>(text);
  std::mt19937 rng(static_cast<uint32_t>(std::hash<std::string>{}(text)));
  for (int edits = 1 + static_cast<int>(rng() % 3); edits > 0; --edits) {
    switch (rng() % 4) {
      case 0:
        if (!file.entries.empty()) file.entries.set(file.entries.keyAt(rng() % file.entries.size()), pick(rng));
        break;
      case 1:
        file.entries.set("added" + std::to_string(rng() % 4), pick(rng));
        break;
      case 2:
        if (!file.entries.empty()) {
          std::string key = file.entries.keyAt(rng() % file.entries.size());
          file.entries.erase(key);
          file.metadata.erase(key);
        }
        break;
      default:
        if (file.plurals && !file.plurals->empty()) {
          auto& forms = file.plurals->valueAt(rng() % file.plurals->size());
          if (!forms.empty()) forms.set(forms.keyAt(rng() % forms.size()), pick(rng));
        }
    }
  }
  std::string standard;
  try {
    standard = adapter.serialize(file);
  } catch (const std::exception&) {
    return 0;  // a model the standard writer refuses is no splice's concern
  }
  quillet::LocaleFile meant;
  try {
    meant = adapter.parse(standard, format.name);
  } catch (const quillet::FormatError&) {
    return 0;  // nor one whose standard writing does not read back (a save refuses it)
  }
  quillet::WrittenText written = quillet::writeLocaleFile(adapter, format.id, file, format.name);
  quillet::LocaleFile back = adapter.parse(written.text, format.name);
  // An empty metadata record ("@key": {}) is kept as read but never written.
  for (auto* f : {&file, &meant, &back}) {
    std::vector<std::string> keys = f->metadata.keys();  // erasing changes the map's own list
    for (const auto& key : keys)
      if (f->metadata.at(key).empty()) f->metadata.erase(key);
  }
  // What was written reads back as the edited model, or at least as its standard writing does
  // (a text the standard writer cannot express exactly either).
  if (!same(back, file) && !same(back, meant)) abort();
  return 0;
}
