// The catalog check on small in-memory projects: each case names the format, the base and target
// texts, and the issues expected (code, severity, and a piece of the message or detail), in order.
#include "checks/catalog.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "checks/repair.hpp"
#include "checks/text_checks.hpp"
#include "core/locale.hpp"
#include "core/regex.hpp"
#include "project/loader.hpp"

namespace quillet {
namespace {

// One locale file of a test project: plain entries, plural forms per key as category and text
// pairs, metadata attributes per key with JSON values, and file-wide attributes. The defaulted
// members let a case give only a locale and its entries.
struct LocaleSpec {
  std::string locale;
  std::vector<std::pair<std::string, std::string>> entries;
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> plurals = {};
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, JsonValue>>>> metadata = {};
  std::vector<std::pair<std::string, std::string>> attributes = {};
};

// The first spec's locale becomes the base, so every case lists its base locale first. plurals is
// left unset rather than empty when a spec has none, and allKeys is computed only once every file
// is in.
Project makeProject(const std::vector<LocaleSpec>& specs) {
  Project p;
  p.baseLocale = specs.front().locale;
  for (const auto& s : specs) {
    LocaleFile f;
    f.locale = s.locale;
    for (const auto& [k, v] : s.entries) f.entries.set(k, v);
    if (!s.plurals.empty()) {
      f.plurals.emplace();
      for (const auto& [k, forms] : s.plurals) {
        PluralForms pf;
        for (const auto& [c, t] : forms) pf.set(c, t);
        f.plurals->set(k, pf);
      }
    }
    for (const auto& [k, attrs] : s.metadata)
      for (const auto& [a, v] : attrs) f.metadata[k].set(a, v);
    for (const auto& [k, v] : s.attributes) f.globalAttributes.set(k, v);
    p.files.set(s.locale, std::move(f));
  }
  p.allKeys = computeAllKeys(p.files);
  return p;
}

// Only the format is set; every other setting keeps its default unless a case overrides it.
ProjectSettings settingsFor(const std::string& format) {
  ProjectSettings s;
  s.format = format;
  return s;
}

// text must appear in the message, or in the message joined with the detail's expected and actual
// texts by "|". So "(none)|." matches a detail whose expected text is "(none)" and whose actual
// text is ".". quantity is compared as well, so an issue about one plural form must name that
// form.
struct Expected {
  std::string code;
  std::string severity;
  std::string text;  // found in the message or the detail
  std::optional<std::string> quantity = std::nullopt;
};

struct Case {
  std::string name;
  std::string format;
  std::vector<LocaleSpec> locales;
  std::vector<Expected> expected;
  // Replaces the settings' guarded words only when the list is not empty.
  std::vector<std::string> guardedWords = {};
};

// One line per issue with severity, code, locale/key[/quantity], message and the detail pair. It
// is printed in the trace so a failing case shows the whole list.
std::string describe(const std::vector<Issue>& issues) {
  std::string out;
  for (const auto& i : issues)
    out += "  " + i.severity + " " + i.code + " [" + i.locale + "/" + i.key + (i.quantity ? "/" + *i.quantity : "") + "] " +
           i.message + (i.detail ? " {" + i.detail->expected.value_or("") + " | " + i.detail->actual.value_or("") + "}" : "") + "\n";
  return out;
}

void expectIssues(const Case& c) {
  Project p = makeProject(c.locales);
  ProjectSettings s = settingsFor(c.format);
  if (!c.guardedWords.empty()) s.guardedWords = c.guardedWords;
  std::vector<Issue> issues = catalogCheck(p, s);
  SCOPED_TRACE(c.name + "\n" + describe(issues));
  // The count is checked first, so an extra or missing issue fails the case. After that, issues
  // are compared by position in the order the check returns them.
  ASSERT_EQ(issues.size(), c.expected.size());
  for (size_t i = 0; i < issues.size(); ++i) {
    EXPECT_EQ(issues[i].code, c.expected[i].code);
    EXPECT_EQ(issues[i].severity, c.expected[i].severity);
    std::string all = issues[i].message;
    if (issues[i].detail) all += "|" + issues[i].detail->expected.value_or("") + "|" + issues[i].detail->actual.value_or("");
    EXPECT_NE(all.find(c.expected[i].text), std::string::npos) << c.expected[i].text;
    EXPECT_EQ(issues[i].quantity, c.expected[i].quantity);
  }
  // The same project gives the same list again.
  EXPECT_EQ(catalogCheck(p, s), issues);
}

TEST(CatalogCheck, MessageAndPlaceholderChecks) {
  // The base is whichever locale is listed first. In the ordinal case that is de, and en is still
  // held to its own ordinal categories, lacking two and few. The exact selectors =1 and =3 get
  // different codes and severities. An issue inside one plural branch carries that branch as its
  // quantity, and so does a form missing from native plural forms. The Android markup case marks
  // its key through the x-android-markup attribute.
  std::vector<Case> cases = {
      {"unclosed brace", "arb", {{"en", {{"a", "Hello {name}"}}}, {"de", {{"a", "Hallo {name"}}}},
       {{"malformed_placeholder", "error", "contains a malformed placeholder (unclosed brace)"},
        {"placeholder_mismatch", "error", "(missing: name)"}}},
      {"closed brace and a plural are not malformed", "arb",
       {{"en", {{"a", "Hello {name}"}, {"b", "{count, plural, other{x}}"}}},
        {"de", {{"a", "Hallo {name}"}, {"b", "{count, plural, one{y} other{y}}"}}}},
       {}},
      {"exact selectors gen_l10n merges or rejects", "arb",
       {{"en", {{"a", "{count, plural, =1{one item} one{single} =3{three} other{{count} items}}"}}},
        {"de", {{"a", "{count, plural, one{ein} other{{count} Dinge}}"}}}},
       {{"icu_plural_selector_overridden", "warning", "Plural form \"=1\" of \"a\" in \"en\" is never shown"},
        {"icu_plural_selector_unsupported", "error", "Plural form \"=3\""}}},
      {"select branch missing and extra", "arb",
       {{"en", {{"g", "{g, select, male{He} female{She} other{They}}"}}},
        {"de", {{"g", "{g, select, male{Er} neutral{Es} other{Sie}}"}}}},
       {{"select_branch_missing", "error", "Missing select branch in \"g\" for \"de\": female"},
        {"select_branch_extra", "info", "not declared by the base: neutral"}}},
      {"ordinal categories of the locale", "arb",
       {{"de", {{"o", "{n, selectordinal, other{Nr. {n}}}"}}}, {"en", {{"o", "{n, selectordinal, one{{n}st} other{{n}th}}"}}}},
       {{"select_branch_missing", "error", "missing CLDR-required ordinal branches in \"en\": two, few"}}},
      {"Polish lacks few and many", "arb",
       {{"en", {{"f", "{count, plural, one{{count} file} other{{count} files}}"}}},
        {"pl", {{"f", "{count, plural, one{{count} plik} other{{count} pliki}}"}}}},
       {{"icu_missing_plural_category", "error", "count lacks few, many"}}},
      {"French many is optional", "arb",
       {{"en", {{"f", "{count, plural, one{{count} file} other{{count} files}}"}}},
        {"fr", {{"f", "{count, plural, one{{count} fichier} other{{count} fichiers}}"}}}},
       {{"icu_missing_plural_category", "warning", "count lacks many"}}},
      {"a name outside the plural satisfies every branch", "arb",
       {{"en", {{"f", "{count, plural, one{{name} has one} other{{name} has {count}}}"}}},
        {"de", {{"f", "{name}: {count, plural, one{eins} other{{count} Stück}}"}}}},
       {}},
      {"a branch that drops a name", "arb",
       {{"en", {{"f", "{count, plural, one{{name} has one} other{{name} has {count}}}"}}},
        {"de", {{"f", "{count, plural, one{{name} hat eins} other{{count} Stück}}"}}}},
       {{"placeholder_mismatch", "error", "branch \"other\" for \"de\" (missing: name)", "other"}}},
      {"renamed placeholder", "arb", {{"en", {{"a", "Hi {name}"}}}, {"de", {{"a", "Hallo {nom}"}}}},
       {{"placeholder_mismatch", "error", "(missing: name; extra: nom)"}}},
      {"parse error in a translation", "arb",
       {{"en", {{"a", "{n, plural, one{One file} other{{n} files here}}"}}}, {"de", {{"a", "{n, plural, one{{n} Datei}}"}}}},
       {{"icu_parse_error", "error", "ICU parse error in \"a\" for \"de\": SyntaxError: MISSING_OTHER_CLAUSE"}}},
      {"missing and orphan keys", "arb", {{"en", {{"a", "One"}}}, {"de", {{"b", "Zwei"}}}},
       {{"missing_key", "error", "Key \"a\" exists in base locale but is missing in \"de\""},
        {"orphan_key", "info", "Key \"b\" is in \"de\" but not in the base locale \"en\""}}},
      {"Apple printf reordered", "ios-strings",
       {{"en", {{"a", "%1$@ has %2$d"}}}, {"de", {{"a", "%2$d — %1$@"}}}}, {}},
      {"Apple printf types swapped", "ios-strings",
       {{"en", {{"a", "%1$@ has %2$d"}}}, {"de", {{"a", "%1$d has %2$@"}}}},
       {{"format_placeholder_mismatch", "error", "Format placeholder mismatch in \"a\" for \"de\""}}},
      {"unindexed specifiers in the source", "android-xml",
       {{"en", {{"a", "%s of %d"}}}, {"de", {{"a", "%s von %d"}}}},
       {{"source_positional_placeholders", "warning", "has 2 unnamed positional placeholders (%s, %d)"}}},
      {"Android markup", "android-xml",
       {{"en", {{"m", "<b>Hi</b>"}}, {}, {}, {{"x-android-markup", "[\"m\"]"}}}, {"de", {{"m", "<b>Hallo"}}}},
       {{"markup_mismatch", "error", "expected 1 × </b>, found 0 × </b>"}}},
      {"i18next count without plural forms", "i18next-json",
       {{"en", {{"files", "{{count}} files"}, {"dist", "{{count}} km"}}}, {"de", {{"files", "{{count}} Dateien"}, {"dist", "{{count}} Kilometer"}}}},
       {{"count_without_plural", "warning", "(en: _one, _other)"}}},
      {"i18next count: Japanese base, Polish locale", "i18next-json",
       {{"ja", {{"files", "{{count}} ファイル"}}}, {"pl", {{"files", "{{count}} plików"}}}},
       {{"count_without_plural", "warning", "(pl: _one, _few, _many, _other)"}}},
      {"i18next count: every locale wants one form", "i18next-json",
       {{"ja", {{"files", "{{count}} ファイル"}}}, {"zh", {{"files", "{{count}} 个文件"}}}},
       {}},
      {"Polish native plural forms lack few and many", "i18next-json",
       {{"en", {}, {{"f", {{"one", "{{count}} file"}, {"other", "{{count}} files"}}}}},
        {"pl", {}, {{"f", {{"one", "{{count}} plik"}, {"other", "{{count}} pliki"}}}}}},
       {{"missing_key", "error", "Plural quantity \"few\" for \"f\" is missing in \"pl\"", "few"},
        {"missing_key", "error", "Plural quantity \"many\"", "many"}}},
      {"literal # in a Flutter plural form", "arb",
       {{"en", {}, {{"f", {{"one", "{count} file"}, {"other", "{count} files"}}}}, {{"f", {{"x-icu-variable", "count"}}}}},
        {"de", {}, {{"f", {{"one", "# Datei"}, {"other", "{count} Dateien"}}}}, {{"f", {{"x-icu-variable", "count"}}}}}},
       {{"icu_pound_literal", "warning", "uses # in the \"one\" plural form", "one"}}},
  };
  // Each case builds a fresh project and fresh settings.
  for (const auto& c : cases) expectIssues(c);
}

TEST(CatalogCheck, TextChecks) {
  // In the French case only the colon after a word and a plain space is reported, not the colon of
  // a time or a URL. The expansion case expects one issue, although both keys are 31 characters
  // against 10 and b carries x-max-length 40. The guarded term is configured in lower case, yet
  // the German spelled in capitals is still reported as dropping "Acme Pay".
  std::vector<Case> cases = {
      {"dropped punctuation", "arb", {{"en", {{"a", "Save"}}}, {"de", {{"a", "Speichern."}}}},
       {{"punctuation_mismatch", "warning", "(none)|."}}},
      {"Japanese full stop", "arb", {{"en", {{"a", "Save."}}}, {"ja", {{"a", "保存。"}}}}, {}},
      {"equivalent ellipses", "arb", {{"en", {{"a", "Loading…"}}}, {"de", {{"a", "Laden..."}}}}, {}},
      {"French colon after a plain space", "arb",
       {{"en", {{"a", "Warning: file"}, {"b", "Time 10:30"}, {"c", "See http://x"}}},
        {"fr", {{"a", "Attention : fichier"}, {"b", "Heure 10:30"}, {"c", "Voir http://x"}}}},
       {{"punctuation_mismatch", "warning", "needs a non-breaking space before \":\" but has a plain space before \":\""}}},
      {"leading whitespace", "arb", {{"en", {{"a", " Next"}}}, {"de", {{"a", "Weiter"}}}},
       {{"whitespace_mismatch", "warning", "leading whitespace|·|(none)"}}},
      {"repeated words", "arb", {{"en", {{"a", "Close it"}}}, {"de", {{"a", "die die Datei"}}}, {"fr", {{"a", "Fermez le le"}}}},
       {{"duplicated_word", "info", "repeats a word: \"le le\""}}},
      {"expansion budget and max length", "arb",
       {{"en", {{"a", "Ten chars!"}, {"b", "Ten chars!"}}, {}, {{"b", {{"x-max-length", 40}}}}},
        {"de", {{"a", "Thirty-one characters long txt!"}, {"b", "Thirty-one characters long txt!"}}}},
       {{"expansion_budget_exceeded", "info", "is 31 chars against a 10-char source, which is more than the 30"}}},
      {"max length", "arb",
       {{"en", {{"a", "Short"}}, {}, {{"a", {{"x-max-length", 6}}}}}, {"de", {{"a", "Zu lang"}}}},
       {{"max_length_exceeded", "warning", "exceeds max length of 6 (7 chars)"}}},
      {"translated two ways, one translation for two sources", "arb",
       {{"en", {{"a", "Open"}, {"b", "Open"}, {"c", "Close"}, {"d", "Shut down"}}},
        {"de", {{"a", "Öffnen"}, {"b", "Aufmachen"}, {"c", "Schließen"}, {"d", "Schließen"}}}},
       {{"inconsistent_translation", "info", "Key \"a\" in \"de\" shares its source text with \"b\""},
        {"inconsistent_translation", "info", "Key \"b\" in \"de\" shares its source text with \"a\""},
        {"reused_translation", "info", "Key \"c\" in \"de\" has the same translation as \"d\""},
        {"reused_translation", "info", "Key \"d\" in \"de\" has the same translation as \"c\""}}},
      {"guarded term spelled differently", "arb",
       {{"en", {{"a", "Pay with Acme Pay"}}}, {"de", {{"a", "Zahlen mit ACME PAY"}}}},
       {{"guarded_word_violation", "warning", "drops guarded term \"Acme Pay\""}},
       {"acme pay"}},
      {"untranslated", "arb", {{"en", {{"a", "Sign in now"}}}, {"de", {{"a", "Sign in now"}}}},
       {{"untranslated", "warning", "appears to be untranslated"}}},
  };
  for (const auto& c : cases) expectIssues(c);
}

// The base is en. brand stays "Quillet" in de, fr, es and it, which is 4 of the 5 other locales,
// and each of those four gets an info issue citing that count. The sentence s is kept unchanged in
// all five, ja included, and each of the five gets a warning.
TEST(CatalogCheck, KeptOnPurposeCountsAgreeingLocales) {
  std::vector<LocaleSpec> specs = {{"en", {{"brand", "Quillet"}, {"s", "Save your work now. It matters."}}}};
  for (std::string l : {"de", "fr", "es", "it", "ja"})
    specs.push_back({l, {{"brand", l == "ja" ? "クイレット" : "Quillet"}, {"s", "Save your work now. It matters."}}});
  auto issues = catalogCheck(makeProject(specs), settingsFor("arb"));
  size_t info = 0, warning = 0;
  for (const auto& i : issues) {
    if (i.code != "untranslated") continue;
    if (i.key == "brand") {
      EXPECT_EQ(i.severity, "info");
      EXPECT_NE(i.message.find("as in 4 of the 5 locales"), std::string::npos) << i.message;
      ++info;
    } else {
      EXPECT_EQ(i.severity, "warning");  // prose stays a warning however many locales keep it
      ++warning;
    }
  }
  EXPECT_EQ(info, 4u);
  EXPECT_EQ(warning, 5u);
}

// The base locale en has no file, so nothing is reported, not even de's unclosed brace.
TEST(CatalogCheck, NoBaseFileGivesNoIssues) {
  Project p = makeProject({{"de", {{"a", "Hallo {name"}}}});
  p.baseLocale = "en";
  EXPECT_TRUE(catalogCheck(p, settingsFor("arb")).empty());
}

// pt-rBR lacks b, which pt has, and with the Android format no missing_key of any kind may appear.
TEST(CatalogCheck, FallbackParentLocaleDoesNotOweKeys) {
  Project p = makeProject({{"en", {{"a", "One"}, {"b", "Two"}}}, {"pt", {{"a", "Um"}, {"b", "Dois"}}}, {"pt-rBR", {{"a", "Um!"}}}});
  auto issues = catalogCheck(p, settingsFor("android-xml"));
  for (const auto& i : issues) EXPECT_NE(i.code, "missing_key") << i.message;
}

// The inputs include 101 nested select levels, 1 MiB of text ending in an unclosed placeholder, an
// unpaired surrogate, an embedded NUL, odd metadata values such as a negative max length, an
// unknown attribute, and locales such as xx. Each format runs twice and must give equal lists. For
// arb, the nesting must surface as an icu_parse_error on deep.
TEST(CatalogCheck, BadInputNeverCrashesAndStaysDeterministic) {
  std::string deep;
  for (int i = 0; i < 101; ++i) deep += "{v" + std::to_string(i) + ", select, other{";
  deep += "x";
  for (int i = 0; i < 101; ++i) deep += "}}";
  std::string huge(1 << 20, 'a');
  huge += " {name";
  std::string surrogate = "Hi \xED\xA0\x80 {name}";  // an unpaired surrogate, as WTF-8
  // The length is given explicitly so the NUL inside the literal is kept: 14 bytes in all.
  std::string nul = std::string("{na\0me} {x\xEF\xBF\xBF}", 14);
  std::vector<LocaleSpec> specs = {
      {"en", {{"deep", deep}, {"huge", huge}, {"sur", surrogate}, {"nul", nul}, {"p", "{count, plural, one{# x} other{# y}}"}},
       {{"q", {{"one", "x"}, {"other", "y"}}}}, {{"q", {{"x-ios-plural-spec-type", 5}, {"x-max-length", -3}}}}},
      {"xx", {{"deep", deep}, {"huge", huge}, {"sur", surrogate}, {"nul", nul}, {"p", "{count, plural, other{# y}}"}}},
      {"en-XX", {{"p", "{count, plural, one{#} other{#}}"}}, {{"q", {{"zzz", "?"}}}}},
      {"pt-rBR", {{"sur", "\xED\xB0\x80"}}},
  };
  Project p = makeProject(specs);
  for (const char* format : {"arb", "android-xml", "ios-strings", "i18next-json", "xcstrings"}) {
    auto first = catalogCheck(p, settingsFor(format));
    EXPECT_EQ(catalogCheck(p, settingsFor(format)), first) << format;
    bool nested = false;
    for (const auto& i : first)
      if (i.key == "deep" && i.code == "icu_parse_error") nested = true;
    if (std::string(format) == "arb") EXPECT_TRUE(nested);
  }
}

// en fills a, b and both forms of f, while de leaves b and f/other empty. The project counts 8
// cells with 6 filled, which is 75%. For de the counts are 3 and 1, giving 33, because the
// percentage rounds down.
TEST(CatalogCheck, CompletionCountsCellsAndKeys) {
  Project p = makeProject({{"en", {{"a", "A"}, {"b", "B"}}, {{"f", {{"one", "1"}, {"other", "n"}}}}},
                           {"de", {{"a", "A2"}, {"b", ""}}, {{"f", {{"one", "eins"}, {"other", ""}}}}}});
  auto cells = translatableCells(p, settingsFor("arb"));
  // en: a, b, f/one, f/other; de: a, b, f/one, f/other
  ASSERT_EQ(cells.size(), 8u);
  Completion c = completionOf(cells, p);
  EXPECT_EQ(c.project.cells, 8u);
  EXPECT_EQ(c.project.filled, 6u);
  EXPECT_EQ(c.project.percent, 75);
  ASSERT_EQ(c.locales.size(), 2u);
  // Locales keep project order with en first, so index 1 is de.
  EXPECT_EQ(c.locales[1].first, "de");
  EXPECT_EQ(c.locales[1].second, (CompletionCounts{3, 1, 33}));
  EXPECT_EQ(completionPercent(200, 199), 99);  // never rounds up to done
  IssueIndex index;
  // An IssueIndex built by a full pass must give the same completion as completionOf over
  // translatableCells. Its missing counts list only de, with 2.
  index.full(p, settingsFor("arb"));
  EXPECT_EQ(index.completion(), c);
  ASSERT_EQ(index.missingCounts().size(), 1u);
  EXPECT_EQ(index.missingCounts()[0], (std::pair<std::string, size_t>{"de", 2}));
}

// issueRow takes the issue, its position and, optionally, whether AI fixing is available. The
// label, fix action and button text follow from the code.
TEST(CatalogCheck, RowsCarryLabelsAndFixActions) {
  Issue i;
  i.code = "placeholder_mismatch";
  i.severity = "error";
  IssueRow row = issueRow(i, 3);
  EXPECT_EQ(row.label, "Placeholder mismatch");
  EXPECT_EQ(row.fixAction, "deterministic-then-ai");
  EXPECT_EQ(row.buttonText, "Fix with AI");
  i.code = "count_without_plural";
  EXPECT_EQ(issueRow(i, 0).buttonText, "Add plural forms…");
  i.code = "icu_parse_error";
  EXPECT_FALSE(issueRow(i, 0).buttonText);  // only the AI can fix it, and none is set up
  // Passing true as the third argument is what brings the AI button back for this code.
  EXPECT_EQ(issueRow(i, 0, true).buttonText, "Fix with AI");
  i.code = "translation_stale";
  i.quantity = "one";
  EXPECT_EQ(issueRow(i, 0).quantityTag, "[one]");
  // quantity is still "one" from the step before, yet missing_key shows no quantity tag, so the
  // tag depends on the code as well.
  i.code = "missing_key";
  EXPECT_FALSE(issueRow(i, 0).quantityTag);
}

// ---- incremental recheck ----

TEST(IssueIndex, RecheckAfterRandomEditsEqualsAFullPass) {
  // A fixed seed makes the 200 random edits repeatable. Each locale gets keys k0 to k11, drawn
  // from texts that raise placeholder, plural, select, punctuation, whitespace, repeat, markup and
  // empty-text issues.
  std::mt19937 rng(12);
  const std::vector<std::string> texts = {
      "Open",  "Öffnen", "Open.", " Open", "Hello {name}", "Hallo {nom}", "Hallo {name", "{n, plural, one{#} other{# x}}",
      "{g, select, a{A} other{B}}", "{g, select, other{B}}", "the the end", "", "Schließen", "Close", "<b>x</b>", "<b>x"};
  std::vector<LocaleSpec> specs;
  for (std::string l : {"en", "de", "fr", "pl"}) {
    LocaleSpec s{l, {}};
    for (int k = 0; k < 12; ++k) s.entries.push_back({"k" + std::to_string(k), texts[rng() % texts.size()]});
    specs.push_back(s);
  }
  Project p = makeProject(specs);
  ProjectSettings settings = settingsFor("arb");
  IssueIndex index;
  index.full(p, settings);
  // Each step changes one cell, or the guard flag of one key in the base, and rechecks only that
  // key. recheckKeys must return true and leave issues, counts, completion and missing counts
  // equal to a fresh full pass.
  for (int step = 0; step < 200; ++step) {
    std::string key = "k" + std::to_string(rng() % 12);
    std::string locale = p.files.keyAt(rng() % p.files.size());
    if (rng() % 8 == 0) {
      // A metadata edit: guarding a key takes it out of the consistency groups without a text change.
      p.files.at("en").metadata[key].set("x-guarded", JsonValue(rng() % 2 == 0));
    } else {
      p.files.at(locale).entries.set(key, texts[rng() % texts.size()]);
    }
    ASSERT_TRUE(index.recheckKeys(p, settings, {key}));
    IssueIndex fresh;
    fresh.full(p, settings);
    ASSERT_EQ(index.issues(), fresh.issues()) << "step " << step << " " << locale << "/" << key;
    ASSERT_EQ(index.counts(), fresh.counts());
    ASSERT_EQ(index.completion(), fresh.completion());
    ASSERT_EQ(index.missingCounts(), fresh.missingCounts());
    // A window anywhere in the list, across the bucket boundaries.
    size_t start = index.size() == 0 ? 0 : rng() % index.size();
    auto window = index.rows(start, 5);
    ASSERT_EQ(window.size(), std::min<size_t>(5, index.size() - start));
    for (size_t i = 0; i < window.size(); ++i) {
      ASSERT_EQ(window[i].index, start + i);
      ASSERT_EQ(window[i].issue, fresh.issues()[start + i]);
    }
    // Each key's issues and worst severity, answered without the list, are the list's.
    std::map<std::string, std::string> worst;
    for (const Issue& i : fresh.issues()) {
      std::string& w = worst[i.key];
      // Keeps the worst severity per key: error overrides everything, warning overrides anything
      // but error, and any severity fills an empty slot. Info followed by warning gives warning;
      // warning followed by info stays warning.
      if (i.severity == "error" || (i.severity == "warning" && w != "error") || w.empty()) w = i.severity;
    }
    std::map<std::string, std::string> answered;
    // keysWithIssues yields a key pointer and a severity view, which are copied into strings for
    // the comparison.
    for (const auto& [k, w] : index.keysWithIssues()) answered[*k] = std::string(w);
    ASSERT_EQ(answered, worst) << "step " << step;
    for (const auto& k : p.allKeys) {
      std::vector<Issue> expected, got;
      for (const Issue& i : fresh.issues())
        if (i.key == k) expected.push_back(i);
      // issuesOfKey returns pointers into the index. Their copies must equal the fresh pass's
      // issues for that key, in the same order.
      for (const Issue* i : index.issuesOfKey(k)) got.push_back(*i);
      ASSERT_EQ(got, expected) << "step " << step << " key " << k;
    }
  }
  // Plural forms where a locale had a text change which keys are plural there: a full pass.
  LocaleFile& de = p.files.at("de");
  // k3 in de turns from a plain entry into plural forms.
  de.entries.erase("k3");
  de.plurals.emplace();
  PluralForms forms;
  forms.set("one", "# Ding");
  forms.set("other", "# Dinge");
  de.plurals->set("k3", forms);
  // A false return means the incremental path was given up. The index must still end up equal to a
  // fresh catalogCheck.
  EXPECT_FALSE(index.recheckKeys(p, settings, {"k3"}));
  EXPECT_EQ(index.issues(), catalogCheck(p, settings));
  EXPECT_EQ(index.counts(), countIssues(catalogCheck(p, settings)));
  // A new key changes the key list: the index falls back to a full pass.
  p.files.at("de").entries.set("zz", "Neu");
  p.allKeys = computeAllKeys(p.files);
  EXPECT_FALSE(index.recheckKeys(p, settings, {"zz"}));
  EXPECT_EQ(index.issues(), catalogCheck(p, settings));
  // After the fallback, rows still starts at the index that was asked for.
  auto rows = index.rows(1, 2);
  ASSERT_LE(rows.size(), 2u);
  if (!rows.empty()) EXPECT_EQ(rows[0].index, 1u);
}

// A German .stringsdict that could not be read leaves German without plural forms: its form cells
// are not work to translate (no translate offer counts them), while the same project with the
// companion intact owes them.
TEST(CatalogCheck, FormsOfADamagedCompanionAreNotTargetCells) {
  // The base has a plain entry and a plural key, files; de has only the entry. With the companion
  // intact, de owes both forms of files as target cells, plus one missing key. Once de's
  // .stringsdict is listed as damaged, companionDamaged is true for de only, and de owes neither.
  Project p = makeProject({{"en", {{"title", "Files"}}, {{"files", {{"one", "%d file"}, {"other", "%d files"}}}}},
                           {"de", {{"title", "Dateien"}}}});
  p.filePaths.set("en", "en.lproj/Localizable.strings");
  p.filePaths.set("de", "de.lproj/Localizable.strings");
  ProjectSettings s = settingsFor("ios-strings");
  auto formCells = [&] {
    size_t n = 0;
    // Counts the cells that name a plural form; plain entries carry no quantity.
    for (const auto& c : targetCells(p, s, {"de"})) n += c.quantity.has_value();
    return n;
  };
  EXPECT_EQ(formCells(), 2u);
  EXPECT_EQ(missingKeyCounts(p, s), (std::vector<std::pair<std::string, size_t>>{{"de", 1}}));
  p.damagedCompanions = std::vector<std::string>{"de.lproj/Localizable.stringsdict"};
  EXPECT_TRUE(companionDamaged(p, "de"));
  EXPECT_FALSE(companionDamaged(p, "en"));
  EXPECT_EQ(formCells(), 0u);
  EXPECT_TRUE(missingKeyCounts(p, s).empty());
}

// ---- the save gate with the real check ----

TEST(CatalogCheck, SaveGateRefusesANewErrorWithTheRealCheck) {
  // saveGate takes the issues before and after a change plus the edited cells. Renaming name to
  // nom in de's a raises a placeholder error on an edited cell, which blocks the save. gateMessage
  // writes the code, a colon, then the message.
  Project p = makeProject({{"en", {{"a", "Hello {name}"}, {"b", "Bye"}}}, {"de", {{"a", "Hallo {name}"}, {"b", "Tschüss"}}}});
  ProjectSettings s = settingsFor("arb");
  auto before = catalogCheck(p, s);
  Project edited = p;
  edited.files.at("de").entries.set("a", "Hallo {nom}");
  auto gate = saveGate(before, catalogCheck(edited, s), {{"de", "a"}});
  ASSERT_FALSE(gate.ok());
  EXPECT_EQ(gateMessage(gate.blocking[0]), "placeholder_mismatch: Placeholder mismatch in \"a\" for \"de\" (missing: name; extra: nom)");
}

// The gate an autosave runs from the edited keys alone must give the verdict of the full gate over
// the whole project before and after: random edits of texts, plural forms, metadata, added and
// removed keys, several cells at once, with errors that existed before and errors on other cells.
TEST(CatalogCheck, GateOfSavedCellsEqualsTheFullGate) {
  // Each of 100 rounds starts from the same project and makes one to three random edits. The fast
  // gate sees only the edited project and the saved cell contents. The full gate compares
  // whole-project checks before and after, and the two blocking lists must be equal.
  std::mt19937 rng(7);
  const std::vector<std::string> texts = {"Open",        "Öffnen",       "Hello {name}", "Hallo {nom}", "Hallo {name", "Hallo {name}",
                                          "{n, plural, one{#} other{# x}}", "{g, select, a{A} other{B}}", "", "<b>x</b>", "<b>x"};
  std::vector<LocaleSpec> specs;
  for (std::string l : {"en", "de", "fr", "pl"}) {
    LocaleSpec spec{l, {}};
    for (int k = 0; k < 8; ++k) spec.entries.push_back({"k" + std::to_string(k), texts[rng() % texts.size()]});
    spec.plurals.push_back({"items", {{"one", "{count} item"}, {"other", "{count} items"}}});
    specs.push_back(spec);
  }
  const Project start = makeProject(specs);
  const ProjectSettings settings = settingsFor("arb");
  int blocked = 0, passed = 0, elsewhere = 0;
  for (int round = 0; round < 100; ++round) {
    Project p = start;
    SavedCells saved;
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      // One key in six is the plural key items. Of the rest, one in ten is "new", which is absent
      // from the start project; otherwise the key is one of k0 to k7.
      std::string key = rng() % 6 == 0 ? "items" : (rng() % 10 == 0 ? "new" : "k" + std::to_string(rng() % 8));
      std::string locale = p.files.keyAt(rng() % p.files.size());
      LocaleFile& f = p.files.at(locale);
      // try_emplace keeps the first snapshot, so a cell edited twice in one round is recorded with
      // its content from before the round.
      saved[locale].try_emplace(key, cellContentOf(f, key));
      // Case 0 deletes the key and its forms. Case 1 rewrites the other form where the key is
      // plural, and otherwise only sets x-guarded. Cases 2 and 3 set a plain entry and drop any
      // forms.
      switch (rng() % 4) {
        case 0:
          f.entries.erase(key);
          if (f.plurals) f.plurals->erase(key);
          break;
        case 1:
          if (f.plurals && f.plurals->contains(key)) f.plurals->at(key).set("other", texts[rng() % texts.size()]);
          else f.metadata[key].set("x-guarded", JsonValue(true));
          break;
        default:
          if (f.plurals) f.plurals->erase(key);
          f.entries.set(key, texts[rng() % texts.size()]);
      }
    }
    // Edits may add "new" or remove keys, so the key list is rebuilt before either gate runs.
    p.allKeys = computeAllKeys(p.files);
    std::vector<EditedCell> edited;
    for (const auto& [locale, cells] : saved)
      for (const auto& [key, c] : cells) edited.emplace_back(locale, key);
    SaveGateResult full = saveGate(catalogCheck(start, settings), catalogCheck(p, settings), edited);
    SaveGateResult fast = gateSavedCells(p, settings, saved);
    ASSERT_EQ(fast.blocking, full.blocking) << "round " << round;
    if (!full.ok()) ++blocked;
    else ++passed;
    for (const auto& b : full.blocking)
      if (!saved.count(b.locale) || !saved.at(b.locale).count(b.key)) ++elsewhere;
  }
  // The rounds cover both verdicts and errors that arise on cells nobody edited.
  EXPECT_GT(blocked, 10);
  EXPECT_GT(passed, 10);
  EXPECT_GT(elsewhere, 0);
}

// A save of the Flutter fixture planned as the editor's autosave plans it, with the real check.
TEST(CatalogCheck, VerifiedPlanRefusesNewErrorsOnly) {
  // QUILLET_FIXTURES names the fixtures folder. The format falls back to arb when the loader
  // reports none.
  LoadResult r = loadProject(std::string(QUILLET_FIXTURES) + "/projects/flutter-arb", realFileSystem());
  ASSERT_TRUE(r.project);
  ProjectSettings s = r.settings;
  s.format = r.effectiveFormat.value_or("arb");
  const Project& p = *r.project;
  // The German file already lacks keys: those errors lie elsewhere and do not block.
  auto ok = planVerified(p, {{"appTitle", "de", std::nullopt, "Quillet-Demo!"}}, s, {}, catalogCheckFunction());
  EXPECT_TRUE(ok.ok);
  bool punctuation = false;
  for (const auto& w : ok.warnings) punctuation = punctuation || (w.code == "punctuation_mismatch" && w.key == "appTitle");
  EXPECT_TRUE(punctuation);  // warnings come back with the plan
  // Renaming name to nom in the German greeting is a new error on the edited cell. It gives one
  // refusal with reason validation-error and a message in the same form as gateMessage.
  auto refused = planVerified(p, {{"greeting", "de", std::nullopt, "Hallo, {nom}!"}}, s, {}, catalogCheckFunction());
  ASSERT_FALSE(refused.ok);
  ASSERT_EQ(refused.refusals.size(), 1u);
  EXPECT_EQ(refused.refusals[0].reason, "validation-error");
  EXPECT_EQ(refused.refusals[0].message,
            "placeholder_mismatch: Placeholder mismatch in \"greeting\" for \"de\" (missing: name; extra: nom)");
  // An edit of one cell that breaks another, untouched cell: the base text gains a placeholder.
  auto elsewhere = planVerified(p, {{"greeting", "en", std::nullopt, "Hello, {name} and {other}!"}}, s, {}, catalogCheckFunction());
  ASSERT_FALSE(elsewhere.ok);
  EXPECT_NE(elsewhere.refusals[0].message.find("for \"de\" (missing: other)"), std::string::npos) << elsewhere.refusals[0].message;
}

// ---- repairs ----

TEST(Repairs, ByRule) {
  // renamePlaceholders(source, translation) works as follows. An unknown name takes the base
  // name's place, and an extra name is removed together with the space before it. Fewer names than
  // the source gives nullopt. Names that already match keep the translation's order, and two
  // unknown names are renamed in source order, so "{x} {y}" becomes "{a} {b}".
  EXPECT_EQ(renamePlaceholders("Hi {name}", "Hallo {nom}"), "Hallo {name}");
  EXPECT_EQ(renamePlaceholders("Hi {name}", "Hallo {name} {extra}"), "Hallo {name}");
  EXPECT_EQ(renamePlaceholders("{a} {b}", "{c}"), std::nullopt);
  EXPECT_EQ(renamePlaceholders("{a} {b}", "{b} {a}"), "{b} {a}");
  EXPECT_EQ(renamePlaceholders("{a} {b}", "{x} {y}"), "{a} {b}");
  // Only an unclosed brace at the end is closed. Braces that are already closed are left as they
  // are, even with a comma or space inside.
  EXPECT_EQ(closePlaceholders("Hallo {name"), "Hallo {name}");
  EXPECT_EQ(closePlaceholders("Hallo {name, x} {n}"), "Hallo {name, x} {n}");
  EXPECT_EQ(closePlaceholders("{a b} {c"), "{a b} {c}");
  // A [name] that the translation turned into {name} goes back to brackets. When the source holds
  // both [name] and {name}, the translation is left alone.
  EXPECT_EQ(restoreBracketPlaceholders("Hi [name]", "Hallo {name}"), "Hallo [name]");
  EXPECT_EQ(restoreBracketPlaceholders("Hi [name] {name}", "Hallo {name}"), "Hallo {name}");
  IcuOptions o;
  // Each free # in a plural branch becomes the plural's variable, and the output puts a space
  // before each branch's brace. Text with no # or with no plural gives nullopt.
  EXPECT_EQ(poundToVariable("Du hast {count, plural, one{# Datei} other{# Dateien}}", o),
            "Du hast {count, plural, one {{count} Datei} other {{count} Dateien}}");
  EXPECT_EQ(poundToVariable("{count, plural, one{{count} Datei} other{x}}", o), std::nullopt);
  EXPECT_EQ(poundToVariable("no plural", o), std::nullopt);
}

TEST(Repairs, DeterministicRepairOfAProject) {
  // In de, a is unclosed, b is renamed and unclosed, and c has an unclosed placeholder the base
  // lacks. The forms of f use #.
  Project p = makeProject({{"en", {{"a", "Hello {name}"}, {"b", "Hello {name}"}, {"c", "Hi"}},
                            {{"f", {{"one", "{count} file"}, {"other", "{count} files"}}}}, {{"f", {{"x-icu-variable", "count"}}}}},
                           {"de", {{"a", "Hallo {name"}, {"b", "Hallo {nom"}, {"c", "Hi {extra"}},
                            {{"f", {{"one", "# Datei"}, {"other", "# Dateien"}}}}}});
  ProjectSettings s = settingsFor("arb");
  // Closing a's brace restores the base's placeholder.
  EXPECT_EQ(deterministicRepair("malformed_placeholder", "a", "de", p, s), "Hallo {name}");
  // Closing would bring in a name the base does not have.
  EXPECT_EQ(deterministicRepair("malformed_placeholder", "c", "de", p, s), std::nullopt);
  // A code with no deterministic rule gives nullopt.
  EXPECT_EQ(deterministicRepair("orphan_key", "a", "de", p, s), std::nullopt);
  // Forms are never overwritten by an entry; the pound repair rewrites each form.
  EXPECT_EQ(deterministicRepair("icu_pound_literal", "f", "de", p, s), std::nullopt);
  // The form-wise repair returns every form of f with # replaced by {count}.
  auto forms = repairPoundInForms("f", "de", p);
  ASSERT_TRUE(forms);
  EXPECT_EQ(forms->at("one"), "{count} Datei");
  EXPECT_EQ(forms->at("other"), "{count} Dateien");
  Issue form;
  form.code = "icu_pound_literal";
  form.key = "f";
  form.locale = "de";
  form.quantity = "one";
  // For an issue that names a quantity, repairEdits yields one edit for that form alone.
  auto edits = repairEdits(form, p, s);
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].quantity, "one");
  EXPECT_EQ(edits[0].value, "{count} Datei");
}

// The repeated-word check skips texts that cannot hold a repeat before running its pattern; over
// texts built from letters of several scripts and cases, white space of several kinds, punctuation,
// combining marks, a letter that folds from a mark (U+0345), the two non-ASCII letters that fold
// to ASCII ones (KELVIN SIGN, LONG S), a letter newer than the regex tables,
// lone surrogates and bytes that are not UTF-8, it finds exactly what the pattern alone finds.
TEST(TextChecks, RepeatedWordFindsWhatThePatternAloneFinds) {
  // The reference pattern matches a letter run, white space, and the same run again,
  // case-insensitively over Unicode letter properties, with no letter on either side. repeatedWord
  // must agree with it on whether a match exists and on the matched text. repeatedWords must list
  // the first group of every match, lowercased by toLowerCaseJs, in order.
  const Regex pattern("(?<!\\p{L})(\\p{L}+)(\\s+)(\\1)(?!\\p{L})", "iu");
  const std::vector<std::string> pieces = {"a",      "A",   "b",    "le",       "LE",      "\xC3\xA9", "\xC3\x89",
                                           "\xCE\xB9", "\xCD\x85", "\xCE\x99", "\xE4\xB8\x80", "\xF0\x9E\x8B\x80",
                                           " ",      "  ",  "\t",   "\xC2\xA0",  "\xE3\x80\x80", "\n",       ".",
                                           "\xC2\xAB", "1",   "-",    "\xCC\x81",  "\xED\xA0\x80", "\xFF",     "{x}",
                                           "k",      "S",   "\xE2\x84\xAA", "\xC5\xBF"};
  std::mt19937 rng(7);
  std::vector<std::string> texts = {"", "le le", "Le le.", "le  LE", "a a a", "\xC2\xABhello hello", "ab a a", "ab ab",
                                    "word\xCC\x81 word\xCC\x81", "\xCE\xB9 \xCD\x85", "x\xC2\xA0x", "abc abd abd",
                                    "Kas \xE2\x84\xAA" "a\xC5\xBF", "stra\xC3\x9F STRA\xC3\x9F"};
  // Adds 20000 random texts of zero to eleven pieces to the hand-picked ones.
  for (int n = 0; n < 20000; ++n) {
    std::string t;
    size_t len = rng() % 12;
    for (size_t i = 0; i < len; ++i) t += pieces[rng() % pieces.size()];
    texts.push_back(t);
  }
  size_t repeats = 0;
  for (const auto& t : texts) {
    auto m = pattern.search(t);
    auto got = repeatedWord({}, t, "xx");
    ASSERT_EQ(got.has_value(), m.has_value()) << t;
    if (m) {
      EXPECT_EQ(*got, std::string(m->str())) << t;
      ++repeats;
    }
    std::vector<std::string> all;
    for (const auto& r : pattern.matchAll(t)) all.push_back(toLowerCaseJs(r.group(1)));
    EXPECT_EQ(repeatedWords(t), all) << t;
  }
  EXPECT_GT(repeats, 100u);  // the texts exercise matches, not only their absence
}

// The free-standing "#" test, against the two patterns it stands for, over texts of "#", braces,
// white space of several kinds (ASCII, NBSP, ideographic), letters and a lone surrogate: model texts
// are WTF-8 (readers turn bytes that are not UTF-8 into U+FFFD).
TEST(TextChecks, FreePoundFindsWhatThePatternsFind) {
  // plain accepts # between the start or white space and white space or the end. braced also
  // accepts { before it and } after it. hasFreePound's second argument picks which of the two it
  // must match.
  const Regex plain("(^|\\s)#(\\s|$)");
  const Regex braced("(^|[\\s{])#([\\s}]|$)");
  const std::vector<std::string> pieces = {"#",        "#",        "{",  "}",          " ",          "\n", "\xC2\xA0",
                                           "\xE3\x80\x80", "\xEF\xBB\xBF", "a", "\xC3\xA9", "\xED\xA0\x80", "x{n}"};
  std::mt19937 rng(11);
  size_t found = 0;
  // 20000 texts of zero to seven pieces each; found counts plain matches only.
  for (int n = 0; n < 20000; ++n) {
    std::string t;
    size_t len = rng() % 8;
    for (size_t i = 0; i < len; ++i) t += pieces[rng() % pieces.size()];
    ASSERT_EQ(hasFreePound(t, false), plain.test(t)) << t;
    ASSERT_EQ(hasFreePound(t, true), braced.test(t)) << t;
    found += plain.test(t);
  }
  EXPECT_GT(found, 100u);  // the texts exercise both answers
}

}  // namespace
}  // namespace quillet
