#pragma once
// How long a translation may grow: the budget a base text gives (its maximum length, or an expansion
// allowance that is generous for short texts), and the longest way a one-block message renders.
// The catalog check and the editor's length meter share them.
#include <optional>
#include <string>

#include "core/icu.hpp"
#include "core/model.hpp"

namespace quillet {

struct Budget {
  size_t limit = 0;
  bool expansion = false;  // an allowance from the source length, not a set maximum
};

// The budget of a source of `sourceLength` UTF-16 units; a maximum length wins; none for an empty
// source.
std::optional<Budget> budgetOf(size_t sourceLength, std::optional<size_t> maxLength);

// The key's "x-max-length" when it is a whole number of at least 1.
std::optional<size_t> maxLengthOf(const KeyMetadata* meta);

// The longest rendering of a text given its parse with tags read as text: for one plural or select
// block whose branches are plain text, the longest prefix + branch + suffix; else the text.
std::string longestRenderingOf(const std::string& text, const IcuParseResult& parsed);
// The same, parsing `text` with `noTag` (tags read as text) when it holds a "{".
std::string longestRendering(const std::string& text, const IcuOptions& noTag);

}  // namespace quillet
