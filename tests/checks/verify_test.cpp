// The verified plan on loaded projects: which files a set of edits proposes and with what text,
// the refusals that keep the plan all or nothing, review confirmations in String Catalogs, and the
// save gate run with a small stand-in for the catalog check.
#include "checks/verify.hpp"

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "project/loader.hpp"
#include "tests/support/files.hpp"
#include "tests/support/tree.hpp"

namespace quillet {
namespace {

using test::TempTree;

// Joins the QUILLET_FIXTURES string with "/projects/" and the name, so "flutter-arb" gives the
// fixture directory that `load` and the file reads below share.
std::string fixtureProject(const std::string& name) { return std::string(QUILLET_FIXTURES) + "/projects/" + name; }

// The loaded project paired with the settings that every planVerified and confirmReviewed call
// here receives; `settings.format` is filled in by `load`, not taken as loaded.
struct Loaded {
  Project project;
  ProjectSettings settings;
};

// Loads through the real file system. ADD_FAILURE is not fatal, so when no project comes back the
// caller still gets a default-constructed Loaded and carries on with an empty project.
Loaded load(const std::string& root, bool loadErrorsExpected = false) {
  LoadResult r = loadProject(root, realFileSystem());
  // Only the first load error is printed. The Apple companion test passes true because its French
  // stringsdict starts with a conflict marker and is expected to fail to load.
  EXPECT_TRUE(loadErrorsExpected || r.errors.empty())
      << (r.errors.empty() ? "" : r.errors[0].fileName + ": " + r.errors[0].message);
  if (!r.project) {
    ADD_FAILURE() << "no project at " << root;
    return {};
  }
  ProjectSettings settings = r.settings;
  // When the loader reports no effective format, "arb" is used.
  settings.format = r.effectiveFormat.value_or("arb");
  return {*r.project, settings};
}

// The arguments come in the order severity, code, locale, key, message, which is not the order the
// fields are set in; the calls in fakeCheck rely on this argument order.
Issue issue(const std::string& severity, const std::string& code, const std::string& locale, const std::string& key,
            const std::string& message) {
  Issue i;
  i.key = key;
  i.locale = locale;
  i.severity = severity;
  i.code = code;
  i.message = message;
  return i;
}

// A stand-in for the catalog check: an empty translation is an error on its cell; an empty base text
// is an error on every translation of the key; a translation over 20 bytes is a warning; a
// translation equal to its base text is info.
std::vector<Issue> fakeCheck(const Project& p, const ProjectSettings&) {
  // Issues come out locale by locale and, within a locale, in the base file's key order.
  // SaveGateOnEdits relies on that order when it expects "untranslated" before "too_long".
  std::vector<Issue> out;
  const LocaleFile* base = p.files.find(p.baseLocale);
  // With no base file there is nothing to compare against, so the check reports nothing at all.
  if (!base) return out;
  for (auto&& [locale, file] : p.files) {
    // The base locale is never checked against itself.
    if (locale == p.baseLocale) continue;
    // Only base keys are visited. A key present only in a translation is never reported, and a key
    // missing from a translation (null value) is reported only when its base text is empty.
    for (auto&& [key, source] : base->entries) {
      const std::string* value = file.entries.find(key);
      // The base-empty test comes first and does not look at the value. Emptying "c" in "en"
      // therefore puts a source_empty error on the untouched German cell, and it does so even if
      // German lacks the key.
      if (source.empty())
        out.push_back(issue("error", "source_empty", locale, key, "the base text is empty"));
      else if (value && value->empty())
        out.push_back(issue("error", "empty_text", locale, key, "no text"));
      // Size is in bytes, not characters: "Käse aus den Bergen im Tal" is 26 characters but 27
      // bytes, because ä takes two bytes in UTF-8. It exceeds 20 either way, so it yields
      // too_long.
      if (value && value->size() > 20) out.push_back(issue("warning", "too_long", locale, key, "long"));
      // An empty value equal to an empty base is not marked untranslated, because the emptiness
      // test excludes it. Editing "a" to "Apple", the same as its base, gives this info issue.
      if (value && !value->empty() && *value == source)
        out.push_back(issue("info", "untranslated", locale, key, "same"));
    }
  }
  return out;
}

// The arguments put value before quantity, but VerifiedEdit is built as key, locale, quantity,
// value. A quantity names a plural form such as "other"; nullopt means a plain text edit.
VerifiedEdit edit(std::string key, std::string locale, std::string value,
                  std::optional<std::string> quantity = std::nullopt) {
  // Passing the arguments in this order is what keeps the quantity and the value from trading
  // places.
  return {std::move(key), std::move(locale), std::move(quantity), std::move(value)};
}

// Paths are taken in proposal order, and the tests compare whole vectors, so the order the plan
// emits is part of what is checked.
std::vector<std::string> paths(const VerifiedPlan& plan) {
  std::vector<std::string> out;
  for (const auto& p : plan.proposals) out.push_back(p.path);
  return out;
}

// Flattens each refusal as "reason | message"; that is the exact form the expected refusal lists
// below are written in.
std::vector<std::string> refusalTexts(const VerifiedPlan& plan) {
  std::vector<std::string> out;
  for (const auto& r : plan.refusals) out.push_back(r.reason + " | " + r.message);
  return out;
}

// Replaces only the first occurrence. If `from` is absent, it records a non-fatal failure and
// returns the text unchanged, so the expectation built from it then fails visibly as well.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Writes a minimal pubspec.yaml beside English and German ARB files under lib/l10n; the tests
// below load this tree as an ARB project.
void writeArbProject(const TempTree& t, const std::string& en, const std::string& de) {
  t.write("pubspec.yaml", "name: demo\n");
  t.write("lib/l10n/app_en.arb", en);
  t.write("lib/l10n/app_de.arb", de);
}

TEST(PlanVerified, ScalarEditProposesTheOneFileItChanges) {
  Loaded l = load(fixtureProject("flutter-arb"));
  int checks = 0;
  // Wraps fakeCheck so the test can count how often the plan runs the catalog check.
  CatalogCheck counting = [&](const Project& p, const ProjectSettings& s) {
    ++checks;
    return fakeCheck(p, s);
  };
  // The empty braces are default VerifiedPlanOptions: no review confirmations ride along.
  VerifiedPlan plan = planVerified(l.project, {edit("greeting", "de", "Servus, {name}!")}, l.settings, {}, counting);
  ASSERT_TRUE(plan.ok) << testing::PrintToString(refusalTexts(plan));
  ASSERT_EQ(paths(plan), std::vector<std::string>{"lib/l10n/app_de.arb"});
  const Proposal& p = plan.proposals[0];
  // The file's own text with one value changed (its byte-order mark and CRLF line ends are restored
  // by the commit).
  std::string before = crlfToLf(stripBom(test::readFile(fixtureProject("flutter-arb") + "/lib/l10n/app_de.arb")));
  // The proposal must be the normalized file text with only this value replaced; any other
  // reformatting of the file would make the comparison fail.
  EXPECT_EQ(p.content, replaced(before, "Hallo, {name}!", "Servus, {name}!"));
  EXPECT_EQ(p.locales, std::vector<std::string>{"de"});
  EXPECT_EQ(p.slots, (std::vector<LocaleSlot>{{"de", "lib/l10n/app_de.arb"}}));
  ASSERT_TRUE(plan.project);
  // The plan's project is its own copy, with the edit applied.
  EXPECT_EQ(plan.project->files.at("de").entries.at("greeting"), "Servus, {name}!");
  EXPECT_EQ(l.project.files.at("de").entries.at("greeting"), "Hallo, {name}!");  // the input is not edited
  EXPECT_EQ(checks, 1);  // no errors after the edit: the unedited project need not be checked
  EXPECT_TRUE(plan.warnings.empty());
}

TEST(PlanVerified, NewKeysFollowTheBaseOrder) {
  Loaded l = load(fixtureProject("flutter-arb"));
  // The edits are given as limited and then cartSummary, yet both must land after itemCount, in
  // the order the base file lists them.
  VerifiedPlan plan =
      planVerified(l.project, {edit("limited", "de", "OK"), edit("cartSummary", "de", "Du hast {count}")}, l.settings,
                   {}, fakeCheck);
  ASSERT_TRUE(plan.ok) << testing::PrintToString(refusalTexts(plan));
  ASSERT_EQ(plan.proposals.size(), 1u);
  const std::string& text = plan.proposals[0].content;
  // A missing key makes find return npos, the largest size_t, so the ordering checks below also
  // fail when cartSummary or itemCount is absent.
  size_t items = text.find("\"itemCount\""), cart = text.find("\"cartSummary\""), limited = text.find("\"limited\"");
  ASSERT_NE(limited, std::string::npos);
  EXPECT_LT(items, cart);
  EXPECT_LT(cart, limited);
  // German gains the two new keys at the end, in base order, after its existing keys.
  EXPECT_EQ(plan.project->files.at("de").keyOrder,
            (std::vector<std::string>{"appTitle", "greeting", "itemCount", "cartSummary", "limited"}));
  // The base file itself is not touched.
  EXPECT_EQ(paths(plan), std::vector<std::string>{"lib/l10n/app_de.arb"});
}

TEST(PlanVerified, PluralEditsBorrowTheBasePluralVariable) {
  TempTree t;
  // All three base keys count with "n". German has "items" as a plural with its own variable
  // "anzahl", has no "files" key, and holds "more" as plain text.
  writeArbProject(t,
                  "{\n  \"@@locale\": \"en\",\n  \"items\": \"{n, plural, one{# item} other{# items}}\",\n"
                  "  \"files\": \"{n, plural, one{# file} other{# files}}\",\n"
                  "  \"more\": \"{n, plural, one{# more} other{# more}}\"\n}\n",
                  "{\n  \"@@locale\": \"de\",\n  \"items\": \"{anzahl, plural, one{# Ding} other{# Dinge}}\",\n"
                  "  \"more\": \"mehr\"\n}\n");
  Loaded l = load(t.root());
  struct Case {
    const char* what;
    VerifiedEdit edit;
    std::string written;  // the German message as written
    std::string variable;
  } cases[] = {
      // The German plural counts with its own variable: it stays.
      {"existing plural", edit("items", "de", "# Sachen", "other"), "{anzahl, plural, one {# Ding} other {# Sachen}}",
       "anzahl"},
      // A key German does not have yet, and a German text turned plural, take the base's variable.
      {"new key", edit("files", "de", "# Dateien", "other"), "{n, plural, other {# Dateien}}", "n"},
      {"text turned plural", edit("more", "de", "# mehr", "other"), "{n, plural, other {# mehr}}", "n"},
  };
  // Each case plans from the same unedited l.project, so no case sees another's edit.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VerifiedPlan plan = planVerified(l.project, {c.edit}, l.settings, {}, fakeCheck);
    ASSERT_TRUE(plan.ok) << testing::PrintToString(refusalTexts(plan));
    ASSERT_EQ(paths(plan), std::vector<std::string>{"lib/l10n/app_de.arb"});
    const LocaleFile& de = plan.project->files.at("de");
    // After a plural edit the key lives in `plurals` and no longer in plain `entries`, and its
    // metadata records which ICU variable the message counts with.
    EXPECT_FALSE(de.entries.contains(c.edit.key));
    ASSERT_TRUE(de.plurals && de.plurals->contains(c.edit.key));
    ASSERT_TRUE(de.metadata.contains(c.edit.key));
    EXPECT_EQ(de.metadata.at(c.edit.key).at("x-icu-variable").asString(), c.variable);
    // The written message shows the serializer's own spacing, "one {# Ding}" where the input had
    // "one{# Ding}". Only the edited form changes. A key with no German plural before gets just
    // the "other" form.
    EXPECT_NE(plan.proposals[0].content.find("\"" + c.edit.key + "\": \"" + c.written + "\""), std::string::npos)
        << plan.proposals[0].content;
  }
}

TEST(PlanVerified, APluralTurnedBackIntoTextLeavesNoVariableInTheFile) {
  TempTree t;
  writeArbProject(t,
                  "{\n  \"@@locale\": \"en\",\n  \"items\": \"{n, plural, one{# item} other{# items}}\"\n}\n",
                  "{\n  \"@@locale\": \"de\",\n  \"items\": \"{anzahl, plural, one{# Ding} other{# Dinge}}\"\n}\n");
  Loaded l = load(t.root());
  // A plain edit (no quantity) on a plural key makes it text again.
  VerifiedPlan plan = planVerified(l.project, {edit("items", "de", "Dinge")}, l.settings, {}, fakeCheck);
  ASSERT_TRUE(plan.ok) << testing::PrintToString(refusalTexts(plan));
  ASSERT_EQ(paths(plan), std::vector<std::string>{"lib/l10n/app_de.arb"});
  // The whole file is compared, so no "@items" metadata block, and with it no x-icu-variable, may
  // remain.
  EXPECT_EQ(plan.proposals[0].content, "{\n  \"@@locale\": \"de\",\n  \"items\": \"Dinge\"\n}\n");
}

TEST(PlanVerified, RefusalsMakeThePlanFailAsAWhole) {
  Loaded arb = load(fixtureProject("flutter-arb"));
  Loaded android = load(fixtureProject("android-modules"));
  ASSERT_TRUE(android.project.multiOrigin());
  // Each copy breaks the ARB project in one way: the base locale is renamed to "fr", which has no
  // file; German is pointed at app_en.arb, so that path now holds two locales; or German's path is
  // removed.
  Project noBase = arb.project;
  noBase.baseLocale = "fr";
  Project twoSlots = arb.project;
  twoSlots.filePaths.set("de", "app_en.arb");
  Project noPath = arb.project;
  noPath.filePaths.erase("de");
  struct Case {
    const char* what;
    // The Loaded the project came from supplies settings that match its format.
    const Loaded& loaded;
    Project project;
    std::vector<VerifiedEdit> edits;
    std::vector<std::string> refusals;
  } cases[] = {
      {"unknown locale",
       arb,
       arb.project,
       {edit("greeting", "de", "Hi"), edit("greeting", "sv", "Hej")},
       {"unknown-locale | edit targets locale \"sv\", which this project does not have"}},
      {"key without origin",
       android,
       android.project,
       {edit("nowhere/title", "fr", "Titre")},
       {"unroutable-key | key \"nowhere/title\" has no origin in this multi-origin project; it cannot be routed to a "
        "file"}},
      {"base locale without file",
       arb,
       noBase,
       {edit("greeting", "de", "Hi")},
       {"base-locale-missing | base locale \"fr\" has no file; nothing can be validated against it"}},
      {"two locales on one single-locale path",
       arb,
       twoSlots,
       {edit("greeting", "de", "Hi")},
       {"serialize-failed | arb writes one locale per file, but this path resolves to 2 locale slots; expected exactly "
        "1"}},
      {"locale whose file has no path: nothing would carry the edit",
       arb,
       noPath,
       {edit("greeting", "de", "Hi")},
       {"unroutable-key | the edit of \"greeting\" in \"de\" is not in any file this apply writes"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // In every case the plan must be refused as a whole: not ok, no proposals and no edited
    // project. This holds even in the first case, where the German edit alone would be valid.
    VerifiedPlan plan = planVerified(c.project, c.edits, c.loaded.settings, {}, fakeCheck);
    EXPECT_FALSE(plan.ok);
    EXPECT_TRUE(plan.proposals.empty());
    EXPECT_FALSE(plan.project);
    EXPECT_EQ(refusalTexts(plan), c.refusals);
  }
}

TEST(PlanVerified, MultiOriginEditsGoToTheirModules) {
  Loaded l = load(fixtureProject("android-modules"));
  // In this multi-origin project, keys carry their module as a prefix, such as "feature/login/",
  // which routes each edit to that module's fr file.
  VerifiedPlan plan = planVerified(
      l.project,
      {edit("feature/login/login_title", "fr", "Se connecter"), edit("app/action_settings", "fr", "Paramètres")},
      l.settings, {}, fakeCheck);
  ASSERT_TRUE(plan.ok) << testing::PrintToString(refusalTexts(plan));
  ASSERT_EQ(paths(plan), (std::vector<std::string>{"app/src/main/res/values-fr/strings.xml",
                                                   "feature/login/src/main/res/values-fr/strings.xml"}));
  // The slot recorded for the login module's fr file names that module's values/strings.xml path.
  EXPECT_EQ(plan.proposals[1].slots,
            (std::vector<LocaleSlot>{{"fr", "feature/login/src/main/res/values/strings.xml"}}));
  // The module's file with the one value changed and its local key.
  std::string before =
      test::readFile(fixtureProject("android-modules") + "/feature/login/src/main/res/values-fr/strings.xml");
  EXPECT_EQ(plan.proposals[1].content, replaced(before, ">Connexion<", ">Se connecter<"));
  // The app module's key is written without its "app/" prefix.
  EXPECT_NE(plan.proposals[0].content.find("<string name=\"action_settings\">Paramètres</string>"), std::string::npos);
}

TEST(PlanVerified, AppleCompanionTakesThePluralsAndTheStringsFileTheTexts) {
  TempTree t;
  t.write("Podfile", "");
  t.write("en.lproj/Localizable.strings", "\"title\" = \"Files\";\n");
  // A plural rule whose format key "%#@n@" refers to the variable n, with one and other forms of
  // type d.
  const std::string plural =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n  <key>count</key>\n  <dict>\n"
      "    <key>NSStringLocalizedFormatKey</key>\n    <string>%#@n@</string>\n    <key>n</key>\n    <dict>\n"
      "      <key>NSStringFormatSpecTypeKey</key>\n      <string>NSStringPluralRuleType</string>\n"
      "      <key>NSStringFormatValueTypeKey</key>\n      <string>d</string>\n      <key>one</key>\n"
      "      <string>%d file</string>\n      <key>other</key>\n      <string>%d files</string>\n    </dict>\n"
      "  </dict>\n</dict>\n</plist>\n";
  t.write("en.lproj/Localizable.stringsdict", plural);
  t.write("de.lproj/Localizable.strings", "\"title\" = \"Dateien\";\n");
  // The trailing "<" makes "%d file<" match only the singular string, not the start of "%d
  // files</string>"; without it the first replacement would also rewrite the plural form.
  t.write("de.lproj/Localizable.stringsdict",
          replaced(replaced(plural, "%d file<", "%d Datei<"), "%d files<", "%d Dateien<"));
  t.write("fr.lproj/Localizable.strings", "\"title\" = \"Fichiers\";\n");
  // A conflict marker ahead of the plist makes this companion unreadable, so it is listed as
  // damaged and its plurals are not loaded.
  t.write("fr.lproj/Localizable.stringsdict", "<<<<<<< HEAD\n<plist version=\"1.0\"><dict></dict></plist>\n");
  Loaded l = load(t.root(), true);
  ASSERT_EQ(l.project.damagedCompanions, std::vector<std::string>{"fr.lproj/Localizable.stringsdict"});

  struct Case {
    const char* what;
    std::vector<VerifiedEdit> edits;
    std::vector<std::string> paths;
    std::vector<std::string> refusals;
  } cases[] = {
      {"text", {edit("title", "de", "Ordner")}, {"de.lproj/Localizable.strings"}, {}},
      {"plural form", {edit("count", "de", "%d Akten", "other")}, {"de.lproj/Localizable.stringsdict"}, {}},
      {"text turned plural",
       {edit("title", "de", "%d Ordner", "other")},
       {"de.lproj/Localizable.strings", "de.lproj/Localizable.stringsdict"},
       {}},
      {"text beside a damaged companion", {edit("title", "fr", "Dossiers")}, {"fr.lproj/Localizable.strings"}, {}},
      {"plural into a damaged companion",
       {edit("count", "fr", "%d fichiers", "other")},
       {},
       {"damaged-companion | Refused to overwrite fr.lproj/Localizable.stringsdict: it is damaged (a git conflict, a "
        "cut-off file, or not a plist), so its plurals were not loaded and writing would discard what it holds. Fix "
        "the file on disk and reopen the project."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VerifiedPlan plan = planVerified(l.project, c.edits, l.settings, {}, fakeCheck);
    // A text edit beside the damaged French companion still goes through. Only a plural edit,
    // which would have to rewrite that file, is refused.
    EXPECT_EQ(plan.ok, c.refusals.empty());
    EXPECT_EQ(paths(plan), c.paths);
    EXPECT_EQ(refusalTexts(plan), c.refusals);
  }
  // XML cannot hold a control character: the companion cannot be written, so nothing is.
  VerifiedPlan plan =
      planVerified(l.project, {edit("title", "de", "Ordner"), edit("count", "de", "%d\x01Akten", "other")}, l.settings,
                   {}, fakeCheck);
  EXPECT_FALSE(plan.ok);
  EXPECT_TRUE(plan.proposals.empty());
  ASSERT_EQ(plan.refusals.size(), 1u);
  // The refusal names the file that failed to serialize, not the file of the valid edit.
  EXPECT_EQ(plan.refusals[0].reason, "serialize-failed");
  EXPECT_EQ(plan.refusals[0].path, "de.lproj/Localizable.stringsdict");

  // With only the plural edit, the rewritten stringsdict keeps the untouched "one" form alongside
  // the edited "other" form.
  plan = planVerified(l.project, {edit("count", "de", "%d Akten", "other")}, l.settings, {}, fakeCheck);
  ASSERT_EQ(plan.proposals.size(), 1u);
  EXPECT_NE(plan.proposals[0].content.find("<string>%d Akten</string>"), std::string::npos);
  EXPECT_NE(plan.proposals[0].content.find("<string>%d Datei</string>"), std::string::npos);
}

TEST(PlanVerified, AWriterThatLosesADescriptionIsRefused) {
  TempTree t;
  t.write("Podfile", "");
  t.write("en.lproj/Localizable.strings", "\"title\" = \"Files\";\n");
  t.write("de.lproj/Localizable.strings", "\"title\" = \"Dateien\";\n");
  Loaded l = load(t.root());
  // A .strings comment holds a description only with its white space collapsed, so this one does not
  // read back as it was meant.
  Project p = l.project;
  // The description contains two spaces in a row, which a .strings comment cannot hold as written.
  KeyMetadata meta;
  meta.set("description", JsonValue("Shown  on the title bar"));
  p.files.at("de").metadata.set("title", meta);
  VerifiedPlan plan = planVerified(p, {edit("title", "de", "Ordner")}, l.settings, {}, fakeCheck);
  EXPECT_FALSE(plan.ok);
  ASSERT_EQ(plan.refusals.size(), 1u);
  EXPECT_EQ(plan.refusals[0].reason, "roundtrip-mismatch");
  EXPECT_EQ(plan.refusals[0].path, "de.lproj/Localizable.strings");
  // The message reads locale, then metadata key, then the field that did not survive the write and
  // read back.
  EXPECT_EQ(plan.refusals[0].message, "de: metadata \"title\" lost owned field \"description\"");

  // Written as it reads back, the same description passes.
  p.files.at("de").metadata.at("title").set("description", JsonValue("Shown on the title bar"));
  plan = planVerified(p, {edit("title", "de", "Ordner")}, l.settings, {}, fakeCheck);
  EXPECT_TRUE(plan.ok) << testing::PrintToString(refusalTexts(plan));
}

TEST(PlanVerified, SaveGateOnEdits) {
  TempTree t;
  // German "b" is already empty, so the unedited project already has an empty_text error on (de,
  // b).
  writeArbProject(t, "{\n  \"a\": \"Apple\",\n  \"b\": \"Bread\",\n  \"c\": \"Cheese\"\n}\n",
                  "{\n  \"a\": \"Apfel\",\n  \"b\": \"\",\n  \"c\": \"Käse\"\n}\n");
  Loaded l = load(t.root());
  struct Case {
    const char* what;
    std::vector<VerifiedEdit> edits;
    std::vector<std::string> refusals;
    std::vector<std::string> warnings;  // codes
  } cases[] = {
      {"an error that was there before, elsewhere", {edit("a", "de", "Äpfel")}, {}, {}},
      {"an error on the edited cell, there before",
       {edit("b", "de", "")},
       {"validation-error | empty_text: no text"},
       {}},
      {"a new error on an untouched cell",
       {edit("c", "en", "")},
       {"validation-error | source_empty: the base text is empty"},
       {}},
      {"warnings and info are handed back",
       {edit("a", "de", "Apple"), edit("c", "de", "Käse aus den Bergen im Tal")},
       {},
       {"untranslated", "too_long"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VerifiedPlan plan = planVerified(l.project, c.edits, l.settings, {}, fakeCheck);
    EXPECT_EQ(refusalTexts(plan), c.refusals);
    EXPECT_EQ(plan.ok, c.refusals.empty());
    // Proposals exist exactly when the plan is ok.
    EXPECT_EQ(plan.proposals.empty(), !plan.ok);
    std::vector<std::string> warnings;
    for (const auto& w : plan.warnings) warnings.push_back(w.code);
    EXPECT_EQ(warnings, c.warnings);
  }
}

TEST(PlanVerified, PathsOutsideTheProjectRootAreAnError) {
  Loaded l = load(fixtureProject("flutter-arb"));
  Project outside = l.project;
  // An absolute locales path takes the German file outside the root. planVerified throws here
  // rather than returning a refusal.
  outside.localesPath = "/elsewhere/l10n";
  try {
    planVerified(outside, {edit("greeting", "de", "Hi")}, l.settings, {}, fakeCheck);
    // Reached only if no exception was thrown.
    ADD_FAILURE() << "no error";
  } catch (const PathOutsideProject& e) {
    EXPECT_EQ(std::string(e.what()), "path is not under the project root: /elsewhere/l10n/app_de.arb");
  }
  Project dotted = l.project;
  // A relative path climbing out with ".." is rejected the same way.
  dotted.filePaths.set("de", "../app_de.arb");
  EXPECT_THROW(planVerified(dotted, {edit("greeting", "de", "Hi")}, l.settings, {}, fakeCheck), PathOutsideProject);
}

TEST(ConfirmReviewed, ClearsNeedsReviewInTheCatalog) {
  Loaded l = load(fixtureProject("xcstrings"));
  const std::string path = "Notes/Localizable.xcstrings";
  ASSERT_TRUE(l.project.files.at("en").metadata.contains("Speichern"));
  ASSERT_EQ(l.project.files.at("en").metadata.at("Speichern").at("x-xcstrings-state").asString(), "needs_review");

  ConfirmReviewedResult r = confirmReviewed(
      l.project, l.settings, {{"Speichern", "en", std::nullopt}, {"Speichern", "en", std::nullopt}}, fakeCheck);
  ASSERT_TRUE(r.ok) << r.message;
  ASSERT_TRUE(r.project);
  EXPECT_EQ(r.project->files.at("en").metadata.at("Speichern").at("x-xcstrings-state").asString(), "translated");
  ASSERT_EQ(r.proposals.size(), 1u);
  const Proposal& p = r.proposals[0];
  EXPECT_EQ(p.path, path);
  EXPECT_EQ(p.content.find("needs_review"), std::string::npos);
  std::string before = test::readFile(fixtureProject("xcstrings") + "/" + path);
  EXPECT_EQ(p.content, replaced(before, "\"needs_review\"", "\"translated\""));
  // One catalog file holds every locale, so its proposal lists all three, each slotted to the same
  // path.
  EXPECT_EQ(p.locales, (std::vector<std::string>{"de", "en", "fr"}));
  EXPECT_EQ(p.slots, (std::vector<LocaleSlot>{{"de", path}, {"en", path}, {"fr", path}}));

  // A cell that does not need review is dropped: nothing to confirm, the project comes back as it was.
  r = confirmReviewed(l.project, l.settings, {{"Abbrechen", "en", std::nullopt}, {"Speichern", "fr", std::nullopt}},
                      fakeCheck);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_TRUE(r.proposals.empty());
  ASSERT_TRUE(r.project);
  EXPECT_EQ(r.project->files.at("en").metadata.at("Speichern"), l.project.files.at("en").metadata.at("Speichern"));

  // The same mark through the plan, beside an edit of another cell of the same file.
  VerifiedPlanOptions options{{{"Speichern", "en", std::nullopt}}};
  VerifiedPlan plan =
      planVerified(l.project, {edit("Abbrechen", "fr", "Annuler tout")}, l.settings, options, fakeCheck);
  ASSERT_TRUE(plan.ok) << testing::PrintToString(refusalTexts(plan));
  ASSERT_EQ(paths(plan), std::vector<std::string>{path});
  EXPECT_EQ(plan.proposals[0].content.find("needs_review"), std::string::npos);
  EXPECT_NE(plan.proposals[0].content.find("Annuler tout"), std::string::npos);
}

TEST(ConfirmReviewed, PluralFormsAndCatalogModules) {
  {  // One plural form of a catalog unit.
    TempTree t;
    t.write("Notes.xcodeproj/project.pbxproj", "");
    t.write("Notes/Localizable.xcstrings",
            test::readFile(std::string(QUILLET_FIXTURES) + "/xcstrings/Localizable.xcstrings"));
    Loaded l = load(t.root());
    const KeyMetadata& before = l.project.files.at("fr").metadata.at("%lld photos");
    // A plural unit keeps a review state per form, in an object keyed by form name.
    ASSERT_EQ(before.at("x-xcstrings-plural-state").asObject().at("one").asString(), "needs_review");
    ConfirmReviewedResult r = confirmReviewed(l.project, l.settings, {{"%lld photos", "fr", "one"}}, fakeCheck);
    ASSERT_TRUE(r.ok) << r.message;
    const KeyMetadata& after = r.project->files.at("fr").metadata.at("%lld photos");
    EXPECT_EQ(after.at("x-xcstrings-plural-state").asObject().at("one").asString(), "translated");
    ASSERT_EQ(r.proposals.size(), 1u);
    std::string text = r.proposals[0].content;
    // The slice from the photos unit up to the Cancel unit must be free of needs_review, while
    // needs_review must still appear after Cancel. This assumes Cancel follows the photos unit in
    // the written catalog.
    size_t photos = text.find("\"%lld photos\" : {");
    size_t next = text.find("\"Cancel\" : {");
    ASSERT_NE(photos, std::string::npos);
    EXPECT_EQ(text.substr(photos, next - photos).find("needs_review"), std::string::npos);
    EXPECT_NE(text.find("needs_review", next), std::string::npos);  // other units keep their state
  }
  {  // Two catalogs: the mark lands in the module that holds the key, under its own key.
    TempTree t;
    t.write("Notes.xcodeproj/project.pbxproj", "");
    // Both modules get the same catalog, so the same key exists twice and is kept apart by origin
    // and prefix.
    std::string catalog = test::readFile(std::string(QUILLET_FIXTURES) + "/xcstrings/GermanSource.xcstrings");
    t.write("App/Localizable.xcstrings", catalog);
    t.write("Widget/Widget.xcstrings", catalog);
    Loaded l = load(t.root());
    ASSERT_TRUE(l.project.multiOrigin());
    std::string widgetKey;
    for (auto&& [key, origin] : l.project.keyOriginPath)
      if (origin == "Widget/Widget.xcstrings" && endsWith(key, "Speichern")) widgetKey = key;
    ASSERT_FALSE(widgetKey.empty());
    ConfirmReviewedResult r = confirmReviewed(l.project, l.settings, {{widgetKey, "en", std::nullopt}}, fakeCheck);
    ASSERT_TRUE(r.ok) << r.message;
    ASSERT_EQ(r.proposals.size(), 1u);
    EXPECT_EQ(r.proposals[0].path, "Widget/Widget.xcstrings");
    // Only the Widget catalog is proposed, with exactly one state flipped; the App catalog is left
    // as it was.
    EXPECT_EQ(r.proposals[0].content, replaced(catalog, "\"needs_review\"", "\"translated\""));
    EXPECT_EQ(r.proposals[0].slots, (std::vector<LocaleSlot>{{"de", "Widget/Widget.xcstrings"},
                                                             {"en", "Widget/Widget.xcstrings"},
                                                             {"fr", "Widget/Widget.xcstrings"}}));

    // The writer keeps the state of a source-language unit whose text did not change, so confirming
    // one would not land: refused, naming the module's own key.
    t.write("Widget/Widget.xcstrings",
            replaced(catalog, "\"state\" : \"translated\",\n            \"value\" : \"Willkommen!\"",
                     "\"state\" : \"needs_review\",\n            \"value\" : \"Willkommen!\""));
    Loaded changed = load(t.root());
    std::string welcome;
    for (auto&& [key, origin] : changed.project.keyOriginPath)
      if (origin == "Widget/Widget.xcstrings" && endsWith(key, "welcome.title")) welcome = key;
    ASSERT_FALSE(welcome.empty());
    ASSERT_NE(welcome, "welcome.title");  // merged keys carry the module's prefix
    r = confirmReviewed(changed.project, changed.settings, {{welcome, "de", std::nullopt}}, fakeCheck);
    EXPECT_FALSE(r.ok);
    // The message quotes the unprefixed key as the catalog spells it.
    EXPECT_EQ(r.message, "the catalog unit for \"welcome.title\" in \"de\" still reads needs_review after the write");

    // A key no module holds cannot be routed.
    Project p = l.project;
    // "Orphan" gets real metadata copied from the Widget key but has no entry in keyOriginPath, so
    // no catalog can take it.
    p.files.at("en").metadata.set("Orphan", l.project.files.at("en").metadata.at(widgetKey));
    r = confirmReviewed(p, l.settings, {{"Orphan", "en", std::nullopt}}, fakeCheck);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "key \"Orphan\" has no catalog file in \"en\"; its review state cannot be written");
  }
}

TEST(ConfirmReviewed, AMarkWithoutACatalogFileIsRefused) {
  Loaded l = load(fixtureProject("xcstrings"));
  Project p = l.project;
  // Without an English file path, the mark has nowhere to be written.
  p.filePaths.erase("en");
  ConfirmReviewedResult r = confirmReviewed(p, l.settings, {{"Speichern", "en", std::nullopt}}, fakeCheck);
  EXPECT_FALSE(r.ok);
  // A refused confirmation returns no project at all.
  EXPECT_FALSE(r.project);
  EXPECT_EQ(r.message, "key \"Speichern\" has no catalog file in \"en\"; its review state cannot be written");

  VerifiedPlan plan = planVerified(p, {edit("Abbrechen", "fr", "Annuler tout")}, l.settings,
                                   VerifiedPlanOptions{{{"Speichern", "en", std::nullopt}}}, fakeCheck);
  EXPECT_FALSE(plan.ok);
  EXPECT_TRUE(plan.proposals.empty());
  // Through the plan, the same failure becomes an unroutable-key refusal that carries
  // confirmReviewed's message word for word, and it also blocks the unrelated French edit.
  EXPECT_EQ(refusalTexts(plan), std::vector<std::string>{"unroutable-key | key \"Speichern\" has no catalog file in "
                                                         "\"en\"; its review state cannot be written"});
}

}  // namespace
}  // namespace quillet
