#pragma once
// Quoting text inside messages, and the short stable hash that names stamps, issues and state
// folders. Both work on UTF-16 code units, as the stored hashes and limits were defined.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// The text as a JSON string literal in which the invisible and direction-changing characters
// (C0 and C1 controls, DEL, U+2028, U+2029, U+202A–U+202E, U+2066–U+2069, tags U+E0000–U+E007F)
// are written as \uxxxx escapes (tags as their two surrogate escapes).
std::string quoteValue(std::string_view text);
// As above; a text longer than `limit` UTF-16 units with more than `limit` code points keeps
// its first `limit` code points followed by "…".
std::string quoteValue(std::string_view text, size_t limit);
// The text unquoted, with those characters (C0 controls included) written as \uxxxx escapes.
std::string escapeInvisible(std::string_view text);

// "{UTF-16 length}:{text}" for each text, concatenated; an absent text counts as "".
std::string lengthPrefixed(std::initializer_list<std::optional<std::string_view>> texts);
std::string lengthPrefixed(const std::vector<std::optional<std::string_view>>& texts);
std::string lengthPrefixed(const std::vector<std::string>& texts);

// FNV-1a 64 over the text's UTF-16 code units, each fed low byte first; 16 lower-case hex digits.
std::string stampHash(std::string_view text);
// stampHash of the length-prefixed text: the hash of one base text or translation.
std::string textHash(std::string_view text);
// textHash as a number, without building the length-prefixed text; with `foldCrlf` the text is
// hashed as if every CRLF were LF.
uint64_t textHashValue(std::string_view text, bool foldCrlf = false);
// The 16 lower-case hex digits of a hash.
void hashHex(uint64_t hash, char out[16]);

}  // namespace quillet
