/*
 * Tests the .strings adapter from bytes on disk to the model and back: decoding and encoding with
 * byte order and byte-order mark, parsing into a LocaleFile (entries, metadata, verbatim text,
 * blank lines, global attributes), serializing, errors that name the file, and locales read from
 * paths. Most tests compare output with input, either as bytes through resaveBytes or as text
 * through parse then serialize. Decoding has to come first, because parse takes decoded text and
 * the encoding found there must be copied onto the model before encoding. GNUstep's plparse and
 * plget serve as an outside reader of the same texts.
 */
#include "formats/apple_strings.hpp"

#include <gtest/gtest.h>

#include <random>

#include "core/text.hpp"
#include "tests/formats/apple_support.hpp"

using namespace quillet;
using namespace quillet::apple_test;

namespace {

// The whole path a save takes for bytes on disk: decode, parse, serialize, restore line endings
// and byte-order mark, encode as read.
std::string resaveBytes(const std::string& bytes, const std::string& name, LocaleFile* edit = nullptr,
                        void (*change)(LocaleFile&) = nullptr) {
  DecodedStrings d = decodeStringsBytes(bytes, name);
  LocaleFile f = strings().parse(d.text, name);
  // The encoding found while decoding is copied onto the model so encodeStringsText writes the
  // bytes back in the byte order they were read.
  f.encoding = d.encoding;
  if (change) change(f);
  // The copy is taken after change has run, so the caller sees the same model that was serialized.
  if (edit) *edit = f;
  // The decoded input is passed so that preserveLineEndings can put CRLF line ends from the input
  // back onto the serializer's output.
  return encodeStringsText(preserveLineEndings(std::string_view(d.text), strings().serialize(f)), f.encoding);
}

// Returns an empty string when parsing succeeds, so a test can assert that valid input gives "".
// Only FormatError is caught; any other exception fails the test.
std::string errorOf(const std::string& text, const std::string& name = "de.lproj/Localizable.strings") {
  try {
    strings().parse(text, name);
  } catch (const FormatError& e) {
    return e.what();
  }
  return "";
}

// Same contract as errorOf, but for decoding bytes rather than parsing text.
std::string decodeErrorOf(const std::string& bytes, const std::string& name = "de.lproj/Localizable.strings") {
  try {
    decodeStringsBytes(bytes, name);
  } catch (const FormatError& e) {
    return e.what();
  }
  return "";
}

// Splits on '\n' and keeps the piece after the last newline, so "a\n" gives {"a", ""} and "" gives
// {""}. A missing or added final newline therefore changes the line count.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= s.size()) {
    size_t e = s.find('\n', i);
    if (e == std::string::npos) e = s.size();
    out.push_back(s.substr(i, e - i));
    i = e + 1;
  }
  return out;
}

// GNUstep's reading of one key of a UTF-8 .strings text.
std::string gnustepValue(const std::string& path, const std::string& key) {
  // Both key and path are shell-quoted, so keys that hold quotes, spaces or shell characters reach
  // plget unchanged.
  ToolResult r = runTool("plget " + shellQuote(key) + " < " + shellQuote(path));
  // EXPECT rather than ASSERT because this helper returns a value; a failed run still returns its
  // output for the comparison.
  EXPECT_EQ(r.status, 0) << "plget failed (is GNUstep's plget installed?) for " << key;
  return r.output;
}

// GNUstep reads text without a byte-order mark in its C string encoding (ASCII here): the
// oracle's copy is given a UTF-8 mark.
void expectGnustepReadsTheSame(const std::string& utf8Text, const std::string& tag) {
  LocaleFile ours = strings().parse(utf8Text, "en.lproj/Localizable.strings");
  // Only the oracle's copy gets the UTF-8 mark; our parser reads the text without it.
  std::string path = writeTemp("apple-oracle-" + tag + ".strings", "\xEF\xBB\xBF" + utf8Text);
  ToolResult parsed = runTool("plparse " + shellQuote(path) + " 2>&1");
  ASSERT_EQ(parsed.status, 0) << "plparse missing or failed: " << parsed.output;
  // plparse has to report a dictionary, otherwise the per-key comparison below would test nothing
  // meaningful.
  EXPECT_NE(parsed.output.find("a dictionary"), std::string::npos) << parsed.output << "\n" << utf8Text;
  // Guards against a vacuous pass when the loop below would have no keys to compare.
  EXPECT_FALSE(ours.entries.empty()) << tag;
  for (auto&& [key, value] : ours.entries) EXPECT_EQ(gnustepValue(path, key), value) << tag << " key " << key;
}

}  // namespace

TEST(AppleStrings, FixturesRoundTripByteForByte) {
  const char* names[] = {"genstrings/en.lproj/Localizable.strings", "handwritten/de.lproj/Localizable.strings",
                         "xcode/fr.lproj/Localizable.strings"};
  for (const char* name : names) {
    std::string bytes = fixture(name);
    EXPECT_EQ(resaveBytes(bytes, name), bytes) << name;
  }
  // The same texts with a UTF-8 byte-order mark and CRLF line ends.
  std::string hand = fixture("handwritten/de.lproj/Localizable.strings");
  std::string crlf = "\xEF\xBB\xBF";
  // Every LF becomes CRLF, so only the line endings and the mark differ from the fixture.
  for (char c : hand) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(resaveBytes(crlf, "de.lproj/Localizable.strings"), crlf);
  // genstrings' bytes in the other byte order, and without the mark.
  DecodedStrings gen = decodeStringsBytes(fixture(names[0]), names[0]);
  for (const char* enc : {"UTF-16BE", "UTF-16LE"}) {
    for (bool bom : {true, false}) {
      // Decoded UTF-16 text starts with the mark as UTF-8 bytes, which stripBom removes for the
      // unmarked case.
      std::string text = bom ? gen.text : std::string(stripBom(gen.text));
      std::string bytes = encodeStringsText(text, std::string(enc));
      DecodedStrings back = decodeStringsBytes(bytes, "x.strings");
      // Without a mark, decoding must still detect which UTF-16 byte order was used.
      EXPECT_EQ(back.encoding, std::optional<std::string>(enc)) << enc << bom;
      EXPECT_EQ(back.text, text);
      EXPECT_EQ(resaveBytes(bytes, "x.strings"), bytes) << enc << " bom " << bom;
    }
  }
}

TEST(AppleStrings, GenstringsFileReadsIntoTheModel) {
  std::string name = "genstrings/en.lproj/Localizable.strings";
  DecodedStrings d = decodeStringsBytes(fixture(name), name);
  EXPECT_EQ(d.encoding, "UTF-16LE");
  // The UTF-16 mark survives decoding as a UTF-8 mark at the start of the text.
  ASSERT_TRUE(startsWith(d.text, "\xEF\xBB\xBF/* No comment"));
  LocaleFile f = strings().parse(d.text, name);
  EXPECT_EQ(f.locale, "en");
  // Keys come back in file order, not sorted.
  EXPECT_EQ(f.entries.keys(), (std::vector<std::string>{"%d items selected", "main.title", "Save", "Say \"hi\"", "Hello, %@!"}));
  EXPECT_EQ(f.entries.at("Say \"hi\""), "Say \"hi\"\nand wave");
  EXPECT_EQ(f.entries.at("Hello, %@!"), "Hello, %@! 👋 Ça va?");
  // Xcode's placeholder comment gives no description but stays as written.
  const KeyMetadata& first = f.metadata.at("%d items selected");
  EXPECT_FALSE(first.contains("description"));
  // The placeholder comment is kept word for word under x-ios-comment-raw so it can be written
  // back unchanged.
  EXPECT_EQ(first.at("x-ios-comment-raw"), JsonValue("/* No comment provided by engineer. */"));
  EXPECT_EQ(f.metadata.at("Save").at("description"),
            JsonValue("Button that saves the document Save button in the settings sheet"));
  EXPECT_FALSE(f.globalAttributes.contains("@@unquotedKeyStyle"));
  EXPECT_EQ(f.globalAttributes.at("@@headerComment"), "");
  ASSERT_TRUE(f.blankLinesBefore);
  // blankLinesBefore counts blank lines above each key; the first key has none recorded.
  EXPECT_EQ(f.blankLinesBefore->at("main.title"), 1);
  EXPECT_FALSE(f.blankLinesBefore->contains("%d items selected"));
}

TEST(AppleStrings, OneEditedValueChangesOnlyItsLine) {
  struct Case {
    const char* name;
    const char* key;
  } cases[] = {{"genstrings/en.lproj/Localizable.strings", "main.title"},
               {"handwritten/de.lproj/Localizable.strings", "settings.title"}};
  for (const auto& c : cases) {
    DecodedStrings d = decodeStringsBytes(fixture(c.name), c.name);
    LocaleFile f = strings().parse(d.text, c.name);
    f.entries.set(c.key, "Edited");
    // Line endings are restored but not re-encoded, so the lines can be compared as text.
    std::string out = preserveLineEndings(std::string_view(d.text), strings().serialize(f));
    std::vector<std::string> before = lines(d.text), after = lines(out);
    // Equal counts show that the edit neither added nor dropped lines.
    ASSERT_EQ(before.size(), after.size()) << c.name;
    int changed = 0;
    for (size_t i = 0; i < before.size(); ++i)
      if (before[i] != after[i]) {
        ++changed;
        EXPECT_EQ(after[i], "\"" + std::string(c.key) + "\" = \"Edited\";");
      }
    EXPECT_EQ(changed, 1) << c.name;
  }
}

// Statements the parser can't read are kept in verbatim under "before:" plus the next readable
// key, or under "end" when no readable key follows.
TEST(AppleStrings, UnreadableStatementsSurviveAnEditOfAnotherKey) {
  std::string text =
      "/* Localizable.strings */\n"
      "\"title\" = \"Hello\";\n"
      "/* Greeting */\n"
      "\"greeting\" /* shown at start */ = \"Hello\";\n"
      "\"bye\" = \"Bye\";\n"
      "stray words\n"
      "\"after\" = \"x\";\n"
      "\"b\" = \"2\";\n"
      "/* first */\n"
      "\"dup\" = \"old\";\n"
      "\"dup\" = \"new\";\n"
      "\"tail\" = unquoted;\n";
  LocaleFile f = strings().parse(text, "en.lproj/Localizable.strings");
  // "greeting" is absent because a comment between key and "=" makes the statement unreadable; for
  // "dup" the later value wins and the earlier statement is kept as verbatim text.
  EXPECT_EQ(f.entries.keys(), (std::vector<std::string>{"title", "bye", "after", "b", "dup"}));
  EXPECT_EQ(f.entries.at("dup"), "new");
  EXPECT_FALSE(f.entries.contains("greeting"));
  EXPECT_EQ(f.verbatim.at("before:bye"), "/* Greeting */\n\"greeting\" /* shown at start */ = \"Hello\";");
  EXPECT_EQ(f.verbatim.at("before:after"), "stray words");
  EXPECT_EQ(f.verbatim.at("before:dup"), "/* first */\n\"dup\" = \"old\";");
  EXPECT_EQ(f.verbatim.at("end"), "\"tail\" = unquoted;");
  // With no edit, serialization reproduces the text exactly.
  EXPECT_EQ(strings().serialize(f), text);

  f.entries.set("title", "Hi");
  std::string expected = text;
  // find hits title's "Hello" first, because it comes before greeting's in the text.
  expected.replace(expected.find("Hello"), 5, "Hi");
  EXPECT_EQ(strings().serialize(f), expected);

  // Kept text whose following entry was removed moves to the end rather than disappearing.
  f.entries.erase("bye");
  std::string out = strings().serialize(f);
  EXPECT_NE(out.find("\"greeting\" /* shown at start */ = \"Hello\";"), std::string::npos) << out;
  EXPECT_NE(out.find("stray words"), std::string::npos);
}

TEST(AppleStrings, EdgeCasesOfReadingAndWriting) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  } cases[] = {
      {"bare keys stay bare", "a = \"1\";\nb_2.x-y = \"2\";\n", "a = \"1\";\nb_2.x-y = \"2\";\n"},
      {"one quoted key quotes all", "a = \"1\";\n\"b\" = \"2\";\n", "\"a\" = \"1\";\n\"b\" = \"2\";\n"},
      {"comment after a statement moves to the end", "\"a\" = \"1\"; // note\n\"b\" = \"2\";\n",
       "\"a\" = \"1\";\n\"b\" = \"2\";\n// note\n"},
      {"\\U escape reads as the character, an escaped quote keeps its backslash",
       "\"k\" = \"caf\\U00E9 \\\"x\\\"\";\n", "\"k\" = \"café \\\"x\\\"\";\n"},
      {"escapes written back the short way", "\"k\" = \"\\101\\t\\r\\n\\\\ \\' \\a\";\n",
       "\"k\" = \"A\\t\\r\\n\\\\ ' \a\";\n"},
      {"header comment kept", "/* Localizable.strings\n   Demo */\n\"a\" = \"1\";\n",
       "/* Localizable.strings\n   Demo */\n\"a\" = \"1\";\n"},
      {".stringsdict in the first comment is no header", "/* see Localizable.stringsdict */\n\"a\" = \"1\";\n",
       "/* see Localizable.stringsdict */\n\"a\" = \"1\";\n"},
      {"two comments: the first belongs to no statement", "/* one */\n/* two */\n\"a\" = \"1\";\n",
       "/* two */\n\"a\" = \"1\";\n/* one */\n"},
      {"statement spread over lines", "\"a\"\n  =\n  \"1\"\n;\n", "\"a\" = \"1\";\n"},
      {"surrogate pair escapes combine", "\"k\" = \"\\UD83D\\UDE00\";\n", "\"k\" = \"😀\";\n"},
      {"a lone surrogate is written as its escape", "\"k\" = \"\\UD800x\";\n", "\"k\" = \"\\UD800x\";\n"},
      {"NUL escapes stay escapes", "\"k\" = \"a\\0b\";\n", "\"k\" = \"a\\000b\";\n"},
      {"unterminated block comment runs to the line end", "/* open\n\"a\" = \"1\";\n", "/* open */\n\"a\" = \"1\";\n"},
      {"an overridden statement stays before the one that overrides it",
       "\"1\" = \"old\";\n\"b\" = \"2\";\n\"1\" = \"new\";\n", "\"1\" = \"old\";\n\"1\" = \"new\";\n\"b\" = \"2\";\n"},
      {"text before a comment on its own line stays apart from the statement after it",
       "stray\n/* c */\n\"a\" = \"1\";\n", "stray\n/* c */\n\"a\" = \"1\";\n"},
      {"blank lines at start and end are kept", "\n\n\"a\" = \"1\";\n\n\n", "\n\n\"a\" = \"1\";\n\n\n"},
  };
  // Each case is parsed and serialized with no edit, so any difference from the input is a
  // normalization the writer applies.
  for (const auto& c : cases) {
    LocaleFile f = strings().parse(c.in, "x.lproj/Localizable.strings");
    EXPECT_EQ(strings().serialize(f), c.out) << c.what;
  }
}

// Block and line comments above a key become its description with runs of white space collapsed,
// for example "Old   text" becomes "Old text"; a key with no comment gets no metadata.
TEST(AppleStrings, CommentsFollowTheDescription) {
  LocaleFile f = strings().parse("/* Old   text */\n\"a\" = \"1\";\n// kept\n\"b\" = \"2\";\n\"c\" = \"3\";\n", "x.strings");
  EXPECT_EQ(f.metadata.at("a").at("description"), JsonValue("Old text"));
  EXPECT_EQ(f.metadata.at("b").at("description"), JsonValue("kept"));
  EXPECT_FALSE(f.metadata.contains("c"));
  f.metadata.at("a").set("description", JsonValue("New */ text\n  here"));
  f.metadata.at("b").erase("description");
  f.metadata["c"].set("description", JsonValue("Added"));
  EXPECT_EQ(strings().serialize(f), "/* New * / text here */\n\"a\" = \"1\";\n\"b\" = \"2\";\n/* Added */\n\"c\" = \"3\";\n");
  // A model built in code gets the standard header.
  LocaleFile built;
  built.entries.set("k", "v");
  EXPECT_EQ(strings().serialize(built), "/* Localizable.strings */\n\"k\" = \"v\";\n");
  // Keys are escaped, values are empty, and the header names the locale.
  EXPECT_EQ(strings().createEmptyFile("pt-BR", {"a", "say \"x\""}),
            "/* Localizable.strings (pt-BR) */\n\"a\" = \"\";\n\"say \\\"x\\\"\" = \"\";\n");
}

TEST(AppleStrings, BadInputIsAnErrorNamingTheFile) {
  struct Case {
    std::string text;
    const char* contains;
  } cases[] = {
      {"\"a\" = \"1\";\n<<<<<<< HEAD\n\"b\" = \"2\";\n=======\n\"b\" = \"3\";\n>>>>>>> feature\n", "conflict marker at line 2"},
      {"<<<<<<< ours\n\"b\" = \"2\";\n", "conflict marker at line 1"},
      {"\"a\" = \"1\";\n=======\n", "line 2"},
      {std::string("\"a\" = \"x\0y\";\n", 13), "NUL character at line 1"},
      {"\"a\" = \"\xC3\x28\";\n", "invalid UTF-8"},
      // An unreadable statement holding an open comment would swallow what a save writes after it.
      {"\"a\" /* open\n= \"1\";\n\"b\" = \"2\";\n", "comment without its closing */ at line 1 column 5"},
  };
  for (const auto& c : cases) {
    std::string e = errorOf(c.text);
    EXPECT_NE(e.find("de.lproj/Localizable.strings"), std::string::npos) << c.text << " → " << e;
    EXPECT_NE(e.find(c.contains), std::string::npos) << e;
  }
  // A separator inside a comment or value is text, not a conflict.
  EXPECT_EQ(errorOf("/*\n=======\n*/\n\"a\" = \"x\n=======\";\n"), "");

  struct BytesCase {
    std::string bytes;
    const char* contains;
  } bytesCases[] = {
      {std::string("\xFF\xFE\"\0a\0\"\0", 8) + std::string("\x00\xD8", 2), "unpaired UTF-16 surrogate at byte offset 8"},
      {std::string("\xFE\xFF\0\"\xDC\x00", 6), "unpaired UTF-16 surrogate at byte offset 4"},
      {std::string("\xFF\xFE\"\0a", 5), "odd number of bytes"},
      {std::string("\"\0a\0\"\0\0\0", 8), "NUL character at byte offset 6"},
      {std::string("\"a\" = \"b\0\";\n", 12), "NUL byte at offset 8"},
      {"\"a\" = \"\xE9\";", "invalid UTF-8 at byte offset 7"},
  };
  for (const auto& c : bytesCases) {
    std::string e = decodeErrorOf(c.bytes);
    // Decode errors name the file in double quotes.
    EXPECT_NE(e.find("\"de.lproj/Localizable.strings\""), std::string::npos) << e;
    EXPECT_NE(e.find(c.contains), std::string::npos) << e;
  }
  // The bytes are the UTF-8 form of a lone surrogate, which has no UTF-16 encoding, so encoding
  // must throw.
  EXPECT_THROW(encodeStringsText("\xED\xA0\x80", std::string("UTF-16LE")), FormatError);
}

TEST(AppleStrings, LocaleAndCompanionOfAPath) {
  struct Case {
    const char* path;
    const char* locale;
  } cases[] = {
      {"fr.lproj/Localizable.strings", "fr"},
      {"App/Resources/pt-BR.lproj/Main.strings", "pt-BR"},
      {"zh-Hans.lproj/Sub/Deep.strings", "zh-Hans"},
      {"Base.lproj\\InfoPlist.strings", "Base"},
      {"de.strings", "de"},
      {"res/en.lproj.bak/x.strings", "x"},
      {"fr.lproj/Localizable.stringsdict", "fr"},
      {"Localizable.stringsdict", ""},
  };
  // The cases show that a directory ending exactly in ".lproj" gives the locale even when it is
  // further up the path, and that backslashes also separate directories. "en.lproj.bak" is not
  // such a directory, so the file's stem is used, as for "de.strings".
  for (const auto& c : cases) EXPECT_EQ(appleLocaleOfPath(c.path), c.locale) << c.path;
  EXPECT_EQ(strings().parse("", "it.lproj/Localizable.strings").locale, "it");
  // A companion exists only from .strings to .stringsdict; other files give nullopt.
  EXPECT_EQ(companionPath("fr.lproj/Localizable.strings"), "fr.lproj/Localizable.stringsdict");
  EXPECT_EQ(companionPath("fr.lproj/Localizable.stringsdict"), std::nullopt);
  EXPECT_EQ(companionPath("strings.xml"), std::nullopt);
}

TEST(AppleStrings, GnustepReadsOurFilesAsWeDo) {
  for (const char* name : {"handwritten/de.lproj/Localizable.strings", "xcode/fr.lproj/Localizable.strings",
                           "genstrings/en.lproj/Localizable.strings"}) {
    DecodedStrings d = decodeStringsBytes(fixture(name), name);
    // The mark is removed because expectGnustepReadsTheSame adds its own to the oracle's copy.
    std::string text(stripBom(d.text));
    expectGnustepReadsTheSame(text, appleLocaleOfPath(name));
  }
}

TEST(AppleStrings, GeneratedModelsSurviveSerializeThenParse) {
  // A fixed seed keeps the 200 generated rounds the same on every run, so any failure can be
  // reproduced.
  std::mt19937 rng(11);
  // The pieces include quotes, backslashes, comment markers, separators and line breaks,
  // everything the writer has to escape or guard.
  const std::vector<std::string> pieces = {"a", "Z", " ", "é", "😀", "\"", "\\", "\n", "\t", "%@", "%1$d", "*/", "/*",
                                           "//", ";", "=", "\u2028", "__proto__", "10", "x.y-z"};
  auto text = [&](size_t maxPieces) {
    std::string s;
    // The length is rng() % maxPieces, so a generated text can be empty.
    for (size_t i = 0, n = rng() % maxPieces; i < n; ++i) s += pieces[rng() % pieces.size()];
    return s;
  };
  for (int round = 0; round < 200; ++round) {
    LocaleFile m;
    m.locale = "en";
    if (rng() % 3 == 0) m.globalAttributes.set("@@unquotedKeyStyle", "true");
    for (int i = 0, n = static_cast<int>(rng() % 6); i < n; ++i) {
      std::string key = rng() % 2 ? "k" + std::to_string(i) : text(4) + std::to_string(i);
      m.entries.set(key, text(6));
      if (rng() % 2) {
        // Descriptions without runs of white space or "*/", which the writer normalizes.
        static const std::vector<std::string> words = {"a", "é", "😀", "\"", "\\", "%@", "*", "#", ";", "x y"};
        std::string d = "d";
        // Each description starts with "d" and ends with "e", so there is no leading or trailing
        // white space for the reader to trim.
        for (size_t w = 0, nw = rng() % 4; w < nw; ++w) d += words[rng() % words.size()];
        m.metadata[key].set("description", JsonValue(d + "e"));
      }
    }
    std::string written = strings().serialize(m);
    LocaleFile back = strings().parse(written, "en.lproj/Localizable.strings");
    EXPECT_EQ(back.entries, m.entries) << written;
    // An empty verbatim map shows that every statement the writer produced reads back as an entry.
    EXPECT_TRUE(back.verbatim.empty()) << written;
    for (auto&& [key, meta] : m.metadata) {
      const KeyMetadata* got = back.metadata.find(key);
      ASSERT_TRUE(got) << written;
      EXPECT_EQ(got->at("description"), meta.at("description")) << written;
    }
    // A bare-key file with a key that needs quotes reads back as quoted style, once.
    bool mixed = false;
    // When bare-key style is set but a key was written quoted, the reader switches to quoted style
    // and the second serialization can't match byte for byte.
    if (m.globalAttributes.contains("@@unquotedKeyStyle"))
      for (auto&& [k, v] : m.entries)
        if (written.find("\n\"" + escapeStringsText(k) + "\" = ") != std::string::npos) mixed = true;
    if (!mixed) EXPECT_EQ(strings().serialize(back), written);
    else EXPECT_FALSE(back.globalAttributes.contains("@@unquotedKeyStyle")) << written;
    // Only the first ten rounds call GNUstep, which keeps the number of outside tool runs small.
    if (round < 10) {
      bool plain = true;  // GNUstep and Apple agree on these escapes
      for (auto&& [k, v] : m.entries)
        if (k.find('\n') != std::string::npos || k.find("\u2028") != std::string::npos) plain = false;
      // Skipped when there are no entries, because the helper expects at least one key.
      if (plain && !m.entries.empty()) expectGnustepReadsTheSame(written, "gen" + std::to_string(round));
    }
  }
}
