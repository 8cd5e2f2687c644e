// The stamps file: hashes, the strict parser's messages, reading with its refusals and the
// byte-exact writer.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/json.hpp"
#include "core/quote.hpp"
#include "core/text.hpp"
#include "stamps/stamps.hpp"
#include "tests/support/faulty_fs.hpp"
#include "tests/support/tree.hpp"

namespace quillet {
namespace {

// Binary mode keeps CR bytes and a byte-order mark exactly as stored, which both the parser
// messages and the byte-exact writer comparison depend on.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(QUILLET_FIXTURES) + "/stamps/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// kFix ends most refusals. kFile is the path plus a space, and every parse message is expected to
// be kFile followed by the rest.
const std::string kFix = "Restore it from version control, or fix that entry by hand, then run the command again.";
const std::string kFile = ".quillet/source-stamps.json ";

TEST(StampHash, FoldsCrlfAndHashesUtf16CodeUnits) {
  // The empty text is hashed as its length-prefixed form "0:".
  EXPECT_EQ(stampTextHash(""), stampHash("0:"));
  // The literal hex values fix the 16-digit output, so any change to the hash function or to the
  // length prefix fails here.
  EXPECT_EQ(stampTextHash(""), "4d9cb1fa3a8f2a7f");
  // A CRLF base file gives the same hash as its LF text.
  EXPECT_EQ(stampTextHash("one\r\ntwo"), stampTextHash("one\ntwo"));
  // A CR that is not followed by an LF is not folded, so it changes the hash.
  EXPECT_NE(stampTextHash("one\rtwo"), stampTextHash("one\ntwo"));
  // An astral character counts two code units in the prefix and is hashed as its surrogates
  // (values from an independent implementation).
  EXPECT_EQ(stampTextHash("😀 ok"), "371ff98351515fa5");
  EXPECT_EQ(stampTextHash("Tschüss"), "f687ec7fafe3e8d8");
}

TEST(StampHash, TheStreamedHashIsTheHashOfTheLengthPrefixedFoldedText) {
  // The hash is taken without building the folded, length-prefixed text: CRs only fold before an LF,
  // and the length prefix counts the folded UTF-16 units.
  for (std::string text : std::vector<std::string>{"", "a", "\r", "\r\n", "\r\r\n", "x\r", "\n\r", "a\r\nb\r\nc", "😀\r\n😀", "ü\r\n",
                           std::string(1000, 'x') + "\r\n", std::string("nul\0in", 6)}) {
    SCOPED_TRACE(jsonString(text));
    std::string folded = crlfToLf(text);
    // hashHex writes exactly 16 characters without a terminator, so the buffer is turned into a
    // string with an explicit length of 16.
    char hex[16];
    // The second argument true asks textHashValue for the folded, length-prefixed stamp hash.
    // Without it the result must match textHash of the raw text instead.
    hashHex(textHashValue(text, true), hex);
    EXPECT_EQ(std::string(hex, 16), stampHash(std::to_string(utf16Length(folded)) + ":" + folded));
    EXPECT_EQ(stampTextHash(text), std::string(hex, 16));
    hashHex(textHashValue(text), hex);
    EXPECT_EQ(std::string(hex, 16), textHash(text));
  }
}

// The fast path of parseStamps must give the same ok flag, message and stamps as the full document
// parser for every text below.
TEST(StampsParse, TheShortcutForValidFilesReadsWhatTheFullParserReads) {
  const std::string h = stampTextHash("Hi");
  const std::string st = "\"" + h + " " + stampTextHash("Salut") + "\"";
  const std::string src = "\"sources\": {\"" + h + "\": \"Hi\"}";
  // Repeated names keep their first place and take the last value; names that are array indices
  // come first; escapes, a byte-order mark and other number spellings of 1 are read alike.
  for (const std::string& text : std::vector<std::string>{
           "{\"schemaVersion\": 1, " + src + ", \"stamps\": {\"k\": {\"de\": " + st + ", \"fr\": " + st + "}}}",
           "{\"schemaVersion\": 1, " + src + ", \"stamps\": {\"k\": {\"de\": " + st + "}, \"k\": {\"fr\": " + st + "}}}",
           "{\"schemaVersion\": 1, " + src + ", \"stamps\": {\"k\": {\"de\": " + st + ", \"de\": {\"one\": " + st + "}}}}",
           "{\"schemaVersion\": 1, " + src + ", \"stamps\": {\"k\": {\"de\": {\"one\": " + st + ", \"other\": " + st +
               ", \"one\": " + st + "}}}}",
           "{\"schemaVersion\": 1, " + src + ", " + src + ", \"stamps\": {}}",
           "{\"schemaVersion\": 1, \"schemaVersion\": 1.0, " + src + ", \"stamps\": {}, \"stamps\": {\"x\": {}}}",
           "{\"schemaVersion\": 1e0, " + src + ", \"stamps\": {\"b\": {\"de\": " + st + "}, \"10\": {\"2\": " + st +
               ", \"1\": " + st + "}, \"2\": {}}}",
           "\xEF\xBB\xBF{\"schemaVersion\": 1, " + src + ", \"stamps\": {\"\\u00e9\\n\\\"\": {\"d\\u0065\": " + st + "}}}",
           "{\"schemaVersion\": 1, \"sources\": {\"" + stampTextHash("a\r\nb") + "\": \"a\\r\\nb\"}, \"stamps\": {}}",
           "{\"schemaVersion\": 1, " + src + ", \"stamps\": {\"k\": {\"de\": 1}}}",
           "{\"schemaVersion\": 1, " + src + ", \"stamps\": {\"k\": {\"de\": \"" + h + "\"}}}",
           "{\"schemaVersion\": 1, " + src + ", \"stamps\": {\"k\": {\"de\": {\"one\": []}}}}",
           "{\"schemaVersion\": 1, " + src + ", \"stamps\": {\"\\ud800\": {}}}",
           "{\"schemaVersion\": 1, " + src + ", \"stamps\": {}, \"extra\": 0}",
       }) {
    SCOPED_TRACE(text);
    StampsParse quick = parseStamps(text);
    StampsParse full = stamps_detail::parseStampsDocument(text);
    EXPECT_EQ(quick.ok, full.ok);
    EXPECT_EQ(quick.message, full.message);
    EXPECT_TRUE(quick.stamps == full.stamps);
  }
  // The first and second texts read to different stamps: repeated names are not merged.
  StampsParse once = parseStamps("{\"schemaVersion\": 1, " + src + ", \"stamps\": {\"k\": {\"de\": " + st + "}, \"k\": {\"fr\": " + st + "}}}");
  ASSERT_TRUE(once.ok);
  EXPECT_EQ(once.stamps.localesOf("k"), std::vector<std::string>{"fr"});
}

TEST(StampsParse, EveryRefusalHasItsMessage) {
  const std::string h = stampTextHash("Hi");
  const std::string stamp = h + " " + stampTextHash("Salut");
  struct Case {
    std::string text;
    std::string message;
  };
  const std::string jsonTail =
      ". If it holds git conflict markers, keep the lines from both sides, remove the markers, check the commas between "
      "entries, and run the command again.";
  const std::vector<Case> cases = {
      {"{\n  \"schemaVersion\": 1,\n  \"sources\": {}\n  \"stamps\": {}\n}\n", "is not valid JSON (line 4)" + jsonTail},
      {"{\r\"schemaVersion\": 1,\r\"sources\": {},\r\"stamps\": {},\r}", "is not valid JSON (line 5)" + jsonTail},
      {"", "is not valid JSON" + jsonTail},
      {"[1]", "is not a JSON object; it should start with {\"schemaVersion\": 1. " + kFix},
      {"\"x\"", "is not a JSON object; it should start with {\"schemaVersion\": 1. " + kFix},
      {R"({"sources": {}, "stamps": {}})", "has no schemaVersion; this build reads only 1. Restore the file from version control."},
      {R"({"schemaVersion": 2, "sources": {}, "stamps": {}})",
       "has schemaVersion 2; this build reads only 1. Upgrade Quillet, or restore the file from version control."},
      {R"({"schemaVersion": "1", "sources": {}, "stamps": {}})",
       "has schemaVersion \"1\"; this build reads only 1. Upgrade Quillet, or restore the file from version control."},
      {R"({"schemaVersion": {}, "sources": {}, "stamps": {}})",
       "has schemaVersion an object; this build reads only 1. Upgrade Quillet, or restore the file from version control."},
      {R"({"schemaVersion": [], "sources": {}, "stamps": {}})",
       "has schemaVersion a list; this build reads only 1. Upgrade Quillet, or restore the file from version control."},
      {R"({"schemaVersion": null, "sources": {}, "stamps": {}})",
       "has schemaVersion null; this build reads only 1. Upgrade Quillet, or restore the file from version control."},
      {R"({"schemaVersion": 1.5, "sources": {}, "stamps": {}})",
       "has schemaVersion 1.5; this build reads only 1. Upgrade Quillet, or restore the file from version control."},
      {R"({"schemaVersion": 1, "sources": {}, "stamps": {}, "extra": 1})", "has an unknown top-level member \"extra\". " + kFix},
      {R"({"schemaVersion": 1, "stamps": {}})", "has no \"sources\" object. " + kFix},
      {R"({"schemaVersion": 1, "sources": [], "stamps": {}})", "has no \"sources\" object. " + kFix},
      {R"({"schemaVersion": 1, "sources": {}})", "has no \"stamps\" object. " + kFix},
      {R"({"schemaVersion": 1, "sources": {"ABC": "x"}, "stamps": {}})",
       "sources key \"ABC\" is not a 16-character lowercase hex hash. " + kFix},
      {R"({"schemaVersion": 1, "sources": {")" + h + R"(": 3}, "stamps": {}})", "sources[\"" + h + "\"] is not a string. " + kFix},
      {R"({"schemaVersion": 1, "sources": {")" + h + R"(": "Hello"}, "stamps": {}})",
       "sources[\"" + h + "\"] holds a text that does not hash to \"" + h +
           "\", so it was edited. Restore it from version control. Editing a base text here does not confirm a translation."},
      {R"({"schemaVersion": 1, "sources": {}, "stamps": {"k": "x"}})", "stamps[\"k\"] is not an object of locales. " + kFix},
      {R"({"schemaVersion": 1, "sources": {}, "stamps": {"k": {"fr": "abc"}}})",
       "stamps[\"k\"][\"fr\"] is not \"<sourceHash> <targetHash>\" (two 16-character hex hashes and one space). " + kFix},
      {R"({"schemaVersion": 1, "sources": {}, "stamps": {"k": {"fr": {"one": ")" + h + R"(  x"}}}})",
       "stamps[\"k\"][\"fr\"][\"one\"] is not \"<sourceHash> <targetHash>\" (two 16-character hex hashes and one space). " + kFix},
      {R"({"schemaVersion": 1, "sources": {}, "stamps": {"k": {"fr": 1}}})",
       "stamps[\"k\"][\"fr\"] is neither a stamp nor an object of plural forms. " + kFix},
      {R"({"schemaVersion": 1, "sources": {}, "stamps": {"k": {"fr": {"one": null}}}})",
       "stamps[\"k\"][\"fr\"][\"one\"] is neither a stamp nor an object of plural forms. " + kFix},
      // Names are cut to 40 code points.
      {R"({"schemaVersion": 1, "sources": {}, "stamps": {")" + std::string(50, 'k') + R"(": 1}})",
       "stamps[\"" + std::string(40, 'k') + "…\"] is not an object of locales. " + kFix},
  };
  for (const auto& c : cases) {
    StampsParse p = parseStamps(c.text);
    EXPECT_FALSE(p.ok) << c.text;
    EXPECT_EQ(p.message, kFile + c.message) << c.text;
  }
  // A byte-order mark is dropped; a valid stamp is read.
  StampsParse ok = parseStamps("\xEF\xBB\xBF{\"schemaVersion\": 1, \"sources\": {}, \"stamps\": {\"k\": {\"fr\": \"" + stamp + "\"}}}");
  ASSERT_TRUE(ok.ok) << ok.message;
  EXPECT_EQ(stampString(*stampOf(ok.stamps, "k", "fr", std::nullopt)), stamp);
}

TEST(StampsParse, AGitMergeConflictIsMalformedAtItsFirstMarkerLine) {
  // Made by a real `git merge` of two branches that stamped different keys.
  const std::string merged = fixture("merge-conflict.json");
  // Guards that the fixture really holds conflict markers, so the malformed verdict below comes
  // from them and not from some other damage.
  ASSERT_NE(merged.find("<<<<<<< HEAD"), std::string::npos);
  StampsParse p = parseStamps(merged);
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.message, kFile +
                           "is not valid JSON (line 4). If it holds git conflict markers, keep the lines from both "
                           "sides, remove the markers, check the commas between entries, and run the command again.");
  // Each side on its own reads.
  EXPECT_TRUE(parseStamps(fixture("branch-a.json")).ok);
}

// Reading and then writing each fixture must reproduce it byte for byte, so these fixtures are in
// the writer's canonical form.
TEST(StampsWrite, TheWriterIsByteExactAgainstGoldenFiles) {
  for (const char* name : {"golden.json", "empty.json", "branch-a.json"}) {
    const std::string text = fixture(name);
    StampsParse p = parseStamps(text);
    ASSERT_TRUE(p.ok) << name << ": " << p.message;
    StampsText out = serializeStamps(p.stamps);
    ASSERT_TRUE(out.ok) << out.message;
    EXPECT_EQ(out.text, text) << name;
  }
  // Built in another order, with an unused source, stamps that changed shape and an empty key: the
  // same bytes (sorted by UTF-16 code units, unused and empty members dropped).
  Stamps s;
  auto st = [](const char* base, const char* target) { return stampOfTexts(base, target); };
  // In UTF-16 order the astral "𝒳", which starts with a high surrogate, sorts before the fullwidth
  // "～". Code point order would put them the other way round, so this pair checks the sort.
  s.set("～", "de", std::nullopt, st("Wide", "Breit"));
  s.set("𝒳", "de", std::nullopt, st("😀 ok", "😀 gut"));
  s.set("quote", "de", std::nullopt, st("Say \"hi\"\n", "Sag \"hi\"\n"));
  // A singular stamp replaces a locale's plural forms, and plural forms its singular stamp.
  s.set("a", "fr", "one", st("# file", "# fichier"));
  s.set("a", "fr", std::nullopt, st("Say \"hi\"\n", "Sag \"hi\"\n"));
  s.set("a", "de", std::nullopt, st("# files", "# Dateien"));
  s.set("a", "de", "other", st("# files", "x"));
  s.set("a", "de", "one", st("# file", "# Datei"));
  s.set("a", "de", "other", st("# files", "# Dateien"));
  // addKey adds "gone" with no stamps, and the writer drops it as an empty member. recordSource
  // returns an error text only on failure, so EXPECT_FALSE means each text was recorded. "unused"
  // is recorded but dropped because no stamp uses it.
  ASSERT_TRUE(s.addKey("gone"));
  for (const char* t : {"Wide", "😀 ok", "Say \"hi\"\n", "# files", "# file", "unused"}) EXPECT_FALSE(recordSource(s, t));
  StampsText out = serializeStamps(s);
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.text, fixture("golden.json"));
}

TEST(StampsWrite, OnlyStampStringsAreStampsAndEditedOrCollidingSourcesAreRefused) {
  // A stamp is two hashes: a string that does not spell them exactly has none, so the writer only
  // ever writes well-formed stamps.
  const std::string good = stampTextHash("Hi") + " " + stampTextHash("Salut");
  // parseStampString accepts exactly two 16-digit lowercase hex hashes joined by one space, and
  // stampString prints the same form back.
  EXPECT_EQ(stampString(parseStampString(good).value()), good);
  // The two hex fields map, in order, to the Stamp's two 64-bit values.
  EXPECT_EQ(parseStampString("0123456789abcdef fedcba9876543210"), (Stamp{0x0123456789abcdefULL, 0xfedcba9876543210ULL}));
  // Refused: a trailing space, a missing hash, uppercase, a hyphen, two spaces, and the characters
  // just outside '0'-'9' and 'a'-'f' ('/', ':', '`', 'g'). isStampString must refuse the same
  // strings as parseStampString.
  for (const std::string& bad : {std::string("nope"), std::string(), good + " ", good.substr(0, 32), "A" + good.substr(1),
                                 good.substr(0, 16) + "-" + good.substr(17), good.substr(0, 16) + "  " + good.substr(18),
                                 // the neighbours of the digit ranges, and a byte above ASCII
                                 "/" + good.substr(1), ":" + good.substr(1), "`" + good.substr(1), "g" + good.substr(1),
                                 good.substr(0, 32) + "\xC0"}) {
    EXPECT_FALSE(parseStampString(bad)) << bad;
    EXPECT_FALSE(isStampString(bad)) << bad;
  }
  Stamps edited;
  const std::string h = stampTextHash("Hi");
  edited.set("k", "fr", std::nullopt, stampOfTexts("Hi", "Hi"));
  // setSource stores text under any hash without checking it, so serializeStamps checks again and
  // refuses to write a source that does not hash to its key.
  edited.setSource(textHashValue("Hi"), "Hello");
  EXPECT_EQ(serializeStamps(edited).message,
            ".quillet/source-stamps.json cannot be written: sources[\"" + h + "\"] does not hash to its key.");
  // A different text already under the hash (as a hand-made collision would put it there).
  Stamps collide;
  collide.setSource(textHashValue("Hi"), "Other");
  // recordSource does not overwrite a different text already stored under the same hash; it
  // returns the error message instead.
  EXPECT_EQ(recordSource(collide, "Hi").value_or(""),
            ".quillet/source-stamps.json cannot record a base text: a different text already sits under hash " + h + ".");
  // CRLF is folded before recording.
  Stamps crlf;
  EXPECT_FALSE(recordSource(crlf, "a\r\nb"));
  // The source is stored under the hash of the folded text, and its stored text is folded as well.
  EXPECT_EQ(*crlf.source(textHashValue("a\nb")), "a\nb");
}

TEST(StampsRead, EveryReasonForAnUnusableFile) {
  test::TempTree t;
  test::FaultyFs fs;
  // Every read gets a fresh ListingCache over the FaultyFs, so no listing from one case is reused
  // in another. FaultyFs fails listing or reading only for the paths put in failList and failRead.
  auto read = [&](const std::string& rel) {
    ListingCache listing(fs);
    return readStampsFile(listing, t.path(rel));
  };
  t.mkdir("absent");
  t.write("linked/real.json", fixture("empty.json"));
  // "linked" has a link in place of the file itself, and "linkdir" has a link in place of the
  // .quillet directory. Both must be refused as symlinked before anything is read.
  t.symlink("real.json", "linked/.quillet/source-stamps.json");
  t.mkdir("linkdir/elsewhere");
  t.write("linkdir/elsewhere/source-stamps.json", fixture("empty.json"));
  t.symlink("elsewhere", "linkdir/.quillet");
  // A directory where the file belongs, and a plain file named .quillet, both count as wrong-type.
  t.mkdir("folder/.quillet/source-stamps.json");
  t.write("dotfile/.quillet", "x");
  t.write("unlistable/.quillet/source-stamps.json", fixture("empty.json"));
  fs.failList.insert(t.path("unlistable/.quillet"));
  t.write("unreadable/.quillet/source-stamps.json", fixture("empty.json"));
  fs.failRead.insert(t.path("unreadable/.quillet/source-stamps.json"));
  t.write("conflict/.quillet/source-stamps.json", fixture("merge-conflict.json"));
  t.write("good/.quillet/source-stamps.json", fixture("golden.json"));

  struct Case {
    std::string dir;
    std::string reason;
    std::string message;
  };
  const std::string f = ".quillet/source-stamps.json";
  // An empty message in a case means only the reason is checked for that directory.
  const std::vector<Case> cases = {
      {"absent", "absent",
       f + " is missing, and quillet.yaml sets sourceStamps: true. Restore it from version control (it must be committed, "
           "not ignored), or run quillet accept --all to create it."},
      {"linked", "symlinked",
       f + ", or the .quillet directory holding it, is a symbolic link. It was not read. Replace the link with the file "
           "itself, then run the command again."},
      {"linkdir", "symlinked", ""},
      {"folder", "wrong-type",
       f + " is not a file, or the .quillet directory holding it is not a directory. It was not read. Restore it from "
           "version control, then run the command again."},
      {"dotfile", "wrong-type", ""},
      {"unlistable", "unreadable",
       f + " could not be checked: its directory could not be listed. Check the folder's permissions, then run the "
           "command again."},
      {"unreadable", "read-failed", f + " could not be read. Check the file's permissions, then run the command again."},
      {"conflict", "malformed", parseStamps(fixture("merge-conflict.json")).message},
  };
  for (const auto& c : cases) {
    StampsRead r = read(c.dir);
    EXPECT_FALSE(r.ok) << c.dir;
    EXPECT_EQ(r.reason, c.reason) << c.dir;
    if (!c.message.empty()) EXPECT_EQ(r.message, c.message) << c.dir;
  }
  // A good read returns the file text unchanged along with the parsed stamps, whose size() is 4
  // for the golden fixture.
  StampsRead good = read("good");
  ASSERT_TRUE(good.ok) << good.message;
  EXPECT_EQ(good.text, fixture("golden.json"));
  EXPECT_EQ(good.stamps.size(), 4u);
}

}  // namespace
}  // namespace quillet
