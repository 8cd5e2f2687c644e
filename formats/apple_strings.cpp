/*
 * Reads and writes Apple .strings text, and converts file bytes to and from UTF-8 or UTF-16.
 * Parsing runs tokenize, which splits the text into comment and statement tokens by tracking
 * quotes, comments, semicolons and line feeds. parseStrings then matches each statement against
 * the statement pattern and turns matches into entries with comment metadata and blank-line
 * counts; everything else is kept as source text, anchored to the entry that follows it. serialize
 * writes the header, entries, orphaned kept text, unanchored comments and trailing blank lines in
 * that order, reading back the attributes that parseStrings stored. AppleStringsAdapter::parse
 * adds a serialize-and-reparse round trip whenever kept text or unanchored comments exist, and
 * refuses the file if that round trip changes anything.
 */
#include "formats/apple_strings.hpp"

#include <cstring>

#include "core/icu_chars.hpp"
#include "core/text.hpp"

namespace quillet {

namespace {

// Placeholder comment text that descriptionOf treats as no description at all.
constexpr std::string_view kNoComment = "No comment provided by engineer.";
// Header written when the file has no "@@headerComment" attribute, or when the stored header is
// not a single comment.
constexpr std::string_view kDefaultHeader = "/* Localizable.strings */";

// Space, or one of tab, line feed, vertical tab, form feed and carriage return (0x09 to 0x0D).
bool isAsciiSpace(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// JavaScript white space at `i` (advancing past it), for the `\s` of the statement pattern.
bool skipJsSpace(std::string_view s, size_t& i) {
  // Callers guarantee i < s.size(), because s[i] is read unchecked.
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    if (!isAsciiSpace(c)) return false;
    ++i;
    return true;
  }
  // Decoding into a copy of the index leaves `i` untouched when the code point is not white space.
  size_t j = i;
  char32_t cp = decodeWtf8(s, j);
  if (!icu_chars::isJsSpace(cp)) return false;
  i = j;
  return true;
}

// Strips JavaScript white space from both ends.
std::string_view trimJs(std::string_view s) { return icu_chars::trimEndJs(icu_chars::trimStartJs(s)); }

// Line terminators as JavaScript counts them: LF, CR, and U+2028 or U+2029, whose UTF-8 forms are
// E2 80 A8 and E2 80 A9. All three bytes must be present.
bool isLineTerminatorAt(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == '\n' || c == '\r') return true;
  return c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
         (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9);
}

// A bare key starts with an ASCII letter or underscore and continues with those, digits, '.' or
// '-'. For example "app.title-2" is bare and "2app" is not.
bool isBareStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isBareChar(unsigned char c) {
  return isBareStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// serialize writes a key unquoted only when this holds, so an empty key is always quoted.
bool isBareKey(std::string_view k) {
  if (k.empty() || !isBareStart(static_cast<unsigned char>(k[0]))) return false;
  for (char c : k)
    if (!isBareChar(static_cast<unsigned char>(c))) return false;
  return true;
}

// `"(?:[^"\\]|\\.)*"` at `i`; on success `i` is past the closing quote and `body` the text between.
bool matchQuoted(std::string_view s, size_t& i, std::string_view& body) {
  // Fails when there is no opening quote at `i`, leaving `i` and `body` unchanged.
  if (i >= s.size() || s[i] != '"') return false;
  size_t j = i + 1;
  while (j < s.size()) {
    char c = s[j];
    if (c == '"') {
      body = s.substr(i + 1, j - i - 1);
      i = j + 1;
      return true;
    }
    // An escape consumes the backslash and the whole next code point, so neither an escaped quote
    // nor a multi-byte character ends the string. A backslash at the end of input or before a line
    // terminator fails the match, as the pattern's `.` does.
    if (c == '\\') {
      if (j + 1 >= s.size() || isLineTerminatorAt(s, j + 1)) return false;
      size_t k = j + 1;
      decodeWtf8(s, k);
      j = k;
    } else {
      ++j;
    }
  }
  // Input ended before a closing quote.
  return false;
}

// Views into the statement text. A quoted key and the value are still escaped here; parseStrings
// unescapes them.
struct Statement {
  std::string_view key;
  std::string_view value;
  bool quotedKey = false;
};

// ^(?:"((?:[^"\\]|\\.)*)"|([A-Za-z_][A-Za-z0-9_.-]*))\s*=\s*"((?:[^"\\]|\\.)*)"\s*;
bool matchStatement(std::string_view s, Statement& out) {
  // Matching is anchored at the start, and only the `;` after the value is required: nothing after
  // it is examined.
  size_t i = 0;
  if (s.empty()) return false;
  // A quoted key ends at its closing quote; a bare key is the longest run of bare characters from
  // the start.
  if (s[0] == '"') {
    if (!matchQuoted(s, i, out.key)) return false;
    out.quotedKey = true;
  } else {
    if (!isBareStart(static_cast<unsigned char>(s[0]))) return false;
    while (i < s.size() && isBareChar(static_cast<unsigned char>(s[i]))) ++i;
    out.key = s.substr(0, i);
    out.quotedKey = false;
  }
  // The loop bodies are empty because skipJsSpace advances `i` itself.
  while (i < s.size() && skipJsSpace(s, i)) {
  }
  if (i >= s.size() || s[i] != '=') return false;
  ++i;
  while (i < s.size() && skipJsSpace(s, i)) {
  }
  if (!matchQuoted(s, i, out.value)) return false;
  while (i < s.size() && skipJsSpace(s, i)) {
  }
  // Also false when the text ends right after the value, with no `;`.
  return i < s.size() && s[i] == ';';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hexadecimal digits at `i`, or -1.
int hex4(std::string_view s, size_t i) {
  // Needs four bytes from `i`; for example "00e9" gives 0xE9 = 233, and "00g9" gives -1.
  if (i + 4 > s.size()) return -1;
  int v = 0;
  for (size_t k = 0; k < 4; ++k) {
    int h = hexValue(s[i + k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// The text of a comment: without its delimiters.
std::string_view commentBody(std::string_view raw) {
  if (startsWith(raw, "//")) return raw.substr(2);
  raw.remove_prefix(2);
  if (endsWith(raw, "*/")) raw.remove_suffix(2);
  return raw;
}

// Turns each run of JavaScript white space into one space and drops leading and trailing runs.
// pendingSpace is set only once output exists and is written only before the next non-space
// character, so "  a \n b  " becomes "a b".
std::string collapseSpace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool pendingSpace = false;
  for (size_t i = 0; i < s.size();) {
    size_t j = i;
    if (skipJsSpace(s, j)) {
      pendingSpace = !out.empty();
      i = j;
      continue;
    }
    if (pendingSpace) out += ' ';
    pendingSpace = false;
    size_t k = i;
    // Copies one whole code point, so a multi-byte character is never split.
    decodeWtf8(s, k);
    out.append(s.substr(i, k - i));
    i = k;
  }
  return out;
}

// The description a comment gives a key: nothing for an empty comment or Xcode's placeholder.
std::optional<std::string> descriptionOf(std::string_view rawComment) {
  std::string text = collapseSpace(commentBody(rawComment));
  if (text.empty() || text == kNoComment) return std::nullopt;
  return text;
}

// A "//" comment without a line feed, or a "/*" comment whose first "*/" ends the text.
bool isSingleComment(std::string_view c) {
  if (startsWith(c, "//")) return c.find('\n') == std::string_view::npos;
  if (!startsWith(c, "/*")) return false;
  size_t end = c.find("*/", 2);
  return end != std::string_view::npos && end + 2 == c.size();
}

// ".strings" not followed by a letter, digit or underscore.
bool mentionsStringsFile(std::string_view text) {
  for (size_t p = text.find(".strings"); p != std::string_view::npos; p = text.find(".strings", p + 1)) {
    size_t after = p + 8;
    if (after >= text.size()) return true;
    unsigned char c = static_cast<unsigned char>(text[after]);
    if (!(isBareStart(c) || (c >= '0' && c <= '9'))) return true;
  }
  return false;
}

// Marker at the start of a line: "<<<<<<<" and ">>>>>>>" followed by a space, CR, LF or the end of
// text. "=======" and "|||||||" may be followed only by spaces, tabs and CRs before a LF or the
// end of text.
bool isConflictMarkerAt(std::string_view text, size_t i) {
  for (std::string_view m : {"<<<<<<<", ">>>>>>>", "|||||||", "======="}) {
    if (text.compare(i, m.size(), m) != 0) continue;
    size_t after = i + m.size();
    if (m == "=======" || m == "|||||||") {
      // The separator line holds nothing else.
      while (after < text.size() && (text[after] == ' ' || text[after] == '\t' || text[after] == '\r')) ++after;
      if (after < text.size() && text[after] != '\n') continue;
    } else if (after < text.size() && text[after] != ' ' && text[after] != '\n' && text[after] != '\r') {
      continue;
    }
    return true;
  }
  return false;
}

std::string positionText(std::string_view text, size_t byte) {
  // The byte offset is converted to a UTF-16 offset before lineColumnAt is asked for the position.
  LineColumn lc = lineColumnAt(text, utf16OffsetOfByte(text, byte));
  return "line " + std::to_string(lc.line) + " column " + std::to_string(lc.column);
}

// Always throws FormatError, prefixed with the file name.
[[noreturn]] void fail(std::string_view fileName, const std::string& what) {
  throw FormatError("Invalid .strings file \"" + std::string(fileName) + "\": " + what);
}

// `end` is one past the token's last character. For a statement, from..end also covers the white
// space after the previous token, and parseStrings trims it.
struct Token {
  bool comment;
  size_t from;   // statements: end of the previous token; comments: the "/" that opens them
  size_t start;  // first character that is not white space
  size_t end;
  // ownLine is set when no token ended earlier on the comment's line.
  bool ownLine = false;       // comments
  bool innerComment = false;  // statements: a comment interrupted the statement
};

// Whether the text leaves no string open, so that it reads the same on its own.
bool closesItsStrings(std::string_view s) {
  // Flips on each quote and skips the character after a backslash inside a string. parseStrings
  // uses it to check that lines before a statement's last line can stand apart from it.
  bool open = false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '"') open = !open;
    else if (open && s[i] == '\\') ++i;
  }
  return !open;
}

// Offset of a "/*" that no "*/" closes, outside strings and line comments.
std::optional<size_t> unclosedComment(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '"') {
      for (++i; i < s.size() && s[i] != '"'; ++i)
        if (s[i] == '\\') ++i;
    } else if (s[i] == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (s[i] == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      size_t close = s.find("*/", i + 2);
      if (close == std::string_view::npos) return i;
      i = close + 1;
    }
  }
  return std::nullopt;
}

// Statement text runs from its first non-space character to a `;`, or to the end of the file. A
// comment on a line that holds statement text is absorbed into the statement and flags it
// innerComment. A comment after statement text on earlier lines only ends that statement
// unterminated. Conflict markers at the start of any line fail the whole file.
std::vector<Token> tokenize(std::string_view text, std::string_view fileName) {
  std::vector<Token> tokens;
  tokens.reserve(text.size() / 48 + 16);
  const size_t n = text.size();
  size_t lastEnd = 0;
  // Whether a token ended on the current line; a comment's ownLine is its negation.
  bool tokenSinceLf = false;
  bool stmtHasText = false;
  bool stmtHasComment = false;
  bool lineHasText = false;  // statement text since the last line feed
  size_t stmtStart = 0, stmtTextEnd = 0;
  // Offset of the LF after `from`, or `n` when there is none, stepping back over a preceding CR,
  // so "// x\r\n" ends before the "\r".
  auto lineEnd = [&](size_t from) {
    size_t e = text.find('\n', from);
    if (e == std::string_view::npos) e = n;
    if (e > from && text[e - 1] == '\r') --e;
    return e;
  };
  // Records where the statement's text began, marks the statement and the line as holding text,
  // and extends the text's end to `end`.
  auto markText = [&](size_t at, size_t end) {
    if (!stmtHasText) stmtStart = at;
    stmtHasText = lineHasText = true;
    stmtTextEnd = end;
  };
  size_t i = 0;
  // A marker at offset 0 is checked here; later ones are checked after each LF.
  if (n > 0 && isConflictMarkerAt(text, 0)) fail(fileName, "git conflict marker at line 1; resolve the conflict first");
  while (i < n) {
    char c = text[i];
    if (c == '"') {
      size_t open = i;
      ++i;
      while (i < n && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
      i = i < n ? i + 1 : n;
      markText(open, i);
      continue;
    }
    if (c == '/' && i + 1 < n && (text[i + 1] == '*' || text[i + 1] == '/')) {
      size_t end;
      if (text[i + 1] == '*') {
        size_t close = text.find("*/", i + 2);
        // An unclosed block comment ends at its line end, so the rest of the file is still
        // tokenized.
        end = close == std::string_view::npos ? lineEnd(i) : close + 2;
      } else {
        end = lineEnd(i);
      }
      if (stmtHasText && !lineHasText) {
        // Statement text on earlier lines only: it ends there, unterminated, and the comment
        // stands on its own line.
        tokens.push_back(Token{false, lastEnd, stmtStart, stmtTextEnd, false, stmtHasComment});
        lastEnd = stmtTextEnd;
        stmtHasText = stmtHasComment = false;
      }
      // A comment on a line that already holds statement text becomes part of the statement, which
      // is then never matched and is kept as text.
      if (stmtHasText) {
        stmtHasComment = true;
      } else {
        // For a comment token, `from` and `start` are both the opening "/".
        tokens.push_back(Token{true, i, i, end, !tokenSinceLf, false});
        tokenSinceLf = true;
        lastEnd = end;
      }
      i = end;
      continue;
    }
    // A `;` closes the statement even with no other text, so a lone ";" becomes a statement token
    // that fails to match and is kept.
    if (c == ';') {
      markText(i, i + 1);
      tokens.push_back(Token{false, lastEnd, stmtStart, i + 1, false, stmtHasComment});
      tokenSinceLf = true;
      lastEnd = i + 1;
      stmtHasText = stmtHasComment = false;
      ++i;
      continue;
    }
    if (c == '\n') {
      // A LF resets the per-line state; the statement itself may continue onto the next line.
      tokenSinceLf = lineHasText = false;
      if (i + 1 < n && isConflictMarkerAt(text, i + 1))
        fail(fileName, "git conflict marker at " + positionText(text, i + 1) + "; resolve the conflict first");
      ++i;
      continue;
    }
    // Other white space is skipped without being marked; any other character counts as statement
    // text.
    size_t j = i;
    if (skipJsSpace(text, j)) {
      i = j;
      continue;
    }
    markText(i, i + 1);
    ++i;
  }
  // Text after the last `;` becomes one final, unterminated statement.
  if (stmtHasText) tokens.push_back(Token{false, lastEnd, stmtStart, stmtTextEnd, false, stmtHasComment});
  return tokens;
}

// Blank lines between the end of the previous token and `to`.
int blankLinesBetween(std::string_view text, size_t from, size_t to, bool afterToken) {
  // Counts LFs from `from` to `to`. After a token, the first LF only ends that token's line: in
  // "a;\n\n\nb" there are 3 LFs after "a;", giving 2 blank lines. Before the first token, every LF
  // counts.
  int lfs = 0;
  for (size_t i = from; i < to; ++i)
    if (text[i] == '\n') ++lfs;
  if (afterToken && lfs > 0) --lfs;
  return lfs;
}

void appendEscaped(std::string& out, std::string_view text) {
  // Escapes backslash, quote, LF, tab, CR and NUL. Every other byte is copied as is, apart from
  // lone surrogates.
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\\': out += "\\\\"; ++i; continue;
      case '"': out += "\\\""; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case 0: out += "\\000"; ++i; continue;  // a NUL byte would make the file unreadable
      default: break;
    }
    // 0xED followed by a byte of the form 101xxxxx is the WTF-8 form of U+D800 to U+DFFF. It is
    // written as "\U" plus four uppercase hex digits, so U+DC00 becomes "\UDC00", and
    // unescapeStringsText reads it back as the same code unit.
    if (c == 0xED && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0xA0) {
      // A lone surrogate has no UTF-8 or UTF-16 form of its own: written as its escape.
      size_t j = i;
      char32_t cp = decodeWtf8(text, j);
      static const char* digits = "0123456789ABCDEF";
      out += "\\U";
      for (int shift = 12; shift >= 0; shift -= 4) out += digits[(cp >> shift) & 0xF];
      i = j;
      continue;
    }
    out += static_cast<char>(c);
    ++i;
  }
}

// A JSON array with no spaces, each item written by appendJsonString.
void appendCompactJsonList(std::string& out, const std::vector<std::string>& items) {
  out += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    appendJsonString(out, items[i]);
  }
  out += ']';
}

const std::string* stringAttr(const KeyMetadata* meta, std::string_view name) {
  // Returns nullptr for absent metadata, an absent attribute or a non-string value.
  if (!meta) return nullptr;
  const JsonValue* v = meta->find(name);
  return v && v->isString() ? &v->asString() : nullptr;
}

}  // namespace

// Without a backslash the text is returned unchanged. A lone backslash at the very end is kept as
// it stands.
std::string unescapeStringsText(std::string_view s) {
  if (s.find('\\') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c != '\\' || i + 1 >= s.size()) {
      out += c;
      ++i;
      continue;
    }
    char e = s[i + 1];
    if (e == 'U') {
      // "\U" takes exactly four hex digits. Without them it falls through to the default case,
      // which drops the backslash and keeps the "U".
      int unit = hex4(s, i + 2);
      if (unit >= 0) {
        i += 6;
        char32_t cp = static_cast<char32_t>(unit);
        // A high surrogate directly followed by a "\U" low surrogate is combined into one code
        // point. Unpaired units are appended as WTF-8 surrogates.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i] == '\\' && s[i + 1] == 'U') {
          int low = hex4(s, i + 2);
          if (low >= 0xDC00 && low < 0xE000) {
            // For example "\UD83D\UDE00" gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
            i += 6;
          }
        }
        appendWtf8(out, cp);
        continue;
      }
    }
    if (e >= '0' && e <= '7') {
      char32_t code = 0;
      size_t k = i + 1;
      // Reads at most three octal digits: "\101" is 65 ('A'), "\000" gives the NUL that
      // appendEscaped writes that way, and in "\1234" the "4" is left as plain text after code 83.
      for (int d = 0; d < 3 && k < s.size() && s[k] >= '0' && s[k] <= '7'; ++d, ++k) code = code * 8 + (s[k] - '0');
      appendWtf8(out, code);
      i = k;
      continue;
    }
    switch (e) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'v': out += '\v'; break;
      // Any other escaped code point stands for itself, as in \" and \\, including multi-byte
      // characters.
      default: {
        size_t k = i + 1;
        decodeWtf8(s, k);
        out.append(s.substr(i + 1, k - i - 1));
        i = k;
        continue;
      }
    }
    // Every two-character escape in the switch advances past both bytes.
    i += 2;
  }
  return out;
}

std::string escapeStringsText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  appendEscaped(out, text);
  return out;
}

namespace {
// Declared here so that parse can call it before its definition.
LocaleFile parseStrings(std::string_view text, std::string_view fileName);
}

LocaleFile AppleStringsAdapter::parse(std::string_view text, std::string_view fileName) const {
  LocaleFile file = parseStrings(text, fileName);
  // A file with neither kept text nor unanchored comments is returned without the round trip.
  if (file.verbatim.empty() && !file.globalAttributes.contains("@@unanchoredComments")) return file;
  // Text that could not be read is written back where it stood. Where its neighbours would read
  // differently after a save (an open string or comment joining them), refuse the file instead
  // of letting a save change or drop what it holds.
  std::string written = serialize(file);
  LocaleFile again = parseStrings(written, fileName);
  // The round trip must give back the same entries, and a second serialize must reproduce the
  // written text exactly.
  if (again.entries != file.entries || serialize(again) != written) {
    std::string where;
    if (!file.verbatim.empty()) {
      const std::string& first = file.verbatim.valueAt(0);
      // Finds the first kept chunk in the source after skipping its leading blank-line LFs; a
      // chunk made only of LFs is searched whole. The position is named only when the chunk is
      // found.
      size_t at = text.find(std::string_view(first).substr(first.find_first_not_of('\n') == std::string::npos ? 0 : first.find_first_not_of('\n')));
      if (at != std::string_view::npos) where = " at " + positionText(text, at);
    }
    fail(fileName, "holds text that is not a statement" + where +
                       " and that a save could not keep as it stands; correct it by hand");
  }
  return file;
}

namespace {
LocaleFile parseStrings(std::string_view text, std::string_view fileName) {
  // Invalid UTF-8 is reported with a position computed on the text before the bad byte.
  if (auto bad = firstInvalidUtf8(text)) fail(fileName, "invalid UTF-8 at " + positionText(text.substr(0, *bad), *bad));
  if (size_t nul = text.find('\0'); nul != std::string_view::npos)
    fail(fileName, "NUL character at " + positionText(text, nul));

  LocaleFile file;
  file.locale = appleLocaleOfPath(fileName);
  std::vector<Token> tokens = tokenize(text, fileName);

  size_t first = 0;
  // The first token is the header only when it is a comment whose body mentions ".strings"; it is
  // stored with its delimiters.
  if (!tokens.empty() && tokens[0].comment && mentionsStringsFile(commentBody(text.substr(tokens[0].start, tokens[0].end - tokens[0].start)))) {
    file.globalAttributes.set("@@headerComment", std::string(text.substr(tokens[0].start, tokens[0].end - tokens[0].start)));
    first = 1;
  } else {
    file.globalAttributes.set("@@headerComment", "");  // read without a header: written without one
  }

  // File order of what was read: entries (by key) and source text kept as it stood.
  struct Item {
    // With `entry` false, `chunk` holds kept text. rawStart..rawEnd is the unit's source range,
    // including its own-line comment, and it is reused when a later duplicate turns an entry into
    // kept text.
    bool entry;
    bool overridden;  // a statement of a key stated again later (kept text, anchored to `key`)
    int blankLines;
    size_t rawStart, rawEnd;
    std::string key;
    std::string chunk;  // kept source text
  };
  std::vector<Item> items;
  items.reserve(tokens.size());
  file.entries.reserve(tokens.size());
  // Entries whose comment does not lie in [rawStart, rawEnd): item → that comment and a line feed.
  std::vector<std::pair<size_t, std::string>> prefixes;
  // Comments that belong to no statement: those sharing a line with an earlier token, and own-line
  // comments followed by another comment or by the end of the file.
  std::vector<std::string> unanchored;
  struct Pending {
    size_t start, end;
    int blankLines;
  };
  // The latest own-line comment, which becomes the comment of the next statement.
  std::optional<Pending> pending;
  // Counting starts after the header, and afterToken skips the header's own line end.
  size_t prevEnd = first ? tokens[0].end : 0;
  bool afterToken = first == 1;
  bool anyQuoted = false, anyStatement = false;
  OrderedMap<int> blankLines;

  auto keepChunk = [&](size_t start, size_t end, int blank) {
    end = start + icu_chars::trimEndJs(text.substr(start, end - start)).size();
    // Kept text with an open "/*" would swallow what a save writes after it, up to the next "*/".
    if (auto open = unclosedComment(text.substr(start, end - start)))
      fail(fileName, "comment without its closing */ at " + positionText(text, start + *open) +
                         ", in a statement that cannot be read; close the comment");
    Item it{false, false, blank, start, end, {}, std::string(static_cast<size_t>(blank), '\n')};
    it.chunk.append(text.substr(start, end - start));
    items.push_back(std::move(it));
  };

  for (size_t t = first; t < tokens.size(); ++t) {
    const Token& tok = tokens[t];
    int blank = blankLinesBetween(text, prevEnd, tok.start, afterToken);
    prevEnd = tok.end;
    afterToken = true;
    if (tok.comment) {
      std::string raw(text.substr(tok.start, tok.end - tok.start));
      // A pending comment followed by another comment is left unanchored.
      if (pending) unanchored.emplace_back(text.substr(pending->start, pending->end - pending->start));
      pending.reset();
      if (!tok.ownLine) unanchored.push_back(std::move(raw));
      else pending = Pending{tok.start, tok.end, blank};
      continue;
    }
    // A statement takes over the pending comment, and its unit then starts at that comment.
    std::optional<Pending> comment = pending;
    pending.reset();
    size_t unitStart = comment ? comment->start : tok.start;
    int unitBlank = comment ? comment->blankLines : blank;
    // From the previous token's end, trimmed down to the statement text.
    std::string_view stmt = trimJs(text.substr(tok.from, tok.end - tok.from));
    Statement m;
    std::string commentPrefix;  // a comment separated from its statement by kept lines
    // A statement interrupted by a comment is never matched.
    bool matched = !tok.innerComment && matchStatement(stmt, m);
    if (!matched && !tok.innerComment) {
      size_t lf = stmt.rfind('\n');
      // As a fallback, only the statement's last line is tried, and only when the earlier lines
      // close their strings. For `oops\n"k" = "v";` the line "oops" is kept as text and "k" is
      // read.
      if (lf != std::string_view::npos && closesItsStrings(stmt.substr(0, lf)) && matchStatement(stmt.substr(lf + 1), m)) {
        // The lines before the statement's last one are not part of it: kept as they stand.
        size_t lead = static_cast<size_t>(stmt.data() - text.data());
        std::string_view before = icu_chars::trimEndJs(stmt.substr(0, lf));
        keepChunk(lead, lead + before.size(), comment ? comment->blankLines : blank);
        unitStart = lead + lf + 1;
        if (comment) commentPrefix = std::string(text.substr(comment->start, comment->end - comment->start)) + "\n";
        // The blank lines stay with the kept lines before the statement.
        unitBlank = 0;
        matched = true;
      }
    }
    if (!matched) {
      // Not readable as a statement: kept as written, with the comment that preceded it.
      keepChunk(unitStart, tok.end, unitBlank);
      continue;
    }
    anyStatement = true;
    anyQuoted = anyQuoted || m.quotedKey;
    // A quoted key is unescaped; a bare key is taken as written.
    std::string key = m.quotedKey ? unescapeStringsText(m.key) : std::string(m.key);
    if (file.entries.contains(key)) {
      // A key stated twice: the earlier statement is kept as text, before the later one.
      size_t earlier = items.size();
      while (earlier > 0 && !(items[earlier - 1].entry && items[earlier - 1].key == key)) --earlier;
      Item& old = items[earlier - 1];
      old.entry = false;
      old.overridden = true;
      old.chunk = std::string(static_cast<size_t>(old.blankLines), '\n');
      // A comment recorded through the fallback path is put back before the earlier statement's
      // source.
      for (const auto& [index, prefix] : prefixes)
        if (index == earlier - 1) old.chunk += prefix;
      old.chunk.append(text.substr(old.rawStart, old.rawEnd - old.rawStart));
      file.entries.erase(key);
      file.metadata.erase(key);
      blankLines.erase(key);
    }
    if (!commentPrefix.empty()) prefixes.emplace_back(items.size(), std::move(commentPrefix));
    items.push_back(Item{true, false, unitBlank, unitStart, tok.end, key, {}});
    // The later statement's value is the one that is read.
    file.entries.set(key, unescapeStringsText(m.value));
    // Only non-zero counts are recorded.
    if (unitBlank > 0) blankLines.set(key, unitBlank);
    if (comment) {
      std::string raw(text.substr(comment->start, comment->end - comment->start));
      KeyMetadata meta;
      // The raw comment is kept so that serialize can write it back unchanged; a description is
      // added only when descriptionOf yields one.
      meta.set("x-ios-comment-raw", JsonValue(raw));
      if (auto d = descriptionOf(raw)) meta.set("description", JsonValue(std::move(*d)));
      file.metadata.set(key, std::move(meta));
    }
  }
  // An own-line comment left at the end of the file is unanchored.
  if (pending) unanchored.emplace_back(text.substr(pending->start, pending->end - pending->start));

  // Kept text goes before the entry that followed it (an overridden statement before the entry
  // that overrides it, so it never wins on the next read), or to the end.
  auto keep = [&](const std::string& anchor, std::string chunk) {
    // Several chunks under one anchor are joined with a LF.
    std::string* have = file.verbatim.find(anchor);
    if (!have) {
      file.verbatim.set(anchor, std::move(chunk));
      return;
    }
    *have += '\n';
    *have += chunk;
  };
  std::string run;
  bool haveRun = false;
  // Consecutive kept chunks are joined into one run that is anchored to the next entry. An
  // overridden chunk goes straight to its own key, whose later statement is a following entry.
  for (Item& it : items) {
    if (!it.entry) {
      if (it.overridden) {
        keep("before:" + it.key, std::move(it.chunk));
        continue;
      }
      if (haveRun) run += '\n';
      run += it.chunk;
      haveRun = true;
      continue;
    }
    if (haveRun) keep("before:" + it.key, std::move(run));
    run.clear();
    haveRun = false;
  }
  // Kept text after the last entry goes under "end".
  if (haveRun) keep("end", std::move(run));

  // The unquoted style is set only when at least one statement was read and none of them had a
  // quoted key.
  if (anyStatement && !anyQuoted) file.globalAttributes.set("@@unquotedKeyStyle", "true");
  if (!unanchored.empty()) {
    std::string list;
    appendCompactJsonList(list, unanchored);
    file.globalAttributes.set("@@unanchoredComments", std::move(list));
  }
  if (!tokens.empty()) {
    // Blank lines after the last token; not recorded for a file without tokens.
    int atEnd = blankLinesBetween(text, prevEnd, text.size(), true);
    if (atEnd > 0) file.globalAttributes.set("@@blankLinesAtEnd", std::to_string(atEnd));
  }
  if (!blankLines.empty()) file.blankLinesBefore = std::move(blankLines);
  return file;
}
}  // namespace

std::string AppleStringsAdapter::serialize(const LocaleFile& file) const {
  std::string out;
  out.reserve(file.entries.size() * 48 + 64);
  // A missing attribute gives the default header, an empty one gives no header, and a stored
  // header is written only when it is a single comment.
  const std::string* header = file.globalAttributes.find("@@headerComment");
  if (!header) {
    out += kDefaultHeader;
    out += '\n';
  } else if (!header->empty()) {
    out += isSingleComment(*header) ? std::string_view(*header) : kDefaultHeader;
    out += '\n';
  }
  const std::string* style = file.globalAttributes.find("@@unquotedKeyStyle");
  bool unquoted = style && *style == "true";
  // With no kept text, the per-entry anchor lookups are skipped.
  bool anyKept = !file.verbatim.empty();
  std::string anchor;
  for (auto&& [key, value] : file.entries) {
    if (anyKept) {
      anchor = "before:";
      anchor += key;
      if (const std::string* kept = file.verbatim.find(anchor)) {
        // Per entry, the order is: kept text anchored to it, blank lines, comment, then the
        // statement.
        out += *kept;
        out += '\n';
      }
    }
    if (file.blankLinesBefore)
      if (const int* blank = file.blankLinesBefore->find(key))
        out.append(static_cast<size_t>(std::max(0, *blank)), '\n');
    const KeyMetadata* meta = file.metadata.find(key);
    if (meta) {
      const std::string* raw = stringAttr(meta, "x-ios-comment-raw");
      const std::string* descAttr = stringAttr(meta, "description");
      std::optional<std::string> desc;
      if (descAttr && !descAttr->empty()) desc = *descAttr;
      if (raw && isSingleComment(*raw) && descriptionOf(*raw) == desc) {
        out += *raw;
        out += '\n';
      } else if (desc) {
        std::string text = collapseSpace(*desc);
        out += "/* ";
        for (size_t i = 0; i < text.size(); ++i) {
          out += text[i];
          if (text[i] == '*' && i + 1 < text.size() && text[i + 1] == '/') out += ' ';
        }
        out += " */\n";
      }
    }
    // A key is written bare only under the unquoted style and when isBareKey holds; otherwise it
    // is quoted and escaped.
    if (unquoted && isBareKey(key)) {
      out += key;
    } else {
      out += '"';
      appendEscaped(out, key);
      out += '"';
    }
    out += " = \"";
    appendEscaped(out, value);
    out += "\";\n";
  }
  // Kept text whose entry is gone, then what stood after the last entry.
  for (auto&& [name, kept] : file.verbatim) {
    if (name == "end") continue;
    if (startsWith(name, "before:") && file.entries.contains(std::string_view(name).substr(7))) continue;
    out += kept;
    out += '\n';
  }
  if (const std::string* end = file.verbatim.find("end")) {
    out += *end;
    out += '\n';
  }
  if (const std::string* list = file.globalAttributes.find("@@unanchoredComments")) {
    try {
      JsonValue v = readJson(*list);
      if (v.isArray()) {
        for (const JsonValue& c : v.asArray()) {
          if (c.isString() && isSingleComment(c.asString())) {
            out += c.asString();
            out += '\n';
          } else if (c.isString() && startsWith(c.asString(), "/*") && c.asString().find("*/") == std::string::npos) {
            out += c.asString();  // a comment read without its end: written closed
            out += " */\n";
          }
        }
      }
    } catch (const JsonError&) {
    }
  }
  if (const std::string* atEnd = file.globalAttributes.find("@@blankLinesAtEnd")) {
    int n = std::atoi(atEnd->c_str());
    // Only counts from 1 to 999 are written; text that atoi cannot read gives 0.
    if (n > 0 && n < 1000) out.append(static_cast<size_t>(n), '\n');
  }
  return out;
}

// A header naming the locale, then each key quoted with an empty value, in the given order and
// without removing duplicates.
std::string AppleStringsAdapter::createEmptyFile(std::string_view locale, const std::vector<std::string>& keys) const {
  std::string out = "/* Localizable.strings (";
  out += locale;
  out += ") */\n";
  for (const auto& k : keys) {
    out += '"';
    appendEscaped(out, k);
    out += "\" = \"\";\n";
  }
  return out;
}

std::string appleLocaleOfPath(std::string_view path) {
  // Backslashes count as separators, so "App\fr.lproj\Localizable.strings" gives "fr". Folders are
  // searched from the innermost outward, and "de.strings" outside any .lproj folder gives "de". 6
  // and 8 are the lengths of ".lproj" and ".strings".
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  std::string_view v(p);
  size_t slash = v.rfind('/');
  std::string_view name = slash == std::string_view::npos ? v : v.substr(slash + 1);
  std::string_view dirs = slash == std::string_view::npos ? std::string_view() : v.substr(0, slash);
  while (!dirs.empty()) {
    size_t s = dirs.rfind('/');
    std::string_view folder = s == std::string_view::npos ? dirs : dirs.substr(s + 1);
    if (endsWith(folder, ".lproj")) return std::string(folder.substr(0, folder.size() - 6));
    if (s == std::string_view::npos) break;
    dirs = dirs.substr(0, s);
  }
  if (endsWith(name, ".strings")) return std::string(name.substr(0, name.size() - 8));
  return "";
}

std::optional<std::string> companionPath(std::string_view path) {
  // For example "Localizable.strings" gives "Localizable.stringsdict".
  if (!endsWith(path, ".strings")) return std::nullopt;
  return std::string(path) + "dict";
}

DecodedStrings decodeStringsBytes(std::string_view bytes, std::string_view fileName) {
  auto failBytes = [&](const std::string& what) -> DecodedStrings {
    throw FormatError("Cannot read \"" + std::string(fileName) + "\": " + what);
  };
  auto u8 = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  std::optional<bool> littleEndian;
  bool bom = false;
  // FF FE marks little-endian UTF-16 and FE FF big-endian. The mark's bytes are decoded too, so
  // the text starts with U+FEFF.
  if (bytes.size() >= 2 && u8(0) == 0xFF && u8(1) == 0xFE) {
    littleEndian = true;
    bom = true;
  } else if (bytes.size() >= 2 && u8(0) == 0xFE && u8(1) == 0xFF) {
    littleEndian = false;
    bom = true;
  } else if (bytes.size() >= 2 && bytes.find('\0') != std::string_view::npos && (u8(0) == 0) != (u8(1) == 0)) {
    // Without a byte-order mark: a file that opens with an ASCII character and a zero byte beside
    // it is UTF-16 in the order the zero shows, provided it decodes and holds a quotation mark.
    littleEndian = u8(1) == 0;
  }
  // UTF-8 input is validated, rejected on any NUL byte, and returned unchanged with no encoding.
  if (!littleEndian) {
    if (auto bad = firstInvalidUtf8(bytes)) return failBytes("invalid UTF-8 at byte offset " + std::to_string(*bad));
    if (size_t nul = bytes.find('\0'); nul != std::string_view::npos)
      return failBytes("NUL byte at offset " + std::to_string(nul) + " (not a UTF-8 or UTF-16 text file)");
    return DecodedStrings{std::string(bytes), std::nullopt};
  }
  // UTF-16 text must have an even number of bytes.
  if (bytes.size() % 2 != 0) return failBytes("odd number of bytes in UTF-16 text");
  std::string text;
  text.reserve(bytes.size());
  size_t units = bytes.size() / 2;
  auto unitAt = [&](size_t k) -> char32_t {
    unsigned a = u8(2 * k), b = u8(2 * k + 1);
    return *littleEndian ? (a | (b << 8)) : ((a << 8) | b);
  };
  for (size_t k = 0; k < units; ++k) {
    char32_t c = unitAt(k);
    // A high surrogate needs a low one next: D83D DE00 gives 0x1F600. An unpaired unit of either
    // kind fails, and so does a NUL unit.
    if (c >= 0xD800 && c < 0xDC00) {
      char32_t low = k + 1 < units ? unitAt(k + 1) : 0;
      if (low < 0xDC00 || low >= 0xE000)
        return failBytes("unpaired UTF-16 surrogate at byte offset " + std::to_string(2 * k));
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      ++k;
    } else if (c >= 0xDC00 && c < 0xE000) {
      return failBytes("unpaired UTF-16 surrogate at byte offset " + std::to_string(2 * k));
    } else if (c == 0) {
      return failBytes("NUL character at byte offset " + std::to_string(2 * k));
    }
    appendWtf8(text, c);
  }
  // Without a byte-order mark, the guess holds only if the decoded text contains a quotation mark;
  // otherwise the first NUL byte is reported as for non-text.
  if (!bom && text.find('"') == std::string::npos) {
    size_t nul = bytes.find('\0');
    return failBytes("NUL byte at offset " + std::to_string(nul) + " (not a UTF-8 or UTF-16 text file)");
  }
  return DecodedStrings{std::move(text), std::string(*littleEndian ? "UTF-16LE" : "UTF-16BE")};
}

std::string encodeStringsText(std::string_view text, const std::optional<std::string>& encoding) {
  // No encoding, or "UTF-8", returns the text unchanged; any name other than the two UTF-16 ones
  // throws.
  if (!encoding || *encoding == "UTF-8") return std::string(text);
  bool little;
  if (*encoding == "UTF-16LE") little = true;
  else if (*encoding == "UTF-16BE") little = false;
  else throw FormatError("cannot write .strings text in " + *encoding);
  std::string out;
  out.reserve(text.size() * 2);
  auto put = [&](char16_t u) {
    char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
    if (little) {
      out += lo;
      out += hi;
    } else {
      out += hi;
      out += lo;
    }
  };
  for (size_t i = 0; i < text.size();) {
    char32_t cp = decodeWtf8(text, i);
    // A WTF-8 surrogate code point has no UTF-16 form on its own, so it throws.
    if (cp >= 0xD800 && cp < 0xE000) throw FormatError("a lone UTF-16 surrogate cannot be written as " + *encoding);
    // A code point from 0x10000 up is split into a pair: 0x1F600 − 0x10000 = 0xF600, giving 0xD800
    // + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(static_cast<char16_t>(0xD800 + (cp >> 10)));
      put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      put(static_cast<char16_t>(cp));
    }
  }
  return out;
}

}  // namespace quillet
