// Save planning on loaded projects: which files a save writes, per-origin views that rebuild each
// origin's file, refusals that protect content that failed to load, and the read-back check.
#include <gtest/gtest.h>

#include "core/text.hpp"
#include "project/commit_session.hpp"
#include "project/loader.hpp"
#include "project/save_plan.hpp"
#include "tests/support/tree.hpp"

namespace quillet {
namespace {

using test::TempTree;

void expectSameDecision(const SaveDecision& a, const SaveDecision& b) {
  EXPECT_EQ(a.files, b.files);
  ASSERT_EQ(a.refused.size(), b.refused.size());
  for (size_t i = 0; i < a.refused.size(); ++i) {
    EXPECT_EQ(a.refused[i].origin, b.refused[i].origin);
    EXPECT_EQ(a.refused[i].locales, b.refused[i].locales);
    EXPECT_EQ(a.refused[i].reason, b.refused[i].reason);
  }
  ASSERT_EQ(a.skipped.size(), b.skipped.size());
  for (size_t i = 0; i < a.skipped.size(); ++i) {
    EXPECT_EQ(a.skipped[i].origin, b.skipped[i].origin);
    EXPECT_EQ(a.skipped[i].locale, b.skipped[i].locale);
    EXPECT_EQ(a.skipped[i].reason, b.skipped[i].reason);
  }
  EXPECT_EQ(a.clearUnloaded, b.clearUnloaded);
  EXPECT_EQ(a.answered, b.answered);
}

// Every decision is taken twice, alone and with a worker pool working out several files at once;
// both must come out the same.
SaveDecision decide(const Project& p, const std::optional<std::vector<std::string>>& locales, const std::string& format) {
  SavePlan plan = planSave(p, locales, format, false);
  SaveDecision alone = plan.decide(answerQuestions(realFileSystem(), p.localesPath, plan.questions));
  WorkerPool pool(3);
  SavePlan pooled = planSave(p, locales, format, false, &pool);
  {
    SCOPED_TRACE("with a worker pool");
    expectSameDecision(alone, pooled.decide(answerQuestions(realFileSystem(), p.localesPath, pooled.questions)));
  }
  return alone;
}

std::vector<std::string> fileNames(const SaveDecision& d) {
  std::vector<std::string> out;
  for (const auto& f : d.files) out.push_back(f.fileName);
  return out;
}

TEST(PlanSave, UneditedFixtureProjectsPlanTheirOwnBytes) {
  struct Case {
    const char* project;
    std::vector<std::string> rewritten;  // files whose saved bytes differ from the disk
  } cases[] = {
      {"flutter-arb", {}},
      {"flutter-slang", {}},
      {"web-i18next", {}},
      // A four-space Android file and a tab-indented .stringsdict keep their own layout.
      {"android-modules", {}},
      {"apple-lproj", {}},
      {"xcstrings", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.project);
    LoadResult r = loadProject(std::string(QUILLET_FIXTURES) + "/projects/" + c.project, realFileSystem());
    ASSERT_TRUE(r.project);
    const Project& p = *r.project;
    SaveDecision d = decide(p, std::nullopt, r.effectiveFormat.value_or("arb"));
    for (const auto& refusal : d.refused) ADD_FAILURE() << refusal.origin << ": " << refusal.reason;
    EXPECT_TRUE(d.skipped.empty());
    ASSERT_FALSE(d.files.empty());
    LastKnownTexts known;
    known.adopt(p.folderPath, r.textsRead);
    std::vector<std::string> rewritten;
    for (const auto& f : commitFilesFor(d, relativePath(p.folderPath, p.localesPath), known, p,
                                        r.effectiveFormat.value_or("arb"))) {
      ASSERT_TRUE(f.before) << f.path;
      if (f.content != *f.before) rewritten.push_back(relativePath(p.localesPath, joinPath(p.folderPath, f.path)));
    }
    EXPECT_EQ(rewritten, c.rewritten);
  }
}

TEST(PlanSave, MissingAndBrokenNamespaceFiles) {
  TempTree t;
  t.write("package.json", "{}");
  t.write("public/locales/en/common.json", "{\"save\": \"Save\"}\n");
  t.write("public/locales/en/auth.json", "{\"in\": \"Sign in\"}\n");
  t.write("public/locales/en/help.json", "{\"faq\": \"FAQ\"}\n");
  t.write("public/locales/de/auth.json", "{\"in\": \"Anmelden\"}\n");
  t.write("public/locales/de/help.json", "{\"faq\": \"FAQ\",}\n");  // does not parse
  LoadResult r = loadProject(t.root(), realFileSystem());
  ASSERT_TRUE(r.project);
  Project p = *r.project;
  SaveDecision d = decide(p, std::vector<std::string>{"de"}, "i18next-json");
  // German auth saves; German common has no file and nothing to write; German help failed to load
  // and, with nothing of it in the catalog, is left alone.
  EXPECT_EQ(fileNames(d), std::vector<std::string>{"de/auth.json"});
  ASSERT_EQ(d.skipped.size(), 2u);
  EXPECT_EQ(d.skipped[0].origin, "en/common.json");
  EXPECT_EQ(d.skipped[0].reason, "no-content");
  EXPECT_EQ(d.skipped[1].origin, "en/help.json");
  EXPECT_EQ(d.skipped[1].reason, "unloaded-and-empty");
  EXPECT_TRUE(d.refused.empty());

  // Once German help has a translation in the catalog, writing it would discard the file on disk.
  p.files.at("de").entries.set("help:faq", "Hilfe");
  d = decide(p, std::vector<std::string>{"de"}, "i18next-json");
  EXPECT_EQ(fileNames(d), std::vector<std::string>{"de/auth.json"});
  ASSERT_EQ(d.refused.size(), 1u);
  EXPECT_EQ(d.refused[0].reason,
            "Refused to overwrite de/help.json: its content failed to load, so writing would discard it. Fix the file "
            "on disk and reopen the project.");
  EXPECT_TRUE(d.answered.empty());  // German stays unsaved
}

TEST(PlanSave, AppleCompanionsFollowThePlurals) {
  TempTree t;
  t.write("Podfile", "");
  t.write("en.lproj/Localizable.strings", "\"title\" = \"Files\";\n");
  t.write("en.lproj/Localizable.stringsdict",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n  <key>count</key>\n  <dict>\n"
          "    <key>NSStringLocalizedFormatKey</key>\n    <string>%#@n@</string>\n    <key>n</key>\n    <dict>\n"
          "      <key>NSStringFormatSpecTypeKey</key>\n      <string>NSStringPluralRuleType</string>\n"
          "      <key>NSStringFormatValueTypeKey</key>\n      <string>d</string>\n      <key>one</key>\n"
          "      <string>%d file</string>\n      <key>other</key>\n      <string>%d files</string>\n    </dict>\n"
          "  </dict>\n</dict>\n</plist>\n");
  t.write("de.lproj/Localizable.strings", "\"title\" = \"Dateien\";\n");
  t.write("de.lproj/Localizable.stringsdict", "<<<<<<< HEAD\n<plist version=\"1.0\"><dict></dict></plist>\n");
  LoadResult r = loadProject(t.root(), realFileSystem());
  ASSERT_TRUE(r.project);
  Project p = *r.project;
  ASSERT_TRUE(p.files.at("en").plurals && p.files.at("en").plurals->contains("count"));

  // Removing the last plural rewrites the existing companion without it.
  p.files.at("en").plurals.reset();
  p.files.at("en").metadata.erase("count");
  SaveDecision d = decide(p, std::vector<std::string>{"en"}, "ios-strings");
  EXPECT_TRUE(d.refused.empty());
  ASSERT_EQ(fileNames(d), (std::vector<std::string>{"en.lproj/Localizable.strings", "en.lproj/Localizable.stringsdict"}));
  EXPECT_EQ(d.files[1].content.find("count"), std::string::npos);

  // A damaged companion is never written: without plurals German saves its .strings alone; with a
  // plural German is refused as a whole.
  d = decide(p, std::vector<std::string>{"de"}, "ios-strings");
  EXPECT_EQ(fileNames(d), std::vector<std::string>{"de.lproj/Localizable.strings"});
  PluralForms forms;
  forms.set("one", "%d Datei");
  forms.set("other", "%d Dateien");
  p.files.at("de").plurals.emplace();
  p.files.at("de").plurals->set("count", forms);
  d = decide(p, std::vector<std::string>{"de"}, "ios-strings");
  EXPECT_TRUE(d.files.empty());
  ASSERT_EQ(d.refused.size(), 1u);
  EXPECT_TRUE(d.refused[0].reason.starts_with("Refused to overwrite de.lproj/Localizable.stringsdict: it is damaged"));
  EXPECT_TRUE(d.answered.empty());
}

TEST(PlanSave, TwoModulesSaveOnlyWhatALocaleHas) {
  TempTree t;
  t.write("settings.gradle", "");
  t.write("app/src/main/res/values/strings.xml", "<resources>\n  <string name=\"a\">A</string>\n</resources>\n");
  t.write("app/src/main/res/values-de/strings.xml", "<resources>\n  <string name=\"a\">Ä</string>\n</resources>\n");
  t.write("lib/src/main/res/values/strings.xml", "<resources>\n  <string name=\"b\">B</string>\n</resources>\n");
  LoadResult r = loadProject(t.root(), realFileSystem());
  ASSERT_TRUE(r.project && r.project->multiOrigin());
  Project p = *r.project;
  p.files.at("de").entries.set("app/a", "Ä!");
  SaveDecision d = decide(p, std::vector<std::string>{"de"}, "android-xml");
  EXPECT_EQ(fileNames(d), std::vector<std::string>{"app/src/main/res/values-de/strings.xml"});
  EXPECT_NE(d.files[0].content.find("Ä!"), std::string::npos);
  EXPECT_TRUE(d.files[0].createParents);
  EXPECT_EQ(d.answered, std::vector<std::string>{"de"});
}

TEST(RoundtripDifference, NamesTheFirstDifference) {
  auto file = [](std::initializer_list<std::pair<const char*, const char*>> entries) {
    LocaleFile f;
    f.locale = "en";
    for (auto& [k, v] : entries) f.entries.set(k, v);
    return f;
  };
  auto map = [](LocaleFile f) {
    LocaleFileMap m;
    m.set(f.locale, std::move(f));
    return m;
  };
  LocaleFile meant = file({{"a", "x"}, {"b", "y"}});
  meant.metadata.set("a", KeyMetadata{});
  meant.metadata.at("a").set("description", "Shown on the button");
  LocaleFile dropped = meant;
  dropped.metadata.at("a").erase("description");
  LocaleFile changed = meant;
  changed.entries.set("b", "z");
  LocaleFile lost = file({{"a", "x"}});
  lost.metadata = meant.metadata;
  // The same content listed in another order, alone and with a change.
  LocaleFile reordered = file({{"b", "y"}, {"a", "x"}});
  reordered.metadata = meant.metadata;
  LocaleFile reorderedChanged = file({{"b", "y"}, {"a", "w"}});
  reorderedChanged.metadata = meant.metadata;
  // Owned fields compared by value and type; two differences are named in key order, whatever
  // order the metadata lists them in.
  LocaleFile retyped = meant;
  retyped.metadata.at("a").set("description", 5);
  LocaleFile twoGained = meant;
  twoGained.metadata.erase("a");
  twoGained.metadata.set("b", KeyMetadata{});
  twoGained.metadata.at("b").set("description", "B");
  twoGained.metadata.set("a", KeyMetadata{});
  twoGained.metadata.at("a").set("description", "Shown on the button");
  LocaleFile meantBare = file({{"a", "x"}, {"b", "y"}});
  LocaleFile gainedBoth = meantBare;
  gainedBoth.metadata.set("b", KeyMetadata{});
  gainedBoth.metadata.at("b").set("description", "B");
  gainedBoth.metadata.set("a", KeyMetadata{});
  gainedBoth.metadata.at("a").set("description", "A");
  LocaleFile notOwned = meant;
  notOwned.metadata.at("a").set("x-not-an-owned-field", "anything");
  struct Case {
    LocaleFile meant;
    LocaleFileMap back;
    std::optional<std::string> difference;
  } cases[] = {
      {meant, map(meant), std::nullopt},
      {meant, map(dropped), "en: metadata \"a\" lost owned field \"description\""},
      {meant, map(changed), "en: value changed for \"b\""},
      {meant, map(lost), "en: entries lost key(s): \"b\""},
      {meant, LocaleFileMap{}, "round trip lost locale(s): en"},
      {meant, map(reordered), std::nullopt},
      {meant, map(reorderedChanged), "en: value changed for \"a\""},
      {meant, map(retyped), "en: metadata \"a\" lost owned field \"description\""},
      {meant, map(twoGained), "en: metadata \"b\" gained owned field \"description\""},
      {meantBare, map(gainedBoth), "en: metadata \"a\" gained owned field \"description\""},
      {gainedBoth, map(meantBare), "en: metadata \"a\" lost owned field \"description\""},
      {meant, map(notOwned), std::nullopt},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(roundtripDifference("arb", map(cases[i].meant), cases[i].back), cases[i].difference) << "case " << i;
}

}  // namespace
}  // namespace quillet
