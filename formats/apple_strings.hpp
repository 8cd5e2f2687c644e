#pragma once
// Apple's classic localization files: per locale an ".lproj" folder holding Localizable.strings
// (`"key" = "value";` statements with C comments) and, for plurals and width or device variations,
// its Localizable.stringsdict companion (an XML property list, see formats/stringsdict.hpp).
//
// The .strings reader keeps everything it was given: a statement it cannot read (a comment inside
// the statement, a missing quote) and the earlier statement of a duplicated key are kept as their
// source text in `LocaleFile::verbatim` and written back where they stood, before the entry that
// followed them ("before:" + key) or at the end ("end"). Blank lines before an entry are kept in
// `blankLinesBefore`, blank lines after the last one in "@@blankLinesAtEnd", and a file read
// without a header comment is written without one ("@@headerComment" = "").
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"

namespace quillet {

class AppleStringsAdapter final : public FormatAdapter {
 public:
  LocaleFile parse(std::string_view text, std::string_view fileName) const override;
  std::string serialize(const LocaleFile& file) const override;
  std::string createEmptyFile(std::string_view locale, const std::vector<std::string>& keys) const override;
};

// The locale a path stands for: the nearest enclosing "<locale>.lproj" folder; else, for a
// .strings file, its name without ".strings"; else "".
std::string appleLocaleOfPath(std::string_view path);
// The .stringsdict beside a .strings file; nothing for other paths.
std::optional<std::string> companionPath(std::string_view path);

// Bytes of a .strings file decoded to UTF-8. UTF-16 (either byte order, with or without a
// byte-order mark) is recognised and decoded strictly; a byte-order mark stays a leading U+FEFF.
// Throws FormatError naming the file for invalid UTF-8 or UTF-16 and for NUL characters.
struct DecodedStrings {
  std::string text;
  std::optional<std::string> encoding;  // "UTF-16LE" or "UTF-16BE"; nothing for UTF-8
};
DecodedStrings decodeStringsBytes(std::string_view bytes, std::string_view fileName);
// The inverse: `text` (UTF-8, a leading U+FEFF becoming the byte-order mark) in `encoding`.
// Throws FormatError for text that the encoding cannot hold (a lone surrogate).
std::string encodeStringsText(std::string_view text, const std::optional<std::string>& encoding);

// Unescaping and escaping of .strings quoted text, exposed for the tests and the fuzz target.
std::string unescapeStringsText(std::string_view quoted);
std::string escapeStringsText(std::string_view text);

}  // namespace quillet
