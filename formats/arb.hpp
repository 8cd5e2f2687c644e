#pragma once
// Flutter ARB files: one JSON object per locale; messages as string members, "@key" metadata
// members, "@@" file attributes. A message that is exactly one ICU plural is held as plural forms
// and written back as the text it was read from while its forms are unchanged.
#include <optional>
#include <string>
#include <vector>

#include "core/model.hpp"

namespace quillet {

class ArbAdapter final : public FormatAdapter {
 public:
  explicit ArbAdapter(bool useEscaping) : useEscaping_(useEscaping) {}
  LocaleFile parse(std::string_view text, std::string_view fileName) const override;
  std::string serialize(const LocaleFile& file) const override;
  std::string createEmptyFile(std::string_view locale, const std::vector<std::string>& keys) const override;
  bool useEscaping() const { return useEscaping_; }

 private:
  bool useEscaping_;
};

// The locale an ARB file name states ("app_en.arb" → "en", "intl_es_419.arb" → "es_419",
// "app_zh_Hant_TW.arb" → "zh_Hant_TW"), or nothing.
std::optional<std::string> arbLocaleFromFileName(std::string_view fileName);

// Metadata of one "@key" member split into accepted attributes and, under "x-arb-rejected", the
// attributes whose values are not valid for their name.
KeyMetadata validateArbMetadata(const JsonObject& value);

struct PlacedKeys {
  std::vector<std::string> keyOrder;
  std::optional<OrderedMap<int>> blankLinesBefore;
};
// Where keys being added to `file` go so that it follows the base file's order (and blank lines,
// when the file already mirrored them). Nothing when either file has no key order.
std::optional<PlacedKeys> placeNewKeys(const LocaleFile& file, const LocaleFile* base,
                                       const std::vector<std::string>& keys);

}  // namespace quillet
