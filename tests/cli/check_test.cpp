// `quillet check`: exit status, the stable JSON members, the text report, the round trip, the issues
// of the catalog check with --fail-on and --fix, and `quillet init`.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/check.hpp"
#include "core/json.hpp"
#include "tests/support/files.hpp"
#include "tests/support/tree.hpp"

namespace quillet {
namespace {

using test::TempTree;

// Holds what one runCheck call produced: its exit status and all it wrote to both streams, so a
// failing assertion can print both.
struct CheckRun {
  int status;
  std::string out, err;
};

// Runs the check command on in-memory streams instead of the console; args go to runCheck
// unchanged.
CheckRun check(std::vector<std::string> args) {
  std::ostringstream out, err;
  int status = runCheck(args, out, err);
  return {status, out.str(), err.str()};
}

// Builds the path of a checked-in sample project from the QUILLET_FIXTURES macro; the name must
// match a folder under projects/.
std::string fixtureProject(const std::string& name) { return std::string(QUILLET_FIXTURES) + "/projects/" + name; }

// For each sample project the JSON report must name the detected type, format, locales folder and
// base locale, list each locale with files and a positive key count, report no load errors, and
// with --roundtrip mark exactly the files in rewritten as not identical.
TEST(QuilletCheck, EveryFixtureProjectLoadsAndRoundTrips) {
  struct Case {
    const char* project;
    const char* type;
    const char* format;
    const char* localesPath;
    const char* base;
    size_t locales;
    // Files whose saved form differs from what is on disk. A four-space Android file and a
    // tab-indented .stringsdict from Xcode keep their own layout.
    std::vector<std::string> rewritten;
  } cases[] = {
      {"flutter-arb", "flutter", "arb", "lib/l10n", "en", 2, {}},
      {"flutter-slang", "flutter", "i18next-json", "lib/i18n", "en", 2, {}},
      {"web-i18next", "web", "i18next-json", "public/locales", "en", 2, {}},
      {"android-modules", "android", "android-xml", ".", "en", 2, {}},
      {"apple-lproj", "ios", "ios-strings", "Notes/Resources", "en", 3, {}},
      {"xcstrings", "ios", "xcstrings", "Notes", "de", 3, {}},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE tags every failed expectation in this iteration with the project name.
    SCOPED_TRACE(c.project);
    // --json gives the machine-readable report parsed below; --roundtrip adds one row per file
    // saying whether saving it unchanged gives its bytes back.
    CheckRun r = check({fixtureProject(c.project), "--json", "--roundtrip"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    JsonValue v = readJson(r.out);
    const JsonObject& o = v.asObject();
    EXPECT_EQ(o.at("projectType").asString(), c.type);
    EXPECT_EQ(o.at("format").asString(), c.format);
    EXPECT_EQ(o.at("localesPath").asString(), c.localesPath);
    EXPECT_EQ(o.at("baseLocale").asString(), c.base);
    // layout may be null, so either JSON type is accepted.
    EXPECT_TRUE(o.at("layout").isString() || o.at("layout").isNull());
    // ASSERT returns from the whole test, so a wrong locale count also skips the remaining cases.
    ASSERT_EQ(o.at("locales").asArray().size(), c.locales);
    for (const auto& l : o.at("locales").asArray()) {
      EXPECT_TRUE(l.asObject().at("locale").isString());
      EXPECT_FALSE(l.asObject().at("files").asArray().empty());
      EXPECT_GT(l.asObject().at("keys").asNumber(), 0);
      // plurals only has to be a number, so zero is allowed, unlike keys.
      EXPECT_TRUE(l.asObject().at("plurals").isNumber());
    }
    EXPECT_TRUE(o.at("loadErrors").asArray().empty());
    EXPECT_TRUE(o.at("warnings").isArray());
    // An empty roundtrip array would let the rewritten comparison pass with no rows checked, so at
    // least one row is required.
    ASSERT_FALSE(o.at("roundtrip").asArray().empty());
    std::vector<std::string> rewritten;
    for (const auto& t : o.at("roundtrip").asArray()) {
      // Collects the files whose save would differ; since every case's rewritten is empty, any
      // such file fails the comparison below.
      if (!t.asObject().at("identical").isTrue()) rewritten.push_back(t.asObject().at("file").asString());
      // Paths are relative to the project folder.
      EXPECT_FALSE(t.asObject().at("file").asString().starts_with("/"));
    }
    // Vectors are compared, so the files must also appear in the order the report lists them.
    EXPECT_EQ(rewritten, c.rewritten);
  }
}

// Exit statuses asserted here: 1 when some file fails to load, and 2 when there is nothing to
// check or the arguments can't be used.
TEST(QuilletCheck, ExitStatusAndErrors) {
  TempTree t;
  t.write("locales/en.json", "{\"a\": \"b\"}\n");
  // The trailing comma makes de.json invalid JSON, so only the English file loads.
  t.write("locales/de.json", "{\"a\": \"c\",}\n");
  // Even with a load error, --json still prints a full report on stdout that readJson can parse.
  CheckRun withError = check({t.root(), "--json"});
  EXPECT_EQ(withError.status, 1);
  JsonValue v = readJson(withError.out);
  ASSERT_EQ(v.asObject().at("loadErrors").asArray().size(), 1u);
  const JsonObject& e = v.asObject().at("loadErrors").asArray()[0].asObject();
  // fileName is relative to the project folder.
  EXPECT_EQ(e.at("fileName").asString(), "locales/de.json");
  EXPECT_NE(e.at("message").asString().find("de.json"), std::string::npos);

  // The text report gives the same status and sums up in one line: 1 locale loaded, 1 error.
  CheckRun text = check({t.root()});
  EXPECT_EQ(text.status, 1);
  EXPECT_NE(text.out.find("Load errors (1)"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("Loaded 1 locale with 1 error."), std::string::npos) << text.out;

  // A folder with no localization files gives status 2, yet still a JSON report whose first load
  // error names the project folder itself as ".".
  TempTree empty;
  CheckRun nothing = check({empty.root(), "--json"});
  EXPECT_EQ(nothing.status, 2);
  JsonValue n = readJson(nothing.out);
  EXPECT_TRUE(n.asObject().at("locales").asArray().empty());
  EXPECT_EQ(n.asObject().at("loadErrors").asArray()[0].asObject().at("fileName").asString(), ".");

  // A missing path, a path to a file instead of a folder, an unknown option and no arguments at
  // all each give status 2.
  EXPECT_EQ(check({t.path("missing")}).status, 2);
  EXPECT_EQ(check({t.path("locales/en.json")}).status, 2);
  EXPECT_EQ(check({t.root(), "--bogus"}).status, 2);
  EXPECT_EQ(check({}).status, 2);
}

// An Apple project with a String Catalog beside .lproj tables: the catalog is written with the
// locales it holds (not the Base the tables bring), and the tables keep their blank lines.
TEST(QuilletCheck, CatalogBesideLprojTablesRoundTrips) {
  TempTree t;
  t.write("App.xcodeproj/project.pbxproj", "// !$*UTF8*$!\n{\n}\n");
  // The catalog has en as its source language and holds only a German translation, for the key
  // Done.
  t.write("App/Localizable.xcstrings",
          "{\n  \"sourceLanguage\" : \"en\",\n  \"strings\" : {\n    \"Done\" : {\n      \"localizations\" : {\n"
          "        \"de\" : {\n          \"stringUnit\" : {\n            \"state\" : \"translated\",\n"
          "            \"value\" : \"Fertig\"\n          }\n        }\n      }\n    }\n  },\n  \"version\" : \"1.0\"\n}");
  // The two blank lines between entries must survive the save; the English and Base tables share
  // this text.
  const std::string table =
      "/* Bundle name */\n\"CFBundleName\" = \"Notes\";\n\n\n/* Privacy */\n\"NSCameraUsageDescription\" = \"Scan\";\n";
  t.write("App/Base.lproj/InfoPlist.strings", table);
  t.write("App/en.lproj/InfoPlist.strings", table);
  t.write("App/de.lproj/InfoPlist.strings", "\"CFBundleName\" = \"Notizen\";\n\n\"NSCameraUsageDescription\" = \"Scannen\";\n");
  CheckRun r = check({t.root(), "--json", "--roundtrip"});
  JsonValue v = readJson(r.out);
  // The catalog and the .lproj tables load as more than one origin, which the report's kind
  // states.
  ASSERT_EQ(v.asObject().at("kind").asString(), "multi-origin") << r.out;
  const JsonArray& rows = v.asObject().at("roundtrip").asArray();
  // Four rows: the catalog and the Base, en and de InfoPlist tables, each of which must save back
  // unchanged.
  EXPECT_EQ(rows.size(), 4u) << r.out;
  for (const auto& row : rows)
    EXPECT_TRUE(row.asObject().at("identical").asBool()) << writeJson(row);
}

// A workspace root without localization files of its own lists the member folders that hold them.
TEST(QuilletCheck, WorkspaceRootListsItsMembers) {
  TempTree t;
  // The root pubspec lists two workspace members; packages/app has an .arb file and packages/core
  // has none.
  t.write("pubspec.yaml", "name: workspace\nworkspace:\n  - packages/app\n  - packages/core\n");
  t.write("packages/app/pubspec.yaml", "name: app\nresolution: workspace\n");
  t.write("packages/app/lib/l10n/app_en.arb", "{\"hello\": \"Hello\"}\n");
  t.write("packages/core/pubspec.yaml", "name: core\nresolution: workspace\n");
  // apps/web is not in the pubspec yet must be listed: it has a package.json beside locale files.
  t.write("apps/web/package.json", "{}\n");
  t.write("apps/web/locales/en.json", "{\"a\": \"b\"}\n");
  // apps/docs has neither a known marker nor locale files, and the app folder is empty; both must
  // be left out.
  t.write("apps/docs/readme.md", "no marker\n");
  t.mkdir("app");
  CheckRun r = check({t.root(), "--json"});
  // With no localization files at the root there is nothing to load, so the check exits 2 but
  // still reports the members.
  EXPECT_EQ(r.status, 2) << r.out;
  JsonValue v = readJson(r.out);
  std::vector<std::string> members;
  for (const auto& m : v.asObject().at("workspaceMembers").asArray()) members.push_back(m.asString());
  // packages/app must come before apps/web.
  EXPECT_EQ(members, (std::vector<std::string>{"packages/app", "apps/web"}));
  CheckRun text = check({t.root()});
  // The text report prints the member count, then each member on its own line indented by two
  // spaces.
  EXPECT_NE(text.out.find("members with localization files (2)\n  packages/app\n  apps/web\n"), std::string::npos)
      << text.out;
}

// A Flutter project whose localization library reads JSON is not told about .arb files.
TEST(QuilletCheck, FlutterHintFollowsTheFilesKind) {
  TempTree json;
  // Neither project here has localization files, so only the hint is checked; depending on slang
  // makes it speak of JSON files.
  json.write("pubspec.yaml", "name: app\ndependencies:\n  slang: ^3.0.0\n");
  EXPECT_EQ(readJson(check({json.root(), "--json"}).out).asObject().at("hint").asString(),
            "Flutter project detected, but your JSON localization files weren't found in a standard location.");
  TempTree arb;
  // Depending on flutter_localizations makes it speak of .arb files instead.
  arb.write("pubspec.yaml", "name: app\ndependencies:\n  flutter_localizations:\n    sdk: flutter\n");
  EXPECT_EQ(readJson(check({arb.root(), "--json"}).out).asObject().at("hint").asString(),
            "Flutter project detected, but your .arb files weren't found in a standard location.");
}

// The JSON dialect comes from the package that holds the files, not from the workspace root.
TEST(QuilletCheck, JsonDialectComesFromThePackageHoldingTheFiles) {
  TempTree t;
  t.write("pubspec.yaml", "name: workspace\nworkspace:\n  - packages/app\n");
  // The root quillet.yaml names the i18next-json format and points at the package's translations
  // folder.
  t.write("quillet.yaml", "format: i18next-json\npath: packages/app/assets/translations\n");
  // easy_localization appears only in the package's own pubspec, not in the root one.
  t.write("packages/app/pubspec.yaml", "name: app\ndependencies:\n  easy_localization: ^3.0.0\n");
  // Each file holds one key whose value is an object of one and other forms.
  t.write("packages/app/assets/translations/en.json", "{\n  \"items\": {\"one\": \"{} item\", \"other\": \"{} items\"}\n}\n");
  t.write("packages/app/assets/translations/de.json", "{\n  \"items\": {\"one\": \"{} Ding\", \"other\": \"{} Dinge\"}\n}\n");
  CheckRun r = check({t.root(), "--json", "--roundtrip"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  JsonValue v = readJson(r.out);
  // Each locale must count that items object as exactly one plural.
  for (const auto& l : v.asObject().at("locales").asArray()) EXPECT_EQ(l.asObject().at("plurals").asNumber(), 1) << r.out;
  // Saving unchanged must give identical bytes for both files.
  for (const auto& row : v.asObject().at("roundtrip").asArray())
    EXPECT_TRUE(row.asObject().at("identical").asBool()) << writeJson(row);
}

TEST(QuilletCheck, RoundTripReportsTheFirstDifferentLine) {
  TempTree t;
  // Mixed line ends come back as the CR LF the file mostly uses.
  t.write("locales/en.json", "{\r\n  \"a\": \"x\",\n  \"b\": \"y\"\r\n}\r\n");
  // The German file uses LF throughout and must round-trip unchanged.
  t.write("locales/de.json", "{\n  \"a\": \"two\"\n}\n");
  CheckRun r = check({t.root(), "--json", "--roundtrip"});
  EXPECT_EQ(r.status, 0);
  JsonValue v = readJson(r.out);
  const JsonArray& rows = v.asObject().at("roundtrip").asArray();
  // One row per locale file.
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) {
    const JsonObject& o = row.asObject();
    if (o.at("file").asString() == "locales/en.json") {
      EXPECT_FALSE(o.at("identical").asBool());
      EXPECT_EQ(o.at("firstDifferentLine").asNumber(), 2);
    } else {
      EXPECT_EQ(o.at("file").asString(), "locales/de.json");
      EXPECT_TRUE(o.at("identical").asBool());
      // For identical files firstDifferentLine is left out entirely rather than set to zero or
      // null.
      EXPECT_FALSE(o.contains("firstDifferentLine"));
    }
  }
  // Without --json the same result appears as a text line naming the file and the line number.
  CheckRun text = check({t.root(), "--roundtrip"});
  EXPECT_NE(text.out.find("locales/en.json: differs from line 2"), std::string::npos) << text.out;
}

// A Flutter project whose German file renames a placeholder and leaves a brace open.
void writeFlutterProject(TempTree& t, const std::string& german) {
  t.write("pubspec.yaml", "name: demo\n");
  // l10n.yaml names lib/l10n as the folder and app_en.arb as the template file.
  t.write("l10n.yaml", "arb-dir: lib/l10n\ntemplate-arb-file: app_en.arb\n");
  // English uses the placeholder {name} in greeting and bye and has a plain title.
  t.write("lib/l10n/app_en.arb",
          "{\n  \"@@locale\": \"en\",\n  \"greeting\": \"Hello {name}\",\n  \"bye\": \"Bye {name}\",\n"
          "  \"title\": \"Save\"\n}\n");
  // The caller's German text is written as given, so each test chooses which faults it holds.
  t.write("lib/l10n/app_de.arb", german);
}

TEST(QuilletCheck, EveryFixtureProjectListsItsIssues) {
  // The same six projects as the round-trip test.
  for (const char* name : {"flutter-arb", "flutter-slang", "web-i18next", "android-modules", "apple-lproj", "xcstrings"}) {
    SCOPED_TRACE(name);
    CheckRun r = check({fixtureProject(name), "--json"});
    JsonValue v = readJson(r.out);
    const JsonObject& o = v.asObject();
    size_t errors = 0, warnings = 0, infos = 0;
    for (const auto& issue : o.at("issues").asArray()) {
      const JsonObject& i = issue.asObject();
      // Every issue must carry these five members as strings.
      for (const char* field : {"key", "locale", "severity", "code", "message"}) EXPECT_TRUE(i.at(field).isString()) << field;
      const std::string& severity = i.at("severity").asString();
      (severity == "error" ? errors : severity == "warning" ? warnings : infos)++;
    }
    // issueCounts must match a recount of the issues list; any severity other than error or
    // warning is tallied as info.
    const JsonObject& counts = o.at("issueCounts").asObject();
    EXPECT_EQ(counts.at("error").asNumber(), errors);
    EXPECT_EQ(counts.at("warning").asNumber(), warnings);
    EXPECT_EQ(counts.at("info").asNumber(), infos);
    const JsonObject& completion = o.at("completion").asObject();
    // cells must be positive, and filled can't exceed it.
    EXPECT_GT(completion.at("cells").asNumber(), 0);
    EXPECT_LE(completion.at("filled").asNumber(), completion.at("cells").asNumber());
    // completion has one entry per loaded locale.
    EXPECT_EQ(completion.at("locales").asObject().size(), o.at("locales").asArray().size());
  }
  // The Flutter fixture's German file lacks keys the base has.
  JsonValue flutter = readJson(check({fixtureProject("flutter-arb"), "--json"}).out);
  bool missing = false;
  for (const auto& issue : flutter.asObject().at("issues").asArray())
    if (issue.asObject().at("code").asString() == "missing_key" && issue.asObject().at("locale").asString() == "de") missing = true;
  EXPECT_TRUE(missing);
}

TEST(QuilletCheck, FailOnChoosesTheSeverityThatFails) {
  TempTree t;
  // The German greeting uses {nom> where English has {name}, which the text report below lists as
  // a placeholder_mismatch error.
  writeFlutterProject(t, "{\n  \"@@locale\": \"de\",\n  \"greeting\": \"Hallo {nom}\",\n  \"bye\": \"Tschüss {name}\",\n"
                         "  \"title\": \"Speichern\"\n}\n");
  EXPECT_EQ(check({t.root()}).status, 0);  // today's status: the files load
  // With --fail-on error that error turns the status into 1; both spellings, a separate word and
  // =, are accepted.
  EXPECT_EQ(check({t.root(), "--fail-on", "error"}).status, 1);
  EXPECT_EQ(check({t.root(), "--fail-on=warning"}).status, 1);
  // --fail-on info gives 2, the status ExitStatusAndErrors expects for unusable arguments.
  EXPECT_EQ(check({t.root(), "--fail-on", "info"}).status, 2);
  CheckRun text = check({t.root()});
  // The text report puts issues under a locale line, then severity, code, key and message, each
  // two spaces apart.
  EXPECT_NE(text.out.find("\nde\n  error  placeholder_mismatch  greeting: Placeholder mismatch in \"greeting\" for \"de\""),
            std::string::npos)
      << text.out;

  TempTree w;
  // Placeholders match here; only the final period after {name} differs from the English.
  writeFlutterProject(w, "{\n  \"@@locale\": \"de\",\n  \"greeting\": \"Hallo {name}.\",\n  \"bye\": \"Tschüss {name}\",\n"
                         "  \"title\": \"Speichern\"\n}\n");
  EXPECT_EQ(check({w.root(), "--fail-on", "error"}).status, 0);  // only a punctuation warning
  // The same project fails once warnings count.
  EXPECT_EQ(check({w.root(), "--fail-on", "warning"}).status, 1);
}

TEST(QuilletCheck, FixRepairsByRuleThroughTheSave) {
  TempTree t;
  // Two faults in German: {nom} in greeting and the unclosed {name in bye.
  std::string german = "{\n  \"@@locale\": \"de\",\n  \"greeting\": \"Hallo {nom}\",\n  \"bye\": \"Tschüss {name\",\n"
                       "  \"title\": \"Speichern\"\n}\n";
  writeFlutterProject(t, german);
  // Without --fix nothing is written.
  check({t.root(), "--json"});
  EXPECT_EQ(test::readFile(t.path("lib/l10n/app_de.arb")), german);

  // --fix repairs and saves; --fail-on error then gives 0, so no error is left after the repair.
  CheckRun r = check({t.root(), "--json", "--fix", "--fail-on", "error"});
  EXPECT_EQ(r.status, 0) << r.out;
  JsonValue v = readJson(r.out);
  const JsonObject& fix = v.asObject().at("fix").asObject();
  // Two repairs: the renamed placeholder and the open brace.
  ASSERT_EQ(fix.at("fixed").asArray().size(), 2u) << r.out;
  // files lists the written files relative to the project folder.
  EXPECT_EQ(fix.at("files").asArray()[0].asString(), "lib/l10n/app_de.arb");
  std::string written = test::readFile(t.path("lib/l10n/app_de.arb"));
  // Both values now use the English placeholder {name}.
  EXPECT_NE(written.find("\"greeting\": \"Hallo {name}\""), std::string::npos) << written;
  EXPECT_NE(written.find("\"bye\": \"Tschüss {name}\""), std::string::npos) << written;
  // The issues reported alongside the fix contain no error.
  for (const auto& issue : v.asObject().at("issues").asArray()) EXPECT_NE(issue.asObject().at("severity").asString(), "error");

  // A second --fix on the repaired files finds nothing and says so in the text report.
  CheckRun again = check({t.root(), "--fix"});
  EXPECT_NE(again.out.find("Fix: nothing to repair by rule."), std::string::npos) << again.out;
}

TEST(QuilletInit, WritesWhatDetectionFindsAndNeverOverwrites) {
  TempTree t;
  t.write("src/locales/en.json", "{\"a\": \"b\"}\n");
  t.write("src/locales/de.json", "{\"a\": \"c\"}\n");
  std::ostringstream out, err;
  // init writes quillet.yaml with the format and folder it detects for the JSON files under
  // src/locales.
  EXPECT_EQ(runInit({t.root()}, out, err), 0) << err.str();
  std::string yaml = test::readFile(t.path("quillet.yaml"));
  EXPECT_NE(yaml.find("format: i18next-json"), std::string::npos) << yaml;
  EXPECT_NE(yaml.find("path: src/locales"), std::string::npos) << yaml;
  // An existing quillet.yaml, whatever it holds, makes init fail with 1 and stay byte for byte as
  // it was.
  t.write("quillet.yaml", "name: mine\n");
  std::ostringstream out2, err2;
  EXPECT_EQ(runInit({t.root()}, out2, err2), 1);
  EXPECT_NE(err2.str().find("already exists"), std::string::npos);
  EXPECT_EQ(test::readFile(t.path("quillet.yaml")), "name: mine\n");
  TempTree empty;
  std::ostringstream out3, err3;
  // A folder with nothing to detect also fails with 1 and creates no file.
  EXPECT_EQ(runInit({empty.root()}, out3, err3), 1);
  EXPECT_FALSE(std::filesystem::exists(empty.path("quillet.yaml")));
}

}  // namespace
}  // namespace quillet
