#pragma once
// The comparisons the catalog check makes between a base text and its translation as plain text:
// surrounding whitespace, final punctuation (with each language's equivalents), repeated words,
// prose detection, and printf specifiers by position and type.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/profile.hpp"

namespace quillet {

// What the whitespace checks compare, computed once per base text.
struct TextParity {
  std::string leading, trailing;
  size_t lineBreaks = 0;
  size_t escapedLineBreaks = 0;  // "\n" escapes: a backslash and "n" after an even run of backslashes
  size_t zeroWidth = 0;          // U+200B and U+FEFF
  bool doubleSpace = false;
};
TextParity textParity(std::string_view text);
size_t zeroWidthCount(std::string_view text);

struct TextDifference {
  std::string what;  // whitespace: "leading whitespace", "line break count", …
  std::string expected, actual;
  std::string message;  // punctuation: the sentence after the key and locale
};
// The first whitespace difference of `target` from the base's parity.
std::optional<TextDifference> whitespaceDifference(const TextParity& base, std::string_view target);

// The final punctuation of a text once trailing quotes, brackets, marks and spaces are passed.
std::optional<std::string> terminatorOf(std::string_view text);
// The final punctuation difference, or French spacing before "!?:;" that is not a non-breaking space.
std::optional<TextDifference> punctuationDifference(const std::optional<std::string>& baseTerminator,
                                                    std::string_view target, std::string_view targetLocale);

// The words a text repeats immediately ("the the" → "the"), lower-cased.
std::vector<std::string> repeatedWords(std::string_view text);
// The first immediately repeated word of `target` ("the the") that the language does not repeat on
// purpose and the base does not repeat either (`baseRepeats` from repeatedWords of the base).
std::optional<std::string> repeatedWord(const std::vector<std::string>& baseRepeats, std::string_view target,
                                        std::string_view language);

// Whether a "#" stands alone in the text: white space or an end on each side (the patterns
// /(^|\s)#(\s|$)/, or with `braces` /(^|[\s{])#([\s}]|$)/, which also accept an opening brace before
// and a closing one after). The text is WTF-8, as every model text is.
bool hasFreePound(std::string_view text, bool braces);

// Whether a text reads as a sentence (two words or more, one of them a lower-case word of three
// letters or more) rather than a name or term.
bool readsAsProse(std::string_view text);

// NFC, trimmed, whitespace runs as one space, lower-cased: source texts that say the same.
std::string normalizedSource(std::string_view text);

// Whether two specifier lists agree under the profile (named lists as sets, printf lists by
// position and argument type). `containment`: every target specifier must exist in the base.
bool printfEqual(const FormatProfile& profile, const std::vector<std::string>& base,
                 const std::vector<std::string>& target, bool containment);
// The specifiers of an Apple plural format with `form` put in place of its %#@var@ token, each
// written with its position ("%2$d").
std::vector<std::string> substitutePluralFormat(const FormatProfile& profile, std::string_view format,
                                                std::string_view form);

}  // namespace quillet
