#pragma once
// Writing a file that exists. A save changes only what the edit changed: the text the file was
// read from is kept, and what differs between the standard writing of the model it was read as
// and the standard writing of the edited model is spliced into it. Untouched entries keep their
// bytes; an edited value is replaced in place; a removed key leaves with its own lines; an added
// key goes after the key the standard writing puts before it, indented like its neighbours.
//
// Each format describes its text as a tree of named members (JSON object members, Android
// elements by tag and name, plist dictionary entries, .strings statements) with the byte ranges
// they occupy; one tree comparison serves every format.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"

namespace quillet {

struct SpliceNode;

struct SpliceMember {
  std::string name;
  size_t start = 0, end = 0;  // the whole member, with the comments that belong to it
  std::vector<SpliceNode> value;  // exactly one
};

struct SpliceNode {
  bool object = false;
  size_t start = 0, end = 0;  // a scalar's replaceable text, or the object's whole text
  std::vector<SpliceMember> members;
};

// How a format's members are separated: JSON by commas, the others by lines.
enum class SpliceStyle { Json, Lines };

// The tree of a text, or nothing when the text is not one this reader understands.
using SpliceReader = std::function<std::optional<SpliceNode>(std::string_view)>;

// `original` changed by what changed from `before` to `after` (both the standard writing), or
// nothing when the change cannot be placed safely. The caller verifies the result.
std::optional<std::string> spliceEdits(std::string_view original, std::string_view before, std::string_view after,
                                       const SpliceReader& read, SpliceStyle style);

// The readers of each format's text.
std::optional<SpliceNode> jsonSpliceTree(std::string_view text);
std::optional<SpliceNode> androidSpliceTree(std::string_view text);
std::optional<SpliceNode> plistSpliceTree(std::string_view text);
std::optional<SpliceNode> stringsSpliceTree(std::string_view text);

struct WrittenText {
  std::string text;
  std::optional<std::string> fallback;  // why the standard layout was written instead of a splice
  // `text` was the last text handed to `rewrite` (so writeLocaleFile has read it already).
  bool rewritten = false;
  // writeLocaleFile: the adapter's reading of `text`, when writing it read it already.
  std::optional<LocaleFile> readBack;
};

// Writes over `original` (the decoded text a file was read from): `rewrite` turns a text into its
// standard writing (read, then written), `after` is the standard writing of the edited model.
// Returns the original itself when nothing changed, `after` when the original was already in the
// standard layout, else the splice, which must rewrite to exactly `after`; otherwise `after`
// with the reason.
// `rewriteOriginal`, when given, stands in for `rewrite` on the original (a writing known already).
WrittenText writeOver(std::string_view original, const std::string& after,
                      const std::function<std::string(std::string_view)>& rewrite, const SpliceReader& read,
                      SpliceStyle style, const std::function<std::string(std::string_view)>& rewriteOriginal = {});

// A locale file's text for a save: over its source text when it has one (see writeOver), else
// the adapter's standard writing. `format` is the format id the adapter was chosen for.
WrittenText writeLocaleFile(const FormatAdapter& adapter, const std::string& format, const LocaleFile& file,
                            std::string_view fileName);

// The warning a save shows for a file written in the standard layout.
std::string spliceFallbackWarning(std::string_view fileName, std::string_view reason);

}  // namespace quillet
