// `quillet scan` on the fixture projects: exit status, the envelope and the text report.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "cli/scan.hpp"
#include "core/json.hpp"
#include "tests/support/tree.hpp"

namespace quillet {
namespace {

using test::TempTree;

struct ScanRun {
  int status;
  std::string out, err;
};

// Runs runScan in process with string streams in place of the console, so each test can read
// stdout and stderr as plain text. The arguments are taken by value so callers can pass brace
// lists.
ScanRun scan(std::vector<std::string> args) {
  std::ostringstream out, err;
  int status = runScan(args, out, err);
  return {status, out.str(), err.str()};
}

// QUILLET_FIXTURES is a path fixed at build time. For example, fixtureProject("xcstrings") gives
// "<fixtures>/projects/xcstrings".
std::string fixtureProject(const std::string& name) { return std::string(QUILLET_FIXTURES) + "/projects/" + name; }

// Collects the "key" field of each row of a JSON array in array order, so comparing with an
// expected vector checks the report's ordering as well as its contents.
std::vector<std::string> keysIn(const JsonValue& list) {
  std::vector<std::string> out;
  for (const auto& row : list.asArray()) out.push_back(row.asObject().find("key")->asString());
  return out;
}

// Each expected list must match the report exactly and in order, not just as a set. An empty list
// means the fixture has no keys of that kind.
TEST(QuilletScan, EveryFixtureProjectWithSourceReportsUnusedAndUndefinedKeys) {
  struct Case {
    const char* project;
    std::vector<std::string> unused;
    std::vector<std::string> undefinedKeys;
  } cases[] = {
      {"flutter-arb", {"cartSummary", "gender", "itemCount", "limited", "place", "quote"}, {}},
      {"web-i18next",
       {"common:buttons.cancel", "common:friend", "common:friend_female", "common:friend_male"},
       {"header.subtitle"}},
      {"android-modules",
       {"app/about", "app/days_left", "app/dont_worry", "app/download_progress", "app/html_intro", "app/notes_count",
        "app/search_hint", "app/terms", "feature/login/login_attempts", "feature/login/login_error"},
       {"search_hnt"}},
      {"apple-lproj",
       {"%d items selected", "Say \"hi\"", "emoji", "files.in.folders", "login.button", "login.title", "photos.count",
        "settings.path", "settings.sync_error", "settings.title", "tap.hint", "welcome.title"},
       {"main.subtitle"}},
      {"xcstrings", {"Abbrechen"}, {"welcome.body"}},
      {"flutter-slang", {"strings.save"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.project);
    ScanRun run = scan({fixtureProject(c.project), "--json"});
    // Exit status 1 means the scan ran and found issues. stderr is printed only if the status
    // differs.
    EXPECT_EQ(run.status, 1) << run.err;
    JsonValue env = readJson(run.out);
    const JsonObject& o = env.asObject();
    EXPECT_EQ(o.find("protocolVersion")->asString(), "1");
    EXPECT_EQ(o.find("command")->asString(), "scan");
    EXPECT_EQ(o.find("status")->asString(), "issues");
    const JsonObject& r = o.find("result")->asObject();
    EXPECT_EQ(keysIn(*r.find("unused")), c.unused);
    EXPECT_EQ(keysIn(*r.find("undefinedKeys")), c.undefinedKeys);
    // The issue count must equal unused plus undefined, so these fixtures produce no other kind of
    // issue.
    EXPECT_EQ(r.find("issues")->asArray().size(), c.unused.size() + c.undefinedKeys.size());
    EXPECT_FALSE(r.find("localizationFiles")->asArray().empty());
  }
}

// The text report shows a heading with its count, each key indented two spaces, and each site as
// file:line indented four.
TEST(QuilletScan, TextReportListsKeysWithTheirSites) {
  ScanRun run = scan({fixtureProject("android-modules"), "--key", "app/welcome"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("Undefined keys (1)\n  search_hnt\n    app/src/main/java/com/example/notes/MainActivity.kt:13\n"),
            std::string::npos)
      << run.out;
  // An unused key is listed with the name it was searched for: the module prefix "app/" is dropped
  // from "app/terms".
  EXPECT_NE(run.out.find("  app/terms  (searched for \"terms\")\n"), std::string::npos);
  // --key adds a section for one key: its full name, the name used in code, and every call site.
  EXPECT_NE(run.out.find("Key \"app/welcome\", called as \"welcome\": 1 site\n"
                         "    app/src/main/java/com/example/notes/MainActivity.kt:10\n"),
            std::string::npos)
      << run.out;
  // The summary line's counts add up: 5 used plus 10 unused is 15 keys.
  EXPECT_NE(run.out.find("5 keys of 15 used, 10 unused, 1 undefined."), std::string::npos);
}

TEST(QuilletScan, SitesAndIgnoreOptions) {
  // Both the "--ignore-key=pattern" and "--ignore-key pattern" forms are tried. "Abb*" hides the
  // unused "Abbrechen" and "welcome.*" hides the undefined "welcome.body", so no issues remain and
  // the exit status is 0.
  ScanRun run = scan({fixtureProject("xcstrings"), "--json", "--sites", "--ignore-key=Abb*", "--ignore-key", "welcome.*"});
  EXPECT_EQ(run.status, 0) << run.out;
  JsonValue env = readJson(run.out);
  const JsonObject& r = env.asObject().find("result")->asObject();
  EXPECT_TRUE(r.find("unused")->asArray().empty());
  // Ignored keys are still counted, separately for unused and undefined keys.
  EXPECT_EQ(r.find("ignored")->asObject().find("byPattern")->asNumber(), 1);
  EXPECT_EQ(r.find("ignored")->asObject().find("undefinedByPattern")->asNumber(), 1);
  const JsonObject& sites = r.find("sites")->asObject();
  ASSERT_TRUE(sites.contains("Speichern"));
  const JsonObject& site = sites.find("Speichern")->asArray()[0].asObject();
  EXPECT_EQ(site.find("file")->asString(), "Notes/Views/NoteView.swift");
  EXPECT_EQ(site.find("certainty")->asString(), "ambiguous");
}

TEST(QuilletScan, RejectedRequestsAndRefusalsExitWithTwo) {
  // A limit of zero source files fails validation. The envelope then has status "error" and an
  // error code, but no "result" object.
  ScanRun bad = scan({fixtureProject("xcstrings"), "--json", "--max-source-files", "0"});
  EXPECT_EQ(bad.status, 2);
  JsonValue badEnv = readJson(bad.out);
  const JsonObject& o = badEnv.asObject();
  EXPECT_EQ(o.find("status")->asString(), "error");
  EXPECT_EQ(o.find("error")->asObject().find("code")->asString(), "VALIDATION_FAILED");
  EXPECT_EQ(o.find("result"), nullptr);

  // Outside --json mode, the error goes to stderr and quotes the rejected value.
  ScanRun text = scan({fixtureProject("xcstrings"), "--max-source-files=abc"});
  EXPECT_EQ(text.status, 2);
  EXPECT_NE(text.err.find("received abc."), std::string::npos);

  // An unknown option and a folder that does not exist also exit with 2.
  EXPECT_EQ(scan({fixtureProject("xcstrings"), "--bogus"}).status, 2);
  EXPECT_EQ(scan({"/nonexistent-folder-for-scan"}).status, 2);

  // Every source file ignored: a refusal, exit 2, with both warnings.
  ScanRun refused = scan({fixtureProject("xcstrings"), "--json", "--ignore-file", "**/*.swift"});
  EXPECT_EQ(refused.status, 2);
  JsonValue refusedEnv = readJson(refused.out);
  const JsonObject& ro = refusedEnv.asObject();
  // The envelope status stays "ok" even though the exit status is 2: the refusal is reported
  // inside result, not as an error.
  EXPECT_EQ(ro.find("status")->asString(), "ok");
  EXPECT_EQ(ro.find("result")->asObject().find("refusal")->asString(), "no-source-files");
  EXPECT_EQ(ro.find("warnings")->asArray().size(), 2u);
}

TEST(QuilletScan, NeverWritesToTheProject) {
  TempTree tree;
  // The scan runs on a copy in a temporary tree, so a write would show up in the copy and not in
  // the fixtures.
  std::filesystem::copy(fixtureProject("web-i18next"), tree.root(), std::filesystem::copy_options::recursive);
  // Records every path with its size, using 0 for directories. The list is sorted because the
  // directory iteration order is unspecified.
  auto snapshot = [&] {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::recursive_directory_iterator(tree.root()))
      out.push_back(e.path().string() + " " + std::to_string(e.is_regular_file() ? e.file_size() : 0));
    std::sort(out.begin(), out.end());
    return out;
  };
  auto before = snapshot();
  EXPECT_EQ(scan({tree.root(), "--json", "--sites"}).status, 1);
  // Equal snapshots show that no file was created, removed or resized by the scan.
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace quillet
