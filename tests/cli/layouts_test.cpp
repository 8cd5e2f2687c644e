// Files written the way real tools write them (tests/fixtures/layouts, one small project each):
// a save without edits gives their bytes back, and `quillet set` of one value changes only its
// line.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/check.hpp"
#include "cli/set.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "platform/state.hpp"
#include "tests/support/files.hpp"
#include "tests/support/tree.hpp"

namespace quillet {
namespace {

// Folder of layout fixtures, one subfolder per small project.
const std::string kLayouts = std::string(QUILLET_FIXTURES) + "/layouts";

// Lists the fixture subfolder names, sorted because directory_iterator gives no defined order, so
// runs go in a stable order.
std::vector<std::string> layoutFixtures() {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(kLayouts))
    if (e.is_directory()) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Layouts, EveryFixtureRoundTripsIdentical) {
  std::vector<std::string> fixtures = layoutFixtures();
  // At least 20 fixtures must be found, so an empty or misplaced folder can't pass with no cases.
  ASSERT_GE(fixtures.size(), 20u);
  for (const auto& name : fixtures) {
    SCOPED_TRACE(name);
    std::ostringstream out, err;
    // Each fixture must load with status 0 and report at least one round-trip row, every row
    // identical.
    int status = runCheck({kLayouts + "/" + name, "--json", "--roundtrip"}, out, err);
    EXPECT_EQ(status, 0) << out.str() << err.str();
    JsonValue v = readJson(out.str());
    const JsonArray& rows = v.asObject().at("roundtrip").asArray();
    EXPECT_FALSE(rows.empty()) << out.str();
    for (const auto& row : rows) EXPECT_TRUE(row.asObject().at("identical").asBool()) << writeJson(row);
  }
}

// Holds the status and both streams of one runSet call.
struct SetRun {
  int status;
  std::string out, err;
};

// The catalog check handed to runSet defaults to an empty one; SetRefusesAndCannotLoad passes one
// that blocks a value.
SetRun set(std::vector<std::string> args, const CatalogCheck& check = {}) {
  std::ostringstream out, err;
  int status = runSet(args, out, err, check);
  return {status, out.str(), err.str()};
}

// A copy of a layout fixture in a temporary folder, with the save lock's state kept inside it.
struct Copy {
  test::TempTree tree;
  // Copies the fixture into a project subfolder so the set edits a copy, and points
  // QUILLET_STATE_HOME at a state subfolder of the same temporary tree.
  explicit Copy(const std::string& name) {
    std::filesystem::copy(kLayouts + "/" + name, tree.path("project"), std::filesystem::copy_options::recursive);
    setenv("QUILLET_STATE_HOME", tree.path("state").c_str(), 1);
  }
  // Clears the variable so later tests don't see a folder that is about to be deleted.
  ~Copy() { unsetenv("QUILLET_STATE_HOME"); }
  std::string root() const { return tree.path("project"); }
  std::string read(const std::string& rel) const { return test::readFile(tree.path("project/" + rel)); }
};

// getline drops only the LF, so a CR stays at the end of its line and a changed line ending still
// counts as a difference.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// `quillet set` on every layout fixture: the file on disk differs from the fixture in the edited
// value's line only.
TEST(Layouts, SetChangesOnlyTheValuesLine) {
  struct Case {
    const char* fixture;
    const char* file;
    const char* locale;
    const char* key;
    const char* form;
  } cases[] = {
      {"json-four-spaces", "locales/en.json", "en", "nav.settings", nullptr},
      {"json-tabs", "locales/en.json", "en", "nav.home", nullptr},
      {"json-spacing", "locales/en.json", "en", "subtitle", nullptr},
      {"json-escapes", "locales/en.json", "en", "plain", nullptr},
      {"json-plural-order", "locales/en.json", "en", "item", "one"},
      {"arb-empty-metadata", "lib/l10n/app_en.arb", "en", "hello", nullptr},
      {"arb-metadata-first", "lib/l10n/app_en.arb", "en", "bye", nullptr},
      {"arb-colon-spacing", "lib/l10n/app_en.arb", "en", "hello", nullptr},
      {"arb-inline-metadata", "lib/l10n/app_en.arb", "en", "bye", nullptr},
      {"arb-irregular-indent", "lib/l10n/app_en.arb", "en", "bye", nullptr},
      {"arb-duplicate-members", "lib/l10n/app_en.arb", "en", "bye", nullptr},
      {"android-four-spaces", "app/src/main/res/values/strings.xml", "en", "farewell", nullptr},
      {"android-interleaved", "app/src/main/res/values/strings.xml", "en", "notes", "other"},
      {"android-text-escapes", "app/src/main/res/values/strings.xml", "en", "plain", nullptr},
      {"android-single-quoted-declaration", "app/src/main/res/values/strings.xml", "en", "title", nullptr},
      {"android-licence-on-root", "app/src/main/res/values/strings.xml", "en", "farewell", nullptr},
      {"android-multiline-root", "app/src/main/res/values/strings.xml", "en", "farewell", nullptr},
      {"android-comments", "app/src/main/res/values/strings.xml", "en", "city", nullptr},
      {"strings-header", "en.lproj/Localizable.strings", "en", "farewell", nullptr},
      {"strings-blank-lines", "en.lproj/Localizable.strings", "en", "path", nullptr},
      {"strings-raw-line-breaks", "en.lproj/Localizable.strings", "en", "title", nullptr},
      {"stringsdict-tabs", "en.lproj/Localizable.stringsdict", "en", "notes", "other"},
      {"xcstrings-xcode-spacing", "Localizable.xcstrings", "de", "Done", nullptr},
      {"xcstrings-plain-spacing", "Localizable.xcstrings", "de", "Done", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    // Each case gets a fresh copy, so the fixture itself stays as the before text.
    Copy copy(c.fixture);
    // Sets one key to Edited; plural cases also name the form to change.
    std::vector<std::string> args = {copy.root(), "--locale", c.locale, "--key", c.key, "--value", "Edited"};
    if (c.form) args.insert(args.end(), {"--form", c.form});
    SetRun r = set(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The output must name the written file and contain no warning.
    EXPECT_NE(r.out.find("Wrote " + std::string(c.file)), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
    auto before = linesOf(test::readFile(kLayouts + "/" + c.fixture + "/" + c.file));
    auto after = linesOf(copy.read(c.file));
    // The line count must not change, so the edit can't add or drop lines.
    ASSERT_EQ(before.size(), after.size());
    std::vector<std::string> changed;
    for (size_t i = 0; i < before.size(); ++i)
      if (before[i] != after[i]) changed.push_back(after[i]);
    // Exactly one line may differ, and it must hold the new value.
    ASSERT_EQ(changed.size(), 1u) << copy.read(c.file);
    EXPECT_NE(changed[0].find("Edited"), std::string::npos) << changed[0];
  }
}

// Every table of an .lproj folder, and a String Catalog in mul.lproj, open with the project, and
// their keys are set like Localizable's.
TEST(Layouts, EveryLprojTableAndMulCatalogOpens) {
  test::TempTree t;
  // No Copy is used here, so the state folder is set by hand.
  setenv("QUILLET_STATE_HOME", t.path("state").c_str(), 1);
  t.write("p/App.xcodeproj/project.pbxproj", "// !$*UTF8*$!\n{\n}\n");
  t.write("p/App/en.lproj/Localizable.strings", "\"title\" = \"Notes\";\n");
  t.write("p/App/de.lproj/Localizable.strings", "\"title\" = \"Notizen\";\n");
  t.write("p/App/en.lproj/InfoPlist.strings", "/* Bundle name */\n\"CFBundleName\" = \"Notes\";\n");
  t.write("p/App/de.lproj/InfoPlist.strings", "/* Bundle name */\n\"CFBundleName\" = \"Notes\";\n");
  // Base.lproj holds its own table, Main, which neither en nor de has.
  t.write("p/App/Base.lproj/Main.strings", "/* Class = \"UILabel\"; text = \"Hello\"; */\n\"abc-12.text\" = \"Hello\";\n");
  // The String Catalog sits in mul.lproj and holds one key with an empty entry.
  t.write("p/App/mul.lproj/Shared.xcstrings",
          "{\n  \"sourceLanguage\" : \"en\",\n  \"strings\" : {\n    \"OK\" : {\n\n    }\n  },\n  \"version\" : \"1.0\"\n}\n");
  std::ostringstream out, err;
  ASSERT_EQ(runCheck({t.path("p"), "--json", "--roundtrip"}, out, err), 0) << out.str() << err.str();
  JsonValue v = readJson(out.str());
  EXPECT_EQ(v.asObject().at("kind").asString(), "multi-origin");
  std::vector<std::string> files;
  // Gathers every locale's files into one sorted list, since only the set of files is checked, not
  // which locale owns each.
  for (const auto& row : v.asObject().at("locales").asArray())
    for (const auto& f : row.asObject().at("files").asArray()) files.push_back(f.asString());
  std::sort(files.begin(), files.end());
  // All six files load: both tables in both languages, the Base table and the catalog.
  EXPECT_EQ(files, (std::vector<std::string>{"App/Base.lproj/Main.strings", "App/de.lproj/InfoPlist.strings",
                                             "App/de.lproj/Localizable.strings", "App/en.lproj/InfoPlist.strings",
                                             "App/en.lproj/Localizable.strings", "App/mul.lproj/Shared.xcstrings"}))
      << out.str();
  for (const auto& row : v.asObject().at("roundtrip").asArray())
    EXPECT_TRUE(row.asObject().at("identical").asBool()) << writeJson(row);

  // A key of a table other than Localizable is named as folder, table and key joined by slashes.
  SetRun r = set({t.path("p"), "--locale", "de", "--key", "App/InfoPlist/CFBundleName", "--value", "Notizen"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The whole file is compared, so the comment and line end stay and only the value changes.
  EXPECT_EQ(test::readFile(t.path("p/App/de.lproj/InfoPlist.strings")), "/* Bundle name */\n\"CFBundleName\" = \"Notizen\";\n");
  unsetenv("QUILLET_STATE_HOME");
}

TEST(Layouts, SetKeepsAUtf16FileInUtf16) {
  Copy copy("strings-utf16");
  const std::string before = copy.read("en.lproj/Localizable.strings");
  // The --json output carries the key's previous value.
  SetRun r = set({copy.root(), "--locale", "en", "--key", "farewell", "--value", "Bye", "--json"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  JsonValue v = readJson(r.out);
  EXPECT_EQ(v.asObject().at("previous").asString(), "Goodbye");
  const std::string after = copy.read("en.lproj/Localizable.strings");
  ASSERT_GE(after.size(), 2u);
  EXPECT_EQ(after.substr(0, 2), "\xFF\xFE");  // the byte-order mark of UTF-16LE
  // memcpy keeps host byte order, so this reads the UTF-16LE bytes correctly on a little-endian
  // machine; the BOM is the first unit.
  std::u16string units(after.size() / 2, u'\0');
  std::memcpy(units.data(), after.data(), units.size() * 2);
  std::string text = fromUtf16(units);
  EXPECT_NE(text.find("\"farewell\" = \"Bye\";"), std::string::npos) << text;
  EXPECT_EQ(after.size(), before.size() - 8);  // "Goodbye" became "Bye": four UTF-16 units fewer
}

// A save that takes the lock over from a process that is gone says so, in the text output and
// in --json's warnings, and still writes.
TEST(Layouts, SetReportsALockTakenOverFromAGoneProcess) {
  Copy copy("strings-utf16");
  // path holds a value only on success; otherwise error says why.
  ProjectStateFolder state = projectStateFolder(copy.root());
  ASSERT_TRUE(state.path) << state.error;
  constexpr long long kGonePid = 999999003;
  // Writes a lock naming a process id taken as not running, so the save must take the lock over
  // rather than fail.
  std::ofstream(*state.path + "/apply.lock") << "{\"pid\":" << kGonePid << ",\"startedAt\":\"5\"}";
  SetRun r = set({copy.root(), "--locale", "en", "--key", "farewell", "--value", "Bye", "--json"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  JsonValue v = readJson(r.out);
  const JsonArray& warnings = v.asObject().at("warnings").asArray();
  // Exactly one warning, naming the old owner's id.
  ASSERT_EQ(warnings.size(), 1u) << r.out;
  EXPECT_NE(warnings[0].asString().find("took over the apply lock from process " + std::to_string(kGonePid)),
            std::string::npos)
      << r.out;
  // The file still has content after the takeover.
  EXPECT_NE(copy.read("en.lproj/Localizable.strings").size(), 0u);
}

TEST(Layouts, SetRefusesAndCannotLoad) {
  Copy copy("json-four-spaces");
  const std::string before = copy.read("locales/en.json");
  // An edit the save gate blocks: the catalog check reports an error on the edited cell.
  CatalogCheck blocking = [](const Project& p, const ProjectSettings&) {
    std::vector<Issue> issues;
    // Blocks only when the English title is exactly Bad, with an error of code empty_translation.
    if (p.files.at("en").entries.at("title") == "Bad") issues.push_back({"title", "en", "error", "empty_translation", "Bad value", {}, {}, {}});
    return issues;
  };
  // The gated save exits 1 and prints the blocking issue's code and message on stderr.
  SetRun gated = set({copy.root(), "--locale", "en", "--key", "title", "--value", "Bad"}, blocking);
  EXPECT_EQ(gated.status, 1);
  EXPECT_NE(gated.err.find("empty_translation: Bad value"), std::string::npos) << gated.err;
  // An unknown key is refused with 1, and --json gives the reason in refused.
  SetRun unknownKey = set({copy.root(), "--locale", "en", "--key", "nope", "--value", "x", "--json"});
  EXPECT_EQ(unknownKey.status, 1);
  EXPECT_EQ(readJson(unknownKey.out).asObject().at("refused").asArray()[0].asString(), "the project has no key \"nope\"");
  // An unknown locale and a --form on this key are refused with 1 as well.
  EXPECT_EQ(set({copy.root(), "--locale", "fr", "--key", "title", "--value", "x"}).status, 1);
  EXPECT_EQ(set({copy.root(), "--locale", "en", "--key", "title", "--value", "x", "--form", "one"}).status, 1);
  // None of the refused calls wrote anything.
  EXPECT_EQ(copy.read("locales/en.json"), before);

  test::TempTree empty;
  // A folder without a project, a missing folder and a call without --value each give 2.
  EXPECT_EQ(set({empty.root(), "--locale", "en", "--key", "k", "--value", "v"}).status, 2);
  EXPECT_EQ(set({empty.path("missing"), "--locale", "en", "--key", "k", "--value", "v"}).status, 2);
  EXPECT_EQ(set({copy.root(), "--locale", "en", "--key", "k"}).status, 2);
}

}  // namespace
}  // namespace quillet
