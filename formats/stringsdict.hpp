#pragma once
// Localizable.stringsdict: the XML property list beside a .strings file holding plural rules and
// width or device variations. Its entries become `plurals` and the "x-ios-*" structure attributes
// of KeyMetadata; the loader merges them into the .strings LocaleFile of the same locale.
//
// Nothing an entry holds is dropped on save: an entry whose rewrite from the model would differ
// from what was read is kept whole ("x-ios-verbatim-entry", read-only), and content that even that
// cannot hold (XML comments, entity references, elements outside the property-list vocabulary,
// trees deeper than 32 levels, keys that do not pair with values, a key given twice) makes
// `checkStringsdict` report the file, so that it is not overwritten.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"

namespace quillet {

// A property-list element: dict/array hold children; key, string, integer, real, date and data
// hold text; true and false hold nothing.
struct PlistNode {
  std::string tag;
  std::string text;
  std::vector<PlistNode> children;
  bool operator==(const PlistNode&) const = default;
};

// Why the text cannot be read or safely rewritten, or nothing when it can (empty text can).
std::optional<std::string> checkStringsdict(std::string_view text);

// Lenient reading: a LocaleFile with `locale` (from the path), empty `entries`, the structure
// attributes in `metadata` and `plurals` when any entry is a plural or variation.
LocaleFile readStringsdict(std::string_view text, std::string_view path);

// The checked reading the loader uses: throws FormatError naming the file when checkStringsdict
// rejects the text.
LocaleFile loadStringsdict(std::string_view text, std::string_view path);

// The .stringsdict text of a locale: its plurals, its KeyMetadata and the base locale's
// KeyMetadata (whose structure a new plural key borrows). Throws FormatError for text that XML
// 1.0 cannot hold (control characters, lone surrogates).
std::string writeStringsdict(const OrderedMap<PluralForms>& plurals, const OrderedMap<KeyMetadata>& metadata,
                             const OrderedMap<KeyMetadata>* baseMetadata);
// The same for a whole locale file.
std::string writeStringsdict(const LocaleFile& file, const OrderedMap<KeyMetadata>* baseMetadata);

// Whether the file needs a .stringsdict: it has plural keys, or an opaque entry with content.
bool needsStringsdict(const LocaleFile& file);

// Overlays what a .stringsdict gave onto the .strings LocaleFile of the same locale: its plurals
// replace the file's forms of those keys and its attributes overlay each key's KeyMetadata.
void mergeStringsdict(LocaleFile& strings, const LocaleFile& stringsdict);

// The verbatim-tree JSON of a node and back (nothing for a tree that is not one).
JsonValue plistNodeToJson(const PlistNode& node);
std::optional<PlistNode> plistNodeFromJson(const JsonValue& value, int depth = 1);

}  // namespace quillet
