#pragma once
// String Catalogs (.xcstrings): one JSON file holding every locale. Reading turns the catalog into
// one LocaleFile per locale; writing patches the model into the catalog text as it was read (kept
// in the source locale's "x-xcstrings-source" attribute), so everything the model does not
// represent (device variations, substitutions, extraction states, unknown members) survives, and
// the file keeps its indentation and " : " spacing.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"

namespace quillet {

class StringCatalogAdapter final : public FormatAdapter {
 public:
  // The one-locale members throw FormatError(multiLocaleErrorText()).
  LocaleFile parse(std::string_view text, std::string_view fileName) const override;
  std::string serialize(const LocaleFile& file) const override;
  std::string createEmptyFile(std::string_view locale, const std::vector<std::string>& keys) const override;

  bool multiLocale() const override { return true; }
  // Locales in order of first appearance across the entries, then the source language when no
  // entry localizes it. Throws FormatError naming the file for invalid JSON and for catalogs whose
  // structure the model cannot read.
  LocaleFileMap parseMultiLocale(std::string_view text, std::string_view fileName) const override;
  std::string serializeMultiLocale(const LocaleFileMap& files, const MultiLocaleSerializeOptions& options) const override;
};

// The attribute of the source locale's file that holds the catalog text as read.
inline constexpr std::string_view kStringCatalogSourceAttribute = "x-xcstrings-source";

// The catalog's source language: the locale whose file carries the catalog text, or nothing.
std::optional<std::string> stringCatalogSourceLocale(const LocaleFileMap& files);

// The text of one cell: without a category the key's singular text, else that plural form, falling
// back to "other"; "" when there is none.
std::string stringCatalogCellText(const LocaleFile* file, std::string_view key,
                                  std::optional<std::string_view> category = std::nullopt);

}  // namespace quillet
