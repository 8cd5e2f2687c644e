#pragma once
// ICU MessageFormat syntax: the element tree and the parser. The parser always requires an
// "other" option, parses number and date skeletons, and keeps no source positions, so two parses
// compare equal exactly when the messages mean the same.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

struct IcuOptions {
  bool ignoreTag = false;
  // When exactly false, every apostrophe is doubled before parsing (apostrophes are text).
  std::optional<bool> apostrophesQuote;
  bool operator==(const IcuOptions&) const = default;
};

enum class IcuType { Literal, Argument, Number, Date, Time, Select, Plural, Pound, Tag };

struct IcuElement;
using IcuElements = std::vector<IcuElement>;

struct IcuOption {
  std::string selector;
  IcuElements value;
  bool operator==(const IcuOption&) const;
};

// A number skeleton ("::currency/EUR .00") as tokens, or a date-time skeleton as its pattern.
struct IcuNumberSkeletonToken {
  std::string stem;
  std::vector<std::string> options;
  bool operator==(const IcuNumberSkeletonToken&) const = default;
};
struct IcuSkeleton {
  enum class Kind { Number, DateTime } kind = Kind::Number;
  std::vector<IcuNumberSkeletonToken> tokens;  // number
  std::string pattern;                         // date-time
  bool operator==(const IcuSkeleton&) const = default;
};

struct IcuElement {
  IcuType type = IcuType::Literal;
  // Literal: the text with quoting resolved. Argument, number, date, time, select, plural: the
  // variable name. Tag: the tag name.
  std::string value;
  // Number, date, time: a plain style ("percent", "short"), or a skeleton, or neither.
  std::optional<std::string> style;
  std::optional<IcuSkeleton> skeleton;
  // Select and plural: the options in the order written.
  std::vector<IcuOption> options;
  bool ordinal = false;  // plural written as selectordinal
  int64_t offset = 0;    // plural offset
  // Tag: the children.
  IcuElements children;

  bool operator==(const IcuElement&) const;
};

// Deepest nesting of plural, select and tag bodies the parser accepts.
inline constexpr int kIcuMaxNesting = 100;

struct IcuParseResult {
  bool ok = false;
  IcuElements elements;
  std::string errorKind;     // "EXPECT_ARGUMENT_CLOSING_BRACE", … when !ok
  size_t errorOffset = 0;    // UTF-16 offset where the error was found
  std::string errorMessage() const { return "SyntaxError: " + errorKind; }
};

// Parses like the reference JavaScript parser (formatjs's icu-messageformat-parser 2.11.4 with
// requiresOtherClause and shouldParseSkeletons): same elements, same error kind, and the error
// offset is the start of the location it reports (in the text as given, before any apostrophe
// doubling). Where that parser does not report a syntax error:
// - More than kIcuMaxNesting nested plural/select/tag bodies give "MAXIMUM_NESTING_EXCEEDED"
//   (it would overflow its stack), at the brace or "<" that opens the body too many.
// - A number skeleton its option reader throws on (a TypeError, RangeError or Error, e.g.
//   "::integer-width" without an option) gives "INVALID_NUMBER_SKELETON", and a date-time
//   skeleton with an unsupported field (its RangeError, e.g. "::YYYY") gives
//   "INVALID_DATE_TIME_SKELETON", both at the start of the style. (After one such throw that
//   parser skips the check on the next fraction stem, as a global RegExp keeps its lastIndex;
//   this parser has no such memory.)
// EXPECT_NUMBER_SKELETON and INVALID_TAG_NAME are never reported, as there: "::" alone is an
// INVALID_NUMBER_SKELETON and a malformed tag an INVALID_TAG.
// Self-closing tags ("<br/>") are not tags there: they become their own literal element "<br/>".
// Adjacent literal elements are therefore possible and are kept apart, as there.
// The input is WTF-8; stray invalid bytes count as U+FFFD and are copied as they are.
IcuParseResult parseIcu(std::string_view text, const IcuOptions& options = {});

}  // namespace quillet
