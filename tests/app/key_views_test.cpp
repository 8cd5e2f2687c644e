// The editor views' data: the key tree, the sidebar filters, package labels, one key's panel, and
// the session answering windows of them through the bridge.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/editor_session.hpp"
#include "app/headless_host.hpp"
#include "app/key_views.hpp"
#include "tests/support/session.hpp"
#include "tests/support/tree.hpp"

namespace quillet::app {
namespace {

using test::TempTree;

// "g:label" for a group row, "label" for a key row, indented by depth.
std::vector<std::string> shape(const std::vector<DisplayRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows)
    out.push_back(std::string(static_cast<size_t>(r.depth) * 2, ' ') + (r.group ? "g:" : "") + r.label);
  return out;
}

// Builds an Issue with only these five fields set; the panel tests pass its address to keyPanel.
Issue issue(const std::string& key, const std::string& locale, const std::string& severity, const std::string& code,
            const std::string& message) {
  Issue i;
  i.key = key;
  i.locale = locale;
  i.severity = severity;
  i.code = code;
  i.message = message;
  return i;
}

// Builds one base locale en whose value for each key is "text of " plus the key. allKeys is
// computed from files here, so a test that later adds keys or plurals must recompute it, as the
// plural test does.
Project projectWith(const std::vector<std::string>& keys) {
  Project p;
  p.baseLocale = "en";
  LocaleFile en;
  en.locale = "en";
  for (const auto& k : keys) en.entries.set(k, "text of " + k);
  p.files.set("en", en);
  p.allKeys = computeAllKeys(p.files);
  return p;
}

// The tree is always built from every key, while visible picks which keys show. collapsed holds
// group ids such as "s:home".
std::vector<std::string> nestedRows(const Project& p, const std::vector<std::string>& visible,
                                    const std::set<std::string>& collapsed = {}) {
  return shape(displayRows(p, buildKeyTree(p.allKeys), visible, true, collapsed));
}

TEST(KeyTree, GroupsKeysByTheirFirstSeparatorAndMergesSingleChildGroups) {
  struct Case {
    std::vector<std::string> keys;
    std::vector<std::string> rows;
  };
  // home.title and home.subtitle share the head home, so they form a group with sorted children
  // while settings stays a leaf. welcomeTitle and welcomeBody have no separator but share the
  // camel-case head welcome. a.b.c and a.b.d give group a with the single child group b, merged
  // into one row a.b. A key equal to a group's name shows as its own row before the group.
  const std::vector<Case> cases = {
      {{"home.title", "home.subtitle", "settings"}, {"g:home", "  subtitle", "  title", "settings"}},
      {{"welcomeTitle", "welcomeBody"}, {"g:welcome", "  Body", "  Title"}},
      // Camel-case splits happen only at the top.
      {{"a.welcomeTitle", "a.welcomeBody"}, {"g:a", "  welcomeBody", "  welcomeTitle"}},
      {{"a.b.c", "a.b.d"}, {"g:a.b", "  c", "  d"}},
      {{"home", "home.title", "home.body"}, {"home", "g:home", "  body", "  title"}},
      // A head with one splitting key stays a leaf with its whole rest.
      {{"only.one", "other"}, {"only.one", "other"}},
  };
  for (const auto& c : cases) {
    Project p = projectWith(c.keys);
    // Every key is visible here, so the rows show the whole tree.
    EXPECT_EQ(nestedRows(p, p.allKeys), c.rows) << c.keys.front();
  }
}

TEST(KeyTree, FilteringKeepsTheGroupWithItsCountAndCollapsingHidesItsKeys) {
  Project p = projectWith({"home.title", "home.subtitle", "settings"});
  // Only home.title is visible: the home group stays and settings drops out.
  const auto rows = displayRows(p, buildKeyTree(p.allKeys), {"home.title"}, true, {});
  ASSERT_EQ(shape(rows), (std::vector<std::string>{"g:home", "  title"}));
  // keysInScope counts the group's visible keys only, here 1 of its 2.
  EXPECT_EQ(rows[0].keysInScope, 1u);
  // Group row ids are "s:" plus the group path; this is the id the collapsed set takes.
  EXPECT_EQ(rows[0].id, "s:home");
  EXPECT_EQ(rows[1].keyName, "home.title");
  // Collapsing the group keeps its row but hides its keys.
  EXPECT_EQ(nestedRows(p, p.allKeys, {"s:home"}), (std::vector<std::string>{"g:home", "settings"}));
  // Flat mode: every visible key at depth 0 in plain order.
  EXPECT_EQ(shape(displayRows(p, {}, p.allKeys, false, {})),
            (std::vector<std::string>{"home.subtitle", "home.title", "settings"}));
}

TEST(KeyTree, GroupRowsCarryTheWorstSeverityOfTheirKeys) {
  Project p = projectWith({"home.title", "home.subtitle", "settings"});
  // The worst severity of each key's issues, as the issue index gives it (info never colours a row).
  const std::unordered_map<std::string, std::string> sev = {{"home.title", "warning"}, {"home.subtitle", "error"}};
  // The severity map is passed by pointer; keys without an entry get an empty severity.
  const auto rows = displayRows(p, buildKeyTree(p.allKeys), p.allKeys, true, {}, &sev);
  ASSERT_EQ(rows.size(), 4u);
  // The group takes the worst of its keys, error over warning.
  EXPECT_EQ(rows[0].severity, "error");
  EXPECT_EQ(rows[1].severity, "error");    // subtitle
  EXPECT_EQ(rows[2].severity, "warning");  // title
  EXPECT_EQ(rows[3].severity, "");         // settings
}

Project androidProject() {
  Project p = projectWith({});
  // Clears the en file projectWith made, keeping baseLocale en, so the files below replace it.
  p.files.clear();
  auto file = [](const std::string& locale, std::vector<std::pair<std::string, std::string>> entries) {
    LocaleFile f;
    f.locale = locale;
    for (auto& [k, v] : entries) f.entries.set(k, v);
    return f;
  };
  // en has all three keys, fr lacks german and holds farewell empty, and fr-rCA holds only an
  // empty farewell.
  p.files.set("en", file("en", {{"greeting", "Hello"}, {"farewell", "Bye"}, {"german", "Guten Tag"}}));
  p.files.set("fr", file("fr", {{"greeting", "Bonjour"}, {"farewell", ""}}));
  p.files.set("fr-rCA", file("fr-rCA", {{"farewell", ""}}));
  // Paths follow the Android values folder layout, with fr-rCA as a regional variant of fr.
  p.filePaths.set("en", "values/strings.xml");
  p.filePaths.set("fr", "values-fr/strings.xml");
  p.filePaths.set("fr-rCA", "values-fr-rCA/strings.xml");
  p.allKeys = computeAllKeys(p.files);
  return p;
}

TEST(KeyFiltersTest, QueryIssuesAndMissingLocaleNarrowTheKeys) {
  Project p = androidProject();
  NameSet issueKeys = {"farewell"};
  // Only the issue-key set is given; the other two sources are null.
  FilterSources sources{&issueKeys, nullptr, nullptr};
  struct Case {
    KeyFilters filters;
    std::vector<std::string> keys;
  };
  KeyFilters byQuery;
  byQuery.query = "BONJOUR";  // a French text, any case
  KeyFilters issues;
  issues.showOnlyIssues = true;
  KeyFilters missingFr;
  missingFr.localeFilter = "fr";
  KeyFilters missingCa;
  missingCa.localeFilter = "fr-rCA";  // inherits what it lacks; holds farewell empty
  KeyFilters unused;
  unused.showOnlyUnused = true;  // no scan: nothing
  // The query matches translations in any locale regardless of case, so BONJOUR finds greeting
  // through its French text. The fr filter lists farewell, held empty, and german, absent. fr-rCA
  // lists only farewell: greeting and german, which it doesn't hold, are not counted as missing
  // there. The unused filter lists nothing without usage data.
  const std::vector<Case> cases = {
      {{}, p.allKeys},
      {byQuery, {"greeting"}},
      {issues, {"farewell"}},
      {missingFr, {"farewell", "german"}},
      {missingCa, {"farewell"}},
      {unused, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(visibleKeys(p, c.filters, sources), c.keys) << c.filters.query << c.filters.localeFilter.value_or("");
}

TEST(KeyFiltersTest, ALongerQueryNarrowsTheListTheShorterOneFound) {
  Project p = androidProject();
  struct Case {
    std::string before, after;
    bool narrows;
  };
  // queryNarrows holds when the new query contains the old one ignoring case: bon to BONJOUR and
  // jour to bonjour narrow. A shorter query, an empty old query or an unrelated letter don't
  // narrow.
  for (const Case& c : std::vector<Case>{
           {"bon", "BONJOUR", true}, {"jour", "bonjour", true}, {"bonjour", "bon", false}, {"", "bon", false},
           {"e", "re", true}, {"e", "x", false}}) {
    EXPECT_EQ(queryNarrows(c.before, c.after), c.narrows) << c.before << " → " << c.after;
    if (!c.narrows) continue;
    // For each narrowing pair, filtering only the keys the wider query found must give the same
    // list as a full search with the longer query.
    KeyFilters wide, narrow;
    wide.query = c.before;
    narrow.query = c.after;
    // Searching only the shorter query's keys finds exactly what a search of every key finds.
    EXPECT_EQ(narrowByQuery(p, visibleKeys(p, wide, {}), c.after), visibleKeys(p, narrow, {})) << c.after;
  }
}

TEST(KeyFiltersTest, APluralWithAnEmptyFormIsMissing) {
  Project p = androidProject();
  PluralForms forms;
  forms.set("one", "un");
  forms.set("other", "");
  // plurals is optional, so each file's map is created with emplace before the key is added.
  p.files.at("fr").plurals.emplace();
  p.files.at("fr").plurals->set("count", forms);
  p.files.at("en").plurals.emplace();
  PluralForms en = forms;
  en.set("other", "many");
  p.files.at("en").plurals->set("count", en);
  // Recomputed so count joins allKeys.
  p.allKeys = computeAllKeys(p.files);
  // fr's other form is empty, so the key counts as missing in fr even though one is filled; en
  // fills both forms.
  EXPECT_TRUE(missingInLocale(p, "count", "fr"));
  EXPECT_FALSE(missingInLocale(p, "count", "en"));
}

TEST(PackageLabelTest, NamesOriginsByTheirMeaningfulFolder) {
  // Under packages, the package folder joins the file stem (web/common, app/common), and an
  // Android res path gives the module folder feature. A public/locales path gives just the stem.
  // An lproj file under Sources gives Sources, while a top-level lproj or xcstrings file gives its
  // file stem. An empty path gives (root).
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"packages/web/locales/en/common.json", "web/common"},
      {"packages/app/src/i18n/locales/en/common.json", "app/common"},
      {"feature/src/main/res/values/strings.xml", "feature"},
      {"public/locales/en/common.json", "common"},
      {"Sources/Kit/Resources/en.lproj/Localizable.strings", "Sources"},
      {"en.lproj/Localizable.strings", "Localizable"},
      {"Notes/Localizable.xcstrings", "Localizable"},
      {"", "(root)"},
  };
  for (const auto& [path, label] : cases) EXPECT_EQ(packageLabel(path), label) << path;
}

// Finds a locale's row by name and throws when none exists, so the test stops with the locale
// named. The returned reference points into panel, which must outlive it.
const JsonObject& localeRow(const JsonValue& panel, const std::string& locale) {
  for (const auto& row : panel.asObject().at("locales").asArray())
    if (row.asObject().at("locale").asString() == locale) return row.asObject();
  throw std::runtime_error("no row for " + locale);
}

TEST(KeyPanelTest, RegionalLocaleShowsItsParentAndMissingLocalesAreMarked) {
  Project p = androidProject();
  // The second argument is the format id, and the trailing list holds the key's issues.
  JsonValue panel = keyPanel(p, "android-xml", "greeting", {});
  EXPECT_EQ(panel.asObject().at("kind").asString(), "scalar");
  // fr-rCA lacks greeting, so its row names fr as the locale it inherits from and shows fr's
  // value. Its own value member is left out.
  const JsonObject& ca = localeRow(panel, "fr-rCA");
  EXPECT_EQ(ca.at("inherited").asString(), "fr");
  EXPECT_EQ(ca.at("parentValue").asString(), "Bonjour");
  EXPECT_EQ(ca.at("inheritedTitle").asString(), "Not in fr-rCA — Android shows fr's text");
  EXPECT_FALSE(ca.find("value"));
  EXPECT_TRUE(localeRow(panel, "en").at("isBase").asBool());
  // fr has no german at all, so its row is marked missing.
  JsonValue german = keyPanel(p, "android-xml", "german", {});
  EXPECT_TRUE(localeRow(german, "fr").at("missing").asBool());
}

TEST(KeyPanelTest, IssueLabelsOfferTheFixesThatChangeTheValue) {
  Project p = projectWith({"greeting"});
  p.files.at("en").entries.set("greeting", "Hi {name}");
  LocaleFile de;
  de.locale = "de";
  de.entries.set("greeting", "Hallo {nom}");
  p.files.set("de", de);
  // de writes {nom} where the base has {name}; one error and one warning are passed to the panel.
  Issue param = issue("greeting", "de", "error", "placeholder_mismatch", "Placeholders differ");
  Issue same = issue("greeting", "de", "warning", "untranslated", "Same as base");
  // The row's labels appear in the order the issues are passed.
  JsonValue panel = keyPanel(p, "arb", "greeting", {&param, &same});
  const JsonObject& row = localeRow(panel, "de");
  const JsonArray& labels = row.at("labels").asArray();
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels[0].asObject().at("label").asString(), "Param");
  EXPECT_EQ(labels[0].asObject().at("fixTitle").asString(), "Fix placeholder mismatch");
  // The offered value swaps the wrong placeholder for the base's and leaves the rest of the text
  // as typed.
  EXPECT_EQ(labels[0].asObject().at("fixValue").asString(), "Hallo {name}");
  EXPECT_EQ(labels[1].asObject().at("label").asString(), "Same");
  // The untranslated label carries no fix entry.
  EXPECT_FALSE(labels[1].asObject().find("fixTitle"));
  // The rail takes the worst severity in the row and that issue's message; the base row's rail
  // reads base.
  EXPECT_EQ(row.at("rail").asString(), "error");
  EXPECT_EQ(row.at("railTitle").asString(), "Placeholders differ");
  EXPECT_EQ(localeRow(panel, "en").at("rail").asString(), "base");
}

TEST(KeyPanelTest, AnEntryKeptVerbatimIsShownReadOnlyWithItsFormatAndVariables) {
  Project p = projectWith({"files"});
  LocaleFile fr;
  fr.locale = "fr";
  KeyMetadata meta;
  // A format with two plural variables, which the panel below reports as not editable, makes the
  // key opaque.
  meta.set("x-ios-plural-format", "%#@files@ in %#@folders@");
  meta.set("x-ios-plural-variables",
           R"([{"name":"files","specType":"NSStringPluralRuleType","keyOrder":[],"forms":{"one":"%d fichier","other":"%d fichiers"}},)"
           R"({"name":"folders","specType":"NSStringPluralRuleType","keyOrder":[],"forms":{"other":"%d dossiers"}}])");
  fr.metadata.set("files", meta);
  p.files.set("fr", fr);
  // isOpaque follows fr's metadata for the key even though the base en entry is plain text.
  ASSERT_TRUE(isOpaque(p, "files"));
  JsonValue panel = keyPanel(p, "ios-strings", "files", {});
  EXPECT_EQ(panel.asObject().at("kind").asString(), "opaque");
  // Only fr holds the metadata, so only its row carries unsupported, with the message, the format
  // and the variables.
  const JsonObject& u = localeRow(panel, "fr").at("unsupported").asObject();
  EXPECT_EQ(u.at("message").asString(), "Quillet can't edit entries with more than one format variable. Edit this one in Xcode.");
  EXPECT_EQ(u.at("format").asString(), "%#@files@ in %#@folders@");
  const JsonArray& vars = u.at("variables").asArray();
  ASSERT_EQ(vars.size(), 2u);
  EXPECT_EQ(vars[0].asObject().at("name").asString(), "files");
  // Forms keep the order given, so index 1 of files is its other form.
  EXPECT_EQ(vars[0].asObject().at("forms").asArray()[1].asObject().at("value").asString(), "%d fichiers");
  EXPECT_FALSE(localeRow(panel, "en").find("unsupported"));

  KeyMetadata verbatim;
  // A verbatim-entry marker gives a different message from the multi-variable case.
  verbatim.set("x-ios-verbatim-entry", R"({"t":"dict","c":[]})");
  p.files.at("fr").metadata.set("files", verbatim);
  EXPECT_EQ(localeRow(keyPanel(p, "ios-strings", "files", {}), "fr").at("unsupported").asObject().at("message").asString(),
            "This entry holds parts Quillet can't edit, such as both width and device variants, or a value that is not "
            "text. Edit this one in Xcode.");
}

TEST(KeyPanelTest, TheLengthMeterReadsTheBudgetOfTheBaseTextAndEachRenderedLength) {
  struct Case {
    std::string base;
    std::optional<double> maxLength;
    bool disabled;
    std::optional<double> limit;  // nothing: no budget member at all
    std::string explanation;
    double deLength;
  };
  // "Save" has 4 characters and gets an automatic limit of 12. The select message is measured by
  // its longest branch, "Hello there" at 11 characters, giving 30. x-max-length 5 overrides the
  // automatic limit, and an empty base gives a null limit. x-disabled-budget removes the budget
  // and the lengths. de's length is 9, for "Speichern".
  const std::vector<Case> cases = {
      {"Save", std::nullopt, false, 12, "Auto: 12ch for a 4ch source (shorter strings expand more)", 9},
      // A one-block message is measured by its longest branch.
      {"{n, select, a{Hi} other{Hello there}}", std::nullopt, false, 30,
       "Auto: 30ch for a 11ch source (shorter strings expand more)", 9},
      {"Save", 5, false, 5, "Set via x-max-length metadata", 9},
      {"", std::nullopt, false, std::nullopt, "No budget — the base value is empty", 9},
      {"Save", std::nullopt, true, std::nullopt, "", 0},
  };
  for (const Case& c : cases) {
    Project p = projectWith({"save"});
    // Each case builds a fresh project with its own base text and metadata.
    p.files.at("en").entries.set("save", c.base);
    KeyMetadata meta;
    if (c.maxLength) meta.set("x-max-length", *c.maxLength);
    if (c.disabled) meta.set("x-disabled-budget", true);
    p.files.at("en").metadata.set("save", meta);
    LocaleFile de;
    de.locale = "de";
    de.entries.set("save", "Speichern");
    p.files.set("de", de);
    JsonValue panel = keyPanel(p, "arb", "save", {});
    const JsonValue* budget = panel.asObject().find("budget");
    // With the budget disabled no length is reported either.
    if (c.disabled) {
      EXPECT_FALSE(budget) << c.base;
      EXPECT_FALSE(localeRow(panel, "de").find("length"));
      continue;
    }
    ASSERT_TRUE(budget) << c.base;
    // A null limit still leaves a budget object with an explanation.
    if (c.limit) EXPECT_EQ(budget->asObject().at("limit").asNumber(), *c.limit) << c.base;
    else EXPECT_TRUE(budget->asObject().at("limit").isNull()) << c.base;
    EXPECT_EQ(budget->asObject().at("explanation").asString(), c.explanation) << c.base;
    EXPECT_EQ(localeRow(panel, "de").at("length").asNumber(), c.deLength) << c.base;
  }
}

TEST(PluralFormsInfoTest, OffersTheBaseLanguagesCategoriesAndTheCountOfOne) {
  Project p = projectWith({"files"});
  p.files.at("en").entries.set("files", "{{count}} files");
  p.filePaths.set("en", "en/common.json");
  LocaleFile de;
  de.locale = "de";
  p.files.set("de", de);
  // The format id decides how the key is read, here as i18next-json text with a {{count}}
  // interpolation.
  const JsonValue info = pluralFormsInfo(p, "i18next-json", "files");
  ASSERT_TRUE(info.isObject());
  const JsonObject& o = info.asObject();
  std::vector<std::string> categories;
  for (const auto& c : o.at("categories").asArray()) categories.push_back(c.asObject().at("category").asString());
  // The categories are the base language's; English gives one and other.
  EXPECT_EQ(categories, (std::vector<std::string>{"one", "other"}));
  // The count-of-one example puts 1 in place of {{count}}.
  EXPECT_EQ(o.at("countOfOne").asString(), "1 files");
  EXPECT_EQ(o.at("baseLanguage").asString(), "English");
  EXPECT_EQ(o.at("file").asString(), "en/common.json");
  // Lists de, the one locale besides the base.
  EXPECT_EQ(o.at("otherLocales").asArray().size(), 1u);
  // Two interpolations: no "count of 1" example.
  p.files.at("en").entries.set("files", "{{count}} files in {{folder}}");
  // With a second interpolation the example is left out.
  EXPECT_FALSE(pluralFormsInfo(p, "i18next-json", "files").asObject().find("countOfOne"));
}

TEST(AddKeyCheck, RefusesInTheFormsOrder) {
  Project p = projectWith({"home.title"});
  // An empty name is refused first, before the existing-key check.
  EXPECT_EQ(addKeyProblem(p, "arb", std::nullopt, "", std::nullopt), "Key name is required");
  EXPECT_EQ(addKeyProblem(p, "i18next-json", std::nullopt, "home.title", std::nullopt),
            "Key \"home.title\" already exists");
  // A name not yet in the project passes, returned as no problem.
  EXPECT_EQ(addKeyProblem(p, "i18next-json", std::nullopt, "fresh", std::nullopt), std::nullopt);
}

// ---- the session through the bridge

// The shared session fixture; `call` here answers the result of a request that must succeed.
struct Session : test::SessionFixture {
  // SessionFixture opens the named fixture project.
  explicit Session(const std::string& fixture) : SessionFixture(fixture) {}
  // The reply must be ok. On failure the test records it and gets a null JsonValue in place of the
  // result.
  JsonValue call(const std::string& method, JsonObject params = {}) {
    Reply reply = SessionFixture::call(method, std::move(params));
    EXPECT_TRUE(reply.ok) << method << ": " << reply.message;
    return reply.ok ? reply.result : JsonValue(nullptr);
  }
  // Builds a view.rows request for a window of count rows from start; grouping is nested unless
  // flat is asked for.
  JsonValue rows(double start, double count, JsonObject filters = {}, const std::string& grouping = "nested") {
    JsonObject p;
    p.set("start", start);
    p.set("count", count);
    p.set("filters", JsonValue(std::move(filters)));
    p.set("grouping", grouping);
    return call("view.rows", std::move(p));
  }

};

std::vector<std::string> labels(const JsonValue& reply) {
  std::vector<std::string> out;
  // Group rows are marked by the presence of a group member, not by its value.
  for (const auto& r : reply.asObject().at("rows").asArray())
    out.push_back((r.asObject().find("group") ? "g:" : "") + r.asObject().at("label").asString());
  return out;
}

TEST(SessionViews, AnswersWindowsOfRowsTaggedWithTheCatalogVersion) {
  Session s("web-i18next");
  ASSERT_TRUE(s.session->state().project);
  // A count of 1000 is taken to cover every row of the fixture.
  const JsonValue all = s.rows(0, 1000);
  const size_t rowCount = static_cast<size_t>(all.asObject().at("rowCount").asNumber());
  ASSERT_GT(rowCount, 3u);
  // A window is exactly that slice of the whole list.
  const JsonValue window = s.rows(2, 2);
  std::vector<std::string> whole = labels(all);
  EXPECT_EQ(labels(window), (std::vector<std::string>{whole[2], whole[3]}));
  // The reply echoes the window's start.
  EXPECT_EQ(window.asObject().at("start").asNumber(), 2);

  JsonObject query;
  query.set("query", "NETWORK");
  const JsonValue filtered = s.rows(0, 100, query);
  // The query matches regardless of case. visibleCount counts keys, while rows also hold the key's
  // group, so two rows come back.
  EXPECT_EQ(filtered.asObject().at("visibleCount").asNumber(), 1);
  ASSERT_EQ(filtered.asObject().at("rows").asArray().size(), 2u);  // its group and the key
  EXPECT_EQ(filtered.asObject().at("rows").asArray()[1].asObject().at("keyName").asString(), "common:errors.network");

  // The groups above a key deep in the list are pinned, outermost first.
  size_t deep = 0;
  const auto& allRows = all.asObject().at("rows").asArray();
  // Keeps the last row at depth 2, a key under two levels of groups.
  for (size_t i = 0; i < allRows.size(); ++i)
    if (allRows[i].asObject().at("depth").asNumber() == 2) deep = i;
  ASSERT_GT(deep, 0u);
  JsonObject sp;
  sp.set("start", 0.0);
  sp.set("count", 1.0);
  // topRow names the first row on screen; the reply pins the groups above it in sticky.
  sp.set("topRow", static_cast<double>(deep));
  const JsonValue pinned = s.call("view.rows", std::move(sp));
  const auto& sticky = pinned.asObject().at("sticky").asArray();
  ASSERT_EQ(sticky.size(), 2u);
  EXPECT_EQ(sticky[0].asObject().at("depth").asNumber(), 0);
  EXPECT_EQ(sticky[1].asObject().at("depth").asNumber(), 1);
  EXPECT_TRUE(sticky[1].asObject().at("group").asBool());
  // The pinned inner group comes before the deep row in the list.
  EXPECT_LT(sticky[1].asObject().at("index").asNumber(), static_cast<double>(deep));

  // An edit raises the version the next answer carries.
  const double before = all.asObject().at("version").asNumber();
  JsonObject edit;
  edit.set("locale", "de");
  edit.set("key", "common:errors.network");
  edit.set("value", "Netzwerkfehler");
  s.call("catalog.updateTranslation", std::move(edit));
  // The version is read again after the edit and must have risen.
  EXPECT_GT(s.rows(0, 10).asObject().at("version").asNumber(), before);
}

TEST(SessionViews, AValueEditRecomputesFilteredListsAndAKeyEditTheTree) {
  Session s("flutter-arb");
  ASSERT_TRUE(s.session->state().project);
  auto visible = [&](const std::string& q) {
    JsonObject query;
    query.set("query", q);
    return s.rows(0, 100, query).asObject().at("visibleCount").asNumber();
  };
  // Nothing holds this query before the edit.
  EXPECT_EQ(visible("zqx"), 0);
  const JsonValue whole = s.rows(0, 1000);

  // A translation that now holds the query: the filtered list asked again must see it, while the
  // unfiltered list stays as it was.
  JsonObject edit;
  edit.set("locale", "de");
  edit.set("key", "appTitle");
  edit.set("value", "Quillet-Demo zqxjv");
  s.call("catalog.updateTranslation", std::move(edit));
  // The de value now contains zqx, so the filtered list finds appTitle.
  EXPECT_EQ(visible("zqx"), 1);
  // Typed on: narrowed from the list just found.
  EXPECT_EQ(visible("zqxj"), 1);
  // One letter more and the new text no longer matches.
  EXPECT_EQ(visible("zqxjq"), 0);
  // A value edit leaves the unfiltered list unchanged.
  EXPECT_EQ(labels(s.rows(0, 1000)), labels(whole));

  // A new key: the tree is built again and holds it.
  JsonObject add;
  add.set("key", "zqxjvTitle");
  s.call("catalog.addKey", std::move(add));
  const JsonValue grown = s.rows(0, 1000);
  // Adding a key rebuilds the tree: the unfiltered count grows by one and the new key has a row.
  EXPECT_EQ(grown.asObject().at("visibleCount").asNumber(), whole.asObject().at("visibleCount").asNumber() + 1);
  bool found = false;
  for (const auto& r : grown.asObject().at("rows").asArray())
    if (const JsonValue* k = r.asObject().find("keyName"); k && k->asString() == "zqxjvTitle") found = true;
  EXPECT_TRUE(found);
  // Each answer says how long its filter took.
  EXPECT_GE(grown.asObject().at("filterMs").asNumber(), 0.0);
}

TEST(SessionViews, KeyPanelAnswersAWindowOfLocaleRows) {
  Session s("web-i18next");
  ASSERT_TRUE(s.session->state().project);
  JsonObject all;
  all.set("key", "common:errors.network");
  // Without start or count the panel holds every locale row, starting at 0.
  const JsonValue whole = s.call("view.keyPanel", std::move(all));
  const auto& rows = whole.asObject().at("locales").asArray();
  ASSERT_GE(rows.size(), 2u);
  // localeCount matches the number of rows.
  EXPECT_EQ(whole.asObject().at("localeCount").asNumber(), static_cast<double>(rows.size()));
  EXPECT_EQ(whole.asObject().at("localeStart").asNumber(), 0);
  struct Case {
    double start, count;
    size_t from, to;
  };
  const size_t n = rows.size();
  // Start 1 count 1 gives row 1, and start 0 count 1 gives row 0. Start 1 count 100 is cut at the
  // end, giving rows 1 to n. A start past the end gives no rows and reports n as the start.
  for (const Case& c : {Case{1, 1, 1, 2}, Case{0, 1, 0, 1}, Case{1, 100, 1, n}, Case{static_cast<double>(n) + 5, 3, n, n}}) {
    JsonObject p;
    p.set("key", "common:errors.network");
    p.set("start", c.start);
    p.set("count", c.count);
    const JsonValue part = s.call("view.keyPanel", std::move(p));
    const auto& got = part.asObject().at("locales").asArray();
    ASSERT_EQ(got.size(), c.to - c.from) << c.start;
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(got[i].asObject().at("locale").asString(), rows[c.from + i].asObject().at("locale").asString());
    EXPECT_EQ(part.asObject().at("localeCount").asNumber(), static_cast<double>(n));
    // localeCount stays the full count, and localeStart is the clamped start, whatever window is
    // asked for.
    EXPECT_EQ(part.asObject().at("localeStart").asNumber(), static_cast<double>(c.from));
  }
}

TEST(SessionViews, AddKeyRefusesADottedPathCollisionAndSelectsTheNewKey) {
  Session s("web-i18next");
  ASSERT_TRUE(s.session->state().project);
  // Maps each origin to the prefix its keys carry.
  const auto& origins = s.session->state().project->originPrefixes;
  ASSERT_FALSE(origins.empty());
  // The "common" namespace, whose file has "buttons.save".
  std::string origin, prefix;
  // Picks an origin whose name contains common; its prefix is added to new key names.
  for (const auto& [o, pre] : origins)
    if (o.find("common") != std::string::npos) origin = o, prefix = pre;
  ASSERT_FALSE(origin.empty());
  auto add = [&](const std::string& name) {
    JsonObject p;
    p.set("name", name);
    p.set("origin", origin);
    return s.call("view.addKey", std::move(p));
  };
  // "buttons.save" is a text: a key below it would need it to be an object.
  const size_t keys = s.session->state().project->allKeys.size();
  // The refusal comes back in an ok reply as an error string, and the key list is unchanged.
  const JsonValue refused = add("  buttons.save.label ");
  ASSERT_TRUE(refused.asObject().at("error").isString());
  EXPECT_NE(refused.asObject().at("error").asString(), "");
  EXPECT_EQ(s.session->state().project->allKeys.size(), keys);

  // A free name under the same origin is added with the origin's prefix and becomes the active
  // key.
  const JsonValue added = add("buttons.retry");
  EXPECT_TRUE(added.asObject().at("error").isNull()) << added.asObject().at("error").asString();
  EXPECT_EQ(added.asObject().at("key").asString(), prefix + "buttons.retry");
  EXPECT_EQ(s.session->state().activeKey, prefix + "buttons.retry");
  // A second add of the same name is refused, with the prefixed name in the message.
  EXPECT_EQ(add("buttons.retry").asObject().at("error").asString(),
            "Key \"" + prefix + "buttons.retry\" already exists");

  JsonObject missing;
  missing.set("name", "x");
  // Without an origin the add is refused.
  EXPECT_EQ(s.call("view.addKey", std::move(missing)).asObject().at("error").asString(),
            "Pick a package for the new key");
}

TEST(SessionViews, KeyPanelAndNeighbourKeysFollowTheRows) {
  Session s("flutter-arb");
  ASSERT_TRUE(s.session->state().project);
  JsonObject p;
  p.set("key", "appTitle");
  // The panel holds the key's per-locale values and its description.
  const JsonValue panel = s.call("view.keyPanel", std::move(p));
  EXPECT_TRUE(panel.asObject().at("exists").asBool());
  EXPECT_EQ(localeRow(panel, "de").at("value").asString(), "Quillet-Demo");
  EXPECT_EQ(panel.asObject().at("description").asString(), "Title shown in the window bar");
  EXPECT_FALSE(panel.asObject().at("canConvertToPlural").asBool());  // ARB plurals live in the message text

  JsonObject gone;
  gone.set("key", "noSuchKey");
  // An unknown key gets an ok reply with exists false rather than an error.
  EXPECT_FALSE(s.call("view.keyPanel", std::move(gone)).asObject().at("exists").asBool());

  const JsonValue flat = s.rows(0, 100, {}, "flat");
  const auto& rows = flat.asObject().at("rows").asArray();
  ASSERT_GE(rows.size(), 2u);
  JsonObject next;
  next.set("key", rows[0].asObject().at("keyName").asString());
  // neighbourKey steps through the same list the rows show, here flat, so step 1 from the first
  // row gives the second.
  next.set("step", 1.0);
  next.set("grouping", "flat");
  // next is passed by copy so it can be reused with step -1.
  EXPECT_EQ(s.call("view.neighbourKey", next).asObject().at("key").asString(),
            rows[1].asObject().at("keyName").asString());
  next.set("step", -1.0);
  // Stepping back from the first row gives null: the list doesn't wrap.
  EXPECT_TRUE(s.call("view.neighbourKey", std::move(next)).asObject().at("key").isNull());
}

TEST(SessionViews, StampsFlagExactlyTheChangedTranslationsInTheFilterTheRowsAndThePanel) {
  Session s("flutter-arb");
  ASSERT_TRUE(s.session->state().project);
  auto stampsOn = [&](const char* method) {
    JsonObject p;
    p.set("mode", "enable");
    return s.call(method, std::move(p)).asObject().at("kind").asString();
  };
  ASSERT_EQ(stampsOn("stamps.previewOn"), "ready");
  ASSERT_EQ(stampsOn("stamps.turnOn"), "on");
  s.advance(300);
  JsonObject stale;
  stale.set("showOnlyStale", true);
  auto keysOf = [](const JsonValue& reply) {
    std::vector<std::string> out;
    for (const auto& r : reply.asObject().at("rows").asArray()) out.push_back(r.asObject().at("keyName").asString());
    return out;
  };
  // Nothing to check yet: the empty list says every translation is confirmed.
  JsonValue none = s.rows(0, 100, stale, "flat");
  // staleEffective says the stale filter is in force. With no changed base text it shows no rows
  // and reports every translation as confirmed.
  EXPECT_TRUE(none.asObject().at("staleEffective").asBool());
  EXPECT_EQ(none.asObject().at("rowCount").asNumber(), 0);
  EXPECT_TRUE(none.asObject().at("allConfirmed").asBool());

  // Two base texts change: a whole text and one plural form.
  ASSERT_TRUE(s.SessionFixture::edit("en", "greeting", "Hello there, {name}!").ok);
  // Changes only the other form of itemCount's plural.
  JsonObject form;
  form.set("locale", "en");
  form.set("key", "itemCount");
  form.set("quantity", "other");
  form.set("value", "# things");
  s.call("catalog.updatePluralTranslation", std::move(form));
  // The rows are read only after advancing 600 and then 300, as again after the accept below.
  s.advance(600);
  s.advance(300);
  // Both changed keys are now stale, in flat order, and the list is no longer all confirmed.
  EXPECT_EQ(keysOf(s.rows(0, 100, stale, "flat")), (std::vector<std::string>{"greeting", "itemCount"}));
  EXPECT_FALSE(s.rows(0, 100, stale, "flat").asObject().at("allConfirmed").asBool());
  // A stamp issue is an issue: the issues filter lists the key and its row turns amber.
  JsonObject issuesOnly;
  issuesOnly.set("showOnlyIssues", true);
  // A stale translation also counts as an issue, so greeting shows under the issues filter with
  // warning severity.
  const JsonValue withIssues = s.rows(0, 100, issuesOnly, "flat");
  bool greetingRow = false;
  for (const auto& r : withIssues.asObject().at("rows").asArray())
    if (r.asObject().at("keyName").asString() == "greeting") {
      greetingRow = true;
      EXPECT_EQ(r.asObject().at("severity").asString(), "warning");
    }
  EXPECT_TRUE(greetingRow);

  auto panelOf = [&](const std::string& key) {
    JsonObject p;
    p.set("key", key);
    return s.call("view.keyPanel", std::move(p));
  };
  JsonValue greeting = panelOf("greeting");
  // toCheck counts the locales to check for this key, here de alone; the base locale carries no
  // stamp.
  EXPECT_TRUE(greeting.asObject().at("stampsReady").asBool());
  EXPECT_EQ(greeting.asObject().at("toCheck").asNumber(), 1);
  EXPECT_FALSE(localeRow(greeting, "en").find("stamp"));
  const JsonObject& de = localeRow(greeting, "de");
  ASSERT_TRUE(de.find("stamp"));
  const JsonObject& badge = de.at("stamp").asObject();
  EXPECT_EQ(badge.at("label").asString(), "Stale");
  // The badge gives the base text the translation was confirmed against, the base text now, and
  // the translation as it was then.
  EXPECT_EQ(badge.at("message").asString(), "Confirmed against \"Hello, {name}!\", now \"Hello there, {name}!\".");
  EXPECT_EQ(badge.at("was").asString(), "Hello, {name}!");
  EXPECT_EQ(badge.at("now").asString(), "Hello there, {name}!");
  EXPECT_EQ(badge.at("seenTranslation").asString(), "Hallo, {name}!");
  EXPECT_EQ(de.at("rail").asString(), "warning");
  // Only the changed form of the plural is flagged.
  JsonValue items = panelOf("itemCount");
  EXPECT_EQ(items.asObject().at("toCheck").asNumber(), 1);
  // For itemCount only the other form carries a stamp, since only that form changed.
  for (const auto& f : localeRow(items, "de").at("forms").asArray())
    EXPECT_EQ(f.asObject().find("stamp") != nullptr, f.asObject().at("quantity").asString() == "other")
        << f.asObject().at("quantity").asString();

  // Accepting with the texts the panel showed confirms the translation at the next save.
  JsonObject accept;
  accept.set("key", "greeting");
  accept.set("locale", "de");
  // seenBase and seenTranslation come from the badge, so the accept names exactly the texts shown.
  accept.set("seenBase", badge.at("seenBase").asString());
  accept.set("seenTranslation", badge.at("seenTranslation").asString());
  // accepted is reported at once, but toCheck drops to 0 only after the advances that follow.
  EXPECT_TRUE(s.call("stamps.accept", std::move(accept)).asObject().at("accepted").asBool());
  s.advance(600);
  s.advance(300);
  EXPECT_EQ(panelOf("greeting").asObject().at("toCheck").asNumber(), 0);
  // Only itemCount is still stale.
  EXPECT_EQ(keysOf(s.rows(0, 100, stale, "flat")), (std::vector<std::string>{"itemCount"}));

  // With stamps off the filter no longer counts and the panel shows no stamps.
  ASSERT_EQ(s.call("stamps.turnOff").asObject().at("kind").asString(), "off");
  const JsonValue off = s.rows(0, 100, stale, "flat");
  EXPECT_FALSE(off.asObject().at("staleEffective").asBool());
  // With stamps off the stale filter is ignored, so every key is visible.
  EXPECT_EQ(off.asObject().at("visibleCount").asNumber(), off.asObject().at("total").asNumber());
  // The panel stops reporting stamps as ready.
  EXPECT_FALSE(panelOf("itemCount").asObject().at("stampsReady").asBool());
}

TEST(SessionViews, IssueRowsOfferTheRepairsByRuleAndTheRepairIsWritten) {
  struct Case {
    std::string typed, code, title, repaired;
  };
  // Each case types a broken de greeting, and the issue rows must offer the named repair. Applying
  // it must give the repaired text: {nom} becomes {name}, and the unclosed {name becomes {name}.
  for (const Case& c : std::vector<Case>{
           {"Hallo, {nom}!", "placeholder_mismatch", "Fix placeholder mismatch", "Hallo, {name}!"},
           {"Hallo, {name!", "malformed_placeholder", "Fix malformed placeholder", "Hallo, {name}!"},
       }) {
    // A fresh session per case, so each repair starts from the fixture's text.
    Session s("flutter-arb");
    ASSERT_TRUE(s.SessionFixture::edit("de", "greeting", c.typed).ok);
    s.advance(300);
    JsonObject window;
    window.set("start", 0.0);
    window.set("count", 100.0);
    std::string title;
    const JsonValue reply = s.call("issues.rows", std::move(window));
    for (const auto& r : reply.asObject().at("rows").asArray()) {
      const JsonObject& row = r.asObject();
      // The title is taken only from this key's row with the case's code.
      if (row.at("key").asString() == "greeting" && row.at("code").asString() == c.code && row.find("fixTitle"))
        title = row.at("fixTitle").asString();
      // Rows no rule repairs offer nothing.
      if (row.at("code").asString() == "missing_key") EXPECT_FALSE(row.find("fixTitle"));
    }
    EXPECT_EQ(title, c.title) << c.typed;
    JsonObject fix;
    fix.set("key", "greeting");
    fix.set("locale", "de");
    fix.set("code", c.code);
    // issues.fix reports how many values it changed, here one, and the session's de entry then
    // holds the repaired text.
    EXPECT_EQ(s.call("issues.fix", std::move(fix)).asObject().at("fixed").asNumber(), 1) << c.typed;
    EXPECT_EQ(*s.state().project->files.at("de").entries.find("greeting"), c.repaired);
  }
}

TEST(SessionViews, SelectorKeysShowBranchRowsThatRewriteTheWholeMessage) {
  Session s("flutter-arb");
  auto panelOf = [&](const std::string& key) {
    JsonObject p;
    p.set("key", key);
    return s.call("view.keyPanel", std::move(p));
  };
  // gender is a select message, so its panel kind is selector and names the select form; place
  // uses selectordinal.
  JsonValue gender = panelOf("gender");
  EXPECT_EQ(gender.asObject().at("kind").asString(), "selector");
  EXPECT_EQ(gender.asObject().at("select").asString(), "select");
  EXPECT_EQ(panelOf("place").asObject().at("select").asString(), "selectordinal");
  // The en row splits into three branches in message order, female second.
  const JsonArray& branches = localeRow(gender, "en").at("branches").asArray();
  ASSERT_EQ(branches.size(), 3u);
  EXPECT_EQ(branches[1].asObject().at("key").asString(), "female");
  EXPECT_EQ(branches[1].asObject().at("value").asString(), "She replied");
  // de has no text for gender, so its row stays one raw cell.
  EXPECT_FALSE(localeRow(gender, "de").find("branches"));  // no text in German yet: one raw cell

  // Sends one branch edit on the en text and returns the refusal, which is null when the edit was
  // applied.
  auto edit = [&](const std::string& op, const std::string& branch, std::optional<std::string> text = std::nullopt) {
    JsonObject p;
    p.set("key", "gender");
    p.set("locale", "en");
    p.set("op", op);
    p.set("branch", branch);
    if (text) p.set("text", *text);
    return s.call("view.editBranch", std::move(p)).asObject().at("refusal");
  };
  // Reads gender's en text from the session state, empty if the key has none.
  const std::string* en = nullptr;
  auto enText = [&] {
    en = s.state().project->files.at("en").entries.find("gender");
    return en ? *en : std::string();
  };
  // Setting a branch rewrites the whole message with only that branch's text changed.
  EXPECT_TRUE(edit("set", "female", "She answered").isNull());
  EXPECT_EQ(enText(), "{sex, select, male {He replied} female {She answered} other {They replied}}");
  // A new branch is appended at the end with empty text.
  EXPECT_TRUE(edit("add", "neutral").isNull());
  EXPECT_EQ(enText(), "{sex, select, male {He replied} female {She answered} other {They replied} neutral {}}");
  // Refusals leave the message as it was.
  EXPECT_EQ(edit("add", "two words").asString(), "That name can't be used in this message.");
  // Refused: a name with a space, a branch not in the message, and text whose nested braces would
  // stop the message reading as ICU.
  EXPECT_EQ(edit("set", "nobody", "x").asString(), "That branch is no longer in this message.");
  EXPECT_EQ(edit("set", "male", "He {sex, select, other{x}}").asString(),
            "That text can't be saved — the message would stop reading as ICU.");
  // After the three refusals the text is as the add left it.
  EXPECT_EQ(enText(), "{sex, select, male {He replied} female {She answered} other {They replied} neutral {}}");
  // The edit reaches the file with the next save.
  s.advance(600);
  // The edited branch is found in the en ARB file on disk.
  EXPECT_NE(s.file("lib/l10n/app_en.arb").find("female {She answered}"), std::string::npos);

  // A plain scalar is not a selector.
  EXPECT_EQ(panelOf("appTitle").asObject().at("kind").asString(), "scalar");
}

}  // namespace
}  // namespace quillet::app
