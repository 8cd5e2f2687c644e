#pragma once
// i18next JSON files and the Flutter JSON dialects (easy_localization, slang). Nested objects are
// flattened into dotted keys and nested again on output. Keys whose real path cannot be recovered
// from the dots, and values that lost a collision for the same dotted key, are recorded in the file
// attribute "x-i18next-positions" so that such files are written back unchanged.
//
// Plain i18next: plural forms are sibling keys with "_one", "_other" … suffixes.
// Dialect: plural forms are members "one", "other" … of an object named after the key.
//
// Values that are not text (numbers, booleans, null, arrays, empty objects) are kept by flat key
// in LocaleFile::verbatim with their source text, read-only; `keyOrder` then lists every flat key
// in file order so that they are written back in place.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"

namespace quillet {

class I18nextAdapter final : public FormatAdapter {
 public:
  explicit I18nextAdapter(bool dialect) : dialect_(dialect) {}
  LocaleFile parse(std::string_view text, std::string_view fileName) const override;
  std::string serialize(const LocaleFile& file) const override;
  std::string createEmptyFile(std::string_view locale, const std::vector<std::string>& keys) const override;
  bool dialect() const { return dialect_; }

 private:
  bool dialect_;
};

// The locale a file path implies: "fr.json" → "fr", "de-AT.i18n.json" → "de-AT", and for the
// namespace names translation, common, messages and strings the parent folder
// ("locales/pt-BR/common.json" → "pt-BR").
std::string localeFromJsonPath(std::string_view path);

struct SlangFileName {
  std::string namespaceName;
  std::string locale;
  std::string separator;  // "_" or "-"
  bool operator==(const SlangFileName&) const = default;
};
// "strings_de.i18n.json" → {strings, de, "_"}; nothing for a name of another shape.
std::optional<SlangFileName> parseSlangFileName(std::string_view fileName);
std::string slangFileName(std::string_view namespaceName, std::string_view separator, std::string_view locale);

// The stem of a key that already looks plural: a plain i18next plural form ("item_one" → "item"),
// or a key ending in "_plural" or "_" + digits, ignoring case ("item_PLURAL" → "item").
std::optional<std::string> pluralStem(std::string_view key);

}  // namespace quillet
