// Verdicts of cells, the issues they give, and the save-time plan that turns intents into stamps.
#include <gtest/gtest.h>

#include "core/quote.hpp"
#include "project/loader.hpp"
#include "stamps/stamps.hpp"
#include "tests/support/tree.hpp"

namespace quillet {
namespace {

// Builds the stamp of a base and translation pair, and its string form for the tables below.
Stamp st(const std::string& base, const std::string& target) { return stampOfTexts(base, target); }
std::string stampText(const std::string& base, const std::string& target) { return stampString(st(base, target)); }

TEST(CellVerdict, EveryCombinationOfChangedBaseAndTranslation) {
  Stamps sources;
  // Only "Hello" is stored as a source, so an earlier base text can be recovered for stamps made
  // on "Hello" but not for those made on "Bye".
  sources.setSource(textHashValue("Hello"), "Hello");
  struct Case {
    std::optional<std::string> stamp;
    std::string base, translation;
    bool review;
    std::string status;
    bool stamped;
    std::optional<std::string> previous;
  };
  // A stamp matching both texts is current, or stale when the review flag is set. If only the
  // translation changed it is unconfirmed but still stamped, if only the base changed it is stale,
  // and if both changed it is stale-edited. Without a stamp, or with an unparsable string, the
  // cell is unconfirmed and unstamped.
  const std::vector<Case> cases = {
      {std::nullopt, "Hello", "Hallo", false, "unconfirmed", false, std::nullopt},
      {"not a stamp", "Hello", "Hallo", false, "unconfirmed", false, std::nullopt},
      {stampText("Hello", "Hallo"), "Hello", "Hallo", false, "current", true, "Hello"},
      {stampText("Hello", "Hallo"), "Hello", "Hallo", true, "stale", true, "Hello"},
      {stampText("Hello", "Hallo"), "Hello", "Servus", false, "unconfirmed", true, "Hello"},
      {stampText("Hello", "Hallo"), "Hello!", "Hallo", false, "stale", true, "Hello"},
      {stampText("Hello", "Hallo"), "Hello!", "Hallo!", false, "stale-edited", true, "Hello"},
      // No stored source: the hash decides, and the earlier text is unknown once it changed.
      {stampText("Bye", "Tschüss"), "Bye", "Tschüss", false, "current", true, "Bye"},
      {stampText("Bye", "Tschüss"), "Bye now", "Tschüss", false, "stale", true, std::nullopt},
      // CRLF in either text is compared as LF.
      {stampText("a\nb", "c\nd"), "a\r\nb", "c\r\nd", false, "current", true, "a\r\nb"},
  };
  for (const auto& c : cases) {
    // A string that is not a stamp is no stamp.
    Verdict v = cellVerdict(c.stamp ? parseStampString(*c.stamp) : std::nullopt, sources, c.base, c.translation, c.review);
    EXPECT_EQ(v.status, c.status) << c.base << " / " << c.translation;
    EXPECT_EQ(v.stamped, c.stamped) << c.base << " / " << c.translation;
    EXPECT_EQ(v.catalogReview, c.review);
    // The CRLF case expects the folded "a\nb" instead of its table value "a\r\nb", since the
    // earlier base is reported in folded form.
    if (c.previous && c.base.find('\r') != std::string::npos) EXPECT_EQ(v.previousSource, "a\nb");
    else EXPECT_EQ(v.previousSource, c.previous) << c.base << " / " << c.translation;
  }
}

struct ArbProject {
  test::TempTree t;
  Project project;
  // Writes a minimal Flutter project with generate: true, an l10n.yaml that points at lib/l10n
  // with app_en.arb as template, and the English and German ARB files. It then loads it from disk
  // and copies the project out after checking there were no load errors.
  explicit ArbProject(const std::string& en, const std::string& de) {
    t.write("pubspec.yaml", "name: demo\nflutter:\n  generate: true\n");
    t.write("l10n.yaml", "arb-dir: lib/l10n\ntemplate-arb-file: app_en.arb\n");
    t.write("lib/l10n/app_en.arb", en);
    t.write("lib/l10n/app_de.arb", de);
    LoadResult r = loadProject(t.root(), realFileSystem());
    EXPECT_TRUE(r.project && r.errors.empty());
    project = *r.project;
  }
};

const char* kEn = R"({
  "@@locale": "en",
  "greet": "Hello",
  "bye": "Bye",
  "fresh": "New",
  "files": "{count, plural, one{# file} other{# files}}"
}
)";
const char* kDe = R"({
  "@@locale": "de",
  "greet": "Hallo",
  "bye": "Tschüss",
  "fresh": "Neu",
  "files": "{count, plural, one{# Datei} other{# Dateien}}"
}
)";

TEST(StampIssues, StaleAndUnconfirmedCellsGiveWarningsWithTheirTexts) {
  ArbProject p(kEn, kDe);
  Stamps s;
  // "greet" is stamped against its present texts and gives no issue. "bye" is stamped against the
  // recorded "Bye bye", so it is stale and its message can quote that text. "fresh" has no stamp.
  s.set("greet", "de", std::nullopt, st("Hello", "Hallo"));
  ASSERT_FALSE(recordSource(s, "Bye bye"));
  s.set("bye", "de", std::nullopt, st("Bye bye", "Tschüss"));
  StampIssues out = stampIssues(p.project, s, "arb");
  std::map<std::string, Issue> byKey;
  // Keys are extended with "/quantity" for plural cells, so the issues of plural forms do not
  // overwrite the singular issue for the same key.
  for (const auto& i : out.issues) byKey[i.key + (i.quantity ? "/" + *i.quantity : "")] = i;
  EXPECT_FALSE(byKey.contains("greet"));
  ASSERT_TRUE(byKey.contains("bye"));
  EXPECT_EQ(byKey["bye"].code, "translation_stale");
  EXPECT_EQ(byKey["bye"].severity, "warning");
  EXPECT_EQ(byKey["bye"].message, "Confirmed against \"Bye bye\", now \"Bye\".");
  ASSERT_TRUE(byKey.contains("fresh"));
  EXPECT_EQ(byKey["fresh"].code, "translation_unconfirmed");
  EXPECT_EQ(byKey["fresh"].message, "Nobody confirmed this translation against the base text yet.");
  EXPECT_EQ(out.counts.at("current"), 1u);
  EXPECT_EQ(out.counts.at("stale"), 1u);
  // The verdicts map keeps the cells of the issues for the detail panel.
  const StampCell& bye = out.verdicts.at("bye").at("de").at("");
  EXPECT_EQ(stampDetailText(bye),
            "The base text changed since this was confirmed. Edit the translation, or accept it if it still fits.");
  // The plural is stamped cell by cell, or as one whole message, never both.
  size_t pluralIssues = 0;
  for (const auto& i : out.issues) pluralIssues += i.key == "files";
  EXPECT_GE(pluralIssues, 1u);
}

TEST(StampIssues, MessagesForEachVerdict) {
  StampCell c;
  c.sourceValue = "Now";
  c.targetValue = "Jetzt";
  struct Case {
    Verdict v;
    bool whole;
    std::string message;
  };
  // Each Verdict is built as status, stamped, previous source, review flag. Unconfirmed but
  // stamped means the translation changed after it was confirmed. A stale cell whose previous text
  // equals the current base gives only the review sentence. A whole-message cell gets the "The
  // whole message: " prefix and a lowercased first letter.
  const std::vector<Case> cases = {
      {{"unconfirmed", true, "Now", false}, false, "Changed after it was confirmed."},
      {{"unconfirmed", true, "Now", true}, false, "Changed after it was confirmed. Xcode marks this translation for review."},
      {{"unconfirmed", false, std::nullopt, true}, false,
       "Nobody confirmed this translation against the base text yet. Xcode marks this translation for review."},
      {{"stale", true, "Now", true}, false, "Xcode marks this translation for review."},
      {{"stale", true, "Then", false}, false, "Confirmed against \"Then\", now \"Now\"."},
      {{"stale", true, std::nullopt, false}, false, "The base text changed since this was confirmed."},
      {{"stale-edited", true, "Then", false}, false,
       "Confirmed against \"Then\", now \"Now\". The translation also changed after it was confirmed."},
      {{"stale", true, std::nullopt, false}, true, "The whole message: the base text changed since this was confirmed."},
      {{"stale-edited", true, std::nullopt, false}, true,
       "The whole message: the base text changed since this was confirmed. The translation also changed after it was "
       "confirmed."},
      {{"stale", true, "Now", true}, true, "The whole message: Xcode marks this translation for review."},
      {{"unconfirmed", true, "Now", false}, true, "The whole message: changed after it was confirmed."},
  };
  for (const auto& k : cases) {
    c.verdict = k.v;
    c.wholeMessage = k.whole;
    EXPECT_EQ(stampIssueMessage(c), k.message);
  }
  // Long texts are cut to 80 code points.
  c.verdict = {"stale", true, std::string(100, 'x'), false};
  c.wholeMessage = false;
  EXPECT_EQ(stampIssueMessage(c), "Confirmed against \"" + std::string(80, 'x') + "…\", now \"Now\".");
}

// Every intent is for the German singular cell of key. The other three strings are passed in the
// order the test's comments use: the saved value, the value before the edit, and the base text
// seen at the edit.
TakenIntent intent(const std::string& key, const std::string& op, const std::string& value, const std::string& before,
                   const std::string& base) {
  return TakenIntent{{"de", key, std::nullopt}, {op, value, before, base}};
}

TEST(StampsWritePlan, IntentsStampCarryAndAreSkippedByTheRules) {
  // The project as saved: the German texts after the edits.
  ArbProject p(R"({"@@locale": "en", "cur": "Hello", "old": "Bye", "none": "New", "acc": "Yes"})",
               R"({"@@locale": "de", "cur": "Hallo!", "old": "Tschau", "none": "Neu!", "typed": "x", "acc": "Ja"})");
  Stamps s;
  for (const char* t : {"Hello", "Bye bye"}) ASSERT_FALSE(recordSource(s, t));
  s.set("cur", "de", std::nullopt, st("Hello", "Hallo"));
  s.set("old", "de", std::nullopt, st("Bye bye", "Tschüss"));
  StampsWriteInput in;
  in.project = &p.project;
  in.stamps = &s;
  in.format = "arb";
  in.answered = {"de"};
  // Only "de" is answered, so these intents apply. Carrying moves a stamp onto the new translation
  // without changing its verdict. An unconfirmed cell may not carry, an unknown key is not a cell,
  // and "accept" stamps the seen texts as current.
  in.intents = {
      intent("cur", "carry", "Hallo!", "Hallo", "Hello"),    // current: carried, stays current
      intent("old", "carry", "Tschau", "Tschüss", "Bye"),    // stale: carried, stays stale
      intent("none", "carry", "Neu!", "Neu", "New"),         // unconfirmed: may not carry
      intent("gone", "stamp", "x", "", "x"),                 // not a cell
      intent("acc", "accept", "Ja", "Ja", "Yes"),            // accepted as seen
  };
  StampsWritePlan plan = planStampsWrite(in);
  ASSERT_TRUE(plan.ok) << plan.message;
  ASSERT_TRUE(plan.text);
  auto verdict = [&](const std::string& key, const std::string& base, const std::string& target) {
    return cellVerdict(stampOf(plan.stamps, key, "de", std::nullopt), plan.stamps, base, target, false).status;
  };
  EXPECT_EQ(verdict("cur", "Hello", "Hallo!"), "current");
  EXPECT_EQ(verdict("old", "Bye", "Tschau"), "stale");
  EXPECT_EQ(verdict("acc", "Yes", "Ja"), "current");
  EXPECT_FALSE(stampOf(plan.stamps, "none", "de", std::nullopt));
  std::map<std::string, std::string> skipped;
  for (const auto& k : plan.skipped) skipped[k.cell.key] = k.reason;
  EXPECT_EQ(skipped, (std::map<std::string, std::string>{{"gone", "not-a-cell"}, {"none", "carry-not-allowed"}}));
  // The text is what the writer makes of the result, and it reads back to it.
  StampsParse back = parseStamps(*plan.text);
  ASSERT_TRUE(back.ok);
  EXPECT_EQ(serializeStamps(back.stamps).text, *plan.text);

  // A stamp whose texts changed after the edit carries instead of stamping: "Hallo!" was typed when
  // the base read "Hi", so it is not confirmed against "Hello".
  in.intents = {intent("cur", "stamp", "Hallo!", "Hallo", "Hi")};
  StampsWritePlan carried = planStampsWrite(in);
  EXPECT_EQ(stampOf(carried.stamps, "cur", "de", std::nullopt), st("Hello", "Hallo!"));
  // Nothing changes: no file.
  in.intents = {intent("cur", "stamp", "Hallo!", "Hallo!", "Hello")};
  EXPECT_FALSE(planStampsWrite(in).text);
  // A locale this save did not answer keeps its intents for later.
  in.answered = {};
  in.intents = {intent("none", "stamp", "Neu!", "Neu", "New")};
  EXPECT_FALSE(planStampsWrite(in).text);
}

TEST(StampsWritePlan, RenamesMoveAndPruningDropsStampsOfGoneCells) {
  ArbProject p(R"({"@@locale": "en", "next": "Hello", "kept": "Keep"})", R"({"@@locale": "de", "next": "Hallo", "kept": "Bleib"})");
  Stamps s;
  s.set("prev", "de", std::nullopt, st("Hello", "Hallo"));
  s.set("kept", "de", std::nullopt, st("Keep", "Bleib"));
  s.set("kept", "fr", std::nullopt, st("Keep", "Reste"));   // no French file any more
  s.set("deleted", "de", std::nullopt, st("Old", "Alt"));
  s.set("kept", "en", std::nullopt, st("Keep", "Keep"));    // base-locale stamps are left alone
  StampsWriteInput in;
  in.project = &p.project;
  in.stamps = &s;
  in.format = "arb";
  // The rename moves prev's stamps to next. Pruning drops the stamps of keys no longer in the
  // project and of locales without a file (fr), but keeps the base locale's stamps.
  in.renames = {{"prev", "next"}};
  in.prune = true;
  StampsWritePlan plan = planStampsWrite(in);
  ASSERT_TRUE(plan.ok);
  ASSERT_TRUE(plan.text);
  EXPECT_FALSE(plan.pruneRefused);
  EXPECT_EQ(stampOf(plan.stamps, "next", "de", std::nullopt), st("Hello", "Hallo"));
  EXPECT_FALSE(plan.stamps.contains("prev"));
  EXPECT_FALSE(plan.stamps.contains("deleted"));
  EXPECT_FALSE(stampOf(plan.stamps, "kept", "fr", std::nullopt));
  EXPECT_TRUE(stampOf(plan.stamps, "kept", "en", std::nullopt));

  // Pruning is refused after an incomplete load; the rename still applies.
  struct Refusal {
    LoadHealth load;
    std::string reason;
  };
  // LoadHealth is built as error count, issue count, unloaded-origin flag, and warning codes. Any
  // of the first three, or the two warnings shown, make pruning unsafe, so "deleted" survives
  // while the rename still applies.
  const std::vector<Refusal> refusals = {
      {{1, 0, false, {}}, "load-errors"},
      {{0, 1, false, {}}, "load-issues"},
      {{0, 0, true, {}}, "unloaded-origin"},
      {{0, 0, false, {"config_not_confined"}}, "load-warning"},
      {{0, 0, false, {"some_file_skipped"}}, "load-warning"},
  };
  for (const auto& r : refusals) {
    in.load = r.load;
    StampsWritePlan refused = planStampsWrite(in);
    EXPECT_EQ(refused.pruneRefused.value_or(""), r.reason);
    EXPECT_TRUE(refused.stamps.contains("deleted"));
    EXPECT_TRUE(refused.stamps.contains("next"));
  }
  // This warning code does not block pruning.
  in.load = {0, 0, false, {"source_stamps_flag_ignored"}};
  EXPECT_FALSE(planStampsWrite(in).pruneRefused);
}

TEST(StampsWritePlan, TwoBaseTextsOnOneHashFailThePlan) {
  ArbProject p(R"({"@@locale": "en", "k": "Hello"})", R"({"@@locale": "de", "k": "Hallo"})");
  Stamps s;
  // A different text already sits under the hash of "Hello", so recording the base for the stamp
  // intent fails. The whole plan then fails and produces no text.
  s.setSource(textHashValue("Hello"), "a colliding text");
  StampsWriteInput in;
  in.project = &p.project;
  in.stamps = &s;
  in.format = "arb";
  in.answered = {"de"};
  in.intents = {intent("k", "stamp", "Hallo", "", "Hello")};
  StampsWritePlan plan = planStampsWrite(in);
  EXPECT_FALSE(plan.ok);
  EXPECT_FALSE(plan.text);
  EXPECT_EQ(plan.message, ".quillet/source-stamps.json cannot record a base text: a different text already sits under hash " +
                              stampTextHash("Hello") + ".");
}

TEST(StampAll, TurningOnStampsEveryUnstampedCellAndCountsTheRest) {
  // "a" already has a stale stamp on "Old A" and keeps it. "b" and "c" get new stamps, and the
  // empty German translation is not stamped. That gives 2 stamped, 1 already stamped, and
  // afterwards 2 current and 1 stale.
  ArbProject p(R"({"@@locale": "en", "a": "A", "b": "B", "c": "C", "empty": "E"})",
               R"({"@@locale": "de", "a": "Ä", "b": "Be", "c": "Ce", "empty": ""})");
  Stamps s;
  s.set("a", "de", std::nullopt, st("Old A", "Ä"));
  StampsOnPlan plan = planStampAll(p.project, s, "arb");
  ASSERT_TRUE(plan.ok) << plan.message;
  EXPECT_EQ(plan.stamped, 2u);
  EXPECT_EQ(plan.locales, 1u);
  EXPECT_EQ(plan.alreadyStamped, 1u);
  EXPECT_EQ(stampsOnCountsText(plan),
            "2 translations in 1 locale get a stamp now.\n1 already has a stamp and keeps it. A stale one stays stale.");
  // A stale stamp stays stale; the new ones are current.
  StampIssues after = stampIssues(p.project, plan.stamps, "arb");
  EXPECT_EQ(after.counts.at("current"), 2u);
  EXPECT_EQ(after.counts.at("stale"), 1u);
  // plan.content must be the writer's canonical form, so a parse followed by a write reproduces
  // it.
  EXPECT_EQ(serializeStamps(parseStamps(plan.content).stamps).text, plan.content);
  // Counts are printed with thousands separators and singular or plural wording, and a non-zero
  // skippedForReview adds a third line.
  StampsOnPlan many;
  many.stamped = 1234567;
  many.locales = 12;
  many.alreadyStamped = 2000;
  many.skippedForReview = 1;
  EXPECT_EQ(stampsOnCountsText(many),
            "1,234,567 translations in 12 locales get a stamp now.\n2,000 already have a stamp and keep it. A stale one "
            "stays stale.\n1 unit in an Xcode catalog is marked for review, so it stays unconfirmed.");
}

}  // namespace
}  // namespace quillet
