/*
 * Exercises the stringsdict reader, checker, writer and merge against an Xcode fixture and
 * handmade property lists. Reading splits each entry into editable plural forms plus metadata.
 * Entries the model cannot rebuild are kept whole in metadata and report the kind "opaque". Every
 * written text goes through write(), which also has xmllint validate it. Round trips are judged by
 * comparing GNUstep descriptions of each entry rather than bytes, except where the writer's own
 * output must come back byte for byte. checkStringsdict and loadStringsdict refuse content that
 * could not be kept, while readStringsdict stays lenient and reads what it can.
 */
#include "formats/stringsdict.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "core/text.hpp"
#include "formats/apple_strings.hpp"
#include "tests/formats/apple_support.hpp"

using namespace quillet;
using namespace quillet::apple_test;

namespace {

// Fixture path, used both to load the text and as the file name handed to the reader.
const std::string kXcodeFr = "xcode/fr.lproj/Localizable.stringsdict";

// Every text the writer produces in these tests passes through here: xmllint must accept it.
std::string write(const LocaleFile& f, const OrderedMap<KeyMetadata>* base = nullptr) {
  // The text is returned even when validation fails, so the caller's own expectations still run on
  // it.
  std::string text = writeStringsdict(f, base);
  // The counter gives each validated text its own file name (stringsdict-0.xml, then
  // stringsdict-1.xml, and so on) across every test in the run.
  static int n = 0;
  EXPECT_EQ(xmllintProblems(text, "stringsdict-" + std::to_string(n++) + ".xml"), "") << text;
  return text;
}

// GNUstep's description of each entry of a property list (plget, one call per key of the root
// dictionary as our reader lists them): equal descriptions are equal property lists.
std::string gnustepDescription(const std::string& text, const std::string& name) {
  // plget reads the property list from standard input, so the text is first stored in a temporary
  // file.
  std::string path = writeTemp(name, text);
  std::string out;
  // The keys come from our reader, so an entry the reader dropped would be missing from both
  // descriptions alike.
  LocaleFile read = readStringsdict(text, name);
  for (const auto& key : read.metadata.keys()) {
    // Standard error is merged into the output so a failing call shows its message in the
    // expectation.
    ToolResult r = runTool("plget " + shellQuote(key) + " < " + shellQuote(path) + " 2>&1");
    EXPECT_EQ(r.status, 0) << "GNUstep's plget missing or failed: " << r.output;
    EXPECT_FALSE(r.output.empty()) << key;
    // Descriptions are joined in reader order, so two texts compare equal only with the same keys
    // in the same order.
    out += key + " = " + r.output + "\n";
  }
  return out;
}

std::string head() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n";
}
// Closes the root dict and the plist after the given entries.
std::string wrap(const std::string& entries) { return head() + entries + "</dict>\n</plist>\n"; }

// Missing or non-string values turn into "<absent>", so a failed expectation prints readable text
// instead of dereferencing null.
std::string str(const KeyMetadata& m, const char* name) {
  const JsonValue* v = m.find(name);
  return v && v->isString() ? v->asString() : "<absent>";
}

}  // namespace

// The checker must find no problem, yet the reader still sorts entries into plural forms, width
// and device variations, and kept-whole entries.
TEST(Stringsdict, XcodeFileReadsIntoPluralsAndStructure) {
  std::string text = fixture(kXcodeFr);
  EXPECT_EQ(checkStringsdict(text), std::nullopt);
  LocaleFile f = readStringsdict(text, kXcodeFr);
  EXPECT_EQ(f.locale, "fr");
  // Plain strings belong to the .strings file, so a stringsdict read yields only plurals and
  // metadata.
  EXPECT_TRUE(f.entries.empty());
  ASSERT_TRUE(f.plurals);
  // Only three fixture entries are editable. files.in.folders and photos.count appear only in
  // metadata.
  EXPECT_EQ(f.plurals->keys(), (std::vector<std::string>{"%d items selected", "welcome.title", "tap.hint"}));
  const PluralForms& items = f.plurals->at("%d items selected");
  EXPECT_EQ(items.keys(), (std::vector<std::string>{"one", "many", "other"}));
  EXPECT_EQ(items.at("many"), "%d d’éléments sélectionnés");
  const KeyMetadata& im = f.metadata.at("%d items selected");
  // The plural order records the entry's position in the file: 0 for the first entry here, 4 for
  // photos.count below.
  EXPECT_EQ(im.at("x-ios-plural-order"), JsonValue(0));
  EXPECT_EQ(str(im, "x-ios-plural-variable"), "items");
  EXPECT_EQ(str(im, "x-ios-plural-format"), "%#@items@");
  EXPECT_EQ(str(im, "x-ios-plural-spec-type"), "NSStringPluralRuleType");
  EXPECT_EQ(str(im, "x-ios-plural-value-type"), "d");
  // The key order is stored as a JSON string and compared after parsing, so spacing inside the
  // stored text does not matter.
  EXPECT_EQ(readJson(str(im, "x-ios-plural-key-order")),
            readJson(R"(["NSStringFormatSpecTypeKey","NSStringFormatValueTypeKey","one","many","other"])"));
  EXPECT_EQ(pluralKind(&im), "plural");

  // Width variation keys are kept as the strings "20" and "40", in file order.
  EXPECT_EQ(f.plurals->at("welcome.title").keys(), (std::vector<std::string>{"20", "40"}));
  const KeyMetadata& wm = f.metadata.at("welcome.title");
  EXPECT_EQ(str(wm, "x-ios-direct-width"), "true");
  EXPECT_EQ(pluralKind(&wm), "width");
  EXPECT_EQ(f.plurals->at("tap.hint").keys(), (std::vector<std::string>{"iphone", "mac", "appletv"}));
  EXPECT_EQ(pluralKind(&f.metadata.at("tap.hint")), "device");
  EXPECT_EQ(str(f.metadata.at("tap.hint"), "x-ios-direct-device"), "true");

  // Two variables: kept whole, not editable.
  const KeyMetadata& two = f.metadata.at("files.in.folders");
  EXPECT_EQ(pluralKind(&two), "opaque");
  // The two variables are stored as a JSON array, each element holding its name and its forms.
  JsonValue vars = readJson(str(two, "x-ios-plural-variables"));
  ASSERT_EQ(vars.asArray().size(), 2u);
  EXPECT_EQ(vars.asArray()[1].asObject().at("name"), JsonValue("folders"));
  EXPECT_EQ(vars.asArray()[1].asObject().at("forms").asObject().at("other"), JsonValue("%d dossiers"));
  // An entry with a key no rule reads cannot be rebuilt from forms: kept whole as read.
  const KeyMetadata& photos = f.metadata.at("photos.count");
  EXPECT_EQ(pluralKind(&photos), "opaque");
  // The verbatim copy is what lets an opaque entry be written back unchanged.
  EXPECT_TRUE(photos.contains("x-ios-verbatim-entry"));
  EXPECT_EQ(photos.at("x-ios-plural-order"), JsonValue(4));
  // True here because the file has plurals; see the verbatim cases at the end of
  // MergeIntoTheStringsFile.
  EXPECT_TRUE(needsStringsdict(f));
}

// The Xcode text and the written text differ in bytes, so equality is judged per entry through
// GNUstep.
TEST(Stringsdict, WrittenBackAsTheSamePropertyList) {
  std::string text = fixture(kXcodeFr);
  LocaleFile f = readStringsdict(text, kXcodeFr);
  std::string written = write(f);
  EXPECT_EQ(gnustepDescription(written, "sd-written.plist"), gnustepDescription(text, "sd-original.plist"));
  LocaleFile back = readStringsdict(written, kXcodeFr);
  EXPECT_EQ(back.plurals, f.plurals);
  EXPECT_EQ(back.metadata, f.metadata);
  // Once in the writer's own style, a second read and write must reproduce the text exactly.
  EXPECT_EQ(write(back), written) << "the writer's own style reads and writes back byte for byte";
  // Entry order, key order inside each entry and the two-space layout.
  EXPECT_LT(written.find("<key>%d items selected</key>"), written.find("<key>welcome.title</key>"));
  EXPECT_LT(written.find("<key>files.in.folders</key>"), written.find("<key>photos.count</key>"));
  // Each nesting level indents two spaces, and width keys keep their order.
  EXPECT_NE(written.find("  <key>welcome.title</key>\n  <dict>\n    <key>NSStringVariableWidthRuleType</key>\n    <dict>\n"
                         "      <key>20</key>\n      <string>Bienvenue</string>\n"),
            std::string::npos)
      << written;
}

// Only the edited form may change. The expected description is the original with that one form
// swapped.
TEST(Stringsdict, EditingOnePluralKeepsEverythingElse) {
  std::string text = fixture(kXcodeFr);
  LocaleFile f = readStringsdict(text, kXcodeFr);
  f.plurals->at("%d items selected").set("one", "%d élément choisi");
  std::string written = write(f);
  std::string expected = gnustepDescription(text, "sd-edit-original.plist");
  // The GNUstep description escapes non-ASCII characters, so the old and new forms are written
  // escaped too.
  std::string was = "one = \"%d \\U00E9l\\U00E9ment s\\U00E9lectionn\\U00E9\"";
  ASSERT_NE(expected.find(was), std::string::npos) << expected;
  expected.replace(expected.find(was), was.size(), "one = \"%d \\U00E9l\\U00E9ment choisi\"");
  EXPECT_EQ(gnustepDescription(written, "sd-edit-written.plist"), expected);
  // A string inside the opaque photos.count entry survives, though no rule reads it.
  EXPECT_NE(written.find("<string>Kept though no rule reads it</string>"), std::string::npos);
}

// The variable's keys come in an unusual order (one, value type, spec type, other), and the writer
// must keep that order.
TEST(Stringsdict, PluralEntryKeepsItsKeyOrder) {
  std::string in = wrap(
      "  <key>files</key>\n  <dict>\n    <key>NSStringLocalizedFormatKey</key>\n    <string>%#@files@</string>\n"
      "    <key>files</key>\n    <dict>\n      <key>one</key>\n      <string>One file</string>\n"
      "      <key>NSStringFormatValueTypeKey</key>\n      <string>d</string>\n"
      "      <key>NSStringFormatSpecTypeKey</key>\n      <string>NSStringPluralRuleType</string>\n"
      "      <key>other</key>\n      <string>%d files &amp; &lt;more&gt; &apos;&quot;</string>\n    </dict>\n  </dict>\n");
  LocaleFile f = readStringsdict(in, "en.lproj/Localizable.stringsdict");
  ASSERT_TRUE(f.plurals);
  // Entities are decoded on read.
  EXPECT_EQ(f.plurals->at("files").at("other"), "%d files & <more> '\"");
  // Writing back matches the input byte for byte, so the writer emits the same entity forms for &
  // < > ' and " as the input used.
  EXPECT_EQ(write(f), in);
}

// The German file has no metadata of its own, so structure comes from the base metadata passed to
// the writer.
TEST(Stringsdict, NewKeysBorrowTheBaseStructureOrGetTheDefault) {
  LocaleFile base = readStringsdict(fixture(kXcodeFr), kXcodeFr);
  LocaleFile de;
  de.plurals.emplace();
  PluralForms items;
  items.set("other", "%d Elemente ausgewählt");
  items.set("one", "%d Element ausgewählt");
  de.plurals->set("%d items selected", items);
  PluralForms fresh;
  fresh.set("one", "ein Foto");
  fresh.set("other", "%d Fotos");
  de.plurals->set("photos", fresh);
  // The first key takes the base's variable name "items". The new key "photos" gets the default
  // variable "count". In both, the forms come out as one then other, although the first was set
  // other then one.
  std::string written = write(de, &base.metadata);
  EXPECT_EQ(written,
            wrap("  <key>%d items selected</key>\n  <dict>\n    <key>NSStringLocalizedFormatKey</key>\n"
                 "    <string>%#@items@</string>\n    <key>items</key>\n    <dict>\n"
                 "      <key>NSStringFormatSpecTypeKey</key>\n      <string>NSStringPluralRuleType</string>\n"
                 "      <key>NSStringFormatValueTypeKey</key>\n      <string>d</string>\n"
                 "      <key>one</key>\n      <string>%d Element ausgewählt</string>\n"
                 "      <key>other</key>\n      <string>%d Elemente ausgewählt</string>\n    </dict>\n  </dict>\n"
                 "  <key>photos</key>\n  <dict>\n    <key>NSStringLocalizedFormatKey</key>\n"
                 "    <string>%#@count@</string>\n    <key>count</key>\n    <dict>\n"
                 "      <key>NSStringFormatSpecTypeKey</key>\n      <string>NSStringPluralRuleType</string>\n"
                 "      <key>NSStringFormatValueTypeKey</key>\n      <string>d</string>\n"
                 "      <key>one</key>\n      <string>ein Foto</string>\n"
                 "      <key>other</key>\n      <string>%d Fotos</string>\n    </dict>\n  </dict>\n"));
  // A base width variation does not lend its structure to plural categories.
  LocaleFile it;
  it.plurals.emplace();
  PluralForms wrong;
  wrong.set("one", "x");
  it.plurals->set("welcome.title", wrong);
  // welcome.title is a width variation in the base, so a plural "one" form falls back to the
  // default %#@count@ structure instead.
  EXPECT_NE(write(it, &base.metadata).find("<string>%#@count@</string>"), std::string::npos);
}

// A new width "30" lands between 20 and 40, and "narrow" lands after them.
TEST(Stringsdict, WidthVariationGainsAWidthInOrder) {
  LocaleFile f = readStringsdict(fixture(kXcodeFr), kXcodeFr);
  f.plurals->at("welcome.title").set("30", "Bienvenue !");
  f.plurals->at("welcome.title").set("narrow", "Salut");
  std::string written = write(f);
  size_t at = written.find("<key>welcome.title</key>");
  // The entry runs up to the next key, so it ends with that key's two-space indent.
  std::string entry = written.substr(at, written.find("<key>tap.hint</key>") - at);
  EXPECT_EQ(entry,
            "<key>welcome.title</key>\n  <dict>\n    <key>NSStringVariableWidthRuleType</key>\n    <dict>\n"
            "      <key>20</key>\n      <string>Bienvenue</string>\n      <key>30</key>\n      <string>Bienvenue !</string>\n"
            "      <key>40</key>\n      <string>Bienvenue dans Quillet</string>\n"
            "      <key>narrow</key>\n      <string>Salut</string>\n    </dict>\n  </dict>\n  ");
}

// Each case holds something the plural model cannot express. The entry must read as opaque and be
// written back as the same property list.
TEST(Stringsdict, EntriesTheModelCannotRebuildAreKeptWhole) {
  struct Case {
    const char* what;
    std::string entry;
  } cases[] = {
      {"empty value type", "<key>k</key><dict><key>NSStringLocalizedFormatKey</key><string>%#@n@</string><key>n</key><dict>"
                           "<key>NSStringFormatSpecTypeKey</key><string>NSStringPluralRuleType</string>"
                           "<key>NSStringFormatValueTypeKey</key><string></string><key>other</key><string>x</string></dict></dict>"},
      {"plain string value", "<key>k</key><string>just text</string>"},
      {"array and numbers", "<key>k</key><array><integer>1</integer><real>2.5</real><true/><date>2026-01-01T00:00:00Z</date><data>AAE=</data></array>"},
      {"variable without forms", "<key>k</key><dict><key>NSStringLocalizedFormatKey</key><string>%#@n@</string><key>n</key><dict/></dict>"},
      {"width rule with a second, empty rule", "<key>k</key><dict><key>NSStringVariableWidthRuleType</key><dict><key>20</key><string>a</string></dict>"
                                               "<key>NSStringDeviceSpecificRuleType</key><dict/></dict>"},
      {"width rule named in a format, with categories", "<key>k</key><dict><key>NSStringLocalizedFormatKey</key><string>%#@n@</string><key>n</key><dict>"
                           "<key>NSStringFormatSpecTypeKey</key><string>NSStringVariableWidthRuleType</string>"
                           "<key>one</key><string>x</string></dict></dict>"},
      {"a form that is not a string", "<key>k</key><dict><key>NSStringLocalizedFormatKey</key><string>%#@n@</string><key>n</key><dict>"
                                      "<key>NSStringFormatSpecTypeKey</key><string>NSStringPluralRuleType</string>"
                                      "<key>other</key><string>x</string><key>one</key><integer>1</integer></dict></dict>"},
  };
  for (const auto& c : cases) {
    // A sibling width entry "z" stays editable, so the file always has plurals and there is
    // something to edit.
    std::string text = wrap(c.entry + "\n<key>z</key><dict><key>NSStringVariableWidthRuleType</key><dict><key>20</key><string>w</string></dict></dict>\n");
    EXPECT_EQ(checkStringsdict(text), std::nullopt) << c.what;
    LocaleFile f = readStringsdict(text, "en.lproj/Localizable.stringsdict");
    ASSERT_TRUE(f.metadata.contains("k")) << c.what;
    EXPECT_EQ(pluralKind(&f.metadata.at("k")), "opaque") << c.what;
    // An opaque entry never appears among the editable plurals.
    EXPECT_FALSE(f.plurals && f.plurals->contains("k")) << c.what;
    // Edit the other key: "k" comes back as the same property list.
    f.plurals->at("z").set("20", "edited");
    std::string written = write(f);
    std::string expected = text;
    // 18 is the length of "<string>w</string>": 8 for the opening tag, 1 for w, 9 for the closing
    // tag.
    expected.replace(expected.find("<string>w</string>"), 18, "<string>edited</string>");
    EXPECT_EQ(gnustepDescription(written, "sd-kept-a.plist"), gnustepDescription(expected, "sd-kept-b.plist")) << c.what;
    // The kept metadata for "k" must also survive a read after the write.
    EXPECT_EQ(readStringsdict(written, "x.stringsdict").metadata.at("k"), f.metadata.at("k")) << c.what;
  }
}

// Cases with a null problem must pass: empty text, whitespace only, and a plain valid entry. Other
// problems are matched as substrings of the checker's message.
TEST(Stringsdict, ContentThatCannotBeKeptRefusesTheFile) {
  struct Case {
    std::string text;
    const char* problem;
  } cases[] = {
      {"", nullptr},
      {" \n\t\n", nullptr},
      {wrap("<key>a</key><string>x</string>\n"), nullptr},
      {head() + "<key>a</key>\n<<<<<<< HEAD\n<string>x</string>\n=======\n<string>y</string>\n>>>>>>> other\n</dict></plist>",
       "does not parse as XML (it may hold git conflict markers)"},
      {head() + "<key>a</key><string>x</str", "does not parse as XML (it may be cut off, or not a plist at all)"},
      {"\"a\" = \"b\";", "does not parse as XML (it may be cut off, or not a plist at all)"},
      {"<?xml version=\"1.0\"?><dict/>", "has no <plist> root element"},
      {"<plist version=\"1.0\"><array/></plist>", "has no root <dict>"},
      {wrap("<!-- a note -->\n<key>a</key><string>x</string>\n"), "holds an XML comment at line 5"},
      {wrap("<key>a</key><dict><key>b</key><string>x<!-- c --></string></dict>\n"), "holds an XML comment"},
      {wrap("<key>a</key><foo/>\n"), "holds an element <foo>"},
      {wrap("<key>a</key><string lang=\"fr\">x</string>\n"), "attributes"},
      {wrap("<key>a</key><string>x</string><key>a</key><string>y</string>\n"), "has the key \"a\" twice"},
      {wrap("<key>a</key>\n"), "has a key without a value"},
      {wrap("<string>x</string><string>y</string>\n"), "where a <key> belongs"},
      {wrap("<key>a</key>" + std::string(40, '[') + "\n"), "holds text outside <key> and <string> at line 6"},
  };
  for (const auto& c : cases) {
    auto got = checkStringsdict(c.text);
    if (!c.problem) {
      EXPECT_EQ(got, std::nullopt) << c.text;
      continue;
    }
    ASSERT_TRUE(got) << c.text;
    EXPECT_NE(got->find(c.problem), std::string::npos) << *got;
  }
  // Forty nested arrays go past the 32-level limit whatever levels plist and dict add.
  std::string deep = "<key>a</key>";
  for (int i = 0; i < 40; ++i) deep += "<array>";
  for (int i = 0; i < 40; ++i) deep += "</array>";
  auto tooDeep = checkStringsdict(wrap(deep + "\n"));
  ASSERT_TRUE(tooDeep);
  EXPECT_NE(tooDeep->find("deeper than 32 levels"), std::string::npos) << *tooDeep;

  // The loader's error names the file.
  try {
    loadStringsdict(wrap("<!-- x -->"), "de.lproj/Localizable.stringsdict");
    // Reached only if no exception was thrown.
    ADD_FAILURE() << "a comment must refuse the file";
  } catch (const FormatError& e) {
    EXPECT_EQ(std::string(e.what()),
              "de.lproj/Localizable.stringsdict holds an XML comment at line 5, so its plurals were not loaded. Resolve "
              "any git conflict in it, or restore it from version control.");
  }
}

// Entity a holds 50 characters. Entities b through k each refer to the previous one ten times, so
// expanding &k; would produce 50 × 10^10 characters.
TEST(Stringsdict, EntitiesAreNeverExpandedOrFetched) {
  std::string bomb =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [\n<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">\n";
  std::string prev = "a";
  for (char c = 'b'; c <= 'k'; ++c) {
    bomb += std::string("<!ENTITY ") + c + " \"";
    for (int i = 0; i < 10; ++i) bomb += "&" + prev + ";";
    bomb += "\">\n";
    prev = std::string(1, c);
  }
  bomb += "]>\n<plist version=\"1.0\"><dict><key>x</key><string>&k;</string></dict></plist>\n";
  // These entities point at a network address and a local file, and neither may be fetched.
  std::string external =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [\n<!ENTITY ext SYSTEM \"http://127.0.0.1:9/secret\">\n"
      "<!ENTITY file SYSTEM \"/etc/hostname\">\n]>\n<plist version=\"1.0\"><dict><key>x</key><string>&ext;&file;</string></dict></plist>\n";
  for (const std::string& text : {bomb, external}) {
    // Expansion or fetching would blow the two-second bound, which covers both the check and the
    // read.
    auto start = std::chrono::steady_clock::now();
    auto problem = checkStringsdict(text);
    ASSERT_TRUE(problem) << text;
    // Either refusal is acceptable, depending on whether the parser rejects the DOCTYPE or the
    // checker spots the declarations.
    EXPECT_TRUE(problem->find("declares XML entities") != std::string::npos ||
                problem->find("does not parse as XML") != std::string::npos)
        << *problem;
    LocaleFile f = readStringsdict(text, "x.stringsdict");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // Whatever the lenient reader kept, no entity was expanded into it.
    for (auto&& [k, m] : f.metadata)
      for (auto&& [name, v] : m)
        if (v.isString()) EXPECT_LT(v.asString().size(), 2000u) << name;
    // The strict loader refuses both texts outright.
    EXPECT_THROW(loadStringsdict(text, "x.stringsdict"), FormatError);
  }
}

// Only XML's own line ends are normalized on read: CR LF and a lone CR become LF. U+2028, U+2029
// and U+0085 stay as they are, and the character reference &#13; keeps a real CR.
TEST(Stringsdict, LineEndsFollowXmlOnly) {
  std::string text = wrap("<key>k</key><dict><key>NSStringVariableWidthRuleType</key><dict><key>20</key>"
                          "<string>a\r\nb\rc\u2028d\u2029e\u0085f&#13;g</string></dict></dict>\n");
  LocaleFile f = readStringsdict(text, "x.stringsdict");
  ASSERT_TRUE(f.plurals);
  EXPECT_EQ(f.plurals->at("k").at("20"), "a\nb\nc\u2028d\u2029e\u0085f\rg");
  std::string written = write(f);
  // The CR is written back as &#13;, so a later read keeps it instead of normalizing it to LF.
  EXPECT_NE(written.find("c\u2028d\u2029e\u0085f&#13;g"), std::string::npos) << written;
  EXPECT_EQ(readStringsdict(written, "x.stringsdict").plurals, f.plurals);
  // Text XML 1.0 cannot hold is refused rather than written broken.
  f.plurals->at("k").set("20", "bell\a");
  // Called directly rather than through write(), since write() expects text to validate.
  EXPECT_THROW(writeStringsdict(f, nullptr), FormatError);
}

// A description set on the .strings side before the merge must survive it, next to the plurals and
// flags the merge adds.
TEST(Stringsdict, MergeIntoTheStringsFile) {
  LocaleFile strings = formatRegistry().adapterFor("ios-strings").parse(fixture("xcode/fr.lproj/Localizable.strings"),
                                                                        "xcode/fr.lproj/Localizable.strings");
  LocaleFile dict = loadStringsdict(fixture(kXcodeFr), kXcodeFr);
  strings.metadata["tap.hint"].set("description", JsonValue("Hint under the button"));
  mergeStringsdict(strings, dict);
  ASSERT_TRUE(strings.plurals);
  EXPECT_EQ(strings.plurals->size(), 3u);
  EXPECT_EQ(strings.metadata.at("tap.hint").at("description"), JsonValue("Hint under the button"));
  EXPECT_EQ(str(strings.metadata.at("tap.hint"), "x-ios-direct-device"), "true");
  EXPECT_EQ(strings.entries.at("Save"), "Enregistrer");
  // Saving splits them again: the .strings text holds no plural, the .stringsdict all of them.
  std::string stringsText = formatRegistry().adapterFor("ios-strings").serialize(strings);
  // Serializing the .strings side leaves the plurals out, reproducing the fixture exactly.
  EXPECT_EQ(stringsText, fixture("xcode/fr.lproj/Localizable.strings"));
  EXPECT_EQ(readStringsdict(write(strings), kXcodeFr).plurals, dict.plurals);

  LocaleFile empty;
  EXPECT_FALSE(needsStringsdict(empty));
  empty.metadata["x"].set("x-ios-verbatim-entry", JsonValue("not json"));
  // A verbatim entry that is not valid JSON does not count as content, so no stringsdict is
  // needed.
  EXPECT_FALSE(needsStringsdict(empty));
  empty.metadata["x"].set("x-ios-verbatim-entry", JsonValue(R"({"t":"string","v":"kept"})"));
  EXPECT_TRUE(needsStringsdict(empty));
  // A valid verbatim entry is written as the value it describes, here a plain string.
  EXPECT_EQ(write(empty), wrap("  <key>x</key>\n  <string>kept</string>\n"));
}

// The fixed seed makes all 60 rounds repeatable. The pieces mix XML specials, a CDATA end marker,
// multibyte text and separators.
TEST(Stringsdict, GeneratedModelsSurviveWriteThenRead) {
  std::mt19937 rng(5);
  const std::vector<std::string> pieces = {"a", "%d", "%@", " ", "&", "<", ">", "'", "\"", "é", "😀", "\n", "\t", "\u2028", "]]>"};
  auto text = [&] {
    std::string s;
    // Each text has 0 to 4 pieces, so it may be empty.
    for (size_t i = 0, n = rng() % 5; i < n; ++i) s += pieces[rng() % pieces.size()];
    return s;
  };
  const std::vector<std::vector<std::string>> shapes = {
      {"one", "other"}, {"zero", "one", "two", "few", "many", "other"}, {"20", "40"}, {"iphone", "mac"}, {"other"}};
  for (int round = 0; round < 60; ++round) {
    LocaleFile m;
    m.plurals.emplace();
    for (int i = 0, n = 1 + static_cast<int>(rng() % 4); i < n; ++i) {
      // The "k" plus index prefix keeps keys distinct within a round even when text() adds
      // nothing.
      std::string key = "k" + std::to_string(i) + text();
      const auto& shape = shapes[rng() % shapes.size()];
      PluralForms forms;
      for (const auto& c : shape) forms.set(c, text());
      m.plurals->set(key, forms);
      KeyMetadata meta;
      // Width and device shapes carry the flags the reader sets for such entries, so they are
      // written and read back as the same kind.
      if (shape[0] == "20") meta.set("x-ios-direct-width", JsonValue("true"));
      if (shape[0] == "iphone") meta.set("x-ios-direct-device", JsonValue("true"));
      if (!meta.empty()) m.metadata.set(key, meta);
    }
    std::string written = write(m);
    LocaleFile back = readStringsdict(written, "en.lproj/Localizable.stringsdict");
    EXPECT_EQ(back.plurals, m.plurals) << written;
    // No generated entry may come back opaque.
    for (auto&& [k, meta] : back.metadata) EXPECT_NE(pluralKind(&meta), "opaque") << k << "\n" << written;
    // The second write must match the first byte for byte.
    EXPECT_EQ(write(back), written);
  }
}
