// `quillet accept` and the source-stamp part of `quillet check`, run as CI runs them.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "cli/accept.hpp"
#include "cli/check.hpp"
#include "core/json.hpp"
#include "stamps/stamps.hpp"
#include "tests/support/tree.hpp"

namespace quillet {
namespace {

using test::TempTree;

struct CliRun {
  int status;
  std::string out, err;
};

CliRun run(int (*command)(const std::vector<std::string>&, std::ostream&, std::ostream&), std::vector<std::string> args) {
  std::ostringstream out, err;
  int status = command(args, out, err);
  return {status, out.str(), err.str()};
}

void writeProject(const TempTree& t, const std::string& en) {
  t.write("pubspec.yaml", "name: demo\nflutter:\n  generate: true\n");
  t.write("l10n.yaml", "arb-dir: lib/l10n\ntemplate-arb-file: app_en.arb\n");
  t.write("quillet.yaml", "sourceStamps: true\n");
  t.write("lib/l10n/app_en.arb", en);
  t.write("lib/l10n/app_de.arb", "{\n  \"@@locale\": \"de\",\n  \"a\": \"Hallo\",\n  \"b\": \"Tschüss\"\n}\n");
}

const char* kEn = "{\n  \"@@locale\": \"en\",\n  \"a\": \"Hello\",\n  \"b\": \"Bye\"\n}\n";

JsonObject stampsOf(const CliRun& r) {
  JsonValue v = readJson(r.out);
  return v.asObject().at("stamps").asObject();
}

TEST(QuilletAccept, StampsEverythingThenCheckFailsCiOnAStaleTranslationUntilItIsAccepted) {
  TempTree t;
  writeProject(t, kEn);
  // No stamps file yet: stamps are paused, which is reported but fails nothing.
  CliRun before = run(runCheck, {t.root(), "--json", "--fail-on", "warning"});
  EXPECT_EQ(before.status, 0) << before.out;
  EXPECT_EQ(stampsOf(before).at("status").asString(), "refused");
  EXPECT_EQ(stampsOf(before).at("reason").asString(), "absent");

  CliRun all = run(runAccept, {t.root(), "--all"});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.out, "2 translations in 1 locale get a stamp now.\nWrote .quillet/source-stamps.json. Commit it with "
                     "the locale files.\n");
  const std::string written = t.read(".quillet/source-stamps.json");
  StampsParse parsed = parseStamps(written);
  ASSERT_TRUE(parsed.ok);
  EXPECT_EQ(serializeStamps(parsed.stamps).text, written);
  // Nothing left to stamp: nothing is written.
  CliRun again = run(runAccept, {t.root(), "--all"});
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.out.find("Nothing to write"), std::string::npos);

  CliRun fine = run(runCheck, {t.root(), "--json", "--fail-on", "warning"});
  EXPECT_EQ(fine.status, 0) << fine.out;
  EXPECT_EQ(stampsOf(fine).at("status").asString(), "ready");
  EXPECT_EQ(stampsOf(fine).at("verdictCounts").asObject().at("current").asNumber(), 2);

  // The base text changes in a commit: CI fails on the stale translation, and only on it.
  t.write("lib/l10n/app_en.arb", "{\n  \"@@locale\": \"en\",\n  \"a\": \"Hello there\",\n  \"b\": \"Bye\"\n}\n");
  CliRun stale = run(runCheck, {t.root(), "--json", "--fail-on", "warning"});
  EXPECT_EQ(stale.status, 1);
  EXPECT_EQ(stampsOf(stale).at("verdictCounts").asObject().at("stale").asNumber(), 1);
  JsonValue report = readJson(stale.out);
  std::vector<std::string> stampIssues;
  for (const auto& i : report.asObject().at("issues").asArray())
    if (isStampCode(i.asObject().at("code").asString()))
      stampIssues.push_back(i.asObject().at("code").asString() + " " + i.asObject().at("key").asString() + " " +
                            i.asObject().at("message").asString());
  EXPECT_EQ(stampIssues, std::vector<std::string>{"translation_stale a Confirmed against \"Hello\", now \"Hello there\"."});
  CliRun text = run(runCheck, {t.root()});
  EXPECT_NE(text.out.find("Source stamps: 1 current, 1 stale, 0 stale-edited, 0 unconfirmed"), std::string::npos) << text.out;

  CliRun accept = run(runAccept, {t.root(), "--key", "a", "--locale", "de"});
  ASSERT_EQ(accept.status, 0) << accept.err;
  EXPECT_EQ(run(runCheck, {t.root(), "--fail-on", "warning"}).status, 0);
}

TEST(QuilletAccept, RefusesAnIncompleteLoadAnUnusableFileAndUnknownCells) {
  TempTree t;
  writeProject(t, kEn);
  ASSERT_EQ(run(runAccept, {t.root(), "--all"}).status, 0);
  const std::string stamps = t.read(".quillet/source-stamps.json");

  // A locale file that does not read: nothing is stamped.
  t.write("lib/l10n/app_fr.arb", "{ \"@@locale\": \"fr\", ");
  CliRun partial = run(runAccept, {t.root(), "--all"});
  EXPECT_EQ(partial.status, 1);
  EXPECT_NE(partial.err.find("This project did not fully load, so its translations cannot be stamped."), std::string::npos);
  EXPECT_EQ(t.read(".quillet/source-stamps.json"), stamps);
  std::filesystem::remove(t.path("lib/l10n/app_fr.arb"));

  CliRun unknown = run(runAccept, {t.root(), "--key", "nope"});
  EXPECT_EQ(unknown.status, 1);

  // A merge left conflict markers: the file is refused with its message and left alone.
  const std::string conflicted = "<<<<<<< HEAD\n" + stamps + "=======\n" + stamps + ">>>>>>> other\n";
  t.write(".quillet/source-stamps.json", conflicted);
  CliRun malformed = run(runAccept, {t.root(), "--all"});
  EXPECT_EQ(malformed.status, 1);
  EXPECT_EQ(malformed.err.rfind(".quillet/source-stamps.json is not valid JSON (line 1).", 0), 0u) << malformed.err;
  EXPECT_EQ(t.read(".quillet/source-stamps.json"), conflicted);

  for (const auto& args : std::vector<std::vector<std::string>>{
           {t.root()}, {t.root(), "--all", "--key", "a"}, {t.root(), "--locale", "de"}, {t.root(), "--key"}})
    EXPECT_EQ(run(runAccept, args).status, 2);
}

}  // namespace
}  // namespace quillet
