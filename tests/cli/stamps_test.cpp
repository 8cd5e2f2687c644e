// `quillet accept` and the source-stamp part of `quillet check`, run as CI runs them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "cli/accept.hpp"
#include "cli/check.hpp"
#include "cli/set.hpp"
#include "core/json.hpp"
#include "stamps/stamps.hpp"
#include "tests/support/tree.hpp"

namespace quillet {
namespace {

using test::TempTree;

// Holds the exit status and the captured output of any one command run in process.
struct CliRun {
  int status;
  std::string out, err;
};

// Takes any command that has the runCheck, runAccept or runSet signature and runs it against
// string streams.
CliRun run(int (*command)(const std::vector<std::string>&, std::ostream&, std::ostream&), std::vector<std::string> args) {
  std::ostringstream out, err;
  int status = command(args, out, err);
  return {status, out.str(), err.str()};
}

// Builds a minimal Flutter project. l10n.yaml points at lib/l10n with app_en.arb as the template,
// quillet.yaml turns source stamps on, and the German file holds fixed translations of "a" and
// "b". The base file's text is a parameter so tests can change it.
void writeProject(const TempTree& t, const std::string& en) {
  t.write("pubspec.yaml", "name: demo\nflutter:\n  generate: true\n");
  t.write("l10n.yaml", "arb-dir: lib/l10n\ntemplate-arb-file: app_en.arb\n");
  t.write("quillet.yaml", "sourceStamps: true\n");
  t.write("lib/l10n/app_en.arb", en);
  t.write("lib/l10n/app_de.arb", "{\n  \"@@locale\": \"de\",\n  \"a\": \"Hallo\",\n  \"b\": \"Tschüss\"\n}\n");
}

// The base texts that writeProject's German translations start out confirmed against: "a" is
// "Hello" and "b" is "Bye".
const char* kEn = "{\n  \"@@locale\": \"en\",\n  \"a\": \"Hello\",\n  \"b\": \"Bye\"\n}\n";

// Returns the "stamps" section of a check run's JSON report.
JsonObject stampsOf(const CliRun& r) {
  JsonValue v = readJson(r.out);
  return v.asObject().at("stamps").asObject();
}

TEST(QuilletAccept, StampsEverythingThenCheckFailsCiOnAStaleTranslationUntilItIsAccepted) {
  TempTree t;
  writeProject(t, kEn);
  // No stamps file yet: stamps are paused, and a CI gate cannot pass on translations it could not verify.
  CliRun before = run(runCheck, {t.root(), "--json", "--fail-on", "warning"});
  // Exit status 1 under --fail-on warning, even though every translation is in place, because the
  // stamps file is missing.
  EXPECT_EQ(before.status, 1) << before.out;
  EXPECT_EQ(stampsOf(before).at("status").asString(), "paused");
  EXPECT_EQ(stampsOf(before).at("reason").asString(), "absent");

  CliRun all = run(runAccept, {t.root(), "--all"});
  ASSERT_EQ(all.status, 0) << all.err;
  // Only the German translations count: 2 keys in 1 locale. The English file is the base text they
  // are stamped against.
  EXPECT_EQ(all.out, "2 translations in 1 locale get a stamp now.\nWrote .quillet/source-stamps.json. Commit it with "
                     "the locale files.\n");
  const std::string written = t.read(".quillet/source-stamps.json");
  StampsParse parsed = parseStamps(written);
  ASSERT_TRUE(parsed.ok);
  // Serialising the parsed file must give back the same bytes, so accept writes the file in the
  // serialiser's exact form.
  EXPECT_EQ(serializeStamps(parsed.stamps).text, written);
  // Nothing left to stamp: nothing is written.
  CliRun again = run(runAccept, {t.root(), "--all"});
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.out.find("Nothing to write"), std::string::npos);

  CliRun fine = run(runCheck, {t.root(), "--json", "--fail-on", "warning"});
  // Once the file exists and matches, the gate passes and both translations are current.
  EXPECT_EQ(fine.status, 0) << fine.out;
  EXPECT_EQ(stampsOf(fine).at("status").asString(), "ready");
  EXPECT_EQ(stampsOf(fine).at("verdictCounts").asObject().at("current").asNumber(), 2);

  // The base text changes in a commit: CI fails on the stale translation, and only on it.
  t.write("lib/l10n/app_en.arb", "{\n  \"@@locale\": \"en\",\n  \"a\": \"Hello there\",\n  \"b\": \"Bye\"\n}\n");
  // Only "a" changed its base text, so only de/a turns stale and "b" stays current.
  CliRun stale = run(runCheck, {t.root(), "--json", "--fail-on", "warning"});
  EXPECT_EQ(stale.status, 1);
  EXPECT_EQ(stampsOf(stale).at("verdictCounts").asObject().at("stale").asNumber(), 1);
  JsonValue report = readJson(stale.out);
  std::vector<std::string> stampIssues;
  // Keeps only issues whose code is a stamp code, so issues from other checks cannot affect the
  // comparison. The message quotes both the confirmed and the current base text.
  for (const auto& i : report.asObject().at("issues").asArray())
    if (isStampCode(i.asObject().at("code").asString()))
      stampIssues.push_back(i.asObject().at("code").asString() + " " + i.asObject().at("key").asString() + " " +
                            i.asObject().at("message").asString());
  EXPECT_EQ(stampIssues, std::vector<std::string>{"translation_stale a Confirmed against \"Hello\", now \"Hello there\"."});
  CliRun text = run(runCheck, {t.root()});
  // The text report prints one summary line with a count for each verdict.
  EXPECT_NE(text.out.find("Source stamps: 1 current, 1 stale, 0 stale-edited, 0 unconfirmed"), std::string::npos) << text.out;

  // Accepting one key in one locale restamps de/a against "Hello there", which clears the only
  // stale verdict.
  CliRun accept = run(runAccept, {t.root(), "--key", "a", "--locale", "de"});
  ASSERT_EQ(accept.status, 0) << accept.err;
  EXPECT_EQ(run(runCheck, {t.root(), "--fail-on", "warning"}).status, 0);
}

TEST(QuilletCheck, PausedStampsAreShownAndFailEveryGate) {
  TempTree t;
  writeProject(t, kEn);
  ASSERT_EQ(run(runAccept, {t.root(), "--all"}).status, 0);
  // The good stamps file, kept so that each case can start from it.
  const std::string stamps = t.read(".quillet/source-stamps.json");
  // reason is the paused reason code, spoil breaks the file in one way, and banner is the text the
  // report must print for that reason.
  struct Case {
    const char* reason;
    std::function<void()> spoil;
    const char* banner;
  };
  const std::vector<Case> cases = {
      {"absent", [&] { std::filesystem::remove(t.path(".quillet/source-stamps.json")); },
       "Source stamps are paused: .quillet/source-stamps.json does not exist, but quillet.yaml turns source stamps on. "
       "Run quillet accept --all to create it, then reload the project."},
      {"malformed", [&] { t.write(".quillet/source-stamps.json", "<<<<<<< HEAD\n" + stamps); },
       "Source stamps are paused: .quillet/source-stamps.json is not valid JSON that Quillet can read. Restore it from "
       "version control, then reload the project."},
      {"wrong-type",
       [&] {
         // Replacing the file with a directory of the same name gives the wrong-type case.
         std::filesystem::remove(t.path(".quillet/source-stamps.json"));
         std::filesystem::create_directory(t.path(".quillet/source-stamps.json"));
       },
       "Source stamps are paused: .quillet/source-stamps.json is a folder, or .quillet is a file instead of a folder. "
       "Move the folder or file away, then reload."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    // remove_all rather than remove, because the previous case may have left a directory at the
    // file's path.
    std::filesystem::remove_all(t.path(".quillet"));
    t.write(".quillet/source-stamps.json", stamps);
    c.spoil();
    // Without a gate the check reports the pause and passes, as it did before stamps were on.
    CliRun text = run(runCheck, {t.root()});
    EXPECT_EQ(text.status, 0) << text.err;
    // The banner is followed by a line naming the file, indented two spaces.
    EXPECT_NE(text.out.find(std::string(c.banner) + "\n  .quillet/source-stamps.json "), std::string::npos) << text.out;
    // While stamps are paused, no verdict summary is printed.
    EXPECT_EQ(text.out.find("Source stamps:"), std::string::npos);
    // Both gate levels fail on a pause, even though no translation issue is reported.
    for (const char* level : {"error", "warning"}) {
      CliRun gated = run(runCheck, {t.root(), "--fail-on", level});
      EXPECT_EQ(gated.status, 1) << level;
      // rfind with position 0 returning 0 is a starts-with test. pausedReasonText turns the reason
      // code into the words used in the message.
      EXPECT_EQ(gated.err.rfind(std::string("quillet check: --fail-on ") + level + ": source stamps could not be verified (" +
                                    pausedReasonText(c.reason) + "), so stale and unconfirmed translations are not known.\n",
                                0),
                0u)
          << gated.err;
      CliRun json = run(runCheck, {t.root(), "--json", "--fail-on", level});
      EXPECT_EQ(json.status, 1);
      EXPECT_EQ(stampsOf(json).at("status").asString(), "paused");
      EXPECT_EQ(stampsOf(json).at("reason").asString(), c.reason);
      // The JSON report's exitStatus matches the process exit status.
      EXPECT_EQ(readJson(json.out).asObject().at("exitStatus").asNumber(), 1);
    }
  }
  // Readable again: the same gate passes.
  std::filesystem::remove_all(t.path(".quillet"));
  t.write(".quillet/source-stamps.json", stamps);
  CliRun fine = run(runCheck, {t.root(), "--fail-on", "warning"});
  EXPECT_EQ(fine.status, 0) << fine.out << fine.err;
  // Once the file is readable again, the gate passes and nothing is written to stderr.
  EXPECT_EQ(fine.err, "");
}

// Parses the stamps file on disk and looks up the stamp for one key and locale. A parse failure is
// reported as a non-fatal test failure.
std::optional<Stamp> stampIn(const TempTree& t, const std::string& key, const std::string& locale) {
  StampsParse parsed = parseStamps(t.read(".quillet/source-stamps.json"));
  EXPECT_TRUE(parsed.ok) << parsed.message;
  return stampOf(parsed.stamps, key, locale, std::nullopt);
}

std::string readFixture(const std::string& rel) {
  // Reads the file in binary mode so the bytes match the fixture exactly.
  std::ifstream in(std::string(QUILLET_FIXTURES) + "/" + rel, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The same as run(runSet, args).
CliRun set(std::vector<std::string> args) {
  std::ostringstream out, err;
  int status = runSet(args, out, err);
  return {status, out.str(), err.str()};
}

TEST(QuilletSet, EditsCarryTheEditorsStampsIntoTheSameWrite) {
  TempTree t;
  writeProject(t, kEn);
  ASSERT_EQ(run(runAccept, {t.root(), "--all"}).status, 0);

  // A translation edited from the command line is confirmed against today's base text, as a
  // saved edit in the editor is.
  CliRun translated = set({t.root(), "--locale", "de", "--key", "a", "--value", "Servus"});
  ASSERT_EQ(translated.status, 0) << translated.err;
  // One set run writes the locale file first and then the stamps file.
  EXPECT_NE(translated.out.find("Wrote lib/l10n/app_de.arb\nWrote .quillet/source-stamps.json\n"), std::string::npos)
      << translated.out;
  // stampOfTexts builds the stamp expected for a translation confirmed against the given base
  // text.
  EXPECT_EQ(stampIn(t, "a", "de"), stampOfTexts("Hello", "Servus"));
  // Stamps for cells that were not edited are carried over unchanged.
  EXPECT_EQ(stampIn(t, "b", "de"), stampOfTexts("Bye", "Tschüss"));

  // A base text edited: its translation turns stale, and the stamps file stays as it is.
  const std::string stamps = t.read(".quillet/source-stamps.json");
  // Editing the base locale confirms nothing, so the stamps file is neither rewritten nor
  // mentioned in the output.
  CliRun base = set({t.root(), "--locale", "en", "--key", "b", "--value", "Goodbye"});
  ASSERT_EQ(base.status, 0) << base.err;
  EXPECT_EQ(base.out.find("source-stamps"), std::string::npos) << base.out;
  EXPECT_EQ(t.read(".quillet/source-stamps.json"), stamps);
  // The check then reports de/b as stale and de/a as still current.
  CliRun stale = run(runCheck, {t.root(), "--json"});
  EXPECT_EQ(stampsOf(stale).at("verdictCounts").asObject().at("current").asNumber(), 1);
  EXPECT_EQ(stampsOf(stale).at("verdictCounts").asObject().at("stale").asNumber(), 1);

  // Editing the stale translation confirms it against the new base text.
  ASSERT_EQ(set({t.root(), "--locale", "de", "--key", "b", "--value", "Auf Wiedersehen"}).status, 0);
  EXPECT_EQ(stampIn(t, "b", "de"), stampOfTexts("Goodbye", "Auf Wiedersehen"));

  // Stamps paused (the file is broken): the edit is saved, the file is left alone.
  t.write(".quillet/source-stamps.json", "{");
  CliRun paused = set({t.root(), "--locale", "de", "--key", "a", "--value", "Grüß Gott"});
  // A paused stamps file does not make set fail.
  EXPECT_EQ(paused.status, 0) << paused.err;
  EXPECT_NE(t.read("lib/l10n/app_de.arb").find("Grüß Gott"), std::string::npos);
  // The broken file is left byte for byte as it was.
  EXPECT_EQ(t.read(".quillet/source-stamps.json"), "{");
}

TEST(QuilletCheck, FixCarriesStampsAsTheEditorsAutomaticFixesDo) {
  TempTree t;
  // The base texts use {name} while the German ones misspell it as {nme}, which gives check --fix
  // two placeholders to repair.
  writeProject(t, "{\n  \"@@locale\": \"en\",\n  \"a\": \"Hello {name}\",\n  \"b\": \"Bye {name}\"\n}\n");
  t.write("lib/l10n/app_de.arb", "{\n  \"@@locale\": \"de\",\n  \"a\": \"Hallo {nme}\",\n  \"b\": \"Tschüss {nme}\"\n}\n");
  ASSERT_EQ(run(runAccept, {t.root(), "--all"}).status, 0);
  // b's base text changes: its translation is stale before the repair.
  t.write("lib/l10n/app_en.arb", "{\n  \"@@locale\": \"en\",\n  \"a\": \"Hello {name}\",\n  \"b\": \"See you {name}\"\n}\n");

  // --fix exits with 0 once its repairs leave no issue that fails the run.
  CliRun fixed = run(runCheck, {t.root(), "--json", "--fix"});
  ASSERT_EQ(fixed.status, 0) << fixed.out << fixed.err;
  const JsonValue report = readJson(fixed.out);
  const JsonObject& fix = report.asObject().at("fix").asObject();
  ASSERT_EQ(fix.at("fixed").asArray().size(), 2u) << fixed.out;
  std::vector<std::string> files;
  for (const auto& f : fix.at("files").asArray()) files.push_back(f.asString());
  // The repaired locale file and the stamps file are listed in that order.
  EXPECT_EQ(files, (std::vector<std::string>{"lib/l10n/app_de.arb", ".quillet/source-stamps.json"}));
  // The current translation stays current under its repaired text; the stale one stays stale: a
  // carried stamp keeps the base text it was confirmed against.
  EXPECT_EQ(stampIn(t, "a", "de"), stampOfTexts("Hello {name}", "Hallo {name}"));
  // The stamp for "b" keeps "Bye {name}" as its base text, so it stays stale against "See you
  // {name}" even though its translation text was repaired.
  EXPECT_EQ(stampIn(t, "b", "de"), stampOfTexts("Bye {name}", "Tschüss {name}"));
  EXPECT_EQ(stampsOf(fixed).at("verdictCounts").asObject().at("current").asNumber(), 1);
  EXPECT_EQ(stampsOf(fixed).at("verdictCounts").asObject().at("stale").asNumber(), 1);
}

TEST(QuilletAccept, ConfirmsStringCatalogReviewStatesInTheSameCommit) {
  TempTree t;
  // The project is copied into the subfolder "p" so that a quillet.yaml with stamps on can be
  // added without touching the fixture.
  std::filesystem::copy(std::string(QUILLET_FIXTURES) + "/projects/xcstrings", t.path("p"),
                        std::filesystem::copy_options::recursive);
  t.write("p/quillet.yaml", "sourceStamps: true\n");
  const std::string catalogPath = "p/Notes/Localizable.xcstrings";
  // Precondition: the fixture catalog has a cell marked needs_review.
  ASSERT_NE(t.read(catalogPath).find("needs_review"), std::string::npos);

  // Creating the file stamps everything else and confirms the marked cell with the catalog.
  CliRun all = run(runAccept, {t.path("p"), "--all"});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_NE(all.out.find("1 translation marked for review in an Xcode catalog accepted: the review state is cleared. "
                         "Wrote Notes/Localizable.xcstrings, .quillet/source-stamps.json."),
            std::string::npos)
      << all.out;
  // The review mark is removed from the catalog file itself.
  EXPECT_EQ(t.read(catalogPath).find("needs_review"), std::string::npos);
  StampsParse parsed = parseStamps(t.read("p/.quillet/source-stamps.json"));
  ASSERT_TRUE(parsed.ok);
  // stampOf returns an optional, so a true result means the accepted cell now has a stamp.
  EXPECT_TRUE(stampOf(parsed.stamps, "Speichern", "en", std::nullopt));
  CliRun check = run(runCheck, {t.path("p"), "--json", "--fail-on", "warning"});
  EXPECT_EQ(stampsOf(check).at("verdictCounts").asObject().at("unconfirmed").asNumber(), 0) << check.out;
  EXPECT_EQ(stampsOf(check).at("verdictCounts").asObject().at("stale").asNumber(), 0) << check.out;

  // Marked for review again (a teammate's Xcode): accepting the one cell clears it, in one commit
  // of the catalog and the stamps file.
  const std::string marked = readFixture("projects/xcstrings/Notes/Localizable.xcstrings");
  // Writing back the fixture's original bytes marks the cell for review again. The check below
  // then counts that cell as stale.
  t.write(catalogPath, marked);
  CliRun review = run(runCheck, {t.path("p"), "--json"});
  EXPECT_EQ(stampsOf(review).at("verdictCounts").asObject().at("stale").asNumber(), 1) << review.out;
  CliRun one = run(runAccept, {t.path("p"), "--key", "Speichern", "--locale", "en"});
  ASSERT_EQ(one.status, 0) << one.err;
  // The commit hint that was printed when the stamps file was created does not appear this time.
  EXPECT_EQ(one.out.find(".quillet/source-stamps.json. Commit it"), std::string::npos) << one.out;
  EXPECT_EQ(t.read(catalogPath).find("needs_review"), std::string::npos);
  CliRun after = run(runCheck, {t.path("p"), "--json"});
  EXPECT_EQ(stampsOf(after).at("verdictCounts").asObject().at("stale").asNumber(), 0) << after.out;
  EXPECT_EQ(stampsOf(after).at("verdictCounts").asObject().at("unconfirmed").asNumber(), 0) << after.out;
}

TEST(QuilletAccept, RefusesAnIncompleteLoadAnUnusableFileAndUnknownCells) {
  TempTree t;
  writeProject(t, kEn);
  ASSERT_EQ(run(runAccept, {t.root(), "--all"}).status, 0);
  const std::string stamps = t.read(".quillet/source-stamps.json");

  // A locale file that does not read: nothing is stamped.
  t.write("lib/l10n/app_fr.arb", "{ \"@@locale\": \"fr\", ");
  // With one locale file unreadable, accept exits with 1 and leaves the stamps file unchanged.
  CliRun partial = run(runAccept, {t.root(), "--all"});
  EXPECT_EQ(partial.status, 1);
  EXPECT_NE(partial.err.find("This project did not fully load, so its translations cannot be stamped."), std::string::npos);
  EXPECT_EQ(t.read(".quillet/source-stamps.json"), stamps);
  // Removing the broken French file restores a project that loads fully.
  std::filesystem::remove(t.path("lib/l10n/app_fr.arb"));

  // A key that is not in the project makes accept exit with 1.
  CliRun unknown = run(runAccept, {t.root(), "--key", "nope"});
  EXPECT_EQ(unknown.status, 1);

  // A merge left conflict markers: the file is refused with its message and left alone.
  const std::string conflicted = "<<<<<<< HEAD\n" + stamps + "=======\n" + stamps + ">>>>>>> other\n";
  t.write(".quillet/source-stamps.json", conflicted);
  CliRun malformed = run(runAccept, {t.root(), "--all"});
  EXPECT_EQ(malformed.status, 1);
  // The message starts with the file's path and the line where reading failed.
  EXPECT_EQ(malformed.err.rfind(".quillet/source-stamps.json is not valid JSON (line 1).", 0), 0u) << malformed.err;
  EXPECT_EQ(t.read(".quillet/source-stamps.json"), conflicted);

  // These are usage errors and exit with 2: no selection, --all together with --key, --locale
  // without a key, and --key without a value.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {t.root()}, {t.root(), "--all", "--key", "a"}, {t.root(), "--locale", "de"}, {t.root(), "--key"}})
    EXPECT_EQ(run(runAccept, args).status, 2);
}

}  // namespace
}  // namespace quillet
