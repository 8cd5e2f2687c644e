#pragma once
// Android string resources (res/values*/strings.xml). <string> and <plurals> become messages;
// everything else the file holds (other resources, comments, attributes, markup, the root's
// namespace declarations, a DOCTYPE) travels in "x-android-*" file attributes and is written back.
// Message texts are kept as the XML holds them after entity decoding, so Android's own backslash
// escapes (\' \n) stay as written. Entity references to entities the file's DOCTYPE declares stay
// references ("&app;") in texts and are written back as such; nothing is ever expanded or fetched.
//
// The file is read with libxml2 (namespace-aware, no network, no DTD loading, no entity
// substitution). Only an undeclared entity reference (kept as written) and content after the root
// element (dropped) are tolerated; any other well-formedness or decoding error is a FormatError.
//
// Encoding: `parse` takes the file's bytes. A file that declares an encoding other than UTF-8 is
// decoded by it and `LocaleFile::encoding` records the declared name; `serialize` then writes the
// declaration with that name and returns the text encoded in it (characters it cannot represent
// as character references). An encoding in which the declaration would not read back as ASCII or
// UTF-16/32 (UTF-7) is not recorded, so such a file is saved as UTF-8.
//
// The DOCTYPE, as written, is kept in "x-android-doctype" and written after the XML declaration.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"

namespace quillet {

class AndroidAdapter final : public FormatAdapter {
 public:
  LocaleFile parse(std::string_view text, std::string_view fileName) const override;
  std::string serialize(const LocaleFile& file) const override;
  std::string createEmptyFile(std::string_view locale, const std::vector<std::string>& keys) const override;
};

// The locale a path states: the folder suffix of ".../values-<suffix>/strings.xml", or nothing.
std::optional<std::string> androidLocaleFromPath(std::string_view fileName);

}  // namespace quillet
