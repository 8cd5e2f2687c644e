// Each family's call patterns on small sources: which keys, on which line, how certain.
#include <gtest/gtest.h>

#include <chrono>

#include "usage/extract.hpp"

namespace quillet::usage {
namespace {

using C = Certainty;
// Short names keep the expected lists readable; the string-literal calls below expect E, while the
// Dart getter forms and Swift literal forms expect A.
constexpr C E = Certainty::Exact;
constexpr C A = Certainty::Ambiguous;

// One source text and the references it must yield, in the order extractFile returns them.
struct Case {
  const char* source;
  std::vector<FoundRef> expected;
};

// Renders references as "[key @line certainty]" so a mismatch prints the whole list, and order,
// line and certainty all take part in the comparison.
std::string show(const std::vector<FoundRef>& refs) {
  std::string out;
  for (const auto& r : refs)
    out += "[" + r.key + " @" + std::to_string(r.line) + " " + std::string(certaintyName(r.certainty)) + "]";
  return out;
}

// Every case runs under the same file name and active families; the name matters because the
// reader is picked by extension, as the Vue and script cases below show.
void expectAll(const char* fileName, const std::vector<Case>& cases, const std::vector<std::string>& families) {
  for (const auto& c : cases) {
    auto got = extractFile(fileName, c.source, families);
    EXPECT_EQ(show(got), show(c.expected)) << "source: " << c.source;
  }
}

TEST(UsageExtract, JavaScriptCallStyles) {
  expectAll("App.tsx",
            {
                {"t('home.title')", {{"home.title", 1, E}}},
                {"const a = i18n.t(\"a.b\", { x });\nthis.$t('c')\ni18next.t('d')", {{"a.b", 1, E}, {"c", 2, E}, {"d", 3, E}}},
                {"this.$i18n.t('e'); i18n.global.t('f'); this.t('g'); $t('h')",
                 {{"e", 1, E}, {"f", 1, E}, {"g", 1, E}, {"h", 1, E}}},
                {"t( 'spaced' )", {{"spaced", 1, E}}},
                {"t(`tpl.key`)", {{"tpl.key", 1, E}}},
                {"t(`tpl.${kind}`)", {}},
                {"t(`multi\nline`)", {{"multi\nline", 1, E}}},
                // Escapes are resolved as JavaScript reads them.
                {R"(t('caf\u00e9'); t("x\x41"); t('\u{1F600}'); t('it\'s'); t("\uD83D\uDE00"))",
                 {{"caf\xC3\xA9", 1, E}, {"xA", 1, E}, {"\xF0\x9F\x98\x80", 1, E}, {"it's", 1, E},
                  {"\xF0\x9F\x98\x80", 1, E}}},
                {R"(t('tab\there\q'))", {{"tab\there" "q", 1, E}}},
                {"<Trans i18nKey=\"x.y\" />\n<Trans i18nKey={'z'} />", {{"x.y", 1, E}, {"z", 2, E}}},
                // The plain attribute form takes the text as written.
                {R"(<Trans i18nKey="a\nb" />)", {{"a\\nb", 1, E}}},
                // Not calls of t: a member of another object, a longer name, a variable.
                {"obj.t('no'); format('no'); t(key); t('')", {}},
                // A call followed by anything but "," or ")" is not a literal key.
                {"t('a' + suffix)", {}},
                {"// t('commented')\n  /* t('block') */\n   * t('doc')\nt('live')", {{"live", 4, E}}},
            },
            {"javascript"});
}

TEST(UsageExtract, MarkupCommentsAreBlankedInVueAndSvelte) {
  std::string vue = "<template>\n<!-- {{ $t('hidden') }}\n {{ $t('also') }} -->\n<p>{{ $t('shown') }}</p>\n</template>";
  EXPECT_EQ(show(extractFile("App.vue", vue, {"javascript"})), show({{"shown", 4, E}}));
  // In a script file the same text is not a comment.
  EXPECT_EQ(extractFile("a.js", "x = '<!--'; t('kept') // -->", {"javascript"}).size(), 1u);
}

// blankComments must not move anything: the output has the same size and a newline at exactly the
// input's newline positions, including the one after the carriage return. With ".xml" the markup
// comment text and the leading-star line go, while code after the closing marker stays.
TEST(UsageExtract, BlankingKeepsLengthsAndLineBreaks) {
  std::string text = "a\n  // t('x')\r\n<!-- y\nz --> t('w')\n * note\n";
  std::string blanked = blankComments(text, ".xml");
  ASSERT_EQ(blanked.size(), text.size());
  for (size_t i = 0; i < text.size(); ++i)
    EXPECT_EQ(text[i] == '\n', blanked[i] == '\n') << "at " << i;
  EXPECT_EQ(blanked.substr(0, 2), "a\n");
  EXPECT_NE(blanked.find(" t('w')"), std::string::npos);
  EXPECT_EQ(blanked.find("note"), std::string::npos);
  EXPECT_EQ(blanked.find("y"), std::string::npos);
}

// Getters on a localizations object or a context extension give ambiguous keys, and literal calls
// of tr and plural give exact ones. In the slang-style case, context.t.a.b yields both "a" and
// "a.b", and "a" is listed before "settings.title", so the expected order is not source order.
TEST(UsageExtract, DartFlutterEasyLocalizationSlangAndIntl) {
  expectAll("home.dart",
            {
                {"Text(AppLocalizations.of(context)!.greeting)", {{"greeting", 1, A}}},
                {"Text(S.of(context).title)", {{"title", 1, A}}},
                {"context.l10n.farewell; ctx.loc.bye; myContext.strings.hi", {{"farewell", 1, A}, {"bye", 1, A}, {"hi", 1, A}}},
                // The generated class's `current` (intl_utils); never a context variable.
                {"S.current.pageTitle", {{"pageTitle", 1, A}}},
                {"'home.title'.tr()", {{"home.title", 1, E}}},
                {"tr('a.b'); context.tr(\"c\"); plural('items', 3)", {{"a.b", 1, E}, {"c", 1, E}, {"items", 1, E}}},
                {"Text('d').tr()", {{"d", 1, E}}},
                {"Text('e', style: s).tr()", {{"e", 1, E}}},
                // Interpolated literals name no single key.
                {"'x$name'.tr(); 'y${n}'.tr(); tr('z$a')", {}},
                {"'cost \\$5'.tr()", {{"cost $5", 1, E}}},
                {"LocaleKeys.home_title.tr()", {{"home_title", 1, A}}},
                // context.t.a also reads as a context getter and its member.
                {"Text(t.settings.title); context.t.a.b; t . x . y",
                 {{"a", 1, A}, {"settings.title", 1, A}, {"a.b", 1, A}, {"x.y", 1, A}}},
                {"t.single", {}},
                {"// tr('gone')\nfoo.tr('member')", {}},
            },
            {"dart"});
}

TEST(UsageExtract, DartAliasesOfTheAccessor) {
  std::string source =
      "final l10n = AppLocalizations.of(context)!;\n"
      "AppLocalizations get loc => AppLocalizations.of(context);\n"
      "late final strings = context.l10n;\n"
      "final watcher = context.watch<Model>();\n"
      "Text(l10n.farewell);\n"
      "Text(loc.hello);\n"
      "Text(this.strings.bye);\n"
      "Text(watcher.ignored);\n";
  auto refs = extractFile("a.dart", source, {"dart"});
  std::vector<std::string> keys;
  for (const auto& r : refs) keys.push_back(r.key + "@" + std::to_string(r.line));
  // The accessor lines themselves name no member; each alias read does.
  EXPECT_EQ(keys, (std::vector<std::string>{"farewell@5", "hello@6", "bye@7"}));
}

// NSLocalizedString keys are exact; other literals become ambiguous format keys, each
// interpolation trying %@, %lld and %lf unless a specifier sets the format, with a literal %
// doubled. Five interpolations give no candidates. Multi-line and raw strings, comments and an
// unterminated literal must not swallow the strings after them.
TEST(UsageExtract, SwiftLocalizedApisAndLiterals) {
  expectAll("View.swift",
            {
                {R"~(Text(NSLocalizedString("main.title", comment: "")))~", {{"main.title", 1, E}}},
                {R"~(NSLocalizedString("Say \"hi\"\n", comment: ""))~", {{"Say \"hi\"\n", 1, E}}},
                // An interpolated key names no single entry.
                {R"~(NSLocalizedString("n \(x)", comment: ""))~", {}},
                {R"~(let s = String(localized: "welcome"))~", {{"welcome", 1, E}}},
                {R"~(String(localized: "Hello, \(name)!"))~",
                 {{"Hello, %@!", 1, A}, {"Hello, %lld!", 1, A}, {"Hello, %lf!", 1, A}}},
                {R"~(Button("Save") {})~", {{"Save", 1, A}}},
                {R"~(Text("\(count, specifier: "%d") items"))~", {{"%d items", 1, A}}},
                {R"~(Text("100% \(x, specifier: "%.1f")"))~", {{"100%% %.1f", 1, A}}},
                {R"~(let r = #"raw \(x) "q""#)~", {{R"(raw \(x) "q")", 1, A}}},
                {R"~(let r = #"a \#(x)"#)~", {}},
                {"let m = \"\"\"\n  \"inside\"\n  \"\"\"\nlet after = \"after\"", {{"after", 4, A}}},
                {R"~(let q = """inline"""; let z = "zz")~", {{"zz", 1, A}}},
                {"x = 1 // \"\"\"\nlet y = \"z\"", {{"z", 2, A}}},
                {"if c == '\"' { x(\"real\") }", {{"real", 1, A}}},
                {"let broken = \"no end\nlet next = \"ok\"", {{"ok", 2, A}}},
                {R"~(Text("\(a) \(b) \(c) \(d) \(e)"))~", {}},
                {R"~(Text("\(f("in\(g("deep"))ner")) x"))~", {{"%@ x", 1, A}, {"%lld x", 1, A}, {"%lf x", 1, A}}},
                {"L10n.Home.welcomeTitle", {{"home.welcomeTitle", 1, A}, {"home.welcome__title", 1, A}}},
                {"L10n.Settings.title; L10n.tr(\"x\", \"y\")", {{"x", 1, A}, {"y", 1, A}, {"settings.title", 1, A}}},
                {"[label setText:NSLocalizedString(@\"objc.key\", nil)];", {{"objc.key", 1, E}}},
            },
            {"swift"});
}

TEST(UsageExtract, AndroidResourcesAndCode) {
  EXPECT_EQ(show(extractFile("main.xml", "<TextView android:text=\"@string/app_name\"/>\n<!-- @string/old -->",
                             {"android"})),
            show({{"app_name", 1, E}}));
  EXPECT_EQ(show(extractFile("Main.kt", "getString(R.string.welcome)\nR . string . bye\nR.plurals.count", {"android"})),
            show({{"welcome", 1, E}, {"bye", 2, E}}));
  // Resource references are read in XML only; code reads R.string only.
  EXPECT_TRUE(extractFile("Main.java", "\"@string/app_name\"", {"android"}).empty());
}

TEST(UsageExtract, GeneratedFilesGiveNothing) {
  struct G {
    const char* family;
    const char* name;
    const char* text;
    bool generated;
  } cases[] = {
      {"dart", "app_localizations.dart", "", true},
      {"dart", "app_localizations_en.dart", "", true},
      {"dart", "model.g.dart", "", true},
      {"dart", "state.freezed.dart", "", true},
      {"dart", "home.dart", "", false},
      {"android", "R.java", "", true},
      {"android", "BuildConfig.java", "", true},
      {"swift", "Strings+Generated.swift", "", true},
      {"swift", "L10n.generated.swift", "", true},
      {"swift", "Strings.swift", "internal enum L10n {\n static let a = L10n.tr(\"Localizable\", \"a\")\n}", true},
      {"swift", "Strings.swift", "enum L10n {}", false},
      {"javascript", "i18n.generated.ts", "", false},
      {"javascript", "a.ts", "\n\n\n\n\n\n\n\n\n// AUTO-GENERATED FILE. DO NOT MODIFY\n", true},
      {"javascript", "a.ts", "\n\n\n\n\n\n\n\n\n\n// AUTO-GENERATED FILE. DO NOT MODIFY\n", false},
      {"dart", "x.dart", "// GENERATED CODE - DO NOT MODIFY BY HAND\n", true},
      {"android", "x.kt", "/* This file is automatically generated. Do not modify it. */", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isGeneratedFile(c.family, c.name, c.text), c.generated) << c.family << " " << c.name;
  // A generated file yields nothing even when its text matches a Dart pattern.
  EXPECT_TRUE(extractFile("app_localizations_en.dart", "AppLocalizations.of(context)!.x", {"dart"}).empty());
}

// extensionOf lowercases the last dot's suffix and gives nothing for a name that is only a leading
// dot.
TEST(UsageExtract, FamiliesByExtension) {
  EXPECT_EQ(extensionOf("Main.KT"), ".kt");
  EXPECT_EQ(extensionOf(".eslintrc"), "");
  EXPECT_EQ(extensionOf("a.b.tsx"), ".tsx");
  EXPECT_TRUE(familyHasExtension("javascript", ".svelte"));
  EXPECT_TRUE(familyHasExtension("swift", ".mm"));
  EXPECT_FALSE(familyHasExtension("swift", ".kt"));
  // A file of a family that is not active gives nothing.
  EXPECT_TRUE(extractFile("a.ts", "t('x')", {"dart"}).empty());
}

// Hostile sources end in bounded time with a bounded number of references.
TEST(UsageExtract, HostileInputStaysBounded) {
  // At least 2,000,000 bytes on a single line; more than 10,000 references show the scan does not
  // stop early on a long line.
  std::string minified;
  while (minified.size() < 2000000) minified += "var a=t('k'),b=function(){return c.t('x')};";
  auto refs = extractFile("bundle.min.js", minified, {"javascript"});
  EXPECT_GT(refs.size(), 10000u);

  std::string templates;
  // 100,000 nested, unclosed template openings must end with no keys, since each one is
  // interpolated.
  for (int i = 0; i < 100000; ++i) templates += "t(`a${";
  EXPECT_TRUE(extractFile("nested.ts", templates, {"javascript"}).empty());

  // An unclosed quote before 1.5 million characters may return or throw; the test requires only
  // that the call ends.
  std::string unclosed = "t('" + std::string(1500000, 'a');
  try {
    (void)extractFile("long.js", unclosed, {"javascript"});
  } catch (const std::exception&) {
    // A pattern that runs out of backtracking room fails the file as a whole; the scan skips it.
  }

  // Nine nested interpolations, each holding a string with another; the reader must unwind them
  // all and still report the plain literal on the next line as the last reference.
  std::string nested = "Text(\"";
  for (int i = 0; i < 9; ++i) nested += "\\(f(\"";
  nested += "x";
  for (int i = 0; i < 9; ++i) nested += "\"))";
  nested += "\")\nText(\"after\")";
  auto deep = extractFile("deep.swift", nested, {"swift"});
  ASSERT_FALSE(deep.empty());
  EXPECT_EQ(deep.back().key, "after");

  // 5,000 interpolations in one literal, then 20,000 lines of four each: the count is held to a
  // quarter of the source length plus 128, so the variants cannot multiply per interpolation.
  std::string many = "Text(\"";
  for (int i = 0; i < 5000; ++i) many += "\\(v) ";
  many += "\")";
  for (int i = 0; i < 20000; ++i) many += "\nText(\"\\(a)\\(b)\\(c)\\(d)\")";
  auto refs2 = extractFile("many.swift", many, {"swift"});
  EXPECT_LE(refs2.size(), many.size() / 4 + 128);

  // Invalid bytes after the first call must not stop it being reported first; the later calls are
  // not checked.
  std::string invalid = "t('ok')\xff\xfe t('\xc3\x28') t('after')";
  auto bad = extractFile("bad.js", invalid, {"javascript"});
  ASSERT_GE(bad.size(), 1u);
  EXPECT_EQ(bad.front().key, "ok");
}

TEST(UsageExtract, EscapeReaders) {
  EXPECT_EQ(unescapeJs(R"(\0\v\b\f)"), std::string("\0\v\b\f", 4));
  EXPECT_EQ(unescapeDart(R"(\0)"), "0");
  EXPECT_EQ(unescapeJs(R"(\u{110000})"), "u{110000}");
  EXPECT_EQ(unescapeJs(R"(\u12)"), "u12");
  EXPECT_EQ(unescapeSwift(R"(a\u{E9}\"\\\t)"), "a\xC3\xA9\"\\\t");
}

}  // namespace
}  // namespace quillet::usage
