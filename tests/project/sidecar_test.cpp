/*
 * Tests the metadata sidecar at .quillet/metadata.yaml: readSidecar finds and parses it through a
 * ListingCache over a FaultyFs and merges its fields into the base locale's metadata.
 * buildSidecarStore turns that metadata back into a store, and writeSidecar writes the store. Most
 * tests follow that read, edit, build, write order and pass the SidecarState from the read into
 * the later calls. The cases cover which fields each format keeps natively in its own file, the
 * mapping between sidecar names and x- metadata names, the written YAML's ordering, and the
 * refusals that block both reading and writing.
 */
#include "project/sidecar.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "project/yaml.hpp"
#include "tests/support/faulty_fs.hpp"
#include "tests/support/tree.hpp"

namespace quillet {
namespace {

using test::FaultyFs;
using test::TempTree;

const char* const kNotConfined =
    "The metadata sidecar, or the .quillet directory holding it, is a symbolic link. It was not read, and nothing "
    "will be written to it.";
// Expected message for the sidecar_wrong_type warning, raised when .quillet is a file or
// metadata.yaml is a directory.
const char* const kWrongType =
    "The metadata sidecar is not a file, or the .quillet directory holding it is not a directory. It was not read, "
    "and nothing will be written to it.";

// Each test gets a fresh temporary tree. fs can be told to fail listing, reading or writing chosen
// paths, and listing goes through fs, so those faults reach every readSidecar and writeSidecar
// call that uses it.
class SidecarTest : public ::testing::Test {
 protected:
  TempTree tree;
  FaultyFs fs;
  // Declared after fs, so fs is already constructed when listing is built from it.
  ListingCache listing{fs};

  // A single-origin project whose base locale "en" has the given singular keys.
  Project project(const std::vector<std::string>& keys) const {
    Project p;
    // The project folder decides where the sidecar is looked up; the refusal test points it at its
    // own tree instead.
    p.folderPath = tree.root();
    p.localesPath = tree.root();
    p.baseLocale = "en";
    LocaleFile en;
    en.locale = "en";
    // Each entry's text is the key plus " text", so "title" maps to "title text".
    for (const auto& k : keys) en.entries.set(k, k + " text");
    p.files.set("en", en);
    // Recomputed after the files are filled so the new keys count as project keys.
    p.allKeys = computeAllKeys(p.files);
    return p;
  }
  std::string sidecarPath() const { return tree.path(".quillet/metadata.yaml"); }
  JsonValue sidecarYaml() const { return parseYaml(tree.read(".quillet/metadata.yaml")); }
  // Returns null when the base locale holds no metadata for the key; tests use this to show a key
  // got nothing from the sidecar.
  static const KeyMetadata* meta(const Project& p, std::string_view key) {
    return p.files.at("en").metadata.find(key);
  }
};

// Expected values are built from YAML text so they are compared as parsed values rather than as
// text.
JsonValue yaml(const char* text) { return parseYaml(text); }

TEST_F(SidecarTest, AndroidKeepsMaxLengthInTheSidecarAndTheDescriptionInTheFile) {
  // No sidecar exists yet: the read gives no warnings and reports it writable but not existing.
  // For android-xml, description and noTranslate are the fields the file itself holds.
  SidecarRead read = readSidecar(listing, project({"title", "body"}), std::string("android-xml"));
  EXPECT_TRUE(read.warnings.empty());
  EXPECT_TRUE(read.state.writable);
  EXPECT_FALSE(read.state.existed);
  EXPECT_EQ(read.state.nativeFields, (std::vector<std::string>{"description", "noTranslate"}));

  Project p = read.project;
  KeyMetadata& m = p.files.at("en").metadata["title"];
  m.set("description", "Screen title");
  m.set("x-max-length", 40);
  // description is native to android-xml, so the store leaves it out; x-max-length is written as
  // maxLength, as the expected text shows.
  JsonObject store = buildSidecarStore(read.state, p);
  std::string error;
  ASSERT_TRUE(writeSidecar(listing, read.state, store, &error)) << error;
  EXPECT_EQ(tree.read(".quillet/metadata.yaml"), "keys:\n  title:\n    maxLength: 40\n");
  // A successful write marks the passed state as existing.
  EXPECT_TRUE(read.state.existed);

  // The next load reads it back: the limit comes from the sidecar.
  ListingCache nextLoad(fs);
  // A new cache and a freshly built project stand for the next load, so whatever title gains here
  // comes only from the file just written.
  SidecarRead again = readSidecar(nextLoad, project({"title", "body"}), std::string("android-xml"));
  EXPECT_TRUE(again.warnings.empty());
  ASSERT_NE(meta(again.project, "title"), nullptr);
  // maxLength 40 returns as x-max-length; description does not, since it belongs to the Android
  // file.
  EXPECT_EQ(*meta(again.project, "title"), yaml("x-max-length: 40").asObject());
}

TEST_F(SidecarTest, AnArbProjectNeverCreatesASidecar) {
  // For arb the store stays empty even with a description, a limit and a guard set. Writing that
  // empty store succeeds without creating .quillet.
  SidecarRead read = readSidecar(listing, project({"title"}), std::string("arb"));
  Project p = read.project;
  KeyMetadata& m = p.files.at("en").metadata["title"];
  m.set("description", "Screen title");
  m.set("x-max-length", 40);
  m.set("x-guarded", true);
  JsonObject store = buildSidecarStore(read.state, p);
  EXPECT_TRUE(store.empty());
  std::string error;
  EXPECT_TRUE(writeSidecar(listing, read.state, store, &error)) << error;
  EXPECT_FALSE(tree.exists(".quillet"));
}

TEST_F(SidecarTest, FieldRulesOnRead) {
  // maxLength 0 and 12.5 are not usable limits, noTranslate is a string rather than a bool,
  // description is empty, reviewer is an unknown field, and body is plain text rather than a
  // mapping.
  tree.write(".quillet/metadata.yaml",
             "keys:\n"
             "  title:\n"
             "    maxLength: 0\n"
             "    guarded: true\n"
             "    noTranslate: \"yes\"\n"
             "    description: \"\"\n"
             "    reviewer: ana\n"
             "  body: just text\n"
             "  footer:\n"
             "    maxLength: 12.5\n"
             "    dynamicKey: false\n"
             "    disabledBudget: true\n");
  SidecarRead read = readSidecar(listing, project({"title", "body", "footer"}), std::string("xcstrings"));
  EXPECT_TRUE(read.warnings.empty());
  // The kept store holds the valid known fields plus the unknown reviewer; the invalid fields and
  // body are gone.
  EXPECT_EQ(JsonValue(read.state.store),
            yaml("keys:\n  title:\n    guarded: true\n    reviewer: ana\n"
                 "  footer:\n    dynamicKey: false\n    disabledBudget: true\n"));
  // Only known fields reach the metadata, under x- names; reviewer stays in the store alone.
  EXPECT_EQ(*meta(read.project, "title"), yaml("x-guarded: true").asObject());
  EXPECT_EQ(*meta(read.project, "footer"), yaml("x-disabled-budget: true\nx-dynamic-key: false").asObject());
  // body's plain-text value yields no metadata at all.
  EXPECT_EQ(meta(read.project, "body"), nullptr);

  // The dropped maxLength is gone from the file at the next write; the unknown field stays.
  std::string error;
  ASSERT_TRUE(writeSidecar(listing, read.state, buildSidecarStore(read.state, read.project), &error)) << error;
  // The written file keeps reviewer and the valid fields; the rejected values are not written
  // back.
  EXPECT_EQ(sidecarYaml(), yaml("keys:\n  footer:\n    disabledBudget: true\n    dynamicKey: false\n"
                                "  title:\n    reviewer: ana\n    guarded: true\n"));
}

TEST_F(SidecarTest, MergeOverridesTheSameAttributesAndLeavesNativeFieldsToTheFile) {
  tree.write(".quillet/metadata.yaml",
             "keys:\n"
             "  title:\n    description: From the sidecar\n    maxLength: 20\n    noTranslate: true\n"
             "  count:\n    description: Plural note\n    maxLength: 9\n");
  Project p = project({"title"});
  LocaleFile& en = p.files.at("en");
  // count is added as a plural key with empty forms, so the merge treats it as plural rather than
  // singular.
  en.plurals = OrderedMap<PluralForms>{};
  en.plurals->set("count", PluralForms{});
  en.metadata["title"].set("description", "From the file");
  en.metadata["title"].set("x-max-length", 80);
  en.metadata["title"].set("x-source-hash", "abc");
  // Recomputed so count is one of the project's keys, leaving no unmatched entry to warn about.
  p.allKeys = computeAllKeys(p.files);

  // .strings: a description is native for a singular key, nothing is native for a plural one.
  SidecarRead read = readSidecar(listing, p, std::string("ios-strings"));
  EXPECT_TRUE(read.warnings.empty());
  // For title the file's description wins because it is native for singular .strings keys. The
  // sidecar's maxLength 20 overrides the file's 80, x-source-hash stays from the file, and
  // noTranslate arrives as x-no-translate.
  EXPECT_EQ(*meta(read.project, "title"),
            yaml("description: From the file\nx-max-length: 20\nx-source-hash: abc\nx-no-translate: true").asObject());
  // For the plural count nothing is native, so the sidecar's description is taken as well.
  EXPECT_EQ(*meta(read.project, "count"), yaml("description: Plural note\nx-max-length: 9").asObject());

  // A reload replaced the base file: the same store is merged again.
  Project reloaded = p;
  // Merging the stored state into the unmerged project gives the same metadata, so a reload can
  // reapply the sidecar from the state alone.
  mergeSidecar(reloaded, read.state);
  EXPECT_EQ(reloaded.files.at("en").metadata, read.project.files.at("en").metadata);
}

TEST_F(SidecarTest, BuildingKeepsUnknownFieldsAndNativeFieldsTheFileDoesNotHold) {
  // A state built by hand, marked as existing, with android-xml's native fields.
  SidecarState state;
  state.folderPath = tree.root();
  state.existed = true;
  state.nativeFields = {"description", "noTranslate"};
  // version is a top-level member besides keys. gone has an entry but no metadata in the project
  // below.
  state.store = yaml(
                    "version: 2\n"
                    "keys:\n"
                    "  a:\n    reviewer: ana\n    description: Kept while the file has none\n    maxLength: 5\n"
                    "  b:\n    description: The file has its own\n"
                    "  gone:\n    maxLength: 3\n")
                    .asObject();
  Project p = project({"a", "b", "c"});
  auto& md = p.files.at("en").metadata;
  md["a"].set("x-max-length", 6);
  md["b"].set("description", "File description");
  md["c"].set("x-max-length", 0);  // not a usable limit
  md["c"].set("x-guarded", false);
  // a keeps reviewer and, since the file has no description for it, the sidecar's description; its
  // limit becomes 6. b is dropped because the file holds its own description, c keeps only guarded
  // because limit 0 is unusable, and gone is dropped because the project has no metadata for it.
  JsonObject store = buildSidecarStore(state, p);
  EXPECT_EQ(JsonValue(store), yaml("version: 2\n"
                                   "keys:\n"
                                   "  a:\n    reviewer: ana\n    description: Kept while the file has none\n"
                                   "    maxLength: 6\n"
                                   "  c:\n    guarded: false\n"));

  // Nothing left: an existing sidecar is still written, with its other members and empty keys.
  Project bare = project({"a"});
  // With no metadata left, an existing sidecar keeps version and gets empty keys.
  EXPECT_EQ(JsonValue(buildSidecarStore(state, bare)), yaml("version: 2\nkeys: {}\n"));
  SidecarState fresh;
  // A state that never existed builds an empty store, so nothing is created.
  EXPECT_TRUE(buildSidecarStore(fresh, bare).empty());
}

TEST_F(SidecarTest, WrittenFormKeepsOtherMembersFirstAndSortsKeysByUtf16) {
  // The file lists keys before version and owner.
  tree.write(".quillet/metadata.yaml",
             "keys:\n  b:\n    maxLength: 1\nversion: 2\nowner:\n  team: core\n");
  SidecarRead read = readSidecar(listing, project({"b"}), std::string("i18next-json"));
  Project p = read.project;
  auto& md = p.files.at("en").metadata;
  md["\xEF\xBC\x81" "bang"].set("x-guarded", true);  // U+FF01: after U+1F600 in UTF-16, before it in UTF-8
  md["\xF0\x9F\x98\x80" "smile"].set("x-guarded", true);
  md["A"].set("x-no-translate", true);
  std::string error;
  ASSERT_TRUE(writeSidecar(listing, read.state, buildSidecarStore(read.state, p), &error)) << error;
  // Other members come first in their file order and keys come last. Keys are sorted by UTF-16
  // code units: A (0x41), b (0x62), the smile key (surrogate 0xD83D), then the bang key (0xFF01).
  EXPECT_EQ(tree.read(".quillet/metadata.yaml"),
            "version: 2\n"
            "owner:\n"
            "  team: core\n"
            "keys:\n"
            "  A:\n"
            "    noTranslate: true\n"
            "  b:\n"
            "    maxLength: 1\n"
            "  \xF0\x9F\x98\x80smile:\n"
            "    guarded: true\n"
            "  \xEF\xBC\x81" "bang:\n"
            "    guarded: true\n");

  // Keys without fields are left out of the text.
  JsonObject store = yaml("keys:\n  b:\n    guarded: true\n  a: {}\n").asObject();
  // sidecarText omits a, whose mapping is empty.
  EXPECT_EQ(sidecarText(store), "keys:\n  b:\n    guarded: true\n");
}

TEST_F(SidecarTest, EntriesForKeysTheProjectLacksAreReportedAndKept) {
  // Three entries name keys the project lacks, listed out of order.
  tree.write(".quillet/metadata.yaml",
             "keys:\n  removed_c:\n    maxLength: 3\n  title:\n    maxLength: 5\n"
             "  removed_a:\n    guarded: true\n  removed_b:\n    noTranslate: true\n");
  SidecarRead read = readSidecar(listing, project({"title"}), std::string("i18next-json"));
  ASSERT_EQ(read.warnings.size(), 1u);
  // One warning counts the unmatched entries and names them sorted.
  EXPECT_EQ(read.warnings[0], (SidecarWarning{"sidecar_keys_unmatched",
                                              "3 metadata entries match no key in this project: removed_a, removed_b, "
                                              "removed_c"}));
  EXPECT_TRUE(read.state.writable);
  EXPECT_TRUE(read.state.existed);
  // Unmatched entries are still merged into the metadata, which is why the build and write below
  // keep them.
  ASSERT_NE(meta(read.project, "removed_a"), nullptr);

  std::string error;
  ASSERT_TRUE(writeSidecar(listing, read.state, buildSidecarStore(read.state, read.project), &error)) << error;
  JsonValue written = sidecarYaml();
  // All four entries survive the write, with keys in sorted order.
  EXPECT_EQ(written.asObject().at("keys").asObject().keys(),
            (std::vector<std::string>{"removed_a", "removed_b", "removed_c", "title"}));
}

TEST_F(SidecarTest, UnmatchedKeysMessageCountsAndSorts) {
  struct Case {
    std::vector<std::string> keys;
    std::string message;
  };
  // The cases check singular wording for one entry, UTF-16 order for non-ASCII names, and a cap of
  // five names followed by "and N more".
  const Case cases[] = {
      {{"zeta"}, "1 metadata entry matches no key in this project: zeta"},
      {{"\xEF\xBC\x81", "\xF0\x9F\x98\x80", "b"},
       "3 metadata entries match no key in this project: b, \xF0\x9F\x98\x80, \xEF\xBC\x81"},
      {{"g", "f", "e", "d", "c", "b", "a"}, "7 metadata entries match no key in this project: a, b, c, d, e, and 2 more"},
      {{"f", "e", "d", "c", "b", "a"}, "6 metadata entries match no key in this project: a, b, c, d, e, and 1 more"},
  };
  for (const auto& c : cases) {
    std::string text = "keys:\n";
    // Keys are quoted so every name in the cases is a valid YAML key.
    for (const auto& k : c.keys) text += "  \"" + k + "\":\n    guarded: true\n";
    tree.write(".quillet/metadata.yaml", text);
    SidecarRead read = readSidecar(listing, project({"title"}), std::string("android-xml"));
    ASSERT_EQ(read.warnings.size(), 1u);
    EXPECT_EQ(read.warnings[0].message, c.message);
    // The warning path is relative to the project folder.
    EXPECT_EQ(read.warnings[0].path, ".quillet/metadata.yaml");
  }
}

TEST_F(SidecarTest, ASymlinkedSidecarIsNeitherReadNorWritten) {
  tree.write("elsewhere.yaml", "keys:\n  title:\n    maxLength: 5\n");
  tree.mkdir(".quillet");
  // The sidecar path is a link to a file outside .quillet.
  tree.symlink(tree.path("elsewhere.yaml"), ".quillet/metadata.yaml");
  SidecarRead read = readSidecar(listing, project({"title"}), std::string("android-xml"));
  ASSERT_EQ(read.warnings.size(), 1u);
  EXPECT_EQ(read.warnings[0], (SidecarWarning{"sidecar_not_confined", kNotConfined}));
  // The link counts as an existing sidecar, but the state is not writable and title gets no limit
  // from the target.
  EXPECT_TRUE(read.state.existed);
  EXPECT_FALSE(read.state.writable);
  EXPECT_EQ(meta(read.project, "title"), nullptr);

  Project p = read.project;
  p.files.at("en").metadata["title"].set("x-max-length", 40);
  std::string error;
  EXPECT_FALSE(writeSidecar(listing, read.state, buildSidecarStore(read.state, p), &error));
  EXPECT_FALSE(error.empty());
  // The failed write leaves the link's target untouched.
  EXPECT_EQ(tree.read("elsewhere.yaml"), "keys:\n  title:\n    maxLength: 5\n");
}

TEST_F(SidecarTest, ASidecarThatTurnsIntoALinkAfterReadingIsNotWritten) {
  // With no sidecar present the read reports it writable.
  SidecarRead read = readSidecar(listing, project({"title"}), std::string("android-xml"));
  ASSERT_TRUE(read.state.writable);
  TempTree outside;
  // After the read, .quillet is made a link into another tree.
  tree.symlink(outside.root(), ".quillet");
  Project p = read.project;
  p.files.at("en").metadata["title"].set("x-max-length", 40);
  std::string error;
  EXPECT_FALSE(writeSidecar(listing, read.state, buildSidecarStore(read.state, p), &error));
  EXPECT_FALSE(outside.exists("metadata.yaml"));
  // The write is refused, writes nothing in the other tree, and clears writable on the state.
  EXPECT_FALSE(read.state.writable);
}

TEST_F(SidecarTest, EveryRefusalHasItsWarningAndStopsWrites) {
  struct Case {
    std::string name;
    std::function<void(TempTree&, FaultyFs&)> setUp;
    SidecarWarning warning;
    bool existed;
  };
  // existed is false only when the folder cannot be listed, since then the sidecar's presence is
  // unknown.
  const Case cases[] = {
      {"folder is a link",
       [](TempTree& t, FaultyFs&) {
         t.write("real/metadata.yaml", "keys: {}\n");
         t.symlink(t.path("real"), ".quillet");
       },
       {"sidecar_not_confined", kNotConfined},
       true},
      {".quillet is a file", [](TempTree& t, FaultyFs&) { t.write(".quillet", "x"); },
       {"sidecar_wrong_type", kWrongType}, true},
      {"sidecar is a folder", [](TempTree& t, FaultyFs&) { t.mkdir(".quillet/metadata.yaml"); },
       {"sidecar_wrong_type", kWrongType}, true},
      {"folder cannot be listed",
       [](TempTree& t, FaultyFs& f) {
         t.write(".quillet/metadata.yaml", "keys: {}\n");
         // Listing .quillet fails although the sidecar is present.
         f.failList.insert(t.path(".quillet"));
       },
       {"sidecar_unreadable", "Could not check for a metadata sidecar: its directory could not be listed."},
       false},
      {"read fails",
       [](TempTree& t, FaultyFs& f) {
         t.write(".quillet/metadata.yaml", "keys: {}\n");
         // The file can be listed but reading it fails; the message carries the failure's text
         // with the file's base name.
         f.failRead.insert(t.path(".quillet/metadata.yaml"));
       },
       {"sidecar_read_failed", "Could not read the metadata sidecar: EACCES: permission denied, open 'metadata.yaml'"},
       true},
      {"not YAML", [](TempTree& t, FaultyFs&) { t.write(".quillet/metadata.yaml", "keys: [\n"); },
       {"sidecar_malformed", "The metadata sidecar is not valid YAML and was ignored."}, true},
      {"not a mapping", [](TempTree& t, FaultyFs&) { t.write(".quillet/metadata.yaml", "- title\n"); },
       {"sidecar_malformed", "The metadata sidecar is not valid YAML and was ignored."}, true},
  };
  // Each case uses its own tree, fault set and cache so no fault carries over, and points the
  // project folder at that tree.
  for (const auto& c : cases) {
    TempTree t;
    FaultyFs f;
    c.setUp(t, f);
    ListingCache l(f);
    Project p = project({"title"});
    p.folderPath = t.root();
    SidecarRead read = readSidecar(l, p, std::string("android-xml"));
    ASSERT_EQ(read.warnings.size(), 1u) << c.name;
    EXPECT_EQ(read.warnings[0], c.warning) << c.name;
    EXPECT_EQ(read.state.existed, c.existed) << c.name;
    EXPECT_FALSE(read.state.writable) << c.name;

    Project edited = read.project;
    edited.files.at("en").metadata["title"].set("x-max-length", 40);
    std::string error;
    EXPECT_FALSE(writeSidecar(l, read.state, buildSidecarStore(read.state, edited), &error)) << c.name;
    // Only the link case creates real/metadata.yaml, and its text must stay as written.
    EXPECT_FALSE(t.exists("real/metadata.yaml") && t.read("real/metadata.yaml") != "keys: {}\n") << c.name;
  }
}

TEST_F(SidecarTest, BlankTextIsAnEmptySidecarAndAWriteFailureIsReported) {
  // The text holds only some leading bytes and whitespace.
  tree.write(".quillet/metadata.yaml", "\xEF\xBB\xBF\n  \n");
  SidecarRead read = readSidecar(listing, project({"title"}), std::string("android-xml"));
  EXPECT_TRUE(read.warnings.empty());
  EXPECT_TRUE(read.state.existed);
  EXPECT_TRUE(read.state.writable);
  EXPECT_TRUE(read.state.store.empty());

  // Writing the sidecar path now fails.
  fs.failWrite.insert(sidecarPath());
  Project p = read.project;
  p.files.at("en").metadata["title"].set("x-max-length", 40);
  std::string error;
  EXPECT_FALSE(writeSidecar(listing, read.state, buildSidecarStore(read.state, p), &error));
  // The rfind at position 0 checks that the error starts with this prefix.
  EXPECT_EQ(error.rfind("[Quillet] metadata sidecar: write failed for " + sidecarPath(), 0), 0u) << error;
  // The failed write leaves the state's store as it was, still empty.
  EXPECT_TRUE(read.state.store.empty());
}

TEST_F(SidecarTest, ParsingMalformedTextThrows) {
  // Broken YAML throws, and so do a top-level number and a top-level null, which are not mappings.
  EXPECT_THROW(parseSidecarText("keys: [\n"), YamlError);
  EXPECT_THROW(parseSidecarText("42\n"), YamlError);
  EXPECT_THROW(parseSidecarText("~\n"), YamlError);
  // A keys member that is a list does not throw; it is dropped while the rest is kept.
  EXPECT_TRUE(parseSidecarText("keys: [a, b]\nversion: 1\n").find("keys") == nullptr);
}

}  // namespace
}  // namespace quillet
